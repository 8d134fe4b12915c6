// Time steps, solver settings, inverse-kinematics settings and spatial queries an application gets
// wrong, through the public headers: each is refused with the value and what is allowed, nothing
// changes and the scene steps on (the table's rule is `ExpectEachRefused`'s); the values at the ends
// of each range are taken.
#include <tavik/actor.h>
#include <tavik/context.h>
#include <tavik/diffsim.h>
#include <tavik/log_channel.h>
#include <tavik/prefab.h>
#include <tavik/prefab_import.h>
#include <tavik/scene.h>
#include <tavik/solver_params.h>

#include <support/misuse_table.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace tavik::tavik_solver_refusals_test {
namespace {

using experimental::IKSolver;
using experimental::IKSolverParams;
using test::AppLog;
using test::Misuse;
using test::World;

// The double constants feed the settings that are doubles, the step size and
// `maxElapsedTimeSeconds`; the float pair below feeds the float tolerances, so no case relies on a
// narrowing conversion.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr float kNanF = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfF = std::numeric_limits<float>::infinity();

// A step of `dt` that Step refuses: no time passes, the last step's size stays, the box keeps its
// velocity and the next good step is taken (the table checks that one).
Misuse RefusedStep(const char* name, double dt, const char* logged) {
    // Step takes no Error, so the callback leaves its own unnamed and the two null entries say
    // that neither an error nor a warning is expected. The refusal shows as text in the error log,
    // which is the last entry.
    return {name,
            [dt](World& w, Error&) {
                // One good step first gives the checks something to hold on to: a total time and a
                // last size of 0.01 s, and a fall velocity that is not zero.
                w.scene->Step(0.01);
                Error error;
                const NdArray<float, 3> v = w.box->GetLinearVelocity(error);
                w.scene->Step(dt);
                EXPECT_DOUBLE_EQ(w.scene->GetTotalSimulationTime(), 0.01);
                // For the tiny sizes this is the check that tells a taken step from a refused one:
                // 0.01 + 1e-300 is still 0.01, and the velocity gained in 1e-300 s vanishes in a
                // float. For the huge sizes the total time would give it away too.
                EXPECT_EQ(w.scene->GetLastTimeStep(), 0.01);
                // The y component is compared because gravity acts along it, so a step of
                // noticeable length would change it.
                EXPECT_EQ(w.box->GetLinearVelocity(error)[1], v[1]);
            },
            nullptr, nullptr, logged};
}

// The middle of the range message, for cases whose printed value is not pinned. Expected texts are
// matched as pieces of the logged line, so the head with the value and the closing sentence can be
// left out.
constexpr const char* kOutside = "is outside the range a single-precision step resolves, 1e-06 s to 1e+06 s (or 0).";

TEST(SolverRefusals, StepSizesOutsideTheSinglePrecisionRange) {
    // Two kinds of refusal are told apart. Finite sizes too small or too large are "outside the
    // range", while infinity, NaN and negative sizes are "invalid"; -1e-300 belongs to the second
    // kind although it would round to -0 as a float. The near misses are measured against four
    // float epsilons, 4 * 1.19e-7 = 4.77e-7 relative: 1e-6 * (1 - 4.9e-7) and 1000000.5 (5e-7
    // above the bound) lie just beyond that.
    test::ExpectEachRefused({
        RefusedStep("1e-300 (0 in single precision)", 1e-300,
                    "The time-step size (1e-300 s) is outside the range a single-precision step resolves, 1e-06 s "
                    "to 1e+06 s (or 0). No step will be taken."),
        RefusedStep("a double denormal", std::numeric_limits<double>::denorm_min(), kOutside),
        RefusedStep("a float denormal", double(std::numeric_limits<float>::denorm_min()), kOutside),
        RefusedStep("1e-12 s", 1e-12, "The time-step size (1e-12 s) is outside"),
        RefusedStep("a thousandth below a microsecond", 0.999e-6, "The time-step size (9.99e-07 s) is outside"),
        // beyond four float roundings below the bound, and printed with the digits that tell it from the bound
        RefusedStep("just past the float rounding below a microsecond", 1e-6 * (1 - 4.9e-7),
                    "The time-step size (9.999995e-07 s) is outside"),
        RefusedStep("DBL_MAX (infinite in single precision)", DBL_MAX, kOutside),
        RefusedStep("a thousandth above 1e6 s", 1.001e6, "The time-step size (1.001e+06 s) is outside"),
        // not as 1000000 s, which reads as the bound 1e+06 s
        RefusedStep("just past the float rounding above 1e6 s", 1000000.5,
                    "The time-step size (1000000.5 s) is outside"),
        RefusedStep("infinity", kInf, "The time-step size (inf s) is invalid. No step will be taken."),
        RefusedStep("NaN", kNan, "The time-step size (nan s) is invalid. No step will be taken."),
        RefusedStep("negative", -1e-300, "is invalid. No step will be taken."),
    });
}

// The ends of the range are taken, as doubles and as the floats a caller writes for them (1e-6f lies
// just below 1e-6), and the step after each one too (it reads the previous size).
TEST(SolverRefusals, StepSizesAtTheEndsOfTheRangeAreTaken) {
    // The refusal messages above spell these two bounds out, so a change of either constant has to
    // change those texts as well.
    EXPECT_EQ(kMinTimeStepSeconds, 1e-6);
    EXPECT_EQ(kMaxTimeStepSeconds, 1e6);
    // The neighbours one double past each bound are taken too, as is 1e-6f, which is about
    // 9.99999997e-7 as a double: the comparison leaves room for float rounding. 0 is the one size
    // below the range that is accepted.
    for (const double dt : {kMinTimeStepSeconds, kMaxTimeStepSeconds, double(1e-6f), double(1e6f),
                            std::nextafter(1e-6, 0.0), std::nextafter(1e6, kInf), 0.0}) {
        SCOPED_TRACE(dt);
        // A new world for each size, so that the total time starts at 0 and the previous size is
        // that of a scene that has not stepped.
        World w;
        AppLog log;
        Error error;
        // A sideways velocity gives the x check a value other than 0 to keep, since gravity does
        // not act along x.
        w.box->SetVelocity({1, 0, 0}, {0, 0, 0}, error);
        w.scene->Step(dt);
        EXPECT_TRUE(log.Texts(LogChannel::Error).empty());
        EXPECT_DOUBLE_EQ(w.scene->GetTotalSimulationTime(), dt);
        // A step of 0 does not become the last step size: the scene still reports 0.01, its value
        // before any step, so the next step never reads a previous size of 0.
        EXPECT_EQ(w.scene->GetLastTimeStep(), dt > 0 ? dt : 0.01);
        // Convergence is asked for just where time passes; a step of 0 has no such expectation.
        if (dt > 0) EXPECT_EQ(w.scene->GetSolverStats().convergenceStatus, ConvergenceStatus::Converged);
        // a free body: v = v0 + g dt, to the solve's tolerance over the step's inertia
        const NdArray<float, 3> v = w.box->GetLinearVelocity(error);
        EXPECT_NEAR(v[0], 1.0, 1e-3);
        // The allowed error grows with the speed. At dt = 1e6 the expected velocity is -9.8e6 m/s
        // and about 9800 m/s of error is accepted; at dt = 0 it is 0.001 m/s.
        EXPECT_NEAR(v[1], -9.8 * dt, 1e-3 * (1 + 9.8 * dt));
        w.scene->Step(0.01);
        EXPECT_DOUBLE_EQ(w.scene->GetTotalSimulationTime(), dt + 0.01);
        // After a step of 1e6 s or 1e-6 s the ratio of the new size to the previous one is 1e-8 or
        // 1e4. The velocity is therefore checked for being finite, not for a value.
        EXPECT_TRUE(std::isfinite(w.box->GetLinearVelocity(error)[1]));
        // The log has been collecting since before the first step, so this covers both steps.
        EXPECT_TRUE(log.Texts(LogChannel::Error).empty());
    }
}

// One solver setting and the message piece its refusal names.
struct BadSetting {
    const char* name;
    // Edits a copy of the scene's current settings, so a case spoils just what it names and the
    // rest stays valid.
    std::function<void(SolverParams&)> set;
    // Matched as a part of the error's message, so a case may leave out the tail that another case
    // with the same setting already pins.
    const char* message;
};

// Each range is probed from outside with NaN, infinity, the wrong sign, the excluded end itself or
// the nearest float beyond it. An open end such as those of (0, 1) is refused at the end value; a
// closed end such as the 1 of `relDivTol` is refused one float below, at 0.9999999. Enumerations
// are cast from numbers that no enumerator has.
std::vector<BadSetting> BadSettings() {
    return {
        {"relStepTol NaN", [](SolverParams& p) { p.nonLinearSolver.relStepTol = kNanF; },
         "NonLinearSolverParams::relStepTol (nan) must be finite and not negative."},
        {"relStepTol negative", [](SolverParams& p) { p.nonLinearSolver.relStepTol = -1e-6f; },
         "NonLinearSolverParams::relStepTol (-1e-06) must be finite and not negative."},
        {"dResidualAssemblyPeriod 0", [](SolverParams& p) { p.nonLinearSolver.dResidualAssemblyPeriod = 0; },
         "NonLinearSolverParams::dResidualAssemblyPeriod (0) must be at least 1."},
        {"dResidualAssemblyPeriod negative", [](SolverParams& p) { p.nonLinearSolver.dResidualAssemblyPeriod = -3; },
         "NonLinearSolverParams::dResidualAssemblyPeriod (-3) must be at least 1."},
        {"maxElapsedTimeSeconds NaN", [](SolverParams& p) { p.nonLinearSolver.maxElapsedTimeSeconds = kNan; },
         "NonLinearSolverParams::maxElapsedTimeSeconds (nan) must be finite and not negative (0: no time limit)."},
        {"maxElapsedTimeSeconds negative", [](SolverParams& p) { p.nonLinearSolver.maxElapsedTimeSeconds = -4; },
         "NonLinearSolverParams::maxElapsedTimeSeconds (-4) must be finite and not negative"},
        {"maxElapsedTimeSeconds infinite", [](SolverParams& p) { p.nonLinearSolver.maxElapsedTimeSeconds = kInf; },
         "NonLinearSolverParams::maxElapsedTimeSeconds (inf)"},
        {"lineSearchAlpha 0", [](SolverParams& p) { p.nonLinearSolver.lineSearchAlpha = 0; },
         "NonLinearSolverParams::lineSearchAlpha (0) must be within (0, 1)."},
        {"lineSearchAlpha 2", [](SolverParams& p) { p.nonLinearSolver.lineSearchAlpha = 2; },
         "NonLinearSolverParams::lineSearchAlpha (2) must be within (0, 1)."},
        {"lineSearchAlpha NaN", [](SolverParams& p) { p.nonLinearSolver.lineSearchAlpha = kNanF; },
         "NonLinearSolverParams::lineSearchAlpha (nan) must be within (0, 1)."},
        {"lineSearchWolfe1 1", [](SolverParams& p) { p.nonLinearSolver.lineSearchWolfe1 = 1; },
         "NonLinearSolverParams::lineSearchWolfe1 (1) must be within (0, 1)."},
        {"lineSearchWolfe2 below lineSearchWolfe1",
         [](SolverParams& p) {
             // Equal values already fail: the interval (lineSearchWolfe1, 1) is open at its lower
             // end, which is itself a setting, so 0.5 is refused against 0.5.
             p.nonLinearSolver.lineSearchWolfe1 = 0.5f;
             p.nonLinearSolver.lineSearchWolfe2 = 0.5f;
         },
         "NonLinearSolverParams::lineSearchWolfe2 (0.5) must be within (lineSearchWolfe1, 1)."},
        {"lineSearchMaxRelIncrease negative", [](SolverParams& p) { p.nonLinearSolver.lineSearchMaxRelIncrease = -1; },
         "NonLinearSolverParams::lineSearchMaxRelIncrease (-1) must be finite and not negative."},
        {"lineSearchMaxIter negative without a line search",
         [](SolverParams& p) {
             // The count is checked even when the chosen line search type never uses it, so a bad
             // value cannot lie dormant until the type is changed.
             p.nonLinearSolver.lineSearchType = LineSearchType::None;
             p.nonLinearSolver.lineSearchMaxIter = -1;
         },
         "NonLinearSolverParams::lineSearchMaxIter (-1) must be at least 0."},
        {"verbosity 99", [](SolverParams& p) { p.nonLinearSolver.verbosity = VerbosityLevel(99); },
         "Invalid verbosity level (NonLinearSolverParams::verbosity = 99): valid are 0 (Silent) to 3 (Verbose)."},
        {"linear verbosity -1", [](SolverParams& p) { p.linearSolver.verbosity = VerbosityLevel(-1); },
         "Invalid verbosity level (LinearSolverParams::verbosity = -1)"},
        {"frictionModel 99",
         [](SolverParams& p) { p.experimentalEval.frictionModel = CoulombFrictionModel(99); },
         "Invalid Coulomb friction model (ExperimentalEvalParams::frictionModel = 99): valid are 0 (C1Regularized) "
         "and 1 (CinfRegularized)."},
        {"linear maxIter 0", [](SolverParams& p) { p.linearSolver.maxIter = 0; },
         "LinearSolverParams::maxIter (0) must be -1 (the island's DOF count, at most 1000) or at least 1."},
        {"restartSize 0", [](SolverParams& p) { p.linearSolver.restartSize = 0; },
         "LinearSolverParams::restartSize (0) must be at least 1."},
        {"relDivTol NaN", [](SolverParams& p) { p.nonLinearSolver.relDivTol = kNanF; },
         "NonLinearSolverParams::relDivTol (nan) must be at least 1 (infinity: no such divergence test)."},
        {"relDivTol 0", [](SolverParams& p) { p.nonLinearSolver.relDivTol = 0; },
         "NonLinearSolverParams::relDivTol (0) must be at least 1"},
        {"relDivTol below 1", [](SolverParams& p) { p.nonLinearSolver.relDivTol = 0.5f; },
         "NonLinearSolverParams::relDivTol (0.5) must be at least 1"},
        // a float rounding past a bound prints with the digits that put it outside the range
        {"relDivTol a float rounding below 1",
         [](SolverParams& p) { p.nonLinearSolver.relDivTol = std::nextafter(1.0f, 0.0f); },
         "NonLinearSolverParams::relDivTol (0.9999999) must be at least 1 (infinity: no such divergence test)."},
        {"linear relDivTol a float rounding below 1",
         [](SolverParams& p) { p.linearSolver.relDivTol = std::nextafter(1.0f, 0.0f); },
         "LinearSolverParams::relDivTol (0.9999999) must be at least 1"},
        {"lineSearchAlpha a float rounding above 1",
         [](SolverParams& p) { p.nonLinearSolver.lineSearchAlpha = std::nextafter(1.0f, 2.0f); },
         "NonLinearSolverParams::lineSearchAlpha (1.0000001) must be within (0, 1)."},
        {"lineSearchWolfe2 a float rounding below lineSearchWolfe1",
         [](SolverParams& p) {
             // The lower setting is fixed first so that the bound is known: the next float below
             // 0.5 prints as 0.49999997, where fewer digits would read as 0.5.
             p.nonLinearSolver.lineSearchWolfe1 = 0.5f;
             p.nonLinearSolver.lineSearchWolfe2 = std::nextafter(0.5f, 0.0f);
         },
         "NonLinearSolverParams::lineSearchWolfe2 (0.49999997) must be within (lineSearchWolfe1, 1)."},
        {"linear relDivTol 0", [](SolverParams& p) { p.linearSolver.relDivTol = 0; },
         "LinearSolverParams::relDivTol (0) must be at least 1"},
        {"absDivTol negative", [](SolverParams& p) { p.nonLinearSolver.absDivTol = -1; },
         "NonLinearSolverParams::absDivTol (-1) must be above 0 (infinity: no such divergence test)."},
        {"absDivTol 0", [](SolverParams& p) { p.nonLinearSolver.absDivTol = 0; },
         "NonLinearSolverParams::absDivTol (0) must be above 0"},
        {"consistencyResNormStep NaN", [](SolverParams& p) { p.experimentalEval.consistencyResNormStep = kNanF; },
         "ExperimentalEvalParams::consistencyResNormStep (nan) must be positive and finite."},
        {"consistencyResNormStep 0", [](SolverParams& p) { p.experimentalEval.consistencyResNormStep = 0; },
         "ExperimentalEvalParams::consistencyResNormStep (0) must be positive and finite."},
        {"consistencyResNormStep infinite",
         [](SolverParams& p) { p.experimentalEval.consistencyResNormStep = kInfF; },
         "ExperimentalEvalParams::consistencyResNormStep (inf) must be positive and finite."},
        // the checks of before keep their messages
        {"non-linear maxIter 0", [](SolverParams& p) { p.nonLinearSolver.maxIter = 0; },
         "At least 1 non-linear solver iteration (NonLinearSolverParams::maxIter) is required."},
        {"linear absTol NaN", [](SolverParams& p) { p.linearSolver.absTol = kNanF; },
         "Linear solver absolute tolerance (LinearSolverParams::absTol) must be non-negative and finite."},
    };
}

TEST(SolverRefusals, SolverSettingsOutsideTheirRanges) {
    std::vector<Misuse> misuses;
    // `BadSettings()` returns a temporary that is gone after the loop, so each callback takes its
    // own copy of the setter. The names and messages are string literals and may be kept as plain
    // pointers.
    for (const BadSetting& bad : BadSettings())
        misuses.push_back({bad.name,
                           [set = bad.set](World& w, Error& error) {
                               // Starting from the scene's own settings keeps the message tied to
                               // the one value the case changes.
                               SolverParams params = w.scene->GetSolverParams();
                               set(params);
                               w.scene->SetSolverParams(params, error);
                               // The world's scene is expected to have default settings, so
                               // comparing with a fresh `SolverParams` shows that nothing of the
                               // refused set was stored, not even its valid fields.
                               EXPECT_EQ(w.scene->GetSolverParams(), SolverParams{});
                           },
                           bad.message});
    // a scene description hands its settings on: refused, its gravity is not applied either
    misuses.push_back({"a scene description's solver settings",
                       [](World& w, Error& error) {
                           // Gravity is set to a valid -1 beside the bad solver settings. If the
                           // description were applied piece by piece before its settings are
                           // checked, the scene would be left with the new gravity and the old
                           // solver.
                           prefab::ScenePrefab description;
                           description.scene.emplace();
                           description.scene->gravity = NdArray<float, 3>{0, -1, 0};
                           // The emplaced settings start at their defaults, which leaves
                           // `restartSize` as the single reason for the refusal.
                           description.scene->solver.emplace();
                           description.scene->solver->linearSolver.restartSize = 0;
                           prefab::AddToScene(description, w.scene, prefab::PrefabParams{}, error);
                           EXPECT_EQ(w.scene->GetSolverParams(), SolverParams{});
                           EXPECT_EQ(w.scene->GetGravity()[1], -9.8f);
                       },
                       "LinearSolverParams::restartSize (0) must be at least 1."});
    test::ExpectEachRefused(misuses);
}

// The ends of each range, and the values the library's presets and scene files use, are stored
// and stepped with.
TEST(SolverRefusals, SolverSettingsAtTheEndsOfTheirRangesAreTaken) {
    // The smallest positive float, about 1.4e-45: the closest a setting can come to an excluded 0.
    // Being static, it can be named in the lambdas without a capture.
    static constexpr float denorm = std::numeric_limits<float>::denorm_min();
    // The cases are the untouched defaults, the lowest values together with the topmost ones below
    // an open end of 1, the infinite or huge values, and a set with no line search and a BFGS
    // solver. Several ends share one case, so a failure names the refused setting through the
    // error message.
    const std::function<void(SolverParams&)> cases[] = {
        [](SolverParams&) {},
        [](SolverParams& p) {
            NonLinearSolverParams& nl = p.nonLinearSolver;
            nl.dResidualAssemblyPeriod = 1;
            nl.maxElapsedTimeSeconds = 0;  // no time limit
            nl.relStepTol = 0;
            nl.absDivTol = denorm;
            // 1 itself is allowed here, whereas `absDivTol` has to be above 0 and gets the
            // smallest float instead.
            nl.relDivTol = 1;
            nl.lineSearchAlpha = std::nextafter(1.0f, 0.0f);
            // Together with the next line this is the widest pair the rule 0 < Wolfe1 < Wolfe2 < 1
            // permits in floats.
            nl.lineSearchWolfe1 = denorm;
            nl.lineSearchWolfe2 = std::nextafter(1.0f, 0.0f);
            // Negative zero compares equal to 0, so a "not negative" check has to let it through.
            nl.lineSearchMaxRelIncrease = -0.0f;
            nl.verbosity = VerbosityLevel::Silent;
            p.linearSolver.maxIter = 1;
            p.linearSolver.restartSize = 1;
            p.linearSolver.relDivTol = 1;
            p.experimentalEval.consistencyResNormStep = denorm;
        },
        [](SolverParams& p) {
            // infinite divergence bounds turn their tests off
            p.nonLinearSolver.absDivTol = kInfF;
            p.nonLinearSolver.relDivTol = kInfF;
            p.linearSolver.relDivTol = kInfF;
            // Far beyond the float range but finite as a double, so it is accepted where infinity
            // is refused.
            p.nonLinearSolver.maxElapsedTimeSeconds = 1e300;
            p.nonLinearSolver.lineSearchAlpha = denorm;
            p.nonLinearSolver.verbosity = VerbosityLevel::Verbose;
            p.linearSolver.verbosity = VerbosityLevel::Silent;
            p.experimentalEval.frictionModel = CoulombFrictionModel::CinfRegularized;
        },
        [](SolverParams& p) {
            p.nonLinearSolver.lineSearchType = LineSearchType::None;
            // 0 is the lower end for this count, while `dResidualAssemblyPeriod` and `restartSize`
            // start at 1.
            p.nonLinearSolver.lineSearchMaxIter = 0;
            p.nonLinearSolver.solverType = NonLinearSolverType::BFGS;
            p.nonLinearSolver.dResidualAssemblyPeriod = 5;
            p.linearSolver.maxIter = -1;  // the island's DOF count
        },
    };
    for (const auto& set : cases) {
        World w;
        SolverParams params;
        set(params);
        Error error;
        w.scene->SetSolverParams(params, error);
        // A refused set ends the test here, since the comparison and the step below would then be
        // run with the old settings.
        ASSERT_TRUE(error.IsOK()) << error.message;
        // bitwise: NaN-free, but -0.0 must stay -0.0
        const SolverParams stored = w.scene->GetSolverParams();
        EXPECT_EQ(std::memcmp(&params, &stored, sizeof(SolverParams)), 0);
        // The box falls freely, by about 9.8 * 0.01 * 0.01 = 0.00098 m in the step, so a lower y
        // shows that the solver moved it with these settings. How accurately it did so is not
        // checked, as some of the cases allow very few iterations.
        const float y = w.box->GetRootTransform().translation[1];
        w.scene->Step(0.01);
        EXPECT_LT(w.box->GetRootTransform().translation[1], y);
    }
}

// Compares by value, field by field: a field added to the settings has to be added here or its
// changes go unnoticed. A stored NaN makes the result false, while 0 and -0.0 count as equal.
bool SameAdjoint(const diffsim::BackPropagationSolverParams& a, const diffsim::BackPropagationSolverParams& b) {
    return a.verbosity == b.verbosity && a.useNewtonSolver == b.useNewtonSolver && a.maxIter == b.maxIter &&
           a.absTol == b.absTol && a.relTol == b.relTol && a.convergenceMode == b.convergenceMode &&
           a.linearAbsTol == b.linearAbsTol && a.fdEpsilon == b.fdEpsilon && a.fdCheck == b.fdCheck;
}

TEST(SolverRefusals, AdjointSettingsOutsideTheirRanges) {
    using Params = diffsim::BackPropagationSolverParams;
    // The same layout as `BadSetting`, for a different settings type.
    struct Bad {
        const char* name;
        std::function<void(Params&)> set;
        const char* message;
    };
    const Bad bad[] = {
        {"maxIter 0", [](Params& p) { p.maxIter = 0; }, "BackPropagationSolverParams::maxIter (0) must be at least 1."},
        {"absTol NaN", [](Params& p) { p.absTol = kNanF; },
         "BackPropagationSolverParams::absTol (nan) must be finite and not negative."},
        {"relTol negative", [](Params& p) { p.relTol = -1; },
         "BackPropagationSolverParams::relTol (-1) must be finite and not negative."},
        {"linearAbsTol infinite", [](Params& p) { p.linearAbsTol = kInfF; },
         "BackPropagationSolverParams::linearAbsTol (inf) must be finite and not negative."},
        {"fdEpsilon 0", [](Params& p) { p.fdEpsilon = 0; },
         "BackPropagationSolverParams::fdEpsilon (0) must be positive and finite."},
        {"verbosity 99", [](Params& p) { p.verbosity = VerbosityLevel(99); },
         "Invalid verbosity level (BackPropagationSolverParams::verbosity = 99)"},
        {"convergenceMode 7", [](Params& p) { p.convergenceMode = NonLinearSolverConvergenceMode(7); },
         "Invalid non-linear solver convergence mode (BackPropagationSolverParams::convergenceMode = 7): valid are 0 "
         "(Global) and 1 (PerActorWeighted)."},
    };
    std::vector<Misuse> misuses;
    // The setter is copied into the callback, so the callback does not depend on the array or on
    // the loop variable.
    for (const Bad& b : bad)
        misuses.push_back({b.name,
                           [set = b.set](World& w, Error& error) {
                               // Set-up calls report into an Error of their own, which leaves
                               // `error` to hold the refusal that the table checks.
                               Error made;
                               diffsim::MakeSceneDifferentiable(w.scene, made);
                               // A fatal check inside a lambda leaves just the lambda; the table
                               // then goes on to judge the case.
                               ASSERT_TRUE(made.IsOK()) << made.message;
                               // Read back after the scene is made differentiable, so the
                               // comparison is with what the scene really holds and not with
                               // assumed defaults.
                               const Params before = diffsim::GetBackPropagationSolverParams(w.scene, made);
                               Params params = before;
                               set(params);
                               diffsim::SetBackPropagationSolverParams(w.scene, params, error);
                               EXPECT_TRUE(SameAdjoint(diffsim::GetBackPropagationSolverParams(w.scene, made), before));
                           },
                           b.message});
    test::ExpectEachRefused(misuses);

    // the ends of the ranges are stored
    World w;
    Error error;
    // As in the cases above, the scene is made differentiable before its back-propagation settings
    // are touched.
    diffsim::MakeSceneDifferentiable(w.scene, error);
    Params ends;
    ends.maxIter = 1;
    ends.absTol = 0;
    // Accepted as not negative. The comparison below cannot tell it from +0.0, so this checks that
    // it is taken, not that its sign is kept.
    ends.relTol = -0.0f;
    ends.linearAbsTol = 0;
    ends.fdEpsilon = std::numeric_limits<float>::denorm_min();
    ends.verbosity = VerbosityLevel::Verbose;
    ends.convergenceMode = NonLinearSolverConvergenceMode::PerActorWeighted;
    diffsim::SetBackPropagationSolverParams(w.scene, ends, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_TRUE(SameAdjoint(diffsim::GetBackPropagationSolverParams(w.scene, error), ends));
}

// An inverse-kinematics solver on a scene of its own beside the world's, with one cube of the
// world's shape; destroyed with its scene at the end.
struct IKWorld {
    // The context is borrowed from the world and used again in the destructor, so an IKWorld has
    // to be declared after its World and destroyed before it, as locals in that order are.
    explicit IKWorld(World& w) : context(w.context) {
        scene = context->CreateScene("ik");
        Error error;
        RigidActorParams params;
        // Reusing the box's shape saves building a second one; this works because both scenes
        // belong to the same context.
        params.shape = w.box->GetShape(error);
        cube = scene->CreateRigidActor(params, error);
        solver = experimental::CreateIKSolver(scene, context, error);
        // A non-fatal check, because gtest's fatal ones return from the function and cannot be
        // used in a constructor.
        EXPECT_TRUE(error.IsOK()) << error.message;
    }
    ~IKWorld() {
        Error error;
        experimental::DestroyIKSolver(solver, context, error);
    }
    // true when a target 0.1 m away is reached (the rotation held: with an infinite step nothing
    // else holds it)
    bool Solves() {
        Error error;
        // Each call adds two targets and removes none, so a second call on the same IKWorld would
        // solve for four. The tests call it at most once per instance.
        solver->CreatePositionTarget(cube->GetHandle(), {0, 0, 0}, {0.1f, 0, 0}, 1000, error);
        solver->CreateRotationTarget(cube->GetHandle(), {0, 0, 0}, {0, 0, 0}, 1000, error);
        // Both are needed: the solve has to report success, and neither creating the targets nor
        // solving may have left an error behind.
        return solver->SolveIK(error) && error.IsOK();
    }

    Context* context;
    Scene* scene = nullptr;
    Actor* cube = nullptr;
    IKSolver* solver = nullptr;
};

// Field by field like `SameAdjoint`, with the same limits: a new field has to be added by hand,
// and -0.0 equals 0.
bool SameIK(const IKSolverParams& a, const IKSolverParams& b) {
    return a.maxIter == b.maxIter && a.verbosity == b.verbosity && a.absTol == b.absTol && a.relTol == b.relTol &&
           a.positionTolerance == b.positionTolerance && a.rotationTolerance == b.rotationTolerance &&
           a.lineSearchMaxIter == b.lineSearchMaxIter && a.maxElapsedTimeSeconds == b.maxElapsedTimeSeconds;
}

struct BadIKSetting {
    const char* name;
    std::function<void(IKSolverParams&)> set;
    // The IK solver's `SetSolverParams` has no Error argument, so a refusal can be seen just as a
    // warning in the log and as unchanged settings.
    const char* warning;
};

TEST(SolverRefusals, IKSettingsOutsideTheirRangesWarnAndChangeNothing) {
    // The first case pins the whole warning, with the call's name in front and the closing
    // sentence; the others check the piece that names the setting, its value and the rule.
    const BadIKSetting bad[] = {
        {"maxIter negative", [](IKSolverParams& p) { p.maxIter = -2; },
         "IKSolver::SetSolverParams: IKSolverParams::maxIter (-2) must be at least 1. The settings are left "
         "unchanged."},
        {"maxIter 0", [](IKSolverParams& p) { p.maxIter = 0; }, "IKSolverParams::maxIter (0) must be at least 1."},
        {"absTol NaN", [](IKSolverParams& p) { p.absTol = kNanF; },
         "IKSolverParams::absTol (nan) must be finite and not negative."},
        {"relTol infinite", [](IKSolverParams& p) { p.relTol = kInfF; },
         "IKSolverParams::relTol (inf) must be finite and not negative."},
        {"lineSearchMaxIter 0", [](IKSolverParams& p) { p.lineSearchMaxIter = 0; },
         "IKSolverParams::lineSearchMaxIter (0) must be at least 1."},
        {"positionTolerance NaN", [](IKSolverParams& p) { p.positionTolerance = kNanF; },
         "IKSolverParams::positionTolerance (nan) must be finite and not negative."},
        {"positionTolerance negative", [](IKSolverParams& p) { p.positionTolerance = -0.01f; },
         "IKSolverParams::positionTolerance (-0.01) must be finite and not negative."},
        {"rotationTolerance negative", [](IKSolverParams& p) { p.rotationTolerance = -1; },
         "IKSolverParams::rotationTolerance (-1) must be finite and not negative."},
        {"verbosity 99", [](IKSolverParams& p) { p.verbosity = VerbosityLevel(99); },
         "Invalid verbosity level (IKSolverParams::verbosity = 99): valid are 0 (Silent) to 3 (Verbose)."},
        {"maxElapsedTimeSeconds negative", [](IKSolverParams& p) { p.maxElapsedTimeSeconds = -1; },
         "IKSolverParams::maxElapsedTimeSeconds (-1) must be finite and not negative (0: no time limit)."},
    };
    std::vector<Misuse> misuses;
    for (const BadIKSetting& b : bad)
        misuses.push_back({b.name,
                           [set = b.set](World& w, Error&) {
                               // Built anew for each case and destroyed when the callback returns,
                               // so no case sees the targets or settings of another.
                               IKWorld ik(w);
                               const IKSolverParams before = ik.solver->GetSolverParams();
                               // The IK solver works on a scene that has solver settings of its
                               // own; they are kept to show that a refused IK setting does not
                               // leak into them.
                               const SolverParams scene = ik.scene->GetSolverParams();
                               IKSolverParams params = before;
                               set(params);
                               ik.solver->SetSolverParams(params);
                               EXPECT_TRUE(SameIK(ik.solver->GetSolverParams(), before));
                               EXPECT_EQ(ik.scene->GetSolverParams(), scene);
                               // Solving comes last and shows that the solver is still usable
                               // after the refusal, not merely that its settings read back the
                               // same.
                               EXPECT_TRUE(ik.Solves());
                           },
                           nullptr, b.warning});
    test::ExpectEachRefused(misuses);
}

TEST(SolverRefusals, IKSettingsAtTheEndsOfTheirRangesAreTaken) {
    IKSolverParams lowest;
    lowest.maxIter = 1;
    lowest.absTol = 0;
    lowest.relTol = -0.0f;
    lowest.lineSearchMaxIter = 1;
    lowest.maxElapsedTimeSeconds = 0;
    // The opposite extreme: the largest finite float as one tolerance beside an exact 0 for the
    // other, and a time limit that is huge but finite.
    IKSolverParams loose;
    loose.positionTolerance = std::numeric_limits<float>::max();
    loose.rotationTolerance = 0;
    loose.verbosity = VerbosityLevel::Silent;
    loose.maxElapsedTimeSeconds = 1e300;
    for (const IKSolverParams& params : {IKSolverParams{}, lowest, loose}) {
        World w;
        IKWorld ik(w);
        // Opened after the solver is set up, so that a warning found below comes from
        // `SetSolverParams`.
        AppLog log;
        ik.solver->SetSolverParams(params);
        EXPECT_TRUE(log.Texts(LogChannel::Warning).empty());
        EXPECT_TRUE(SameIK(ik.solver->GetSolverParams(), params));
    }
}

TEST(SolverRefusals, SpatialQueriesRefuseNonFiniteInput) {
    // Builds a callback around one bad point. The point is captured by value because the callback
    // outlives this call.
    const auto distances = [](NdArray<float, 3> bad) {
        return [bad](World& w, Error& error) {
            // The bad point comes last, hence "Point 2" in the messages, with two good ones before
            // it that an early write would give away.
            const NdArray<float, 3> points[] = {{0, 0, 0}, {1, 0, 0}, bad};
            // The 7s are markers: a refusal must leave all three outputs alone, including those of
            // the two valid points, so the points have to be checked before any distance is
            // written.
            float out[3] = {7, 7, 7};
            w.box->ComputePointDistances(points, out, error);
            for (float d : out) EXPECT_EQ(d, 7.0f);
        };
    };
    // Generic so that one helper serves both the sphere and the box.
    const auto nodesInside = [](auto region) {
        return [region](World& w, Error& error) {
            // The visitor must not run even once; a NaN region could otherwise pass for one that
            // merely holds no nodes.
            int calls = 0;
            w.box->ForEachNodeInside(region, false, [&calls](int32_t, NdArray<float, 3>) { ++calls; }, error);
            EXPECT_EQ(calls, 0);
        };
    };
    const float nan = kNanF, inf = kInfF, big = std::numeric_limits<float>::max();
    Aabb nanBox;
    // One corner coordinate is enough to make the whole region invalid.
    nanBox.max = {1, nan, 1};
    test::ExpectEachRefused({
        {"a NaN point", distances({0, nan, 0}),
         "Point 2 (0, nan, 0) is not finite: every point must have finite coordinates."},
        {"an infinite point", distances({-inf, 0, 0}), "Point 2 (-inf, 0, 0) is not finite"},
        {"a point beyond the float range in the actor's frame",
         [&](World& w, Error& error) {
             // Both inputs are finite, but their difference is not: -3.40282e+38 - 1e33 lies past
             // the largest float and becomes -infinity. The offset has to be this large, since
             // floats near that end are about 2e31 apart and a much smaller one would round away.
             TransformRT far;
             far.translation = {1e33f, 0, 0};
             w.box->SetRootTransform(far, error);
             distances({-big, 0, 0})(w, error);
             // The box is put back at the origin so that the scene can step on from an ordinary
             // pose.
             w.box->SetRootTransform(TransformRT{}, error);
         },
         "Point 2 (-3.40282e+38, 0, 0) is not finite in the actor's frame"},
        {"a sphere of NaN radius", nodesInside(Sphere{{0, 0, 0}, nan}),
         "The region must be finite: every coordinate, size and radius of it."},
        {"a box with a NaN corner", nodesInside(nanBox), "The region must be finite"},
    });
}

// Far but finite points get their distances: the box's half side is 0.1 m (the squared distance
// of a point 1e18 m away still fits a float).
TEST(SolverRefusals, DistancesOfFarFinitePoints) {
    World w;
    const float far = 1e18f;
    const NdArray<float, 3> points[] = {{0, 0, 0}, {0, far, 0}};
    float out[2] = {};
    Error error;
    w.box->ComputePointDistances(points, out, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // The origin is the centre of the box, and a point inside has a negative distance: minus the
    // 0.1 m to the nearest face.
    EXPECT_FLOAT_EQ(out[0], -0.1f);
    // The exact distance is 1e18 - 0.1 m, but neighbouring floats are about 7e10 apart there, so
    // it rounds to `far` itself.
    EXPECT_FLOAT_EQ(out[1], far);
}

// A state from outside bytes can hold a step size Step takes none of (here every 0.01 s of the
// scene's time turned into 1e-300 s): the steps after its restore go on, with a static box in
// reach so that the step bounds read the previous size.
TEST(SolverRefusals, AStateHoldingAStepSizeOutsideTheRangeStepsOn) {
    World w;
    Error error;
    RigidActorParams ground = World::BoxParams(*w.context, 0.2f, error);
    ground.isStatic = true;
    // Placed below the box and static, it stays in the path of the fall.
    ground.worldFromLocal.translation = {0, -0.3f, 0};
    ASSERT_NE(w.scene->CreateRigidActor(ground, error), nullptr);
    // A single step makes the last step size and the total time both 0.01, which is why at least
    // two matches are expected in the bytes below.
    w.scene->Step(0.01);
    DynamicArray<uint8_t> blob;
    w.scene->CaptureStateToBytes(blob, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const double step = 0.01, tiny = 1e-300;
    int replaced = 0;
    // Looks at every byte offset, as nothing here says that doubles are aligned in the state.
    // Writing the bound as a sum avoids the unsigned wrap that `blob.size() - sizeof(double)`
    // would have on a blob shorter than 8 bytes.
    for (size_t i = 0; i + sizeof(double) <= blob.size(); ++i) {
        if (std::memcmp(blob.data() + i, &step, sizeof(double)) != 0) continue;
        // Overwrites eight bytes with eight, so the length and the position of everything else in
        // the state stay the same.
        std::memcpy(blob.data() + i, &tiny, sizeof(double));
        ++replaced;
    }
    // Without a replacement the restore would bring back an ordinary state and the test would pass
    // without trying anything.
    ASSERT_GE(replaced, 2);
    w.scene->RestoreStateFromBytes(Span<const uint8_t>(blob.data(), blob.size()), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // Shows that the restore took the tiny size as it was; the steps below would otherwise not
    // start from it.
    ASSERT_EQ(w.scene->GetLastTimeStep(), tiny);
    const float y = w.box->GetRootTransform().translation[1];
    // The first step reads 1e-300 as the previous size, the second reads the 0.01 that the first
    // one left, so both the odd transition and the return to normal are run.
    w.scene->Step(0.01);
    w.scene->Step(0.01);
    EXPECT_EQ(w.scene->GetLastTimeStep(), 0.01);
    // The box still falls after the restore: a finite, lower y, as a NaN would fail the
    // comparison.
    EXPECT_LT(w.box->GetRootTransform().translation[1], y);
}

}  // namespace
}  // namespace tavik::tavik_solver_refusals_test
