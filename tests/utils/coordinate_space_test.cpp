/*
 * Pins down how CoordinateSpace decodes and validates its axes and unit. An axes value packs a
 * three-bit direction code per axis, X in the lowest bits, then Y, then Z. The tests build spaces
 * through Space, read the directions back as vectors over (X, Y, Z), and pass an Error through
 * Validate to see which message it holds afterwards. Directions can be read without validation, so
 * some invalid values have expected vectors too.
 */
#include <tavik/coordinate_space.h>
#include <tavik/solver_enums.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace coordinate_space_test {

using tavik::CoordinateSpace;
using tavik::CoordinateSpaceAxes;
using tavik::Error;
using V3 = tavik::NdArray<float, 3>;

// Both texts are compared word for word with what Validate stores, so a change of wording there
// has to be repeated here.
constexpr const char* kAxesMessage = "CoordinateSpaceAxes must map X, Y, and Z to three different orthogonal directions.";
constexpr const char* kUnitsMessage = "CoordinateSpace::unitsPerMeter must be finite and greater than zero.";

// The cast lets a test pass raw packed numbers, including ones that Validate refuses, such as 274
// for X and Y both up.
CoordinateSpace Space(unsigned axes, double unitsPerMeter = 1.0) {
    return {static_cast<CoordinateSpaceAxes>(axes), unitsPerMeter};
}

void ExpectVector(const V3& actual, const V3& expected, const char* what) {
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(actual[i], expected[i]) << what << " component " << i;
}

TEST(CoordinateSpace, RightUpAndForwardAreTheAxesWithThoseDirections) {
    struct Case {
        unsigned axes;
        V3 right, up, forward;
    };
    // FLU has X forward, Y left and Z up, so right is minus Y, {0, -1, 0}. In 1 + 0 * 8 + 2 * 64,
    // X (left) and Y (right) both add to the right vector, giving {-1, 1, 0}, and forward stays
    // zero.
    const Case cases[] = {
        {unsigned(CoordinateSpaceAxes::FLU), {0, -1, 0}, {0, 0, 1}, {1, 0, 0}},
        {unsigned(CoordinateSpaceAxes::RUB), {1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
        {unsigned(CoordinateSpaceAxes::RUF), {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {unsigned(CoordinateSpaceAxes::DBL), {0, 0, -1}, {-1, 0, 0}, {0, -1, 0}},
        {unsigned(CoordinateSpaceAxes::UFR), {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
        // not validated: every axis pointing right, or X left and Y right
        {0, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}},
        {1 + 0 * 8 + 2 * 64, {-1, 1, 0}, {0, 0, 1}, {0, 0, 0}},
        // codes 6 and 7 point nowhere
        {6 + 7 * 8 + 4 * 64, {0, 0, 0}, {0, 0, 0}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.axes);
        const CoordinateSpace space = Space(c.axes);
        ExpectVector(space.GetRight(), c.right, "right");
        ExpectVector(space.GetUp(), c.up, "up");
        ExpectVector(space.GetForward(), c.forward, "forward");
    }
    ExpectVector(CoordinateSpace{}.GetForward(), {1, 0, 0}, "default forward");
}

TEST(CoordinateSpace, EveryValidSpaceGivesThreeDistinctUnitAxes) {
    // the 48 valid values: right, up and forward are then three distinct unit axes
    int valid = 0;
    // Three codes of three bits give 512 values. A valid one has six choices for X, four for Y
    // once X's line is taken, and two for Z: 6 * 4 * 2 = 48.
    for (unsigned value = 0; value < 512; ++value) {
        Error error;
        Space(value).Validate(error);
        if (!error.IsOK()) continue;
        ++valid;
        const CoordinateSpace space = Space(value);
        const V3 axes[3] = {space.GetRight(), space.GetUp(), space.GetForward()};
        V3 sum{};
        for (const V3& a : axes) {
            float norm = 0;
            for (size_t i = 0; i < 3; ++i) {
                norm += a[i] * a[i];
                sum[i] += std::fabs(a[i]);
            }
            EXPECT_EQ(norm, 1.0f) << value;
        }
        // Unit length alone would let two directions share an axis; this sum would then show a 2
        // and a 0.
        ExpectVector(sum, {1, 1, 1}, "one direction per axis");
    }
    EXPECT_EQ(valid, 48);
}

TEST(CoordinateSpace, ValidateReportsTheFirstBadFieldOnly) {
    const double subnormal = std::numeric_limits<double>::denorm_min();
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        unsigned axes;
        double unitsPerMeter;
        const char* message;  // null: valid
    };
    // The smallest subnormal passes because it is still greater than zero, while -0.0 compares
    // equal to zero and fails. 273 is 1 + 2 * 8 + 4 * 64: X left, Y up, Z forward.
    const Case cases[] = {
        {unsigned(CoordinateSpaceAxes::FLU), 1.0, nullptr},
        {273, 1.0, nullptr},  // LUF
        {unsigned(CoordinateSpaceAxes::RUF), 1e-300, nullptr},
        {unsigned(CoordinateSpaceAxes::RUF), subnormal, nullptr},
        {0, 1.0, kAxesMessage},                    // all three right
        {512, 1.0, kAxesMessage},                  // bit 9 set
        {274, 1.0, kAxesMessage},                  // X up, Y up
        {6 + 2 * 8 + 4 * 64, 1.0, kAxesMessage},   // X code 6
        {0 + 7 * 8 + 4 * 64, 1.0, kAxesMessage},   // Y code 7
        {0 + 2 * 8 + 6 * 64, 1.0, kAxesMessage},   // Z code 6
        {unsigned(CoordinateSpaceAxes::FLU), 0.0, kUnitsMessage},
        {unsigned(CoordinateSpaceAxes::FLU), -0.0, kUnitsMessage},
        {unsigned(CoordinateSpaceAxes::FLU), -1.0, kUnitsMessage},
        {unsigned(CoordinateSpaceAxes::FLU), inf, kUnitsMessage},
        {unsigned(CoordinateSpaceAxes::FLU), nan, kUnitsMessage},
        {0, nan, kAxesMessage},  // both bad: the axes hide the unit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.axes << " " << c.unitsPerMeter);
        Error error;
        Space(c.axes, c.unitsPerMeter).Validate(error);
        if (c.message == nullptr) {
            EXPECT_TRUE(error.IsOK()) << error.message;
        } else {
            EXPECT_STREQ(error.message, c.message);
        }
    }
}

TEST(CoordinateSpace, ValidateLeavesAnEarlierErrorAsItIs) {
    Error error;
    error.SetFirstError("earlier", __FILE__, __LINE__);
    // Both fields are bad here, so Validate has something to report and must still keep the
    // message already held.
    Space(0, -1.0).Validate(error);
    EXPECT_STREQ(error.message, "earlier");
}

TEST(CoordinateSpace, NoCudaDeviceInThisBuild) { EXPECT_FALSE(tavik::IsCudaAvailable()); }

}  // namespace coordinate_space_test
