#include <contact/tavik_contact_components.h>
#include <world/tavik_differentiable_components.h>
#include <world/tavik_island.h>
#include <scene/tavik_scene.h>
#include <world/tavik_simulation.h>
#include <step/tavik_solve.h>
#include <step/tavik_step.h>

#include <support/assert_capture.h>
#include <support/constraint_scenes.h>
#include <support/test_actor_kind.h>

#include <tavik/constraint_params.h>
#include <tavik_core/articulated_body/body_state.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tavik {
namespace tavik_solve_test {

using Dense = Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>;

class SolveTest : public test::TestActorSceneFixture {
protected:
    void SetMethod(IntegrationMethod method) {
        SolverParams params;
        params.integrationMethod = method;
        Error error;
        scene->SetSolverParams(params, error);
        ASSERT_TRUE(error.IsOK());
    }
    // A solved test actor whose residual entries all hold `residual`.
    entt::entity NewSolvedActor(float residual, int32_t dofs = 6, float mass = 0) {
        test::TestActorParams params;
        params.residual = residual;
        params.dofsSize = dofs;
        params.posesSize = dofs == 6 ? 7 : dofs;
        params.mass = mass;
        return NewActor(params);
    }
    const CIslandDescendants& DescendantsOf(entt::entity island) {
        return Registry().get<CIslandDescendants>(island);
    }
};

TEST_F(SolveTest, EveryMethodRecordsOneStatisticPerStage) {
    const std::pair<IntegrationMethod, size_t> cases[] = {
        {IntegrationMethod::BackwardEuler, 1}, {IntegrationMethod::BDF2, 1},  {IntegrationMethod::BDF3, 1},
        {IntegrationMethod::DIRK22, 2},        {IntegrationMethod::DIRK23, 2}, {IntegrationMethod::DIRK33, 3},
        {IntegrationMethod::SymplecticDIRK12, 1}, {IntegrationMethod::SymplecticDIRK22, 2},
    };
    const entt::entity actor = NewSolvedActor(0);
    for (const auto& [method, stages] : cases) {
        SCOPED_TRACE(static_cast<int>(method));
        SetMethod(method);
        scene->Step(0.01);
        const CIslandSolverStats& stats = Registry().get<CIslandSolverStats>(IslandOf(actor));
        ASSERT_EQ(stats.stageStats.size(), stages);
        // a zero residual converges before the first iteration
        for (const StageSolverStats& stage : stats.stageStats) {
            EXPECT_EQ(stage.residualNorm, 0.0f);
            EXPECT_EQ(stage.numIterations, 0);
        }
        EXPECT_EQ(Registry().get<CConvergenceStatus>(actor).stepStatus, ConvergenceStatus::Converged);
        EXPECT_EQ(scene->GetSolverStats().convergenceStatus, ConvergenceStatus::Converged);
    }
}

TEST_F(SolveTest, ADivergedStageMarksEveryActorOfTheIsland) {
    // far beyond the default absolute divergence tolerance of 1e9
    const entt::entity a = NewSolvedActor(1e10f);
    const entt::entity b = NewSolvedActor(0);
    OverlapInTheStep(a, b);
    for (const NonLinearSolverConvergenceMode mode :
         {NonLinearSolverConvergenceMode::PerActorWeighted, NonLinearSolverConvergenceMode::Global}) {
        SolverParams params;
        params.nonLinearSolver.convergenceMode = mode;
        Error error;
        scene->SetSolverParams(params, error);
        scene->Step(0.01);
        ASSERT_EQ(IslandOf(a), IslandOf(b));
        for (entt::entity e : {a, b}) {
            EXPECT_EQ(Registry().get<CConvergenceStatus>(e).stageStatus, ConvergenceStatus::Diverged);
            EXPECT_EQ(Registry().get<CConvergenceStatus>(e).stepStatus, ConvergenceStatus::Diverged);
        }
    }
}

TEST_F(SolveTest, AutoFactorsUpToFiftyDofsAndIteratesAbove) {
    for (const int32_t dofs : {50, 51}) {
        SCOPED_TRACE(dofs);
        const entt::entity actor = NewSolvedActor(0, dofs);
        island::PreStep(Registry());
        const NewtonSolverParams params = solver::CreateIslandNewtonParams(Registry(), IslandOf(actor));
        EXPECT_EQ(params.lParams.solverType, dofs == 50 ? LinearSolverType::LDLT : LinearSolverType::CG);
        EXPECT_EQ(params.lParams.preconditionerType,
                  dofs == 50 ? PreconditionerType::None : SolverParams{}.linearSolver.preconditionerType);
        EXPECT_EQ(params.lParams.maxIter, dofs);
        scene->DestroyActor(HandleOf(actor));
    }
}

class JointedIslandSolveTest : public test::ConstraintScene {
protected:
    // Joins cubes[first], cubes[first + 1], ... end to end by spherical joints 0.1 m either side of
    // their centres.
    void JoinInARow(const std::vector<Actor*>& cubes, size_t first = 0) {
        Error error;
        for (size_t i = first; i + 1 < cubes.size(); ++i) {
            RigidSphericalJointConstraintParams joint;
            joint.actorA = cubes[i]->GetHandle();
            joint.actorB = cubes[i + 1]->GetHandle();
            joint.localPosA = {0.1f, 0, 0};
            joint.localPosB = {-0.1f, 0, 0};
            EXPECT_NE(scene->CreateRigidSphericalJointConstraint(joint, error), nullptr) << error.message;
        }
    }
};

// Cubes joined one to the next by spherical joints form one compound and one island of 54 DoFs,
// which the plain size rule would iterate on: the automatic choice factors it.
TEST_F(JointedIslandSolveTest, AutoFactorsAnIslandOfJointedBodiesAboveFiftyDofs) {
    std::vector<Actor*> cubes;
    for (int i = 0; i < 9; ++i) cubes.push_back(Cube({0.2f * float(i), 1, 0}));
    JoinInARow(cubes);
    scene->Step(0.01);
    const CIslandMemberInfo* member = Registry().try_get<CIslandMemberInfo>(EntityOf(cubes[0]));
    ASSERT_NE(member, nullptr);
    const int dofs = Registry().get<CIslandDofInfo>(member->island).dofsSize;
    EXPECT_EQ(dofs, 54);
    NewtonSolverParams plain;
    solver::GetIslandNewtonParams(dofs, scene->GetSolverParams(), plain);
    EXPECT_EQ(plain.lParams.solverType, LinearSolverType::CG);
    const NewtonSolverParams params = solver::CreateIslandNewtonParams(Registry(), member->island);
    EXPECT_EQ(params.lParams.solverType, LinearSolverType::LDLT);
    EXPECT_EQ(params.lParams.preconditionerType, PreconditionerType::None);
}

// An island's solve finds its bodies' components once, before it starts: a body destroyed between
// two steps moves the components of bodies made after it, and the next solve must find them where
// they went. A pendulum of jointed cubes made after a lone cube then swings as in a scene whose
// lone cube stays, bit for bit (the lone cube is an island of its own).
TEST_F(JointedIslandSolveTest, ABodyDestroyedBetweenStepsLeavesTheOtherIslandsMotionAsItWas) {
    const auto build = [&]() {
        std::vector<Actor*> cubes{Cube({5, 1, 0}), Cube({0, 1, 0}, true)};
        for (int i = 1; i <= 3; ++i) cubes.push_back(Cube({0.2f * float(i), 1, 0.01f * float(i)}));
        JoinInARow(cubes, 1);
        return cubes;
    };
    SceneImpl* kept = scene;
    const std::vector<Actor*> keptCubes = build();
    SceneImpl* destroyed = scene = static_cast<SceneImpl*>(context->CreateScene("destroyed"));
    const std::vector<Actor*> destroyedCubes = build();
    for (int step = 0; step < 8; ++step) {
        if (step == 3) destroyed->DestroyActor(destroyedCubes[0]->GetHandle());
        kept->Step(0.01);
        destroyed->Step(0.01);
    }
    Error error;
    for (size_t i = 2; i < keptCubes.size(); ++i) {
        SCOPED_TRACE(i);
        const TransformRT a = keptCubes[i]->GetCenterOfMassTransform(error);
        const TransformRT b = destroyedCubes[i]->GetCenterOfMassTransform(error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        // the pendulum swung
        EXPECT_LT(a.translation[1], 1 - 1e-3f);
        EXPECT_TRUE(a == b);
    }
}

// The Dirichlet DOFs of a jointed island, looked for once per step, are held through every
// assembly of its solve: the end cube of a pendulum of jointed cubes held from the start, caught
// after a few steps of falling or released then, with the pendulum alone in the scene (its
// conditions read over the whole storage) or beside a free cube (each member's looked up). While
// held, the cube stays where it was put up to the rounding of its centre of mass's offset; the
// cubes hanging from it swing below it; a released cube falls.
TEST_F(JointedIslandSolveTest, DirichletDofsHoldThroughEveryAssemblyOfTheStep) {
    enum class Hold { FromStart, CaughtLater, ReleasedLater };
    struct Case {
        Hold hold;
        bool freeCube;
    };
    const Case cases[] = {{Hold::FromStart, false},     {Hold::FromStart, true},   {Hold::CaughtLater, false},
                          {Hold::CaughtLater, true},    {Hold::ReleasedLater, false}, {Hold::ReleasedLater, true}};
    constexpr int kSwitchStep = 3;
    constexpr int kSteps = 12;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "hold " << int(c.hold) << ", free cube " << c.freeCube);
        scene = static_cast<SceneImpl*>(context->CreateScene("held"));
        std::vector<Actor*> cubes;
        for (int i = 0; i < 4; ++i) cubes.push_back(Cube({0.2f * float(i), 1, 0}));
        if (c.freeCube) Cube({5, 1, 0});
        JoinInARow(cubes);
        Error error;
        Actor* end = cubes[0];
        const auto holdWhereItIs = [&] {
            const NdArray<float, 3> at = end->GetRootTransform().translation;
            const std::vector<float> values{at[0], at[1], at[2]};
            const std::vector<int> dofs{0, 1, 2};
            end->AddBoundaryConditionDofsWorld(Span<const int>(dofs.data(), dofs.size()),
                                               Span<const float>(values.data(), values.size()), error);
            EXPECT_TRUE(error.IsOK()) << error.message;
            return at;
        };
        NdArray<float, 3> heldAt{};
        if (c.hold != Hold::CaughtLater) heldAt = holdWhereItIs();
        for (int step = 0; step < kSteps; ++step) {
            if (step == kSwitchStep && c.hold == Hold::CaughtLater) heldAt = holdWhereItIs();
            if (step == kSwitchStep && c.hold == Hold::ReleasedLater) end->ClearBoundaryConditions();
            scene->Step(0.01);
            const bool held = c.hold == Hold::FromStart || (c.hold == Hold::CaughtLater) == (step >= kSwitchStep);
            const NdArray<float, 3> at = end->GetRootTransform().translation;
            if (!held) continue;
            SCOPED_TRACE(step);
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(at[k], heldAt[k], 1e-5f) << k;
        }
        const NdArray<float, 3> last = end->GetRootTransform().translation;
        if (c.hold == Hold::ReleasedLater) {
            // 0.09 s of falling, slowed by the pendulum it pulls along
            EXPECT_LT(last[1], heldAt[1] - 1e-3f);
        } else {
            // a caught cube fell a little first
            if (c.hold == Hold::CaughtLater) {
                EXPECT_LT(heldAt[1], 1 - 1e-4f);
            }
            EXPECT_LT(cubes.back()->GetRootTransform().translation[1], heldAt[1] - 1e-3f);
        }
        context->DestroyScene(scene);
        scene = nullptr;
    }
}

// A jointed pair's stage start asks whether the island has anything to detect before the
// carried-pose limits, which it skips when it has not: far from anything the pair falls as backward
// Euler's closed form, y_n = y_0 - g h^2 n (n + 1) / 2, and a pair dropped just above the ground,
// whose island then has colliders to detect, comes to rest on it.
TEST_F(JointedIslandSolveTest, AJointedPairFallsFreelyOrRestsOnTheGround) {
    struct Case {
        float height;
        bool ground;
    };
    const Case cases[] = {{1.0f, false}, {0.07f, true}};
    constexpr float kH = 0.01f;
    constexpr int kSteps = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ground " << c.ground);
        scene = static_cast<SceneImpl*>(context->CreateScene("pair"));
        if (c.ground) test::AddGroundPlane(*context, *scene);
        const std::vector<Actor*> cubes{Cube({0, c.height, 0}), Cube({0.2f, c.height, 0})};
        JoinInARow(cubes);
        Error error;
        for (int step = 0; step < kSteps; ++step) scene->Step(kH);
        for (const Actor* cube : cubes) {
            const float y = cube->GetRootTransform().translation[1];
            if (c.ground) {
                // resting on its 0.05 half-height, up to the penalty's small depth
                EXPECT_NEAR(y, 0.05f, 0.01f);
                EXPECT_NEAR(cube->GetLinearVelocity(error)[1], 0.0f, 0.05f);
            } else {
                const float expected = c.height - 9.8f * kH * kH * float(kSteps * (kSteps + 1)) / 2;
                EXPECT_NEAR(y, expected, 1e-3f);
            }
        }
        context->DestroyScene(scene);
        scene = nullptr;
    }
}

TEST_F(SolveTest, ARigidSliceRoundTripsBitForBit) {
    const entt::entity actor = NewSolvedActor(0);
    const entt::entity other = NewSolvedActor(0);
    SetColliders(actor, {other});
    island::PreStep(Registry());
    TransformRT& pose = Registry().get<CRigidState<TimeStep::Current>>(actor).value;
    pose = TransformRT{Quaternion{0.1f, -0.2f, 0.3f, 0.927362f}, {1.5f, -2.25f, 1e-7f}};
    const TransformRT before = pose;
    const CIslandDescendants& descendants = DescendantsOf(IslandOf(actor));
    const CIslandDofInfo& info = Registry().get<CIslandDofInfo>(IslandOf(actor));
    ASSERT_EQ(info.posesSize, 14);
    VectorXf solution;
    solution.Resize(info.posesSize, 1);
    for (int i = 0; i < solution.Rows(); ++i) solution(i) = -1;
    GetSolutions(solution.AsView(), Registry(), Span<const entt::entity>(descendants.actors), 0);
    const int start = Registry().get<CDofOffset>(actor).posesOffset;
    const float expected[] = {1.5f, -2.25f, 1e-7f, 0.1f, -0.2f, 0.3f, 0.927362f};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(solution(start + i), expected[i]) << i;
    pose = TransformRT{};
    SetSolutions(Registry(), Span<const entt::entity>(descendants.actors), solution.AsConstView());
    EXPECT_EQ(std::memcmp(&pose, &before, sizeof(TransformRT)), 0);

    // one actor alone, with its own offset as base
    VectorXf single;
    single.Resize(7, 1);
    GetSolutions(single.AsView(), Registry(), Span<const entt::entity>(&actor, 1), start);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(single(i), expected[i]) << i;
}

TEST_F(SolveTest, SetDirichletBCsWritesTheListedEntriesOnly) {
    CDirichletBC<float> bc;
    bc.poseIndices.emplace_back(2);
    bc.poseIndices.emplace_back(0);
    bc.poseValues.emplace_back(5.0f);
    bc.poseValues.emplace_back(7.0f);
    VectorXf slice;
    slice.Resize(4, 1);
    for (int i = 0; i < 4; ++i) slice(i) = -1;
    SetDirichletBCs(bc, slice.AsView());
    const float expected[] = {7, -1, 5, -1};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(slice(i), expected[i]) << i;
}

TEST_F(SolveTest, DirichletDofsGetAZeroResidualAndAnIdentityRowAndColumn) {
    const entt::entity actor = NewSolvedActor(2.0f);
    Dense& dRes = std::get<Dense>(Registry().get<CActorSnle>(actor).fullDResidual);
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) dRes(r, c) = 10.0f * r + c + 1;
    CDirichletBC<float>& bc = Registry().emplace<CDirichletBC<float>>(actor);
    bc.dofIndices.emplace_back(1);
    bc.dofIndices.emplace_back(4);
    island::PreStep(Registry());
    const entt::entity island = IslandOf(actor);
    std::optional<SnleProblem<float>> problem;
    solver::CreateIslandSnleProblem(problem, Registry(), island, DescendantsOf(island), false);
    AssemblyParams request;
    request.assemRes = true;
    request.assemDRes = true;
    solver::AssembleIslandPipeline(Registry(), island, request, *problem);
    ASSERT_EQ(problem->actorResiduals.size(), 1u);
    const VectorXf& res = *problem->actorResiduals[0].second;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(res(i), (i == 1 || i == 4) ? 0.0f : 2.0f) << i;
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) {
            const bool constrained = r == 1 || r == 4 || c == 1 || c == 4;
            const float expected = constrained ? (r == c ? 1.0f : 0.0f) : 10.0f * r + c + 1;
            EXPECT_EQ(dRes(r, c), expected) << r << ", " << c;
        }
}

TEST_F(SolveTest, ThePoseValuesOfDirichletConditionsStartTheSolve) {
    const entt::entity actor = NewSolvedActor(0);
    CDirichletBC<float>& bc = Registry().emplace<CDirichletBC<float>>(actor);
    bc.poseIndices.emplace_back(1);
    bc.poseValues.emplace_back(4.5f);
    island::PreStep(Registry());
    const entt::entity island = IslandOf(actor);
    std::optional<SnleProblem<float>> problem;
    solver::CreateIslandSnleProblem(problem, Registry(), island, DescendantsOf(island), true);
    EXPECT_EQ(problem->GetSolution()(1), 4.5f);
    EXPECT_EQ(Registry().get<CRigidState<TimeStep::Current>>(actor).value.translation[1], 4.5f);

    // a value list shorter than its indices is a failed check and is read no further than its end
    bc.poseIndices.emplace_back(2);
    test::AssertCapture capture;
    solver::CreateIslandSnleProblem(problem, Registry(), island, DescendantsOf(island), true);
    ASSERT_EQ(capture.Reports().size(), 1u);
    EXPECT_EQ(capture.Reports()[0].expression, "isize(dirichlet->poseValues) == bcSize");
    EXPECT_EQ(problem->GetSolution()(2), 0.0f);
}

TEST_F(SolveTest, OnlyAssembliesThatDetectRaiseTheAsyncContactCount) {
    const entt::entity actor = NewSolvedActor(0);
    Registry().emplace<TagUseContact>(actor);
    // the differentiable targets place blocks at these offsets
    Registry().emplace<CDerivedStateOffset>(actor);
    Registry().emplace<CDiffInputOffset>(actor);
    const TaskSemaphore pending = Registry().emplace<CActorAsyncContactSemaphore>(actor).asyncContactUpToDate;
    island::PreStep(Registry());
    const entt::entity island = IslandOf(actor);
    test::AssertCapture capture;
    for (const int32_t target : {0, 1, 2, 3, 4, 0}) {
        SCOPED_TRACE(target);
        std::optional<SnleProblem<float>> problem;
        solver::CreateIslandSnleProblem(problem, Registry(), island, DescendantsOf(island), false);
        AssemblyParams request;
        request.assemRes = target < 2;
        request.gradTarget = target;
        solver::AssembleIslandPipeline(Registry(), island, request, *problem);
        EXPECT_TRUE(pending.IsDone());
    }
    EXPECT_TRUE(capture.Reports().empty());
}

TEST_F(SolveTest, ShortHistoriesLowerMultiStepMethods) {
    struct Case {
        std::vector<int> histories;
        int minimum;
        IntegrationMethod bdf3, bdf2;
    };
    // three values are the most a history holds
    const Case cases[] = {
        {{2, 3, 3}, 3, IntegrationMethod::BDF3, IntegrationMethod::BDF2},
        {{1, 3, 2}, 2, IntegrationMethod::BDF2, IntegrationMethod::BDF2},
        {{0, 3, 3}, 1, IntegrationMethod::BackwardEuler, IntegrationMethod::BackwardEuler},
    };
    for (const Case& c : cases) {
        std::vector<entt::entity> actors;
        for (int count : c.histories) {
            const entt::entity e = NewActor();
            CIntegrationRigidVels& history = Registry().emplace<CIntegrationRigidVels>(e);
            for (int i = 0; i < count; ++i) history.prevSteps.emplace_back();
            actors.push_back(e);
        }
        EXPECT_EQ(solver::GetMinNumPreviousSteps(Span<const entt::entity>(actors), Registry()), c.minimum);
        CIslandDescendants descendants;
        descendants.actors = actors;
        EXPECT_EQ(solver::GetIslandIntegrationMethod(Registry(), descendants, IntegrationMethod::BDF3), c.bdf3);
        EXPECT_EQ(solver::GetIslandIntegrationMethod(Registry(), descendants, IntegrationMethod::BDF2), c.bdf2);
        EXPECT_EQ(solver::GetIslandIntegrationMethod(Registry(), descendants, IntegrationMethod::DIRK22),
                  IntegrationMethod::DIRK22);
        for (entt::entity e : actors) scene->DestroyActor(HandleOf(e));
    }
    // static members do not hold an island back
    const entt::entity fixed = NewActor({.isStatic = true});
    EXPECT_EQ(solver::GetMinNumPreviousSteps(Span<const entt::entity>(&fixed, 1), Registry()), 4);
}

TEST_F(SolveTest, PreFirstStageInvalidatesPoseDependentWeightsOnly) {
    const entt::entity rigid = NewSolvedActor(0);
    const entt::entity soft = Registry().create();
    Registry().emplace<TagSoftActor>(soft);
    for (entt::entity e : {rigid, soft}) Registry().get_or_emplace<CActorConvergenceWeights>(e).isValid = true;
    CIslandDescendants descendants;
    descendants.actors = {rigid, soft};
    solver::PreFirstStageLocalPipeline(Registry(), descendants);
    EXPECT_FALSE(Registry().get<CActorConvergenceWeights>(rigid).isValid);
    EXPECT_TRUE(Registry().get<CActorConvergenceWeights>(soft).isValid);
}

// One assembly outside a step against a matrix and residual placed by hand from the actors' offsets:
// two joined actors, one with a Dirichlet DOF (zero residual, identity row and column).
TEST_F(SolveTest, AssembleIslandFillsTheRequestedOutputsOfOneStage) {
    const entt::entity a = NewSolvedActor(2.0f);
    const entt::entity b = NewSolvedActor(-1.0f);
    Dense& dResA = std::get<Dense>(Registry().get<CActorSnle>(a).fullDResidual);
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) dResA(r, c) = 10.0f * r + c + 1;
    Registry().emplace<CDirichletBC<float>>(b).dofIndices.emplace_back(2);
    SetColliders(a, {b});
    SetColliders(b, {a});
    island::PreStep(Registry());
    const entt::entity island = IslandOf(a);
    ASSERT_EQ(IslandOf(b), island);
    const int offsetA = Registry().get<CDofOffset>(a).dofsOffset;
    const int offsetB = Registry().get<CDofOffset>(b).dofsOffset;

    VectorXf expectedResidual;
    expectedResidual.Resize(12);
    Dense expectedDResidual;
    expectedDResidual.Resize(12, 12);
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 12; ++c) expectedDResidual(r, c) = 0;
    for (int i = 0; i < 6; ++i) {
        expectedResidual(offsetA + i) = 2.0f;
        expectedResidual(offsetB + i) = i == 2 ? 0.0f : -1.0f;
        expectedDResidual(offsetB + i, offsetB + i) = 1;
        for (int j = 0; j < 6; ++j) expectedDResidual(offsetA + i, offsetA + j) = 10.0f * i + j + 1;
    }

    struct Case {
        int residualRows;  // 0: not requested
        bool dResidual;
    };
    // a residual output longer than the island gets zeros past its end
    const Case cases[] = {{12, true}, {12, false}, {0, true}, {14, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.residualRows);
        SCOPED_TRACE(c.dResidual);
        VectorXf residual;
        residual.Resize(c.residualRows);
        for (int i = 0; i < c.residualRows; ++i) residual(i) = 99;
        Dense dResidual;
        if (c.dResidual) dResidual.Resize(1, 1);
        solver::AssembleIsland(Registry(), island, DescendantsOf(island), residual, dResidual);
        ASSERT_EQ(residual.Rows(), c.residualRows);
        for (int i = 0; i < c.residualRows; ++i) EXPECT_EQ(residual(i), i < 12 ? expectedResidual(i) : 0.0f) << i;
        if (!c.dResidual) {
            EXPECT_EQ(dResidual.Rows(), 0);
            continue;
        }
        ASSERT_EQ(dResidual.Rows(), 12);
        ASSERT_EQ(dResidual.Cols(), 12);
        for (int r = 0; r < 12; ++r)
            for (int col = 0; col < 12; ++col)
                EXPECT_EQ(dResidual(r, col), expectedDResidual(r, col)) << r << ", " << col;
    }
}

TEST_F(SolveTest, AssembleIslandRefusesEmptyIslandsAndSeveralStages) {
    const entt::entity actor = NewSolvedActor(3.0f);
    island::PreStep(Registry());
    const entt::entity island = IslandOf(actor);
    SetMethod(IntegrationMethod::DIRK22);
    const CIslandDescendants none;
    const std::pair<const CIslandDescendants*, const char*> cases[] = {
        {&none, "Empty islands should have been pruned"},
        {&DescendantsOf(island), "Only one stage is supported for assembly"},
    };
    for (const auto& [descendants, message] : cases) {
        test::AssertCapture capture;
        VectorXf residual;
        residual.Resize(6);
        for (int i = 0; i < 6; ++i) residual(i) = 7;
        Dense dResidual;
        dResidual.Resize(2, 2);
        solver::AssembleIsland(Registry(), island, *descendants, residual, dResidual);
        ASSERT_EQ(capture.Reports().size(), 1u);
        EXPECT_EQ(capture.Reports()[0].message, message);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(residual(i), 7.0f);
        EXPECT_EQ(dResidual.Rows(), 2);
    }
    // a multi-step method has a single stage
    SetMethod(IntegrationMethod::BDF2);
    VectorXf residual;
    residual.Resize(6);
    Dense dResidual;
    solver::AssembleIsland(Registry(), island, DescendantsOf(island), residual, dResidual);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(residual(i), 3.0f);
}

}  // namespace tavik_solve_test
}  // namespace tavik
