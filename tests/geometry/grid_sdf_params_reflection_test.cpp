/*
 * Pins the reflected description of GridSdfParams and its resolution-mode enum: names, numbers,
 * field order, units, defaults and the log text for mismatched JSON. Info() supplies the struct's
 * type info, which the helpers take together with an object's address to write or read it. The
 * tests share no mutable state, so their order is free.
 */
#include <tavik_core/geometry/grid_sdf_params_reflection.h>

#include <typlex/struct_type_info.h>

#include "support/record_checks.h"

#include <cstring>

namespace grid_sdf_params_reflection_test {

using tavik::GridSdfParams;
using tavik::GridSdfResolutionMode;
using tavik::test::ToJson;

// The downcast is unchecked; it holds because GridSdfParams is described as a struct, not as an
// enum or plain value.
const Typlex::StructTypeInfo& Info() {
    return static_cast<const Typlex::StructTypeInfo&>(*GridSdfParams::GetTypeInfo());
}

TEST(GridSdfParamsReflection, ResolutionModes) {
    tavik::test::ExpectEnum(*TyplexTypeTraits<GridSdfResolutionMode>::GetTypeInfo(), "tavik::GridSdfResolutionMode",
                            {{"LargestAxis", 0},
                             {"SmallestAxis", 1},
                             {"MeanAxis", 2},
                             {"LargestEdge", 3},
                             {"SmallestEdge", 4},
                             {"MeanEdge", 5},
                             {"Explicit", 6}});
}

TEST(GridSdfParamsReflection, LayoutAndDefaults) {
    const Typlex::StructTypeInfo& info = Info();
    EXPECT_STREQ(info.nameWithNamespace, "tavik::GridSdfParams");
    // The id hashes the full name without its terminating zero, so renaming the type or its
    // namespace changes it.
    EXPECT_EQ(info.typeId, Typlex::CityHash64("tavik::GridSdfParams", std::strlen("tavik::GridSdfParams")));
    EXPECT_TRUE(info.IsMemCopySafe());
    // Fatal on mismatch, since the loop below indexes four fields.
    ASSERT_EQ(info.fields.size(), 4u);
    const char* names[] = {"resolutionMode", "resolutionDelta", "boundaryPaddingDist", "minGridResolution"};
    const char* types[] = {"tavik::GridSdfResolutionMode", "tavik::NdArray<float,3>", "float",
                           "tavik::NdArray<int32,3>"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_STREQ(info.fields[i]->name, names[i]);
        EXPECT_STREQ(info.fields[i]->innerType->nameWithNamespace, types[i]);
        // Null when a field carries no such attribute; only index 2, boundaryPaddingDist, is
        // expected to have "m".
        const auto* units = Typlex::FindAttributeOf<Typlex::Attribute_Units>(info.fields[i]->attributes);
        EXPECT_EQ(units ? units->units : "", i == 2 ? "m" : "") << names[i];
    }

    const GridSdfParams params;
    // Keys come out alphabetically, not in field order, and the float 0.005f prints widened to
    // double, hence 0.004999999888241291.
    EXPECT_EQ(ToJson(info, &params), R"({"boundaryPaddingDist":0.004999999888241291,"minGridResolution":[6,6,6],)"
                                     R"("resolutionDelta":[0.25,0.25,0.25],"resolutionMode":"MeanEdge"})");
    // one raw block: the bytes are the object's memory
    const std::vector<uint8_t> bytes = tavik::test::ToBytes(info, &params);
    // Must stop here on a size mismatch: memcmp would read past a shorter buffer.
    ASSERT_EQ(bytes.size(), sizeof(GridSdfParams));
    EXPECT_EQ(std::memcmp(bytes.data(), &params, sizeof(GridSdfParams)), 0);
}

TEST(GridSdfParamsReflection, RoundTripsAndReports) {
    GridSdfParams params;
    // Each field leaves its default, and the vector components differ, so a dropped field or
    // swapped axis changes the value.
    params.resolutionMode = GridSdfResolutionMode::Explicit;
    params.resolutionDelta = {0.01f, 0.02f, 0.03f};
    params.boundaryPaddingDist = 0.125f;
    params.minGridResolution = {2, 3, 40};
    tavik::test::ExpectRoundTrips(Info(), &params);

    int issues = 0;
    const std::string printed = tavik::test::CaptureLog(
        [&] { tavik::test::FromJson(Info(), R"({"resolutionMode":"SmallestAxis","resolution":[1,1,1]})", issues); });
    // Three absent fields plus the unknown "resolution" make 4; the messages list the absent ones
    // first, in field order.
    EXPECT_EQ(issues, 4);
    EXPECT_EQ(printed,
              "[Typlex] Missing json field 'resolutionDelta' in tavik::GridSdfParams object\n"
              "[Typlex] Missing json field 'boundaryPaddingDist' in tavik::GridSdfParams object\n"
              "[Typlex] Missing json field 'minGridResolution' in tavik::GridSdfParams object\n"
              "[Typlex] JSON data for object [tavik::GridSdfParams] contains unknown field name [resolution]. It may "
              "be a typo or it may be a field that was removed from the code. Please correct the JSON file or resave "
              "it. When resaved, any unsupported fields will be lost.\n");
}

}  // namespace grid_sdf_params_reflection_test
