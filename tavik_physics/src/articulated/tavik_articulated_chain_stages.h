#pragma once
// The stage pipelines on a lone chain (an island of one articulated actor and its links, nothing
// else): the same passes as the pipelines, on components looked up once and kept from step to step
// instead of once per pass, with the passes of one moment run in one go.
#include <articulated/tavik_articulated_actor_record.h>
#include <articulated/tavik_articulated_components.h>
#include <articulated/tavik_articulated_pipelines.h>
#include <ecs/tavik_ecs_gather_changes.h>
#include <ecs/tavik_ecs_pools.h>
#include <rigid/tavik_rigid_components.h>
#include <tavik/span.h>
#include <tavik_core/articulated_body/body_state.h>
#include <tavik_core/ecs/registry.h>
#include <world/tavik_common_components.h>
#include <world/tavik_integration.h>

#include <array>
#include <cstddef>
#include <utility>
#include <tuple>
#include <vector>

namespace tavik::articulated {

// Pointers to one entity's components of the listed types, all present once found.
template <typename... T>
class KeptComponents {
public:
    using Pools = ecs::Pools<T...>;

    // Found in `pools`, each first where it was found last (most steps nothing moved), where a
    // comparison stands in for the lookup; false when a component is missing.
    template <typename Pools>
    bool Find(const Pools& pools, entt::entity e) {
        return FindEach(pools, e, std::index_sequence_for<T...>{});
    }
    template <typename U>
    [[gnu::always_inline]] U& Get() const {
        return *std::get<U*>(_values);
    }
    // Counts the changes of these types among kind K's (see ecs::GatherTypes).
    template <ecs::GatherKind K>
    static void Watch(entt::registry& registry) {
        ecs::GatherTypes<K, T...>::Watch(registry);
    }
    // the same components (where they were found does not count)
    bool operator==(const KeptComponents& other) const { return _values == other._values; }

private:
    template <typename Pools, std::size_t... I>
    bool FindEach(const Pools& pools, entt::entity e, std::index_sequence<I...>) {
        return (FindOne<T>(pools, e, _positions[I]) && ...);
    }
    template <typename U, typename Pools>
    bool FindOne(const Pools& pools, entt::entity e, std::size_t& pos) {
        U*& value = std::get<U*>(_values);
        value = pools.template TryGetOnlyAt<U>(e, pos);
        if (value == nullptr) {
            pos = pools.template IndexOf<U>(e);
            value = pools.template TryGetOnlyAt<U>(e, pos);
        }
        return value != nullptr;
    }

    std::tuple<T*...> _values{};
    std::array<std::size_t, sizeof...(T)> _positions{};
};

// What the stage passes read and write of the actor.
using ChainActorComponents =
    KeptComponents<CTimeIntegratorState, CArticulatedBodyShape, CArticulatedJointPoseInfo, CArticulatedParents,
                   CArticulatedRestTransforms, CRootTransform, CIntegrationArticulatedReducedPose,
                   CIntegrationStep<CIntegrationArticulatedReducedPose>, CArticulatedReducedPose<TimeStep::Previous>,
                   CArticulatedReducedPose<TimeStep::StageStart>, CArticulatedReducedPose<TimeStep::Current>,
                   CArticulatedJointVels<TimeStep::Previous>, CArticulatedJointVels<TimeStep::StageStart>,
                   CArticulatedJointVels<TimeStep::Current>, CIntegrationArticulatedJointVels,
                   CIntegrationStep<CIntegrationArticulatedJointVels>, CArticulatedJointTransforms<TimeStep::StageStart>,
                   CArticulatedJointTransforms<TimeStep::Current>, CArticulatedLinkTransforms<TimeStep::StageStart>,
                   CArticulatedLinkTransforms<TimeStep::Current>, CArticulatedFullPose, CActorDofInfo,
                   CDirichletBC<float>, CConvergenceStatus, CArticulatedJacobian, CArticulatedInertiaParams>;

// What the stage passes read and write of a link.
using ChainLinkComponents =
    KeptComponents<CTimeIntegratorState, CRigidVel<TimeStep::Previous>, CIntegrationRigidVels, CRigidVelStep,
                   CRigidState<TimeStep::StageStart>, CRigidVel<TimeStep::StageStart>, CRigidState<TimeStep::Current>,
                   CRigidVel<TimeStep::Current>, CArticulatedFullPoseRef, CDofOffset, CRigidBodyInertia,
                   CRootTransform, CConvergenceStatus, CArticulatedRigidJacobian, CArticulatedEntity, CActorDofInfo>;

struct ChainLink {
    ChainLinkComponents components;
    bool isStatic = false;  // welded to the world
    bool operator==(const ChainLink&) const = default;
};

// A lone chain's components, for its stage passes and, each looked up once with them, for its
// assembly and Newton moves: kept by the island from step to step while no component of the types
// WatchChainStageParts and compound::WatchActorRecord watch comes, goes or is replaced (nothing
// does so between a step's first stage and its end).
struct ChainStageParts {
    entt::entity actor = entt::null;
    ChainActorComponents components;
    std::vector<ChainLink> links;  // the island's links, in its order
    bool carriesMotion = false;    // link masses or joint inertias: the prediction moves the pose
    compound::ActorRecord record;  // the assembly's and the Newton moves'
    std::vector<compound::LinkRecord> recordLinks;  // record.links views them, in the actor's member order
    std::vector<LinkPoseRecord> linkPoses;          // the links' moves with the full pose, in the island's order
};

// The parts of `actor` and its `links` (all links of it, all its members); false when a component
// a pass, the assembly or a Newton move reads is missing, and the pipelines are to be run instead.
bool FindChainStageParts(entt::registry& registry, entt::entity actor, Span<const entt::entity> links,
                         ChainStageParts& out);
// Whether the links' masses or the joints' inertias move the pose in the prediction, from the
// parts' components (values, which change without a signal: asked each step).
bool ChainCarriesMotion(const ChainStageParts& parts);
// Whether `parts` are what FindChainStageParts would find now (the debug check of kept parts);
// allocates nothing.
bool ChainStagePartsCurrent(entt::registry& registry, Span<const entt::entity> links, const ChainStageParts& parts);
// Counts the changes of the types FindChainStageParts reads among the island lookups' (see
// ecs::GatherTypes), the record's besides (compound::WatchActorRecord).
void WatchChainStageParts(entt::registry& registry);
// The integrator state of stage `stage` on the actor and every link, as SetTimeIntegratorState sets it.
void SetChainTimeIntegratorState(const ChainStageParts& parts, const TimeIntegratorParams& params, int stage,
                                 float dt);
// PreFirstStagePipeline (at the first stage), PreStagePipeline and PredictPosePipeline on the chain.
void ChainPreStage(const ChainStageParts& parts, bool firstStage);
// PostStagePipeline on the chain.
void ChainPostStage(const ChainStageParts& parts);
// PostLastStagePipeline on the chain.
void ChainPostLastStage(const ChainStageParts& parts);

}  // namespace tavik::articulated
