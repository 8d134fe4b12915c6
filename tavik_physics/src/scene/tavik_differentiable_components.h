#pragma once
// The layout of a differentiable scene's per-actor vectors besides the state: each top-level
// actor's share of its island's derived-state and differentiable-input vectors and where that
// share starts (laid out with the degrees of freedom before each step).
#include <tavik_core/ecs/registry.h>

#include <cstdint>

namespace tavik {

// Registry-context tag of a scene made differentiable.
struct TagDifferentiableScene {};

// Length of the actor's part of its island's derived-state vector.
struct CActorDerivedStateInfo {
    int32_t size = 0;
};
// Length of the actor's part of its island's differentiable-input vector.
struct CActorDiffInputInfo {
    int32_t size = 0;
};
// First index of the actor's part of its island's derived-state vector.
struct CDerivedStateOffset {
    int32_t offset = 0;
};
// First index of the actor's part of its island's differentiable-input vector.
struct CDiffInputOffset {
    int32_t offset = 0;
};

namespace differentiable {

// Registers the differentiable layout components and the scene tag.
void InitializeOnce(entt::registry& registry);

}  // namespace differentiable

}  // namespace tavik
