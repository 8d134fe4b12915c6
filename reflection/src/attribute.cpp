/*
 * Registers the attribute kinds with the reflection system through the TX_ macros, so attributes
 * are themselves described by type infos. Each derived kind names Typlex::Attribute as its base;
 * those that carry data list it as reflected fields, and the others are told apart by their type
 * alone. A kind is registered under its own kTypeName, so that constant and the macro have to stay
 * in step.
 */
#include <typlex/attribute.h>
#include <typlex/declare.h>
#include <typlex/string_type_info.h>
#include <typlex/vector_type_info.h>

// every kind is a struct with the base Attribute, never memcpy-safe

TX_BeginMemberStruct(Typlex::Attribute, Typlex::Attribute::kTypeName, false)
TX_EndMemberStruct

TX_BeginMemberStruct(Typlex::Attribute_DoNotSerialize, Typlex::Attribute_DoNotSerialize::kTypeName, false)
    TX_Base(Typlex::Attribute)
TX_EndMemberStruct

TX_BeginMemberStruct(Typlex::Attribute_DoNotSerializeDefaults, Typlex::Attribute_DoNotSerializeDefaults::kTypeName, false)
    TX_Base(Typlex::Attribute)
    TX_Field(recursive)
TX_EndMemberStruct

TX_BeginMemberStruct(Typlex::Attribute_OnChanged, Typlex::Attribute_OnChanged::kTypeName, false)
    TX_Base(Typlex::Attribute)
TX_EndMemberStruct

TX_BeginMemberStruct(Typlex::Attribute_JsonString, Typlex::Attribute_JsonString::kTypeName, false)
    TX_Base(Typlex::Attribute)
TX_EndMemberStruct

TX_BeginMemberStruct(Typlex::Attribute_IgnoreExtraneousFields, Typlex::Attribute_IgnoreExtraneousFields::kTypeName, false)
    TX_Base(Typlex::Attribute)
TX_EndMemberStruct

TX_BeginMemberStruct(Typlex::Attribute_UIntRange, Typlex::Attribute_UIntRange::kTypeName, false)
    TX_Base(Typlex::Attribute)
    TX_Field(min)
    TX_Field(max)
TX_EndMemberStruct

TX_BeginMemberStruct(Typlex::Attribute_IntRange, Typlex::Attribute_IntRange::kTypeName, false)
    TX_Base(Typlex::Attribute)
    TX_Field(min)
    TX_Field(max)
TX_EndMemberStruct

TX_BeginMemberStruct(Typlex::Attribute_FloatRange, Typlex::Attribute_FloatRange::kTypeName, false)
    TX_Base(Typlex::Attribute)
    TX_Field(min)
    TX_Field(max)
TX_EndMemberStruct

TX_BeginMemberStruct(Typlex::Attribute_Units, Typlex::Attribute_Units::kTypeName, false)
    TX_Base(Typlex::Attribute)
    TX_Field(units)
TX_EndMemberStruct

TX_BeginMemberStruct(Typlex::Attribute_DisplayName, Typlex::Attribute_DisplayName::kTypeName, false)
    TX_Base(Typlex::Attribute)
    TX_Field(displayName)
TX_EndMemberStruct

TX_BeginMemberStruct(Typlex::Attribute_PreviouslyKnownAs, Typlex::Attribute_PreviouslyKnownAs::kTypeName, false)
    TX_Base(Typlex::Attribute)
    TX_Field(previousNames)
TX_EndMemberStruct

namespace Typlex {

// Reads the id from the type info on the first call and keeps it in a local static, so nothing is
// looked up while globals are still being set up. C++ lets one thread initialise the static while
// others wait, and later calls just return the stored value.
TypeId Attribute::GetTypeId() {
    static const TypeId s_typeTypeId = GetTypeInfo()->typeId;
    return s_typeTypeId;
}

}  // namespace Typlex
