// The inverse-kinematics solver: one quasi-static step brings a free cube and an arm to their
// targets (checked against closed forms), the scene settings it takes over, its refusals and its
// life in the context together with its scene.
#include "physics/articulated/articulated_scenes.h"
#include "physics/soft/soft_fixtures.h"

#include <scene/tavik_context.h>
#include <scene/tavik_scene.h>
#include <support/assert_capture.h>

#include <tavik/actor.h>
#include <tavik/constraint.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace tavik {
namespace tavik_articulated_ik_test {

using experimental::IKSolver;
using experimental::IKSolverParams;

// Cubes or jointed links are put in the fixture's scene first, and Make then sets a solver over
// that scene, since creating it also rewrites settings of the scene and the actors already there.
// Targets made through the solver appear as constraints of the scene; SolveIK moves the actors
// toward them and tells whether the tolerances were met. The tests read the results back from the
// actors and the scene rather than from the solver. Ownership runs from context to solver to
// scene, which the last tests check by destroying each in turn.
class IK : public test::ArticulatedSceneFixture {
protected:
    Actor* RigidCube(const TransformRT& at) {
        RigidActorParams params;
        params.shape = Cube();
        params.density = 1000.0f;
        params.worldFromLocal = at;
        Error error;
        Actor* actor = scene->CreateRigidActor(params, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return actor;
    }

    // The returned solver is not the caller's to delete: it goes through DestroyIKSolver or
    // together with the context.
    IKSolver* Make() {
        Error error;
        IKSolver* solver = experimental::CreateIKSolver(scene, context, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        EXPECT_NE(solver, nullptr);
        return solver;
    }
};

// The rotation angle of a unit quaternion.
float Angle(const Quaternion& q) {
    // q and -q are the same rotation, so the absolute value of w keeps the angle within [0, pi].
    // atan2 stays accurate at small angles, where an arccosine of w near 1 would lose digits.
    const float s = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
    return 2.0f * std::atan2(s, std::fabs(q.w));
}

TEST_F(IK, FreeCubeReachesPositionAndRotationTargets) {
    TransformRT start;
    const float half = 0.2f;  // 0.4 rad about (1, 1, 0) / sqrt(2)
    // A quaternion holds the sine and cosine of half the angle, so 0.4 rad uses 0.2, and x and y
    // are each about 0.14.
    start.rotation = Quaternion{std::sin(half) / std::sqrt(2.0f), std::sin(half) / std::sqrt(2.0f), 0, std::cos(half)};
    Actor* cube = RigidCube(start);
    IKSolver* solver = Make();
    // Read before solving, because the solve must give back both the clock and the last step size.
    const double timeBefore = scene->GetTotalSimulationTime();
    const double stepBefore = scene->GetLastTimeStep();
    Error error;
    // Two targets on one actor: the cube's centre goes to (1, 2, 3) while the rotation goes to
    // zero. Each kind is held separately, so neither replaces the other.
    ASSERT_NE(solver->CreatePositionTarget(cube->GetHandle(), {0, 0, 0}, {1, 2, 3}, 1e4f, error), nullptr);
    ASSERT_NE(solver->CreateRotationTarget(cube->GetHandle(), {0, 0, 0}, {0, 0, 0}, 1e4f, error), nullptr);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_TRUE(solver->SolveIK(error));
    EXPECT_TRUE(error.IsOK()) << error.message;
    const TransformRT pose = cube->GetRootTransform();
    const float target[3] = {1, 2, 3};
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(pose.translation[i], target[i], 0.01f) << i;
    // The cube starts 0.4 rad away, so the rotation target must have acted.
    EXPECT_LT(Angle(pose.rotation), 0.01f);
    // the infinite step leaves the clock where it was, and finite steps go on from there
    EXPECT_EQ(scene->GetTotalSimulationTime(), timeBefore);
    EXPECT_EQ(scene->GetLastTimeStep(), stepBefore);
    scene->Step(0.01);
    EXPECT_NEAR(scene->GetTotalSimulationTime(), timeBefore + 0.01, 1e-12);
    const TransformRT after = cube->GetRootTransform();
    for (int i = 0; i < 3; ++i) {
        // A velocity left over from the infinite step would carry the cube off or make its pose
        // non-finite in this first finite step.
        EXPECT_TRUE(std::isfinite(after.translation[i]));
        EXPECT_NEAR(after.translation[i], target[i], 0.01f) << i;
    }
}

TEST_F(IK, ArmReachesPointOnItsCircle) {
    // a revolute joint about z at the origin, its unit cube 1 m along x: the target (0, 1, 0) at the
    // cube's centre is reached at θ = π/2
    ArticulatedActorParams params;
    AddLink(params, ArticulatedJointType::Revolute, -1, {1, 0, 0});
    // Friction and inertia are set to values other than zero, so the zeros read back below must
    // come from creating the solver.
    params.joints[0].friction.coulomb = 100.0f;
    params.joints[0].inertia = 5.0f;
    Actor* arm = Create(params);
    IKSolver* solver = Make();
    Error error;
    const Span<const ArticulatedJointFrictionParams> friction = arm->GetArticulatedJointFrictionParams(error);
    ASSERT_EQ(friction.size(), 1u);
    EXPECT_EQ(friction[0].coulomb, 0.0f);
    const Span<const float> inertia = arm->GetArticulatedJointInertiaParams(error);
    ASSERT_EQ(inertia.size(), 1u);
    EXPECT_EQ(inertia[0], 0.0f);
    Actor* link = nullptr;
    // Create returns the articulated actor, while the target needs the link's own. The scene holds
    // just these two, so whatever is not the arm is the link.
    scene->ForEachActor([&](Actor* a) {
        if (a != arm) link = a;
    });
    ASSERT_NE(link, nullptr);
    ASSERT_NE(solver->CreatePositionTarget(link->GetHandle(), {0, 0, 0}, {0, 1, 0}, 1e4f, error), nullptr);
    EXPECT_TRUE(solver->SolveIK(error));
    ASSERT_TRUE(error.IsOK()) << error.message;
    const TransformRT pose = link->GetRootTransform();
    EXPECT_NEAR(pose.translation[0], 0.0f, 0.01f);
    EXPECT_NEAR(pose.translation[1], 1.0f, 0.01f);
    EXPECT_NEAR(pose.translation[2], 0.0f, 0.01f);
    // The link turns with its joint, so its angle is the joint's. Angle drops the sign of the
    // turn; the position check at y = +1 settles the direction.
    EXPECT_NEAR(Angle(pose.rotation), float(M_PI / 2), 0.01f);
}

TEST_F(IK, DefaultsAndSceneSettings) {
    RigidCube({});
    IKSolver* solver = Make();
    const IKSolverParams p = solver->GetSolverParams();
    EXPECT_EQ(p.maxIter, 20);
    EXPECT_EQ(p.verbosity, VerbosityLevel::Warning);
    EXPECT_FLOAT_EQ(p.absTol, 0.01f);
    EXPECT_FLOAT_EQ(p.relTol, 1e-8f);
    EXPECT_FLOAT_EQ(p.positionTolerance, 0.01f);
    EXPECT_FLOAT_EQ(p.rotationTolerance, 0.01f);
    EXPECT_EQ(p.lineSearchMaxIter, 10);
    EXPECT_EQ(p.maxElapsedTimeSeconds, 0.0);
    // These are the scene's own settings, changed by creating the solver and not by a solve, since
    // none has run yet.
    const SolverParams s = scene->GetSolverParams();
    EXPECT_EQ(s.nonLinearSolver.lineSearchType, LineSearchType::Armijo);
    EXPECT_EQ(s.nonLinearSolver.maxIter, 20);
    const NdArray<float, 3> g = scene->GetGravity();
    EXPECT_EQ(g[0], 0.0f);
    EXPECT_EQ(g[1], 0.0f);
    EXPECT_EQ(g[2], 0.0f);
    EXPECT_TRUE(scene->GetForceSingleIsland());
    scene->ForEachActor([](Actor* a) {
        // Contact friction is cleared on the actors as well, not just in the joints.
        Error error;
        const ContactParams c = a->GetContactParams(error);
        EXPECT_EQ(c.coulombFrictionCoefficient, 0.0f);
        EXPECT_EQ(c.viscousFrictionCoefficient, 0.0f);
    });
    // a round trip of other values
    IKSolverParams q;
    // Each value differs from its default above, so a field that was not stored, or not returned,
    // cannot pass unnoticed.
    q.maxIter = 7;
    q.verbosity = VerbosityLevel::Silent;
    q.absTol = 0.5f;
    q.relTol = 1e-3f;
    q.positionTolerance = 0.2f;
    q.rotationTolerance = 0.3f;
    q.lineSearchMaxIter = 3;
    q.maxElapsedTimeSeconds = 2;
    solver->SetSolverParams(q);
    const IKSolverParams r = solver->GetSolverParams();
    EXPECT_EQ(r.maxIter, 7);
    EXPECT_EQ(r.verbosity, VerbosityLevel::Silent);
    EXPECT_EQ(r.absTol, 0.5f);
    EXPECT_EQ(r.relTol, 1e-3f);
    EXPECT_EQ(r.positionTolerance, 0.2f);
    EXPECT_EQ(r.rotationTolerance, 0.3f);
    EXPECT_EQ(r.lineSearchMaxIter, 3);
    EXPECT_EQ(r.maxElapsedTimeSeconds, 2.0);
}

TEST_F(IK, TargetRefusalsAndReplacement) {
    Actor* cube = RigidCube({});
    IKSolver* solver = Make();
    struct Case {
        uint64_t handle;
        float weight;
        const char* message;
    };
    // The third case has a bad handle and a bad weight and expects the handle's message, so the
    // handle is checked first.
    const Case cases[] = {{0, 1, "Actor handle is invalid"},
                          {cube->GetHandle().value, -0.001f,
                           "Weight must not be negative: the weight given is -0.001; a weight must be finite and not "
                           "negative."},
                          {0, -1, "Actor handle is invalid"}};
    for (const Case& c : cases) {
        for (bool rotation : {false, true}) {
            Error error;
            const ActorHandle h{{c.handle}};
            Constraint* made = rotation ? solver->CreateRotationTarget(h, {0, 0, 0}, {0, 0, 0}, c.weight, error)
                                        : solver->CreatePositionTarget(h, {0, 0, 0}, {0, 0, 0}, c.weight, error);
            EXPECT_EQ(made, nullptr);
            EXPECT_EQ(std::string(error.message), c.message) << rotation;
        }
    }
    // A refused target must leave no constraint behind.
    EXPECT_EQ(scene->GetNumConstraints(), 0);
    {
        Error error;
        // Having no targets is an error, unlike a target that is merely not reached, which gives
        // false with the error still clear.
        EXPECT_FALSE(solver->SolveIK(error));
        EXPECT_EQ(std::string(error.message), "We cannot solve an IK problem with no targets");
    }
    Error error;
    // Zero is the smallest weight accepted; such a target still counts as the cube's position
    // target, to be replaced below.
    EXPECT_NE(solver->CreatePositionTarget(cube->GetHandle(), {0, 0, 0}, {0, 0, 0}, 0.0f, error), nullptr);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // the second target replaces the first: the far one alone is evaluated
    solver->CreatePositionTarget(cube->GetHandle(), {0, 0, 0}, {5, 0, 0}, 1e4f, error);
    solver->CreateRotationTarget(cube->GetHandle(), {0, 0, 0}, {0, 0, 0}, 1e4f, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // Three targets were accepted but two constraints remain: the second position target took the
    // first one's place, and the rotation target stands beside it.
    EXPECT_EQ(scene->GetNumConstraints(), 2);
    // a NaN weight (once taken, after the old target was already gone) leaves the old target
    for (bool rotation : {false, true}) {
        Error nan;
        // A NaN compares false with everything, so a test for weight < 0 alone would let it
        // through.
        const float w = std::numeric_limits<float>::quiet_NaN();
        EXPECT_EQ(rotation ? solver->CreateRotationTarget(cube->GetHandle(), {0, 0, 0}, {0, 0, 0}, w, nan)
                           : solver->CreatePositionTarget(cube->GetHandle(), {0, 0, 0}, {0, 0, 0}, w, nan),
                  nullptr);
        EXPECT_STREQ(nan.message, "Weight must not be negative: the weight given is nan; a weight must be finite and "
                                  "not negative.");
    }
    EXPECT_EQ(scene->GetNumConstraints(), 2);
    EXPECT_TRUE(solver->SolveIK(error));
    // x = 5 shows that the target from before the refused NaN calls is still the one in force.
    EXPECT_NEAR(cube->GetRootTransform().translation[0], 5.0f, 0.01f);
    solver->ClearPositionTarget(cube->GetHandle(), error);
    solver->ClearPositionTarget(cube->GetHandle(), error);  // no target is no error
    EXPECT_TRUE(error.IsOK()) << error.message;
    EXPECT_EQ(scene->GetNumConstraints(), 1);
    solver->ClearRotationTarget(cube->GetHandle(), error);
    EXPECT_EQ(scene->GetNumConstraints(), 0);
    // A default handle names no actor, and this is an error, whereas clearing a target that does
    // not exist is not.
    solver->ClearRotationTarget(ActorHandle{}, error);
    EXPECT_EQ(std::string(error.message), "Actor handle is invalid");
}

TEST_F(IK, UnreachedTargetIsFalseWithoutError) {
    Actor* cube = RigidCube({});
    IKSolver* solver = Make();
    Error error;
    // reached within 0.01 alone; then held halfway by a pin of the same stiffness at the origin,
    // 1 m short: reached within 1.5 m only
    solver->CreatePositionTarget(cube->GetHandle(), {0, 0, 0}, {2, 0, 0}, 1e4f, error);
    solver->CreateRotationTarget(cube->GetHandle(), {0, 0, 0}, {0, 0, 0}, 1e4f, error);
    ASSERT_TRUE(error.IsOK());
    IKSolverParams p = solver->GetSolverParams();
    p.positionTolerance = 0.01f;
    solver->SetSolverParams(p);
    EXPECT_TRUE(solver->SolveIK(error));
    RigidPivotPositionConstraintParams pin;
    // Two equal pulls, toward x = 0 and x = 2, balance at x = 1, so the target is missed by 1 m
    // however long the solver iterates.
    pin.stiffness = 1e4f;
    pin.damping = 0;
    pin.saturation = -1;
    pin.actor = cube->GetHandle();
    ASSERT_NE(scene->CreateRigidPivotPositionConstraint(pin, error), nullptr);
    // The miss of 1 m is far over the tolerance of 0.01: the answer is false, but the solve itself
    // went well and sets no error.
    EXPECT_FALSE(solver->SolveIK(error));
    EXPECT_TRUE(error.IsOK()) << error.message;
    EXPECT_NEAR(cube->GetRootTransform().translation[0], 1.0f, 1e-3f);
    // Only the tolerance changes: the pose is still 1 m short, which 1.5 m allows.
    p.positionTolerance = 1.5f;
    solver->SetSolverParams(p);
    EXPECT_TRUE(solver->SolveIK(error));
    EXPECT_TRUE(error.IsOK()) << error.message;
}

TEST_F(IK, CreationRefusalsLeaveTheSceneAsItWas) {
    Context* other = CreateContext(0);
    Scene* foreign = other->CreateScene("foreign");
    struct Case {
        Scene* scene;
        Context* context;
        const char* message;
    };
    // Each case has a single thing wrong; the last pairs a valid scene with a valid context that
    // did not create it.
    const Case cases[] = {{scene, nullptr, "Invalid context."},
                          {nullptr, context, "Cannot create an IKSolver without a Scene"},
                          {foreign, context, "Scene does not belong to this context."}};
    for (const Case& c : cases) {
        Error error;
        EXPECT_EQ(experimental::CreateIKSolver(c.scene, c.context, error), nullptr);
        EXPECT_EQ(std::string(error.message), c.message);
    }
    // The refusal must leave the other context's scene alive; it is destroyed with that context on
    // the next line.
    EXPECT_TRUE(other->IsValidScene(foreign));
    DestroyContext(other);

    // a soft actor is refused before any setting of the scene changes
    RigidCube({});
    SoftActorParams soft;
    soft.shape = test::Register(*static_cast<ContextImpl*>(context), test::CubeShape(2));
    soft.worldFromLocal.translation = {5, 0, 0};
    Error error;
    ASSERT_NE(scene->CreateSoftActor(soft, error), nullptr) << error.message;
    const SolverParams before = scene->GetSolverParams();
    EXPECT_EQ(experimental::CreateIKSolver(scene, context, error), nullptr);
    EXPECT_EQ(std::string(error.message), "Cannot create an IKSolver with non-articulated or non-rigid actors");
    EXPECT_TRUE(context->IsValidScene(scene));
    // Gravity, the single island and the line search are what a successful creation changes, so
    // they would give away one that stopped halfway.
    EXPECT_EQ(scene->GetGravity()[1], -9.8f);
    EXPECT_FALSE(scene->GetForceSingleIsland());
    EXPECT_EQ(scene->GetSolverParams().nonLinearSolver.maxIter, before.nonLinearSolver.maxIter);
    EXPECT_EQ(scene->GetSolverParams().nonLinearSolver.lineSearchType, before.nonLinearSolver.lineSearchType);
    scene->Step(0.01);  // the scene still steps
}

TEST_F(IK, SolverOwnsItsSceneInTheContext) {
    Actor* cube = RigidCube({});
    IKSolver* solver = Make();
    Error error;
    EXPECT_TRUE(experimental::IsValidIKSolver(solver, context, error));
    EXPECT_FALSE(experimental::IsValidIKSolver(nullptr, context, error));
    // a second owner would destroy the scene twice
    EXPECT_EQ(experimental::CreateIKSolver(scene, context, error), nullptr);
    EXPECT_EQ(std::string(error.message), "Scene already has an IKSolver");
    // the scene is the solver's: destroying it directly is refused
    context->DestroyScene(scene);
    EXPECT_TRUE(context->IsValidScene(scene));
    // The Error above already holds a message, so the calls that must succeed get a clean one.
    Error ok;
    // A target is left in place so that the solver is destroyed while it still has a constraint in
    // the scene.
    Constraint* target = solver->CreatePositionTarget(cube->GetHandle(), {0, 0, 0}, {1, 0, 0}, 1.0f, ok);
    ASSERT_NE(target, nullptr) << ok.message;
    experimental::DestroyIKSolver(solver, context, ok);
    EXPECT_TRUE(ok.IsOK());
    EXPECT_FALSE(experimental::IsValidIKSolver(solver, context, ok));
    // The scene goes with its solver, so the fixture's scene pointer and the cube must not be used
    // from here on.
    EXPECT_FALSE(context->IsValidScene(scene));
    experimental::DestroyIKSolver(solver, context, ok);  // no longer held: ignored
    EXPECT_TRUE(ok.IsOK());
    Error none;
    experimental::DestroyIKSolver(nullptr, nullptr, none);
    // Both arguments are null, and the context is the one reported.
    EXPECT_EQ(std::string(none.message), "Invalid context.");
}

// The context destroys its solvers, each with the scene it took over, before its other scenes.
TEST_F(IK, ContextTeardownDestroysSolverAndScene) {
    test::AssertCapture asserts;
    // Shared with the probes, so the list is still there to read once the scenes that write to it
    // are gone.
    auto order = std::make_shared<std::vector<std::string>>();
    test::AttachDestructionProbe(scene, order);
    // Make works on the fixture's scene member, so it is pointed at the new scene. The first one
    // stays in the context without a solver.
    scene = static_cast<SceneImpl*>(context->CreateScene("ik"));
    test::AttachDestructionProbe(scene, order);
    RigidCube({});
    Make();
    DestroyContext(context);
    // The fixture's pointer would otherwise keep pointing at the destroyed context.
    context = nullptr;
    // The solver's scene was created second but goes first, so destruction in order of creation
    // would fail here.
    EXPECT_EQ(*order, (std::vector<std::string>{"ik", "scene"}));
    EXPECT_TRUE(asserts.Reports().empty());
}

}  // namespace tavik_articulated_ik_test
}  // namespace tavik
