#pragma once
// Declarations of reflected types. A declaration builds the type's single type info the first
// time anything asks for it (thread-safe, once); a maker that throws leaves it unmade, and the
// next request runs the maker again.
//
//   TX_BeginEnum(tavik::TimeStep, "tavik::TimeStep")
//       TX_EnumItem(Current)
//       TX_Attribute(Typlex::Attribute_PreviouslyKnownAs("Now"))   // on the item before it
//   TX_EndEnum
//
//   TX_BeginStruct(tavik::Params, "tavik::Params", false)
//       TX_Attribute(Typlex::Attribute_IgnoreExtraneousFields())  // before any base or field: on the struct
//       TX_Base(tavik::BaseParams)
//       TX_Field(density)
//       TX_Attribute(Typlex::Attribute_FloatRange(0, 1e5))         // after a field: on that field
//   TX_EndStruct
//
// Enum and out-of-class struct declarations sit at global scope. Templates are named from their
// arguments: TX_BeginStructTemplate((tavik::TimeStep S), (tavik::CRigidVel<S>), "tavik::CRigidVel",
// (Typlex::TemplateValue<S>), true). Classes with a static GetTypeInfo use TX_BeginMemberStruct in
// a source file; BaseObject subclasses add TX_BaseObjectMembers() to their class.
#include <typlex/attribute.h>
#include <typlex/enum_type_info.h>
#include <typlex/primitive_type_info.h>
#include <typlex/struct_type_info.h>
#include <typlex/type_name.h>
#include <typlex/type_traits.h>

#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>

namespace Typlex::detail {

// Value of an enumerator as stored in an item: signed underlying types sign-extend.
template <typename E>
constexpr uint64_t EnumBits(E value) {
    return uint64_t(std::underlying_type_t<E>(value));
}

// The enum type info of E over the primitive of its underlying type, with E's lifetime operations.
template <typename E>
EnumTypeInfo* BeginEnumDeclaration(const char* fullName) {
    EnumTypeInfo* info =
        MakeEnum(fullName, typeid(E), *GetPrimitiveInfo(PrimitiveCoreTypeOf<std::underlying_type_t<E>>()));
    InitTypeInfoFunctionPointers<E>(*info);
    return info;
}

// Makes `value` what the enumeration's construct operation stores.
template <typename E>
void SetEnumDefault(EnumTypeInfo& info, E value) {
    static E s_default;
    s_default = value;
    info._constructInPlace = [](void* storage) { new (storage) E(s_default); };
}

// Ends an enumeration's declaration: a new value names an item, the first one when 0 names none,
// so that what the library makes reads back wherever values must name items.
template <typename E>
void EndEnumDeclaration(EnumTypeInfo& info) {
    if (!info.items.empty() && !info.FindItemByValue(0))
        SetEnumDefault(info, static_cast<E>(std::underlying_type_t<E>(info.items.front().value)));
}

// The struct type info of S with S's size, alignment and lifetime operations.
template <typename S>
StructTypeInfo* BeginStructDeclaration(const char* fullName, bool isMemCopySafe) {
    StructTypeInfo* info = MakeStructImpl(fullName, typeid(S), sizeof(S), alignof(S), isMemCopySafe);
    InitTypeInfoFunctionPointers<S>(*info);
    return info;
}

// Byte offset of the base B inside S.
template <typename S, typename B>
uint64_t BaseOffset() {
    alignas(S) static const unsigned char s_storage[sizeof(S)] = {};
    const S* object = reinterpret_cast<const S*>(s_storage);
    return uint64_t(reinterpret_cast<const unsigned char*>(static_cast<const B*>(object)) - s_storage);
}

template <typename S, typename B>
void AddBaseClassOf(StructTypeInfo& info) {
    static_assert(std::is_base_of_v<B, S>, "TX_Base names a class that is not a base");
    const TypeInfo* base = TyplexTypeTraits<B>::GetTypeInfo();
    if (base->coreType != CT_struct) throw std::runtime_error("Base class is not a reflected struct");
    AddBaseClass(info, static_cast<const StructTypeInfo&>(*base), BaseOffset<S, B>());
}

template <typename S, typename C, typename M>
void AddFieldOf(StructTypeInfo& info, const char* name, M C::*member) {
    AddField(info, name, OffsetOf<S>(member), *TyplexTypeTraits<std::remove_cv_t<M>>::GetTypeInfo());
}

// A member that holds a value without being a field: its bytes travel in the raw form and are
// never cleared as padding.
template <typename S, typename C, typename M>
void AddHiddenMemberOf(StructTypeInfo& info, M C::*member) {
    const TypeInfo* type = TyplexTypeTraits<std::remove_cv_t<M>>::GetTypeInfo();
    info.hiddenMembers.push_back({OffsetOf<S>(member), type});
    info.checksRawCopies = info.checksRawCopies || type->ChecksRawCopies();
}

}  // namespace Typlex::detail

#define TX_UNPAREN(...) __VA_ARGS__

#define TX_BeginEnum(EnumType, fullName)                                                       \
    template <>                                                                                \
    struct TyplexTypeTraits<EnumType> {                                                        \
        static const ::Typlex::TypeInfo* GetTypeInfo() {                                       \
            static const ::Typlex::TypeInfo* s_typeInfo = IMPL_MakeTypeInfo();                 \
            return s_typeInfo;                                                                 \
        }                                                                                      \
        static const ::Typlex::EnumTypeInfo* IMPL_MakeTypeInfo() {                             \
            using TX_Type = EnumType;                                                          \
            ::Typlex::EnumTypeInfo* tx_info = ::Typlex::detail::BeginEnumDeclaration<TX_Type>(fullName);
#define TX_EnumItem(item) ::Typlex::detail::AddEnumItem(*tx_info, #item, ::Typlex::detail::EnumBits(TX_Type::item));
#define TX_EndEnum                                                  \
    ::Typlex::detail::EndEnumDeclaration<TX_Type>(*tx_info);        \
    return tx_info;                                                 \
    }                                                               \
    };

// Attaches a new attribute (made for the process) at the current position of the declaration.
#define TX_Attribute(...) ::Typlex::detail::AddAttribute(*tx_info, new __VA_ARGS__);

#define TX_IMPL_StructMaker(StructType, fullNameExpr, memCopySafe)                                    \
    static const ::Typlex::TypeInfo* s_typeInfo = [] {                                                \
        using TX_Type = StructType;                                                                   \
        ::Typlex::StructTypeInfo* tx_info =                                                           \
            ::Typlex::detail::BeginStructDeclaration<TX_Type>(fullNameExpr, memCopySafe);

#define TX_BeginStruct(StructType, fullName, memCopySafe)    \
    template <>                                              \
    struct TyplexTypeTraits<StructType> {                    \
        static const ::Typlex::TypeInfo* GetTypeInfo() {     \
            TX_IMPL_StructMaker(StructType, fullName, memCopySafe)

#define TX_BeginStructTemplate(TemplateParams, StructType, templateName, TemplateArgs, memCopySafe)          \
    template <TX_UNPAREN TemplateParams>                                                                      \
    struct TyplexTypeTraits<TX_UNPAREN StructType> {                                                          \
        static const ::Typlex::TypeInfo* GetTypeInfo() {                                                      \
            static const ::Typlex::TypeInfo* s_typeInfo = [] {                                                \
                using TX_Type = TX_UNPAREN StructType;                                                        \
                std::string tx_args;                                                                          \
                ::Typlex::detail::AppendTemplateArgStr<TX_UNPAREN TemplateArgs>(tx_args);                     \
                ::Typlex::StructTypeInfo* tx_info = ::Typlex::detail::BeginStructDeclaration<TX_Type>(        \
                    ::Typlex::detail::MakeTemplateTypeName(templateName, tx_args.c_str()), memCopySafe);
#define TX_BeginClassTemplate TX_BeginStructTemplate

#define TX_Base(BaseType) ::Typlex::detail::AddBaseClassOf<TX_Type, BaseType>(*tx_info);
#define TX_Field(member) ::Typlex::detail::AddFieldOf<TX_Type>(*tx_info, #member, &TX_Type::member);
// Keeps an unreflected member's bytes in the raw form of a memcpy-safe record.
#define TX_HiddenMember(member) ::Typlex::detail::AddHiddenMemberOf<TX_Type>(*tx_info, &TX_Type::member);
// Replaces an inherited field of the same name.
#define TX_ReplaceField(member)                      \
    ::Typlex::detail::RemoveField(*tx_info, #member); \
    TX_Field(member)

#define TX_EndStruct                     \
    ::Typlex::FinalizeStruct(*tx_info);  \
    return tx_info;                      \
    }();                                 \
    return s_typeInfo;                   \
    }                                    \
    };
// Ends a struct declaration keeping the declared memcpy-safe wish.
#define TX_EndStructKeepWish \
    return tx_info;          \
    }();                     \
    return s_typeInfo;       \
    }                        \
    };

// Member form: defines StructType::GetTypeInfo(), declared in the class.
#define TX_BeginMemberStruct(StructType, fullName, memCopySafe) \
    const ::Typlex::TypeInfo* StructType::GetTypeInfo() {       \
        TX_IMPL_StructMaker(StructType, fullName, memCopySafe)
#define TX_EndMemberStruct              \
    ::Typlex::FinalizeStruct(*tx_info); \
    return tx_info;                     \
    }();                                \
    return s_typeInfo;                  \
    }

// Members of a BaseObject subclass naming its own type; GetTypeInfo is defined by a declaration.
#define TX_BaseObjectMembers()                                                              \
    static const ::Typlex::TypeInfo* GetTypeInfo();                                         \
    static ::Typlex::TypeId GetTypeId() {                                                   \
        static const ::Typlex::TypeId s_typeTypeId = GetTypeInfo()->typeId;                 \
        return s_typeTypeId;                                                                \
    }                                                                                       \
    const ::Typlex::TypeInfo* GetFinalTypeInfo() const override { return GetTypeInfo(); }   \
    ::Typlex::TypeId GetFinalTypeId() const override { return GetTypeId(); }
