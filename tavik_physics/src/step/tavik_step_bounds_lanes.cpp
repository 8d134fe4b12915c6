#include <step/tavik_step_bounds_lanes.h>

namespace tavik::step_bounds_lanes {

namespace {

using L = Simd<float, kLanes>;

// The four components of eight four-float values as lanes (moves only); one copy for the twelve
// groups keeps the kernel's code short (the step is bound by instruction fetch).
[[gnu::noinline]] void ToLanes(const __m128 (&values)[kLanes], L out[4]) {
    __m256 t[4];
    for (int i = 0; i < 4; ++i) t[i] = _mm256_set_m128(values[i + 4], values[i]);
    const __m256 lo01 = _mm256_unpacklo_ps(t[0], t[1]), hi01 = _mm256_unpackhi_ps(t[0], t[1]);
    const __m256 lo23 = _mm256_unpacklo_ps(t[2], t[3]), hi23 = _mm256_unpackhi_ps(t[2], t[3]);
    out[0] = L(_mm256_shuffle_ps(lo01, lo23, _MM_SHUFFLE(1, 0, 1, 0)));
    out[1] = L(_mm256_shuffle_ps(lo01, lo23, _MM_SHUFFLE(3, 2, 3, 2)));
    out[2] = L(_mm256_shuffle_ps(hi01, hi23, _MM_SHUFFLE(1, 0, 1, 0)));
    out[3] = L(_mm256_shuffle_ps(hi01, hi23, _MM_SHUFFLE(3, 2, 3, 2)));
}

// std::max(a, b): b only when a < b, so a NaN b is passed over as the scalar pass does
inline L MaxAfter(L a, L b) { return Max(b, a); }

// detail::Cross lane by lane
inline void CrossLanes(const L a[3], const L b[3], L out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// Rotate(q, p) lane by lane: t = 2 (q.v x p), then (p + q.w t) + q.v x t
inline void RotateLanes(const L v[3], L w, const L p[3], L out[3]) {
    L c[3], t[3], vt[3];
    CrossLanes(v, p, c);
    for (int i = 0; i < 3; ++i) t[i] = L(2.0f) * c[i];
    CrossLanes(v, t, vt);
    for (int i = 0; i < 3; ++i) out[i] = (p[i] + w * t[i]) + vt[i];
}

}  // namespace

void StepBoxLanes(const BoxLanesInput& in, float dt, float prevTimeStep, float gravity, BoxLanesOutput& out) {
    L q[4], t[4];
    ToLanes(in.q, q);
    ToLanes(in.t, t);
    const L v[3] = {q[0], q[1], q[2]};
    const L w = q[3];
    // RotationColumns: the images of the unit axes, products with their zeros kept
    L outer[3][3];
    for (int j = 0; j < 3; ++j) {
        const L p[3] = {L(j == 0 ? 1.0f : 0.0f), L(j == 1 ? 1.0f : 0.0f), L(j == 2 ? 1.0f : 0.0f)};
        RotateLanes(v, w, p, outer[j]);
    }
    // the box's world columns, its centre carried and the world box around it (WorldBox's Obb case)
    L rows[3][4];
    for (int r = 0; r < 3; ++r) ToLanes(in.rows[r], rows[r]);
    L columns[3][3];
    for (int j = 0; j < 3; ++j)
        for (int c = 0; c < 3; ++c)
            columns[j][c] = (outer[0][c] * rows[0][j] + outer[1][c] * rows[1][j]) + outer[2][c] * rows[2][j];
    L local[4], centre[3], h[4];
    ToLanes(in.centre, local);
    RotateLanes(v, w, local, centre);
    ToLanes(in.half, h);
    L curMin[3], curMax[3];
    for (int c = 0; c < 3; ++c) {
        const L world = centre[c] + t[c];
        const L r = (Abs(columns[0][c]) * h[0] + Abs(columns[1][c]) * h[1]) + Abs(columns[2][c]) * h[2];
        curMin[c] = world - r;
        curMax[c] = world + r;
    }
    L moved(0.0f);
    for (int c = 0; c < 3; ++c) {
        moved = MaxAfter(moved, Abs(curMin[c] - L::Load(in.prevMin[c])));
        moved = MaxAfter(moved, Abs(curMax[c] - L::Load(in.prevMax[c])));
    }
    L speed = moved / L(prevTimeStep);
    // RigidBoxSpeed
    {
        L d[4], o[4], omega[4], vcom[4], com[4];
        ToLanes(in.d, d);
        ToLanes(in.o, o);
        ToLanes(in.omega, omega);
        ToLanes(in.vcom, vcom);
        ToLanes(in.com, com);
        const L wx = omega[0], wy = omega[1], wz = omega[2];
        const L M[3][3] = {{d[0], o[0] - wz, o[1] + wy}, {o[0] + wz, d[1], o[2] - wx}, {o[1] - wy, o[2] + wx, d[2]}};
        L r[3], hb[3];
        for (int i = 0; i < 3; ++i) {
            r[i] = L(0.5f) * (curMin[i] + curMax[i]) - com[i];
            hb[i] = L(0.5f) * (curMax[i] - curMin[i]);
        }
        L rigid(0.0f);
        for (int i = 0; i < 3; ++i) {
            L vi = vcom[i];
            L spread(0.0f);
            for (int j = 0; j < 3; ++j) {
                vi = vi + M[i][j] * r[j];
                spread = spread + Abs(M[i][j]) * hb[j];
            }
            rigid = MaxAfter(rigid, Abs(vi) + spread);
        }
        speed = MaxAfter(speed, rigid);
    }
    speed = L(kSpeedFactor) * speed + L(kAccelerationAllowance * dt);
    speed = Select(L::Load(in.gravity), speed + L(gravity * dt), speed);
    const L margin = speed * L(dt);
    const L padding = L::Load(in.padding);
    const L relax = L::Load(in.relax);
    L diagonal(0.0f);
    for (int c = 0; c < 3; ++c) diagonal = diagonal + (curMax[c] - curMin[c]) * (curMax[c] - curMin[c]);
    const L relaxation = L(kRelaxationFactor) * Sqrt(diagonal);
    for (int c = 0; c < 3; ++c) {
        // Grow by the margin, the contact padding, a far reach of zero and the fixed padding
        L low = ((((curMin[c] - margin) - padding) - L(0.0f)) - L(kFixedPadding));
        L high = ((((curMax[c] + margin) + padding) + L(0.0f)) + L(kFixedPadding));
        low = Select(relax, low - relaxation, low);
        high = Select(relax, high + relaxation, high);
        curMin[c].Store(out.curMin[c]);
        curMax[c].Store(out.curMax[c]);
        low.Store(out.min[c]);
        high.Store(out.max[c]);
    }
}

}  // namespace tavik::step_bounds_lanes
