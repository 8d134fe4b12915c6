/*
 * Pins down the reflected record of ContactParams: its defaults, and the order, names and units of
 * its fields. The first test hands CheckRecord a check of the defaults and a function that changes
 * some fields; the second walks the type info beside a table. Adding, moving or renaming a field,
 * or changing its unit, needs the same change in that table.
 */
#include <gtest/gtest.h>
#include <tavik/contact_params.h>

#include "support/record_checks.h"

namespace tavik {
namespace contact_params_reflection_test {

TEST(ContactParamsRecord, DefaultsCopiesAndRoundTrips) {
    test::CheckRecord(test::Row<ContactParams>(
        "tavik::ContactParams", true, true,
        [](const ContactParams& p) {
            EXPECT_EQ(p.penaltyCoefficient, 1e9f);
            EXPECT_EQ(p.penaltySmoothingHalfDistance, 0.005f);
            EXPECT_EQ(p.penaltyThresholdDefault, 0.001f);
            EXPECT_EQ(p.penaltyThresholdExtraPadding, 0.0f);
            EXPECT_TRUE(p.frictionWithColliderNormal);
            EXPECT_EQ(p.maxAlignmentNormals, 0.0f);
            EXPECT_EQ(p.viscousFrictionCoefficient, 0.0f);
            EXPECT_EQ(p.coulombFrictionCoefficient, 0.5f);
            EXPECT_EQ(p.frictionFalloffVel, 0.01f);
            EXPECT_EQ(p.normalViscousDampingCoefficient, 0.0f);
            EXPECT_EQ(p.distanceErrorBound, 0.0f);
            EXPECT_EQ(p.objScale, 1.0f);
            EXPECT_EQ(p.collidingPenaltyLengthScale, 1.0f);
        },
        [](ContactParams& p) {
            // Each value differs from the default checked above, so a changed record can be told
            // from a fresh one.
            p.penaltyCoefficient = 2e8f;
            p.frictionWithColliderNormal = false;
            p.coulombFrictionCoefficient = 0.25f;
            p.objScale = 2;
        }));
}

TEST(ContactParamsRecord, FieldOrderAndUnits) {
    const struct {
        const char* field;
        const char* units;
    } expected[] = {
        {"penaltyCoefficient", "Pa/m"},       {"penaltySmoothingHalfDistance", "m"},
        {"penaltyThresholdDefault", "m"},     {"penaltyThresholdExtraPadding", "m"},
        {"frictionWithColliderNormal", ""},   {"maxAlignmentNormals", ""},
        {"viscousFrictionCoefficient", "s/m"}, {"coulombFrictionCoefficient", ""},
        {"frictionFalloffVel", "m/s"},        {"normalViscousDampingCoefficient", "s/m"},
        {"distanceErrorBound", "m"},          {"objScale", ""},
        {"collidingPenaltyLengthScale", "m"},
    };
    const auto& info = static_cast<const Typlex::StructTypeInfo&>(*ContactParams::GetTypeInfo());
    // Fatal, because the loop indexes info.fields by the table's length.
    ASSERT_EQ(info.fields.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        // The name is compared by position, which fixes the field order; the units are then looked
        // up by name.
        EXPECT_STREQ(info.fields[i]->name, expected[i].field);
        EXPECT_EQ(test::FieldUnits(&info, expected[i].field), expected[i].units) << expected[i].field;
    }
}

}  // namespace contact_params_reflection_test
}  // namespace tavik
