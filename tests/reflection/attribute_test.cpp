#include <typlex/attribute.h>
#include <typlex/json.h>
#include <typlex/struct_type_info.h>

#include "typlex_test_support.h"

#include <string>
#include <vector>

namespace {

const Typlex::StructTypeInfo& StructOf(const Typlex::TypeInfo* info) {
    return static_cast<const Typlex::StructTypeInfo&>(*info);
}

std::vector<std::string> FieldNames(const Typlex::StructTypeInfo& info) {
    std::vector<std::string> names;
    for (const Typlex::FieldTypeInfo* field : info.fields) names.push_back(field->name);
    return names;
}

TEST(TyplexAttribute, KindsAreStructsDerivedFromAttribute) {
    const struct {
        const Typlex::TypeInfo* info;
        Typlex::TypeId id;
        const char* name;
        std::vector<std::string> fields;
        bool constructible;
    } cases[] = {
        {Typlex::Attribute_DoNotSerialize::GetTypeInfo(), Typlex::Attribute_DoNotSerialize::GetTypeId(),
         "Typlex::Attribute_DoNotSerialize", {}, true},
        {Typlex::Attribute_DoNotSerializeDefaults::GetTypeInfo(), Typlex::Attribute_DoNotSerializeDefaults::GetTypeId(),
         "Typlex::Attribute_DoNotSerializeDefaults", {"recursive"}, true},
        {Typlex::Attribute_OnChanged::GetTypeInfo(), Typlex::Attribute_OnChanged::GetTypeId(),
         "Typlex::Attribute_OnChanged", {}, false},
        {Typlex::Attribute_JsonString::GetTypeInfo(), Typlex::Attribute_JsonString::GetTypeId(),
         "Typlex::Attribute_JsonString", {}, true},
        {Typlex::Attribute_IgnoreExtraneousFields::GetTypeInfo(), Typlex::Attribute_IgnoreExtraneousFields::GetTypeId(),
         "Typlex::Attribute_IgnoreExtraneousFields", {}, true},
        {Typlex::Attribute_UIntRange::GetTypeInfo(), Typlex::Attribute_UIntRange::GetTypeId(),
         "Typlex::Attribute_UIntRange", {"min", "max"}, false},
        {Typlex::Attribute_IntRange::GetTypeInfo(), Typlex::Attribute_IntRange::GetTypeId(),
         "Typlex::Attribute_IntRange", {"min", "max"}, false},
        {Typlex::Attribute_FloatRange::GetTypeInfo(), Typlex::Attribute_FloatRange::GetTypeId(),
         "Typlex::Attribute_FloatRange", {"min", "max"}, false},
        {Typlex::Attribute_PreviouslyKnownAs::GetTypeInfo(), Typlex::Attribute_PreviouslyKnownAs::GetTypeId(),
         "Typlex::Attribute_PreviouslyKnownAs", {}, false},
    };
    const Typlex::TypeInfo* base = Typlex::Attribute::GetTypeInfo();
    EXPECT_STREQ(base->nameWithNamespace, "Typlex::Attribute");
    EXPECT_NE(base->_constructInPlace, nullptr);
    for (const auto& c : cases) {
        const Typlex::StructTypeInfo& info = StructOf(c.info);
        EXPECT_EQ(info.coreType, Typlex::CT_struct);
        EXPECT_STREQ(info.nameWithNamespace, c.name);
        EXPECT_EQ(info.typeId, c.id) << c.name;
        EXPECT_EQ(info.typeId, Typlex::ComputeTypeId(c.name));
        EXPECT_EQ(info.baseClasses, (std::vector<const Typlex::StructTypeInfo*>{&StructOf(base)})) << c.name;
        EXPECT_EQ(FieldNames(info), c.fields) << c.name;
        EXPECT_EQ(info._constructInPlace != nullptr, c.constructible) << c.name;
        EXPECT_NE(info._copyConstructInPlace, nullptr) << c.name;
        EXPECT_FALSE(info.IsMemCopySafe()) << c.name;
    }
}

TEST(TyplexAttribute, AttributeObjectsHaveTheirJsonForm) {
    const Typlex::Attribute_FloatRange range(0, 1.5);
    EXPECT_EQ(Typlex::detail::SaveToJsonString(&range, *range.GetFinalTypeInfo(), false), R"({"max":1.5,"min":0})");
    const Typlex::Attribute_DoNotSerializeDefaults defaults;
    EXPECT_EQ(Typlex::detail::SaveToJsonString(&defaults, *defaults.GetFinalTypeInfo(), false), R"({"recursive":true})");
    const Typlex::Attribute_IntRange ints(-2, 3);
    auto* copy = static_cast<Typlex::Attribute_IntRange*>(ints.GetFinalTypeInfo()->Clone(&ints));
    EXPECT_EQ(copy->min, -2);
    EXPECT_EQ(copy->GetFinalTypeId(), Typlex::Attribute_IntRange::GetTypeId());
    ints.GetFinalTypeInfo()->Delete(copy);
}

TEST(TyplexAttribute, PreviouslyKnownAsHoldsOneName) {
    const Typlex::Attribute_PreviouslyKnownAs alias("stableNeoHookean");
    EXPECT_EQ(alias.previousNames, (std::vector<std::string>{"stableNeoHookean"}));
}

}  // namespace
