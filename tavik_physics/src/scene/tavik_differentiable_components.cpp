#include <scene/tavik_differentiable_components.h>

#include <ecs/tavik_ecs_register_component.h>

namespace tavik::differentiable {

void InitializeOnce(entt::registry& registry) {
    ecs::RegisterComponent<TagDifferentiableScene>(registry);
    ecs::RegisterComponent<CActorDerivedStateInfo>(registry);
    ecs::RegisterComponent<CActorDiffInputInfo>(registry);
    ecs::RegisterComponent<CDerivedStateOffset>(registry);
    ecs::RegisterComponent<CDiffInputOffset>(registry);
}

}  // namespace tavik::differentiable
