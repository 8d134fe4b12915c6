#pragma once
// Hand-built actors for the pre-step broad phase: a dynamic actor with its step box, as the
// serial and the threads tests of the pass make them.
#include <contact/tavik_collider_components.h>
#include <contact/tavik_conservative_colliders.h>
#include <contact/tavik_contact_components.h>
#include <contact/tavik_contact_filter.h>
#include <world/tavik_common_components.h>
#include <world/tavik_island.h>

#include <tavik_core/ecs/registry.h>

namespace tavik::test {

// A dynamic actor in `layer` whose step box is [lo, hi] on every axis.
inline entt::entity AddDynamicBox(entt::registry& registry, float lo, float hi, ContactLayerId layer,
                                  bool usesContact = true, ColliderType collider = ColliderType::Box) {
    const entt::entity e = registry.create();
    CConservativeStepBounds& box = registry.emplace<CConservativeStepBounds>(e);
    box.min = Simd<float, 4>::Set(lo, lo, lo, 1);
    box.max = Simd<float, 4>::Set(hi, hi, hi, 1);
    registry.emplace<CIslandMemberInfo>(e);
    registry.emplace<CContactLayer>(e).id = layer;
    registry.emplace<CColliderInfo>(e).type = collider;
    if (usesContact) registry.emplace<TagUseContact>(e);
    registry.emplace<CConservativePotentialColliders<ContactType::Async>>(e);
    registry.emplace<CConservativePotentialColliders<ContactType::Sync>>(e);
    return e;
}

}  // namespace tavik::test
