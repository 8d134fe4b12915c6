// The eight-lane solve of free rigid bodies without workers: against the per-island solve, and
// repeated.
#include "rigid_lane_scenes.h"

#include <support/log_capture.h>

namespace tavik::test::tavik_rigid_batch_test {

using namespace rigid_lane_scenes;

TEST(RigidBatchTest, AgreesWithThePerIslandSolveForEveryMethodAndSpin) { ExpectBatchAgreesWithPerIsland(0); }

TEST(RigidBatchTest, BodiesWhoseInertiaHasProductsAgreeWithThePerIslandSolve) {
    ExpectBatchAgreesWithPerIsland(0, true);
}

TEST(RigidBatchTest, FastTurnsAndBodiesNearRestAgreeWithThePerIslandSolve) { ExpectFastTurnsAndRestAgree(0); }

TEST(RigidBatchTest, AContactBodyBesideTheBatchTakesThePerIslandSolve) { ExpectContactBesideBatchAgrees(0); }

TEST(RigidBatchTest, RepeatsBitForBit) { ExpectBatchRepeats(0); }

TEST(RigidBatchTest, StageStatisticsFollowAChangeOfMethod) { ExpectStageStatisticsFollowTheMethod(0); }

TEST(RigidBatchTest, ARemovedBodyLeavesTheOthersBits) { ExpectRemovalLeavesTheOthersBits(0); }

TEST(RigidBatchTest, ARemovedStaticLeavesTheBoxesBits) { ExpectStaticRemovalLeavesTheBoxesBits(0); }

TEST(RigidBatchTest, FreeBoxesStepAsBesideAStatic) { ExpectFreeBoxesStepAsBesideAStatic(0, 19, 40); }

TEST(RigidBatchTest, OneIslandOfFreeBodiesAgreesWithItsPerIslandSolve) {
    ExpectOneIslandAgreesWithPerIsland(0);
}

// A box at rest 3 m out along x and z under a weak pull (0.05 m/s², the scene's only force) falls
// as backward Euler says, y_n = -g h² n (n + 1) / 2, in the lanes and in the per-island solve, in
// both convergence modes: its first residual, the whole pull, lies under the rounding floor of
// its inertia term at this distance, which must not excuse it before a Newton step.
TEST(RigidBatchTest, ABodyAtRestFarOutFallsUnderAWeakPull) {
    struct Case {
        double h;
        bool perIsland;
        NonLinearSolverConvergenceMode mode;
    };
    for (const Case c : {Case{1.0 / 240, false, NonLinearSolverConvergenceMode::PerActorWeighted},
                         Case{1.0 / 240, true, NonLinearSolverConvergenceMode::PerActorWeighted},
                         Case{1.0 / 1024, false, NonLinearSolverConvergenceMode::PerActorWeighted},
                         Case{1.0 / 1024, true, NonLinearSolverConvergenceMode::PerActorWeighted},
                         Case{1.0 / 240, false, NonLinearSolverConvergenceMode::Global},
                         Case{1.0 / 240, true, NonLinearSolverConvergenceMode::Global}}) {
        SCOPED_TRACE(testing::Message() << "h " << c.h << " per island " << c.perIsland << " mode " << int(c.mode));
        LaneScene scene(Options{.perIsland = c.perIsland});
        SolverParams solver = scene.Scene().GetSolverParams();
        solver.nonLinearSolver.convergenceMode = c.mode;
        Error error;
        scene.Scene().SetSolverParams(solver, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        const float g = 0.05f;
        scene.Scene().SetGravity({0, -g, 0});
        const Actor* box = scene.AddAtRest({3.0f, 0.0f, 3.0f});
        const int steps = 64;
        for (int s = 0; s < steps; ++s) scene.Scene().Step(c.h);
        const double expected = -g * c.h * c.h * steps * (steps + 1) / 2;
        const float y = box->GetCenterOfMassTransform(error).translation[1];
        EXPECT_NEAR(y, expected, 1e-3 * std::abs(expected));
        EXPECT_EQ(scene.Scene().GetSolverStats().stepsNotConverged, 0);
    }
}

// A body whose residual passes absDivTol after a step is Diverged, with the warning of the
// per-island solve, once per body: the lanes log the same lines as that solve.
TEST(RigidBatchTest, ADivergedBodyLogsTheExplosionWarningAsThePerIslandSolve) {
    std::vector<std::string> explosions[2];
    for (const bool perIsland : {false, true}) {
        SCOPED_TRACE(perIsland ? "per island" : "lanes");
        LaneScene scene(Options{.perIsland = perIsland});
        SolverParams solver = scene.Scene().GetSolverParams();
        // no body converges on its tolerance, and every one that takes a step then diverges
        solver.nonLinearSolver.absTol = 0;
        solver.nonLinearSolver.relTol = 0;
        solver.nonLinearSolver.absDivTol = 1e-30f;
        Error error;
        scene.Scene().SetSolverParams(solver, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        for (int i = 0; i < 3; ++i) scene.Add(i);
        LogCapture log;
        scene.Scene().Step(1.0 / 60);
        for (const std::string& text : log.Texts(LogChannel::Warning)) {
            if (text.find("Solution explosion detected (") == std::string::npos) continue;
            EXPECT_EQ(text.rfind("\n\tSolution explosion detected (", 0), 0u) << text;
            EXPECT_NE(text.find(") rel=10000.000000 abs=0.000000.\n"), std::string::npos) << text;
            explosions[perIsland].push_back(text);
        }
    }
    EXPECT_FALSE(explosions[0].empty());
    EXPECT_EQ(explosions[0], explosions[1]);
}

}  // namespace tavik::test::tavik_rigid_batch_test
