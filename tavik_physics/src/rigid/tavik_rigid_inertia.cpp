#include "rigid/tavik_rigid_inertia.h"

#include "rigid/tavik_rigid_stage_turn.h"

#include <tavik_core/utils/quaternion_ops.h>

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace tavik {

namespace {

using Lane4 = Simd<float, 4>;

// The kernels are chains of the small steps below: called out of line, they spent more on calls and
// spills than on arithmetic. Inlining changes no rounding, as nothing is contracted.

// 3x3 matrix as three 4-lane columns, lane 3 zero.
struct Mat3 {
    NdArray<Lane4, 3> c{};

    float operator()(int i, int j) const {
        alignas(16) float lanes[4];
        c[j].Store(lanes);
        return lanes[i];
    }
};

[[gnu::always_inline]] inline Lane4 Vec(float x, float y, float z) { return Lane4::Set(x, y, z, 0.0f); }

[[gnu::always_inline]] inline Mat3 Identity() { return {{Vec(1, 0, 0), Vec(0, 1, 0), Vec(0, 0, 1)}}; }

[[gnu::always_inline]] inline Mat3 Scaled(const Mat3& a, float s) {
    return {{a.c[0] * Lane4(s), a.c[1] * Lane4(s), a.c[2] * Lane4(s)}};
}

[[gnu::always_inline]] inline Mat3 operator+(const Mat3& a, const Mat3& b) {
    return {{a.c[0] + b.c[0], a.c[1] + b.c[1], a.c[2] + b.c[2]}};
}

[[gnu::always_inline]] inline Mat3 operator-(const Mat3& a, const Mat3& b) {
    return {{a.c[0] - b.c[0], a.c[1] - b.c[1], a.c[2] - b.c[2]}};
}

// a·v: the columns weighted by the entries of v
[[gnu::always_inline]] inline Lane4 Apply(const Mat3& a, const NdArray<float, 3>& v) {
    return Fma(a.c[2], Lane4(v[2]), Fma(a.c[1], Lane4(v[1]), a.c[0] * Lane4(v[0])));
}

[[gnu::always_inline]] inline Mat3 operator*(const Mat3& a, const Mat3& b) {
    Mat3 r;
    for (int j = 0; j < 3; ++j) r.c[j] = Apply(a, FirstThreeLanes(b.c[j]));
    return r;
}

// with a zero fourth column the transposed columns get a zero lane 3, as Vec gives them
[[gnu::always_inline]] inline Mat3 Transposed(const Mat3& a) {
    __m128 c0 = a.c[0].v, c1 = a.c[1].v, c2 = a.c[2].v, c3 = _mm_setzero_ps();
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    return {{Lane4(c0), Lane4(c1), Lane4(c2)}};
}

[[gnu::always_inline]] inline float Dot3(Lane4 a, Lane4 b) { return HorizontalSum(a * b); }

// <X, Y> = trace(X·Y^T)
[[gnu::always_inline]] inline float Inner(const Mat3& x, const Mat3& y) {
    return (Dot3(x.c[0], y.c[0]) + Dot3(x.c[1], y.c[1])) + Dot3(x.c[2], y.c[2]);
}

[[gnu::always_inline]] inline float Trace(const Mat3& a) { return (a(0, 0) + a(1, 1)) + a(2, 2); }

// axial vector of the antisymmetric part of p
[[gnu::always_inline]] inline NdArray<float, 3> Axial(const Mat3& p) {
    return {0.5f * (p(2, 1) - p(1, 2)), 0.5f * (p(0, 2) - p(2, 0)), 0.5f * (p(1, 0) - p(0, 1))};
}

// [w]x, the matrix of v -> w x v
[[gnu::always_inline]] inline Mat3 CrossMatrix(const NdArray<float, 3>& w) {
    return {{Vec(0.0f, w[2], -w[1]), Vec(-w[2], 0.0f, w[0]), Vec(w[1], -w[0], 0.0f)}};
}

// trace(Y)·identity - Y
[[gnu::always_inline]] inline Mat3 TraceComplement(const Mat3& y) { return Scaled(Identity(), Trace(y)) - y; }

[[gnu::always_inline]] inline Mat3 Rotation(const Quaternion& q) { return {RotationColumns(q)}; }

// the body's rotational data in world axes: s·identity, or R·T·R^T
[[gnu::always_inline]] inline Mat3 InWorld(float s, const Mat3&) { return Scaled(Identity(), s); }
[[gnu::always_inline]] inline Mat3 InWorld(const RigidTensor& t, const Mat3& r) { return r * Mat3{t} * Transposed(r); }

// V0 = [omega0]x + S(vsym)
[[gnu::always_inline]] inline Mat3 StageStartVelocityMatrix(const RigidBodyVel& vel) {
    const NdArray<float, 3> d = FirstThreeLanes(vel.vsym[0]);
    const NdArray<float, 3> o = FirstThreeLanes(vel.vsym[1]);  // xy, xz, yz
    const Mat3 sym{{Vec(d[0], o[0], o[1]), Vec(o[0], d[1], o[2]), Vec(o[1], o[2], d[2])}};
    return CrossMatrix(FirstThreeLanes(vel.omega)) + sym;
}

// What every inertia kernel derives from the two poses: the linear velocity over the stage, the
// rotation over the stage M = R·R0^T, A = (M - I)/h and the angular velocity ax(M)/h, and their
// changes from the stage-start velocity, A - V0 and ax(M)/h - omega0, the last five read in double
// (ReadStageTurn).
struct StageMotion {
    NdArray<float, 3> v;
    Mat3 r;
    Mat3 r0;
    Mat3 m;
    Mat3 a;
    NdArray<float, 3> omega;
    Mat3 change;
    NdArray<float, 3> rateChange;
};

[[gnu::always_inline]] inline Mat3 FromRows(const float (&a)[3][3]) {
    return {{Vec(a[0][0], a[1][0], a[2][0]), Vec(a[0][1], a[1][1], a[2][1]), Vec(a[0][2], a[1][2], a[2][2])}};
}

[[gnu::always_inline]] inline StageMotion Motion(float h, const TransformRT& pose, const TransformRT& start,
                                                 const RigidBodyVel& startVel) {
    StageMotion s;
    const float invH = 1.0f / h;
    for (int i = 0; i < 3; ++i) s.v[i] = (pose.translation[i] - start.translation[i]) * invH;
    s.r = Rotation(pose.rotation);
    s.r0 = Rotation(start.rotation);
    const rigid::TurnRead<float> turn = rigid::ReadStageTurn(pose.rotation, start.rotation, h, startVel);
    s.m = FromRows(turn.m);
    s.a = FromRows(turn.a);
    s.change = FromRows(turn.change);
    for (int i = 0; i < 3; ++i) {
        s.omega[i] = turn.omega[i];
        s.rateChange[i] = turn.rateChange[i];
    }
    return s;
}

[[gnu::always_inline]] inline void AddVec3(NdArray<float, 6>& residual, int offset, const NdArray<float, 3>& v,
                                            float scale) {
    for (int i = 0; i < 3; ++i) residual[offset + i] += scale * v[i];
}

[[gnu::always_inline]] inline void AddBlock(NdArray<float, 6, 6>& hessian, int offset, const Mat3& block) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) hessian[offset + i][offset + j] += block(i, j);
}

[[gnu::always_inline]] inline void AddDiagonal(NdArray<float, 6, 6>& hessian, int offset, float value) {
    for (int i = 0; i < 3; ++i) hessian[offset + i][offset + i] += value;
}

[[gnu::always_inline]] inline float SquaredNorm(const NdArray<float, 3>& v) {
    return (v[0] * v[0] + v[1] * v[1]) + v[2] * v[2];
}

// The angular velocity ax(M) / h grows with the stage's turn θ as sin θ / h, its derivative along
// the turn's axis cos θ / h: this scales a Hessian's entries along the axis by the square root of
// cos θ on both sides. Without it every iterate overshot by 1 - cos θ of its error along a spin,
// and a box spinning at 0.57 rad a stage needed 6 iterations. Across the axis the turn's and the
// gyroscopic coupling's derivatives are left out, and the full tensor there keeps the iterates
// closing on them. Past a right angle the step's turn is marked unresolved; the floor keeps the
// block well conditioned up to there.
[[gnu::always_inline]] inline Mat3 AlongTurnRoot(const Mat3& m) {
    const NdArray<float, 3> k = Axial(m);
    const float c = std::max(0.5f * (Trace(m) - 1.0f), 0.1f);
    // (sqrt(cos θ) - 1) / sin^2 θ, written without the cancellation at small turns
    const float beta = -1.0f / ((1.0f + c) * (1.0f + std::sqrt(c)));
    const Mat3 kk{{Vec(k[0] * k[0], k[1] * k[0], k[2] * k[0]), Vec(k[0] * k[1], k[1] * k[1], k[2] * k[1]),
                   Vec(k[0] * k[2], k[1] * k[2], k[2] * k[2])}};
    return Identity() + Scaled(kk, beta);
}

}  // namespace

template <typename T>
void AddRigidBodyInertiaNewtonEuler(float mass, const T& inertia, float h, const TransformRT& pose,
                                    const TransformRT& stageStartPose, const RigidBodyVel& stageStartVel,
                                    double* objective, NdArray<float, 6>* residual, NdArray<float, 6, 6>* hessian) {
    if (!objective && !residual && !hessian) return;
    const StageMotion s = Motion(h, pose, stageStartPose, stageStartVel);
    const Mat3 inertiaWorld = InWorld(inertia, s.r);
    const NdArray<float, 3> v0 = FirstThreeLanes(stageStartVel.vcom);
    const NdArray<float, 3> w0 = FirstThreeLanes(stageStartVel.omega);
    NdArray<float, 3> dv;
    const NdArray<float, 3>& dw = s.rateChange;
    for (int i = 0; i < 3; ++i) dv[i] = s.v[i] - v0[i];
    const Lane4 inertiaDw = Apply(inertiaWorld, dw);
    if (objective) {
        const float value = 0.5f * mass * SquaredNorm(dv) + 0.5f * Dot3(Vec(dw[0], dw[1], dw[2]), inertiaDw);
        *objective += static_cast<double>(value);
    }
    if (residual) {
        AddVec3(*residual, 0, dv, mass / h);
        // the change of the world angular momentum, I_w w - I_w0 w0, written as I_w dw plus the
        // tensor's turn applied to w0 (zero for an isotropic body). Its first-order form,
        // I_w dw + h w x I_w w, gained 6% of the energy in a tumble at 0.01 s; this one keeps
        // the momentum and only loses energy.
        const Mat3 turned = inertiaWorld - InWorld(inertia, s.r0);
        const NdArray<float, 3> angular = FirstThreeLanes(inertiaDw + Apply(turned, w0));
        for (int i = 0; i < 3; ++i) (*residual)[3 + i] += angular[i] / h;
    }
    if (hessian) {
        AddDiagonal(*hessian, 0, mass / (h * h));
        const Mat3 along = AlongTurnRoot(s.m);
        AddBlock(*hessian, 3, Scaled(along * inertiaWorld * along, 1.0f / (h * h)));
    }
}

template <RigidGradTarget Target, typename T>
void AddRigidBodyInertiaFromMerit(float mass, const T& secondMoment, float h, const TransformRT& pose,
                                  const TransformRT& stageStartPose, const RigidBodyVel& stageStartVel,
                                  double* objective, NdArray<float, 6>* residual, NdArray<float, 6, 6>* hessian) {
    if (!objective && !residual && !hessian) return;
    const StageMotion s = Motion(h, pose, stageStartPose, stageStartVel);
    const Mat3 jw = InWorld(secondMoment, s.r0);
    const Mat3 v0 = StageStartVelocityMatrix(stageStartVel);
    const NdArray<float, 3> vcom0 = FirstThreeLanes(stageStartVel.vcom);
    NdArray<float, 3> dv;
    for (int i = 0; i < 3; ++i) dv[i] = s.v[i] - vcom0[i];
    const Mat3 aj = s.a * jw;
    const Mat3 mt = Transposed(s.m);

    if (objective) {
        const float value = 0.5f * mass * SquaredNorm(dv) + 0.5f * Inner(aj, s.a) - Inner(aj, v0) -
                            0.5f * Inner(v0 * jw, v0);
        *objective += static_cast<double>(value);
    }
    const float linearSign = Target == RigidGradTarget::CurrentPose ? 1.0f : -1.0f;
    if (residual) AddVec3(*residual, 0, dv, linearSign * mass / h);
    if (hessian) AddDiagonal(*hessian, 0, linearSign * mass / (h * h));
    if (!residual && !hessian) return;

    if constexpr (Target == RigidGradTarget::CurrentPose) {
        const Mat3 slip = s.change * jw * mt;  // (A - V0)·J_w·M^T
        if (residual) AddVec3(*residual, 3, Axial(slip), 2.0f / h);
        if (hessian) {
            // column j: (2/h)·ax([e_j]x·M·J_w·M^T/h - (A - V0)·J_w·M^T·[e_j]x), then the symmetric part
            const Mat3 mjm = Scaled(s.m * jw * mt, 1.0f / h);
            Mat3 d;
            for (int j = 0; j < 3; ++j) {
                NdArray<float, 3> e{};
                e[j] = 1.0f;
                const Mat3 ex = CrossMatrix(e);
                const NdArray<float, 3> col = Axial(ex * mjm - slip * ex);
                d.c[j] = Vec(col[0], col[1], col[2]) * Lane4(2.0f / h);
            }
            AddBlock(*hessian, 3, Scaled(d + Transposed(d), 0.5f));
        }
    } else {
        const Mat3 x = Identity() - Scaled(v0, h);  // X = I - h·V0
        const Mat3 p = x * jw * mt;
        const NdArray<float, 3> back = FirstThreeLanes(Apply(Transposed(x), Axial((s.a + v0) * jw * mt)));
        const Mat3 pBlock = Scaled(TraceComplement(p) * x, 1.0f / (h * h));
        if constexpr (Target == RigidGradTarget::StageStartVelocity) {
            if (residual) AddVec3(*residual, 3, back, -2.0f / h);
            if (hessian) AddBlock(*hessian, 3, Scaled(pBlock, -1.0f));
        } else {
            if (residual) {
                AddVec3(*residual, 3, Axial(aj), -4.0f / h);
                AddVec3(*residual, 3, back, 2.0f / h);
            }
            if (hessian) AddBlock(*hessian, 3, Scaled(TraceComplement(jw * mt), -2.0f / (h * h)) + pBlock);
        }
    }
}

NdArray<float, 6> ExternalLoad(Span<const int> indices, Span<const float> values) {
    NdArray<float, 6> load{};  // force, then torque
    const size_t count = indices.size() < values.size() ? indices.size() : values.size();
    for (size_t k = 0; k < count; ++k)
        if (indices[k] >= 0 && indices[k] < 6) load[indices[k]] = values[k];
    return load;
}

void AddRigidBodyExternalForces(const TransformRT& pose, const TransformRT& stageStartPose, Span<const int> indices,
                                Span<const float> values, double* objective, NdArray<float, 6>* residual) {
    if (!objective && !residual) return;
    const NdArray<float, 6> load = ExternalLoad(indices, values);
    if (objective) {
        // the turn's axial vector ax(M), as its rate over a stage of 1
        const rigid::TurnRead<float> turn =
            rigid::ReadStageTurn(pose.rotation, stageStartPose.rotation, 1.0f, RigidBodyVel{});
        const float* a = turn.omega;
        float work = 0.0f;
        for (int i = 0; i < 3; ++i) work += load[i] * pose.translation[i] + load[3 + i] * a[i];
        *objective += static_cast<double>(-work);
    }
    if (residual)
        for (int i = 0; i < 6; ++i) (*residual)[i] -= load[i];
}

#define TAVIK_RIGID_INERTIA_INSTANCES(T)                                                                             \
    template void AddRigidBodyInertiaNewtonEuler<T>(float, const T&, float, const TransformRT&, const TransformRT&,   \
                                                    const RigidBodyVel&, double*, NdArray<float, 6>*,                 \
                                                    NdArray<float, 6, 6>*);                                           \
    template void AddRigidBodyInertiaFromMerit<RigidGradTarget::CurrentPose, T>(                                     \
        float, const T&, float, const TransformRT&, const TransformRT&, const RigidBodyVel&, double*,                \
        NdArray<float, 6>*, NdArray<float, 6, 6>*);                                                                   \
    template void AddRigidBodyInertiaFromMerit<RigidGradTarget::StageStartPose, T>(                                  \
        float, const T&, float, const TransformRT&, const TransformRT&, const RigidBodyVel&, double*,                \
        NdArray<float, 6>*, NdArray<float, 6, 6>*);                                                                   \
    template void AddRigidBodyInertiaFromMerit<RigidGradTarget::StageStartVelocity, T>(                              \
        float, const T&, float, const TransformRT&, const TransformRT&, const RigidBodyVel&, double*,                \
        NdArray<float, 6>*, NdArray<float, 6, 6>*);

TAVIK_RIGID_INERTIA_INSTANCES(float)
TAVIK_RIGID_INERTIA_INSTANCES(RigidTensor)
#undef TAVIK_RIGID_INERTIA_INSTANCES

}  // namespace tavik
