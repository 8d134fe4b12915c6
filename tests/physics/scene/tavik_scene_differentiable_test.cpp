// The scene's differentiable front: what MakeSceneDifferentiable refuses and gives, the order the
// back-propagation calls must come in, the checks of the step Jacobian, and the messages of each.
#include "physics/soft/soft_fixtures.h"
#include "physics/step/differentiable_scenes.h"
#include "support/log_capture.h"

#include <capture/tavik_capture.h>
#include <world/tavik_differentiable_components.h>

#include <tavik/diffsim.h>
#include <tavik/scene.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tavik {
namespace tavik_scene_differentiable_test {

// Adds two helpers to the shared fixture: one turns a call into its error text, the other brackets
// a step with captured states. Most tests compare the exact text, because it tells which of
// several checks refused the call.
class SceneDifferentiable : public test::DifferentiableSceneFixture {
protected:
    // An Error keeps the first message it gets, so every call is given a fresh one. An empty
    // result means the call was accepted.
    std::string Message(const std::function<void(Error&)>& call) {
        Error error;
        call(error);
        return error.IsOK() ? std::string() : std::string(error.message);
    }
    // after and before of one step
    std::pair<StateHandle, StateHandle> CapturedStep() {
        // The newer state comes first in the pair, which is the order PrepareBackPropagate takes
        // them in. The handles stay valid until they are released.
        ErrorAssert error;
        const StateHandle before = scene->CaptureState(error);
        scene->Step(kStep);
        return {scene->CaptureState(error), before};
    }
};

TEST_F(SceneDifferentiable, MakeSceneDifferentiableRefusals) {
    EXPECT_EQ(Message([](Error& e) { diffsim::MakeSceneDifferentiable(nullptr, e); }), "Invalid scene");

    SolverParams bdf2 = scene->GetSolverParams();
    bdf2.integrationMethod = IntegrationMethod::BDF2;
    ErrorAssert set;
    scene->SetSolverParams(bdf2, set);
    EXPECT_EQ(Message([&](Error& e) { diffsim::MakeSceneDifferentiable(scene, e); }),
              "Differentiable scenes require SolverParams.integrationMethod to be backward Euler.");
    // A refused call must not leave the scene marked as differentiable.
    EXPECT_FALSE(Registry().ctx().contains<TagDifferentiableScene>());

    SolverParams euler = scene->GetSolverParams();
    // Backward Euler has to be restored first. Otherwise the next call would be refused for the
    // integration method and the actor type would not be reached.
    euler.integrationMethod = IntegrationMethod::BackwardEuler;
    scene->SetSolverParams(euler, set);
    SoftActorParams soft;
    soft.shape = test::Register(*static_cast<ContextImpl*>(context), test::CubeShape(2));
    Error created;
    ASSERT_NE(scene->CreateSoftActor(soft, created), nullptr) << created.message;
    EXPECT_EQ(Message([&](Error& e) { diffsim::MakeSceneDifferentiable(scene, e); }), "Actor type is not differentiable.");
    EXPECT_FALSE(Registry().ctx().contains<TagDifferentiableScene>());
}

TEST_F(SceneDifferentiable, ComponentsAndASecondCall) {
    Actor* body = Body({0, 1, 0});
    ArticulatedActorParams chain;
    AddLink(chain, ArticulatedJointType::Revolute, -1, {1, 0, 0});
    Actor* pendulum = Create(chain);
    MakeDifferentiable();
    const entt::entity e = Entity(body);
    // The first two components wrap their vector in a value member, while the third is taken as
    // the vector itself.
    const GradientVector* vectors[] = {&Registry().get<CDiffStateGrad>(e).value,
                                       &Registry().get<CDiffDerivedStepGrad>(e).value,
                                       &Registry().get<CDiffContainerState>(e)};
    for (const GradientVector* v : vectors) {
        // A free rigid body has six degrees of freedom, three of translation and three of
        // rotation. The size is asserted first so that the loop stays in range.
        ASSERT_EQ(v->Rows(), 6);
        for (int i = 0; i < 6; ++i) EXPECT_EQ((*v)(i), 0.0f);
    }
    const entt::entity link = Links(pendulum).actors[0];
    // A link takes part in contacts, so it has the contact gradients for both indices, but no
    // state gradient of its own.
    EXPECT_TRUE((Registry().all_of<CDiffContactGrad<0>, CDiffContactGrad<1>>(link)));
    EXPECT_FALSE(Registry().all_of<CDiffStateGrad>(link));

    diffsim::BackPropagationSolverParams changed;
    // Differs from the default of 10, so a second call that set the scene up anew would show.
    changed.maxIter = 3;
    ErrorAssert error;
    diffsim::SetBackPropagationSolverParams(scene, changed, error);
    diffsim::MakeSceneDifferentiable(scene, error);
    EXPECT_EQ(diffsim::GetBackPropagationSolverParams(scene, error).maxIter, 3);
}

// The force gradient is written anew by every back-propagation: the scene state leaves it out,
// while the accumulated gradients go in.
TEST_F(SceneDifferentiable, TheForceGradientIsNotCaptured) {
    Actor* body = Body({0, 1, 0});
    MakeDifferentiable();
    // Without the component on the body, its absence from the text below would prove nothing.
    ASSERT_TRUE(Registry().all_of<CDiffForceGrad>(Entity(body)));
    Error error;
    const std::string json = capture::CaptureStateToJson(Registry(), false, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // Shows that differentiable components do reach the text. This search includes the quotes to
    // match the whole name, while the next leaves them out to catch any name containing it.
    EXPECT_NE(json.find("\"CDiffStateGrad\""), std::string::npos);
    EXPECT_EQ(json.find("CDiffForceGrad"), std::string::npos);
}

// Settings without explicit normals are stored with them on a differentiable scene, with one warning.
TEST_F(SceneDifferentiable, SettingsKeepExplicitNormals) {
    Body({0, 1, 0});
    SolverParams params = scene->GetSolverParams();
    params.experimentalEval.explicitNormals = false;
    ErrorAssert error;
    scene->SetSolverParams(params, error);
    // Before the scene is differentiable the value is stored as given. The same params are passed
    // again below, so the difference comes from the scene alone.
    EXPECT_FALSE(scene->GetSolverParams().experimentalEval.explicitNormals);
    MakeDifferentiable();
    // Opened after MakeDifferentiable, so that the list holds just what SetSolverParams writes.
    test::LogCapture log;
    scene->SetSolverParams(params, error);
    EXPECT_TRUE(scene->GetSolverParams().experimentalEval.explicitNormals);
    EXPECT_EQ(log.Texts(LogChannel::Warning),
              std::vector<std::string>{
                  "Differentiable scenes require explicit normals for contact. Overriding input params.\n"});
}

TEST_F(SceneDifferentiable, EveryFrontRefusesANonDifferentiableScene) {
    Body({0, 1, 0});
    // Room for the 6 by 6 matrix of the single body, so that the size gives no reason to refuse.
    float buffer[36];
    // The state handles 1, 2 and 3 are made up. The scene is checked before them, or the message
    // would be about an invalid handle.
    const std::vector<std::function<void(Error&)>> fronts = {
        [&](Error& e) { diffsim::GetBackPropagationSolverParams(scene, e); },
        [&](Error& e) { diffsim::SetBackPropagationSolverParams(scene, {}, e); },
        [&](Error& e) { diffsim::GetBackPropagationSceneStats(scene, e); },
        [&](Error& e) { diffsim::ResetBackPropagation(scene, e); },
        [&](Error& e) { diffsim::PrepareBackPropagate(scene, 1, 2, e); },
        [&](Error& e) { diffsim::BackPropagate(scene, e); },
        [&](Error& e) { diffsim::GetStepJacobian(scene, 1, 2, 3, buffer, buffer, e); },
    };
    for (const auto& front : fronts) EXPECT_EQ(Message(front), "Not a differentiable scene");
    Error error;
    // The refused query still returns usable values: converged, stable and no iterations.
    const diffsim::BackPropagationSceneStats stats = diffsim::GetBackPropagationSceneStats(scene, error);
    EXPECT_TRUE(stats.converged);
    EXPECT_TRUE(stats.fdStable);
    EXPECT_EQ(stats.maxIterations, 0);
    // The error is already set by the query above, so the returned default is what counts here.
    EXPECT_EQ(diffsim::GetBackPropagationSolverParams(nullptr, error).maxIter, 10);
}

TEST_F(SceneDifferentiable, CallOrder) {
    Body({0, 1, 0});
    MakeDifferentiable();
    EXPECT_EQ(Message([&](Error& e) { diffsim::BackPropagate(scene, e); }),
              "PrepareBackPropagate must be called before BackPropagate.");
    const std::pair<StateHandle, StateHandle> captured = CapturedStep();
    const StateHandle after = captured.first, before = captured.second;
    // This refusal must not count as a preparation, or the valid call that follows would be
    // reported as a second one.
    EXPECT_EQ(Message([&](Error& e) { diffsim::PrepareBackPropagate(scene, after, 12345, e); }), "Invalid state handle");
    EXPECT_EQ(Message([&](Error& e) { diffsim::PrepareBackPropagate(scene, after, before, e); }), "");
    // The refused second call leaves the first preparation in place, and the BackPropagate below
    // uses it.
    EXPECT_EQ(Message([&](Error& e) { diffsim::PrepareBackPropagate(scene, after, before, e); }),
              "PrepareBackPropagate was called twice.");
    EXPECT_EQ(Message([&](Error& e) { diffsim::BackPropagate(scene, e); }), "");
    // consumed: a second preparation is accepted again, and a reset drops it
    EXPECT_EQ(Message([&](Error& e) { diffsim::PrepareBackPropagate(scene, after, before, e); }), "");
    EXPECT_EQ(Message([&](Error& e) { diffsim::ResetBackPropagation(scene, e); }), "");
    EXPECT_EQ(Message([&](Error& e) { diffsim::BackPropagate(scene, e); }),
              "PrepareBackPropagate must be called before BackPropagate.");
    // a released start state fails the back-propagation and consumes the preparation
    EXPECT_EQ(Message([&](Error& e) { diffsim::PrepareBackPropagate(scene, after, before, e); }), "");
    // The preparation does not keep the state alive. Its handle is looked up again when
    // BackPropagate runs, so both states must be held until then.
    scene->ReleaseState(before);
    EXPECT_EQ(Message([&](Error& e) { diffsim::BackPropagate(scene, e); }), "Invalid state handle");
    EXPECT_EQ(Message([&](Error& e) { diffsim::BackPropagate(scene, e); }),
              "PrepareBackPropagate must be called before BackPropagate.");
}

TEST_F(SceneDifferentiable, ANonFiniteGradientIsAnError) {
    Actor* body = Body({0, 1, 0});
    MakeDifferentiable();
    ErrorAssert error;
    // Read before the step, to compare with the position after the failed back-propagation.
    const TransformRT start = body->GetCenterOfMassTransform(error);
    const std::pair<StateHandle, StateHandle> captured = CapturedStep();
    const StateHandle after = captured.first, before = captured.second;
    // One bad entry is enough. It is written before the preparation, which accepts it, and the
    // refusal comes from BackPropagate.
    Registry().get<CDiffStateGrad>(Entity(body)).value(1) = std::numeric_limits<float>::quiet_NaN();
    ErrorAssert prepared;
    diffsim::PrepareBackPropagate(scene, after, before, prepared);
    EXPECT_EQ(Message([&](Error& e) { diffsim::BackPropagate(scene, e); }),
              "BackPropagate was given non-finite gradients.");
    // the scene is back at the start of the step, and the preparation is consumed
    EXPECT_EQ(body->GetCenterOfMassTransform(error).translation, start.translation);
    EXPECT_EQ(Message([&](Error& e) { diffsim::BackPropagate(scene, e); }),
              "PrepareBackPropagate must be called before BackPropagate.");
}

TEST_F(SceneDifferentiable, ResetZeroesTheAccumulators) {
    Actor* body = Body({0, 1, 0});
    MakeDifferentiable();
    // Nonzero values in both accumulators, because they start at zero and a reset that did nothing
    // would otherwise pass.
    Registry().get<CDiffStateGrad>(Entity(body)).value(2) = 4;
    Registry().get<CDiffDerivedStepGrad>(Entity(body)).value(5) = -1;
    ErrorAssert error;
    diffsim::ResetBackPropagation(scene, error);
    for (const GradientVector* v :
         {&Registry().get<CDiffStateGrad>(Entity(body)).value, &Registry().get<CDiffDerivedStepGrad>(Entity(body)).value}) {
        // The reset clears the entries but keeps the vectors and their size.
        ASSERT_EQ(v->Rows(), 6);
        for (int i = 0; i < 6; ++i) EXPECT_EQ((*v)(i), 0.0f);
    }
}

TEST_F(SceneDifferentiable, StepJacobianChecks) {
    Body({0, 1, 0});
    MakeDifferentiable();
    ErrorAssert error;
    // No step lies between h2 and h1, so both hold the same state. That is enough here, because
    // the calls below are all refused.
    const StateHandle h2 = scene->CaptureState(error);
    const std::pair<StateHandle, StateHandle> captured = CapturedStep();
    const StateHandle h0 = captured.first, h1 = captured.second;
    // With six degrees of freedom the matrices need 6 * 6 = 36 entries, so 37 is one too many. J
    // and P are each tried with the wrong size in turn.
    std::vector<float> J(36), P(36), longer(37);
    EXPECT_EQ(Message([&](Error& e) { diffsim::GetStepJacobian(scene, h0, h1, 999, J, P, e); }), "Invalid state handle");
    EXPECT_EQ(Message([&](Error& e) { diffsim::GetStepJacobian(scene, h0, h1, h2, longer, P, e); }),
              "Invalid Jacobian size");
    EXPECT_EQ(Message([&](Error& e) { diffsim::GetStepJacobian(scene, h0, h1, h2, J, longer, e); }),
              "Invalid Jacobian size");
    // A scene that is already differentiable still takes this setting, so GetStepJacobian has to
    // check the method itself. Handles and sizes are valid in the call below, which leaves the
    // method as the reason.
    SolverParams bdf2 = scene->GetSolverParams();
    bdf2.integrationMethod = IntegrationMethod::BDF2;
    scene->SetSolverParams(bdf2, error);
    EXPECT_EQ(Message([&](Error& e) { diffsim::GetStepJacobian(scene, h0, h1, h2, J, P, e); }),
              "GetStepJacobian is only supported with backward Euler.");
}

TEST_F(SceneDifferentiable, StepJacobianOfANonRigidScene) {
    ArticulatedActorParams chain;
    AddLink(chain, ArticulatedJointType::Revolute, -1, {1, 0, 0});
    Create(chain);
    MakeDifferentiable();
    ErrorAssert error;
    const StateHandle h2 = scene->CaptureState(error);
    const std::pair<StateHandle, StateHandle> captured = CapturedStep();
    const StateHandle h0 = captured.first, h1 = captured.second;
    std::vector<float> J(400), P(400);
    Error refused;
    int n = 0;
    // The Jacobian is square over the degrees of freedom of all actors together. With the right
    // size, the actor type is what remains to be refused.
    scene->ForEachActor([&](Actor* a) { n += a->GetNumDofs(); });
    J.resize(size_t(n * n));
    P.resize(size_t(n * n));
    diffsim::GetStepJacobian(scene, h0, h1, h2, J, P, refused);
    EXPECT_STREQ(refused.message, "All actors must be rigid");
}

// A soft actor created after the scene was made differentiable, far from everything, beside static
// actors of each kind (a static body, the ground, an articulated actor's welded link): the scene
// steps it like any other, and every differentiable entry point refuses with its message and
// leaves the scene as it was, the back-propagation also when the preparation came before the soft
// actor.
TEST_F(SceneDifferentiable, ASoftActorCreatedLaterIsRefused) {
    Body({0, 1, 0});
    test::AddGroundPlane(*context, *scene);
    RigidActorParams fixed;
    fixed.shape = Cube();
    fixed.isStatic = true;
    fixed.worldFromLocal.translation = {-5, 0.5f, 0};
    ErrorAssert error;
    ASSERT_NE(scene->CreateRigidActor(fixed, error), nullptr);
    ArticulatedActorParams arm;
    AddLink(arm, ArticulatedJointType::Hard, -1, {0, 3, 5});
    AddLink(arm, ArticulatedJointType::Revolute, 0, {1, 0, 0});
    Create(arm);
    // the scene's own Newton settings: nothing here is compared with differences
    diffsim::MakeSceneDifferentiable(scene, error);
    // Prepared while the scene still has no soft actor, so the check made at this point passes and
    // BackPropagate must look at the actors again.
    const std::pair<StateHandle, StateHandle> prepared = CapturedStep();
    diffsim::PrepareBackPropagate(scene, prepared.first, prepared.second, error);

    SoftActorParams params;
    params.shape = test::Register(*static_cast<ContextImpl*>(context), test::CubeShape(2));
    params.worldFromLocal.translation = {100, 20, 0};
    Actor* soft = scene->CreateSoftActor(params, error);
    ASSERT_NE(soft, nullptr);
    const std::string refused = "All actors must be rigid or articulated";
    // Captures the state on both sides of the refused call and compares them, so a call that
    // rewinds the scene before refusing would fail. Both states are released so that repeated use
    // does not pile them up.
    const auto expectRefusedUnchanged = [&](const std::function<void(Error&)>& call, const std::string& message) {
        const StateHandle before = scene->CaptureState(error);
        EXPECT_EQ(Message(call), message);
        const StateHandle after = scene->CaptureState(error);
        EXPECT_TRUE(scene->IsEqualState(before, after)) << message;
        scene->ReleaseState(before);
        scene->ReleaseState(after);
    };
    // Refused, yet it uses up the preparation made above, as the message of the later
    // BackPropagate shows.
    expectRefusedUnchanged([&](Error& e) { diffsim::BackPropagate(scene, e); }, refused);

    const float top = soft->GetRootTransform().translation[1];
    // Three states around two steps, the oldest in h2 and the newest in h0, as GetStepJacobian
    // takes them.
    const StateHandle h2 = scene->CaptureState(error);
    scene->Step(kStep);
    const StateHandle h1 = scene->CaptureState(error);
    scene->Step(kStep);
    const StateHandle h0 = scene->CaptureState(error);
    // it falls
    EXPECT_LT(soft->GetRootTransform().translation[1], top);
    // The soft actor's degrees of freedom are counted too, so the buffers have the full size and
    // the call is not refused for that.
    int n = 0;
    scene->ForEachActor([&](Actor* a) { n += a->GetNumDofs(); });
    std::vector<float> J(size_t(n * n)), P(size_t(n * n));
    expectRefusedUnchanged([&](Error& e) { diffsim::PrepareBackPropagate(scene, h0, h1, e); }, refused);
    // The first preparation was consumed and the second was refused, so nothing is left to
    // propagate.
    expectRefusedUnchanged([&](Error& e) { diffsim::BackPropagate(scene, e); },
                           "PrepareBackPropagate must be called before BackPropagate.");
    // The step Jacobian asks for more than the back-propagation: articulated actors are ruled out
    // as well, hence the shorter message.
    expectRefusedUnchanged([&](Error& e) { diffsim::GetStepJacobian(scene, h0, h1, h2, J, P, e); },
                           "All actors must be rigid");
}

// One PCG iteration against an unreachable tolerance: the statistics say the solve did not
// converge and a warning says the gradients are approximate.
TEST_F(SceneDifferentiable, ANonConvergedSolveIsReported) {
    Actor* body = Body({0.2f, 1.0f, 0}, {0.1f, 0, 0.2f}, {0.3f, 0.4f, -0.2f});
    // A fatal failure inside a helper ends just the helper. The macro passes it on and stops the
    // test here.
    ASSERT_NO_FATAL_FAILURE(AttachSpring(body));
    MakeDifferentiable();
    Error error;
    diffsim::BackPropagationSolverParams params = diffsim::GetBackPropagationSolverParams(scene, error);
    params.maxIter = 1;
    // With both tolerances at zero, nothing but an exactly zero residual would count as converged.
    params.absTol = 0;
    params.relTol = 0;
    diffsim::SetBackPropagationSolverParams(scene, params, error);
    // a preconditioner that is no exact solve, so that one iteration cannot finish
    SolverParams solver = scene->GetSolverParams();
    solver.linearSolver.solverType = LinearSolverType::CG;
    solver.linearSolver.preconditionerType = PreconditionerType::Jacobi;
    scene->SetSolverParams(solver, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    Steps(2);
    const std::pair<StateHandle, StateHandle> captured = CapturedStep();
    const StateHandle after = captured.first, before = captured.second;
    // The loss gradient must not be zero, since a zero right-hand side is solved without any
    // iteration.
    const float loss[7] = {0.3f, -1.0f, 0.7f, 0.5f, -0.2f, 0.4f, 0.1f};
    // Called while the scene still stands at the end of the step, the state this gradient belongs
    // to.
    diffsim::GetCenterOfMassTransformBackward(body, Span<const float>(loss, 7), error);
    diffsim::PrepareBackPropagate(scene, after, before, error);
    test::LogCapture log;
    diffsim::BackPropagate(scene, error);
    // Missing the tolerance is no error: the gradients are still delivered, and the caller learns
    // of it from the statistics and the warning.
    EXPECT_TRUE(error.IsOK()) << error.message;
    const diffsim::BackPropagationSceneStats stats = diffsim::GetBackPropagationSceneStats(scene, error);
    EXPECT_FALSE(stats.converged);
    EXPECT_GE(stats.maxIterations, 1);
    // Searches for part of the text, so further warnings and the rest of the wording do not
    // matter.
    bool warned = false;
    for (const std::string& text : log.Texts(LogChannel::Warning))
        warned = warned || text.find("The adjoint solve did not converge") != std::string::npos;
    EXPECT_TRUE(warned);
}

}  // namespace tavik_scene_differentiable_test
}  // namespace tavik
