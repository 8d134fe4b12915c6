/*
 * Hands out entity handles made of an index and a version, and owns the component storages. A live
 * slot in _entities holds its own handle, while a destroyed one holds the null index and the
 * version its next user will get, with its index waiting in _free. Destruction first takes the
 * entity out of each storage and only then gives up the slot.
 */
#include <tavik_core/ecs/registry.h>
#include <tavik_core/utils/debug_inl.h>

namespace tavik::entt {

basic_registry<entity>::~basic_registry() {
    // storages last created first, so a value may still reach storages made before its own
    while (!_poolOrder.empty()) {
        _pools[_poolOrder.back()].reset();
        _poolOrder.pop_back();
    }
}

entity basic_registry<entity>::create() {
    TAVIK_ASSERT(alive() < _limit, "A registry holds at most %zu entities.", _limit);
    if (alive() >= _limit) return null;
    // Freed indices are reused last in, first out, with the version that destroy already advanced,
    // so the new handle differs from the old one.
    if (!_free.empty()) {
        const std::uint32_t i = _free.back();
        _free.pop_back();
        _entities[i] = entity_traits::construct(i, to_version(_entities[i]));
        return _entities[i];
    }
    if (_entities.size() >= entity_traits::entity_mask) return null;
    const std::size_t i = _entities.size();
    _entities.push_back(entity_traits::construct(static_cast<std::uint32_t>(i), 0));
    return _entities.back();
}

void basic_registry<entity>::destroy(entity_type e) {
    TAVIK_ASSERT(valid(e), "Entity %u is not alive in this registry.", to_integral(e));
    if (!valid(e)) return;
    // by position: a destruction listener may add storages meanwhile
    for (std::size_t k = 0; k < _poolOrder.size(); ++k) _pools[_poolOrder[k]]->remove(e);
    // a listener may have destroyed the entity itself
    if (!valid(e)) return;
    const std::uint32_t i = to_entity(e);
    const std::uint32_t next = entity_traits::next_version(to_version(e));
    // A version back at 0 would let old handles to this index match again, so the slot is never
    // put on _free.
    if (next == 0) {
        _entities[i] = entity_traits::construct(entity_traits::entity_mask, entity_traits::version_mask);
        ++_retired;
        return;
    }
    // Reserving first means the push_back below cannot throw after the slot has been marked dead.
    _free.reserve(_free.size() + 1);
    _entities[i] = entity_traits::construct(entity_traits::entity_mask, next);
    _free.push_back(i);
}

basic_sparse_set<entity>& basic_registry<entity>::add_storage(id_type id, common_type* (*make)(basic_registry&)) {
    // Runs before _pools is touched, so a throwing make stores nothing. Storages that make itself
    // adds come earlier in _poolOrder and are therefore destroyed later than this one.
    std::unique_ptr<common_type> pool(make(*this));
    if (id >= _pools.size()) _pools.resize(id + 1);
    _poolOrder.reserve(_poolOrder.size() + 1);
    _pools[id] = std::move(pool);
    _poolOrder.push_back(id);
    return *_pools[id];
}

// Traps only if the assertion handler returns true; otherwise control goes back to the caller.
void basic_registry<entity>::report_present(entity_type e) {
    if (OnAssertionFailure(__FILE__, __LINE__, "!pool.contains(e)", "Entity %u already has the component.",
                           to_integral(e)))
        __builtin_trap();
}

void basic_registry<entity>::report_missing(entity_type e) {
    if (OnAssertionFailure(__FILE__, __LINE__, "pool && pool->contains(e)", "Entity %u does not have the component.",
                           to_integral(e)))
        __builtin_trap();
}

}  // namespace tavik::entt
