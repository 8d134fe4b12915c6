#include <tavik_core/contact/dmap/dmap.h>

namespace tavik::dmap::detail {

ScratchSlices::ScratchSlices(size_t count, Allocator* allocator)
    : _slices(count == 0 ? DynamicArray<ContactJac>(size_t(0), allocator) : DynamicArray<ContactJac>(allocator)) {
    // one request of exactly `count` records (an empty span still asks for its minimal block),
    // each record's arrays on the scratch from the start
    _slices.reserve(count);
    for (size_t s = 0; s < count; ++s) _slices.emplace_back(allocator);
}

}  // namespace tavik::dmap::detail
