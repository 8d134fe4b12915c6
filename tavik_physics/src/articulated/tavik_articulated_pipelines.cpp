#include <articulated/tavik_articulated_pipelines.h>

#include <articulated/tavik_articulated_assembly.h>
#include <articulated/tavik_articulated_chain_stages.h>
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

bool IsActor(const entt::registry& registry, entt::entity e) { return registry.all_of<TagArticulatedActor>(e); }

// A link's block of its owner's full pose at p: translation, then quaternion.
TransformRT PoseAt(const float* p) {
    return {{p[3], p[4], p[5], p[6]}, {p[0], p[1], p[2]}};
}

// Stage-start or step-end joint velocities from the joints' step values. The weights are the
// same for every joint: a copy of stage 0 (the single weight 1) or of the step start (no weights),
// as ApplyTimeIntegration makes it, is told apart once for all of them.
template <TimeTarget Target, TimeStep S>
void JointVelocitiesFromSteps(const CTimeIntegratorState& state, const JointVelSteps& steps,
                              CArticulatedJointVels<S>& out) {
    const size_t n = std::min(steps.value.size(), out.value.size());
    const auto& w = Target == TimeTarget::StageStart ? state.stageStartWeights : state.stepEndWeights;
    const auto joint = [&out](size_t i) -> RigidBodyVelContainer& { return out.value[i]; };
    if (w.Cols() == 1 && w(0, 0) == 1.0f) {
        for (size_t i = 0; i < n; ++i) joint(i) = steps.value[i].stages[0];
    } else if (w.Cols() == 0) {
        for (size_t i = 0; i < n; ++i) joint(i) = steps.value[i].stepStart;
    } else {
        for (size_t i = 0; i < n; ++i)
            integration::details::ApplyTimeIntegration<Target, std::monostate, RigidBodyVelContainer>(
                std::monostate{}, state, steps.value[i], out.value[i]);
    }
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

// What the stage pipelines' link loops read and write (and a lone chain's links besides), looked
// up once per loop rather than per link and component (a registry lookup costs some 50
// instructions, a pool's probe some 10).
using LinkStagePools =
    ecs::Pools<TagArticulatedLinkActor, TagStaticActor, CTimeIntegratorState, CRigidVel<TimeStep::Previous>,
               CIntegrationRigidVels, CRigidVelStep, CRigidState<TimeStep::StageStart>, CRigidVel<TimeStep::StageStart>,
               CRigidState<TimeStep::Current>, CRigidVel<TimeStep::Current>, CArticulatedFullPoseRef, CDofOffset,
               CRigidBodyInertia, CRootTransform, CConvergenceStatus, CArticulatedRigidJacobian, CArticulatedEntity,
               CActorDofInfo>;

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

// A link's components as a pass's pools hold them, tried first at its packed position.
template <typename Pools>
struct PooledLink {
    const Pools& pools;
    entt::entity e;
    std::size_t pos;
    template <typename T>
    [[gnu::always_inline]] T& Get() const {
        return articulated_pipelines::Get<T>(pools, e, pos);
    }
    bool IsStatic() const { return pools.template Has<TagStaticActor>(e); }
};

// A lone chain's link, its components kept for the step.
struct KeptLink {
    const ChainLink& link;
    template <typename T>
    [[gnu::always_inline]] T& Get() const {
        return link.components.Get<T>();
    }
    bool IsStatic() const { return link.isStatic; }
};

// An actor's components looked up in the registry as a pass reads them.
template <typename Registry>
struct LookedUpActor {
    Registry& registry;
    entt::entity e;
    template <typename T>
    [[gnu::always_inline]] decltype(auto) Get() const {
        return registry.template get<T>(e);
    }
    ArticulatedShapeInfo ShapeInfo() const { return Get<CArticulatedBodyShape>().shape->GetArticulatedShapeInfo(); }
};

// A lone chain's actor, its components kept for the step, its shape's tables those of its record.
struct KeptActor {
    const ChainActorComponents& components;
    const ArticulatedShapeInfo& info;
    template <typename T>
    [[gnu::always_inline]] T& Get() const {
        return components.Get<T>();
    }
    const ArticulatedShapeInfo& ShapeInfo() const { return info; }
};

// A link's block of its owner's full pose.
template <typename L>
TransformRT LinkPose(const L& l) {
    return PoseAt(l.template Get<CArticulatedFullPoseRef>().value.data() + l.template Get<CDofOffset>().posesOffset);
}

// The link's current state and frame from the full pose.
void LinkFromFullPose(const CArticulatedFullPoseRef& fullPose, const CDofOffset& offset,
                      const CRigidBodyInertia& inertia, CRigidState<TimeStep::Current>& state, CRootTransform& root) {
    state.value = PoseAt(fullPose.value.data() + offset.posesOffset);
    tavik::rigid::ComputeRootTransformCurrent(inertia, state, root);
}

// The same for a link as a pass holds it, unless the link is welded to the world.
template <typename L>
void LinkFromFullPose(const L& l) {
    if (l.IsStatic()) return;
    LinkFromFullPose(l.template Get<CArticulatedFullPoseRef>(), l.template Get<CDofOffset>(),
                     l.template Get<CRigidBodyInertia>(), l.template Get<CRigidState<TimeStep::Current>>(),
                     l.template Get<CRootTransform>());
}

// LinkFromFullPose on the listed links.
void LinksFromFullPose(entt::registry& registry, Entities links) {
    const LinkPools pools(registry);
    for (entt::entity e : links)
        if (pools.Has<TagArticulatedLinkActor>(e))
            LinkFromFullPose(PooledLink<LinkPools>{pools, e, PositionOf(pools, e)});
}

// The stage tables and current kinematics of an actor.
template <typename A>
compound::KinematicTables TablesOf(const A& a) {
    return {a.template Get<CArticulatedBodyShape>(), a.template Get<CArticulatedJointPoseInfo>(),
            a.template Get<CArticulatedParents>(), a.template Get<CArticulatedRestTransforms>(),
            a.template Get<CRootTransform>()};
}

template <typename A>
compound::CurrentKinematics CurrentOf(const A& a) {
    return {a.template Get<CArticulatedJointTransforms<TimeStep::Current>>(),
            a.template Get<CArticulatedLinkTransforms<TimeStep::Current>>(), a.template Get<CArticulatedFullPose>()};
}

template <typename A>
ArticulatedIntegrationMetadata MetadataOf(const ArticulatedShapeInfo& info, const A& a) {
    return {info.jointTypes, info.dofInfos,
            Span<const ArticulatedPoseInfo>(a.template Get<CArticulatedJointPoseInfo>().value)};
}

compound::KinematicTables Tables(const entt::registry& registry, entt::entity actor) {
    return TablesOf(LookedUpActor<const entt::registry>{registry, actor});
}

compound::CurrentKinematics Current(entt::registry& registry, entt::entity actor) {
    return CurrentOf(LookedUpActor<entt::registry>{registry, actor});
}

}  // namespace articulated_pipelines

void UpdateVSymPipeline(entt::registry& registry) {
    const ecs::CtxGlobal<const CSceneTime> time{registry.ctx().find<CSceneTime>()};
    const auto h = static_cast<float>(time->_deltaSeconds);
    const auto hBefore = static_cast<float>(time->_deltaSecondsPrev);
    const auto actors = registry.view<TagArticulatedActor, CArticulatedJointVels<TimeStep::Current>, CGroupMembers,
                                      CArticulatedBodyShape>();
    for (entt::entity e : actors) {
        const ArticulatedShapeInfo info = actors.get<CArticulatedBodyShape>(e).shape->GetArticulatedShapeInfo();
        compound::UpdateVSym({}, time, info.jointTypes, registry.try_get<CTimeIntegratorState>(e),
                             actors.get<CArticulatedJointVels<TimeStep::Current>>(e));
        // a link's velocity set from the joints' rates is a rate too, which the joints' own read
        // (q - q0)/h gives back: as a sine, a wheel set at 1/h turned a right angle a step. One the
        // last step ended on is carried to a step of another size here, not in the rigid bodies'
        // pass, which would take one just rebuilt for one of the last step's size
        for (entt::entity link : actors.get<CGroupMembers>(e).actors) {
            auto* v = registry.try_get<CRigidVel<TimeStep::Current>>(link);
            if (v == nullptr) continue;
            if (tavik::rigid::IsVSymDirty(v->value)) {
                tavik::rigid::RebuildVSymOfRate(h, v->value);
            } else if (h != hBefore) {
                if (const auto* state = registry.try_get<CTimeIntegratorState>(link))
                    tavik::rigid::CarryTurnToStep(*state, hBefore, h, v->value);
            }
        }
    }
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
    // storages that hold the links alone, in the tags' order, are read at the tags' positions
    const auto* states = registry.try_storage<CRigidState<TimeStep::Current>>();
    auto* velocities = registry.try_storage<CRigidVel<TimeStep::Current>>();
    auto* previousStates = registry.try_storage<CRigidState<TimeStep::Previous>>();
    auto* previousVelocities = registry.try_storage<CRigidVel<TimeStep::Previous>>();
    const auto sameEntities = [tags](const auto* storage) {
        return storage != nullptr && storage->size() == tags->size() &&
               (tags->empty() || std::memcmp(storage->data(), tags->data(), sizeof(entt::entity) * tags->size()) == 0);
    };
    if (sameEntities(states) && sameEntities(velocities) && sameEntities(previousStates) &&
        sameEntities(previousVelocities)) {
        for (std::size_t i = tags->size(); i-- > 0;) {
            previousStates->element_at(i).value = states->element_at(i).value;
            previousVelocities->element_at(i).value = velocities->element_at(i).value;
            velocities->element_at(i).value = RigidBodyVel{};
        }
        return;
    }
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

namespace articulated_pipelines {

// Before the first stage, the actor's histories brought to the new step.
template <typename A>
void ActorPreFirstStage(const A& a) {
    const CTimeIntegratorState& state = a.template Get<CTimeIntegratorState>();
    integration::details::ApplyTimeIntegrationStepStart<ArticulatedIntegrationMetadata, ArticulatedPose>(
        MetadataOf(a.ShapeInfo(), a), state, a.template Get<CIntegrationArticulatedReducedPose>(),
        a.template Get<PoseStep>(), a.template Get<CArticulatedReducedPose<TimeStep::Previous>>());
    const auto& previous = a.template Get<CArticulatedJointVels<TimeStep::Previous>>().value;
    auto& histories = a.template Get<CIntegrationArticulatedJointVels>().value;
    auto& steps = a.template Get<JointVelSteps>().value;
    // the count taken once: the loop's stores could alias the vectors' sizes, which it would reload
    const size_t n = std::min({previous.size(), histories.size(), steps.size()});
    for (size_t i = 0; i < n; ++i)
        integration::details::ApplyTimeIntegrationStepStart<std::monostate, RigidBodyVelContainer>(
            std::monostate{}, state, histories[i], steps[i], previous[i]);
}

template <typename L>
void LinkPreFirstStage(const L& l) {
    tavik::rigid::ComputeVelocityAtStepStart(l.template Get<CTimeIntegratorState>(),
                                             l.template Get<CRigidVel<TimeStep::Previous>>(),
                                             l.template Get<CIntegrationRigidVels>(), l.template Get<CRigidVelStep>());
}

// Whether the stage starts at the actor's current pose, to the bit (the first stage of a step
// most often does): the current kinematics follow the current pose, as every write of the pose
// computes them, so the stage-start transforms are copies of them and the full pose is already
// the stage start's. Then the copies are made here instead of the kinematics anew.
template <typename A>
bool StageStartsAtCurrentPose(const A& a, const CArticulatedReducedPose<TimeStep::StageStart>& stagePose,
                              std::vector<TransformRT>& stageJoints, std::vector<TransformRT>& stageLinks) {
    const VectorXf& pose = a.template Get<CArticulatedReducedPose<TimeStep::Current>>().value;
    const int n = pose.Rows();
    if (stagePose.value.Rows() != n ||
        (n > 0 && std::memcmp(stagePose.value.data(), pose.data(), sizeof(float) * size_t(n)) != 0))
        return false;
    const std::vector<TransformRT>& joints = a.template Get<CArticulatedJointTransforms<TimeStep::Current>>().value;
    const std::vector<TransformRT>& links = a.template Get<CArticulatedLinkTransforms<TimeStep::Current>>().value;
    if (joints.size() != stageJoints.size() || links.size() != stageLinks.size()) return false;
    std::copy(joints.begin(), joints.end(), stageJoints.begin());
    std::copy(links.begin(), links.end(), stageLinks.begin());
    return true;
}

// The actor's stage-start pose, transforms, full pose and joint velocities.
template <typename A>
void ActorPreStage(const A& a) {
    const CTimeIntegratorState& state = a.template Get<CTimeIntegratorState>();
    const ArticulatedShapeInfo& info = a.ShapeInfo();
    auto& stagePose = a.template Get<CArticulatedReducedPose<TimeStep::StageStart>>();
    integration::details::ApplyTimeIntegration<TimeTarget::StageStart, ArticulatedIntegrationMetadata,
                                               ArticulatedPose>(MetadataOf(info, a), state, a.template Get<PoseStep>(),
                                                                stagePose);
    auto& stageJoints = a.template Get<CArticulatedJointTransforms<TimeStep::StageStart>>().value;
    auto& stageLinks = a.template Get<CArticulatedLinkTransforms<TimeStep::StageStart>>().value;
    if (!StageStartsAtCurrentPose(a, stagePose, stageJoints, stageLinks)) {
        const compound::KinematicTables tables = TablesOf(a);
        VectorXf& fullPose = a.template Get<CArticulatedFullPose>().value;
        ComputeFullPose(info.jointTypes, info.jointAxes, Span<const ArticulatedPoseInfo>(tables.poseInfos.value),
                        Span<const int>(tables.parents.value), Span<const ArticulatedRestTransform>(tables.rest.value),
                        tables.root.worldFromLocal, ConstVectorView(stagePose.value.data(), stagePose.value.Rows()),
                        Span<TransformRT>(stageJoints), Span<TransformRT>(stageLinks),
                        VectorView(fullPose.data(), fullPose.Rows()));
    }
    JointVelocitiesFromSteps<TimeTarget::StageStart>(state, a.template Get<JointVelSteps>(),
                                                     a.template Get<CArticulatedJointVels<TimeStep::StageStart>>());
}

template <typename L>
void LinkPreStage(const L& l) {
    CRigidState<TimeStep::StageStart>& stage = l.template Get<CRigidState<TimeStep::StageStart>>();
    stage.value = LinkPose(l);
    if (!l.IsStatic())
        tavik::rigid::ComputeRootTransformAtStageStart(l.template Get<CRigidBodyInertia>(), stage,
                                                       l.template Get<CRootTransform>());
    tavik::rigid::ComputeVelocityAtStageStart(l.template Get<CTimeIntegratorState>(), l.template Get<CRigidVelStep>(),
                                              l.template Get<CRigidVel<TimeStep::StageStart>>());
}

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

// The prediction of an actor that carries motion; true when it moved the pose.
template <typename A>
bool ActorPredictPose(const A& a) {
    const float h = a.template Get<CTimeIntegratorState>().stageStepSize;
    if (!(h > 0) || !std::isfinite(h)) return false;
    const compound::KinematicTables tables = TablesOf(a);
    const ArticulatedShapeInfo& info = a.ShapeInfo();
    const auto& velocities = a.template Get<CArticulatedJointVels<TimeStep::StageStart>>().value;
    const CActorDofInfo& dofs = a.template Get<CActorDofInfo>();
    // the carried increment of each DoF, in the joint's frame as the Lie increments take it
    thread_local VectorXf carried;
    carried.Resize(dofs.dofsSize);
    carried.Fill(0);
    // written through a pointer of its own: a store through the vector's would reload it
    float* out = carried.data();
    bool resting = true;
    for (size_t j = 0; j < info.dofInfos.size() && j < velocities.size(); ++j) {
        const ArticulatedDofInfo& dof = info.dofInfos[j];
        if (dof.GetSize() == 0) continue;
        alignas(16) float v[4], w[4];
        velocities[j].value.vcom.Store(v);
        velocities[j].value.omega.Store(w);
        // past the first joint that moves the rest is decided, and the norms are not needed
        if (resting) {
            const float speed = std::sqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]);
            const float turn = std::sqrt((w[0] * w[0] + w[1] * w[1]) + w[2] * w[2]);
            resting = speed < tavik::rigid::kRestingSpeed && turn < tavik::rigid::kRestingTurn;
        }
        if (dof.GetSize() == 1) {
            // a single DoF moves along (or about) its axis
            const NdArray<float, 3>& axis = info.jointAxes[j];
            const float* u = dof.numLinear == 1 ? v : w;
            out[dof.offset] = h * (axis[0] * u[0] + axis[1] * u[1] + axis[2] * u[2]);
            continue;
        }
        for (int i = 0; i < dof.numLinear; ++i) out[dof.offset + i] = h * v[i];
        for (int i = 0; i < dof.numAngular; ++i) out[dof.offset + dof.numLinear + i] = h * w[i];
    }
    bool finite = true;
    for (int d = 0; d < dofs.dofsSize; ++d) finite = finite && std::isfinite(out[d]);
    if (resting || !finite) return false;
    const auto& stagePose = a.template Get<CArticulatedReducedPose<TimeStep::StageStart>>().value;
    compound::EntityPostNewIncrement(info, ConstPoseView(stagePose.data(), stagePose.Rows()),
                                     ConstPoseView(carried.data(), carried.Rows()), CDofOffset{}, dofs, tables,
                                     a.template Get<CDirichletBC<float>>(),
                                     a.template Get<CArticulatedReducedPose<TimeStep::Current>>(), CurrentOf(a));
    return true;
}

// After each stage: the actor's stage-end joint velocities, divergence rollback and histories.
template <typename A>
void ActorPostStage(const A& a) {
    const CTimeIntegratorState& state = a.template Get<CTimeIntegratorState>();
    auto& velocities = a.template Get<CArticulatedJointVels<TimeStep::Current>>();
    auto& pose = a.template Get<CArticulatedReducedPose<TimeStep::Current>>();
    const ArticulatedShapeInfo& info = a.ShapeInfo();
    compound::ComputeJointVelocitiesAtStageEnd(
        state, info, a.template Get<CArticulatedJointPoseInfo>(),
        a.template Get<CArticulatedReducedPose<TimeStep::StageStart>>(), pose,
        a.template Get<JointTransforms<TimeStep::StageStart>>(), a.template Get<JointTransforms<TimeStep::Current>>(),
        velocities);
    // a diverged stage falls back to the previous step's end at rest
    if (a.template Get<CConvergenceStatus>().stageStatus == ConvergenceStatus::Diverged) {
        const auto& previous = a.template Get<CArticulatedReducedPose<TimeStep::Previous>>();
        std::copy_n(previous.value.data(), std::min(pose.value.Rows(), previous.value.Rows()), pose.value.data());
        compound::ComputeKinematics(info, TablesOf(a), ConstVectorView(pose.value.data(), pose.value.Rows()),
                                    CurrentOf(a));
        for (auto& v : velocities.value) v.value = RigidBodyVel{};
    }
    StoreStage<ArticulatedPose>(state, pose, a.template Get<PoseStep>().stages);
    auto& steps = a.template Get<JointVelSteps>().value;
    // counted once, as the stores could alias the sizes
    const size_t n = std::min(steps.size(), velocities.value.size());
    for (size_t i = 0; i < n; ++i) StoreStage<RigidBodyVelContainer>(state, velocities.value[i], steps[i].stages);
}

template <typename L>
void LinkPostStage(const L& l) {
    const CTimeIntegratorState& state = l.template Get<CTimeIntegratorState>();
    CRigidState<TimeStep::Current>& current = l.template Get<CRigidState<TimeStep::Current>>();
    if (l.template Get<CConvergenceStatus>().stageStatus == ConvergenceStatus::Diverged) current.value = LinkPose(l);
    CRigidVel<TimeStep::Current>& velocity = l.template Get<CRigidVel<TimeStep::Current>>();
    tavik::rigid::ComputeVelocityAtStageEnd(state, l.template Get<CRigidState<TimeStep::StageStart>>(), current,
                                            velocity);
    StoreStage<RigidBodyVelContainer>(state, velocity, l.template Get<CRigidVelStep>().stages);
}

// After the last stage: the actor's step-end pose, velocities and Jacobian.
template <typename A>
void ActorPostLastStage(const A& a) {
    const CTimeIntegratorState& state = a.template Get<CTimeIntegratorState>();
    auto& pose = a.template Get<CArticulatedReducedPose<TimeStep::Current>>();
    const PoseStep& step = a.template Get<PoseStep>();
    // the current kinematics follow the current pose: an unchanged pose keeps them
    const bool kept = StepEndKeepsPose(state, step, pose);
    const ArticulatedShapeInfo& info = a.ShapeInfo();
    integration::details::ApplyTimeIntegration<TimeTarget::StepEnd, ArticulatedIntegrationMetadata, ArticulatedPose>(
        MetadataOf(info, a), state, step, pose);
    if (!kept)
        compound::ComputeKinematics(info, TablesOf(a), ConstVectorView(pose.value.data(), pose.value.Rows()),
                                    CurrentOf(a));
    JointVelocitiesFromSteps<TimeTarget::StepEnd>(state, a.template Get<JointVelSteps>(),
                                                  a.template Get<CArticulatedJointVels<TimeStep::Current>>());
    compound::UpdateJacobianState<TimeStep::Current>(
        a.template Get<CArticulatedParents>(), a.template Get<CArticulatedRestTransforms>(),
        a.template Get<CRootTransform>(), a.template Get<CArticulatedBodyShape>(),
        a.template Get<JointTransforms<TimeStep::Current>>(),
        a.template Get<CArticulatedLinkTransforms<TimeStep::Current>>(), a.template Get<CArticulatedJacobian>());
}

template <typename L>
void LinkPostLastStage(const L& l) {
    LinkFromFullPose(l);
    tavik::rigid::ComputeVelocityAtTimeStepEnd(l.template Get<CTimeIntegratorState>(), l.template Get<CRigidVelStep>(),
                                               l.template Get<CRigidVel<TimeStep::Current>>());
}

// `pass` on each listed link with the pools of the stage pipelines.
template <typename Pass>
void ForEachStageLink(entt::registry& registry, Entities links, Pass pass) {
    if (!AnyLinks(registry)) return;
    const LinkStagePools pools(registry);
    for (entt::entity e : links)
        if (pools.Has<TagArticulatedLinkActor>(e)) pass(PooledLink<LinkStagePools>{pools, e, PositionOf(pools, e)});
}

}  // namespace articulated_pipelines

void PreFirstStagePipeline(entt::registry& registry, Entities actors, Entities links) {
    using namespace articulated_pipelines;
    for (entt::entity e : actors)
        if (IsActor(registry, e)) ActorPreFirstStage(LookedUpActor<entt::registry>{registry, e});
    ForEachStageLink(registry, links, [](const auto& l) { LinkPreFirstStage(l); });
}

void PreStagePipeline(entt::registry& registry, Entities actors, Entities links) {
    using namespace articulated_pipelines;
    for (entt::entity e : actors) {
        if (!IsActor(registry, e)) continue;
        ActorPreStage(LookedUpActor<entt::registry>{registry, e});
        compound::ResolveSkinningOf<TimeStep::StageStart, false>(registry, e);
    }
    ForEachStageLink(registry, links, [](const auto& l) { LinkPreStage(l); });
}

void PredictPosePipeline(entt::registry& registry, Entities actors, Entities links) {
    using namespace articulated_pipelines;
    bool moved = false;
    for (entt::entity e : actors)
        if (IsActor(registry, e) && CarriesMotion(registry, e))
            moved = ActorPredictPose(LookedUpActor<entt::registry>{registry, e}) || moved;
    if (moved) LinksFromFullPose(registry, links);
}

void PostStagePipeline(entt::registry& registry, Entities actors, Entities links) {
    using namespace articulated_pipelines;
    for (entt::entity e : actors) {
        if (!IsActor(registry, e)) continue;
        ActorPostStage(LookedUpActor<entt::registry>{registry, e});
        compound::ResolveSkinningOf<TimeStep::Current, false>(registry, e);
    }
    ForEachStageLink(registry, links, [](const auto& l) { LinkPostStage(l); });
}

void PostLastStagePipeline(entt::registry& registry, Entities actors, Entities links) {
    using namespace articulated_pipelines;
    for (entt::entity e : actors) {
        if (!IsActor(registry, e)) continue;
        ActorPostLastStage(LookedUpActor<entt::registry>{registry, e});
        compound::ResolveSkinningOf<TimeStep::Current, true>(registry, e);
    }
    ForEachStageLink(registry, links, [](const auto& l) { LinkPostLastStage(l); });
    // the links hold the rows of the Jacobian the step end left: copied where the step end
    // evaluated it anew, or where the last stage's solve left the copies out
    rigid::UpdateLinkJacobians(registry, links);
}

namespace articulated_pipelines {

// The actor's parts of a lone chain of `links` links (all its members).
bool FindChainActor(entt::registry& registry, entt::entity actor, std::size_t links, ChainActorComponents& out) {
    const ChainActorComponents::Pools pools(registry);
    if (!IsActor(registry, actor) || !out.Find(pools, actor)) return false;
    // the motion is carried by the members' masses, all of them links here
    const auto* members = registry.try_get<CGroupMembers>(actor);
    return members != nullptr && members->actors.size() == links;
}

bool FindChainLink(const LinkStagePools& pools, entt::entity e, ChainLink& out) {
    if (!pools.Has<TagArticulatedLinkActor>(e) || !out.components.Find(pools, e)) return false;
    out.isStatic = pools.Has<TagStaticActor>(e);
    return true;
}

// The record's components that the stage passes' hold.
void TakeStagePartsIntoRecord(const ChainActorComponents& a, compound::ActorComponents& c) {
    c = {};
    c.jacobian = &a.Get<CArticulatedJacobian>();
    c.integrator = &a.Get<CTimeIntegratorState>();
    c.shape = &a.Get<CArticulatedBodyShape>();
    c.poseInfos = &a.Get<CArticulatedJointPoseInfo>();
    c.parents = &a.Get<CArticulatedParents>();
    c.rest = &a.Get<CArticulatedRestTransforms>();
    c.root = &a.Get<CRootTransform>();
    c.joints = &a.Get<CArticulatedJointTransforms<TimeStep::Current>>();
    c.stageJoints = &a.Get<CArticulatedJointTransforms<TimeStep::StageStart>>();
    c.links = &a.Get<CArticulatedLinkTransforms<TimeStep::Current>>();
    c.stageLinks = &a.Get<CArticulatedLinkTransforms<TimeStep::StageStart>>();
    c.fullPose = &a.Get<CArticulatedFullPose>();
    c.pose = &a.Get<CArticulatedReducedPose<TimeStep::Current>>();
    c.stagePose = &a.Get<CArticulatedReducedPose<TimeStep::StageStart>>();
    c.stageVelocities = &a.Get<CArticulatedJointVels<TimeStep::StageStart>>();
    c.inertia = &a.Get<CArticulatedInertiaParams>();
    c.dofInfo = &a.Get<CActorDofInfo>();
    c.dirichlet = &a.Get<CDirichletBC<float>>();
}

// A link's move with the full pose, from its stage parts.
LinkPoseRecord LinkPoseOf(const ChainLink& link) {
    const ChainLinkComponents& l = link.components;
    return {link.isStatic ? nullptr : &l.Get<CRigidState<TimeStep::Current>>(), &l.Get<CArticulatedFullPoseRef>(),
            &l.Get<CDofOffset>(), &l.Get<CRigidBodyInertia>(), &l.Get<CRootTransform>()};
}

}  // namespace articulated_pipelines

bool FindChainStageParts(entt::registry& registry, entt::entity actor, Entities links, ChainStageParts& out) {
    using namespace articulated_pipelines;
    out.actor = actor;
    if (!FindChainActor(registry, actor, links.size(), out.components)) return false;
    out.links.resize(links.size());
    const LinkStagePools pools(registry);
    for (size_t i = 0; i < links.size(); ++i)
        if (!FindChainLink(pools, links[i], out.links[i])) return false;
    out.carriesMotion = ChainCarriesMotion(out);
    // the record looks up what the stage parts lack; a member at its island place takes its offset
    TakeStagePartsIntoRecord(out.components, out.record.c);
    const auto& members = registry.get<CGroupMembers>(actor).actors;
    out.recordLinks.assign(members.size(), compound::LinkRecord{});
    for (size_t l = 0; l < members.size(); ++l)
        if (members[l] == links[l])
            out.recordLinks[l] = {nullptr, &out.links[l].components.Get<CDofOffset>(),
                                  &out.links[l].components.Get<CArticulatedRigidJacobian>()};
    if (!compound::GatherActorRecord(registry, actor, out.recordLinks, out.record)) return false;
    out.linkPoses.resize(links.size());
    for (size_t i = 0; i < links.size(); ++i) out.linkPoses[i] = LinkPoseOf(out.links[i]);
    return true;
}

bool ChainCarriesMotion(const ChainStageParts& parts) {
    // as CarriesMotion
    const auto& inertia = parts.components.Get<CArticulatedInertiaParams>().value;
    if (std::any_of(inertia.begin(), inertia.end(), [](float m) { return m != 0; })) return true;
    return std::any_of(parts.links.begin(), parts.links.end(),
                       [](const ChainLink& link) { return link.components.Get<CRigidBodyInertia>().mass != 0; });
}

bool ChainStagePartsCurrent(entt::registry& registry, Entities links, const ChainStageParts& parts) {
    using namespace articulated_pipelines;
    // allocates nothing: a warm step is checked too
    ChainActorComponents actor;
    if (!FindChainActor(registry, parts.actor, links.size(), actor) || !(actor == parts.components) ||
        links.size() != parts.links.size())
        return false;
    const LinkStagePools pools(registry);
    for (size_t i = 0; i < links.size(); ++i) {
        ChainLink link;
        if (!FindChainLink(pools, links[i], link) || !(link == parts.links[i]) ||
            !(LinkPoseOf(link) == parts.linkPoses[i]))
            return false;
    }
    return parts.carriesMotion == CarriesMotion(registry, parts.actor) &&
           compound::ActorRecordCurrent(registry, parts.record) &&
           LinkPoseRecordsCurrent(registry, links, Span<const LinkPoseRecord>(parts.linkPoses));
}

void WatchChainStageParts(entt::registry& registry) {
    using namespace articulated_pipelines;
    ChainActorComponents::Watch<ecs::GatherKind::IslandLookups>(registry);
    ChainLinkComponents::Watch<ecs::GatherKind::IslandLookups>(registry);
    // besides, what IsActor, FindChainStageParts and the links' pose records read
    ecs::GatherTypes<ecs::GatherKind::IslandLookups, TagArticulatedActor, TagArticulatedLinkActor, TagStaticActor,
                     CGroupMembers, CRigidState<TimeStep::Current>, CArticulatedFullPoseRef, CDofOffset,
                     CRigidBodyInertia, CRootTransform>::Watch(registry);
}

void SetChainTimeIntegratorState(const ChainStageParts& parts, const TimeIntegratorParams& params, int stage,
                                 float dt) {
    parts.components.Get<CTimeIntegratorState>().Set(params, stage, dt);
    for (const ChainLink& link : parts.links) link.components.Get<CTimeIntegratorState>().Set(params, stage, dt);
}

// The passes of the pipelines in their order, but for the links' pre-first-stage and pre-stage
// passes, which run together: each reads only its own link's components, which the actor's
// passes leave alone. A lone chain has no skin to resolve.
void ChainPreStage(const ChainStageParts& parts, bool firstStage) {
    using namespace articulated_pipelines;
    const KeptActor actor{parts.components, parts.record.info};
    if (firstStage) ActorPreFirstStage(actor);
    ActorPreStage(actor);
    for (const ChainLink& link : parts.links) {
        if (firstStage) LinkPreFirstStage(KeptLink{link});
        LinkPreStage(KeptLink{link});
    }
    if (parts.carriesMotion && ActorPredictPose(actor))
        for (const ChainLink& link : parts.links) LinkFromFullPose(KeptLink{link});
}

void ChainPostStage(const ChainStageParts& parts) {
    using namespace articulated_pipelines;
    ActorPostStage(KeptActor{parts.components, parts.record.info});
    for (const ChainLink& link : parts.links) LinkPostStage(KeptLink{link});
}

void ChainPostLastStage(const ChainStageParts& parts) {
    using namespace articulated_pipelines;
    ActorPostLastStage(KeptActor{parts.components, parts.record.info});
    // with UpdateLinkJacobians, whose copies read the actor's Jacobian alone (every link's owner is
    // the actor) and write what the link's pass leaves alone
    const CArticulatedJacobian& jacobian = parts.components.Get<CArticulatedJacobian>();
    for (const ChainLink& link : parts.links) {
        LinkPostLastStage(KeptLink{link});
        rigid::CopyLinkJacobian(jacobian, link.components.Get<CDofOffset>(),
                                link.components.Get<CArticulatedRigidJacobian>());
    }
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

// A link's record as its pools hold it; false where it lacks a component.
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
