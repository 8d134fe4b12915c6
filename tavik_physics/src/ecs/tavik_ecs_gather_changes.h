#pragma once
// Counts, for each kind of lookup kept from step to step, every emplace, replacement and removal
// of a component of the types it reads, over all entities: a kept lookup stands while its count
// does. A storage moves a value only when it removes one or grows, and both count; a replaced
// value can change what a lookup found (a tag's, a record's tables). Each storage counts its own
// changes (no listener is called, no add is locked) and a kind's count is their sum; a removal of
// all of a storage's values at once counts as one.
#include <ecs/tavik_ecs_pools.h>
#include <tavik_core/ecs/registry.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavik::ecs {

// The kinds of kept lookups, each with a count of its own: one kind's churn leaves another's standing.
enum class GatherKind : std::size_t { RigidLanes, IslandLookups, Count };

struct CGatherChanges {
    // per kind, the storages of the types it reads, each once
    std::array<std::vector<const entt::storage_signals*>, std::size_t(GatherKind::Count)> storages;
    std::uint32_t watched = 0;  // bit k: kind k's types are watched
    std::uint32_t paused = 0;   // bit k: kind k keeps nothing (a test switch)

    void Watch(GatherKind kind, entt::storage_signals& storage) {
        std::vector<const entt::storage_signals*>& list = storages[std::size_t(kind)];
        storage.count_changes();
        if (std::find(list.begin(), list.end(), &storage) == list.end()) list.push_back(&storage);
    }
};

// The component types a kept lookup of kind K reads, with their storages looked up together.
template <GatherKind K, typename... T>
struct GatherTypes {
    using Pools = ecs::Pools<T...>;
    using ConstPools = ecs::ConstPools<T...>;
    // Counts the changes of these types from now on. Only one thread may run it (it adds to the
    // context and to the storages' counts).
    static void Watch(entt::registry& registry) {
        CGatherChanges* changes = registry.ctx().find<CGatherChanges>();
        if (changes == nullptr) changes = &registry.ctx().emplace<CGatherChanges>();
        changes->watched |= std::uint32_t(1) << std::size_t(K);
        (changes->Watch(K, registry.storage<T>().signals()), ...);
    }
};

// What no count equals: nothing is watched, so nothing may be kept.
inline constexpr std::uint64_t kUnwatched = ~std::uint64_t(0);

// The count of kind K's changes, or kUnwatched before anything watches them.
template <GatherKind K>
std::uint64_t GatherChangeCount(const entt::registry& registry) {
    const CGatherChanges* changes = registry.ctx().find<CGatherChanges>();
    const std::uint32_t bit = std::uint32_t(1) << std::size_t(K);
    if (changes == nullptr || (changes->watched & bit) == 0 || (changes->paused & bit) != 0) return kUnwatched;
    std::uint64_t count = 0;
    for (const entt::storage_signals* storage : changes->storages[std::size_t(K)]) count += storage->change_count();
    return count;
}

// Test switch: while paused, kind K's count reads kUnwatched, so that its lookups are made anew
// at each use; the storages go on counting.
template <GatherKind K>
void PauseGatherKeeping(entt::registry& registry, bool paused) {
    CGatherChanges* changes = registry.ctx().find<CGatherChanges>();
    if (changes == nullptr) changes = &registry.ctx().emplace<CGatherChanges>();
    const std::uint32_t bit = std::uint32_t(1) << std::size_t(K);
    changes->paused = paused ? changes->paused | bit : changes->paused & ~bit;
}

}  // namespace tavik::ecs
