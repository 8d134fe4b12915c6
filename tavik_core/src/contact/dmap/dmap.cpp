#include <tavik_core/contact/dmap/dmap.h>

#include <memory>

namespace tavik::dmap::detail {

ScratchSlices::ScratchSlices(size_t count, Allocator* allocator) : _slices(count, allocator) {
    // a default record's arrays are empty on the default allocator; they move to the scratch
    // before anything is allocated, so no block changes hands
    for (ContactJac& jac : _slices) {
        std::destroy_at(&jac.data);
        std::construct_at(&jac.data, ContactJac::Data{DynamicArray<int>(allocator), DynamicArray<IndexGroup>(allocator),
                                                      DynamicArray<int>(allocator), DynamicArray<float>(allocator)});
    }
}

}  // namespace tavik::dmap::detail
