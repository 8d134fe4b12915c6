#pragma once
// A question about a few entities' lists answered over a whole small storage: when every list it
// holds is empty, so is each of those entities', without a lookup per entity.
#include <tavik_core/ecs/registry.h>

#include <cstddef>

namespace tavik::ecs {

// True when the U storage is missing, or holds at most `most` components in one page all of which
// are `empty`; false otherwise (the caller asks its entities one by one). It reads every entity's
// component: the caller makes sure none is written meanwhile.
template <typename U, typename Empty>
bool HoldsOnlyEmpty(const entt::registry& registry, std::size_t most, const Empty& empty) {
    const auto* storage = registry.storage<U>();
    if (storage == nullptr) return true;
    const std::size_t n = storage->size();
    if (n > most) return false;
    if (n == 0) return true;
    // a storage of one page is one array (a larger one is left to the caller)
    const U* run = &storage->element_at(0);
    if (&storage->element_at(n - 1) != run + (n - 1)) return false;
    for (std::size_t pos = 0; pos < n; ++pos)
        if (!empty(run[pos])) return false;
    return true;
}

// Beside an island of `entities` actors, the storage size up to which a scan costs less than the
// island's lookups.
constexpr std::size_t ScanLimit(std::size_t entities) { return 2 * entities + 16; }

}  // namespace tavik::ecs
