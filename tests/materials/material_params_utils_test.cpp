/*
 * Pins the exact error message and Warning log lines that ValidateSoftMaterialParams produces,
 * both for one uniform record and for per-element arrays. Two tables drive the checks: a row edits
 * valid input, a Validate overload runs it against a fresh Error and log capture, and the
 * resulting Outcome is compared with the row, an empty message standing for acceptance. Rows with
 * two faults fix the order of the checks, since the first error is the one reported. Further tests
 * cover repeated and silenced warnings, an error that is already set, and input with no elements.
 */
#include <tavik_core/materials/material_params_utils.h>

#include <support/log_capture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace tavik {
namespace material_params_utils_test {

constexpr float kInf = std::numeric_limits<float>::infinity();
// Ordered comparisons with NaN are false, so a check written as value <= 0 would let it pass; the
// NaN rows hold the validator to refusing it.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

using Psd = MaterialPsdStrategy;

// The first error and the Warning-channel lines of one uniform validation.
struct Outcome {
    // Empty when the Error stayed OK, so an accepted record compares equal to a row whose message
    // is "".
    std::string message;
    // Kept in logging order with the trailing newline removed, because the tables compare whole
    // vectors.
    std::vector<std::string> warnings;
};

// The warnings as logged, each ending its line.
std::vector<std::string> Lines(const test::LogCapture& capture) {
    std::vector<std::string> lines = capture.Texts(LogChannel::Warning);
    for (std::string& line : lines) {
        // Both calls need a non-empty text. A text without the newline fails here but still loses
        // its last character, so the later comparison with the expected warning fails too.
        EXPECT_EQ(line.back(), '\n');
        line.pop_back();
    }
    return lines;
}

Outcome Validate(const SoftMaterialParams& params) {
    // The capture has to exist before the validator runs for its lines to be recorded. The Outcome
    // copies its strings from error and capture while both are still in scope.
    test::LogCapture capture;
    Error error;
    ValidateSoftMaterialParams(params, error);
    return {error.IsOK() ? "" : error.message, Lines(capture)};
}

// The element count is passed apart from the arrays, so a row can make an array length disagree
// with it.
Outcome Validate(const PerElementSoftMaterialData& data, int numElements) {
    test::LogCapture capture;
    Error error;
    ValidateSoftMaterialParams(PerElementSoftMaterialDataView(data), numElements, error);
    return {error.IsOK() ? "" : error.message, Lines(capture)};
}

// The text speaks of a positive modulus, but an infinite one is expected to give the same message.
const char* const kYoungs = "Invalid material params: Young's modulus must be positive.";
const char* const kPoisson = "Invalid material params: Poisson ratio must be in (-1, 0.5).";
// Shared by the uniform and the per-element checks, unlike the texts around it, which belong to
// the uniform record.
const char* const kStrategy = "PSD strategy not supported for this material type.";
const char* const kDensity = "Invalid material params: Density must be positive and finite.";
const char* const kArap = "Invalid material params: ARAP stiffness must be finite and greater than zero.";

// Runs each row on its own default record. The first row shows that the defaults pass, so an error
// in another row comes from that row's edit.
TEST(ValidateSoftMaterialParams, UniformRecords) {
    struct Case {
        const char* name;
        // Called on a default-constructed record whose selected type is neo-Hookean; a row for
        // another material has to set type as well as the value.
        std::function<void(SoftMaterialParams&)> edit;
        // The complete expected text, compared for equality, so a change of wording or number
        // formatting in the validator needs a change here.
        const char* message;
    };
    // Fixes three orders: type before density, damping before the material's own values, and
    // strategy before modulus. Zero counts by value, not sign: density -0 is refused like 0, while
    // damping -0 passes as non-negative. The literal 1e-45f rounds to the smallest subnormal
    // float, not to zero, so it is a valid modulus and, negated, a refused damping. The stiffness
    // bound applies to lambda + 2 mu: at Poisson 0.45 the factor is 0.55 / (1.45 * 0.1) = 3.7931,
    // so 2.636e13 gives 9.9987e13 and passes.
    const Case cases[] = {
        {"defaults", [](SoftMaterialParams&) {}, ""},
        {"type 6", [](SoftMaterialParams& p) { p.type = SoftMaterialType(6); }, "Unsupported soft material type."},
        {"type -1 and a bad density", [](SoftMaterialParams& p) { p.type = SoftMaterialType(-1); p.density = 0; },
         "Unsupported soft material type."},
        {"density 0", [](SoftMaterialParams& p) { p.density = 0; }, kDensity},
        {"density -0", [](SoftMaterialParams& p) { p.density = -0.0f; }, kDensity},
        {"density inf", [](SoftMaterialParams& p) { p.density = kInf; }, kDensity},
        {"density NaN", [](SoftMaterialParams& p) { p.density = kNaN; }, kDensity},
        {"mass damping -0", [](SoftMaterialParams& p) { p.massDampingCoefficient = -0.0f; }, ""},
        {"mass damping -1e-45", [](SoftMaterialParams& p) { p.massDampingCoefficient = -1e-45f; },
         "Invalid material params: massDampingCoefficient must be finite and non-negative."},
        {"stiffness damping inf", [](SoftMaterialParams& p) { p.stiffnessDampingCoefficient = kInf; },
         "Invalid material params: stiffnessDampingCoefficient must be finite and non-negative."},
        {"damping error stops the type checks",
         [](SoftMaterialParams& p) { p.stiffnessDampingCoefficient = -1; p.neoHookean.youngsModulus = 0; },
         "Invalid material params: stiffnessDampingCoefficient must be finite and non-negative."},
        {"neo-Hookean per-term strategy before a bad modulus",
         [](SoftMaterialParams& p) { p.neoHookean.psdStrategy = Psd::PerTermProjection; p.neoHookean.youngsModulus = -1; },
         kStrategy},
        {"modulus inf", [](SoftMaterialParams& p) { p.neoHookean.youngsModulus = kInf; }, kYoungs},
        {"modulus 1e-45", [](SoftMaterialParams& p) { p.neoHookean.youngsModulus = 1e-45f; }, ""},
        {"steel", [](SoftMaterialParams& p) { p.neoHookean.youngsModulus = 2e11f; p.density = 7850; }, ""},
        {"diamond", [](SoftMaterialParams& p) { p.neoHookean.youngsModulus = 1.1e12f; p.density = 3500; }, ""},
        // lambda + 2 mu = E (1 - nu) / ((1 + nu) (1 - 2 nu)) = 1e14 Pa at nu = 0.45
        {"P-wave modulus at the bound", [](SoftMaterialParams& p) { p.neoHookean.youngsModulus = 2.636e13f; }, ""},
        {"modulus 1e30", [](SoftMaterialParams& p) { p.neoHookean.youngsModulus = 1e30f; },
         "Invalid material params: Young's modulus (1e+30 Pa) with Poisson ratio 0.45 gives lambda + 2 mu = "
         "3.7931e+30 Pa, above 1e+14 Pa, beyond which the step's single-precision rounding can hide the body's "
         "weight and report it converged."},
        {"a modest modulus nearly incompressible",
         [](SoftMaterialParams& p) { p.neoHookean.youngsModulus = 1e13f; p.neoHookean.poissonRatio = 0.4999999f; },
         "Invalid material params: Young's modulus (1e+13 Pa) with Poisson ratio 0.4999999 gives lambda + 2 mu = "
         "1.86414e+19 Pa, above 1e+14 Pa, beyond which the step's single-precision rounding can hide the body's "
         "weight and report it converged."},
        // the bound as a float is taken (1e14f is 1.0000000038e14); past its rounding a value prints
        // with the digits that put it above the bound
        {"ARAP stiffness 1e14f", [](SoftMaterialParams& p) { p.type = SoftMaterialType::Arap; p.arap.stiffness = 1e14f; },
         ""},
        {"shape-targeting stiffness 1e14f",
         [](SoftMaterialParams& p) {
             // Selecting the type matters here: a value in an unselected record is not looked at,
             // as the row with arap.stiffness = -1 under the default type shows.
             p.type = SoftMaterialType::ActiveShapeTargetingArap;
             p.activeShapeTargetingArap.stiffness = 1e14f;
         },
         ""},
        {"aniso alpha 1e14f",
         [](SoftMaterialParams& p) {
             p.type = SoftMaterialType::ActiveNeoHookean;
             // Alpha is held to the bound directly, with no Poisson factor, just as the ARAP
             // stiffness is.
             p.activeNeoHookean.activeAnisotropic.alpha = 1e14f;
         },
         ""},
        {"Young's modulus 1e14f at Poisson 0 (lambda + 2 mu = E)",
         [](SoftMaterialParams& p) { p.neoHookean.youngsModulus = 1e14f; p.neoHookean.poissonRatio = 0; }, ""},
        {"ARAP stiffness just past the bound's rounding",
         [](SoftMaterialParams& p) { p.type = SoftMaterialType::Arap; p.arap.stiffness = 1.000001e14f; },
         "Invalid material params: ARAP stiffness (1.000001e+14 Pa) is above 1e+14 Pa, beyond which the step's "
         "single-precision rounding can hide the body's weight and report it converged."},
        {"lambda + 2 mu just past the bound's rounding",
         [](SoftMaterialParams& p) { p.neoHookean.youngsModulus = 1.000001e14f; p.neoHookean.poissonRatio = 0; },
         "Invalid material params: Young's modulus (1.000001e+14 Pa) with Poisson ratio 0 gives lambda + 2 mu = "
         "1.000001e+14 Pa, above 1e+14 Pa, beyond which the step's single-precision rounding can hide the body's "
         "weight and report it converged."},
        {"Poisson 0.5", [](SoftMaterialParams& p) { p.neoHookean.poissonRatio = 0.5f; }, kPoisson},
        {"Poisson -1", [](SoftMaterialParams& p) { p.neoHookean.poissonRatio = -1; }, kPoisson},
        {"Poisson 0.4999999", [](SoftMaterialParams& p) { p.neoHookean.poissonRatio = 0.4999999f; }, ""},
        {"Poisson -0.9999999", [](SoftMaterialParams& p) { p.neoHookean.poissonRatio = -0.9999999f; }, ""},
        {"unselected record is not checked", [](SoftMaterialParams& p) { p.arap.stiffness = -1; }, ""},
        {"linear elastic any modulus check",
         [](SoftMaterialParams& p) { p.type = SoftMaterialType::LinearElastic; p.linearElastic.poissonRatio = kNaN; },
         kPoisson},
        {"active part Fast",
         [](SoftMaterialParams& p) {
             p.type = SoftMaterialType::ActiveNeoHookean;
             // The active part carries its own strategy, apart from the passive one. Fast is
             // refused for it, although the St. Venant-Kirchhoff record accepts Fast.
             p.activeNeoHookean.activeAnisotropic.psdStrategy = Psd::Fast;
         },
         kStrategy},
        {"active zero direction",
         [](SoftMaterialParams& p) {
             p.type = SoftMaterialType::ActiveNeoHookean;
             // A zero direction passes validation, so code that uses anisoDir cannot rely on it
             // having a length to divide by.
             p.activeNeoHookean.activeAnisotropic.anisoDir = {0, 0, 0};
         },
         ""},
        {"active alpha -1",
         [](SoftMaterialParams& p) {
             p.type = SoftMaterialType::ActiveNeoHookean;
             // Negative alpha is refused but zero is within the rule, whereas the moduli and
             // stiffnesses must be strictly positive.
             p.activeNeoHookean.activeAnisotropic.alpha = -1;
         },
         "Invalid material params: Aniso alpha must be finite and not negative."},
        {"active length NaN",
         [](SoftMaterialParams& p) {
             p.type = SoftMaterialType::ActiveNeoHookean;
             // NaN is neither negative nor non-negative in a comparison, so this needs the
             // finiteness half of the rule.
             p.activeNeoHookean.activeAnisotropic.length = kNaN;
         },
         "Invalid material params: Aniso length must be finite and not negative."},
        {"shape target per-term", [](SoftMaterialParams& p) {
             p.type = SoftMaterialType::ActiveShapeTargetingArap;
             // The shape-targeting type accepts the per-term strategy that plain ARAP refuses in a
             // later row, so the two types need separate lists of supported strategies.
             p.activeShapeTargetingArap.psdStrategy = Psd::PerTermProjection;
         },
         ""},
        {"shape target stiffness 0",
         [](SoftMaterialParams& p) {
             p.type = SoftMaterialType::ActiveShapeTargetingArap;
             // Shares its message with plain ARAP; the text does not tell which of the two records
             // was at fault.
             p.activeShapeTargetingArap.stiffness = 0;
         },
         kArap},
        {"shape target tensor inf",
         [](SoftMaterialParams& p) {
             p.type = SoftMaterialType::ActiveShapeTargetingArap;
             // The bad value sits at index 5 while the entries before it keep their defaults, so a
             // check that stopped at the first entry would miss it.
             p.activeShapeTargetingArap.shapeTargetTensor[5] = kInf;
         },
         "Invalid material params: Shape target tensor must be finite."},
        {"arap per-term", [](SoftMaterialParams& p) {
             p.type = SoftMaterialType::Arap;
             // The stiffness keeps its valid default, so the strategy is the one thing left to
             // refuse.
             p.arap.psdStrategy = Psd::PerTermProjection;
         },
         kStrategy},
        {"arap stiffness inf", [](SoftMaterialParams& p) { p.type = SoftMaterialType::Arap; p.arap.stiffness = kInf; }, kArap},
    };
    for (const Case& c : cases) {
        // The row's name is added to failures in this iteration, which is the way to tell which
        // record failed, as the assertions are shared.
        SCOPED_TRACE(c.name);
        // A new record per row keeps one row's edit from reaching the next.
        SoftMaterialParams params;
        c.edit(params);
        const Outcome outcome = Validate(params);
        EXPECT_EQ(outcome.message, c.message);
        // Also holds for the refused rows. A row whose input logs a warning does not belong in
        // this table, which has no column for it; the next test covers that case.
        EXPECT_TRUE(outcome.warnings.empty());
    }
}

// The warning needs three things together: the St. Venant-Kirchhoff type, the Fast strategy and a
// negative Poisson ratio. It is advice and not an error, so the record is still accepted.
TEST(ValidateSoftMaterialParams, FastProjectionOfAnAuxeticStVenantKirchhoffWarnsEveryCall) {
    // The ratio is printed in short form: the float nearest to -0.3 appears as (-0.3), not with
    // its full digits.
    const std::string warning =
        "StVenantKirchhoff material with negative Poisson ratio (-0.3) and MaterialPsdStrategy::Fast: the Fast PSD "
        "projection does not guarantee a positive semi-definite Hessian in the auxetic regime. Consider using "
        "MaterialPsdStrategy::Projection or MaterialPsdStrategy::AbsEigenProjection instead.";
    SoftMaterialParams params;
    params.type = SoftMaterialType::StVenantKirchhoff;
    params.stVenantKirchhoff.psdStrategy = Psd::Fast;
    params.stVenantKirchhoff.poissonRatio = -0.3f;
    // Each pass gets a new capture and expects exactly one line, so a warning that was logged once
    // per process would fail on the second pass.
    for (int call = 0; call < 2; ++call) {
        const Outcome outcome = Validate(params);
        EXPECT_EQ(outcome.message, "");
        EXPECT_EQ(outcome.warnings, std::vector<std::string>{warning});
    }
    // A ratio of -2 is outside (-1, 0.5) and is refused, yet it still draws the warning. The
    // warning therefore does not depend on the record being accepted.
    params.stVenantKirchhoff.poissonRatio = -2;
    const Outcome refused = Validate(params);
    EXPECT_EQ(refused.message, kPoisson);
    // ASSERT rather than EXPECT, because the next line reads element 0.
    ASSERT_EQ(refused.warnings.size(), 1u);
    EXPECT_NE(refused.warnings[0].find("negative Poisson ratio (-2)"), std::string::npos);

    // off while the channel is off
    EnableLogChannel(LogChannel::Warning, false);
    // Returns to the ratio that warned above, so an empty list can be put down to the disabled
    // channel.
    params.stVenantKirchhoff.poissonRatio = -0.3f;
    const Outcome silent = Validate(params);
    // The setting outlasts the call and a new LogCapture does not undo it, as the empty result
    // shows. It has to be switched back before the test ends, or later tests that expect warnings
    // would see none.
    EnableLogChannel(LogChannel::Warning, true);
    EXPECT_TRUE(silent.warnings.empty());
}

// The validator may be handed an Error that already holds one, and must keep that first message.
// Both overloads are given input that is invalid by itself, so a validator that overwrote the
// message would be noticed.
TEST(ValidateSoftMaterialParams, AnEarlierErrorStays) {
    SoftMaterialParams params;
    // Refused with kDensity when the Error starts out OK.
    params.density = -1;
    Error error;
    error.SetFirstError("earlier", "here", 1);
    ValidateSoftMaterialParams(params, error);
    EXPECT_STREQ(error.message, "earlier");
    Error perElement;
    perElement.SetFirstError("earlier", "here", 1);
    // The default view has no array entries while three elements are asked for, a size mismatch
    // that would otherwise be reported.
    ValidateSoftMaterialParams(PerElementSoftMaterialDataView{}, 3, perElement);
    EXPECT_STREQ(perElement.message, "earlier");
}

void Fill(DynamicArray<float>& values, int count, float value) {
    // Clearing first lets a row refill an array that ValidData has already filled; the result
    // holds exactly count values and no leftovers.
    values.clear();
    for (int i = 0; i < count; ++i) values.emplace_back(value);
}

// Valid data of `type` for `n` elements: exactly the arrays the type uses.
PerElementSoftMaterialData ValidData(SoftMaterialType type, int n) {
    // The strategy is left at the record's default, which passes for each of the six types.
    PerElementSoftMaterialData data;
    data.type = type;
    // The comparisons below rely on the numeric order of the enum: 0 to 3 take Young's modulus and
    // Poisson ratio, 4 and 5 take an ARAP stiffness. A new or reordered type means revisiting both
    // limits.
    const int t = static_cast<int>(type);
    if (t <= 3) {
        Fill(data.youngsModulus, n, 1e5f);
        Fill(data.poissonRatio, n, 0.3f);
    }
    // Comes on top of the block above: the active type also has a value in 0 to 3, so it ends up
    // with six filled arrays.
    if (type == SoftMaterialType::ActiveNeoHookean) {
        Fill(data.anisoAlpha, n, 10);
        Fill(data.anisoLength, n, 1);
        Fill(data.anisoTheta, n, 0.5f);
        // Negative on purpose of range: the angles need to be finite, with no sign rule like that
        // of alpha and length.
        Fill(data.anisoPhi, n, -0.5f);
    }
    if (t >= 4) Fill(data.arapStiffness, n, 1000);
    // Six values per element in one flat array, so three elements need 18 and element e starts at
    // index 6 * e.
    if (type == SoftMaterialType::ActiveShapeTargetingArap) Fill(data.shapeTargetTensor, 6 * n, 0.1f);
    return data;
}

// Builds the expected warning from the part that varies. The argument has to carry its own noun,
// as in "ARAP stiffness values" or "anisotropic parameters".
std::string Unused(const char* what) {
    return std::string("Material data has unused ") + what + ". Did you mean to select a different material type?";
}

// Same scheme as the uniform table, with a column for warnings, since arrays that the selected
// type does not use are reported but not refused.
TEST(ValidateSoftMaterialParams, PerElementData) {
    // With three elements the rows can place a bad value in the first, middle or last one, and so
    // show that whole arrays are scanned.
    constexpr int n = 3;
    using T = SoftMaterialType;
    struct Case {
        const char* name;
        // Chooses the arrays that ValidData fills. The edit may still change data.type afterwards,
        // as the row for type 7 does.
        T type;
        std::function<void(PerElementSoftMaterialData&)> edit;
        const char* message;
        // Expected in this order, because the vectors are compared element by element.
        std::vector<std::string> warnings;
    };
    const auto none = [](PerElementSoftMaterialData&) {};
    // Type is checked before the arrays, and strategy before the modulus. Arrays are then checked
    // one after another, not element by element: with Poisson bad in element 0 and the modulus bad
    // in element 2, the modulus is reported. Size and range faults share one message per array,
    // while bound errors name the element. For 1e18 at Poisson 0.3 the factor is 0.7 / (1.3 * 0.4)
    // = 1.34615, hence 1.34615e+18 in the text. Linear elasticity accepts the per-term strategy
    // that neo-Hookean refuses.
    const Case cases[] = {
        {"neo-Hookean", T::NeoHookean, none, "", {}},
        {"St. Venant-Kirchhoff", T::StVenantKirchhoff, none, "", {}},
        {"linear elastic", T::LinearElastic, none, "", {}},
        {"active neo-Hookean", T::ActiveNeoHookean, none, "", {}},
        {"shape targeting", T::ActiveShapeTargetingArap, none, "", {}},
        {"arap", T::Arap, none, "", {}},
        {"type 7", T::Arap, [](PerElementSoftMaterialData& d) { d.type = SoftMaterialType(7); d.arapStiffness.clear(); },
         "Unsupported soft material type.", {}},
        {"linear elastic per-term strategy", T::LinearElastic,
         [](PerElementSoftMaterialData& d) { d.psdStrategy = Psd::PerTermProjection; }, "", {}},
        {"neo-Hookean per-term strategy", T::NeoHookean,
         [](PerElementSoftMaterialData& d) { d.psdStrategy = Psd::PerTermProjection; d.youngsModulus.clear(); }, kStrategy, {}},
        {"active neo-Hookean Fast", T::ActiveNeoHookean, [](PerElementSoftMaterialData& d) { d.psdStrategy = Psd::Fast; },
         kStrategy, {}},
        {"strategy 9", T::ActiveShapeTargetingArap,
         [](PerElementSoftMaterialData& d) { d.psdStrategy = MaterialPsdStrategy(9); }, kStrategy, {}},
        {"modulus short", T::NeoHookean, [](PerElementSoftMaterialData& d) { d.youngsModulus.resize(n - 1); },
         "Invalid material: youngs modulus array size must match the number of elements. Each value must be finite "
         "and greater than zero.",
         {}},
        {"modulus zero", T::StVenantKirchhoff, [](PerElementSoftMaterialData& d) { d.youngsModulus[1] = 0; },
         "Invalid material: youngs modulus array size must match the number of elements. Each value must be finite "
         "and greater than zero.",
         {}},
        {"Poisson n + 1", T::LinearElastic, [](PerElementSoftMaterialData& d) { d.poissonRatio.emplace_back(0.2f); },
         "Invalid material: Poisson ratio array size must match the number of elements. Each value must be in the "
         "range (-1, 0.5).",
         {}},
        {"modulus and Poisson both bad: modulus first", T::NeoHookean,
         [](PerElementSoftMaterialData& d) { d.poissonRatio[0] = 0.5f; d.youngsModulus[2] = kNaN; },
         "Invalid material: youngs modulus array size must match the number of elements. Each value must be finite "
         "and greater than zero.",
         {}},
        {"alpha negative", T::ActiveNeoHookean, [](PerElementSoftMaterialData& d) { d.anisoAlpha[0] = -1; },
         "Invalid material: Aniso alpha array size must match the number of elements. Each value must also be finite "
         "and not negative.",
         {}},
        {"length missing", T::ActiveNeoHookean, [](PerElementSoftMaterialData& d) { d.anisoLength.clear(); },
         "Invalid material: Aniso length array size must match the number of elements. Each value must also be "
         "finite and not negative.",
         {}},
        {"theta infinite", T::ActiveNeoHookean, [](PerElementSoftMaterialData& d) { d.anisoTheta[2] = kInf; },
         "Invalid material: Aniso theta array must match the number of elements. Each value must also be finite.", {}},
        {"phi short", T::ActiveNeoHookean, [](PerElementSoftMaterialData& d) { d.anisoPhi.resize(1); },
         "Invalid material: Aniso phi array must match the number of elements. Each value must also be finite.", {}},
        {"modulus of element 2 above the bound", T::NeoHookean,
         [](PerElementSoftMaterialData& d) { d.youngsModulus[2] = 1e18f; },
         "Invalid material: youngs modulus of element 2 (1e+18 Pa) with Poisson ratio 0.3 gives lambda + 2 mu = "
         "1.34615e+18 Pa, above 1e+14 Pa, beyond which the step's single-precision rounding can hide the body's "
         "weight and report it converged.",
         {}},
        {"arap stiffness 1e14f in element 1", T::Arap, [](PerElementSoftMaterialData& d) { d.arapStiffness[1] = 1e14f; },
         "", {}},
        {"linear elastic modulus 1e14f at Poisson 0 in element 0", T::LinearElastic,
         [](PerElementSoftMaterialData& d) { d.youngsModulus[0] = 1e14f; d.poissonRatio[0] = 0; }, "", {}},
        {"alpha just past the bound's rounding", T::ActiveNeoHookean,
         [](PerElementSoftMaterialData& d) { d.anisoAlpha[2] = 1.000001e14f; },
         "Invalid material: aniso alpha of element 2 (1.000001e+14 Pa) is above 1e+14 Pa, beyond which the step's "
         "single-precision rounding can hide the body's weight and report it converged.",
         {}},
        {"steel in element 0", T::NeoHookean, [](PerElementSoftMaterialData& d) { d.youngsModulus[0] = 2e11f; }, "",
         {}},
        {"alpha above the bound", T::ActiveNeoHookean, [](PerElementSoftMaterialData& d) { d.anisoAlpha[1] = 1e30f; },
         "Invalid material: aniso alpha of element 1 (1e+30 Pa) is above 1e+14 Pa, beyond which the step's "
         "single-precision rounding can hide the body's weight and report it converged.",
         {}},
        {"arap stiffness above the bound", T::Arap, [](PerElementSoftMaterialData& d) { d.arapStiffness[0] = 1e19f; },
         "Invalid material: ARAP stiffness of element 0 (1e+19 Pa) is above 1e+14 Pa, beyond which the step's "
         "single-precision rounding can hide the body's weight and report it converged.",
         {}},
        {"arap stiffness zero", T::Arap, [](PerElementSoftMaterialData& d) { d.arapStiffness[0] = 0; },
         "Invalid material: ARAP stiffness array must match the number of elements. Each value must also be finite "
         "and greater than zero.",
         {}},
        {"tensor 6n - 1", T::ActiveShapeTargetingArap,
         [](PerElementSoftMaterialData& d) { d.shapeTargetTensor.resize(6 * n - 1); },
         "Invalid material: Shape target tensor array should have 6 values per element.", {}},
        {"tensor NaN", T::ActiveShapeTargetingArap, [](PerElementSoftMaterialData& d) { d.shapeTargetTensor[7] = kNaN; },
         "Invalid material: Shape target tensor array contains non-finite values.", {}},
        {"arap with a modulus", T::Arap, [](PerElementSoftMaterialData& d) { Fill(d.youngsModulus, n, 1e5f); }, "",
         {Unused("youngs modulus parameters")}},
        {"arap with every unused array", T::Arap,
         [](PerElementSoftMaterialData& d) {
             // One entry for three elements is enough to warn and causes no size error: an unused
             // array is tested for having content, not for its length.
             Fill(d.youngsModulus, 1, 1);
             Fill(d.poissonRatio, 1, 0.1f);
             Fill(d.anisoTheta, 1, 0);
             // Theta and phi together lead to a single warning about anisotropic parameters, so
             // these five fills give four lines.
             Fill(d.anisoPhi, 1, 0);
             Fill(d.shapeTargetTensor, 6, 0);
         },
         "",
         {Unused("youngs modulus parameters"), Unused("poisson ratio parameters"), Unused("anisotropic parameters"),
          Unused("shape target tensor values")}},
        {"neo-Hookean with arap arrays and a bad modulus", T::NeoHookean,
         [](PerElementSoftMaterialData& d) {
             // The error does not suppress the warnings: this row expects the modulus message and
             // also both lines about the ARAP arrays.
             d.youngsModulus[0] = -1;
             Fill(d.arapStiffness, n, 1);
             Fill(d.shapeTargetTensor, 6 * n, 0);
         },
         "Invalid material: youngs modulus array size must match the number of elements. Each value must be finite "
         "and greater than zero.",
         {Unused("ARAP stiffness values"), Unused("shape target tensor values")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row because the edits resize, clear and overwrite the arrays.
        PerElementSoftMaterialData data = ValidData(c.type, n);
        c.edit(data);
        const Outcome outcome = Validate(data, n);
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_EQ(outcome.warnings, c.warnings);
    }
}

// With no elements the required length is 0, so the empty arrays match for each supported type,
// and an empty array must not be taken for a missing one.
TEST(ValidateSoftMaterialParams, NoElementsAndEmptyArraysPass) {
    // Covers the enum values 0 to 5; 6 is the first value above them and is refused in the uniform
    // table.
    for (int t = 0; t <= 5; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(Validate(ValidData(SoftMaterialType(t), 0), 0).message, "");
    }
}

}  // namespace material_params_utils_test
}  // namespace tavik
