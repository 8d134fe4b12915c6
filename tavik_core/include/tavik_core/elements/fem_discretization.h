#pragma once
// The element array of one element kind, in element order.
#include <tavik/dynamic_array.h>
#include <tavik/span.h>

namespace tavik {

template <typename E>
struct FemDiscretization {
    using Element = E;
    DynamicArray<E> femElements;
};

// The elements of `discretization`, read-only.
template <typename E>
Span<const E> ElementsOf(const FemDiscretization<E>& discretization) {
    return Span<const E>(discretization.femElements.data(), discretization.femElements.size());
}

}  // namespace tavik
