// A step whose solve diverged says so: its status is Diverged, and the scene logs one warning
// after the solver's own "Solution explosion detected" line, naming the scene, the actor and what
// to look at, however many such steps follow.
#include <tavik/actor.h>
#include <tavik/context.h>
#include <tavik/scene.h>

#include "support/cube_mesh.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <string>

namespace tavik {
namespace step_divergence_test {

// A 0.2 m box landing at 3 m/s on the plane, whose first Newton step leaves a residual far above the
// explosion bound set here (1e-6): every landing step diverges.
TEST(StepDivergenceTest, ADivergedStepReportsItAndWarnsOnceNamingTheSceneAndTheActor) {
    test::LogCapture log;
    test::GroundScene ground("pile");
    ASSERT_TRUE(ground.groundOk);
    Scene* scene = ground.scene;
    Error error;
    SolverParams params = scene->GetSolverParams();
    params.nonLinearSolver.absDivTol = 1e-6f;
    scene->SetSolverParams(params, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    RigidActorParams box = ground.Box(0.2f, 1.0f, 0.12f, error);
    box.name = "crate";
    box.linearVelocity = NdArray<float, 3>{0, -3, 0};
    ASSERT_NE(scene->CreateRigidActor(box, error), nullptr) << error.message;
    int diverged = 0;
    for (int step = 0; step < 10; ++step) {
        scene->Step(0.01);
        diverged += scene->GetSolverStats().convergenceStatus == ConvergenceStatus::Diverged ? 1 : 0;
    }
    EXPECT_GE(diverged, 2);
    int warnings = 0, explosions = 0;
    for (const std::string& text : log.Texts(LogChannel::Warning)) {
        explosions += text.find("Solution explosion detected (") != std::string::npos ? 1 : 0;
        if (text.find("diverged") == std::string::npos) continue;
        ++warnings;
        EXPECT_NE(text.find("Scene 'pile'"), std::string::npos) << text;
        EXPECT_NE(text.find("actor 'crate'"), std::string::npos) << text;
        EXPECT_NE(text.find("absDivTol (1e-06)"), std::string::npos) << text;
        EXPECT_NE(text.find("take smaller steps"), std::string::npos) << text;
    }
    EXPECT_EQ(warnings, 1);
    // the solver's own line, kept, for each diverged solve
    EXPECT_GE(explosions, diverged);
}

}  // namespace step_divergence_test
}  // namespace tavik
