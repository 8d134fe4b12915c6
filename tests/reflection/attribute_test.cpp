/*
 * Checks that attributes are themselves reflected structs and that they attach to the right part
 * of a type. The first tests look at the attribute kinds alone: their descriptions, JSON forms and
 * copies. Later tests assemble struct and enum descriptions by hand, where call order matters
 * because AddAttribute applies to the field or item added last, or to the type itself if there is
 * none yet. The results are then observed through validation, JSON output and lookups.
 */
#include <typlex/attribute.h>
#include <typlex/enum_type_info.h>
#include <typlex/json.h>
#include <typlex/primitive_type_info.h>
#include <typlex/struct_type_info.h>
#include <typlex/vector_type_info.h>

#include "support/typlex_io.h"

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace attribute_test {

using tavik::test::ExpectThrowText;

// The cast is unchecked, so info must be non-null and describe a struct.
const Typlex::StructTypeInfo& StructOf(const Typlex::TypeInfo* info) {
    return static_cast<const Typlex::StructTypeInfo&>(*info);
}

// Names come back in the order of the fields list, so comparisons with the result also check the
// declaration order.
std::vector<std::string> FieldNames(const Typlex::StructTypeInfo& info) {
    std::vector<std::string> names;
    for (const Typlex::FieldTypeInfo* field : info.fields) names.push_back(field->name);
    return names;
}

TEST(TyplexAttribute, KindsAreStructsDerivedFromAttribute) {
    // The last column is false for kinds without a default construction function. OnChanged lists
    // no fields although it holds a callback, because that member is not reflected.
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
        {Typlex::Attribute_Units::GetTypeInfo(), Typlex::Attribute_Units::GetTypeId(), "Typlex::Attribute_Units",
         {"units"}, false},
        {Typlex::Attribute_DisplayName::GetTypeInfo(), Typlex::Attribute_DisplayName::GetTypeId(),
         "Typlex::Attribute_DisplayName", {"displayName"}, false},
        {Typlex::Attribute_PreviouslyKnownAs::GetTypeInfo(), Typlex::Attribute_PreviouslyKnownAs::GetTypeId(),
         "Typlex::Attribute_PreviouslyKnownAs", {"previousNames"}, false},
    };
    const Typlex::TypeInfo* base = Typlex::Attribute::GetTypeInfo();
    EXPECT_STREQ(base->nameWithNamespace, "Typlex::Attribute");
    // The base can be default constructed even though several kinds derived from it cannot.
    EXPECT_NE(base->_constructInPlace, nullptr);
    for (const auto& c : cases) {
        const Typlex::StructTypeInfo& info = StructOf(c.info);
        EXPECT_EQ(info.coreType, Typlex::CT_struct);
        EXPECT_STREQ(info.nameWithNamespace, c.name);
        EXPECT_EQ(info.typeId, c.id) << c.name;
        // The id must also be computable from the name alone, without having the type at hand.
        EXPECT_EQ(info.typeId, Typlex::ComputeTypeId(c.name));
        // Bases are compared by address, so this also requires the kind to refer to the same
        // description that Attribute::GetTypeInfo returns.
        EXPECT_EQ(info.baseClasses, (std::vector<const Typlex::StructTypeInfo*>{&StructOf(base)})) << c.name;
        EXPECT_EQ(FieldNames(info), c.fields) << c.name;
        EXPECT_EQ(info._constructInPlace != nullptr, c.constructible) << c.name;
        // Copying has to be possible for kinds that cannot be default constructed, and it must use
        // the copy constructor since raw byte copies are ruled out below.
        EXPECT_NE(info._copyConstructInPlace, nullptr) << c.name;
        EXPECT_FALSE(info.IsMemCopySafe()) << c.name;
    }
}

TEST(TyplexAttribute, AttributeObjectsHaveTheirJsonForm) {
    // The output lists max before min because picojson keeps object keys sorted, whatever the
    // field order.
    const Typlex::Attribute_FloatRange range(0, 1.5);
    EXPECT_EQ(Typlex::detail::SaveToJsonString(&range, *range.GetFinalTypeInfo(), false), R"({"max":1.5,"min":0})");
    const Typlex::Attribute_DoNotSerializeDefaults defaults;
    EXPECT_EQ(Typlex::detail::SaveToJsonString(&defaults, *defaults.GetFinalTypeInfo(), false), R"({"recursive":true})");
    const Typlex::Attribute_IntRange ints(-2, 3);
    // Clone works although IntRange has no default construction function. The caller owns the
    // result and hands it back to Delete of the same type description.
    auto* copy = static_cast<Typlex::Attribute_IntRange*>(ints.GetFinalTypeInfo()->Clone(&ints));
    EXPECT_EQ(copy->min, -2);
    EXPECT_EQ(copy->GetFinalTypeId(), Typlex::Attribute_IntRange::GetTypeId());
    ints.GetFinalTypeInfo()->Delete(copy);

    const Typlex::Attribute_Units units("kg/m^3");
    // picojson writes '/' escaped
    EXPECT_EQ(Typlex::detail::SaveToJsonString(&units, *units.GetFinalTypeInfo(), false), R"({"units":"kg\/m^3"})");
    const Typlex::Attribute_DisplayName display("X axis");
    EXPECT_EQ(Typlex::detail::SaveToJsonString(&display, *display.GetFinalTypeInfo(), false),
              R"({"displayName":"X axis"})");
}

TEST(TyplexAttribute, CopiesKeepMembersThatAreNotReflected) {
    int calls = 0;
    // The callback refers to the local counter, so calling it through the copy is visible here. A
    // copy made from the reflected fields alone would lose it, as this kind has none.
    const Typlex::Attribute_OnChanged onChanged([&] { ++calls; });
    const Typlex::TypeInfo& info = *onChanged.GetFinalTypeInfo();
    auto* copy = static_cast<Typlex::Attribute_OnChanged*>(info.Clone(&onChanged));
    copy->callback();
    EXPECT_EQ(calls, 1);
    info.Delete(copy);

    const Typlex::Attribute_Units units("Pa");
    auto* unitsCopy = static_cast<Typlex::Attribute_Units*>(units.GetFinalTypeInfo()->Clone(&units));
    EXPECT_EQ(unitsCopy->units, "Pa");
    units.GetFinalTypeInfo()->Delete(unitsCopy);
}

struct Material {
    float density = 1000;
    float youngs = 1e6f;
};

enum class Axis : int32_t { X = 0, Y = 1 };

// One plain float and one vector of floats, so a range can be tested both directly on a scalar and
// through a container.
struct Gains {
    float gain = 0.5f;
    std::vector<float> gains;
};

TEST(TyplexAttribute, RangeOnAFieldReachesEveryScalarInside) {
    Typlex::StructTypeInfo* info = Typlex::detail::MakeStructImpl("typlex_attribute_test::Gains", typeid(Gains),
                                                                  sizeof(Gains), alignof(Gains), false);
    Typlex::detail::AddField(*info, "gain", offsetof(Gains, gain), *Typlex::GetPrimitiveInfo(Typlex::CT_float));
    // Applies to gain because that field was added last. The vector gets its own range after the
    // next AddField.
    Typlex::detail::AddAttribute(*info, new Typlex::Attribute_FloatRange(0, 1));
    Typlex::detail::AddField(*info, "gains", offsetof(Gains, gains), *TyplexTypeTraits<std::vector<float>>::GetTypeInfo());
    Typlex::detail::AddAttribute(*info, new Typlex::Attribute_FloatRange(0, 1));
    // A NaN is accepted by the range, both as the plain field and inside the vector, so the range
    // cannot be used to keep NaN out.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // One field is wrong at a time. For example, gain 0 with {0.25, 1.5} fails through the second
    // vector element alone, and an empty vector has nothing to fail.
    const struct {
        float gain;
        std::vector<float> gains;
        bool valid;
    } cases[] = {
        {0.5f, {}, true},    {1.5f, {}, false},         {nan, {0, 1}, true},
        {0, {0.25f, nan}, true}, {0, {0.25f, 1.5f}, false}, {0, {-0.5f}, false},
    };
    for (const auto& c : cases) {
        const Gains gains{c.gain, c.gains};
        EXPECT_EQ(info->IsValid(&gains), c.valid) << c.gain << " " << testing::PrintToString(c.gains);
    }
}

TEST(TyplexAttribute, AttachmentFollowsThePositionInTheDeclaration) {
    Typlex::StructTypeInfo* info = Typlex::detail::MakeStructImpl("typlex_attribute_test::Material", typeid(Material),
                                                                  sizeof(Material), alignof(Material), false);
    const Typlex::TypeInfo& floatInfo = *Typlex::GetPrimitiveInfo(Typlex::CT_float);
    const auto* ignore = new Typlex::Attribute_IgnoreExtraneousFields();
    // No field exists yet, so this attribute goes to the struct itself.
    Typlex::detail::AddAttribute(*info, ignore);
    Typlex::detail::AddField(*info, "density", offsetof(Material, density), floatInfo);
    const auto* units = new Typlex::Attribute_Units("kg/m^3");
    Typlex::detail::AddAttribute(*info, units);
    // A second attribute of the same kind on one field is refused even though its text differs.
    // The other field can still have units of its own, as added below.
    ExpectThrowText([&] { Typlex::detail::AddAttribute(*info, new Typlex::Attribute_Units("g/cm^3")); },
                    "Adding an attribute of the same type more than once");
    ExpectThrowText([&] { Typlex::detail::AddAttribute(*info, nullptr); }, "Attribute must not be null.");
    Typlex::detail::AddField(*info, "youngs", offsetof(Material, youngs), floatInfo);
    Typlex::detail::AddAttribute(*info, new Typlex::Attribute_Units("Pa"));

    // Comparing addresses shows that the description refers to the very object passed in, not to a
    // copy.
    EXPECT_EQ(info->GetAttribute(Typlex::Attribute_IgnoreExtraneousFields::GetTypeId()), ignore);
    // Lookups on the struct do not search its fields, so the units of density are not reported
    // here.
    EXPECT_FALSE(info->HasAttribute(Typlex::Attribute_Units::GetTypeId()));
    const Typlex::FieldTypeInfo& density = *info->fields[0];
    // The count of one shows that the refused duplicate and the null left the list unchanged.
    ASSERT_EQ(density.attributes.size(), 1u);
    EXPECT_EQ(density.GetAttribute(Typlex::Attribute_Units::GetTypeId()), units);
    EXPECT_EQ(Typlex::FindAttributeOf<Typlex::Attribute_Units>(info->fields[1]->attributes)->units, "Pa");
    EXPECT_FALSE(density.HasAttribute(Typlex::Attribute_DisplayName::GetTypeId()));

    // units and display names change nothing the library reads or writes
    const Material material;
    EXPECT_EQ(Typlex::detail::SaveToJsonString(&material, *info, false), R"({"density":1000,"youngs":1000000})");
    EXPECT_TRUE(info->IsValid(&material));
}

TEST(TyplexAttribute, EnumItemsTakeUnitsAndDisplayNames) {
    Typlex::EnumTypeInfo* info = Typlex::detail::MakeEnum("typlex_attribute_test::Axis", typeid(Axis),
                                                          *Typlex::GetPrimitiveInfo(Typlex::CT_int32));
    Typlex::detail::AddEnumItem(*info, "X", 0);
    // As with struct fields, the attribute goes to the item added last, so Forward belongs to X.
    Typlex::detail::AddAttribute(*info, new Typlex::Attribute_DisplayName("Forward"));
    Typlex::detail::AddEnumItem(*info, "Y", 1);
    Typlex::detail::AddAttribute(*info, new Typlex::Attribute_DisplayName("Left"));
    // Different kinds can share an item, which is why Y ends up with two attributes.
    Typlex::detail::AddAttribute(*info, new Typlex::Attribute_Units("m"));
    ExpectThrowText([&] { Typlex::detail::AddAttribute(*info, new Typlex::Attribute_DisplayName("Up")); },
                    "Adding an attribute of the same type more than once");

    // Nothing was attached before the first item, so the enum's own list stays empty.
    EXPECT_TRUE(info->attributes.empty());
    // The lookup result is dereferenced directly, so the item asked for must carry a display name.
    const auto name = [&](size_t item) {
        return Typlex::FindAttributeOf<Typlex::Attribute_DisplayName>(info->items[item].attributes)->displayName;
    };
    EXPECT_EQ(name(0), "Forward");
    EXPECT_EQ(name(1), "Left");
    EXPECT_EQ(info->items[1].attributes.size(), 2u);
    // a display name is not a name the reader accepts
    EXPECT_EQ(info->FindItemByName("Left"), nullptr);
}

TEST(TyplexAttribute, PreviouslyKnownAsHoldsOneNameInAReflectedList) {
    // The constructor takes a single name, yet the member is a list and appears in JSON as an
    // array with one entry.
    const Typlex::Attribute_PreviouslyKnownAs alias("stableNeoHookean");
    EXPECT_EQ(alias.previousNames, (std::vector<std::string>{"stableNeoHookean"}));
    const auto& info = StructOf(Typlex::Attribute_PreviouslyKnownAs::GetTypeInfo());
    // The field's type is checked by name to show that the list is reflected as a vector of
    // strings.
    EXPECT_STREQ(info.fields[0]->innerType->nameWithNamespace, "std::vector<std::string>");
    EXPECT_EQ(Typlex::detail::SaveToJsonString(&alias, info, false), R"({"previousNames":["stableNeoHookean"]})");
}

}  // namespace attribute_test
