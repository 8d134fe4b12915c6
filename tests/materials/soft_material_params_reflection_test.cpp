/*
 * Checks the reflection data of the soft material parameter records: enum items, field lists with
 * units, default values, and loading and saving as JSON. Names, units and defaults are compared as
 * literal text, so renaming a field or changing a default in a record also means changing the
 * expectations here. The loading tests pass an issue counter by reference and pick flags that
 * decide what is counted. The tests share no state: each builds its own records, and the two
 * helpers at the top only look up type info.
 */
#include <tavik_core/materials/soft_material_params_reflection.h>

#include <typlex/struct_type_info.h>

#include "support/record_checks.h"

#include <functional>
#include <string>
#include <vector>

namespace soft_material_params_reflection_test {

using tavik::MaterialPsdStrategy;
using tavik::SoftMaterialParams;
using tavik::SoftMaterialType;
using tavik::test::ExpectEnum;
using tavik::test::ExpectRoundTrips;
using tavik::test::ToJson;

const Typlex::EnumTypeInfo& MaterialTypeInfo() {
    return static_cast<const Typlex::EnumTypeInfo&>(*TyplexTypeTraits<SoftMaterialType>::GetTypeInfo());
}

// The core type is checked before the downcast, so a type that is reflected as something other
// than a struct is reported here and not as a confusing mismatch in the field list.
const Typlex::StructTypeInfo& StructInfo(const Typlex::TypeInfo* type) {
    EXPECT_EQ(type->coreType, Typlex::CT_struct);
    return static_cast<const Typlex::StructTypeInfo&>(*type);
}

TEST(SoftMaterialParamsReflection, EnumItemsAndEarlierNames) {
    // A row holds the current name, the stored value and, where there is one, a former name.
    // NeoHookean with value 0, for example, must also answer to StableNeoHookean.
    ExpectEnum(MaterialTypeInfo(), "tavik::SoftMaterialType",
               {{"NeoHookean", 0, "StableNeoHookean"},
                {"StVenantKirchhoff", 1},
                {"LinearElastic", 2},
                {"ActiveNeoHookean", 3, "ActiveStableNeoHookean"},
                {"ActiveShapeTargetingArap", 4},
                {"Arap", 5}});
    // No item of this enum has a third entry, so none carries a former name; the values run from 0
    // to 5 without a gap.
    ExpectEnum(*TyplexTypeTraits<MaterialPsdStrategy>::GetTypeInfo(), "tavik::MaterialPsdStrategy",
               {{"MaterialDefault", 0},
                {"None", 1},
                {"Projection", 2},
                {"Fast", 3},
                {"AbsEigenProjection", 4},
                {"PerTermProjection", 5}});
}

TEST(SoftMaterialParamsReflection, EarlierModelNamesReadAsTheCurrentOnes) {
    // The json member is a complete document made of one quoted string, which is why the raw
    // literals keep their inner quotes. The written member is what saving gives afterwards.
    const struct {
        const char* json;
        SoftMaterialType expected;
        const char* written;
    } cases[] = {
        {R"("StableNeoHookean")", SoftMaterialType::NeoHookean, R"("NeoHookean")"},
        {R"("ActiveStableNeoHookean")", SoftMaterialType::ActiveNeoHookean, R"("ActiveNeoHookean")"},
        {R"("Arap")", SoftMaterialType::Arap, R"("Arap")"},
    };
    for (const auto& c : cases) {
        // No case expects LinearElastic, so a load that leaves the value untouched fails the
        // comparison below instead of passing by luck.
        SoftMaterialType value = SoftMaterialType::LinearElastic;
        int issues = 0;
        Typlex::detail::LoadFromJsonString(&value, MaterialTypeInfo(), c.json, Typlex::DeserializeFlags::None, issues);
        EXPECT_EQ(issues, 0) << c.json;
        EXPECT_EQ(value, c.expected) << c.json;
        // Former names are accepted on reading only. Loading "StableNeoHookean" and saving again
        // gives "NeoHookean", so a resaved file moves to the current name.
        EXPECT_EQ(ToJson(MaterialTypeInfo(), &value), c.written);
    }
}

TEST(SoftMaterialParamsReflection, RecordLayoutUnitsAndMemcpySafety) {
    const struct {
        const Typlex::TypeInfo* type;
        const char* name;
        // An entry reads name, colon, type, then the unit in brackets if the field has one:
        // density is a float in kg/m^3, while poissonRatio has no unit and so no brackets. The
        // vectors are compared whole, so the order of the fields counts as well.
        std::vector<std::string> fields;
    } records[] = {
        {SoftMaterialParams::GetTypeInfo(),
         "tavik::SoftMaterialParams",
         {"type:tavik::SoftMaterialType", "neoHookean:tavik::SmithNeoHookeanMaterialParams",
          "stVenantKirchhoff:tavik::StVenantKirchhoffMaterialParams",
          "linearElastic:tavik::LinearElasticMaterialParams", "activeNeoHookean:tavik::ActiveNeoHookeanMaterialParams",
          "activeShapeTargetingArap:tavik::ActiveShapeTargetingArapMaterialParams", "arap:tavik::ArapMaterialParams",
          "density:float[kg/m^3]", "massDampingCoefficient:float[1/s]", "stiffnessDampingCoefficient:float[s]",
          "stiffnessDampingIncludeGeometricTerm:bool"}},
        {tavik::SmithNeoHookeanMaterialParams::GetTypeInfo(),
         "tavik::SmithNeoHookeanMaterialParams",
         {"youngsModulus:float[Pa]", "poissonRatio:float", "psdStrategy:tavik::MaterialPsdStrategy"}},
        {tavik::StVenantKirchhoffMaterialParams::GetTypeInfo(),
         "tavik::StVenantKirchhoffMaterialParams",
         {"youngsModulus:float[Pa]", "poissonRatio:float", "psdStrategy:tavik::MaterialPsdStrategy"}},
        {tavik::LinearElasticMaterialParams::GetTypeInfo(),
         "tavik::LinearElasticMaterialParams",
         {"youngsModulus:float[Pa]", "poissonRatio:float"}},
        {tavik::ActiveNeoHookeanMaterialParams::GetTypeInfo(),
         "tavik::ActiveNeoHookeanMaterialParams",
         {"passiveIsotropic:tavik::SmithNeoHookeanMaterialParams",
          "activeAnisotropic:tavik::ActiveAnisoArapMaterialParams"}},
        {tavik::ActiveAnisoArapMaterialParams::GetTypeInfo(),
         "tavik::ActiveAnisoArapMaterialParams",
         {"alpha:float[Pa]", "length:float", "anisoDir:tavik::NdArray<float,3>",
          "psdStrategy:tavik::MaterialPsdStrategy"}},
        {tavik::ActiveShapeTargetingArapMaterialParams::GetTypeInfo(),
         "tavik::ActiveShapeTargetingArapMaterialParams",
         {"stiffness:float[Pa]", "shapeTargetTensor:tavik::NdArray<float,6>",
          "psdStrategy:tavik::MaterialPsdStrategy"}},
        {tavik::ArapMaterialParams::GetTypeInfo(),
         "tavik::ArapMaterialParams",
         {"stiffness:float[Pa]", "psdStrategy:tavik::MaterialPsdStrategy"}},
    };
    // All eight records go through the same checks, including the two that nest other records,
    // SoftMaterialParams and ActiveNeoHookeanMaterialParams. A new field in any of them has to be
    // added to its row at the matching position.
    for (const auto& record : records) {
        SCOPED_TRACE(record.name);
        const Typlex::StructTypeInfo& info = StructInfo(record.type);
        EXPECT_STREQ(info.nameWithNamespace, record.name);
        EXPECT_EQ(tavik::test::FieldList(info), record.fields);
        EXPECT_TRUE(info.IsMemCopySafe());
        EXPECT_TRUE(info.baseClasses.empty());
    }
    const Typlex::StructTypeInfo& params = StructInfo(SoftMaterialParams::GetTypeInfo());
    // Gives the former names of a field, or an empty list if the field has no such attribute,
    // which is the result expected for arap below. The name passed in must be an existing field,
    // since the lookup result is dereferenced directly.
    const auto earlierName = [&](const char* field) {
        const auto* attribute =
            Typlex::FindAttributeOf<Typlex::Attribute_PreviouslyKnownAs>(params.FindField(field)->attributes);
        return attribute ? attribute->previousNames : std::vector<std::string>{};
    };
    EXPECT_EQ(earlierName("neoHookean"), std::vector<std::string>{"stableNeoHookean"});
    EXPECT_EQ(earlierName("activeNeoHookean"), std::vector<std::string>{"activeStableNeoHookean"});
    EXPECT_EQ(earlierName("arap"), std::vector<std::string>{});
}

TEST(SoftMaterialParamsReflection, DefaultJson) {
    const SoftMaterialParams params;
    // Keys come out sorted by byte value and not in declaration order: type is the first field but
    // the last key, and stVenantKirchhoff precedes stiffnessDampingCoefficient because an upper
    // case V sorts before a lower case i. The Poisson ratio is 0.45f widened to double, hence the
    // long decimal.
    EXPECT_EQ(ToJson(*SoftMaterialParams::GetTypeInfo(), &params),
              R"({"activeNeoHookean":{"activeAnisotropic":{"alpha":1000,"anisoDir":[1,0,0],"length":1,)"
              R"("psdStrategy":"Projection"},"passiveIsotropic":{"poissonRatio":0.44999998807907104,)"
              R"("psdStrategy":"Projection","youngsModulus":100000}},"activeShapeTargetingArap":{)"
              R"("psdStrategy":"Projection","shapeTargetTensor":[0,0,0,0,0,0],"stiffness":1000},)"
              R"("arap":{"psdStrategy":"Projection","stiffness":1000},"density":1000,)"
              R"("linearElastic":{"poissonRatio":0.44999998807907104,"youngsModulus":100000},)"
              R"("massDampingCoefficient":0,"neoHookean":{"poissonRatio":0.44999998807907104,)"
              R"("psdStrategy":"Projection","youngsModulus":100000},"stVenantKirchhoff":{)"
              R"("poissonRatio":0.44999998807907104,"psdStrategy":"Projection","youngsModulus":100000},)"
              R"("stiffnessDampingCoefficient":0,"stiffnessDampingIncludeGeometricTerm":false,"type":"NeoHookean"})");
}

TEST(SoftMaterialParamsReflection, RoundTripsOfEveryRecord) {
    SoftMaterialParams params;
    params.type = SoftMaterialType::ActiveShapeTargetingArap;
    // These braces fill the members by position, in the order the layout test lists them: modulus,
    // Poisson ratio, strategy. Swapping two float members in the record would still compile and
    // silently exchange their values here.
    params.neoHookean = {2e6f, 0.3f, MaterialPsdStrategy::Fast};
    params.stVenantKirchhoff = {3e5f, 0.25f, MaterialPsdStrategy::None};
    params.linearElastic = {4e4f, 0.1f};
    params.activeNeoHookean.passiveIsotropic.psdStrategy = MaterialPsdStrategy::AbsEigenProjection;
    params.activeNeoHookean.activeAnisotropic = {5.0f, 0.75f, {0.0f, 0.6f, 0.8f}, MaterialPsdStrategy::MaterialDefault};
    // The six tensor components are all different, so a component that is dropped or exchanged on
    // the way changes the result; equal values would hide that.
    params.activeShapeTargetingArap = {12.5f, {1, 2, 3, 4, 5, 6}, MaterialPsdStrategy::PerTermProjection};
    params.arap = {7.0f, MaterialPsdStrategy::None};
    params.density = 1200.0f;
    params.massDampingCoefficient = 0.5f;
    params.stiffnessDampingCoefficient = 0.01f;
    params.stiffnessDampingIncludeGeometricTerm = true;

    // Nested records are also tested on their own, each through its own type info, so a failure
    // can be pinned to the record that causes it. The lambdas capture by reference and work on the
    // parts of the one sample above.
    const std::function<void()> rows[] = {
        [&] { ExpectRoundTrips(*SoftMaterialParams::GetTypeInfo(), &params); },
        [&] { ExpectRoundTrips(*tavik::SmithNeoHookeanMaterialParams::GetTypeInfo(), &params.neoHookean); },
        [&] { ExpectRoundTrips(*tavik::StVenantKirchhoffMaterialParams::GetTypeInfo(), &params.stVenantKirchhoff); },
        [&] { ExpectRoundTrips(*tavik::LinearElasticMaterialParams::GetTypeInfo(), &params.linearElastic); },
        [&] { ExpectRoundTrips(*tavik::ActiveNeoHookeanMaterialParams::GetTypeInfo(), &params.activeNeoHookean); },
        [&] {
            ExpectRoundTrips(*tavik::ActiveAnisoArapMaterialParams::GetTypeInfo(),
                             &params.activeNeoHookean.activeAnisotropic);
        },
        [&] {
            ExpectRoundTrips(*tavik::ActiveShapeTargetingArapMaterialParams::GetTypeInfo(),
                             &params.activeShapeTargetingArap);
        },
        [&] { ExpectRoundTrips(*tavik::ArapMaterialParams::GetTypeInfo(), &params.arap); },
    };
    for (const auto& row : rows) row();
    // the sample differs from the default in every field, so a field lost on the way shows
    const SoftMaterialParams defaults;
    EXPECT_NE(ToJson(*SoftMaterialParams::GetTypeInfo(), &params),
              ToJson(*SoftMaterialParams::GetTypeInfo(), &defaults));
}

TEST(SoftMaterialParamsReflection, EarlierFieldNamesStillRead) {
    SoftMaterialParams params;
    int issues = 0;
    // Unknown fields are reported in this load, so the zero issues expected below show that the
    // former names were recognised and not merely skipped. The text uses a former enum value in
    // type and two former field names, while activeAnisotropic inside is a current name.
    Typlex::detail::LoadFromJsonString(&params, *SoftMaterialParams::GetTypeInfo(),
                                       R"({"type":"StableNeoHookean","stableNeoHookean":{"youngsModulus":5},)"
                                       R"("activeStableNeoHookean":{"activeAnisotropic":{"length":2}}})",
                                       Typlex::DeserializeFlags::ReportUnknownFields, issues);
    EXPECT_EQ(issues, 0);
    EXPECT_EQ(params.type, SoftMaterialType::NeoHookean);
    EXPECT_EQ(params.neoHookean.youngsModulus, 5.0f);
    // The JSON gives neoHookean only a modulus. A partly filled object must keep the defaults of
    // the members it leaves out, so the ratio is still 0.45 beside the new modulus of 5.
    EXPECT_EQ(params.neoHookean.poissonRatio, 0.45f);
    EXPECT_EQ(params.activeNeoHookean.activeAnisotropic.length, 2.0f);
}

TEST(SoftMaterialParamsReflection, MissingAndUnknownFieldsFollowTheFlags) {
    // Two keys are unknown, stiff inside arap and colour at the top level. Of the eleven top-level
    // fields only arap and density are present, and arap itself is complete.
    const std::string json = R"({"arap":{"stiffness":3,"psdStrategy":"Fast","stiff":1},"density":10,"colour":1})";
    // The counts follow from the JSON above: two unknown keys, with the nested one reported first,
    // and 11 - 2 = 9 missing fields. An absent record is reported once under its own name, and its
    // inner fields are not listed in addition.
    const struct {
        Typlex::DeserializeFlags flags;
        int issues;
        std::vector<std::string> lines;
    } cases[] = {
        {Typlex::DeserializeFlags::None, 0, {}},
        {Typlex::DeserializeFlags::ReportUnknownFields,
         2,
         {"[Typlex] JSON data for object [tavik::ArapMaterialParams] contains unknown field name [stiff]. It may be a "
          "typo or it may be a field that was removed from the code. Please correct the JSON file or resave it. When "
          "resaved, any unsupported fields will be lost.",
          "[Typlex] JSON data for object [tavik::SoftMaterialParams] contains unknown field name [colour]. It may be "
          "a typo or it may be a field that was removed from the code. Please correct the JSON file or resave it. "
          "When resaved, any unsupported fields will be lost."}},
        {Typlex::DeserializeFlags::ReportMissingFields,
         9,
         {"[Typlex] Missing json field 'type' in tavik::SoftMaterialParams object",
          "[Typlex] Missing json field 'neoHookean' in tavik::SoftMaterialParams object",
          "[Typlex] Missing json field 'stVenantKirchhoff' in tavik::SoftMaterialParams object",
          "[Typlex] Missing json field 'linearElastic' in tavik::SoftMaterialParams object",
          "[Typlex] Missing json field 'activeNeoHookean' in tavik::SoftMaterialParams object",
          "[Typlex] Missing json field 'activeShapeTargetingArap' in tavik::SoftMaterialParams object",
          "[Typlex] Missing json field 'massDampingCoefficient' in tavik::SoftMaterialParams object",
          "[Typlex] Missing json field 'stiffnessDampingCoefficient' in tavik::SoftMaterialParams object",
          "[Typlex] Missing json field 'stiffnessDampingIncludeGeometricTerm' in tavik::SoftMaterialParams object"}},
    };
    for (const auto& c : cases) {
        // A new record for each case keeps values read under one set of flags from satisfying the
        // checks of the next.
        SoftMaterialParams params;
        int issues = 0;
        const std::string printed = tavik::test::CaptureLog([&] {
            Typlex::detail::LoadFromJsonString(&params, *SoftMaterialParams::GetTypeInfo(), json, c.flags, issues);
        });
        EXPECT_EQ(issues, c.issues);
        std::string expected;
        // Each reported line ends in a newline. For the case without flags the expected text stays
        // empty, so any output at all is a failure.
        for (const std::string& line : c.lines) expected += line + "\n";
        EXPECT_EQ(printed, expected);
        // the known keys are read whatever is reported
        EXPECT_EQ(params.arap.stiffness, 3.0f);
        EXPECT_EQ(params.arap.psdStrategy, MaterialPsdStrategy::Fast);
        EXPECT_EQ(params.density, 10.0f);
        // The key neoHookean is absent from the JSON, so its modulus keeps the default of 100000
        // under every set of flags.
        EXPECT_EQ(params.neoHookean.youngsModulus, 100000.0f);
    }
}

}  // namespace soft_material_params_reflection_test
