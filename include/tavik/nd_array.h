#pragma once
// Fixed-size arrays held inline; NdArray<float, 3> is the point and vector type.
#include <cstddef>

namespace tavik {

// N values of T (one dimension), or R x C values stored row by row (two dimensions), held inline
// without allocator. An aggregate: NdArray<float, 3>{1, 2, 3} lists the values in order,
// NdArray<float, 3>{} is all zero, and it copies byte for byte when T does.
template <typename T, size_t... Dims>
struct NdArray {
    static_assert(sizeof...(Dims) == 1 || sizeof...(Dims) == 2, "an NdArray has one or two dimensions");
    static_assert(((Dims > 0) && ...), "an NdArray has no empty dimension");

    static constexpr size_t kRank = sizeof...(Dims);
    static constexpr size_t kSize = (Dims * ...);
    // the bound is spelled out: clang reads an array member of unknown bound as not constant
    static constexpr size_t kDims[kRank] = {Dims...};
    // values per row: the last dimension
    static constexpr size_t kCols = kDims[kRank - 1];

    // One dimension: value i. Two dimensions: row i, so that a[i][j] is the value at (i, j).
    constexpr T& operator[](size_t i) noexcept
        requires(kRank == 1)
    {
        return _values[i];
    }
    constexpr const T& operator[](size_t i) const noexcept
        requires(kRank == 1)
    {
        return _values[i];
    }
    constexpr T* operator[](size_t i) noexcept
        requires(kRank == 2)
    {
        return _values + i * kCols;
    }
    constexpr const T* operator[](size_t i) const noexcept
        requires(kRank == 2)
    {
        return _values + i * kCols;
    }

    // All values, row by row.
    constexpr T* data() noexcept { return _values; }
    constexpr const T* data() const noexcept { return _values; }
    // Number of values (rows x columns for two dimensions).
    static constexpr size_t size() noexcept { return kSize; }
    constexpr T* begin() noexcept { return _values; }
    constexpr const T* begin() const noexcept { return _values; }
    constexpr T* end() noexcept { return _values + kSize; }
    constexpr const T* end() const noexcept { return _values + kSize; }

    // constexpr whenever T's own == is; not declared so, since clang refuses the declaration
    // for a T whose == is not constexpr (Simd lanes) even when it is never called
    friend bool operator==(const NdArray&, const NdArray&) = default;

    // public only so that the type stays an aggregate; use the accessors
    T _values[kSize];
};

}  // namespace tavik
