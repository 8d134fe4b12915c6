/*
 * Checks how 3D isotropic constants become shell material fields, and which field values the
 * validation accepts. The conversion is compared with plate formulas worked in double and with
 * quoted numbers; its refusals are checked for both the message and the fields returned. The
 * validation is fed default parameters with one or two fields changed, on either side of several
 * bounds. Both parts compare whole messages, so the expected text is joined to a prefix that
 * differs between the two.
 */
#include <gtest/gtest.h>

#include <shell/tavik_shell_material.h>
#include <tavik/experimental_shell_actor_params.h>

#include <cmath>
#include <limits>
#include <string>

namespace tavik {
namespace shell_material_test {

using experimental::ShellMaterialParams;
using experimental::ShellMaterialParamsFrom3dIsotropic;

// A null message becomes an empty string, since building a std::string from a null pointer is
// undefined.
std::string Message(const Error& error) { return error.message != nullptr ? error.message : ""; }

// The tolerance scales with the expected value, so an expected 0 must be met exactly, as must
// every field when relative is 0. The index printed on failure is the position in got.
void ExpectFields(const ShellMaterialParams& p, const float (&expected)[7], float relative) {
    const float got[7] = {p.membraneLambda, p.membraneMu, p.bendingAlpha, p.bendingBeta,
                          p.density, p.massDampingCoefficient, p.stiffnessDampingCoefficient};
    for (int i = 0; i < 7; ++i) EXPECT_NEAR(got[i], expected[i], relative * std::abs(expected[i])) << i;
}

// Against the plate constants in double: Lame pair of plane stress times h, D = E h^3 / (12 (1 - nu^2)).
TEST(ShellMaterialFrom3d, MatchesPlateConstants) {
    struct Case {
        double E, nu, rho, h;
    };
    // With nu 0 the expected membraneLambda and bendingAlpha are 0 and so compared exactly; nu
    // -0.5 makes both negative; nu 0.4999 sits just inside the upper bound.
    for (const Case c : {Case{1e6, 0.3, 1000, 0.01}, Case{2e11, 0.0, 7800, 0.002}, Case{5e4, -0.5, 10, 0.1},
                         Case{1e6, 0.4999, 1, 1}}) {
        Error error;
        const ShellMaterialParams p = ShellMaterialParamsFrom3dIsotropic(float(c.E), float(c.nu), float(c.rho),
                                                                         float(c.h), error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        const double D = c.E * c.h * c.h * c.h / (12 * (1 - c.nu * c.nu));
        const float expected[7] = {float(c.nu * c.E * c.h / (1 - c.nu * c.nu)), float(c.E * c.h / (2 * (1 + c.nu))),
                                   float(c.nu * D), float((1 - c.nu) * D), float(c.rho * c.h), 0, 0};
        ExpectFields(p, expected, 2e-6f);
    }
    Error error;
    const ShellMaterialParams p = ShellMaterialParamsFrom3dIsotropic(1e6f, 0.3f, 1000, 0.01f, error);
    // By hand: D = 1e6 * 1e-6 / (12 * 0.91) = 0.0915751, so bendingAlpha = 0.3 D = 0.0274725 and
    // bendingBeta = 0.7 D = 0.0641026. The membrane pair is 3000 / 0.91 = 3296.70 and 10000 / 2.6
    // = 3846.15, and the density is 1000 * 0.01 = 10 per unit of area.
    const float quoted[7] = {3296.7033f, 3846.1538f, 0.027472527f, 0.064102564f, 10, 0, 0};
    ExpectFields(p, quoted, 1e-6f);
}

TEST(ShellMaterialFrom3d, RefusalsKeepTheFirstMessageAndGiveDefaults) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::string prefix = "Invalid shell material params (3D isotropic inputs): ";
    struct Case {
        float E, nu, rho, h;
        const char* message;
    };
    // Both ends of the Poisson range are refused themselves, not only values past them. The last
    // row breaks all four rules at once and expects the modulus message, which fixes the order of
    // the checks.
    const Case cases[] = {
        {0, 0.3f, 1, 1, "youngsModulus3d must be finite and positive."},
        {inf, 0.3f, 1, 1, "youngsModulus3d must be finite and positive."},
        {1, 0.5f, 1, 1, "poissonsRatio3d must be finite and in (-1, 0.5)."},
        {1, -1.0f, 1, 1, "poissonsRatio3d must be finite and in (-1, 0.5)."},
        {1, nan, 1, 1, "poissonsRatio3d must be finite and in (-1, 0.5)."},
        {1, 0.3f, -1, 1, "density3d must be finite and positive."},
        {1, 0.3f, 1, 0, "thickness must be finite and positive."},
        {-1, 0.7f, 0, nan, "youngsModulus3d must be finite and positive."},
    };
    const float defaults[7] = {300, 400, 2e-5f, 7e-5f, 1, 0, 0};
    for (const Case& c : cases) {
        Error error;
        const ShellMaterialParams p = ShellMaterialParamsFrom3dIsotropic(c.E, c.nu, c.rho, c.h, error);
        EXPECT_EQ(Message(error), prefix + c.message);
        ExpectFields(p, defaults, 0);
    }
    // An error set before the call counts as a refusal too: these inputs are valid, yet the
    // defaults come back and the earlier message stays.
    Error earlier;
    earlier.SetFirstError("earlier", __FILE__, __LINE__);
    ExpectFields(ShellMaterialParamsFrom3dIsotropic(1e6f, 0.3f, 1000, 0.01f, earlier), defaults, 0);
    EXPECT_EQ(Message(earlier), "earlier");
}

TEST(ShellMaterialValidation, EachRuleAndItsBoundary) {
    const std::string prefix = "Invalid shell material params: ";
    struct Case {
        ShellMaterialParams p;
        const char* message;  // null: accepted
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Starts each case from default parameters, so a row shows just the fields it changes. The
    // parameter is auto because every lambda has its own type.
    const auto with = [](auto change) {
        ShellMaterialParams p;
        change(p);
        return p;
    };
    // Rows on a bound pin down whether it is strict: membraneLambda equal to -membraneMu is
    // refused while -0.99 of it passes, and zero damping passes while zero density does not. The
    // bendingBeta row breaks its own rule alone: at -1e-5 the limit for bendingAlpha is 5e-6,
    // which the default 2e-5 clears.
    const Case cases[] = {
        {ShellMaterialParams{}, nullptr},
        {with([](auto& p) { p.massDampingCoefficient = p.stiffnessDampingCoefficient = 0; }), nullptr},
        {with([&](auto& p) { p.bendingAlpha = nan; }), "All fields must be finite."},
        {with([](auto& p) { p.membraneMu = 0; }), "membraneMu must be positive."},
        {with([](auto& p) { p.membraneLambda = -p.membraneMu; }),
         "membraneLambda must be greater than -membraneMu (2D plane-strain bulk-modulus positivity)."},
        {with([](auto& p) { p.membraneLambda = -0.99f * p.membraneMu; }), nullptr},
        {with([](auto& p) { p.bendingBeta = -1e-5f; }), "bendingBeta must be positive."},
        {with([](auto& p) { p.bendingAlpha = -0.5f * p.bendingBeta; }),
         "bendingAlpha must be greater than -bendingBeta / 2."},
        {with([](auto& p) { p.density = 0; }), "density must be positive."},
        {with([](auto& p) { p.massDampingCoefficient = -1; }), "massDampingCoefficient must be non-negative."},
        {with([](auto& p) { p.stiffnessDampingCoefficient = -1; }), "stiffnessDampingCoefficient must be non-negative."},
        // the first broken rule is the one kept
        {with([](auto& p) { p.membraneMu = -1, p.density = -1; }), "membraneMu must be positive."},
    };
    for (const Case& c : cases) {
        Error error;
        shell::ValidateShellMaterialParams(c.p, error);
        if (c.message == nullptr) EXPECT_TRUE(error.IsOK()) << error.message;
        else EXPECT_EQ(Message(error), prefix + c.message);
    }
}

}  // namespace shell_material_test
}  // namespace tavik
