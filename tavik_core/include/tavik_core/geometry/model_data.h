#pragma once
// The model records (public, <tavik/model_data.h>) and the tuple views the code reading them uses.
#include <tavik/model_data.h>
#include <tavik_core/geometry/geometry_utils.h>

namespace tavik {

// A flat array seen as consecutive tuples of N values (points, triangles, tetrahedra); values short
// of a last full tuple are left out.
template <size_t N, typename T>
Span<const NdArray<T, N>> AsTuples(Span<const T> flat) {
    static_assert(sizeof(NdArray<T, N>) == N * sizeof(T));
    return {reinterpret_cast<const NdArray<T, N>*>(flat.data()), flat.size() / N};
}
template <size_t N, typename T>
Span<NdArray<T, N>> AsTuples(Span<T> flat) {
    static_assert(sizeof(NdArray<T, N>) == N * sizeof(T));
    return {reinterpret_cast<NdArray<T, N>*>(flat.data()), flat.size() / N};
}

}  // namespace tavik
