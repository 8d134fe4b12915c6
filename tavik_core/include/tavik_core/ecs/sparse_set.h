#pragma once
// The entity set under every component storage: a packed array of entities and a paged sparse
// array from entity index to packed position. Removal moves the last entity into the freed
// place (swap and pop), so packed positions 0 to size() - 1 are always occupied.
#include <tavik_core/ecs/entity.h>
#include <tavik_core/ecs/type_info.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

namespace tavik::entt {

template <typename Entity>
class basic_sparse_set;

class storage_signals;

template <>
class basic_sparse_set<entity> {
public:
    using entity_type = entity;
    using size_type = std::size_t;
    // Walks the packed array from its last position to its first.
    using iterator = std::reverse_iterator<const entity_type*>;

    // Entries per sparse page: the entry of index i is slot i % 4096 of page i / 4096.
    static constexpr size_type sparse_page_size = 4096;
    // Returned by try_index for an entity the set does not hold.
    static constexpr size_type npos = static_cast<size_type>(-1);

    // An empty set whose elements are of `valueType` (void for a plain entity set).
    explicit basic_sparse_set(const type_info& valueType = type_id<void>()) noexcept : _info(&valueType) {}
    virtual ~basic_sparse_set();
    basic_sparse_set(const basic_sparse_set&) = delete;
    basic_sparse_set& operator=(const basic_sparse_set&) = delete;

    // The type of the elements the set stands for.
    const type_info& type() const noexcept { return *_info; }
    // Number of entities held.
    size_type size() const noexcept { return _packed.size(); }
    bool empty() const noexcept { return _packed.empty(); }
    // The entities in packed order; size() of them.
    const entity_type* data() const noexcept { return _packed.data(); }
    // Reverse packed order: the last entity first.
    iterator begin() const noexcept { return iterator(_packed.data() + _packed.size()); }
    iterator end() const noexcept { return iterator(_packed.data()); }

    // Whether the set holds `e`: its index has an entry and the stored version equals its own.
    [[gnu::always_inline]] bool contains(entity_type e) const noexcept { return try_index(e) != npos; }
    // Packed position of `e`, which the set must hold.
    size_type index(entity_type e) const noexcept {
        const size_type i = to_entity(e);
        return to_entity(_sparse[i / sparse_page_size][i % sparse_page_size]);
    }
    // Packed position of `e`, or npos when the set does not hold it. Every component lookup
    // comes here, a few hundred times per body and step: inlined, it costs no call.
    [[gnu::always_inline]] size_type try_index(entity_type e) const noexcept {
        const entity_type* entry = sparse_entry(e);
        // the null entry carries the reserved version, which no held entity has
        return entry != nullptr && to_version(*entry) == to_version(e) &&
                       to_integral(*entry) != entity_traits::null_value
                   ? to_entity(*entry)
                   : npos;
    }

    // Removes `e`, which the set must hold (a failed check otherwise, which then removes nothing).
    void erase(entity_type e);
    // Removes `e` when held; true when it was.
    bool remove(entity_type e);
    // Removes every entity, last first.
    void clear();
    // Closes holes left by in-place removal. Every set removes by swap and pop, so there are
    // none and nothing moves.
    void compact() noexcept {}

    // A hash of the packed list that its one user (the capture) handed back, kept until the list
    // next changes: every push and pop forgets it, so a set found unchanged is not hashed again.
    // Sets of one registry may be hashed and kept over many threads, each set by one thread.
    bool find_list_hash(std::uint64_t& hash) const noexcept {
        if (!_list_hash_known.load(std::memory_order_acquire)) return false;
        hash = _list_hash.load(std::memory_order_relaxed);
        return true;
    }
    void keep_list_hash(std::uint64_t hash) const noexcept {
        _list_hash.store(hash, std::memory_order_relaxed);
        _list_hash_known.store(true, std::memory_order_release);
    }

protected:
    // Appends `e`, which the set must not hold, and returns its packed position.
    size_type push_back(entity_type e);
    // Makes room for `e` (its sparse page, one more packed place), so that push_back(e) cannot throw.
    // Inlined: every emplacement comes here, and the room is mostly there.
    [[gnu::always_inline]] void reserve_for(entity_type e) {
        if (sparse_entry(e) == nullptr || _packed.size() == _packed.capacity()) make_room_for(e);
    }
    // push_back of `e` after reserve_for(e): the page and the packed place are there.
    [[gnu::always_inline]] size_type push_back_reserved(entity_type e) {
        const size_type pos = _packed.size();
        const size_type i = to_entity(e);
        _packed.push_back(e);
        forget_list_hash();
        _sparse[i / sparse_page_size][i % sparse_page_size] =
            entity_traits::construct(static_cast<std::uint32_t>(pos), to_version(e));
        return pos;
    }
    // Removes the entity at packed position `pos` by moving the last one into its place.
    // Value storages override it to move their values along.
    virtual void pop(size_type pos);
    // Removes every entity at once, as popping them last first would.
    virtual void pop_all();
    // Signals announced before each removal (by erase, remove or clear); none when null.
    void attach(storage_signals* signals) noexcept { _signals = signals; }

private:
    [[gnu::always_inline]] void forget_list_hash() noexcept { _list_hash_known.store(false, std::memory_order_relaxed); }
    // Announces the removal of the entity at `pos`, then pops it unless a listener took it away.
    void remove_at(size_type pos);

    [[gnu::always_inline]] const entity_type* sparse_entry(entity_type e) const noexcept {
        const size_type i = to_entity(e);
        const size_type page = i / sparse_page_size;
        return page < _sparse.size() && _sparse[page] ? &_sparse[page][i % sparse_page_size] : nullptr;
    }
    // The entry of index `i`, allocating its page (filled with null entries) when missing.
    entity_type& assure_entry(size_type i);
    void make_room_for(entity_type e);

    std::vector<std::unique_ptr<entity_type[]>> _sparse;
    std::vector<entity_type> _packed;
    const type_info* _info;
    storage_signals* _signals = nullptr;
    mutable std::atomic<std::uint64_t> _list_hash{0};
    mutable std::atomic<bool> _list_hash_known{false};
};

}  // namespace tavik::entt
