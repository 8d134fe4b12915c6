#pragma once
// Reduced-order soft actor creation: turns a freshly initialized tetrahedral soft actor into one
// solved for the mode amplitudes of a model (and a rigid frame when the model carries one).
#include <tavik/error.h>
#include <tavik/experimental_rom_params.h>
#include <tavik_core/ecs/registry.h>

#include <memory>

namespace tavik {

class TetrahedralMeshShape;
class ZaduZuruShape;

namespace rom {

// Validates `params` against the actor and the shape's stored models and emplaces the reduced-order
// components; failures set `error` (the caller then discards the entity, which may hold a prefix of
// them). `isSoftSkinnedBody`: the body of a soft skinned actor, which never gets a rigid frame.
void InitSoftActorRom(entt::registry& registry, entt::entity e, const experimental::RomParams& params,
                      const std::shared_ptr<const TetrahedralMeshShape>& shape,
                      const std::shared_ptr<const ZaduZuruShape>& zaduZuruShape, bool isSoftSkinnedBody,
                      Error& error);

}  // namespace rom

}  // namespace tavik
