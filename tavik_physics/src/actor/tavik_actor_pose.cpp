/*
 * Places an actor by its root transform, taking the route its components call for: articulated
 * actors are handed to their own routine, bodies with inertia and current state update both
 * together, and the rest store the frame alone. Nothing is written until the link and transform
 * checks have passed.
 */
#include <actor/tavik_actor_pose.h>

#include <world/tavik_actor_checks.h>
#include <articulated/tavik_articulated_pose.h>
#include <rigid/tavik_rigid_components.h>
#include <world/tavik_common_components.h>
#include <world/tavik_integration.h>

namespace tavik {

void SetActorRootTransform(entt::registry& registry, entt::entity e, const TransformRT& transform, Error& error) {
    if (!error.IsOK()) return;
    if (registry.all_of<TagArticulatedLinkActor>(e)) {
        error.SetFirstError("You cannot set the transform of a link actor directly. Please use the articulated actor's "
                            "transform and pose instead.",
                            __FILE__, __LINE__);
        return;
    }
    // a NaN or an infinity would spread through the state and every neighbour in contact
    if (!ValidateTransform(transform, "Root transform", error)) return;
    if (registry.all_of<TagArticulatedActor>(e)) {
        articulated::compound::SetArticulatedRootTransform(registry, e, transform);
        return;
    }
    CRootTransform& root = registry.get<CRootTransform>(e);
    const CRigidBodyInertia* inertia = registry.try_get<CRigidBodyInertia>(e);
    auto* state = registry.try_get<CRigidState<TimeStep::Current>>(e);
    // Both components are needed, since the state is set from the transform and the inertia
    // together.
    if (inertia != nullptr && state != nullptr)
        rigid::SetRootTransform(transform, *inertia, root, *state);
    else
        root.worldFromLocal = transform;
    // The articulated branch has returned by now, so this covers the other actors only.
    InvalidateActorStepHistory(registry, e);
}

}  // namespace tavik
