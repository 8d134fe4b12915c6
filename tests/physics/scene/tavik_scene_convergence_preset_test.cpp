/*
 * Applies the improved convergence settings to a scene and its actors and checks which values
 * change, which stay and what is logged. The tests first move settings away from the preset, apply
 * it, and read them back through the public getters. The preset is reached through a free function
 * that reports by Error and through scene methods that write warnings. Those warnings are shared
 * by the whole process, so their checks depend on the order of the calls.
 */
#include <scene/tavik_scene.h>

#include <tavik/actor.h>
#include <tavik/scene.h>
#include <tavik_core/utils/log.h>

#include <support/closed_meshes.h>
#include <support/context_fixtures.h>
#include <support/log_capture.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tavik_scene_convergence_preset_test {

using namespace tavik;

std::string Message(const Error& error) { return error.IsOK() ? "" : error.message; }

class ConvergencePreset : public test::SceneFixture {
protected:
    Actor* CreateBody(const char* name) {
        RigidActorParams params;
        params.shape = test::Register(static_cast<ContextImpl&>(*context), test::MeshShape(*test::BoxSurface({0.5f, 0.5f, 0.5f})));
        params.name = name;
        Error error;
        Actor* actor = scene->CreateRigidActor(params, error);
        EXPECT_TRUE(error.IsOK()) << Message(error);
        // An ASSERT cannot leave a function that returns a value. The exception ends the test
        // before a null body is used.
        if (actor == nullptr) throw std::runtime_error("no body");
        return actor;
    }
};

TEST_F(ConvergencePreset, SwitchesTheSceneAndEveryActor) {
    Actor* body = CreateBody("body");
    Error error;
    ContactParams contact = body->GetContactParams(error);
    // Set opposite to the preset, like the inertia flag below, so that the checks afterwards see a
    // real change.
    contact.frictionWithColliderNormal = false;
    body->SetContactParams(contact, error);
    experimental::EnableNewtonEulerInertia(body, true, error);
    // Without this, the later check that the flag is off could pass although it had never been on.
    ASSERT_TRUE(experimental::IsNewtonEulerInertiaEnabled(body, error));
    SolverParams before = scene->GetSolverParams();
    before.nonLinearSolver.maxIter = 9;  // a field the preset does not own
    scene->SetSolverParams(before, error);
    ASSERT_TRUE(error.IsOK()) << Message(error);

    experimental::ApplyImprovedConvergenceSettings(scene, error);
    ASSERT_TRUE(error.IsOK()) << Message(error);
    const SolverParams after = scene->GetSolverParams();
    EXPECT_TRUE(after.experimentalEval.explicitNormals);
    EXPECT_FALSE(after.experimentalEval.implicitNormalForceForDissipation);
    EXPECT_EQ(after.nonLinearSolver.lineSearchType, LineSearchType::Armijo);
    EXPECT_EQ(after.nonLinearSolver.lineSearchMaxIter, 4);  // the default, 2 or more, stays
    EXPECT_EQ(after.nonLinearSolver.maxIter, 9);
    // These two are compared with the values from before the call, because the preset must leave
    // them alone.
    EXPECT_EQ(after.integrationMethod, before.integrationMethod);
    EXPECT_EQ(after.nonLinearSolver.lineSearchAlpha, before.nonLinearSolver.lineSearchAlpha);
    EXPECT_TRUE(body->GetContactParams(error).frictionWithColliderNormal);
    EXPECT_FALSE(experimental::IsNewtonEulerInertiaEnabled(body, error));
    EXPECT_TRUE(error.IsOK()) << Message(error);
}

TEST_F(ConvergencePreset, ASwitchedOffLineSearchGetsOneIteration) {
    // Here maxIter is the limit of the line search, not of the Newton solver. Values below 1 are
    // raised to 1: 0 becomes 1, while 1 and 2 stay.
    const struct {
        int maxIter;
        LineSearchType type;
        int expected;
    } cases[] = {{0, LineSearchType::None, 1}, {1, LineSearchType::ResidualNorm, 1}, {2, LineSearchType::None, 2}};
    for (const auto& c : cases) {
        // The previous pass left Armijo in the scene, so the type is set again along with the
        // limit before the preset is applied.
        SolverParams params = scene->GetSolverParams();
        params.nonLinearSolver.maxIter = 4;
        params.nonLinearSolver.lineSearchMaxIter = c.maxIter;
        params.nonLinearSolver.lineSearchType = c.type;
        Error error;
        scene->SetSolverParams(params, error);
        ASSERT_TRUE(error.IsOK()) << Message(error);
        experimental::ApplyImprovedConvergenceSettings(scene, error);
        EXPECT_TRUE(error.IsOK()) << Message(error);
        EXPECT_EQ(scene->GetSolverParams().nonLinearSolver.lineSearchMaxIter, c.expected) << c.maxIter;
        EXPECT_EQ(scene->GetSolverParams().nonLinearSolver.lineSearchType, LineSearchType::Armijo);
    }
}

TEST_F(ConvergencePreset, RefusesANullSceneAndKeepsAnEarlierError) {
    Error error;
    experimental::ApplyImprovedConvergenceSettings(nullptr, error);
    EXPECT_EQ(Message(error), "Invalid scene");
    Error held;
    held.SetFirstError("earlier", "here", 1);
    experimental::ApplyImprovedConvergenceSettings(scene, held);
    EXPECT_EQ(Message(held), "earlier");
    // Still the default, so the call did nothing at all once it was given an error. The default is
    // not Armijo, as the warning test below shows.
    EXPECT_EQ(scene->GetSolverParams().nonLinearSolver.lineSearchType, SolverParams().nonLinearSolver.lineSearchType);

    Error nullActor;
    experimental::EnableNewtonEulerInertia(nullptr, true, nullActor);
    EXPECT_EQ(Message(nullActor), "Invalid actor");
    // A fresh Error is needed, since one that is already set keeps its first message and would
    // hide the second.
    Error nullQuery;
    EXPECT_FALSE(experimental::IsNewtonEulerInertiaEnabled(nullptr, nullQuery));
    EXPECT_EQ(Message(nullQuery), "Invalid actor");
}

// the warnings are once per process, so their whole story is told in this one test
TEST_F(ConvergencePreset, WarningsNameEachMissingValueOncePerProcess) {
    Actor* body = CreateBody("body");
    Error error;
    ContactParams contact = body->GetContactParams(error);
    contact.frictionWithColliderNormal = false;
    body->SetContactParams(contact, error);
    ASSERT_TRUE(error.IsOK()) << Message(error);
    {
        test::LogCapture log;
        // The body's friction flag was cleared above, and the other two values are the scene's
        // defaults. Inertia is not yet switched on, so it is not named.
        scene->WarnIfNotImprovedConvergenceSettings();
        EXPECT_EQ(log.Texts(LogChannel::Warning),
                  (std::vector<std::string>{"\nExpected ContactParams.frictionWithColliderNormal = true.\n",
                                            "\nExpected SolverParams.experimentalEval.explicitNormals = true.\n",
                                            "\nExpected SolverParams.nonLinearSolver.lineSearchType = "
                                            "LineSearchType::Armijo.\n"}));
        // The same values are still missing, but their texts have been used up, so the count stays
        // at three.
        scene->WarnIfNotImprovedConvergenceSettings();
        EXPECT_EQ(log.Texts(LogChannel::Warning).size(), 3u);
    }
    {
        test::LogCapture log;
        experimental::EnableNewtonEulerInertia(body, true, error);
        // Unlike the free function, this call logs the actor settings it overrides. Earlier tests
        // override the same two through the free function, which must not use up these texts when
        // all tests share a process.
        scene->ApplyImprovedConvergenceSettings(true);
        EXPECT_EQ(log.Texts(LogChannel::Warning),
                  (std::vector<std::string>{
                      "\nOverriding ContactParams.frictionWithColliderNormal = false. Setting to true.\n",
                      "\nOverriding EnableNewtonEulerInertia(). Setting to false.\n"}));
        scene->ApplyImprovedConvergenceSettings(true);
        scene->WarnIfNotImprovedConvergenceSettings();
        EXPECT_EQ(log.Texts(LogChannel::Warning).size(), 2u);
    }
}

}  // namespace tavik_scene_convergence_preset_test
