#pragma once
// The pre-step broad phase: for every actor, the entities it may touch during the step, from the
// conservative step boxes of dynamic actors and the padded bounds of static colliders.
#include <tavik/export.h>
#include <contact/tavik_contact_filter.h>
#include <tavik/dynamic_array.h>
#include <tavik_core/ecs/registry.h>
#include <tavik/bounding_volumes.h>

#include <cstdint>
#include <optional>

namespace tavik {

struct ContactParams;
struct CStepBoundsUse;
struct CPointCloudColliderParams;
struct CRequiresFarSdfEvaluation;

// Two dynamic actors' indices in the pass's lists, lower first.
struct DynamicPair {
    uint32_t first;
    uint32_t second;
};

// Registry-context scratch of the pass, kept so the lists keep their storage from step to step.
struct ConservativeCollidersScratch {
    DynamicArray<entt::entity> staticEntities;
    DynamicArray<Aabb> staticBounds;
    DynamicArray<entt::entity> dynamicEntities;
    DynamicArray<Aabb> dynamicBounds;
    DynamicArray<uint8_t> dynamicIsCollider;  // 1 for a collider other than a point cloud
    DynamicArray<ContactLayerId> dynamicLayers;
    DynamicArray<uint8_t> dynamicVisited;  // while the lists are filled: 1 for a slot the view visits
    // found while the lists are filled, over the boxes they keep: whether none has a NaN, and the
    // one layer all of them are in (none when they are in two or more, or there is no box)
    bool dynamicAllFinite = true;
    std::optional<ContactLayerId> dynamicOneLayer;
    // the sweep along the axis of widest spread: dynamic indices by layer group, then by their
    // box's lower end; then the overlapping index pairs
    DynamicArray<uint32_t> sweepOrder;
    // whether sweepOrder holds every dynamic index of the last pass (no box had a NaN): boxes
    // move little from step to step, so that order is sorted again in about one pass
    bool sweepOrderWhole = false;
    DynamicArray<DynamicPair> overlappingPairs;
    // many boxes swept as one are cut into slabs along a second axis: where each slab's run of
    // sweep-ordered indices starts, and the runs
    DynamicArray<uint32_t> slabStarts;
    DynamicArray<uint32_t> slabEntries;
    // the layers met and where each layer's run starts in the grouped sweep order
    DynamicArray<ContactLayerId> distinctLayers;
    DynamicArray<size_t> layerRunStarts;

    ConservativeCollidersScratch();
};

// `box` grown on every side by the contact thresholds and error bound of the entity's
// ContactParams, its point-cloud radius and its far signed-distance reach (each when it has them).
Aabb ExpandConservativeBoundsWithContactPadding(const Aabb& box, const entt::registry& registry, entt::entity entity);
// The same from the entity's components at hand, each null when it has none.
Aabb ExpandConservativeBoundsWithContactPadding(const Aabb& box, const ContactParams* params,
                                                const CPointCloudColliderParams* cloud,
                                                const CRequiresFarSdfEvaluation* far);

// Touching boxes overlap.
bool AabbsOverlap(const Aabb& a, const Aabb& b);

// Diagnostic for callers that want it (no step runs it): logs on the info channel when the
// entity's padded current bounds leave its conservative step box, by how far; an island checks
// each of its actors. Nothing while the warning channel is off.
TAVIK_API void CheckConservativeStepBounds(const entt::registry& registry, entt::entity entity);

namespace contact {

// Whether no step box would be read this step: no static collider, no point-cloud actor, no two
// layers of the actors with step boxes that may touch (each actor in a layer), and no debug draw
// of the boxes (`use.drawn`). The broad phase then lists nothing whatever the boxes. When so,
// `use` keeps how many actors had a layer and a box.
bool StepBoundsUnread(entt::registry& registry, CStepBoundsUse& use);
// Every step box the whole space.
void UnboundStepBounds(entt::registry& registry);

// Rebuilds every CConservativePotentialColliders list: static colliders into the Async lists of
// contact-using dynamic actors, dynamic colliders into the Sync lists, through the filter table.
void UpdateConservativePotentialColliders(entt::registry& registry);

}  // namespace contact

}  // namespace tavik
