#pragma once
// An articulated actor's components that its Jacobian update, assembly and Newton moves read, with
// its shape's tables and its links' components: looked up per call by the general passes, kept
// from step to step for an island's lone chain. Valid while the registry gains, loses and
// replaces no component of them.
#include <articulated/tavik_articulated_components.h>
#include <articulated/tavik_transmission.h>
#include <world/tavik_common_components.h>
#include <world/tavik_differentiable_components.h>
#include <world/tavik_entity_handles.h>
#include <world/tavik_simulation.h>
#include <shape/tavik_shape.h>
#include <tavik/articulated_shape_info.h>
#include <tavik/span.h>
#include <tavik_core/integration/integration_bundle.h>
#include <tavik_core/integration/integration_utils.h>
#include <tavik_core/solvers/actor_snle.h>

#include <vector>

namespace tavik::articulated::compound {

struct CArticulatedAssemblyScratch;

// What the passes read of one link.
struct LinkRecord {
    const CActorSnle* snle = nullptr;
    const CDofOffset* offset = nullptr;
    const CArticulatedRigidJacobian* jacobian = nullptr;
    bool operator==(const LinkRecord&) const = default;
};

// What the passes read and write of the actor; only the marked ones may be null.
struct ActorComponents {
    CActorSnle* snle = nullptr;
    const CGroupMembers* members = nullptr;
    const CArticulatedProps* props = nullptr;
    const CCompoundConstraintSnle* constraints = nullptr;  // may be null
    CArticulatedAssemblyScratch* scratch = nullptr;
    CArticulatedJacobian* jacobian = nullptr;
    const CTimeIntegratorState* integrator = nullptr;
    const CArticulatedBodyShape* shape = nullptr;
    const CArticulatedJointPoseInfo* poseInfos = nullptr;
    const CArticulatedParents* parents = nullptr;
    const CArticulatedRestTransforms* rest = nullptr;
    const CRootTransform* root = nullptr;
    CArticulatedJointTransforms<TimeStep::Current>* joints = nullptr;
    const CArticulatedJointTransforms<TimeStep::StageStart>* stageJoints = nullptr;
    CArticulatedLinkTransforms<TimeStep::Current>* links = nullptr;
    const CArticulatedLinkTransforms<TimeStep::StageStart>* stageLinks = nullptr;
    CArticulatedFullPose* fullPose = nullptr;
    CArticulatedReducedPose<TimeStep::Current>* pose = nullptr;
    const CArticulatedReducedPose<TimeStep::StageStart>* stagePose = nullptr;
    const CArticulatedJointVels<TimeStep::StageStart>* stageVelocities = nullptr;
    const CArticulatedJointFrictionParams* friction = nullptr;
    const CArticulatedInertiaParams* inertia = nullptr;
    const CExternalForces* forces = nullptr;
    const CTransmissions* transmissions = nullptr;    // may be null
    const CActorDerivedStateInfo* derived = nullptr;  // may be null
    const CDofOffset* offset = nullptr;
    const CActorDofInfo* dofInfo = nullptr;
    const CDirichletBC<float>* dirichlet = nullptr;
    bool newtonEuler = false;  // TagUseNewtonEulerInertia
    bool operator==(const ActorComponents&) const = default;
};

struct ActorRecord {
    entt::entity actor = entt::null;
    ActorComponents c;
    ArticulatedShapeInfo info;     // c.shape's, asked once
    Span<const LinkRecord> links;  // in CGroupMembers order
};

// The record of `actor` (TagArticulatedActor with a CActorSnle), its links' into `links` (kept by the
// caller, which `out.links` views); false, with `out` unusable, where the actor is none or a
// component is missing. What `out.c` and `links` (one per member, or empty) already point to is
// kept, the rest looked up: a caller that found some components passes them in.
bool GatherActorRecord(entt::registry& registry, entt::entity actor, std::vector<LinkRecord>& links,
                       ActorRecord& out);
// Whether `record` is what GatherActorRecord would find now (the debug check of a kept record).
bool ActorRecordCurrent(entt::registry& registry, const ActorRecord& record);
// Counts the changes of the types GatherActorRecord reads among the island lookups' (see
// ecs::GatherTypes): a record stands while none comes, goes or is replaced.
void WatchActorRecord(entt::registry& registry);

}  // namespace tavik::articulated::compound
