#include <articulated/tavik_articulated_pipelines.h>

#include <articulated/tavik_articulated_assembly.h>
#include <articulated/tavik_articulated_input_jacobian.h>
#include <articulated/tavik_articulated_skin.h>
#include <rigid/tavik_rigid_components.h>
#include <rigid/tavik_rigid_step.h>
#include <ecs/tavik_ecs_pools.h>
#include <world/tavik_common_components.h>
#include <world/tavik_entity_handles.h>
#include <world/tavik_integration.h>

#include <tavik_core/articulated_body/articulated_kinematics.h>
#include <tavik_core/utils/debug_inl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <variant>
#include <vector>

namespace tavik::articulated {

namespace articulated_pipelines {

using integration::ArticulatedIntegrationMetadata;
using integration::TimeTarget;
using Velocities = IntegrationBundle<RigidBodyVelContainer>;
using PoseStep = CIntegrationStep<CIntegrationArticulatedReducedPose>;
using JointVelSteps = CIntegrationStep<CIntegrationArticulatedJointVels>;

template <TimeStep S>
using JointTransforms = CArticulatedJointTransforms<S>;

compound::KinematicTables Tables(const entt::registry& registry, entt::entity actor) {
    return {registry.get<CArticulatedBodyShape>(actor), registry.get<CArticulatedJointPoseInfo>(actor),
            registry.get<CArticulatedParents>(actor), registry.get<CArticulatedRestTransforms>(actor),
            registry.get<CRootTransform>(actor)};
}

compound::CurrentKinematics Current(entt::registry& registry, entt::entity actor) {
    return {registry.get<CArticulatedJointTransforms<TimeStep::Current>>(actor),
            registry.get<CArticulatedLinkTransforms<TimeStep::Current>>(actor), registry.get<CArticulatedFullPose>(actor)};
}

ArticulatedIntegrationMetadata Metadata(const entt::registry& registry, entt::entity actor) {
    const ArticulatedShapeInfo info = registry.get<CArticulatedBodyShape>(actor).shape->GetArticulatedShapeInfo();
    return {info.jointTypes, info.dofInfos,
            Span<const ArticulatedPoseInfo>(registry.get<CArticulatedJointPoseInfo>(actor).value)};
}

bool IsActor(const entt::registry& registry, entt::entity e) { return registry.all_of<TagArticulatedActor>(e); }

// A link's block of its owner's full pose at p: translation, then quaternion.
TransformRT PoseAt(const float* p) {
    return {{p[3], p[4], p[5], p[6]}, {p[0], p[1], p[2]}};
}

// Stage-start (4.3) or step-end (6.3) joint velocities from the links' step values.
template <TimeTarget Target, TimeStep S>
void JointVelocitiesFromSteps(const CTimeIntegratorState& state, const JointVelSteps& steps,
                              CArticulatedJointVels<S>& out) {
    for (size_t i = 0; i < steps.value.size() && i < out.value.size(); ++i)
        integration::details::ApplyTimeIntegration<Target, std::monostate, RigidBodyVelContainer>(
            std::monostate{}, state, steps.value[i], out.value[i]);
}

// Whether the step end leaves `pose` as it is: with the single weight 1 it is a copy of stage 0,
// which then holds the same values (a one-stage method stored the pose there after its solve).
bool StepEndKeepsPose(const CTimeIntegratorState& state, const PoseStep& step, const ArticulatedPose& pose) {
    const auto& w = state.stepEndWeights;
    if (w.Cols() != 1 || !(w(0, 0) == 1.0f) || step.stages.empty()) return false;
    const VectorXf& stage = step.stages[0].value;
    const int n = pose.value.Rows();
    if (stage.Rows() < n) return false;
    return n == 0 || std::memcmp(stage.data(), pose.value.data(), sizeof(float) * size_t(n)) == 0;
}

template <typename T>
void StoreStage(const CTimeIntegratorState& state, const T& value, DynamicArray<T>& stages) {
    if (state.stageIndex >= 0 && size_t(state.stageIndex) < stages.size())
        integration::details::CopyValue(value, stages[size_t(state.stageIndex)]);
}

// What LinkFromFullPose reads and writes, looked up once for a pipeline's links: the Newton
// solver moves every link after every increment.
using LinkPools = ecs::Pools<TagArticulatedLinkActor, TagStaticActor, CRigidState<TimeStep::Current>,
                             CArticulatedFullPoseRef, CDofOffset, CRigidBodyInertia, CRootTransform>;

// What the scene pre-step's link loop reads and writes.
using LinkIncrementPools = ecs::Pools<CRigidState<TimeStep::Current>, CRigidVel<TimeStep::Current>,
                                      CRigidState<TimeStep::Previous>, CRigidVel<TimeStep::Previous>>;

// What the stage pipelines' link loops read and write, looked up once per loop rather than per
// link and component (a registry lookup costs some 50 instructions, a pool's probe some 10).
using LinkStagePools =
    ecs::Pools<TagArticulatedLinkActor, TagStaticActor, CTimeIntegratorState, CRigidVel<TimeStep::Previous>,
               CIntegrationRigidVels, CRigidVelStep, CRigidState<TimeStep::StageStart>, CRigidVel<TimeStep::StageStart>,
               CRigidState<TimeStep::Current>, CRigidVel<TimeStep::Current>, CArticulatedFullPoseRef, CDofOffset,
               CRigidBodyInertia, CRootTransform, CConvergenceStatus>;

// The T of `link`, tried first at packed position `pos`: a link's rigid components are made
// together, so they mostly share one, where a comparison stands in for the lookup.
template <typename T, typename Pools>
[[gnu::always_inline]] inline T& Get(const Pools& pools, entt::entity link, std::size_t pos) {
    T* value = pools.template TryGetAt<T>(link, pos);
    TAVIK_ASSERT(value != nullptr, "A link lacks a component its stage update reads.");
    return *value;
}

// The packed position Get tries first for `link`.
template <typename Pools>
[[gnu::always_inline]] inline std::size_t PositionOf(const Pools& pools, entt::entity link) {
    return pools.template IndexOf<CRigidState<TimeStep::Current>>(link);
}

// Whether any entity is a link: an island of free bodies skips the link loops' pools.
bool AnyLinks(const entt::registry& registry) {
    const auto* links = registry.storage<TagArticulatedLinkActor>();
    return links != nullptr && !links->empty();
}

// A link's block of its owner's full pose.
template <typename Pools>
TransformRT LinkPose(const Pools& pools, entt::entity link, std::size_t pos) {
    return PoseAt(Get<CArticulatedFullPoseRef>(pools, link, pos).value.data() +
                  Get<CDofOffset>(pools, link, pos).posesOffset);
}

// The link's current state and frame from the full pose.
void LinkFromFullPose(const CArticulatedFullPoseRef& fullPose, const CDofOffset& offset,
                      const CRigidBodyInertia& inertia, CRigidState<TimeStep::Current>& state, CRootTransform& root) {
    state.value = PoseAt(fullPose.value.data() + offset.posesOffset);
    tavik::rigid::ComputeRootTransformCurrent(inertia, state, root);
}

// The same, found in `pools`, unless the link is welded to the world.
template <typename Pools>
void LinkFromFullPose(const Pools& pools, entt::entity link, std::size_t pos) {
    if (pools.template Has<TagStaticActor>(link)) return;
    LinkFromFullPose(Get<CArticulatedFullPoseRef>(pools, link, pos), Get<CDofOffset>(pools, link, pos),
                     Get<CRigidBodyInertia>(pools, link, pos), Get<CRigidState<TimeStep::Current>>(pools, link, pos),
                     Get<CRootTransform>(pools, link, pos));
}

// LinkFromFullPose on the listed links.
void LinksFromFullPose(entt::registry& registry, Entities links) {
    const LinkPools pools(registry);
    for (entt::entity e : links)
        if (pools.Has<TagArticulatedLinkActor>(e)) LinkFromFullPose(pools, e, PositionOf(pools, e));
}

}  // namespace articulated_pipelines

void UpdateVSymPipeline(entt::registry& registry) {
    const ecs::CtxGlobal<const CSceneTime> time{registry.ctx().find<CSceneTime>()};
    for (entt::entity e : registry.view<TagArticulatedActor, CArticulatedJointVels<TimeStep::Current>>())
        compound::UpdateVSym({}, time, registry.get<CArticulatedJointVels<TimeStep::Current>>(e));
}

void PreStepPipeline(entt::registry& registry) {
    const auto actors = registry.view<TagArticulatedActor, CArticulatedJointVels<TimeStep::Current>,
                                      CArticulatedReducedPose<TimeStep::Previous>>();
    for (entt::entity e : actors)
        compound::IncrementStep({}, registry.get<CArticulatedReducedPose<TimeStep::Current>>(e),
                                actors.get<CArticulatedJointVels<TimeStep::Current>>(e),
                                actors.get<CArticulatedReducedPose<TimeStep::Previous>>(e),
                                registry.get<CArticulatedJointVels<TimeStep::Previous>>(e));
    // every link, every step, each on its own: a link's rigid components are made together, so
    // each is tried at the position of its current state, one probe a link instead of eight
    const auto* tags = registry.try_storage<TagArticulatedLinkActor>();
    if (tags == nullptr) return;
    const articulated_pipelines::LinkIncrementPools pools(registry);
    for (std::size_t i = tags->size(); i-- > 0;) {
        const entt::entity e = tags->data()[i];
        const std::size_t pos = pools.IndexOf<CRigidState<TimeStep::Current>>(e);
        const auto* state = pools.TryGetAt<CRigidState<TimeStep::Current>>(e, pos);
        auto* velocity = pools.TryGetAt<CRigidVel<TimeStep::Current>>(e, pos);
        auto* previousState = pools.TryGetAt<CRigidState<TimeStep::Previous>>(e, pos);
        auto* previousVelocity = pools.TryGetAt<CRigidVel<TimeStep::Previous>>(e, pos);
        if (state == nullptr || velocity == nullptr || previousState == nullptr || previousVelocity == nullptr)
            continue;
        previousState->value = state->value;
        previousVelocity->value = velocity->value;
        velocity->value = RigidBodyVel{};
    }
}

void PreStepArticulatedBodyActorAsync(entt::registry& registry, entt::entity actor) {
    if (registry.all_of<TagArticulatedActor>(actor)) tavik::rigid::ApplyDofPositionsBC(registry, actor);
}

void GetSolution(const entt::registry& registry, entt::entity actor, PoseView slice) {
    compound::EntityGetSolution(slice, registry.get<CArticulatedReducedPose<TimeStep::Current>>(actor));
}

void SetSolution(entt::registry& registry, entt::entity actor, ConstPoseView slice) {
    using namespace articulated_pipelines;
    compound::EntitySetSolution(slice, Tables(registry, actor),
                                registry.get<CArticulatedReducedPose<TimeStep::Current>>(actor),
                                Current(registry, actor));
}

void PreFirstStagePipeline(entt::registry& registry, Entities actors, Entities links) {
    using namespace articulated_pipelines;
    for (entt::entity e : actors) {
        if (!IsActor(registry, e)) continue;
        const CTimeIntegratorState& state = registry.get<CTimeIntegratorState>(e);
        integration::details::ApplyTimeIntegrationStepStart<ArticulatedIntegrationMetadata, ArticulatedPose>(
            Metadata(registry, e), state, registry.get<CIntegrationArticulatedReducedPose>(e),
            registry.get<PoseStep>(e), registry.get<CArticulatedReducedPose<TimeStep::Previous>>(e));
        const auto& previous = registry.get<CArticulatedJointVels<TimeStep::Previous>>(e).value;
        auto& histories = registry.get<CIntegrationArticulatedJointVels>(e).value;
        auto& steps = registry.get<JointVelSteps>(e).value;
        for (size_t i = 0; i < previous.size() && i < histories.size() && i < steps.size(); ++i)
            integration::details::ApplyTimeIntegrationStepStart<std::monostate, RigidBodyVelContainer>(
                std::monostate{}, state, histories[i], steps[i], previous[i]);
    }
    if (!AnyLinks(registry)) return;
    const LinkStagePools pools(registry);
    for (entt::entity e : links) {
        if (!pools.Has<TagArticulatedLinkActor>(e)) continue;
        const std::size_t pos = PositionOf(pools, e);
        tavik::rigid::ComputeVelocityAtStepStart(
            Get<CTimeIntegratorState>(pools, e, pos), Get<CRigidVel<TimeStep::Previous>>(pools, e, pos),
            Get<CIntegrationRigidVels>(pools, e, pos), Get<CRigidVelStep>(pools, e, pos));
    }
}

namespace articulated_pipelines {

// Whether the stage starts at the actor's current pose, to the bit (the first stage of a step
// most often does): the current kinematics follow the current pose, as every write of the pose
// computes them, so the stage-start transforms are copies of them and the full pose is already
// the stage start's. Then the copies are made here instead of the kinematics anew.
bool StageStartsAtCurrentPose(entt::registry& registry, entt::entity actor,
                              const CArticulatedReducedPose<TimeStep::StageStart>& stagePose,
                              std::vector<TransformRT>& stageJoints, std::vector<TransformRT>& stageLinks) {
    const VectorXf& pose = registry.get<CArticulatedReducedPose<TimeStep::Current>>(actor).value;
    const int n = pose.Rows();
    if (stagePose.value.Rows() != n ||
        (n > 0 && std::memcmp(stagePose.value.data(), pose.data(), sizeof(float) * size_t(n)) != 0))
        return false;
    const std::vector<TransformRT>& joints = registry.get<CArticulatedJointTransforms<TimeStep::Current>>(actor).value;
    const std::vector<TransformRT>& links = registry.get<CArticulatedLinkTransforms<TimeStep::Current>>(actor).value;
    if (joints.size() != stageJoints.size() || links.size() != stageLinks.size()) return false;
    std::copy(joints.begin(), joints.end(), stageJoints.begin());
    std::copy(links.begin(), links.end(), stageLinks.begin());
    return true;
}

}  // namespace articulated_pipelines

void PreStagePipeline(entt::registry& registry, Entities actors, Entities links) {
    using namespace articulated_pipelines;
    for (entt::entity e : actors) {
        if (!IsActor(registry, e)) continue;
        const CTimeIntegratorState& state = registry.get<CTimeIntegratorState>(e);
        auto& stagePose = registry.get<CArticulatedReducedPose<TimeStep::StageStart>>(e);
        integration::details::ApplyTimeIntegration<TimeTarget::StageStart, ArticulatedIntegrationMetadata,
                                                   ArticulatedPose>(
            Metadata(registry, e), state, registry.get<PoseStep>(e), stagePose);
        auto& stageJoints = registry.get<CArticulatedJointTransforms<TimeStep::StageStart>>(e).value;
        auto& stageLinks = registry.get<CArticulatedLinkTransforms<TimeStep::StageStart>>(e).value;
        if (!StageStartsAtCurrentPose(registry, e, stagePose, stageJoints, stageLinks)) {
            const compound::KinematicTables tables = Tables(registry, e);
            const ArticulatedShapeInfo info = tables.shape.shape->GetArticulatedShapeInfo();
            VectorXf& fullPose = registry.get<CArticulatedFullPose>(e).value;
            ComputeFullPose(info.jointTypes, info.jointAxes, Span<const ArticulatedPoseInfo>(tables.poseInfos.value),
                            Span<const int>(tables.parents.value),
                            Span<const ArticulatedRestTransform>(tables.rest.value), tables.root.worldFromLocal,
                            ConstVectorView(stagePose.value.data(), stagePose.value.Rows()),
                            Span<TransformRT>(stageJoints), Span<TransformRT>(stageLinks),
                            VectorView(fullPose.data(), fullPose.Rows()));
        }
        JointVelocitiesFromSteps<TimeTarget::StageStart>(
            state, registry.get<JointVelSteps>(e),
            registry.get<CArticulatedJointVels<TimeStep::StageStart>>(e));
        compound::ResolveSkinningOf<TimeStep::StageStart, false>(registry, e);
    }
    if (!AnyLinks(registry)) return;
    const LinkStagePools pools(registry);
    for (entt::entity e : links) {
        if (!pools.Has<TagArticulatedLinkActor>(e)) continue;
        const std::size_t pos = PositionOf(pools, e);
        CRigidState<TimeStep::StageStart>& stage = Get<CRigidState<TimeStep::StageStart>>(pools, e, pos);
        stage.value = LinkPose(pools, e, pos);
        if (!pools.Has<TagStaticActor>(e))
            tavik::rigid::ComputeRootTransformAtStageStart(Get<CRigidBodyInertia>(pools, e, pos), stage,
                                                           Get<CRootTransform>(pools, e, pos));
        tavik::rigid::ComputeVelocityAtStageStart(Get<CTimeIntegratorState>(pools, e, pos),
                                                  Get<CRigidVelStep>(pools, e, pos),
                                                  Get<CRigidVel<TimeStep::StageStart>>(pools, e, pos));
    }
}

namespace articulated_pipelines {

// Whether anything carries the actor's velocities from step to step: a link's mass or a joint's
// inertia. Without either every pose solves a step alike, and the stage-start pose is kept.
bool CarriesMotion(const entt::registry& registry, entt::entity actor) {
    const auto& inertia = registry.get<CArticulatedInertiaParams>(actor).value;
    if (std::any_of(inertia.begin(), inertia.end(), [](float m) { return m != 0; })) return true;
    const auto& members = registry.get<CGroupMembers>(actor).actors;
    return std::any_of(members.begin(), members.end(), [&](entt::entity link) {
        const auto* body = registry.try_get<CRigidBodyInertia>(link);
        return body != nullptr && body->mass != 0;
    });
}

}  // namespace articulated_pipelines

void PredictPosePipeline(entt::registry& registry, Entities actors, Entities links) {
    using namespace articulated_pipelines;
    bool moved = false;
    for (entt::entity e : actors) {
        if (!IsActor(registry, e) || !CarriesMotion(registry, e)) continue;
        const float h = registry.get<CTimeIntegratorState>(e).stageStepSize;
        if (!(h > 0) || !std::isfinite(h)) continue;
        const compound::KinematicTables tables = Tables(registry, e);
        const ArticulatedShapeInfo info = tables.shape.shape->GetArticulatedShapeInfo();
        const auto& velocities = registry.get<CArticulatedJointVels<TimeStep::StageStart>>(e).value;
        const CActorDofInfo& dofs = registry.get<CActorDofInfo>(e);
        // the carried increment of each DoF, in the joint's frame as the Lie increments take it
        thread_local VectorXf carried;
        carried.Resize(dofs.dofsSize);
        carried.Fill(0);
        bool resting = true;
        for (size_t j = 0; j < info.dofInfos.size() && j < velocities.size(); ++j) {
            const ArticulatedDofInfo& dof = info.dofInfos[j];
            if (dof.GetSize() == 0) continue;
            alignas(16) float v[4], w[4];
            velocities[j].value.vcom.Store(v);
            velocities[j].value.omega.Store(w);
            const float speed = std::sqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]);
            const float turn = std::sqrt((w[0] * w[0] + w[1] * w[1]) + w[2] * w[2]);
            resting = resting && speed < tavik::rigid::kRestingSpeed && turn < tavik::rigid::kRestingTurn;
            if (dof.GetSize() == 1) {
                // a single DoF moves along (or about) its axis
                const NdArray<float, 3>& a = info.jointAxes[j];
                const float* u = dof.numLinear == 1 ? v : w;
                carried(dof.offset) = h * (a[0] * u[0] + a[1] * u[1] + a[2] * u[2]);
                continue;
            }
            for (int i = 0; i < dof.numLinear; ++i) carried(dof.offset + i) = h * v[i];
            for (int i = 0; i < dof.numAngular; ++i) carried(dof.offset + dof.numLinear + i) = h * w[i];
        }
        bool finite = true;
        for (int d = 0; d < dofs.dofsSize; ++d) finite = finite && std::isfinite(carried(d));
        if (resting || !finite) continue;
        const auto& stagePose = registry.get<CArticulatedReducedPose<TimeStep::StageStart>>(e).value;
        compound::EntityPostNewIncrement(ConstPoseView(stagePose.data(), stagePose.Rows()),
                                         ConstPoseView(carried.data(), carried.Rows()), CDofOffset{}, dofs, tables,
                                         registry.get<CDirichletBC<float>>(e),
                                         registry.get<CArticulatedReducedPose<TimeStep::Current>>(e),
                                         Current(registry, e));
        moved = true;
    }
    if (moved) LinksFromFullPose(registry, links);
}

void PostStagePipeline(entt::registry& registry, Entities actors, Entities links) {
    using namespace articulated_pipelines;
    for (entt::entity e : actors) {
        if (!IsActor(registry, e)) continue;
        const CTimeIntegratorState& state = registry.get<CTimeIntegratorState>(e);
        auto& velocities = registry.get<CArticulatedJointVels<TimeStep::Current>>(e);
        auto& pose = registry.get<CArticulatedReducedPose<TimeStep::Current>>(e);
        compound::ComputeJointVelocitiesAtStageEnd(
            state, registry.get<CArticulatedBodyShape>(e), registry.get<CArticulatedJointPoseInfo>(e),
            registry.get<CArticulatedReducedPose<TimeStep::StageStart>>(e), pose,
            registry.get<JointTransforms<TimeStep::StageStart>>(e), registry.get<JointTransforms<TimeStep::Current>>(e),
            velocities);
        // a diverged stage falls back to the previous step's end at rest
        if (registry.get<CConvergenceStatus>(e).stageStatus == ConvergenceStatus::Diverged) {
            const auto& previous = registry.get<CArticulatedReducedPose<TimeStep::Previous>>(e);
            std::copy_n(previous.value.data(), std::min(pose.value.Rows(), previous.value.Rows()), pose.value.data());
            compound::ComputeKinematics(Tables(registry, e), ConstVectorView(pose.value.data(), pose.value.Rows()),
                                        Current(registry, e));
            for (auto& v : velocities.value) v.value = RigidBodyVel{};
        }
        StoreStage<ArticulatedPose>(state, pose, registry.get<PoseStep>(e).stages);
        auto& steps = registry.get<JointVelSteps>(e).value;
        for (size_t i = 0; i < steps.size() && i < velocities.value.size(); ++i)
            StoreStage<RigidBodyVelContainer>(state, velocities.value[i], steps[i].stages);
        compound::ResolveSkinningOf<TimeStep::Current, false>(registry, e);
    }
    if (!AnyLinks(registry)) return;
    const LinkStagePools pools(registry);
    for (entt::entity e : links) {
        if (!pools.Has<TagArticulatedLinkActor>(e)) continue;
        const std::size_t pos = PositionOf(pools, e);
        const CTimeIntegratorState& state = Get<CTimeIntegratorState>(pools, e, pos);
        CRigidState<TimeStep::Current>& current = Get<CRigidState<TimeStep::Current>>(pools, e, pos);
        if (Get<CConvergenceStatus>(pools, e, pos).stageStatus == ConvergenceStatus::Diverged)
            current.value = LinkPose(pools, e, pos);
        CRigidVel<TimeStep::Current>& velocity = Get<CRigidVel<TimeStep::Current>>(pools, e, pos);
        tavik::rigid::ComputeVelocityAtStageEnd(state, Get<CRigidState<TimeStep::StageStart>>(pools, e, pos), current,
                                                velocity);
        StoreStage<RigidBodyVelContainer>(state, velocity, Get<CRigidVelStep>(pools, e, pos).stages);
    }
}

void PostLastStagePipeline(entt::registry& registry, Entities actors, Entities links) {
    using namespace articulated_pipelines;
    for (entt::entity e : actors) {
        if (!IsActor(registry, e)) continue;
        const CTimeIntegratorState& state = registry.get<CTimeIntegratorState>(e);
        auto& pose = registry.get<CArticulatedReducedPose<TimeStep::Current>>(e);
        const PoseStep& step = registry.get<PoseStep>(e);
        // the current kinematics follow the current pose: an unchanged pose keeps them
        const bool kept = StepEndKeepsPose(state, step, pose);
        integration::details::ApplyTimeIntegration<TimeTarget::StepEnd, ArticulatedIntegrationMetadata,
                                                   ArticulatedPose>(Metadata(registry, e), state, step, pose);
        if (!kept)
            compound::ComputeKinematics(Tables(registry, e), ConstVectorView(pose.value.data(), pose.value.Rows()),
                                        Current(registry, e));
        JointVelocitiesFromSteps<TimeTarget::StepEnd>(state, registry.get<JointVelSteps>(e),
                                                          registry.get<CArticulatedJointVels<TimeStep::Current>>(e));
        compound::UpdateJacobianState<TimeStep::Current>(
            registry.get<CArticulatedParents>(e), registry.get<CArticulatedRestTransforms>(e),
            registry.get<CRootTransform>(e), registry.get<CArticulatedBodyShape>(e),
            registry.get<JointTransforms<TimeStep::Current>>(e),
            registry.get<CArticulatedLinkTransforms<TimeStep::Current>>(e), registry.get<CArticulatedJacobian>(e));
        compound::ResolveSkinningOf<TimeStep::Current, true>(registry, e);
    }
    if (!AnyLinks(registry)) return;
    const LinkStagePools pools(registry);
    for (entt::entity e : links) {
        if (!pools.Has<TagArticulatedLinkActor>(e)) continue;
        const std::size_t pos = PositionOf(pools, e);
        LinkFromFullPose(pools, e, pos);
        tavik::rigid::ComputeVelocityAtTimeStepEnd(Get<CTimeIntegratorState>(pools, e, pos),
                                                   Get<CRigidVelStep>(pools, e, pos),
                                                   Get<CRigidVel<TimeStep::Current>>(pools, e, pos));
    }
    // the links hold the rows of the Jacobian the step end left: copied where the step end
    // evaluated it anew, or where the last stage's solve left the copies out
    rigid::UpdateLinkJacobians(registry, links);
}

void PostNewSolutionPipeline(entt::registry& registry, Entities actors, Entities links,
                             ConstPoseView solution) {
    using namespace articulated_pipelines;
    for (entt::entity e : actors) {
        if (!IsActor(registry, e)) continue;
        compound::EntityPostNewSolution(solution, registry.get<CDofOffset>(e), registry.get<CActorDofInfo>(e),
                                        Tables(registry, e),
                                        registry.get<CArticulatedReducedPose<TimeStep::Current>>(e),
                                        Current(registry, e));
    }
    LinksFromFullPose(registry, links);
}

void PostNewIncrementPipeline(entt::registry& registry, Entities actors, Entities links,
                              ConstPoseView previous, ConstPoseView increment) {
    using namespace articulated_pipelines;
    for (entt::entity e : actors) {
        if (!IsActor(registry, e)) continue;
        compound::EntityPostNewIncrement(previous, increment, registry.get<CDofOffset>(e),
                                         registry.get<CActorDofInfo>(e), Tables(registry, e),
                                         registry.get<CDirichletBC<float>>(e),
                                         registry.get<CArticulatedReducedPose<TimeStep::Current>>(e),
                                         Current(registry, e));
    }
    LinksFromFullPose(registry, links);
}

namespace articulated_pipelines {

// A link's record; false where it lacks a component.
bool FindLinkPoseRecord(const LinkPools& pools, entt::entity e, LinkPoseRecord& r) {
    const std::size_t pos = PositionOf(pools, e);
    r = {pools.TryGetAt<CRigidState<TimeStep::Current>>(e, pos), pools.TryGetAt<CArticulatedFullPoseRef>(e, pos),
         pools.TryGetAt<CDofOffset>(e, pos), pools.TryGetAt<CRigidBodyInertia>(e, pos),
         pools.TryGetAt<CRootTransform>(e, pos)};
    const bool complete = r.state != nullptr && r.fullPose != nullptr && r.offset != nullptr && r.inertia != nullptr &&
                          r.root != nullptr;
    if (pools.Has<TagStaticActor>(e)) r.state = nullptr;
    return complete;
}

}  // namespace articulated_pipelines

bool GatherLinkPoseRecords(entt::registry& registry, Entities links, std::vector<LinkPoseRecord>& out) {
    using namespace articulated_pipelines;
    out.clear();
    const LinkPools pools(registry);
    for (entt::entity e : links) {
        if (!pools.Has<TagArticulatedLinkActor>(e)) continue;
        LinkPoseRecord r;
        if (!FindLinkPoseRecord(pools, e, r)) return false;
        out.push_back(r);
    }
    return true;
}

bool LinkPoseRecordsCurrent(entt::registry& registry, Entities links, Span<const LinkPoseRecord> records) {
    using namespace articulated_pipelines;
    const LinkPools pools(registry);
    size_t k = 0;
    for (entt::entity e : links) {
        if (!pools.Has<TagArticulatedLinkActor>(e)) continue;
        LinkPoseRecord r;
        if (k >= records.size() || !FindLinkPoseRecord(pools, e, r) || !(r == records[k])) return false;
        ++k;
    }
    return k == records.size();
}

void LinksFromFullPose(Span<const LinkPoseRecord> links) {
    for (const LinkPoseRecord& r : links)
        if (r.state != nullptr)
            articulated_pipelines::LinkFromFullPose(*r.fullPose, *r.offset, *r.inertia, *r.state, *r.root);
}

void UpdateJacobiansPipeline(entt::registry& registry, int32_t gradTarget, Entities actors, Entities links) {
    if (actors.empty()) return;
    if (gradTarget == 1)
        compound::UpdateJacobiansStatePipeline<TimeStep::StageStart>(registry, actors);
    else if (gradTarget == 3)
        compound::UpdateJacobiansInputPipeline<TimeStep::Current>(registry, actors);
    else if (gradTarget == 4)
        compound::UpdateJacobiansInputPipeline<TimeStep::Previous>(registry, actors);
    else
        compound::UpdateJacobiansStatePipeline<TimeStep::Current>(registry, actors);
    // the skin's derivatives by the joints, at the current links for both states
    for (entt::entity e : actors) compound::ResolveSkinningJacobianOf(registry, e);
    rigid::UpdateLinkJacobians(registry, links);
}

void AssemblePipeline(entt::registry& registry, const AssemblyParams& params, Entities actors) {
    for (entt::entity e : actors)
        if (articulated_pipelines::IsActor(registry, e)) compound::EntityAssemble(params, registry, e);
}

}  // namespace tavik::articulated
