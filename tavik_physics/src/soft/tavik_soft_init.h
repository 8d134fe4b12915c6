#pragma once
// Soft actor creation: the one place where the component set of a tetrahedral soft actor is made.
#include <tavik/actor_params.h>
#include <tavik/error.h>
#include <tavik/experimental_soft_actor_params.h>
#include <tavik_core/ecs/registry.h>

#include <memory>

namespace tavik {

class TetrahedralMeshShape;
class ZaduZuruShape;

// Turns the empty entity `e` into a soft actor made from `shape` (never null); `standalone` gives
// it contact components of its own, `partOfSkinnedActor` lifts the need for an energy term. On
// failure `error` holds the first reason and the entity may hold a prefix of the components (none
// when the parameters were refused); the caller then discards it.
void InitSoftActor(entt::registry& registry, entt::entity e, const SoftActorParams& params,
                   const experimental::ExperimentalSoftActorParams& experimentalParams, bool standalone,
                   bool partOfSkinnedActor, std::shared_ptr<const TetrahedralMeshShape> shape,
                   std::shared_ptr<const ZaduZuruShape> zaduZuruShape, Error& error);

}  // namespace tavik
