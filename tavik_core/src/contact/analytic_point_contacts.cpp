// Point contacts against the analytic colliders: sphere, oriented box and plane, eight points per
// step. A block of points costs one test; the passing lanes are packed to the front with a table
// indexed by the pass mask, and the per-contact work (frame change, distance, normal) is deferred
// to full batches of staged contacts. Each formula is rounded as the scalar reference rounds it.
#include <tavik_core/contact/contact_utils.h>
#include <tavik_core/utils/quaternion_ops.h>
#include <tavik_core/utils/simd_points8.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

namespace tavik {

// this file's helpers, named apart from those of the other files of its unity unit
namespace search_lanes {
namespace {

using F8 = Simd<float, 8>;
using Vec3 = NdArray<float, 3>;

struct V8 {
    F8 x, y, z;
};

// below this a direction has no length to normalize: ten single-precision epsilons
constexpr float kTinyDistance = 1.1920929e-6f;
// contacts staged before their outputs are computed, and the room one more block needs
constexpr int kFlushAt = 64;
constexpr int kStagingRoom = kFlushAt + 8;

// row m lists the set bits of m in ascending order, the rest zero
constexpr std::array<std::array<int32_t, 8>, 256> MakeCompactionTable() {
    std::array<std::array<int32_t, 8>, 256> table{};
    for (int m = 0; m < 256; ++m) {
        int k = 0;
        for (int lane = 0; lane < 8; ++lane)
            if (m & (1 << lane)) table[size_t(m)][size_t(k++)] = lane;
    }
    return table;
}
alignas(32) constexpr std::array<std::array<int32_t, 8>, 256> kCompaction = MakeCompactionTable();

// a x b, as detail::Cross rounds it
V8 Cross(F8 ax, F8 ay, F8 az, const V8& b) { return {ay * b.z - az * b.y, az * b.x - ax * b.z, ax * b.y - ay * b.x}; }

// x = R(q)^T (p - t): the points in the collider's frame, rounded as Rotate(Conjugate(q), p - t)
struct InversePose {
    F8 qx, qy, qz, qw, tx, ty, tz;
    explicit InversePose(const TransformRT& pose)
        : qx(-pose.rotation.x), qy(-pose.rotation.y), qz(-pose.rotation.z), qw(pose.rotation.w), tx(pose.translation[0]),
          ty(pose.translation[1]), tz(pose.translation[2]) {}
    V8 operator()(const V8& p) const {
        const V8 v{p.x - tx, p.y - ty, p.z - tz};
        V8 t = Cross(qx, qy, qz, v);
        const F8 two(2.0f);
        t = {two * t.x, two * t.y, two * t.z};
        const V8 vt = Cross(qx, qy, qz, t);
        return {(v.x + qw * t.x) + vt.x, (v.y + qw * t.y) + vt.y, (v.z + qw * t.z) + vt.z};
    }
};

// (a0 b0 + a1 b1) + a2 b2
F8 Dot(const V8& a, const V8& b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }

// Contacts staged for their outputs, as three coordinate arrays.
struct Staging {
    alignas(32) float x[kStagingRoom] = {};
    alignas(32) float y[kStagingRoom] = {};
    alignas(32) float z[kStagingRoom] = {};
    int count = 0;
};

// Outputs of one search, each sized n + 8: full-width stores at the running count stay inside.
struct Outputs {
    int* indices;
    Vec3* positions;
    float* distances;
    Vec3* gradients;
};

void StoreV(const V8& v, Vec3* p) { InterleavePoints8(v.x, v.y, v.z, p->data()); }

// Plane: n_w = q n, d_w = (q (d n) + t) . n_w; test n_w . p <= d_w + contactDistance. The distance
// is stored during the scan; every gradient is n as stored, whatever the pose.
struct PlaneKind {
    static constexpr bool kDistanceInScan = true;
    InversePose toCollider;
    V8 nw, n;
    F8 dw, limit;

    PlaneKind(const Plane& plane, const TransformRT& pose, float contactDistance) : toCollider(pose) {
        const Vec3 n = plane.normal;
        this->n = {F8(n[0]), F8(n[1]), F8(n[2])};
        const Vec3 w = Rotate(pose.rotation, n);
        const Vec3 onPlane = TransformPoint(pose, {n[0] * plane.distance, n[1] * plane.distance, n[2] * plane.distance});
        const float d = (onPlane[0] * w[0] + onPlane[1] * w[1]) + onPlane[2] * w[2];
        nw = {F8(w[0]), F8(w[1]), F8(w[2])};
        dw = F8(d);
        limit = F8(d + contactDistance);
    }
    F8 Test(const V8& p, F8& distance, V8& staged) const {
        const F8 np = Dot(nw, p);
        distance = np - dw;
        staged = p;
        return np <= limit;
    }
    void Finish(const V8& p, Outputs out, int at) const {
        StoreV(toCollider(p), out.positions + at);
        StoreV(n, out.gradients + at);
    }
};

// Sphere: test |p - c_w|^2 <= (r + contactDistance)^2; x = pose^-1(p), distance |x - c| - r and
// normal (x - c)/|x - c|, or x itself at the centre
struct SphereKind {
    static constexpr bool kDistanceInScan = false;
    InversePose toCollider;
    V8 cw, c;
    F8 r, reach2;

    SphereKind(const Sphere& sphere, const TransformRT& pose, float contactDistance) : toCollider(pose) {
        const Vec3 w = TransformPoint(pose, sphere.center);
        const float reach = sphere.radius + contactDistance;
        cw = {F8(w[0]), F8(w[1]), F8(w[2])};
        c = {F8(sphere.center[0]), F8(sphere.center[1]), F8(sphere.center[2])};
        r = F8(sphere.radius);
        reach2 = F8(reach * reach);
    }
    F8 Test(const V8& p, F8&, V8& staged) const {
        const V8 d{p.x - cw.x, p.y - cw.y, p.z - cw.z};
        staged = p;
        return Dot(d, d) <= reach2;
    }
    void Finish(const V8& p, Outputs out, int at) const {
        const V8 x = toCollider(p);
        const V8 v{x.x - c.x, x.y - c.y, x.z - c.z};
        const F8 L = Sqrt(Dot(v, v));
        const F8 centre = L < F8(kTinyDistance);
        const V8 n{Select(centre, F8(1.0f), v.x / L), Select(centre, F8(0.0f), v.y / L), Select(centre, F8(0.0f), v.z / L)};
        StoreV(x, out.positions + at);
        (L - r).StoreUnaligned(out.distances + at);
        StoreV(n, out.gradients + at);
    }
};

// Oriented box: y = B^T (pose^-1(p) - c) in box coordinates, test |y_k| <= h_k + contactDistance per
// axis; the Euclidean distance to the box (minus the depth inside) and the face or closest-point
// normal, carried back by B
struct BoxKind {
    static constexpr bool kDistanceInScan = false;
    InversePose toCollider;
    F8 B[3][3];  // rows
    V8 c, h, limit;

    BoxKind(const Obb& box, const TransformRT& pose, float contactDistance) : toCollider(pose) {
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) B[i][k] = F8(box.transform.rotation[i][k]);
        c = {F8(box.transform.translation[0]), F8(box.transform.translation[1]), F8(box.transform.translation[2])};
        const float hx = box.halfExtents[0], hy = box.halfExtents[1], hz = box.halfExtents[2];
        h = {F8(hx), F8(hy), F8(hz)};
        limit = {F8(hx + contactDistance), F8(hy + contactDistance), F8(hz + contactDistance)};
    }
    F8 Test(const V8& p, F8&, V8& y) const {
        const V8 x = toCollider(p);
        const V8 v{x.x - c.x, x.y - c.y, x.z - c.z};
        y = {(B[0][0] * v.x + B[1][0] * v.y) + B[2][0] * v.z, (B[0][1] * v.x + B[1][1] * v.y) + B[2][1] * v.z,
             (B[0][2] * v.x + B[1][2] * v.y) + B[2][2] * v.z};
        return (Abs(y.x) <= limit.x) & (Abs(y.y) <= limit.y) & (Abs(y.z) <= limit.z);
    }
    void Finish(const V8& y, Outputs out, int at) const {
        const F8 zero(0.0f), one(1.0f);
        // depths a_k = h_k - |y_k|; the face axis is the first of the smallest depth
        const F8 ax = h.x - Abs(y.x), ay = h.y - Abs(y.y), az = h.z - Abs(y.z);
        const F8 m = Min(Min(ax, ay), az);
        const F8 onX = ax == m, onY = AndNot(onX, ay == m), onZ = AndNot(onX | onY, zero == zero);
        const V8 s{Select(y.x >= zero, one, -one), Select(y.y >= zero, one, -one), Select(y.z >= zero, one, -one)};
        const F8 inside = m >= zero;
        // closest point: inside, y moved onto the face; outside, y clamped to the box
        const V8 clamped{Min(Max(y.x, -h.x), h.x), Min(Max(y.y, -h.y), h.y), Min(Max(y.z, -h.z), h.z)};
        const V8 z{Select(inside, Select(onX, s.x * h.x, y.x), clamped.x),
                   Select(inside, Select(onY, s.y * h.y, y.y), clamped.y),
                   Select(inside, Select(onZ, s.z * h.z, y.z), clamped.z)};
        const V8 e{y.x - z.x, y.y - z.y, y.z - z.z};
        const F8 L = Sqrt(Dot(e, e));
        const F8 distance = Select(inside, -L, L);
        // (y - z)/distance, or the face normal s e_face where the distance has no length
        const F8 face = distance < F8(kTinyDistance);
        const V8 n{Select(face, onX & s.x, e.x / distance), Select(face, onY & s.y, e.y / distance),
                   Select(face, onZ & s.z, e.z / distance)};
        // back into the collider's frame: B y + c and B n
        const V8 position{((B[0][0] * y.x + B[0][1] * y.y) + B[0][2] * y.z) + c.x,
                          ((B[1][0] * y.x + B[1][1] * y.y) + B[1][2] * y.z) + c.y,
                          ((B[2][0] * y.x + B[2][1] * y.y) + B[2][2] * y.z) + c.z};
        const V8 gradient{(B[0][0] * n.x + B[0][1] * n.y) + B[0][2] * n.z, (B[1][0] * n.x + B[1][1] * n.y) + B[1][2] * n.z,
                          (B[2][0] * n.x + B[2][1] * n.y) + B[2][2] * n.z};
        StoreV(position, out.positions + at);
        distance.StoreUnaligned(out.distances + at);
        StoreV(gradient, out.gradients + at);
    }
};

// outputs of the staged contacts, which are the last `staging.count` found before `count`
template <typename Kind>
void Flush(const Kind& kind, Staging& staging, Outputs out, int count) {
    const int first = count - staging.count;
    for (int k = 0; k < staging.count; k += 8) {
        const V8 p{F8::Load(staging.x + k), F8::Load(staging.y + k), F8::Load(staging.z + k)};
        kind.Finish(p, out, first + k);
    }
    staging.count = 0;
}

template <typename Kind>
void SearchEightLanes(Span<const Vec3> points, const Kind& kind, DynamicArray<int>& indices, DynamicArray<Vec3>& positions,
                      SdfInfo& sdfInfo) {
    const int n = int(points.size());
    const size_t room = size_t(n) + 8;
    indices.resize_noinit(room);
    positions.resize_noinit(room);
    sdfInfo.distances.resize_noinit(room);
    sdfInfo.gradients.resize_noinit(room);
    const Outputs out{indices.data(), positions.data(), sdfInfo.distances.data(), sdfInfo.gradients.data()};
    Staging staging;
    int count = 0;
    for (int block = 0; block < n; block += 8) {
        V8 p;
        if (block + 8 <= n) {
            DeinterleavePoints8(points[size_t(block)].data(), p.x, p.y, p.z);
        } else {
            // a short last block: the missing lanes are NaN, which never passes a test
            alignas(32) float packed[24];
            std::fill(packed, packed + 24, std::numeric_limits<float>::quiet_NaN());
            std::memcpy(packed, points.data() + block, sizeof(Vec3) * size_t(n - block));
            DeinterleavePoints8(packed, p.x, p.y, p.z);
        }
        F8 distance;
        V8 staged;
        const unsigned mask = MaskBits(kind.Test(p, distance, staged));
        if (mask == 0) continue;
        // pack the passing lanes in lane order at the running count
        const __m256i lanes = _mm256_load_si256(reinterpret_cast<const __m256i*>(kCompaction[mask].data()));
        const __m256i index = _mm256_add_epi32(lanes, _mm256_set1_epi32(block));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.indices + count), index);
        if constexpr (Kind::kDistanceInScan)
            _mm256_storeu_ps(out.distances + count, _mm256_permutevar8x32_ps(distance.v, lanes));
        _mm256_storeu_ps(staging.x + staging.count, _mm256_permutevar8x32_ps(staged.x.v, lanes));
        _mm256_storeu_ps(staging.y + staging.count, _mm256_permutevar8x32_ps(staged.y.v, lanes));
        _mm256_storeu_ps(staging.z + staging.count, _mm256_permutevar8x32_ps(staged.z.v, lanes));
        const int passed = std::popcount(mask);
        count += passed;
        staging.count += passed;
        if (staging.count >= kFlushAt) Flush(kind, staging, out, count);
    }
    if (staging.count > 0) Flush(kind, staging, out, count);
    indices.resize(size_t(count));
    positions.resize(size_t(count));
    sdfInfo.resize(size_t(count));
}

}  // namespace
}  // namespace search_lanes

template <>
void FindPointContactsT<Sphere>(Span<const NdArray<float, 3>> points, const Sphere* collider, const ContactDetectionParams& params,
                                const TransformRT& pose, DynamicArray<int>& indices, DynamicArray<NdArray<float, 3>>& positions,
                                SdfInfo& sdfInfo, bool& unitGradients) {
    using namespace search_lanes;
    unitGradients = true;
    SearchEightLanes(points, SphereKind(*collider, pose, params.contactDistance), indices, positions, sdfInfo);
}

template <>
void FindPointContactsT<Obb>(Span<const NdArray<float, 3>> points, const Obb* collider, const ContactDetectionParams& params,
                             const TransformRT& pose, DynamicArray<int>& indices, DynamicArray<NdArray<float, 3>>& positions,
                             SdfInfo& sdfInfo, bool& unitGradients) {
    using namespace search_lanes;
    unitGradients = true;
    SearchEightLanes(points, BoxKind(*collider, pose, params.contactDistance), indices, positions, sdfInfo);
}

template <>
void FindPointContactsT<Plane>(Span<const NdArray<float, 3>> points, const Plane* collider, const ContactDetectionParams& params,
                               const TransformRT& pose, DynamicArray<int>& indices, DynamicArray<NdArray<float, 3>>& positions,
                               SdfInfo& sdfInfo, bool& unitGradients) {
    using namespace search_lanes;
    unitGradients = true;
    SearchEightLanes(points, PlaneKind(*collider, pose, params.contactDistance), indices, positions, sdfInfo);
}

}  // namespace tavik
