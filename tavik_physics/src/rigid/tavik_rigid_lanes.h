#pragma once
// One rigid body's gravity, merit-inertia and load terms over a stage for eight bodies at once, one
// per lane, with the roundings of the scalar kernels (rigid::EntityAssemble with the merit inertia
// and no contact): the lane solve of lone bodies and the rigid assembly of bodies without contact
// both evaluate their residuals and derivatives here.
#include <rigid/tavik_rigid_components.h>
#include <rigid/tavik_rigid_stage_turn.h>

#include <tavik/nd_array.h>
#include <tavik_core/articulated_body/body_state.h>
#include <tavik_core/integration/integration_bundle.h>
#include <tavik_core/utils/simd.h>

#include <array>
#include <cstddef>

namespace tavik::rigid::lanes {

inline constexpr int kLanes = 8;
using V = Simd<float, kLanes>;

// ---- 3 x 3 matrices of lanes, c[j][i] the entry of row i in column j ----------------------------

struct M3 {
    V c[3][3];
};

inline M3 Identity() {
    M3 r;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) r.c[j][i] = V(i == j ? 1.0f : 0.0f);
    return r;
}

inline M3 Transposed(const M3& a) {
    M3 r;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) r.c[j][i] = a.c[i][j];
    return r;
}

// the column products of the scalar kernels: a.c0 b0j, then b1j and b2j fused in
inline M3 operator*(const M3& a, const M3& b) {
    M3 r;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            r.c[j][i] = Fma(a.c[2][i], b.c[j][2], Fma(a.c[1][i], b.c[j][1], a.c[0][i] * b.c[j][0]));
    return r;
}

inline M3 operator-(const M3& a, const M3& b) {
    M3 r;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) r.c[j][i] = a.c[j][i] - b.c[j][i];
    return r;
}

inline M3 Scaled(const M3& a, V s) {
    M3 r;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) r.c[j][i] = a.c[j][i] * s;
    return r;
}

// axial vector of the antisymmetric part
inline std::array<V, 3> Axial(const M3& p) {
    const V half(0.5f);
    return {half * (p.c[1][2] - p.c[2][1]), half * (p.c[2][0] - p.c[0][2]), half * (p.c[0][1] - p.c[1][0])};
}

// [e_j]x · a: each column crossed from the left by e_j
inline M3 CrossLeft(int j, const M3& a) {
    M3 r;
    const V zero(0.0f);
    for (int k = 0; k < 3; ++k) {
        const V* v = a.c[k];
        if (j == 0) r.c[k][0] = zero, r.c[k][1] = -v[2], r.c[k][2] = v[1];
        if (j == 1) r.c[k][0] = v[2], r.c[k][1] = zero, r.c[k][2] = -v[0];
        if (j == 2) r.c[k][0] = -v[1], r.c[k][1] = v[0], r.c[k][2] = zero;
    }
    return r;
}

// a · [e_j]x: column k is a·(e_j × e_k)
inline M3 CrossRight(const M3& a, int j) {
    M3 r;
    const int next = (j + 1) % 3, last = (j + 2) % 3;
    for (int i = 0; i < 3; ++i) {
        r.c[j][i] = V(0.0f);
        r.c[next][i] = a.c[last][i];   // e_j × e_next = e_last
        r.c[last][i] = -a.c[next][i];  // e_j × e_last = -e_next
    }
    return r;
}

inline std::array<V, 3> Cross(const std::array<V, 3>& a, const std::array<V, 3>& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// R(q) column by column as RotationColumns rounds it: p + w t + v × t with t = 2 v × p
inline M3 Rotation(const V q[4]) {
    M3 r;
    const std::array<V, 3> v{q[0], q[1], q[2]};
    for (int j = 0; j < 3; ++j) {
        std::array<V, 3> p{V(0.0f), V(0.0f), V(0.0f)};
        p[size_t(j)] = V(1.0f);
        std::array<V, 3> t = Cross(v, p);
        for (V& x : t) x = V(2.0f) * x;
        const std::array<V, 3> vt = Cross(v, t);
        for (int i = 0; i < 3; ++i) r.c[j][i] = (p[size_t(i)] + q[3] * t[size_t(i)]) + vt[size_t(i)];
    }
    return r;
}

// A pose: translation, then the quaternion (x, y, z, w).
struct Pose {
    V x[7];
};

// Poses lane by lane, plain rows that need no initialising: a gather's spare lanes are then
// written once, by RepeatFirstLane.
using PoseRows = float[7][kLanes];

// One body's pose into `lane`.
inline void GatherPoseLane(const TransformRT& t, int lane, PoseRows& rows) {
    const float values[7] = {t.translation[0], t.translation[1], t.translation[2], t.rotation.x,
                             t.rotation.y,     t.rotation.z,     t.rotation.w};
    for (int k = 0; k < 7; ++k) rows[k][lane] = values[k];
}

// The pose of rows aligned to V.
inline Pose LoadPose(const PoseRows& rows) {
    Pose x;
    for (int k = 0; k < 7; ++k) x.x[k] = V::Load(rows[k]);
    return x;
}

// Lanes `count` to kLanes - 1 of each of the n rows of eight lanes at `rows` (aligned to V) set to
// its lane 0: a batch's spare lanes repeat its first body, in one pass over the rows instead of a
// gather each.
void RepeatFirstLane(int count, float* rows, int n);

// What the residual and derivative of a lane read besides the pose; fixed over a stage.
struct StageTerms {
    V t0[3];
    V q0[4];
    M3 jw;  // second moment in world axes at the stage-start rotation
    V omega0[3];  // the stage-start velocity, V0 = [omega0]x + S(vsym0)
    V vsym0[6];   // xx, yy, zz, xy, xz, yz
    V vcom0[3];
    V h, invH, massOverH, massOverH2, twoOverH;
    V turnRoundingMass;  // RotationalRoundingMass
    V gravity[3];  // m g, zero without gravity
    V gravityMagnitude[3];
    V load[6];
};

struct Residual {
    V r[6];
    V magnitude[6];
};

// The turn M = R(q) R0^T at x and A - V0 with A = (M - I) / h, read as the scalar kernels read
// them (ReadStageTurn).
struct LaneTurn {
    M3 m;
    M3 change;
};

inline LaneTurn Turn(const StageTerms& s, const Pose& x) {
    const TurnRead<V> read = ReadStageTurn(x.x + 3, s.q0, s.h, s.omega0, s.vsym0);
    LaneTurn t;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            t.m.c[j][i] = read.m[i][j];
            t.change.c[j][i] = read.change[i][j];
        }
    return t;
}

// (A - V0) J_w M^T with `mt` the transpose of the turn's M
inline M3 Slip(const StageTerms& s, const LaneTurn& turn, const M3& mt) { return turn.change * s.jw * mt; }

// The residual's entries at x, each with its magnitude, handed to out(i, r, magnitude) in order.
template <typename Out>
[[gnu::always_inline]] inline void ResidualTerms(const StageTerms& s, const Pose& x, const M3& slip, Out&& out) {
    const std::array<V, 3> axial = Axial(slip);
    const V tMax = Max(Max(Abs(x.x[0]), Abs(x.x[1])), Abs(x.x[2]));
    // each magnitude adds what a term changed its entry by, as the rigid assembly measures it
    for (int i = 0; i < 3; ++i) {
        const V dv = (x.x[i] - s.t0[i]) * s.invH - s.vcom0[i];
        const V pulled = V(0.0f) - s.gravity[i];
        const V moved = pulled + s.massOverH * dv;
        const V r = moved - s.load[i];
        out(i, r, ((s.gravityMagnitude[i] + Abs(moved - pulled)) + s.massOverH2 * tMax) + Abs(r - moved));
    }
    for (int i = 0; i < 3; ++i) {
        const V turned = V(0.0f) + s.twoOverH * axial[size_t(i)];
        const V r = turned - s.load[3 + i];
        out(3 + i, r, (Abs(turned) + s.turnRoundingMass) + Abs(r - turned));
    }
}

inline Residual ResidualAt(const StageTerms& s, const Pose& x, const M3& slip) {
    Residual res;
    ResidualTerms(s, x, slip, [&res](int i, V r, V magnitude) {
        res.r[i] = r;
        res.magnitude[i] = magnitude;
    });
    return res;
}

inline Residual Evaluate(const StageTerms& s, const Pose& x) {
    const LaneTurn turn = Turn(s, x);
    return ResidualAt(s, x, Slip(s, turn, Transposed(turn.m)));
}

// The rotational blocks of the first `lanes` lanes whose bit of `definite` is clear, clamped as
// rigid::AddProjectedRotationalBlock clamps them.
void ProjectLanes(unsigned definite, int lanes, V (&rot)[3][3]);

// The derivative's rotational block of the first `lanes` lanes from the turn, its transpose and
// the slip, projected to positive definite; the translational block is massOverH2 I.
void RotationalBlock(const StageTerms& s, const M3& m, const M3& mt, const M3& slip, int lanes, V (&rot)[3][3]);

// The symmetric 6 x 6 derivative at x, the rotational block projected to positive definite.
inline void Derivative(const StageTerms& s, const Pose& x, int lanes, V h[6][6]) {
    const LaneTurn turn = Turn(s, x);
    const M3 mt = Transposed(turn.m);
    V rot[3][3];
    RotationalBlock(s, turn.m, mt, Slip(s, turn, mt), lanes, rot);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) h[i][j] = V(0.0f);
    for (int i = 0; i < 3; ++i) h[i][i] = s.massOverH2;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) h[3 + i][3 + j] = rot[i][j];
}

// A batch's blocks lane by lane, plain rows that need no initialising: the residual and its
// magnitudes, the derivative's projected rotational block.
struct Blocks {
    alignas(32) float r[6][kLanes];
    alignas(32) float magnitude[6][kLanes];
    alignas(32) float rot[3][3][kLanes];
};

// The residual at x when `residual`, and the derivative's rotational block when `derivative`, in
// one pass over what they share, with the bits of Evaluate and Derivative.
void Assemble(const StageTerms& s, const Pose& x, int lanes, bool residual, bool derivative, Blocks& out);

// What a stage's terms read of each body, lane by lane.
struct StageInputs {
    alignas(32) float h[kLanes];
    alignas(32) float mass[kLanes];
    alignas(32) float gravity[kLanes];  // 1 with gravity, else 0
    alignas(32) float stagePose[7][kLanes];
    alignas(32) float vcom[3][kLanes];
    alignas(32) float omega[3][kLanes];
    alignas(32) float vsym[6][kLanes];  // xx, yy, zz, xy, xz, yz
    alignas(32) float secondMoment[3][3][kLanes];
    alignas(32) float load[6][kLanes];
};
static_assert(sizeof(StageInputs) == 37 * sizeof(V) && alignof(StageInputs) == alignof(V),
              "StageInputs holds rows of eight lanes alone");

// The rows of lanes of `in`, one after another.
inline float* StageInputRows(StageInputs& in) { return in.h; }
inline constexpr int kStageInputRows = int(sizeof(StageInputs) / sizeof(V));

// One body's stage inputs into `lane`; a repeated load index keeps its last value.
void GatherStageLane(float h, bool gravity, const CRigidBodyInertia& inertia, const TransformRT& stagePose,
                     const RigidBodyVel& stageVelocity, const CExternalForces& forces, int lane, StageInputs& in);

// The stage's terms of every lane, as the merit kernel forms them: J_w = R0 T R0^T, the stage-start
// velocity whose V0 the turn's change is read from; `g` the scene's gravity.
void SetStageTerms(const StageInputs& in, const NdArray<float, 3>& g, StageTerms& s);

}  // namespace tavik::rigid::lanes
