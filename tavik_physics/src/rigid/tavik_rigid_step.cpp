#include "rigid/tavik_rigid_step.h"

#include "rigid/tavik_rigid_stage_end.h"
#include "rigid/tavik_rigid_stage_turn.h"
#include "world/tavik_integration.h"
#include "ecs/tavik_ecs_pools.h"

#include <tavik_core/linear_algebra/matrix_operations.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <variant>

namespace tavik::rigid {

namespace {

constexpr float kFltMin = 1.1754944e-38f;

using Mat3 = NdArray<float, 3, 3>;

// S as (diagonal xx, yy, zz; off-diagonal xy, xz, yz)
void StoreSymmetric(const Mat3& s, RigidBodyVel& velocity) {
    velocity.vsym[0] = Simd<float, 4>::Set(s[0][0], s[1][1], s[2][2], 0.0f);
    velocity.vsym[1] = Simd<float, 4>::Set(s[0][1], s[0][2], s[1][2], 0.0f);
}

using V4 = Simd<float, 4>;

// lanes 0 to 2 of v, lane 3 zero
V4 FirstThree(V4 v) { return V4(_mm_blend_ps(v.v, _mm_setzero_ps(), 0x8)); }

bool IsEmpty(const CDirichletBC<float>& dirichlet) {
    return dirichlet.dofIndices.empty() && dirichlet.poseIndices.empty() && dirichlet.colValueIndices.empty() &&
           dirichlet.poseValues.empty();
}

template <typename Pose>
void StoreStage(const CTimeIntegratorState& state, const Pose& value, DynamicArray<Pose>& stages) {
    const bool inRange = state.stageIndex >= 0 && size_t(state.stageIndex) < stages.size();
    TAVIK_ASSERT(inRange, "The stage history holds no entry for this stage.");
    if (inRange) stages[size_t(state.stageIndex)] = value;
}

}  // namespace

void HalfAngleSinCos(float theta, float& sine, float& cosine) {
    const double x = 0.5 * double(theta);
    if (!(std::abs(x) <= 0.125)) {
        sine = static_cast<float>(std::sin(x));
        cosine = static_cast<float>(std::cos(x));
        return;
    }
    double s = 0, c = 1;
    HalfAngleSeries(x, s, c);
    sine = static_cast<float>(s);
    cosine = static_cast<float>(c);
}

void MoveTo(const float* p, const float* d, const CRigidBodyInertia& inertia, const CDirichletBC<float>& dirichlet,
            CRigidState<TimeStep::Current>& pose, CRootTransform& root, CRigidRoundedMove& rounded) {
    const float phi[3] = {d[3], d[4], d[5]};
    const float theta = std::sqrt((phi[0] * phi[0] + phi[1] * phi[1]) + phi[2] * phi[2]);
    Quaternion dq{0.5f * phi[0], 0.5f * phi[1], 0.5f * phi[2], 1.0f};
    if (theta > 1e-9f) {
        // the half angle in double: sin(θ/2)/θ loses digits in float near the threshold
        float s = 0, c = 1;
        HalfAngleSinCos(theta, s, c);
        dq = Quaternion{s * phi[0] / theta, s * phi[1] / theta, s * phi[2] / theta, c};
    }
    const Quaternion start{p[3], p[4], p[5], p[6]};
    const Quaternion q = Multiply(dq, start);
    const float norm = std::sqrt(((q.x * q.x + q.y * q.y) + q.z * q.z) + q.w * q.w) + kFltMin;
    float x[7] = {p[0] + d[0], p[1] + d[1], p[2] + d[2], q.x / norm, q.y / norm, q.z / norm, q.w / norm};
    SetDirichletBCs(dirichlet, PoseView(x, 7));
    pose.value.translation = {x[0], x[1], x[2]};
    pose.value.rotation = Quaternion{x[3], x[4], x[5], x[6]};
    ComputeRootTransformCurrent(inertia, pose, root);
    for (int i = 0; i < 3; ++i) rounded.lost[size_t(i)] = RoundingOfSum(p[i], d[i], p[i] + d[i]);
    rounded.lostTurn = LostTurn(dq, start, pose.value.rotation);
    // an entry a pose condition set was not moved by d
    for (const auto index : dirichlet.poseIndices) {
        if (index >= 0 && index < 3) rounded.lost[size_t(index)] = 0;
        if (index >= 3 && index < 7) rounded.lostTurn = {};
    }
}

void ComputeVelocityAtStepStart(const CTimeIntegratorState& state, const CRigidVel<TimeStep::Previous>& previous,
                                CIntegrationRigidVels& history, CRigidVelStep& step) {
    integration::details::ApplyTimeIntegrationStepStart<std::monostate, RigidBodyVelContainer>(
        std::monostate{}, state, history, step, previous);
}

void ComputeVelocityAtStageStart(const CTimeIntegratorState& state, const CRigidVelStep& step,
                                 CRigidVel<TimeStep::StageStart>& out) {
    integration::details::ApplyTimeIntegration<integration::TimeTarget::StageStart, std::monostate,
                                               RigidBodyVelContainer>(std::monostate{}, state, step, out);
}

void ComputeVelocityAtStageEnd(const CTimeIntegratorState& state, const CRigidState<TimeStep::StageStart>& stageStart,
                               const CRigidState<TimeStep::Current>& current, CRigidVel<TimeStep::Current>& out,
                               const CRigidRoundedMove& rounded) {
    // vcom's entries are lanes of four-float operations, rounded as their scalar formulas
    const V4 h(state.stageStepSize);
    const TransformRT& x0 = stageStart.value;
    const TransformRT& x = current.value;
    RigidBodyVel& v = out.value;
    const NdArray<float, 3>& lost = rounded.lost;
    const V4 moved = (TranslationLanes(x) - TranslationLanes(x0)) / h;
    v.vcom = FirstThree(moved + V4::Set(lost[0], lost[1], lost[2], 0.0f) / h);
    const TurnVelocity<float> turn = StageTurnVelocity(x.rotation, x0.rotation, rounded.lostTurn, state.stageStepSize);
    const float* w = turn.omega;
    const float* sym = turn.vsym;
    v.omega = V4::Set(w[0], w[1], w[2], 0.0f);
    v.vsym[0] = V4::Set(sym[0], sym[1], sym[2], 0.0f);
    v.vsym[1] = V4::Set(sym[3], sym[4], sym[5], 0.0f);
    v.isVSymDirty = false;
}

void ComputeVelocityAtTimeStepEnd(const CTimeIntegratorState& state, const CRigidVelStep& step,
                                  CRigidVel<TimeStep::Current>& out) {
    integration::details::ApplyTimeIntegration<integration::TimeTarget::StepEnd, std::monostate,
                                               RigidBodyVelContainer>(std::monostate{}, state, step, out);
}

void RebuildVSym(float h, RigidBodyVel& velocity) {
    velocity.isVSymDirty = false;
    alignas(16) float w[4];
    velocity.omega.Store(w);
    const float s = (w[0] * w[0] + w[1] * w[1]) + w[2] * w[2];
    // std::max keeps a NaN first argument, so a NaN passes through the clamp
    const float e = (std::sqrt(std::max(1.0f - s * h * h, 0.0f)) - 1.0f) / h;
    NdArray<float, 3> n{1.0f, 0.0f, 0.0f};
    if (std::abs(w[0]) > 1e-6f || std::abs(w[1]) > 1e-6f || std::abs(w[2]) > 1e-6f) {
        const float norm = std::sqrt(s) + kFltMin;
        n = {w[0] / norm, w[1] / norm, w[2] / norm};
    }
    const NdArray<float, 3> a = std::abs(n[1]) <= 0.9f ? NdArray<float, 3>{0, 1, 0} : NdArray<float, 3>{0, 0, 1};
    const float an = (a[0] * n[0] + a[1] * n[1]) + a[2] * n[2];
    NdArray<float, 3> u{a[0] - an * n[0], a[1] - an * n[1], a[2] - an * n[2]};
    const float uNorm = std::sqrt((u[0] * u[0] + u[1] * u[1]) + u[2] * u[2]) + kFltMin;
    for (float& c : u) c /= uNorm;
    const NdArray<float, 3> v{n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2], n[0] * u[1] - n[1] * u[0]};
    Mat3 sym;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) sym[i][j] = e * (u[i] * u[j] + v[i] * v[j]);
    StoreSymmetric(sym, velocity);
}

namespace {

// The turn at the rate omega over h as `side` reads it: -1 the turn's start, (M - I)/h, whose
// symmetric part is -(1 - cos θ)/h (I - n n^T); +1 its end as a stage end keeps it, (I - M^T)/h,
// the same positive. Both hold omega := sin(θ)/h n.
void TurnAtRate(float h, double side, RigidBodyVel& velocity) {
    velocity.isVSymDirty = false;
    alignas(16) float w[4];
    velocity.omega.Store(w);
    const double s = std::sqrt((double(w[0]) * w[0] + double(w[1]) * w[1]) + double(w[2]) * w[2]);
    const double theta = s * double(h);
    // sin(θ)/θ and (1 - cos θ)/θ² = sin²(θ/2)/(θ²/2), whole near θ = 0
    const double sinc = theta > 1e-4 ? std::sin(theta) / theta : 1.0 - theta * theta / 6.0;
    const double half = 0.5 * theta;
    const double halfSinc = half > 1e-4 ? std::sin(half) / half : 1.0 - half * half / 6.0;
    // ±(1 - cos θ)/h (I - n n^T) = ±k (s² I - omega omega^T), k = (1 - cos θ)/(h s²) = h sinc²(θ/2)/2
    const double k = side * 0.5 * double(h) * halfSinc * halfSinc;
    Mat3 sym;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            sym[i][j] = static_cast<float>(k * ((i == j ? s * s : 0.0) - double(w[i]) * double(w[j])));
    StoreSymmetric(sym, velocity);
    const float scale = static_cast<float>(sinc);
    velocity.omega = FirstThree(velocity.omega * V4(scale));
}

}  // namespace

void RebuildVSymOfRate(float h, RigidBodyVel& velocity) { TurnAtRate(h, -1.0, velocity); }

namespace {

// The turn a velocity holds over h: |omega| and the turn's sine and cosine.
struct HeldTurn {
    double rate, sine, cosine;
};

HeldTurn TurnHeld(float h, const RigidBodyVel& velocity) {
    alignas(16) float w[4], d[4];
    velocity.omega.Store(w);
    velocity.vsym[0].Store(d);
    const double s = std::sqrt((double(w[0]) * w[0] + double(w[1]) * w[1]) + double(w[2]) * w[2]);
    // a stage end's vsym is +(1 - cos θ)/h (I - n n^T), a rebuilt one the same negated
    const double trace = std::abs((double(d[0]) + d[1]) + d[2]);
    return {s, s * double(h), 1.0 - 0.5 * double(h) * trace};
}

}  // namespace

NdArray<float, 3> RateOfTurn(float h, const RigidBodyVel& velocity) {
    const HeldTurn turn = TurnHeld(h, velocity);
    // sin θ / θ is whole near θ = 0, where the rate is omega itself
    const double scale = turn.sine > 1e-4 ? std::atan2(turn.sine, turn.cosine) / turn.sine : 1.0;
    return {float(velocity.omega[0] * scale), float(velocity.omega[1] * scale), float(velocity.omega[2] * scale)};
}

bool TurnsPastRightAngle(float h, const RigidBodyVel& velocity) {
    const HeldTurn turn = TurnHeld(h, velocity);
    return std::isnan(turn.sine) || std::isnan(turn.cosine) || (turn.sine > 1e-4 && turn.cosine < 0);
}

void UpdateVSym(entt::get_t<TagRigidActor>, ecs::CtxGlobal<const CSceneTime> time, CRigidVel<TimeStep::Current>& velocity) {
    unsigned char flag;
    static_assert(sizeof(flag) == sizeof(velocity.value.isVSymDirty));
    std::memcpy(&flag, &velocity.value.isVSymDirty, 1);
    // a rate set from outside is a turn at that rate: read as a sine, anything past 1/h turned a
    // right angle a step and came back as 1/h
    if (flag == 1) RebuildVSymOfRate(static_cast<float>(time->_deltaSeconds), velocity.value);
}

void EntityIncrementStep(OwnRigid, NotLink, const CRigidState<TimeStep::Current>& pose, CRigidVel<TimeStep::Current>& velocity,
                         CRigidState<TimeStep::Previous>& previousPose,
                         CRigidVel<TimeStep::Previous>& previousVelocity) {
    previousPose.value = pose.value;
    previousVelocity.value = velocity.value;
    velocity.value = RigidBodyVel{};
}

void EntityGetSolution(PoseView solution, const CRigidState<TimeStep::Current>& pose) {
    const TransformRT& x = pose.value;
    const float values[7] = {x.translation[0], x.translation[1], x.translation[2], x.rotation.x,
                             x.rotation.y,     x.rotation.z,     x.rotation.w};
    for (int i = 0; i < 7; ++i) solution(i) = values[i];
}

void EntityPreFirstStage(OwnRigid, NotLink, const CTimeIntegratorState& state, const CRigidState<TimeStep::Previous>& previousPose,
                         const CRigidVel<TimeStep::Previous>& previousVelocity, CIntegrationRigidStates& poses,
                         CIntegrationRigidVels& velocities, CRigidPoseStep& poseStep,
                         CRigidVelStep& velocityStep) {
    integration::details::ApplyTimeIntegrationStepStart<std::monostate, TransformRTContainer>(
        std::monostate{}, state, poses, poseStep, previousPose);
    ComputeVelocityAtStepStart(state, previousVelocity, velocities, velocityStep);
}

void PreStepRigidActors(entt::registry& registry, Span<const entt::entity> actors) {
    // the storages once for the island, not three lookups per actor
    const ecs::Pools<TagRigidActor, CDirichletBC<float>, CDofPositionsBC> pools(registry);
    for (entt::entity e : actors) {
        // an actor's components sit at one packed position in most storages: found there, each
        // costs a comparison
        const std::size_t pos = pools.IndexOf<CDirichletBC<float>>(e);
        if (pos == entt::basic_sparse_set<entt::entity>::npos || !pools.HasAt<TagRigidActor>(e, pos)) continue;
        CDirichletBC<float>& dirichlet = *pools.TryGetAt<CDirichletBC<float>>(e, pos);
        const CDofPositionsBC* positions = pools.TryGetAt<CDofPositionsBC>(e, pos);
        // a body that never had conditions, the common case, has nothing to empty
        if (positions != nullptr || !IsEmpty(dirichlet)) ApplyDofPositionsBC(positions, dirichlet);
    }
}

void ApplyDofPositionsBC(entt::registry& registry, entt::entity e) {
    if (CDirichletBC<float>* dirichlet = registry.try_get<CDirichletBC<float>>(e))
        ApplyDofPositionsBC(registry.try_get<CDofPositionsBC>(e), *dirichlet);
}

void ApplyDofPositionsBC(const CDofPositionsBC* positions, CDirichletBC<float>& dirichlet) {
    if (positions == nullptr) {
        if (!dirichlet.dofIndices.empty()) dirichlet.dofIndices.resize(0);
        if (!dirichlet.poseIndices.empty()) dirichlet.poseIndices.resize(0);
        if (!dirichlet.colValueIndices.empty()) dirichlet.colValueIndices.resize(0);
        if (!dirichlet.poseValues.empty()) dirichlet.poseValues.resize(0);
        return;
    }
    dirichlet.dofIndices = positions->dofIndices;
    dirichlet.poseIndices = positions->poseIndices;
    dirichlet.poseValues = positions->poseValues;
    dirichlet.colValueIndices = positions->colValueIndices;
}

void EntityPostNewSolution(ConstPoseView solution, OwnRigid, NotLink, const CDofOffset& offset,
                           const CRigidBodyInertia& inertia, CRigidState<TimeStep::Current>& pose,
                           CRootTransform& root, CRigidRoundedMove& rounded) {
    const float* p = solution.data() + offset.posesOffset;
    pose.value.translation = {p[0], p[1], p[2]};
    pose.value.rotation = Quaternion{p[3], p[4], p[5], p[6]};
    ComputeRootTransformCurrent(inertia, pose, root);
    rounded = {};
}

void EntityPostNewIncrement(ConstPoseView solution, ConstPoseView increment, OwnRigid, NotLink,
                            const CDofOffset& offset, const CRigidBodyInertia& inertia,
                            const CDirichletBC<float>& dirichlet, CRigidState<TimeStep::Current>& pose,
                            CRootTransform& root, CRigidRoundedMove& rounded) {
    const float* p = solution.data() + offset.posesOffset;
    const float* d = increment.data() + offset.dofsOffset;
    // An increment turns the body at most the right angle a stage carries, its move shortened with
    // its turn: past it the rotation vector wraps around to any orientation at all. A pile's
    // ill-conditioned island systems gave such increments (1.8e6 rad with 8 m of move), which the
    // line search took for the island's lower residual, throwing boxes at up to 112 m/s.
    float bounded[6];
    std::copy_n(d, 6, bounded);
    const float turn = std::sqrt((d[3] * d[3] + d[4] * d[4]) + d[5] * d[5]);
    if (turn > float(kMaxTurnPerStage))
        for (float& e : bounded) e *= float(kMaxTurnPerStage) / turn;
    MoveTo(p, bounded, inertia, dirichlet, pose, root, rounded);
}

bool CarriedDisplacement(const CTimeIntegratorState& state, const CRigidVel<TimeStep::StageStart>& stageVelocity,
                         float d[6]) {
    const float h = state.stageStepSize;
    if (!(h > 0) || !std::isfinite(h)) return false;
    alignas(16) float v[4], w[4];
    stageVelocity.value.vcom.Store(v);
    stageVelocity.value.omega.Store(w);
    const float carried[6] = {v[0] * h, v[1] * h, v[2] * h, w[0] * h, w[1] * h, w[2] * h};
    for (float e : carried)
        if (!std::isfinite(e)) return false;
    // a body about at rest keeps its pose, the better guess of a resting contact
    const float speed = std::sqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]);
    const float turn = std::sqrt((w[0] * w[0] + w[1] * w[1]) + w[2] * w[2]);
    if (speed < kRestingSpeed && turn < kRestingTurn) return false;
    std::copy_n(carried, 6, d);
    return true;
}

void EntityPredictPose(OwnRigid, NotLink, const CTimeIntegratorState& state, const CRigidBodyInertia& inertia,
                       const CDirichletBC<float>& dirichlet, const CRigidState<TimeStep::StageStart>& stagePose,
                       const CRigidVel<TimeStep::StageStart>& stageVelocity, CRigidState<TimeStep::Current>& pose,
                       CRootTransform& root, CRigidRoundedMove& rounded) {
    rounded = {};
    float d[6];
    if (!CarriedDisplacement(state, stageVelocity, d)) return;
    const TransformRT& x0 = stagePose.value;
    const float p[7] = {x0.translation[0], x0.translation[1], x0.translation[2], x0.rotation.x,
                        x0.rotation.y,     x0.rotation.z,     x0.rotation.w};
    MoveTo(p, d, inertia, dirichlet, pose, root, rounded);
}


void EntityPreStage(OwnRigid, NotLink, const CRigidBodyInertia& inertia, const CTimeIntegratorState& state,
                    CRigidPoseStep& poses, CRigidVelStep& velocities,
                    CRigidState<TimeStep::StageStart>& stagePose, CRigidVel<TimeStep::StageStart>& stageVelocity,
                    CRootTransform& root) {
    StageStartState(state, poses, velocities, stagePose, stageVelocity);
    ComputeRootTransformAtStageStart(inertia, stagePose, root);
}

void StageStartState(const CTimeIntegratorState& state, CRigidPoseStep& poses,
                     CRigidVelStep& velocities, CRigidState<TimeStep::StageStart>& stagePose,
                     CRigidVel<TimeStep::StageStart>& stageVelocity) {
    integration::details::ApplyTimeIntegration<integration::TimeTarget::StageStart, std::monostate,
                                               TransformRTContainer>(std::monostate{}, state, poses, stagePose);
    ComputeVelocityAtStageStart(state, velocities, stageVelocity);
}

void EntityPostStage(OwnRigid, NotLink, const CConvergenceStatus& status, const CTimeIntegratorState& state,
                     const CRigidBodyInertia& inertia, const CRigidState<TimeStep::Previous>& previousPose,
                     const CRigidState<TimeStep::StageStart>& stagePose, CRootTransform& root,
                     CRigidState<TimeStep::Current>& pose, CRigidVel<TimeStep::Current>& velocity,
                     CRigidPoseStep& poses, CRigidVelStep& velocities, CRigidRoundedMove& rounded) {
    ComputeVelocityAtStageEnd(state, stagePose, pose, velocity, rounded);
    rounded = {};
    StoreStageEnd(status, state, inertia, previousPose, root, pose, velocity, poses, velocities);
}

void StoreStageEnd(const CConvergenceStatus& status, const CTimeIntegratorState& state,
                   const CRigidBodyInertia& inertia, const CRigidState<TimeStep::Previous>& previousPose,
                   CRootTransform& root, CRigidState<TimeStep::Current>& pose, CRigidVel<TimeStep::Current>& velocity,
                   CRigidPoseStep& poses, CRigidVelStep& velocities) {
    if (status.stageStatus == ConvergenceStatus::Diverged) {
        pose.value = previousPose.value;
        velocity.value = RigidBodyVel{};
        ComputeRootTransformCurrent(inertia, pose, root);
    }
    StoreStage<TransformRTContainer>(state, pose, poses.stages);
    StoreStage<RigidBodyVelContainer>(state, velocity, velocities.stages);
}

void EntityPostLastStage(OwnRigid, NotLink, const CRigidBodyInertia& inertia, const CTimeIntegratorState& state,
                         CRigidPoseStep& poses, CRigidVelStep& velocities,
                         CRigidState<TimeStep::Current>& pose, CRigidVel<TimeStep::Current>& velocity,
                         CRootTransform& root) {
    StepEndState(state, poses, velocities, pose, velocity);
    ComputeRootTransformCurrent(inertia, pose, root);
}

void StepEndState(const CTimeIntegratorState& state, CRigidPoseStep& poses, CRigidVelStep& velocities,
                  CRigidState<TimeStep::Current>& pose, CRigidVel<TimeStep::Current>& velocity) {
    integration::details::ApplyTimeIntegration<integration::TimeTarget::StepEnd, std::monostate, TransformRTContainer>(
        std::monostate{}, state, poses, pose);
    ComputeVelocityAtTimeStepEnd(state, velocities, velocity);
}

bool EndsOnItsStage(const CTimeIntegratorState& state) {
    return state.numStages == 1 && state.stepEndWeights.Cols() == 1 && state.stepEndWeights(0) == 1.0f;
}

void CarryTurnToStep(const CTimeIntegratorState& state, float hBefore, float h, RigidBodyVel& velocity) {
    // one stage and one step: backward Euler, whose stage is its step (the BDF forms weigh older
    // steps of their own size in too)
    if (!EndsOnItsStage(state) || state.numSteps != 1 || !(state.stageStepSize > 0)) return;
    if (!(hBefore > 0 && h > 0 && std::isfinite(hBefore) && std::isfinite(h)) || hBefore == h) return;
    if (IsVSymDirty(velocity)) return;
    const NdArray<float, 3> rate = RateOfTurn(hBefore, velocity);
    velocity.omega = Simd<float, 4>::Set(rate[0], rate[1], rate[2], 0);
    // kept a stage end's: read as a rate set from outside, the step would turn at it whole and
    // leave out backward Euler's own loss
    TurnAtRate(h, 1.0, velocity);
}

NdArray<float, 3> StepEndRate(const CTimeIntegratorState& state, const RigidBodyVel& velocity) {
    // a step that ends on its one stage's velocity ends on the sine of the stage's turn over h:
    // the rate read is the turn's (a body set at 10 rad/s read 9.983 after steps of 10 ms)
    if (EndsOnItsStage(state) && state.stageStepSize > 0 && !IsVSymDirty(velocity))
        return RateOfTurn(state.stageStepSize, velocity);
    return {velocity.omega[0], velocity.omega[1], velocity.omega[2]};
}

void KeepStepEndVelocity(const CTimeIntegratorState& state, const CRigidVel<TimeStep::Current>& velocity,
                         CPrevRigidVelocity& kept) {
    kept.linearVelocity = velocity.value.vcom;
    const NdArray<float, 3> rate = StepEndRate(state, velocity.value);
    kept.angularVelocity = Simd<float, 4>::Set(rate[0], rate[1], rate[2], 0);
}

void RecordState(entt::get_t<TagRigidActor>, const CRigidState<TimeStep::Current>& pose,
                 const CRigidVel<TimeStep::Current>& velocity, CRecordingData& record) {
    const TransformRT& T = pose.value;
    const RigidBodyVel& v = velocity.value;
    const Simd<float, 4>& d = v.vsym[0];  // xx, yy, zz
    const Simd<float, 4>& o = v.vsym[1];  // xy, xz, yz
    const float t[3] = {T.translation[0], T.translation[1], T.translation[2]};
    const float q[4] = {T.rotation.x, T.rotation.y, T.rotation.z, T.rotation.w};
    const float vcom[3] = {v.vcom[0], v.vcom[1], v.vcom[2]};
    const float omega[3] = {v.omega[0], v.omega[1], v.omega[2]};
    const float vsym[9] = {d[0], o[0], o[1], o[0], d[1], o[2], o[1], o[2], d[2]};
    RecordAttribute<float>("translationCom", t, record);
    RecordAttribute<float>("rotationCom", q, record);
    RecordAttribute<float>("vcom", vcom, record);
    RecordAttribute<float>("omega", omega, record);
    RecordAttribute<float>("vsym", vsym, record);
}

void TransportGradient(ConstPoseView input, PoseView gradient, const CDofOffset& offset) {
    const int o = offset.dofsOffset;
    const Simd<float, 4> phi = Simd<float, 4>::Set(input(o + 3), input(o + 4), input(o + 5), 0.0f);
    TransportInputOfLieJacobian(
        phi, Matrix<float, 1, 3, krylov::Direction::RowMajor, krylov::Ownership::View, 0>(gradient.data() + o + 3));
}

}  // namespace tavik::rigid
