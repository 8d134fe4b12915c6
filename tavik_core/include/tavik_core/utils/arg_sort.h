#pragma once
// Indices that order a span of values.
#include <tavik/dynamic_array.h>
#include <tavik/span.h>

#include <algorithm>
#include <numeric>

namespace tavik {

// The indices 0 .. n - 1 of `values` ordered by ascending value; equal values in any order.
template <typename Index, typename Value>
DynamicArray<Index> ArgSort(Span<const Value> values) {
    DynamicArray<Index> order(values.size());
    std::iota(order.begin(), order.end(), Index(0));
    std::sort(order.begin(), order.end(), [&values](Index a, Index b) {
        return values[static_cast<size_t>(a)] < values[static_cast<size_t>(b)];
    });
    return order;
}

}  // namespace tavik
