// The Newton stop test of soft skinned and blended actors at the default settings: a forearm 100 m
// from the origin whose elbow holds its weight, settled, ends every step Converged and stops
// iterating (its posed terms round at the skinned positions there); the same arm stepped with one
// iteration when its elbow target jumps reports NotConverged and warns once.
#include "physics/skinned/soft_skinned_scenes.h"
#include "support/log_capture.h"

#include <tavik/constraint.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tavik {
namespace tavik_skinned_convergence_test {

// far enough from the origin that the posed terms' rounding (inertia times the rounding of the
// skinned positions) is well above the absolute tolerance
constexpr float kOffset = 100;

class SkinnedConvergence : public test::SoftSkinnedSceneFixture {
protected:
    // the forearm under posed gravity and inertia, its elbow held by a damped target; with
    // `blended` the skeleton's skin is blended onto the soft part by half
    Actor* Arm(bool blended) {
        const std::shared_ptr<const TetrahedralMeshShape> body = test::ForearmShape(2, 0.35f, 0.4f, 0.05f, false);
        SoftSkinnedActorParams params =
            blended ? BlendedArm(body, test::BlendedSkin(*body, "flesh", 0.5f)) : Forearm(body, true);
        params.hasGravity = true;
        params.hasInertia = true;
        params.softParams[0].material.neoHookean.youngsModulus = 2e5f;
        params.skeletonParams.worldFromRoot.translation = {kOffset, 0, 0};
        Actor* skeleton = Create(params);
        if (skeleton == nullptr) return nullptr;
        Error error;
        ArticulatedSingleDofTargetConstraintParams hold;
        hold.actor = skeleton->GetHandle();
        hold.jointIndex = 1;
        hold.stiffness = 2e3f;
        hold.damping = 20;
        elbow = scene->CreateArticulatedSingleDofTargetConstraint(hold, error);
        EXPECT_NE(elbow, nullptr) << error.message;
        return skeleton;
    }
    void SetMaxIter(int maxIter) {
        Error error;
        SolverParams params = scene->GetSolverParams();
        params.nonLinearSolver.maxIter = maxIter;
        scene->SetSolverParams(params, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
    }
    // steps by 0.01 s, counting statuses and Newton iterations
    void Run(int steps) {
        for (int i = 0; i < steps; ++i) {
            scene->Step(0.01);
            ++statuses[scene->GetSolverStats().convergenceStatus];
            iterations += scene->GetSolverStats().maxNewtonIterations;
        }
    }
    // a fresh scene for the next case
    void NextScene() {
        context->DestroyScene(scene);
        scene = static_cast<SceneImpl*>(context->CreateScene("arm"));
    }
    void Clear() {
        statuses.clear();
        iterations = 0;
    }
    std::map<ConvergenceStatus, int> statuses;
    int iterations = 0;
    Constraint* elbow = nullptr;
};

const char* Name(bool blended) { return blended ? "blended arm" : "soft skinned arm"; }

// Settled under its weight, the arm ends each step Converged in at most one iteration.
TEST_F(SkinnedConvergence, ASettledArmConvergesAndStopsIterating) {
    for (const bool blended : {false, true}) {
        SCOPED_TRACE(Name(blended));
        ASSERT_NE(Arm(blended), nullptr);
        Run(300);
        const int64_t settling = scene->GetSolverStats().stepsNotConverged;
        Clear();
        Run(50);
        EXPECT_EQ(statuses[ConvergenceStatus::Converged], 50);
        EXPECT_LE(iterations, 50);
        EXPECT_EQ(scene->GetSolverStats().stepsNotConverged, settling);
        Clear();
        NextScene();
    }
}

// One iteration a step cannot follow the elbow's target jumping by half a radian: those steps say
// so, the scene warns once, and the count agrees with the statuses.
TEST_F(SkinnedConvergence, AnArmStoppedAfterOneIterationReportsNotConverged) {
    for (const bool blended : {false, true}) {
        SCOPED_TRACE(Name(blended));
        test::LogCapture log;
        ASSERT_NE(Arm(blended), nullptr);
        Run(300);
        SetMaxIter(1);
        Clear();
        Error error;
        elbow->SetTargetDofValue(0.5f, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        const int64_t before = scene->GetSolverStats().stepsNotConverged;
        Run(10);
        EXPECT_GT(statuses[ConvergenceStatus::NotConverged], 0);
        EXPECT_EQ(scene->GetSolverStats().stepsNotConverged - before, statuses[ConvergenceStatus::NotConverged]);
        int warnings = 0;
        for (const std::string& text : log.Texts(LogChannel::Warning))
            if (text.find("far from convergence") != std::string::npos) ++warnings;
        EXPECT_EQ(warnings, 1);
        Clear();
        NextScene();
    }
}

}  // namespace tavik_skinned_convergence_test
}  // namespace tavik
