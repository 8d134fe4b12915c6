#pragma once
// Type infos of the core value types: the allocator-aware string and array, and the fixed arrays
// that hold rotations, lane vectors, points and vectors. All fixed arrays here are memcpy-safe and
// are written as JSON arrays of their values and, on their own, as a 64-bit count and the values.
#include <tavik/dynamic_array.h>
#include <tavik/dynamic_string.h>
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>
#include <tavik_core/utils/inline_array.h>
#include <tavik_core/utils/simd.h>
#include <typlex/array_type_info.h>
#include <typlex/string_type_info.h>
#include <typlex/vector_type_info.h>

#include <cstddef>
#include <string>
#include <typeinfo>

// "tavik::DynamicString", short name "DynamicString": a new string is empty on the default
// allocator, a copy takes the source's allocator, and assigning or reading text keeps the
// target's allocator.
template <>
struct TyplexTypeTraits<tavik::DynamicString> {
    static const Typlex::TypeInfo* GetTypeInfo();
};

// "tavik::Quaternion": the four floats x, y, z, w in this order.
template <>
struct TyplexTypeTraits<tavik::Quaternion> {
    static const Typlex::TypeInfo* GetTypeInfo();
};

// "tavik::Simd<float,4>", short name "Simd<float,4>": the four lanes, lane 0 first.
template <>
struct TyplexTypeTraits<tavik::Simd<float, 4>> {
    static const Typlex::TypeInfo* GetTypeInfo();
};

namespace tavik::detail {

// The fixed array "tavik::NdArray<E,N>" of `count` elements of `element` (E its full name),
// without lifetime operations.
Typlex::FixedArrayTypeInfo* MakeNdArrayTypeInfo(const Typlex::TypeInfo& element, const std::type_info& type,
                                                size_t sizeInBytes, size_t alignment, size_t count);

}  // namespace tavik::detail

// One-dimensional NdArray of any reflected element, e.g. "tavik::NdArray<float,3>" (short name
// "NdArray<float,3>") and "tavik::NdArray<tavik::Simd<float,4>,2>".
template <typename E, size_t N>
struct TyplexTypeTraits<tavik::NdArray<E, N>> {
    static const Typlex::TypeInfo* GetTypeInfo() {
        static const Typlex::TypeInfo* s_typeInfo = [] {
            using T = tavik::NdArray<E, N>;
            Typlex::FixedArrayTypeInfo* info = tavik::detail::MakeNdArrayTypeInfo(
                *TyplexTypeTraits<E>::GetTypeInfo(), typeid(T), sizeof(T), alignof(T), N);
            Typlex::InitTypeInfoFunctionPointers<T>(*info);
            return info;
        }();
        return s_typeInfo;
    }
};

// "tavik::InlineArray<E,N>", short name "InlineArray<E',N>": a resizable array of at most N
// elements, which refuses larger counts in both forms; "tavik::InlineArray<E,N,I>" when only I of
// them lie inside.
template <typename T, size_t N, size_t I>
struct TyplexTypeTraits<tavik::InlineArray<T, N, I>> {
    static const Typlex::TypeInfo* GetTypeInfo() {
        using C = tavik::InlineArray<T, N, I>;
        static const Typlex::TypeInfo* s_typeInfo = [] {
            if constexpr (I == N) {
                return Typlex::MakeDynamicArrayTypeInfo<Typlex::VectorTypeInfo<C>, C, T>("tavik::InlineArray", true);
            } else {
                const std::string name = std::string("tavik::InlineArray<") +
                                         TyplexTypeTraits<T>::GetTypeInfo()->nameWithNamespace + "," +
                                         std::to_string(N) + "," + std::to_string(I) + ">";
                return Typlex::MakeDynamicArrayTypeInfo<Typlex::VectorTypeInfo<C>, C, T>(name.c_str(), false);
            }
        }();
        return s_typeInfo;
    }
};

// "tavik::DynamicArray<E>", short name "DynamicArray<E'>" (E and E' the element's full and short
// names, e.g. "tavik::DynamicArray<int32>"): a new array is empty on the default allocator, a copy
// takes the source's allocator, and resizing keeps the array's own allocator.
template <typename T>
struct TyplexTypeTraits<tavik::DynamicArray<T>> {
    static const Typlex::TypeInfo* GetTypeInfo() {
        static const Typlex::TypeInfo* s_typeInfo =
            Typlex::MakeDynamicArrayTypeInfo<Typlex::VectorTypeInfo<tavik::DynamicArray<T>>, tavik::DynamicArray<T>, T>(
                "tavik::DynamicArray", true);
        return s_typeInfo;
    }
};
