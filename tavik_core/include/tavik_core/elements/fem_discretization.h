#pragma once
// The element array of one element kind, in element order.
#include <tavik/dynamic_array.h>

namespace tavik {

template <typename E>
struct FemDiscretization {
    using Element = E;
    DynamicArray<E> femElements;
};

}  // namespace tavik
