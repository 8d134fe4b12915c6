#include "shell/tavik_shell_components.h"

#include "actor/tavik_discretization_components.h"
#include "ecs/tavik_ecs_register_component.h"

namespace tavik::shell {

void InitializeOnce(entt::registry& registry) { ecs::RegisterComponent<CContactNodalBasedStructure>(registry); }

}  // namespace tavik::shell
