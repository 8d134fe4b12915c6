#pragma once
// A shell's material: the component that holds it, its validation and its conversion from the
// constants of an isotropic solid.
#include <tavik/error.h>
#include <tavik/experimental_shell_actor_params.h>
#include <tavik_core/ecs/registry.h>

namespace tavik {

struct CShellMaterialParams : experimental::ShellMaterialParams {};

namespace shell {

// Every rule checked, the first broken one reported: all fields finite, membraneMu > 0,
// membraneLambda > -membraneMu, bendingBeta > 0, bendingAlpha > -bendingBeta / 2, density > 0,
// both damping coefficients >= 0. NaN breaks every rule it enters.
void ValidateShellMaterialParams(const experimental::ShellMaterialParams& params, Error& error);

// Registers CShellMaterialParams.
void InitializeMaterialOnce(entt::registry& registry);

}  // namespace shell

}  // namespace tavik
