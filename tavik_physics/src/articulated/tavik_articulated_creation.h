#pragma once
// Turning a fresh compound entity and already created link actors into an articulated actor: its
// components, its reduced and full-coordinate equation blocks, the links' views of it, the
// zero-DoF pose and the initial joint velocities.
#include <tavik/articulated_actor_params.h>
#include <tavik/error.h>
#include <tavik/handle.h>
#include <tavik/span.h>
#include <tavik_core/ecs/registry.h>

#include <memory>

namespace tavik {

class ArticulatedBodyShape;
class Shape;

namespace articulated::compound {

// `actor` is a fresh entity, `shape` the shape of `params`, `links` the L link actors in link
// order. A skin shape gets its mesh and skinning data, resolved at the initial pose. Stops at
// the first error and leaves the partly built actor for the caller to destroy; the errors are
// those of the compound set-up and of the initial joint velocities.
void InitArticulatedBodyActor(entt::registry& registry, entt::entity actor, const ArticulatedActorParams& params,
                              bool withSkinContact, std::shared_ptr<const ArticulatedBodyShape> shape,
                              std::shared_ptr<const Shape> skinShape, Span<const ActorHandle> links, Error& error);

// Lays the links (and the compound's constraints) out from offset 0 and rebuilds the full
// 6-per-link sparsity pattern, the compound constraint block and the actor's full-coordinate
// block beside its reduced one. Runs again whenever the compound's global DoFs change.
void InitFullDofProblem(entt::registry& registry, entt::entity actor);

// After a restore of captured state, which holds the reduced poses: every articulated actor's
// current joint and link transforms, full pose and Jacobian, and its links' Jacobian columns,
// from its current reduced pose. Actors without those components are skipped.
void RebuildAfterRestore(entt::registry& registry);

}  // namespace articulated::compound

}  // namespace tavik
