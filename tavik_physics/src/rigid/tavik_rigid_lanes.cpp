/*
 * Batches up to eight rigid bodies, one per SIMD lane, through the set-up and assembly of their
 * stage equations. GatherStageLane writes one body into one lane of the input rows,
 * RepeatFirstLane fills the lanes left over, and SetStageTerms turns the full rows into terms that
 * stay fixed while the pose changes. Assemble then reads those terms at a pose, sharing the turn
 * and slip between residual and derivative. Rotational blocks that are not positive definite leave
 * the SIMD path and are projected one lane at a time.
 */
#include <rigid/tavik_rigid_lanes.h>

#include <rigid/tavik_rigid_assembly.h>

#include <algorithm>

namespace tavik::rigid::lanes {

// Bit k of `definite` set means lane k is left untouched; lanes from `lanes` up are never
// examined.
void ProjectLanes(unsigned definite, int lanes, V (&rot)[3][3]) {
    for (int lane = 0; lane < lanes; ++lane) {
        if (definite >> lane & 1u) continue;
        NdArray<float, 6, 6> block{}, projected{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) block[3 + i][3 + j] = rot[i][j][lane];
        // The projection takes a 6 x 6 block, so the lane's 3 x 3 sits in the lower right corner
        // and is read back from there.
        AddProjectedRotationalBlock(block, projected);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) rot[i][j][lane] = projected[3 + i][3 + j];
    }
}

namespace {

// RotationalBlock in its callers: their blocks need no initialising, nor a copy
[[gnu::always_inline]] inline void ProjectedRotationalBlock(const StageTerms& s, const M3& m, const M3& mt,
                                                            const M3& slip, int lanes, V (&rot)[3][3]) {
    const M3 mjm = Scaled(m * s.jw * mt, s.invH);
    M3 d;
    // Turning by e_j changes M by [e_j]x M, which gives the first term; M^T changes by -M^T
    // [e_j]x, hence the minus on the slip.
    for (int j = 0; j < 3; ++j) {
        const std::array<V, 3> col = Axial(CrossLeft(j, mjm) - CrossRight(slip, j));
        for (int i = 0; i < 3; ++i) d.c[j][i] = col[size_t(i)] * s.twoOverH;
    }
    // Averaging with the transpose makes the block symmetric, which the minor test below relies
    // on.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) rot[i][j] = V(0.5f) * (d.c[j][i] + d.c[i][j]);
    // Sylvester's test; the lanes it fails take the eigenvalue clamp of the per-island assembly
    const V minor2 = rot[0][0] * rot[1][1] - rot[0][1] * rot[1][0];
    const V det = (rot[0][0] * (rot[1][1] * rot[2][2] - rot[1][2] * rot[2][1]) -
                   rot[0][1] * (rot[1][0] * rot[2][2] - rot[1][2] * rot[2][0])) +
                  rot[0][2] * (rot[1][0] * rot[2][1] - rot[1][1] * rot[2][0]);
    // All three minors are needed: diag(2, -1, -1) has determinant 2 but second minor -2, and
    // diag(-1, -1, 1) fails on its first entry alone.
    const V definite = (rot[0][0] > V(0.0f)) & (minor2 > V(0.0f)) & (det > V(0.0f));
    const unsigned bits = MaskBits(definite);
    // Only bits of lanes in use count: with lanes = 3 the mask is 7, so bits 101 send lane 1 to
    // the projection whatever lanes 3 to 7 hold.
    if ((bits & ((1u << lanes) - 1u)) != ((1u << lanes) - 1u)) [[unlikely]]
        ProjectLanes(bits, lanes, rot);
}

}  // namespace

void RotationalBlock(const StageTerms& s, const M3& m, const M3& mt, const M3& slip, int lanes, V (&rot)[3][3]) {
    ProjectedRotationalBlock(s, m, mt, slip, lanes, rot);
}

// Parts of `out` that are not asked for keep their previous contents. Rotational blocks past
// `lanes` are stored too, but without projection.
void Assemble(const StageTerms& s, const Pose& x, int lanes, bool residual, bool derivative, Blocks& out) {
    const LaneTurn turn = Turn(s, x);
    const M3& m = turn.m;
    const M3 mt = Transposed(m);
    const M3 slip = Slip(s, turn, mt);
    if (residual)
        ResidualTerms(s, x, slip, [&out](int i, V r, V magnitude) {
            r.Store(out.r[i]);
            magnitude.Store(out.magnitude[i]);
        });
    if (!derivative) return;
    V rot[3][3];
    ProjectedRotationalBlock(s, m, mt, slip, lanes, rot);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) rot[i][j].Store(out.rot[i][j]);
}

// `count` must be at least 1, as lane 0 is the source: with count 3, lanes 3 to 7 take row[0].
void RepeatFirstLane(int count, float* rows, int n) {
    alignas(32) static constexpr float kLane[kLanes] = {0, 1, 2, 3, 4, 5, 6, 7};
    const V spare = V::Load(kLane) >= V(float(count));
    // the spare lanes are not read: they may never have been written
    for (float* row = rows; row < rows + size_t(n) * kLanes; row += kLanes)
        Select(spare, V(row[0]), V::LoadPartial(row, count)).Store(row);
}

void GatherStageLane(float h, bool gravity, const CRigidBodyInertia& inertia, const TransformRT& stagePose,
                     const RigidBodyVel& stageVelocity, const CExternalForces& forces, int lane, StageInputs& in) {
    in.h[lane] = h;
    in.mass[lane] = inertia.mass;
    in.gravity[lane] = gravity ? 1.0f : 0.0f;
    const float pose[7] = {stagePose.translation[0], stagePose.translation[1], stagePose.translation[2],
                           stagePose.rotation.x,     stagePose.rotation.y,     stagePose.rotation.z,
                           stagePose.rotation.w};
    for (int k = 0; k < 7; ++k) in.stagePose[k][lane] = pose[k];
    for (int i = 0; i < 3; ++i) {
        in.vcom[i][lane] = stageVelocity.vcom[i];
        in.omega[i][lane] = stageVelocity.omega[i];
        in.vsym[i][lane] = stageVelocity.vsym[0][i];
        in.vsym[3 + i][lane] = stageVelocity.vsym[1][i];
        for (int k = 0; k < 3; ++k) in.secondMoment[i][k][lane] = inertia.secondMoment[i][k];
    }
    float load[6] = {};
    // Pairs beyond the shorter span are dropped: dofs {2, 7, 2} with forces {5, 1, 3} leave
    // load[2] = 3 and the rest zero.
    const size_t count = std::min(forces.dofs.size(), forces.forces.size());
    for (size_t k = 0; k < count; ++k)
        if (forces.dofs[k] >= 0 && forces.dofs[k] < 6) load[forces.dofs[k]] = forces.forces[k];
    for (int i = 0; i < 6; ++i) in.load[i][lane] = load[i];
}

// Loads all eight lanes and divides by h, so spare lanes must be filled beforehand and each h be
// nonzero.
void SetStageTerms(const StageInputs& in, const NdArray<float, 3>& g, StageTerms& s) {
    for (int k = 0; k < 4; ++k) s.q0[k] = V::Load(in.stagePose[3 + k]);
    for (int i = 0; i < 3; ++i) s.t0[i] = V::Load(in.stagePose[i]);
    const M3 r0 = Rotation(s.q0);
    M3 secondMoment;
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) secondMoment.c[j][k] = V::Load(in.secondMoment[j][k]);
    // (R0 T) R0^T, in the kernel's order
    s.jw = (r0 * secondMoment) * Transposed(r0);
    for (int i = 0; i < 3; ++i) s.omega0[i] = V::Load(in.omega[i]);
    for (int i = 0; i < 6; ++i) s.vsym0[i] = V::Load(in.vsym[i]);
    for (int i = 0; i < 3; ++i) s.vcom0[i] = V::Load(in.vcom[i]);
    const V h = V::Load(in.h);
    const V mass = V::Load(in.mass);
    s.h = h;
    s.invH = V(1.0f) / h;
    s.massOverH = mass / h;
    // Divided directly, as the scalar kernel does; massOverH * invH could round differently.
    s.massOverH2 = mass / (h * h);
    s.twoOverH = V(2.0f) / h;
    // Reads the diagonal of the actor-frame tensor, not of the rotated jw.
    s.turnRoundingMass = RotationalRoundingMass(secondMoment.c[0][0], secondMoment.c[1][1], secondMoment.c[2][2], h);
    const V zero(0.0f);
    const V withGravity = V::Load(in.gravity) != zero;
    for (int i = 0; i < 3; ++i) {
        s.gravity[i] = Select(withGravity, mass * V(g[i]), zero);
        s.gravityMagnitude[i] = Abs(s.gravity[i]);
    }
    for (int i = 0; i < 6; ++i) s.load[i] = V::Load(in.load[i]);
}

}  // namespace tavik::rigid::lanes
