#pragma once
// Counts, for each kind of lookup kept from step to step, every emplace, replacement and removal
// of a component of the types it reads, over all entities: a kept lookup stands while its count
// does. A storage moves a value only when it removes one or grows, and both pass through these
// signals; a replaced value can change what a lookup found (a tag's, a record's tables).
#include <ecs/tavik_ecs_pools.h>
#include <tavik_core/ecs/registry.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavik::ecs {

// The kinds of kept lookups, each with a count of its own: one kind's churn leaves another's standing.
enum class GatherKind : std::size_t { RigidLanes, IslandLookups, Count };

struct CGatherChanges {
    // a removal's counting connection, and how to undo it
    struct RemovalWatch {
        void (*disconnect)(entt::registry&, entt::connection);
        entt::connection connection;
    };
    std::array<std::uint64_t, std::size_t(GatherKind::Count)> counts{};
    std::uint32_t watched = 0;  // bit k: kind k's types are watched
    std::uint32_t paused = 0;   // bit k: kind k keeps nothing (a test switch)
    std::vector<RemovalWatch> removals;
};

namespace detail {
template <typename T>
void DisconnectRemoval(entt::registry& registry, entt::connection connection) {
    registry.on_destroy<T>().disconnect(connection);
}

template <GatherKind K>
void CountGatherChange(entt::registry& registry, entt::entity) {
    // per-island steps on several workers may add components of different kinds at once
    if (CGatherChanges* changes = registry.ctx().find<CGatherChanges>())
        std::atomic_ref<std::uint64_t>(changes->counts[std::size_t(K)]).fetch_add(1, std::memory_order_relaxed);
}
}  // namespace detail

// The component types a kept lookup of kind K reads, with their storages looked up together.
template <GatherKind K, typename... T>
struct GatherTypes {
    using Pools = ecs::Pools<T...>;
    using ConstPools = ecs::ConstPools<T...>;
    // Counts the changes of these types from now on. Only one thread may run it (it adds to the
    // context and connects to the storages' signals).
    static void Watch(entt::registry& registry) {
        CGatherChanges* changes = registry.ctx().find<CGatherChanges>();
        if (changes == nullptr) changes = &registry.ctx().emplace<CGatherChanges>();
        changes->watched |= std::uint32_t(1) << std::size_t(K);
        (registry.on_construct<T>().connect(&detail::CountGatherChange<K>), ...);
        (registry.on_update<T>().connect(&detail::CountGatherChange<K>), ...);
        (changes->removals.push_back(
             {&detail::DisconnectRemoval<T>, registry.on_destroy<T>().connect(&detail::CountGatherChange<K>)}),
         ...);
    }
};

// Stops counting removals, for a registry torn down whole: no lookup is kept past it, and a storage
// with no one to tell of each removal empties in one sweep (half the teardown of 1000 rigid actors).
inline void StopCountingRemovals(entt::registry& registry) {
    CGatherChanges* changes = registry.ctx().find<CGatherChanges>();
    if (changes == nullptr) return;
    for (const CGatherChanges::RemovalWatch& watch : changes->removals) watch.disconnect(registry, watch.connection);
    changes->removals.clear();
}

// What no count equals: nothing is watched, so nothing may be kept.
inline constexpr std::uint64_t kUnwatched = ~std::uint64_t(0);

// The count of kind K's changes, or kUnwatched before anything watches them.
template <GatherKind K>
std::uint64_t GatherChangeCount(const entt::registry& registry) {
    const CGatherChanges* changes = registry.ctx().find<CGatherChanges>();
    const std::uint32_t bit = std::uint32_t(1) << std::size_t(K);
    if (changes == nullptr || (changes->watched & bit) == 0 || (changes->paused & bit) != 0) return kUnwatched;
    // counted with atomic adds, read with an atomic load
    auto& count = const_cast<std::uint64_t&>(changes->counts[std::size_t(K)]);
    return std::atomic_ref<std::uint64_t>(count).load(std::memory_order_relaxed);
}

// Test switch: while paused, kind K's count reads kUnwatched, so that its lookups are made anew
// at each use; the signals go on counting.
template <GatherKind K>
void PauseGatherKeeping(entt::registry& registry, bool paused) {
    CGatherChanges* changes = registry.ctx().find<CGatherChanges>();
    if (changes == nullptr) changes = &registry.ctx().emplace<CGatherChanges>();
    const std::uint32_t bit = std::uint32_t(1) << std::size_t(K);
    changes->paused = paused ? changes->paused | bit : changes->paused & ~bit;
}

}  // namespace tavik::ecs
