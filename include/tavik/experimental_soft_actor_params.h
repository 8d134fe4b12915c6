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
    ShapeHandle zaduZuruShape;                        // a learned map; refused in this build
    std::optional<RomParams> rom;                     // refused in this build
    bool useRecentering = true;                       // the root transform follows the body
};

}  // namespace tavik::experimental
