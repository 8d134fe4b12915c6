#pragma once
// How code obtains the type info of a native type, and the lifetime operations derived from it.
#include <typlex/primitive_type_info.h>
#include <typlex/type_info.h>

#include <cstddef>
#include <new>
#include <type_traits>

// The type info of T: a class with a static GetTypeInfo() answers through it, scalars through
// their primitive type info; other types get a specialization from their declaration.
template <typename T>
struct TyplexTypeTraits {
    static const Typlex::TypeInfo* GetTypeInfo()
        requires requires { T::GetTypeInfo(); }
    {
        return T::GetTypeInfo();
    }
    static const Typlex::TypeInfo* GetTypeInfo()
        requires(Typlex::PrimitiveCoreTypeOf<T>() != Typlex::X_Invalid)
    {
        return Typlex::GetPrimitiveInfo(Typlex::PrimitiveCoreTypeOf<T>());
    }
};

namespace Typlex {

// Sets the construct, copy-construct and destroy operations of `info` from T; an operation T does
// not support stays null (no default constructor: no construct; not copyable: no copy).
template <typename T>
void InitTypeInfoFunctionPointers(TypeInfo& info) {
    if constexpr (std::is_default_constructible_v<T>)
        info._constructInPlace = [](void* storage) { new (storage) T(); };
    else
        info._constructInPlace = nullptr;
    if constexpr (std::is_copy_constructible_v<T>)
        info._copyConstructInPlace = [](void* storage, const void* source) {
            new (storage) T(*static_cast<const T*>(source));
        };
    else
        info._copyConstructInPlace = nullptr;
    info._destructInPlace = [](void* object) { static_cast<T*>(object)->~T(); };
}

namespace detail {

// Byte offset of `member` inside S (also for classes that are not standard-layout).
template <typename S, typename C, typename M>
size_t OffsetOf(M C::*member) {
    M S::*derivedMember = member;
    alignas(S) static const unsigned char s_storage[sizeof(S)] = {};
    const S* object = reinterpret_cast<const S*>(s_storage);
    return size_t(reinterpret_cast<const unsigned char*>(&(object->*derivedMember)) - s_storage);
}

}  // namespace detail

}  // namespace Typlex
