/*
 * Stores component values of a type known only through a table of operations, in aligned pages
 * whose positions match the entity list of the base set. Removals handle the value first and the
 * entity list last, because size() and the slots are worked out from that list.
 */
#include <tavik_core/ecs/storage.h>

#include <algorithm>
#include <cstring>

namespace tavik::entt {

value_storage::value_storage(const type_info& valueType, const value_ops& ops) noexcept
    : basic_sparse_set(valueType), _ops(&ops) {}

value_storage::~value_storage() {
    const size_type count = size();
    if (_ops->destroy != nullptr)
        for (size_type page = 0; page * page_size < count; ++page)
            _ops->destroy(_pages[page], std::min(page_size, count - page * page_size));
    for (void* page : _pages) ::operator delete(page, std::align_val_t{_ops->align});
}

void value_storage::add_page() {
    // Secures room for the pointer first, so a newly allocated page cannot be lost to a failing
    // push_back.
    _pages.reserve(_pages.size() + 1);
    _pages.push_back(::operator new(_ops->size * page_size, std::align_val_t{_ops->align}));
}

void value_storage::pop_all() {
    // a page per call, last value first, in the order popping them one by one would take
    const size_type count = size();
    if (_ops->destroy_backward != nullptr)
        for (size_type page = (count + page_size - 1) / page_size; page-- > 0;)
            _ops->destroy_backward(_pages[page], std::min(page_size, count - page * page_size));
    basic_sparse_set::pop_all();
}

void value_storage::pop(size_type pos) {
    const size_type last = size() - 1;
    void* const moved = slot(last);
    if (pos != last) {
        // The slot at pos still holds the removed value when relocate receives it, since no
        // destroy call comes before.
        if (_ops->relocate != nullptr)
            _ops->relocate(slot(pos), moved);
        else
            std::memcpy(slot(pos), moved, _ops->size);
    } else if (_ops->destroy != nullptr) {
        _ops->destroy(moved, 1);
    }
    basic_sparse_set::pop(pos);
}

}  // namespace tavik::entt
