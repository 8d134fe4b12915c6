#pragma once
// The partition of an island's top-level actors into groups that may touch in the coming step,
// which the pre-step's split pass turns into islands.
#include <tavik_core/ecs/registry.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace tavik::island {

// Scratch of PartitionActors, kept from call to call so that a warm split allocates nothing.
struct PartitionScratch {
    std::vector<int32_t> positions;  // by entity index: a position in the actor list, checked on use
    std::vector<int32_t> parents;    // by partition number: the number it joined, itself for a root
};

// Partition numbers of the top-level `actors` into `partitions` (one per actor): equal exactly
// for actors joined by a chain of potential two-way colliders (nested actors' colliders count for
// their top-level ancestor). Actors take numbers in list order, an actor first reached through a
// collider takes the number of the one scanning it, and of two partitions that meet the larger
// number joins the smaller. Returns the numbers handed out and the joins; their difference is
// the number of distinct partitions.
std::pair<int32_t, int32_t> PartitionActors(const entt::registry& registry, const std::vector<entt::entity>& actors,
                                            std::vector<int32_t>& partitions, PartitionScratch& scratch);

}  // namespace tavik::island
