// The range checks of values that reach the library as floats: a float written at a decimal bound
// meets it, a value past its rounding does not, and a refused value never reads back as the bound.
#include <tavik_core/utils/float_bounds.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace tavik::float_bounds_test {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(FloatBounds, AFloatAtABoundMeetsItAndAValuePastItsRoundingDoesNot) {
    struct Case {
        double value, bound;
        bool lower;  // the bound is a lower one
        bool meets;
    };
    const Case cases[] = {
        // 1e-6f is 9.99999997e-7, 1e-3f 1.00000005e-3, 1e14f 1.0000000038e14: each meets its bound
        {double(1e-6f), 1e-6, true, true},
        {double(std::nextafter(1e-6f, 0.0f)), 1e-6, true, true},
        {double(8e-6f / 0.008f), 1e-3, true, true},
        {double(1e14f), 1e14, false, true},
        {double(1e15f), 1e15, false, true},
        {double(std::nextafter(1e6f, 2e6f)), 1e6, false, true},
        // a thousandth, a millionth and 2^-20 past the bound are refused
        {0.999e-6, 1e-6, true, false},
        {1e-6 * (1 - 1e-6), 1e-6, true, false},
        {1e6 * (1 + 0x1p-20), 1e6, false, false},
        {double(1.000001e14f), 1e14, false, false},
        {-1 - 1e-6, -1, true, false},
        {-1 + 1e-7, -1, false, true},
        {kNaN, 1, true, false},
        {kNaN, 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.value << (c.lower ? " >= " : " <= ") << c.bound);
        EXPECT_EQ(c.lower ? MeetsLowerBound(c.value, c.bound) : MeetsUpperBound(c.value, c.bound), c.meets);
    }
}

TEST(FloatBounds, ARefusedValueNeverReadsBackAsItsBound) {
    struct Case {
        double value, bound;
        const char* text;
    };
    const Case cases[] = {
        {0.5, 1, "0.5"},
        {1e-300, 1e-6, "1e-300"},
        {1e-6 * (1 - 5e-7), 1e-6, "9.999995e-07"},
        // "1000000" reads as "1e+06" does: digits are added until the value reads apart
        {1000000.0625, 1e6, "1000000.1"},
        {-1000000.0625, -1e6, "-1000000.1"},
        {10000.0009765625, 1e4, "10000.001"},
        {double(std::nextafter(1.0f, 0.0f)), 1, "0.9999999"},
        {double(1.000001e14f), 1e14, "1.000001e+14"},
        // the bound itself (refused where it is excluded) prints as %g does
        {1, 1, "1"},
        {1e-6, 1e-6, "1e-06"},
        {kNaN, 1, "nan"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = FormatBeside(c.value, c.bound);
        EXPECT_EQ(text, c.text);
        if (c.value != c.bound && !std::isnan(c.value)) EXPECT_NE(std::strtod(text.c_str(), nullptr), c.bound);
    }
}

TEST(FloatBounds, AFloatPrintsWithTheDigitsThatReadBackAsIt) {
    struct Case {
        float value;
        const char* text;
    };
    const Case cases[] = {
        {0, "0"},         {1e30f, "1e+30"},        {-1e6f, "-1e+06"},
        {2.5f, "2.5"},    {-100000.1f, "-100000.1"}, {1.000001e14f, "1.000001e+14"},
        {0.1f, "0.1"},    {std::nextafter(1.0f, 2.0f), "1.0000001"},
        {std::numeric_limits<float>::infinity(), "inf"},
    };
    for (const Case& c : cases) {
        const std::string text = FormatFloat(c.value);
        EXPECT_EQ(text, c.text);
        if (std::isfinite(c.value)) EXPECT_EQ(std::strtof(text.c_str(), nullptr), c.value) << text;
    }
}

}  // namespace
}  // namespace tavik::float_bounds_test
