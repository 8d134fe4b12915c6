// The start-up registration of every engine module's components and context values, in their
// fixed order (type indices and captured state follow it); it stands above every module it names,
// while the registry it fills sits beneath them.
#include <ecs/tavik_ecs_registry.h>

#include <actor/tavik_actor.h>
#include <articulated/tavik_articulated_components.h>
#include <articulated/tavik_articulated_controller.h>
#include <capture/tavik_capture.h>
#include <constraint/tavik_compound.h>
#include <constraint/tavik_constraint.h>
#include <contact/tavik_contact_components.h>
#include <contact/tavik_contact_filter.h>
#include <contact/tavik_point_cloud_contact.h>
#include <debug_draw/tavik_debug_draw_systems.h>
#include <rigid/tavik_rigid_components.h>
#include <rom/tavik_rom_jacobian.h>
#include <rom/tavik_soft_rom_components.h>
#include <shape/tavik_shape.h>
#include <shell/tavik_shell_components.h>
#include <skinned/tavik_blended.h>
#include <skinned/tavik_soft_skinned.h>
#include <shell/tavik_shell_material.h>
#include <soft/tavik_soft_components.h>
#include <world/tavik_common_components.h>
#include <world/tavik_differentiable_components.h>
#include <world/tavik_discretization_components.h>
#include <world/tavik_entity_handles.h>
#include <world/tavik_island.h>
#include <world/tavik_query_components.h>
#include <world/tavik_recording_data.h>
#include <world/tavik_rod_components.h>
#include <world/tavik_simulation.h>

namespace tavik::ecs {

namespace {

// The start-up registrations, one row per module.
constexpr ModuleRegistration kModuleRegistrations[] = {
    {"actor", &actor::InitializeOnce},
    {"articulated", &articulated::InitializeOnce},
    {"blended", &blended::InitializeOnce},
    {"capture", &capture::InitializeOnce},
    {"common_components", &common_components::InitializeOnce},
    {"compound", &compound::InitializeOnce},
    {"constraint", &constraint::InitializeOnce},
    {"contact", &contact::InitializeOnce},
    {"contact_filter", &contact_filter::InitializeOnce},
    {"controller", &controller::InitializeOnce},
    {"debug_draw_systems", &debug_draw_systems::InitializeOnce},
    {"differentiable", &differentiable::InitializeOnce},
    {"discretization", &discretization::InitializeOnce},
    {"group", &group::InitializeOnce},
    {"island", &island::InitializeOnce},
    {"CSoftMaterialParams", &soft::InitializeMaterialOnce},
    {"CShellMaterialParams", &shell::InitializeMaterialOnce},
    {"query", &query::InitializeOnce},
    {"rigid", &rigid::InitializeOnce},
    {"rom::hyper", &rom::hyper::InitializeOnce},
    {"rom", &rom::InitializeOnce},
    {"rom::jacobian", &rom::jacobian::InitializeOnce},
    {"scene_recorder", &scene_recorder::InitializeOnce},
    {"shape", &shape::InitializeOnce},
    {"simulation", &simulation::InitializeOnce},
    {"skinned", &skinned::InitializeOnce},
    {"snle", &snle::InitializeOnce},
    {"soft", &soft::InitializeOnce},
    {"shell", &shell::InitializeOnce},
    {"point_cloud_contact", &point_cloud_contact::InitializeOnce},
    {"rod", &rod::InitializeOnce},
};

}  // namespace

// The span views the constant table itself, so it stays valid for the whole run and nothing is
// copied. It covers the same rows, in the same order, that InitializeOnce below walks, so a caller
// that pairs row names with positions sees the order in which the modules are really registered.
// Row 0 is "actor" and the last row is "rod".
Span<const ModuleRegistration> GetModuleRegistrations() { return kModuleRegistrations; }

// Fills one registry by handing it to each module's function in turn, from the top row to the
// bottom one. No flag is kept here to tell that a registry has been through this, so a second call
// with the same registry runs every row again. A new module takes part only once it has a row in
// the table.
void InitializeOnce(entt::registry& registry) {
    // Only the function pointer is used; the row's name plays no part in the registration. The
    // loop calls the pointer without a null test, so every row needs a real function.
    for (const ModuleRegistration& step : kModuleRegistrations) step.initializeOnce(registry);
}

}  // namespace tavik::ecs
