/*
 * Keeps entities in a dense array, _packed, and a paged table, _sparse, that maps an entity's
 * index to its dense position. Single removals go through remove_at, which tells the listeners
 * while the entity is still present and then lets pop fill the hole with the last entity.
 * Positions are therefore not stable across removals.
 */
#include <tavik_core/ecs/sigh_storage_mixin.h>
#include <tavik_core/ecs/sparse_set.h>
#include <tavik_core/utils/debug_inl.h>

#include <algorithm>

namespace tavik::entt {

basic_sparse_set<entity>::~basic_sparse_set() = default;

void basic_sparse_set<entity>::erase(entity_type e) {
    const size_type pos = try_index(e);
    TAVIK_ASSERT(pos != npos, "Entity %u is not in the set it is erased from.", to_integral(e));
    if (pos != npos) remove_at(pos);
}

bool basic_sparse_set<entity>::remove(entity_type e) {
    const size_type pos = try_index(e);
    if (pos == npos) return false;
    remove_at(pos);
    return true;
}

void basic_sparse_set<entity>::clear() {
    // with no one to tell of each removal the set empties in one sweep, one change to its counts
    if (_signals == nullptr || !_signals->announces_destruction()) {
        // Clearing an empty set leaves the change count as it was.
        if (_signals != nullptr && !_packed.empty()) _signals->count_change();
        return pop_all();
    }
    while (!_packed.empty()) remove_at(_packed.size() - 1);
}

basic_sparse_set<entity>::size_type basic_sparse_set<entity>::push_back(entity_type e) {
    const size_type pos = _packed.size();
    // If this or the append throws, the entry is still null and the set does not hold the entity.
    // The reference outlives the append because it points into a sparse page, not into _packed.
    entity_type& entry = assure_entry(to_entity(e));
    _packed.push_back(e);
    forget_list_hash();
    // The entry packs the dense position with the entity's version: index 9, version 2, appended
    // to a set of four, stores position 4 and version 2 in entry 9.
    entry = entity_traits::construct(static_cast<std::uint32_t>(pos), to_version(e));
    return pos;
}

void basic_sparse_set<entity>::make_room_for(entity_type e) {
    // Makes both allocations that push_back could need for this entity ahead of time. A full set
    // of 8 reserves 16, an empty one without capacity reserves 1.
    assure_entry(to_entity(e));
    // the growth push_back would choose
    if (_packed.size() == _packed.capacity()) _packed.reserve(_packed.size() + std::max<size_type>(_packed.size(), 1));
}

void basic_sparse_set<entity>::remove_at(size_type pos) {
    if (_signals != nullptr) {
        const entity_type e = _packed[pos];
        _signals->destroying(e);
        // a listener may have moved or removed the entity meanwhile
        pos = try_index(e);
        if (pos == npos) return;
    }
    pop(pos);
}

void basic_sparse_set<entity>::pop(size_type pos) {
    const entity_type removed = _packed[pos];
    const entity_type last = _packed.back();
    // the last entity takes the freed position, keeping its own version
    _packed[pos] = last;
    _sparse[to_entity(last) / sparse_page_size][to_entity(last) % sparse_page_size] =
        entity_traits::construct(static_cast<std::uint32_t>(pos), to_version(last));
    // Must follow the write for the last entity: when the removed entity is itself the last, both
    // writes hit the same entry and null has to win.
    _sparse[to_entity(removed) / sparse_page_size][to_entity(removed) % sparse_page_size] =
        entity_type{entity_traits::null_value};
    _packed.pop_back();
    forget_list_hash();
}

void basic_sparse_set<entity>::pop_all() {
    // Resets just the entries of held entities; the pages stay allocated for later insertions.
    for (const entity_type e : _packed)
        _sparse[to_entity(e) / sparse_page_size][to_entity(e) % sparse_page_size] =
            entity_type{entity_traits::null_value};
    _packed.clear();
    forget_list_hash();
}

basic_sparse_set<entity>::entity_type& basic_sparse_set<entity>::assure_entry(size_type i) {
    const size_type page = i / sparse_page_size;
    // Growing the table adds empty page pointers only: a first index in page 3 makes four slots
    // but allocates one page.
    if (page >= _sparse.size()) _sparse.resize(page + 1);
    if (!_sparse[page]) {
        // written once, with null entries: a zeroed page would be written twice
        _sparse[page] = std::make_unique_for_overwrite<entity_type[]>(sparse_page_size);
        std::fill_n(_sparse[page].get(), sparse_page_size, entity_type{entity_traits::null_value});
    }
    return _sparse[page][i % sparse_page_size];
}

}  // namespace tavik::entt
