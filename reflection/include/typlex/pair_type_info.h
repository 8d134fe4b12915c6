#pragma once
// Pair type infos (kind CT_other): two members of their own types. JSON is {"key": first,
// "value": second}; bytes are the first member's form followed by the second's. A pair is
// memcpy-safe when both members are and they fill it without any gap.
#include <typlex/type_info.h>
#include <typlex/type_traits.h>

#include <typeinfo>
#include <utility>

namespace Typlex {

class PairTypeInfo : public TypeInfo {
public:
    const TypeInfo* typeT = nullptr;  // first member
    const TypeInfo* typeU = nullptr;  // second member
    uint64_t offsetT = 0;             // byte offsets of the members inside the pair
    uint64_t offsetU = 0;

    // The common schema keys, then "typeT", "typeU", "offsetT" and "offsetU".
    void SerializeTypeInfoImpl(picojson::value& entry, picojson::value& root) const override;
};

namespace detail {

// A new pair type info named "std::pair<T,U>", entered in the id registry; lifetime operations are
// left null. Throws "Type name is too long" past 255 characters.
PairTypeInfo* MakePairTypeInfo(const std::type_info& type, const TypeInfo& typeT, const TypeInfo& typeU,
                               uint64_t sizeInBytes, uint64_t alignment, uint64_t offsetT, uint64_t offsetU);

template <typename T, typename U>
const TypeInfo* MakeStdPairTypeInfo() {
    using P = std::pair<T, U>;
    PairTypeInfo* info = MakePairTypeInfo(typeid(P), *TyplexTypeTraits<T>::GetTypeInfo(),
                                          *TyplexTypeTraits<U>::GetTypeInfo(), sizeof(P), alignof(P),
                                          OffsetOf<P>(&P::first), OffsetOf<P>(&P::second));
    InitTypeInfoFunctionPointers<P>(*info);
    return info;
}

}  // namespace detail

}  // namespace Typlex

template <typename T, typename U>
struct TyplexTypeTraits<std::pair<T, U>> {
    static const Typlex::TypeInfo* GetTypeInfo() {
        static const Typlex::TypeInfo* s_typeInfo = Typlex::detail::MakeStdPairTypeInfo<T, U>();
        return s_typeInfo;
    }
};
