#pragma once
// The components that tie an actor into its island's solve: its share of the island's vectors,
// where that share starts, and the switches its assembly reads.
#include <tavik_core/ecs/registry.h>

#include <cstdint>

namespace tavik {

// On every dynamic actor: its number of degrees of freedom (its part of the island's increment
// vector) and the length of its pose (its part of the island's solution vector); 6 and 7 for a
// rigid body.
struct CActorDofInfo {
    int32_t dofsSize = 0;
    int32_t posesSize = 0;
};

// On every dynamic actor: where its parts start in the island's increment and solution vectors;
// written by the island layout before each step.
struct CDofOffset {
    int32_t dofsOffset = 0;
    int32_t posesOffset = 0;
};

// On an actor whose CDofOffset changed in this pre-step; cleared at the end of the pre-step.
struct TagGlobalDofsChanged {};
// On an actor that takes part in contact.
struct TagUseContact {};

namespace simulation {

// Registers the degree-of-freedom bookkeeping, the scene's solver settings and the switches.
void InitializeOnce(entt::registry& registry);

}  // namespace simulation

}  // namespace tavik
