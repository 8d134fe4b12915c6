// The adjoint solve's fallback: on a spring's saddle the PCG adjoint meets negative curvature and
// MINRES solves instead, and with fdCheck the true residual of MINRES's answer is checked against
// its running estimate; which lines each verbosity and check setting logs, and that the reported
// numbers are the statistics'.
#include "physics/step/differentiable_scenes.h"
#include "support/log_capture.h"

#include <tavik/actor.h>
#include <tavik/diffsim.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tavik {
namespace tavik_backprop_solve_test {

class BackPropSolve : public test::DifferentiableSceneFixture {
protected:
    // The line of `lines` that starts with `prefix`, or empty.
    static std::string Find(const std::vector<std::string>& lines, const std::string& prefix) {
        for (const std::string& line : lines)
            if (line.rfind(prefix, 0) == 0) return line;
        return {};
    }
};

TEST_F(BackPropSolve, MinresFallbackAndItsIntegrityCheck) {
    struct Case {
        const char* name;
        VerbosityLevel verbosity;
        bool fdCheck;
        float absTol;
        bool fallbackLine, integrityLine;
    };
    // the tight tolerance drives MINRES's estimate below the float floor of the differenced
    // products (1e-9: the step's spring force is resolved entry by entry, and their floor lies
    // lower), which the check then finds; the default one stops while the estimate still holds
    const Case cases[] = {
        {"checked", VerbosityLevel::Verbose, true, 1e-9f, true, true},
        {"unchecked", VerbosityLevel::Warning, false, 1e-7f, true, false},
        {"checked at the default tolerance", VerbosityLevel::Warning, true, 1e-3f, true, false},
        {"silent", VerbosityLevel::Silent, true, 1e-7f, false, false},
    };
    Actor* body = BodyOnTheSpringsSaddle();
    MakeDifferentiable();
    Error error;
    const StateHandle before = scene->CaptureState(error);
    scene->Step(kStep);
    const StateHandle after = scene->CaptureState(error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const float loss[7] = {0.3f, -1.0f, 0.7f, 0.5f, -0.2f, 0.4f, 0.1f};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        diffsim::BackPropagationSolverParams params = diffsim::GetBackPropagationSolverParams(scene, error);
        params.verbosity = c.verbosity;
        params.fdCheck = c.fdCheck;
        params.absTol = c.absTol;
        diffsim::SetBackPropagationSolverParams(scene, params, error);
        diffsim::ResetBackPropagation(scene, error);
        diffsim::GetCenterOfMassTransformBackward(body, Span<const float>(loss, 7), error);
        diffsim::PrepareBackPropagate(scene, after, before, error);
        test::LogCapture log;
        diffsim::BackPropagate(scene, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        const diffsim::BackPropagationSceneStats stats = diffsim::GetBackPropagationSceneStats(scene, error);
        EXPECT_TRUE(stats.converged);
        const std::vector<std::string> warnings = log.Texts(LogChannel::Warning);
        const std::string fallback = Find(warnings, "PCG aborted at iteration ");
        EXPECT_EQ(!fallback.empty(), c.fallbackLine);
        if (!fallback.empty()) {
            EXPECT_NE(fallback.find("(likely non-SPD). Falling back to MINRES."), std::string::npos);
        }
        const std::string integrity = Find(warnings, "MINRES integrity check: ");
        EXPECT_EQ(!integrity.empty(), c.integrityLine);
        if (!integrity.empty()) {
            double implicitNorm = 0, trueNorm = 0;
            ASSERT_EQ(std::sscanf(integrity.c_str(),
                                  "MINRES integrity check: implicit resNorm (P^-1) = %le, true resNorm (P^-1) = %le.",
                                  &implicitNorm, &trueNorm),
                      2)
                << integrity;
            // the running estimate is the reported residual, and the true one lies far above it
            EXPECT_NEAR(implicitNorm, stats.residualNorm, 1e-6 * stats.residualNorm);
            EXPECT_GT(trueNorm, 100 * implicitNorm);
        }
        // MINRES's own count is the solve's
        const std::string finished = Find(log.Texts(LogChannel::Info), "MINRES: Finished after ");
        EXPECT_EQ(!finished.empty(), c.verbosity == VerbosityLevel::Verbose);
        int iterations = -1;
        if (!finished.empty() && std::sscanf(finished.c_str(), "MINRES: Finished after %d", &iterations) == 1) {
            EXPECT_EQ(iterations, stats.maxIterations);
        }
        scene->RestoreState(after, false, error);
    }
}

}  // namespace tavik_backprop_solve_test
}  // namespace tavik
