/*
 * Carries a rigid body's pose and velocity through a time step made of stages. The previous values
 * seed the two histories, each stage derives its start values from them, and the solved pose is
 * turned into a velocity and stored back under the stage index. After the last stage the histories
 * are combined into the current values, which EntityIncrementStep then copies to the previous
 * ones. Poses and velocities go through the same integration templates, and the root transform is
 * recomputed wherever a pose is set here from the histories or reset.
 */
#include "tavik_rigid_step.h"

#include "tavik_integration.h"

#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <variant>

namespace tavik::rigid {

namespace {

// Added to a length before dividing by it: a zero vector then gives zeros instead of NaN, while
// ordinary lengths are unchanged after rounding.
constexpr float kFltMin = 1.1754944e-38f;

using Mat3 = NdArray<float, 3, 3>;

// Column j is the image of unit axis j under `q`, so the result times a vector rotates it as
// Rotate does.
Mat3 RotationMatrix(const Quaternion& q) {
    Mat3 r;
    for (int j = 0; j < 3; ++j) {
        NdArray<float, 3> axis{};
        axis[j] = 1.0f;
        const NdArray<float, 3> column = Rotate(q, axis);
        for (int i = 0; i < 3; ++i) r[i][j] = column[i];
    }
    return r;
}

// S as (diagonal xx, yy, zz; off-diagonal xy, xz, yz)
void StoreSymmetric(const Mat3& s, RigidBodyVel& velocity) {
    // Reads the diagonal and the upper triangle only, so `s` must already be symmetric.
    velocity.vsym[0] = Simd<float, 4>::Set(s[0][0], s[1][1], s[2][2], 0.0f);
    velocity.vsym[1] = Simd<float, 4>::Set(s[0][1], s[0][2], s[1][2], 0.0f);
}

// The history must be sized before the first stage ends: an index outside it fails the check and
// the value is dropped, never appended.
template <typename Pose>
void StoreStage(const CTimeIntegratorState& state, const Pose& value, DynamicArray<Pose>& stages) {
    const bool inRange = state.stageIndex >= 0 && size_t(state.stageIndex) < stages.size();
    TAVIK_ASSERT(inRange, "The stage history holds no entry for this stage.");
    if (inRange) stages[size_t(state.stageIndex)] = value;
}

}  // namespace

void ComputeVelocityAtStepStart(const CTimeIntegratorState& state, const CRigidVel<TimeStep::Previous>& previous,
                                CIntegrationRigidVels& history) {
    integration::details::ApplyTimeIntegrationStepStart<std::monostate, RigidBodyVelContainer>(
        std::monostate{}, state, history, previous, history.stepStart);
}

void ComputeVelocityAtStageStart(const CTimeIntegratorState& state, CIntegrationRigidVels& history,
                                 CRigidVel<TimeStep::StageStart>& out) {
    integration::details::ApplyTimeIntegration<integration::TimeTarget::StageStart, std::monostate,
                                               RigidBodyVelContainer>(std::monostate{}, state, history, out);
}

// Backward difference over the stage, from the stage's start pose to the solved one. The stage
// step size is a divisor and must not be zero. Moving 0.02 along x in h = 0.01 gives a `vcom` x of
// 2.
void ComputeVelocityAtStageEnd(const CTimeIntegratorState& state, const CRigidState<TimeStep::StageStart>& stageStart,
                               const CRigidState<TimeStep::Current>& current, CRigidVel<TimeStep::Current>& out) {
    const float h = state.stageStepSize;
    const TransformRT& x0 = stageStart.value;
    const TransformRT& x = current.value;
    RigidBodyVel& v = out.value;
    v.vcom = Simd<float, 4>::Set((x.translation[0] - x0.translation[0]) / h, (x.translation[1] - x0.translation[1]) / h,
                                 (x.translation[2] - x0.translation[2]) / h, 0.0f);
    const Mat3 r = RotationMatrix(x.rotation);
    const Mat3 r0 = RotationMatrix(x0.rotation);
    // m = r * transpose(r0), the rotation that leads from the start orientation to the solved one,
    // in world axes.
    Mat3 m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = (r[i][0] * r0[j][0] + r[i][1] * r0[j][1]) + r[i][2] * r0[j][2];
    // The antisymmetric part of `m` is the rotation axis times the sine of the angle. A turn of
    // 0.1 rad about z in h = 0.01 has m[1][0] = 0.0998 and m[0][1] = -0.0998, so omega z is 9.98
    // rather than 10.
    v.omega = Simd<float, 4>::Set(0.5f * (m[2][1] - m[1][2]) / h, 0.5f * (m[0][2] - m[2][0]) / h,
                                  0.5f * (m[1][0] - m[0][1]) / h, 0.0f);
    Mat3 s;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) s[i][j] = ((i == j ? 1.0f : 0.0f) - 0.5f * (m[i][j] + m[j][i])) / h;
    StoreSymmetric(s, v);
    v.isVSymDirty = false;
}

void ComputeVelocityAtTimeStepEnd(const CTimeIntegratorState& state, CIntegrationRigidVels& history,
                                  CRigidVel<TimeStep::Current>& out) {
    integration::details::ApplyTimeIntegration<integration::TimeTarget::StepEnd, std::monostate,
                                               RigidBodyVelContainer>(std::monostate{}, state, history, out);
}

// Derives `vsym` from `omega` alone, for a velocity that has no pair of poses to difference. `h`
// is a divisor and must not be zero. The root's argument is clamped at zero once |omega| * h
// exceeds 1, which keeps the result real.
void RebuildVSym(float h, RigidBodyVel& velocity) {
    velocity.isVSymDirty = false;
    alignas(16) float w[4];
    velocity.omega.Store(w);
    const float s = (w[0] * w[0] + w[1] * w[1]) + w[2] * w[2];
    // std::max keeps a NaN first argument, so a NaN passes through the clamp
    const float e = (std::sqrt(std::max(1.0f - s * h * h, 0.0f)) - 1.0f) / h;
    // Fallback axis for a near-zero omega. There 1 - s * h * h rounds to 1 at ordinary step sizes
    // and `e` is zero, so the choice of axis does not show in the result.
    NdArray<float, 3> n{1.0f, 0.0f, 0.0f};
    if (std::abs(w[0]) > 1e-6f || std::abs(w[1]) > 1e-6f || std::abs(w[2]) > 1e-6f) {
        const float norm = std::sqrt(s) + kFltMin;
        n = {w[0] / norm, w[1] / norm, w[2] / norm};
    }
    // A helper axis well away from `n`: y, or z once `n` is within |n[1]| > 0.9 of y. Removing its
    // part along `n` then leaves a length of at least about 0.43, so normalizing `u` is well
    // conditioned.
    const NdArray<float, 3> a = std::abs(n[1]) <= 0.9f ? NdArray<float, 3>{0, 1, 0} : NdArray<float, 3>{0, 0, 1};
    const float an = (a[0] * n[0] + a[1] * n[1]) + a[2] * n[2];
    NdArray<float, 3> u{a[0] - an * n[0], a[1] - an * n[1], a[2] - an * n[2]};
    const float uNorm = std::sqrt((u[0] * u[0] + u[1] * u[1]) + u[2] * u[2]) + kFltMin;
    for (float& c : u) c /= uNorm;
    // n cross u completes the orthonormal frame. The sum of u u^T and v v^T projects onto the
    // plane normal to `n`, whichever helper was picked: for n = (0, 0, 1), u = (0, 1, 0) and v =
    // (-1, 0, 0), it is diag(1, 1, 0).
    const NdArray<float, 3> v{n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2], n[0] * u[1] - n[1] * u[0]};
    Mat3 sym;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) sym[i][j] = e * (u[i] * u[j] + v[i] * v[j]);
    StoreSymmetric(sym, velocity);
}

// Compares the flag's raw byte, so only the value 1 starts a rebuild. The step used is the whole
// scene step, not a stage's.
void UpdateVSym(ecs::CtxGlobal<const CSceneTime> time, CRigidVel<TimeStep::Current>& velocity) {
    unsigned char flag;
    static_assert(sizeof(flag) == sizeof(velocity.value.isVSymDirty));
    std::memcpy(&flag, &velocity.value.isVSymDirty, 1);
    if (flag == 1) RebuildVSym(static_cast<float>(time->_deltaSeconds), velocity.value);
}

void EntityIncrementStep(const CRigidState<TimeStep::Current>& pose, CRigidVel<TimeStep::Current>& velocity,
                         CRigidState<TimeStep::Previous>& previousPose,
                         CRigidVel<TimeStep::Previous>& previousVelocity) {
    previousPose.value = pose.value;
    previousVelocity.value = velocity.value;
    // Reset only after the copy above; the current pose, by contrast, is kept as it is.
    velocity.value = RigidBodyVel{};
}

void EntityGetSolution(PoseView solution, const CRigidState<TimeStep::Current>& pose) {
    const TransformRT& x = pose.value;
    const float values[7] = {x.translation[0], x.translation[1], x.translation[2], x.rotation.x,
                             x.rotation.y,     x.rotation.z,     x.rotation.w};
    // Layout is translation, then the quaternion with its scalar part last.
    for (int i = 0; i < 7; ++i) solution(i) = values[i];
}

void EntityPreFirstStage(const CTimeIntegratorState& state, const CRigidState<TimeStep::Previous>& previousPose,
                         const CRigidVel<TimeStep::Previous>& previousVelocity, CIntegrationRigidStates& poses,
                         CIntegrationRigidVels& velocities) {
    integration::details::ApplyTimeIntegrationStepStart<std::monostate, TransformRTContainer>(
        std::monostate{}, state, poses, previousPose, poses.stepStart);
    ComputeVelocityAtStepStart(state, previousVelocity, velocities);
}

void EntityPreStage(const CRigidBodyInertia& inertia, const CTimeIntegratorState& state,
                    CIntegrationRigidStates& poses, CIntegrationRigidVels& velocities,
                    CRigidState<TimeStep::StageStart>& stagePose, CRigidVel<TimeStep::StageStart>& stageVelocity,
                    CRootTransform& root) {
    integration::details::ApplyTimeIntegration<integration::TimeTarget::StageStart, std::monostate,
                                               TransformRTContainer>(std::monostate{}, state, poses, stagePose);
    // Reads the stage pose, so it must follow the integration call that writes it.
    ComputeRootTransformAtStageStart(inertia, stagePose, root);
    ComputeVelocityAtStageStart(state, velocities, stageVelocity);
}

void EntityPostStage(const CConvergenceStatus& status, const CTimeIntegratorState& state,
                     const CRigidBodyInertia& inertia, const CRigidState<TimeStep::Previous>& previousPose,
                     const CRigidState<TimeStep::StageStart>& stagePose, CRootTransform& root,
                     CRigidState<TimeStep::Current>& pose, CRigidVel<TimeStep::Current>& velocity,
                     CIntegrationRigidStates& poses, CIntegrationRigidVels& velocities) {
    ComputeVelocityAtStageEnd(state, stagePose, pose, velocity);
    // A diverged stage falls back to the pose at the start of the whole step, not of the stage,
    // with a default velocity. This overwrites the velocity just differenced from the failed pose,
    // and the root transform is recomputed to match the restored pose.
    if (status.stageStatus == ConvergenceStatus::Diverged) {
        pose.value = previousPose.value;
        velocity.value = RigidBodyVel{};
        ComputeRootTransformCurrent(inertia, pose, root);
    }
    // Stored after the fallback, so the final combination never reads the values of a diverged
    // solve.
    StoreStage<TransformRTContainer>(state, pose, poses.stages);
    StoreStage<RigidBodyVelContainer>(state, velocity, velocities.stages);
}

void EntityPostLastStage(const CRigidBodyInertia& inertia, const CTimeIntegratorState& state,
                         CIntegrationRigidStates& poses, CIntegrationRigidVels& velocities,
                         CRigidState<TimeStep::Current>& pose, CRigidVel<TimeStep::Current>& velocity,
                         CRootTransform& root) {
    // Overwrites the last stage's pose with the combination of the history; the root transform
    // below has to be taken from this final pose.
    integration::details::ApplyTimeIntegration<integration::TimeTarget::StepEnd, std::monostate, TransformRTContainer>(
        std::monostate{}, state, poses, pose);
    ComputeRootTransformCurrent(inertia, pose, root);
    ComputeVelocityAtTimeStepEnd(state, velocities, velocity);
}

}  // namespace tavik::rigid
