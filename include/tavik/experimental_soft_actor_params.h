#pragma once
// Settings of a soft actor beyond SoftActorParams, taken by experimental::CreateSoftActor.
#include <tavik/actor_enums.h>
#include <tavik/experimental_rom_params.h>
#include <tavik/grid_sdf_params.h>
#include <tavik/shape_handle.h>

#include <optional>

namespace tavik::experimental {

// Not reflected. The defaults are those Scene::CreateSoftActor uses.
struct ExperimentalSoftActorParams {
    ColliderType colliderType = ColliderType::None;  // how other actors collide against this one
    GridSdfParams sdf;                                // the grid baked for an SDF collider
    // A learned map: refused by every build ("... define TAVIK_ENABLE_DEEP_FLOW_ACTORS=1"; that
    // define has no CMake option, and no build of this library has the runtime it needs).
    ShapeHandle zaduZuruShape;
    // A reduced-order model: created in a build configured with -DTAVIK_ENABLE_ROM_ACTORS=ON,
    // refused otherwise ("... define TAVIK_ENABLE_ROM_ACTORS=1", which that option sets).
    std::optional<RomParams> rom;
    bool useRecentering = true;                       // the root transform follows the body
};

}  // namespace tavik::experimental
