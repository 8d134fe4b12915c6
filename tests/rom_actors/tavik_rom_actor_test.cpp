#include <gtest/gtest.h>

#include "rom_actors/rom_cube.h"
#include "physics/soft/soft_fixtures.h"
#include "support/context_fixtures.h"
#include "support/log_capture.h"

#include <contact/tavik_coll_jacs.h>
#include <contact/tavik_collider_components.h>
#include <world/tavik_recording_data.h>
#include <contact/tavik_contact_components.h>
#include <ecs/tavik_ecs_invoker.h>
#include <rom/tavik_rom_jacobian.h>
#include <rom/tavik_soft_rom_components.h>
#include <rom/tavik_soft_rom_active_elements.h>
#include <rom/tavik_soft_rom_contact.h>
#include <rom/tavik_soft_rom_linear_displacement.h>
#include <rom/tavik_soft_rom_systems.h>
#include <contact/tavik_active_collisions.h>
#include <soft/tavik_soft_contact.h>
#include <step/tavik_solve.h>
#include <world/tavik_island.h>
#include <world/tavik_query_components.h>
#include <tavik/actor.h>
#include <tavik/recording_params.h>
#include <tavik/scene.h>
#include <tavik_core/utils/file_utils.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace tavik {
namespace tavik_rom_actor_test {

using experimental::RomProjectionStrategy;

entt::entity EntityOf(const Actor* actor) { return entt::entity(uint32_t(actor->GetHandle().value)); }

class RomActorTest : public test::SceneFixture {
protected:
    entt::registry& R() { return scene->GetRegistry(); }

    Actor* Create(std::shared_ptr<const TetrahedralMeshShape> shape, const std::string& rom,
                  RomProjectionStrategy strategy, NdArray<float, 3> at, Error& error) {
        SoftActorParams params;
        params.shape = test::Register(*static_cast<ContextImpl*>(context), std::move(shape));
        params.worldFromLocal.translation = at;
        return Create(params, rom, strategy, error);
    }
    Actor* Create(const SoftActorParams& params, const std::string& rom, RomProjectionStrategy strategy, Error& error) {
        experimental::ExperimentalSoftActorParams experimental;
        experimental.rom.emplace();
        experimental.rom->romSource = rom;
        experimental.rom->romProjectionStrategy = strategy;
        return experimental::CreateSoftActor(scene, params, experimental, error);
    }
    // A polynomial cube whose contact-force adaptivity stages three of ten candidate modes, the
    // lowest deformation modes (the rigid ones lie in the span of the affine modes already required).
    struct AdaptiveCube {
        test::TetGrid grid;
        RomMatrix candidates;
        Actor* actor;
    };
    AdaptiveCube CreateAdaptiveCube(Error& error, float height = 0) {
        AdaptiveCube cube{test::MakeTetGrid(2), {}, nullptr};
        const RomMatrix lowest = test::LowestStiffnessModes(cube.grid, 16);
        cube.candidates.Resize(lowest.Rows(), 10);
        for (int i = 0; i < lowest.Rows(); ++i)
            for (int j = 0; j < 10; ++j) cube.candidates(i, j) = lowest(i, 6 + j);
        SoftActorParams params;
        params.shape =
            test::Register(*static_cast<ContextImpl*>(context), test::RomCubeShape(cube.grid, "modes", cube.candidates));
        params.worldFromLocal.translation = {0, height, 0};
        experimental::ExperimentalSoftActorParams experimental;
        experimental.useRecentering = false;
        experimental.rom.emplace();
        experimental.rom->romSource = "polynomial_crom_order_1";
        experimental::ContactForceInformedRomAdaptivityParams adaptivity;
        adaptivity.numAdaptiveBasis = 3;
        adaptivity.candidateBasisSource = "modes";
        experimental.rom->adaptivityParams = adaptivity;
        cube.actor = experimental::CreateSoftActor(scene, params, experimental, error);
        return cube;
    }
    void AllowIterations(int maxIter) {
        Error error;
        SolverParams solver = scene->GetSolverParams();
        solver.nonLinearSolver.maxIter = maxIter;
        scene->SetSolverParams(solver, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
    }
    // A stiff cube (E = 1e8 Pa, 1 t, ten lowest-stiffness modes with the six rigid ones among them)
    // 0.3 m above the plane, at x.
    Actor* StiffCube(RomProjectionStrategy strategy, float x, Error& error) {
        const test::TetGrid grid = test::MakeTetGrid(2);
        SoftActorParams params;
        params.shape = test::Register(*static_cast<ContextImpl*>(context),
                                      test::RomCubeShape(grid, "modes", test::LowestStiffnessModes(grid, 10)));
        params.worldFromLocal.translation = {x, 0.3f, 0};
        params.material.neoHookean.youngsModulus = 1e8f;
        return Create(params, "modes", strategy, error);
    }
    // world positions of the nodes
    std::vector<NdArray<float, 3>> WorldNodes(const Actor* actor) {
        const entt::entity e = EntityOf(actor);
        const auto& x = R().get<soft::DisplacementSlice<TimeStep::Current>>(e).value;
        const Span<const NdArray<float, 3>> X = R().get<CSimplicialMesh>(e).mesh->GetCoordinates();
        const TransformRT& root = R().get<CRootTransform>(e).worldFromLocal;
        std::vector<NdArray<float, 3>> out;
        for (size_t i = 0; i < X.size(); ++i)
            out.push_back(TransformPoint(root, {X[i][0] + x(int(3 * i)), X[i][1] + x(int(3 * i + 1)),
                                                X[i][2] + x(int(3 * i + 2))}));
        return out;
    }
    float CentroidY(const Actor* actor) {
        double sum = 0;
        const std::vector<NdArray<float, 3>> nodes = WorldNodes(actor);
        for (const NdArray<float, 3>& x : nodes) sum += x[1];
        return float(sum / double(nodes.size()));
    }
};

// A cube of 20 lowest-stiffness modes, read from its model file, falls under gravity onto the
// plane and rests there: its nodes' mean height settles near 0.5 (the cube's half height) and stays.
// With so few modes the impact rings the penalty contact: its solves take up to about 60 Newton
// iterations, so they are allowed 100.
TEST_F(RomActorTest, ModelFileCubeFallsAndRestsOnThePlane) {
    test::AddGroundPlane(*context, *scene);
    const test::TetGrid grid = test::MakeTetGrid(3);
    Error error;
    const TempDirCleanup folder = CreateTempDirectory("rom", error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const std::string path = (folder.GetPath() / "cube.h5").string();
    test::WriteRomModelFile(path, grid, "modes", test::LowestStiffnessModes(grid, 20));
    SoftActorParams params;
    params.shape = context->LoadShapeFromFile(path, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    params.worldFromLocal.translation = {0, 0.2f, 0};
    Actor* cube = Create(params, "modes", RomProjectionStrategy::ElementLevelProjection, error);
    ASSERT_NE(cube, nullptr) << error.message;
    const rom::ModelProperties& p = R().get<CRomCommonProperties>(EntityOf(cube)).properties;
    EXPECT_EQ(p.numModes, 20);
    EXPECT_EQ(p.numDofs, 20);
    EXPECT_EQ(p.numFullDofs, grid.NumDofs());
    AllowIterations(100);
    const float start = CentroidY(cube);
    for (int step = 0; step < 10; ++step) scene->Step(0.01);
    // free fall over 0.1 s: g t^2 / 2 below the start, as long as nothing is touched
    EXPECT_NEAR(CentroidY(cube), start - 0.5f * 9.8f * 0.01f, 0.01f);
    for (int step = 0; step < 270; ++step) scene->Step(0.01);
    const float settled = CentroidY(cube);
    EXPECT_GE(settled, 0.47f);
    EXPECT_LE(settled, 0.51f);
    for (int step = 0; step < 20; ++step) scene->Step(0.01);
    EXPECT_NEAR(CentroidY(cube), settled, 1e-3f);
    EXPECT_EQ(cube->GetConvergenceStatus(), ConvergenceStatus::Converged);
    EXPECT_EQ(scene->GetSolverStats().stepsNotConverged, 0);
}

// Resting on the plane, so that one-way contact enters: the island residual and Hessian of the
// element-level projection equal those of the actor-level one at the same state.
TEST_F(RomActorTest, ElementLevelProjectionEqualsActorLevel) {
    test::AddGroundPlane(*context, *scene);
    const test::TetGrid grid = test::MakeTetGrid(3);
    Error error;
    Actor* cube = Create(test::RomCubeShape(grid, "modes", test::LowestStiffnessModes(grid, 20)), "modes",
                         RomProjectionStrategy::ActorLevelProjection, {0, 0.02f, 0}, error);
    ASSERT_NE(cube, nullptr) << error.message;
    AllowIterations(30);
    for (int step = 0; step < 30; ++step) scene->Step(0.01);
    const entt::entity e = EntityOf(cube);
    using AsyncCollisions = CActiveCollisions<ContactType::Async, TimeStep::Current>;
    ASSERT_FALSE(R().get<AsyncCollisions>(e).empty());
    const entt::entity island = R().get<CIslandMemberInfo>(e).island;
    const int n = R().get<CIslandDofInfo>(island).dofsSize;
    const auto assemble = [&](RomProjectionStrategy strategy, Matrix<float, -1, 1>& r, Matrix<float, -1, -1>& H) {
        R().get<CRomProjectionStrategy>(e).value = strategy;
        r.Resize(n);
        H.Resize(n, n);
        solver::AssembleIsland(R(), island, R().get<CIslandDescendants>(island), r, H);
    };
    Matrix<float, -1, 1> rActor, rElement;
    Matrix<float, -1, -1> HActor, HElement;
    assemble(RomProjectionStrategy::ActorLevelProjection, rActor, HActor);
    assemble(RomProjectionStrategy::ElementLevelProjection, rElement, HElement);
    float rMax = 0, HMax = 0;
    for (int i = 0; i < n; ++i) rMax = std::max(rMax, std::fabs(rActor(i)));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) HMax = std::max(HMax, std::fabs(HActor(i, j)));
    ASSERT_GT(rMax, 0.0f);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(rElement(i), rActor(i), 1e-4f * rMax) << i;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) EXPECT_NEAR(HElement(i, j), HActor(i, j), 1e-4f * HMax) << i << ", " << j;
}

// With every DoF a mode the reduced actor is the full-order one written in other coordinates:
// under gravity, steps of either projection leave its nodes where the full-order actor's are.
TEST_F(RomActorTest, EveryModeKeptStepsAsTheFullOrderActor) {
    const test::TetGrid grid = test::MakeTetGrid(2);
    Error error;
    SoftActorParams full;
    full.shape = test::Register(*static_cast<ContextImpl*>(context), test::CubeShape(2));
    Actor* reference = scene->CreateSoftActor(full, error);
    ASSERT_NE(reference, nullptr) << error.message;
    const RomProjectionStrategy strategies[] = {RomProjectionStrategy::ActorLevelProjection,
                                                RomProjectionStrategy::ElementLevelProjection};
    std::vector<Actor*> reduced;
    for (int k = 0; k < 2; ++k) {
        reduced.push_back(Create(test::RomCubeShape(grid, "all", test::IdentityBasis(grid.NumDofs())), "all",
                                 strategies[k], {float(3 * (k + 1)), 0, 0}, error));
        ASSERT_NE(reduced.back(), nullptr) << error.message;
    }
    AllowIterations(30);
    for (int step = 0; step < 5; ++step) {
        scene->Step(0.01);
        const std::vector<NdArray<float, 3>> want = WorldNodes(reference);
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE(k);
            const std::vector<NdArray<float, 3>> got = WorldNodes(reduced[size_t(k)]);
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_NEAR(got[i][0] - float(3 * (k + 1)), want[i][0], 2e-5f) << i;
                EXPECT_NEAR(got[i][1], want[i][1], 2e-5f) << i;
                EXPECT_NEAR(got[i][2], want[i][2], 2e-5f) << i;
            }
        }
    }
    // the fall is there to be matched: about g (5 dt)^2 / 2 over five backward-Euler steps
    EXPECT_LT(CentroidY(reference), 0.5f - 0.005f);
}

struct JacobianCase {
    const char* name;
    uint8_t transformLayer;
    bool rotatedRoot;
};

// The colliding Jacobian of contact samples (through the faces' nodes, the root rotation and the
// reduced-order Jacobian) against central differences of the samples' world positions by each of
// the actor's DoFs, with and without the rigid frame in the solve, with an identity and a turned root.
TEST_F(RomActorTest, CollidingJacobiansMatchCentralDifferences) {
    const JacobianCase cases[] = {{"modes only", 0, false}, {"rigid frame", 1, false}, {"rigid frame, turned root", 1, true}};
    const test::TetGrid grid = test::MakeTetGrid(2);
    for (const JacobianCase& c : cases) {
        SCOPED_TRACE(c.name);
        SoftActorParams params;
        params.shape = test::Register(*static_cast<ContextImpl*>(context),
                                      test::RomCubeShape(grid, "modes", test::LowestStiffnessModes(grid, 10), c.transformLayer));
        params.worldFromLocal.translation = {0.3f, 1.0f, -0.2f};
        if (c.rotatedRoot) params.worldFromLocal.rotation = Normalize(Quaternion{0.2f, -0.4f, 0.1f, 0.9f});
        Error error;
        Actor* actor = Create(params, "modes", RomProjectionStrategy::ActorLevelProjection, error);
        ASSERT_NE(actor, nullptr) << error.message;
        const entt::entity e = EntityOf(actor);
        entt::registry& reg = R();
        const int numDofs = reg.get<CRomCommonProperties>(e).properties.numDofs;
        EXPECT_EQ(numDofs, c.transformLayer ? 16 : 10);
        // a deformed and moved state, where J is evaluated
        std::vector<float> pose(size_t(reg.get<CRomCommonProperties>(e).properties.solutionSize), 0.0f);
        std::vector<float> dofs(size_t(numDofs), 0.0f);
        for (int i = 0; i < numDofs; ++i) dofs[size_t(i)] = 0.05f * std::sin(1.0f + float(i));
        if (c.transformLayer) pose[6] = 1.0f;
        const auto setState = [&](const std::vector<float>& increment) {
            rom::EntitySetIncrement(rom::ConstSolutionVector(pose.data(), int(pose.size())),
                                    rom::ConstSolutionVector(increment.data(), int(increment.size())),
                                    rom::FixRigid(reg.all_of<TagRomActorFixRigidTransformInSolve>(e)),
                                    reg.get<CRomModeAmplitudes>(e), reg.get<CRigidState<TimeStep::Current>>(e));
            ecs::TryInvokeOnEntity(&rom::linear::ResolveDisplacementAndJacobian<false>, reg, e);
            soft::UpdateSoftContactGeometry<TimeStep::Current>(reg, {e});
        };
        setState(dofs);
        rom::EntityGetSolution(rom::SolutionVector(pose.data(), int(pose.size())),
                               rom::FixRigid(reg.all_of<TagRomActorFixRigidTransformInSolve>(e)),
                               reg.get<CRomModeAmplitudes>(e), reg.get<CRigidState<TimeStep::Current>>(e));
        setState(std::vector<float>(size_t(numDofs), 0.0f));

        ContactDetectionResult result;
        for (int s : {0, 7, 25, 40}) result.sampleIndices.push_back(s);
        result.colliderRotations.emplace_back(RotationColumns(Quaternion{0, 0, 0, 1}));
        CCollJacs<CollRole::Colliding>& jacs = reg.get<CCollJacs<CollRole::Colliding>>(e);
        jacs.clear();
        JacData& entry = jacs.emplace_back();
        entry.contactType = int32_t(ContactType::Sync);
        entry.result = &result;
        reg.get<CDofOffset>(e).dofsOffset = 3;
        rom::SetupCollidingJacobiansOf(reg, e);
        const ContactJac& jac = (*entry.jacs)[0];
        ASSERT_EQ(jac.numContacts, 4);
        ASSERT_EQ(jac.numDofs, numDofs);

        const auto samplesAt = [&](const std::vector<float>& increment) {
            setState(increment);
            const auto& local = reg.get<CContactSamples<TimeStep::Current>>(e).samples.positions;
            std::vector<NdArray<float, 3>> world;
            for (int s : result.sampleIndices)
                world.push_back(TransformPoint(reg.get<CRootTransform>(e).worldFromLocal, local[size_t(s)]));
            return world;
        };
        const float h = 1e-3f;
        for (int k = 0; k < numDofs; ++k) {
            std::vector<float> plus(size_t(numDofs), 0.0f), minus(size_t(numDofs), 0.0f);
            plus[size_t(k)] = h;
            minus[size_t(k)] = -h;
            const std::vector<NdArray<float, 3>> a = samplesAt(plus), b = samplesAt(minus);
            const int column = int(std::find(jac.dofs.data(), jac.dofs.data() + jac.numDofs, 3 + k) - jac.dofs.data());
            ASSERT_LT(column, jac.numDofs) << k;
            for (int i = 0; i < 4; ++i)
                for (int d = 0; d < 3; ++d) {
                    const float fd = (a[size_t(i)][size_t(d)] - b[size_t(i)][size_t(d)]) / (2 * h);
                    const float got = jac.values(d, i * jac.numValueCols + column);
                    EXPECT_NEAR(got, fd, 2e-3f + 2e-2f * std::fabs(fd)) << "dof " << k << " contact " << i << " axis " << d;
                }
        }
    }
}

struct RefusalCase {
    const char* name;
    std::string source;
    int strategy;
    int basisRows;  // 0: the mesh's 3N
    const char* message;
};

// Settings and models the creation refuses: the message, and nothing left in the scene.
TEST_F(RomActorTest, RefusalsCreateNothing) {
    const RefusalCase cases[] = {
        {"projection strategy 2", "modes", 2, 0, "Invalid ROM projection strategy (RomParams::romProjectionStrategy)."},
        {"unknown ROM", "other", 0, 0, "Could not find specified ROM."},
        {"polynomial order 5", "polynomial_crom_order_5", 0, 0, "Polynomial CROM only supports order <=4"},
        {"polynomial order with a sign", "polynomial_crom_order_-1", 0, 0,
         "Failed to read the polynomial order from the ROM source string. Expected \"polynomial_crom_order_N\" where N "
         "is a non-negative integer."},
        {"basis rows off the mesh", "modes", 0, 3, "The number of rows in the ROM basis matrix is inconsistent with the "
                                                   "number of mesh nodes."},
    };
    const test::TetGrid grid = test::MakeTetGrid(1);
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        RomMatrix basis;
        basis.Resize(c.basisRows ? grid.NumDofs() + c.basisRows : grid.NumDofs(), 4);
        basis.Fill(0.5f);
        const int before = scene->GetNumActors();
        Error error;
        Actor* actor = Create(test::RomCubeShape(grid, "modes", std::move(basis)), c.source,
                              RomProjectionStrategy(c.strategy), {0, 0, 0}, error);
        EXPECT_EQ(actor, nullptr);
        EXPECT_STREQ(error.message, c.message);
        EXPECT_EQ(scene->GetNumActors(), before);
    }
}

// The sizes of the reduced problem by model: polynomial order 0 is the three translations, a
// linear model with the rigid-transform flag leads with six rigid DoFs (seven pose entries).
TEST_F(RomActorTest, ModelSizes) {
    const test::TetGrid grid = test::MakeTetGrid(1);
    struct SizeCase {
        const char* source;
        uint8_t transformLayer;
        int modes, dofs, solution;
    };
    const SizeCase cases[] = {{"polynomial_crom_order_0", 0, 3, 3, 3}, {"polynomial_crom_order_1", 0, 12, 12, 12},
                              {"modes", 0, 5, 5, 5}, {"modes", 1, 5, 11, 12}};
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(std::string(c.source) + (c.transformLayer ? " with frame" : ""));
        Error error;
        Actor* actor = Create(test::RomCubeShape(grid, "modes", test::LowestStiffnessModes(grid, 5), c.transformLayer),
                              c.source, RomProjectionStrategy::ActorLevelProjection, {0, 0, 0}, error);
        ASSERT_NE(actor, nullptr) << error.message;
        const entt::entity e = EntityOf(actor);
        const rom::ModelProperties& p = R().get<CRomCommonProperties>(e).properties;
        EXPECT_EQ(p.numModes, c.modes);
        EXPECT_EQ(p.numDofs, c.dofs);
        EXPECT_EQ(p.solutionSize, c.solution);
        EXPECT_EQ(R().get<CActorDofInfo>(e).dofsSize, c.dofs);
        EXPECT_EQ(R().all_of<TagRomActorFixRigidTransformInSolve>(e), c.transformLayer == 0);
        // the polynomial basis is orthonormalized
        const rom::DenseMatrix& B = R().get<CRomLinearBasis>(e).ActiveBasis();
        for (int a = 0; a < B.Cols() && c.source[0] == 'p'; ++a) {
            double norm = 0;
            for (int i = 0; i < B.Rows(); ++i) norm += double(B(i, a)) * B(i, a);
            EXPECT_NEAR(norm, 1.0, 1e-5) << a;
        }
        scene->DestroyActor(actor->GetHandle());
    }
}

}  // namespace tavik_rom_actor_test
}  // namespace tavik

namespace tavik {
namespace tavik_rom_actor_test {

// Contact-force-informed adaptivity: a force on one node stages the twelve affine modes followed
// by the candidate modes that move that node most along the force, and the pre-step commits them
// with every size; without forces the reference basis comes back.
TEST_F(RomActorTest, ContactForcesChooseTheAdaptiveModes) {
    Error error;
    const AdaptiveCube cube = CreateAdaptiveCube(error);
    const RomMatrix& candidates = cube.candidates;
    Actor* actor = cube.actor;
    ASSERT_NE(actor, nullptr) << error.message;
    const entt::entity e = EntityOf(actor);
    entt::registry& reg = R();
    ASSERT_TRUE(reg.all_of<CQueryNodeContactForces>(e));
    const CRomAdaptiveBasisContactForceInformed& strategy = reg.get<CRomAdaptiveBasisContactForceInformed>(e);
    ASSERT_TRUE(strategy.requiredBasis.has_value());
    EXPECT_EQ(strategy.requiredBasis->Cols(), 12);
    EXPECT_EQ(reg.get<CRomCommonProperties>(e).properties.numModes, 12);

    const int node = 13;
    reg.get<CQueryNodeContactForces>(e).forces.push_back(NodeContactForce{node, {0, -2.0f, 0}});
    rom::PreStepPipeline(reg);
    const CRomLinearBasis& basis = reg.get<CRomLinearBasis>(e);
    const rom::DenseMatrix& B = basis.ActiveBasis();
    ASSERT_EQ(B.Cols(), 15);
    std::vector<int> order(10);
    for (int j = 0; j < 10; ++j) order[size_t(j)] = j;
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        return std::fabs(candidates(3 * node + 1, a)) > std::fabs(candidates(3 * node + 1, b));
    });
    for (int i = 0; i < B.Rows(); ++i) {
        for (int j = 0; j < 12; ++j) EXPECT_EQ(B(i, j), (*strategy.requiredBasis)(i, j));
        for (int j = 0; j < 3; ++j) EXPECT_EQ(B(i, 12 + j), candidates(i, order[size_t(j)])) << i << ", " << j;
    }
    const rom::ModelProperties& p = reg.get<CRomCommonProperties>(e).properties;
    EXPECT_EQ(p.numModes, 15);
    EXPECT_EQ(p.numDofs, 15);
    EXPECT_EQ(reg.get<CActorDofInfo>(e).dofsSize, 15);
    EXPECT_EQ(reg.get<rom::CRomJacobian>(e).Cols(), 15);
    EXPECT_EQ(reg.get<CRomModeAmplitudes>(e).value.Rows(), 15);
    // the enlarged model steps
    scene->Step(0.01);
    EXPECT_EQ(actor->GetConvergenceStatus(), ConvergenceStatus::Converged);

    reg.get<CQueryNodeContactForces>(e).forces.clear();
    rom::PreStepPipeline(reg);
    EXPECT_EQ(reg.get<CRomCommonProperties>(e).properties.numModes, 12);
    EXPECT_EQ(reg.get<CActorDofInfo>(e).dofsSize, 12);
}

}  // namespace tavik_rom_actor_test
}  // namespace tavik

namespace tavik {
namespace tavik_rom_actor_test {

// Switching at given steps (3 and 7): the actor is full-order exactly in the steps whose pre-step
// sees a step count of 3 to 6, with its sample mesh kept aside meanwhile, and falls on through
// every switch from where the other mode left it.
TEST_F(RomActorTest, SwitchesToFullOrderAndBackAtTheGivenSteps) {
    const test::TetGrid grid = test::MakeTetGrid(2);
    for (const bool sampled : {false, true}) {
        SCOPED_TRACE(sampled ? "with a sample mesh" : "without a sample mesh");
        SoftActorParams params;
        params.shape = test::Register(*static_cast<ContextImpl*>(context),
                                      test::RomCubeShape(grid, "modes", test::LowestStiffnessModes(grid, 10)));
        params.worldFromLocal.translation = {sampled ? 5.0f : 0.0f, 0, 0};
        experimental::ExperimentalSoftActorParams experimental;
        experimental.rom.emplace();
        experimental.rom->romSource = "modes";
        experimental.rom->romProjectionStrategy = RomProjectionStrategy::ElementLevelProjection;
        experimental.rom->romFomSwitchingParams = experimental::RomFomSwitchingTestOnlyParams{3, 7};
        if (sampled)
            experimental.rom->hyperReductionParams =
                experimental::HyperReductionParams{experimental::SampleMeshInitRandomSampling{2, 2}, std::nullopt};
        Error error;
        Actor* actor = experimental::CreateSoftActor(scene, params, experimental, error);
        ASSERT_NE(actor, nullptr) << error.message;
        const entt::entity e = EntityOf(actor);
        entt::registry& reg = R();
        const uint64_t first = reg.ctx().find<CSceneStepCounter>()->value + 1;
        float previous = CentroidY(actor);
        for (uint64_t step = first; step < first + 10; ++step) {
            scene->Step(0.01);
            const uint64_t count = reg.ctx().find<CSceneStepCounter>()->value;
            const bool full = count >= 3 && count < 7;
            EXPECT_EQ(reg.all_of<TagRomActor>(e), !full) << count;
            EXPECT_EQ(reg.all_of<CActiveVolumeElements>(e), sampled && !full) << count;
            EXPECT_EQ(reg.get<CActorDofInfo>(e).dofsSize, full ? grid.NumDofs() : 10) << count;
            EXPECT_EQ(actor->GetConvergenceStatus(), ConvergenceStatus::Converged) << count;
            const float y = CentroidY(actor);
            EXPECT_LT(y, previous) << count;
            previous = y;
        }
        scene->DestroyActor(actor->GetHandle());
    }
}

}  // namespace tavik_rom_actor_test
}  // namespace tavik

namespace tavik {
namespace tavik_rom_actor_test {

// A cube of `grid` with 10 lowest-stiffness modes on a dynamic sample mesh: its boundary faces
// of `faces` points each, sampled from every `boundaryStride`-th face and every
// `volumeStride`-th tetrahedron, re-chosen after each step from a flat hierarchy of one leaf per
// face below the root.
Actor* DynamicSampleCube(Context& context, Scene* scene, const test::TetGrid& grid, ActorBoundaryElementType faces,
                         int boundaryStride, int volumeStride, const experimental::DynamicSampleMeshBsh& dynamic,
                         Error& error) {
    auto mesh = std::make_shared<TetrahedralMesh>(Span<const NdArray<float, 3>>(grid.nodes.data(), grid.nodes.size()),
                                                  Span<const NdArray<int, 4>>(grid.tets.data(), grid.tets.size()),
                                                  nullptr, nullptr);
    ContactSamplesBsh bsh(ContactSamplesBsh::NodeData{});
    for (int f = 0; f < int(mesh->GetNumBoundaryFaces()); ++f) bsh.AddNode(ContactSamplesBsh::NodeData{f, 0, {}}, 0);
    std::unordered_map<std::string, RomData> roms;
    roms.emplace("modes", RomData(LinearRomData{0, test::LowestStiffnessModes(grid, 10)}));
    std::unordered_map<std::string, ContactSamplesBsh> hierarchies;
    hierarchies.emplace(dynamic.bshName.c_str(), std::move(bsh));
    SoftActorParams params;
    params.boundaryElementType = faces;
    params.shape = test::Register(static_cast<ContextImpl&>(context),
                                  std::make_shared<TetrahedralMeshShape>(
                                      std::move(mesh), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      std::move(roms), std::unordered_map<std::string, SampleMeshInfo>{},
                                      std::move(hierarchies), nullptr));
    experimental::ExperimentalSoftActorParams experimental;
    experimental.rom.emplace();
    experimental.rom->romSource = "modes";
    experimental.rom->hyperReductionParams = experimental::HyperReductionParams{
        experimental::SampleMeshInitRandomSampling{boundaryStride, volumeStride}, dynamic};
    return experimental::CreateSoftActor(scene, params, experimental, error);
}

experimental::DynamicSampleMeshBsh FacesHierarchy(float density) {
    experimental::DynamicSampleMeshBsh dynamic;
    dynamic.bshName = "faces";
    dynamic.farSdfDistance = 1;
    dynamic.activationDistance = 0.05f;
    dynamic.maxSubsamplingDensity = density;
    return dynamic;
}

// A dynamic sample mesh over three-point faces cannot be swapped: every post-step warns and the
// initial sample mesh stays.
TEST_F(RomActorTest, DynamicSampleMeshNeedsOnePointFaces) {
    const test::TetGrid grid = test::MakeTetGrid(2);
    Error error;
    Actor* actor = DynamicSampleCube(*context, scene, grid, ActorBoundaryElementType::P1Q3, 2, 1, FacesHierarchy(1), error);
    ASSERT_NE(actor, nullptr) << error.message;
    const entt::entity e = EntityOf(actor);
    ASSERT_TRUE(R().all_of<rom::hyper::CDynamicSampleMeshBshManager>(e));
    EXPECT_FLOAT_EQ(R().get<CRequiresFarSdfEvaluation>(e).distance, 1.0f);
    const std::vector<int32_t> before(R().get<CActiveBoundaryFaces>(e)._activeFaces.begin(),
                                      R().get<CActiveBoundaryFaces>(e)._activeFaces.end());
    const test::LogCapture log;
    for (int step = 0; step < 2; ++step) scene->Step(0.01);
    const std::vector<std::string> warnings = log.Texts(LogChannel::Warning);
    EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                            [](const std::string& text) { return text.find("is not P1Q1_1") != std::string::npos; }),
              2);
    const auto& after = R().get<CActiveBoundaryFaces>(e)._activeFaces;
    EXPECT_EQ(std::vector<int32_t>(after.begin(), after.end()), before);
}

// The swap after a step: with every face active and a distance detected at each (0 on the
// cube's bottom, 0.5 elsewhere), the faces within the activation distance become the sample
// mesh, each of weight 1, or, under a budget of two faces, two of them weighing four each (eight
// found); the interior and the active nodes follow (the one active tetrahedron's nodes, then the
// nodes of the active faces' tetrahedra), and the volume sample stays.
TEST_F(RomActorTest, SwapKeepsTheFacesNearContact) {
    const test::TetGrid grid = test::MakeTetGrid(2);
    struct Case {
        float density;
        size_t active;
        float weight;
    };
    for (const Case c : {Case{1.0f, 8, 1.0f}, Case{2.5f / 48.0f, 2, 4.0f}}) {
        SCOPED_TRACE(c.density);
        Error error;
        Actor* actor = DynamicSampleCube(*context, scene, grid, ActorBoundaryElementType::P1Q1, 1, 1000,
                                         FacesHierarchy(c.density), error);
        ASSERT_NE(actor, nullptr) << error.message;
        const entt::entity e = EntityOf(actor);
        entt::registry& reg = R();
        const TetrahedralMesh& mesh = *reg.get<CTetrahedralMesh>(e).mesh;
        const Span<const NdArray<int, 3>> faces = mesh.GetBoundaryFacesConnectivity();
        const Span<const NdArray<float, 3>> X = mesh.GetCoordinates();
        ASSERT_EQ(faces.size(), 48u);
        ASSERT_EQ(reg.get<CActiveBoundaryFaces>(e)._activeFaces.size(), faces.size());
        std::set<int> bottom;
        auto& detected = reg.get<CActiveCollisions<ContactType::Async, TimeStep::Current>>(e);
        detected.clear();
        ActiveCollision& record = detected.emplace_back();
        for (size_t f = 0; f < faces.size(); ++f) {
            const bool low = X[size_t(faces[f][0])][1] == 0 && X[size_t(faces[f][1])][1] == 0 && X[size_t(faces[f][2])][1] == 0;
            if (low) bottom.insert(int(f));
            record.result.sampleIndices.push_back(int(f));
            record.result.sdfInfo.distances.push_back(low ? 0.0f : 0.5f);
        }
        ASSERT_EQ(bottom.size(), 8u);
        const std::vector<int> volume(reg.get<CActiveVolumeElements>(e)._activeElements.begin(),
                                      reg.get<CActiveVolumeElements>(e)._activeElements.end());
        ASSERT_EQ(volume, std::vector<int>{0});
        rom::SwapActiveElements(reg, e);

        const CActiveBoundaryFaces& active = reg.get<CActiveBoundaryFaces>(e);
        const std::set<int> chosen(active._activeFaces.begin(), active._activeFaces.end());
        EXPECT_EQ(active._activeFaces.size(), c.active);
        EXPECT_EQ(chosen.size(), c.active);
        std::set<int> interior, nodes;
        for (const int n : grid.tets[0]) nodes.insert(n);
        for (int f = 0; f < int(faces.size()); ++f) {
            EXPECT_EQ(bool(active._isActive[size_t(f)]), chosen.count(f) == 1) << f;
            if (chosen.count(f) == 0) continue;
            EXPECT_EQ(bottom.count(f), 1u) << f;
            EXPECT_FLOAT_EQ(active._weights[size_t(f)], c.weight) << f;
            const int tet = mesh.GetBoundaryFaces()[size_t(f)].element;
            interior.insert(tet);
            for (const int n : grid.tets[size_t(tet)]) nodes.insert(n);
        }
        EXPECT_EQ(std::set<int>(active._interiorElements.begin(), active._interiorElements.end()), interior);
        const auto& unique = reg.get<CActiveUniqueNodes>(e)._nodes;
        EXPECT_EQ(unique.size(), nodes.size());
        EXPECT_EQ(std::set<int>(unique.begin(), unique.end()), nodes);
        EXPECT_EQ(std::vector<int>(reg.get<CActiveVolumeElements>(e)._activeElements.begin(),
                                   reg.get<CActiveVolumeElements>(e)._activeElements.end()),
                  volume);
        scene->DestroyActor(actor->GetHandle());
    }
}

// A recording step stores the amplitudes and the rigid frame of each reduced-order actor.
TEST_F(RomActorTest, RecordingStoresAmplitudesAndFrame) {
    const test::TetGrid grid = test::MakeTetGrid(1);
    Error error;
    Actor* actor = Create(test::RomCubeShape(grid, "modes", test::LowestStiffnessModes(grid, 5), 1), "modes",
                          RomProjectionStrategy::ActorLevelProjection, {0, 0, 0}, error);
    ASSERT_NE(actor, nullptr) << error.message;
    const entt::entity e = EntityOf(actor);
    entt::registry& reg = R();
    reg.get<CRomModeAmplitudes>(e).value(3) = 0.25f;
    reg.get<CRigidState<TimeStep::Current>>(e).value = TransformRT{Quaternion{0, 0.6f, 0, 0.8f}, {1, 2, 3}};
    CRecordingData& record = reg.emplace<CRecordingData>(e);
    rom::RecordingPipeline(reg, Span<const entt::entity>(&e, 1));
    ASSERT_EQ(record.entries.count("romAmplitudes"), 1u);
    ASSERT_EQ(record.entries.count("romRigidTransform"), 1u);
    const CRecordingData::Entry& amplitudes = record.entries.at("romAmplitudes");
    EXPECT_EQ(amplitudes.dims, std::vector<uint64_t>{5});
    EXPECT_EQ(reinterpret_cast<const float*>(amplitudes.data.data())[3], 0.25f);
    const CRecordingData::Entry& frame = record.entries.at("romRigidTransform");
    ASSERT_EQ(frame.dims, std::vector<uint64_t>{7});
    const float* values = reinterpret_cast<const float*>(frame.data.data());
    const float want[7] = {1, 2, 3, 0, 0.6f, 0, 0.8f};
    for (int k = 0; k < 7; ++k) EXPECT_EQ(values[k], want[k]) << k;
}

}  // namespace tavik_rom_actor_test
}  // namespace tavik

namespace tavik {
namespace tavik_rom_actor_test {

// The displacement the reduced model stands for, R (X + s + B q - p) + p + t - X, from its parts
// (its frame held fixed in the solve): the basis, amplitudes, shift, rigid frame and pivot.
std::vector<double> Reconstruction(const entt::registry& reg, entt::entity e, bool withAmplitudes) {
    const rom::DenseMatrix& B = reg.get<CRomLinearBasis>(e).ActiveBasis();
    const auto& q = reg.get<CRomModeAmplitudes>(e).value;
    const auto& shift = reg.get<CRomShiftVector>(e).value;
    const TransformRT& frame = reg.get<CRigidState<TimeStep::Current>>(e).value;
    const NdArray<float, 3>& p = reg.get<CMeshPivot>(e).pivot;
    const Span<const NdArray<float, 3>> X = reg.get<CTetrahedralMesh>(e).mesh->GetCoordinates();
    const Eigen::Matrix3d R =
        Eigen::Quaterniond(frame.rotation.w, frame.rotation.x, frame.rotation.y, frame.rotation.z).toRotationMatrix();
    std::vector<double> out(3 * X.size());
    for (size_t k = 0; k < X.size(); ++k) {
        Eigen::Vector3d local;
        for (int c = 0; c < 3; ++c) {
            const int row = int(3 * k) + c;
            double value = shift(row);
            for (int j = 0; withAmplitudes && j < B.Cols(); ++j) value += double(B(row, j)) * q(j);
            local(c) = X[k][size_t(c)] + value - p[size_t(c)];
        }
        const Eigen::Vector3d world = R * local;
        for (int c = 0; c < 3; ++c)
            out[3 * k + size_t(c)] = world(c) + p[size_t(c)] + frame.translation[size_t(c)] - X[k][size_t(c)];
    }
    return out;
}

template <typename Slice>
void ExpectSliceEquals(const Slice& slice, const std::vector<double>& want, float tolerance) {
    ASSERT_EQ(slice.value.Rows(), int(want.size()));
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(slice.value(int(i)), want[i], tolerance) << i;
}

// World positions of the nodes displaced by u under the root transform.
template <typename Vector>
std::vector<NdArray<float, 3>> WorldPositions(const entt::registry& reg, entt::entity e, const TransformRT& root,
                                              const Vector& u) {
    const Span<const NdArray<float, 3>> X = reg.get<CTetrahedralMesh>(e).mesh->GetCoordinates();
    std::vector<NdArray<float, 3>> out;
    for (size_t k = 0; k < X.size(); ++k)
        out.push_back(TransformPoint(root, {X[k][0] + float(u[3 * k]), X[k][1] + float(u[3 * k + 1]),
                                            X[k][2] + float(u[3 * k + 2])}));
    return out;
}

void ExpectSamePositions(const std::vector<NdArray<float, 3>>& got, const std::vector<NdArray<float, 3>>& want,
                         float tolerance) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); ++k)
        for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(got[k][c], want[k][c], tolerance) << k << ", " << c;
}

// Contact-informed switching (at least one contact): the reduced cube dropped on the plane runs
// full-order from the pre-step after its first contacts, starting from the displacement its modes
// gave, and runs reduced again in the pre-step after a step without contacts (the plane removed),
// its modes at zero reproducing the full-order displacement it left. The contact counts are the
// engine's own detection results of the step before.
TEST_F(RomActorTest, ContactsSwitchToFullOrderAndBackWithTheStateCarriedOver) {
    Error error;
    RigidActorParams plane;
    plane.isStatic = true;
    plane.shape = context->CreatePlaneShape({0, 1, 0}, 0, error);
    Actor* ground = scene->CreateRigidActor(plane, error);
    ASSERT_NE(ground, nullptr) << error.message;
    const test::TetGrid grid = test::MakeTetGrid(2);
    SoftActorParams params;
    params.shape = test::Register(*static_cast<ContextImpl*>(context),
                                  test::RomCubeShape(grid, "modes", test::LowestStiffnessModes(grid, 10)));
    params.worldFromLocal.translation = {0, 0.01f, 0};
    experimental::ExperimentalSoftActorParams experimental;
    experimental.rom.emplace();
    experimental.rom->romSource = "modes";
    experimental.rom->romFomSwitchingParams = experimental::RomFomSwitchingContactInformedParams{1};
    Actor* cube = experimental::CreateSoftActor(scene, params, experimental, error);
    ASSERT_NE(cube, nullptr) << error.message;
    AllowIterations(100);
    const entt::entity e = EntityOf(cube);
    entt::registry& reg = R();
    const auto islandDofs = [&] { return reg.get<CIslandDofInfo>(reg.get<CIslandMemberInfo>(e).island).dofsSize; };
    const auto contacts = [&] {
        size_t count = 0;
        for (const ActiveCollision& r : reg.get<CActiveCollisions<ContactType::Async, TimeStep::Current>>(e))
            count += r.result.sampleIndices.size();
        for (const ActiveCollision& r : reg.get<CActiveCollisions<ContactType::Sync, TimeStep::Current>>(e))
            count += r.result.sampleIndices.size();
        return count;
    };

    int steps = 0;
    bool touched = false;
    for (; steps < 40 && reg.all_of<TagRomActor>(e); ++steps) {
        SCOPED_TRACE(steps);
        // the reduced model keeps every node's displacement as its modes give it
        const std::vector<double> reduced = Reconstruction(reg, e, true);
        ExpectSliceEquals(reg.get<soft::DisplacementSlice<TimeStep::Current>>(e), reduced, 1e-5f);
        EXPECT_EQ(reg.get<CActorDofInfo>(e).dofsSize, 10);
        touched = contacts() > 0;
        const TransformRT root = reg.get<CRootTransform>(e).worldFromLocal;
        scene->Step(0.01);
        EXPECT_EQ(cube->GetConvergenceStatus(), ConvergenceStatus::Converged) << steps;
        if (reg.all_of<TagRomActor>(e)) {
            EXPECT_FALSE(touched) << steps;
            EXPECT_EQ(islandDofs(), 10) << steps;
            continue;
        }
        // switched in this step's pre-step: the contacts were there, and the step began where the
        // modes left it (in the world: the full-order actor recenters its root at the step's end)
        EXPECT_TRUE(touched);
        std::vector<double> previous;
        const auto& xPrev = reg.get<soft::DisplacementSlice<TimeStep::Previous>>(e).value;
        for (int i = 0; i < xPrev.Rows(); ++i) previous.push_back(xPrev(i));
        ExpectSamePositions(WorldPositions(reg, e, reg.get<CRootTransform>(e).worldFromLocal, previous),
                            WorldPositions(reg, e, root, reduced), 1e-5f);
    }
    ASSERT_FALSE(reg.all_of<TagRomActor>(e)) << "no switch to full order in " << steps << " steps";
    EXPECT_GT(steps, 0);
    EXPECT_EQ(reg.get<CActorDofInfo>(e).dofsSize, grid.NumDofs());
    EXPECT_EQ(islandDofs(), grid.NumDofs());
    // full order while the contacts last
    for (int step = 0; step < 3; ++step) {
        scene->Step(0.01);
        EXPECT_FALSE(reg.all_of<TagRomActor>(e)) << step;
        EXPECT_GT(contacts(), 0u) << step;
        EXPECT_EQ(cube->GetConvergenceStatus(), ConvergenceStatus::Converged) << step;
    }

    scene->DestroyActor(ground->GetHandle());
    std::vector<NdArray<float, 3>> full;
    for (steps = 0; steps < 3 && !reg.all_of<TagRomActor>(e); ++steps) {
        full = WorldNodes(cube);
        scene->Step(0.01);
        EXPECT_EQ(cube->GetConvergenceStatus(), ConvergenceStatus::Converged) << steps;
    }
    ASSERT_TRUE(reg.all_of<TagRomActor>(e)) << "no switch back in " << steps << " steps";
    EXPECT_EQ(contacts(), 0u);
    EXPECT_EQ(reg.get<CActorDofInfo>(e).dofsSize, 10);
    EXPECT_EQ(islandDofs(), 10);
    // the stage began from the full-order displacement: the re-based shift alone reproduces it
    ExpectSamePositions(WorldPositions(reg, e, reg.get<CRootTransform>(e).worldFromLocal, Reconstruction(reg, e, false)),
                        full, 1e-5f);
    scene->Step(0.01);
    EXPECT_TRUE(reg.all_of<TagRomActor>(e));
    EXPECT_EQ(cube->GetConvergenceStatus(), ConvergenceStatus::Converged);
}

// Dropped on the plane, the adaptive cube runs on its twelve affine modes while it falls and takes
// three candidate modes more from the pre-step after the step in which the engine first gathered
// contact forces on its nodes; the forces it gathers push it up.
TEST_F(RomActorTest, AdaptiveCubeTakesContactModesWhenItLandsOnThePlane) {
    test::AddGroundPlane(*context, *scene);
    Error error;
    const AdaptiveCube cube = CreateAdaptiveCube(error, 0.03f);
    ASSERT_NE(cube.actor, nullptr) << error.message;
    AllowIterations(100);
    const entt::entity e = EntityOf(cube.actor);
    entt::registry& reg = R();
    int landed = -1;
    for (int step = 0; step < 30; ++step) {
        SCOPED_TRACE(step);
        const bool touching = !reg.get<CQueryNodeContactForces>(e).forces.empty();
        if (touching && landed < 0) landed = step;
        scene->Step(0.01);
        EXPECT_EQ(reg.get<CRomCommonProperties>(e).properties.numModes, touching ? 15 : 12);
        EXPECT_EQ(cube.actor->GetConvergenceStatus(), ConvergenceStatus::Converged);
    }
    ASSERT_GT(landed, 1) << "the cube should fall before it lands";
    float up = 0;
    for (const NodeContactForce& f : reg.get<CQueryNodeContactForces>(e).forces) up += f.force[1];
    EXPECT_GT(up, 0.0f);
    EXPECT_EQ(reg.get<CRomCommonProperties>(e).properties.numModes, 15);
}

// A mode count changing between steps of a run (node forces staging three candidate modes after
// the twelve affine ones, then none) resizes the amplitudes, DoF info, pattern, Jacobian and
// reduced problem, and the island with them; each step after a change converges.
TEST_F(RomActorTest, ModeCountChangeMidRunResizesEverythingAndConverges) {
    Error error;
    const AdaptiveCube cube = CreateAdaptiveCube(error);
    const test::TetGrid& grid = cube.grid;
    Actor* actor = cube.actor;
    ASSERT_NE(actor, nullptr) << error.message;
    const entt::entity e = EntityOf(actor);
    entt::registry& reg = R();
    const auto expectSizes = [&](int modes) {
        const rom::ModelProperties& p = reg.get<CRomCommonProperties>(e).properties;
        EXPECT_EQ(p.numModes, modes);
        EXPECT_EQ(p.numDofs, modes);
        EXPECT_EQ(p.solutionSize, modes);
        EXPECT_EQ(reg.get<CActorDofInfo>(e).dofsSize, modes);
        EXPECT_EQ(reg.get<CActorDofInfo>(e).posesSize, modes);
        EXPECT_EQ(reg.get<CIslandDofInfo>(reg.get<CIslandMemberInfo>(e).island).dofsSize, modes);
        EXPECT_EQ(reg.get<CRomModeAmplitudes>(e).value.Rows(), modes);
        EXPECT_EQ(reg.get<CReducedSparsityPattern>(e).NumNodes(), modes);
        EXPECT_EQ(std::get<rom::DenseMatrix>(reg.get<rom::CRomJacobian>(e).variant).Rows(), grid.NumDofs());
        EXPECT_EQ(reg.get<rom::CRomJacobian>(e).Cols(), modes);
        const CActorSnle& snle = reg.get<CActorSnle>(e);
        EXPECT_EQ(snle.reducedResidual.Rows(), modes);
        using Dense = Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>;
        ASSERT_TRUE(std::holds_alternative<Dense>(snle.reducedDResidual));
        EXPECT_EQ(std::get<Dense>(snle.reducedDResidual).Rows(), modes);
        EXPECT_EQ(std::get<Dense>(snle.reducedDResidual).Cols(), modes);
    };
    const int sizes[] = {12, 12, 15, 15, 12, 15};
    float previous = CentroidY(actor);
    for (size_t step = 0; step < std::size(sizes); ++step) {
        SCOPED_TRACE(step);
        auto& forces = reg.get<CQueryNodeContactForces>(e).forces;
        forces.clear();
        if (sizes[step] == 15) forces.push_back(NodeContactForce{13, {0, -2.0f, 0}});
        scene->Step(0.01);
        expectSizes(sizes[step]);
        EXPECT_EQ(actor->GetConvergenceStatus(), ConvergenceStatus::Converged);
        // it falls on through every change
        const float y = CentroidY(actor);
        EXPECT_LT(y, previous);
        previous = y;
    }
    EXPECT_EQ(scene->GetSolverStats().stepsNotConverged, 0);
}

// A recorded scene's step events hold each reduced-order actor's amplitudes and rigid frame as the
// step left them, read back from the recording file.
TEST_F(RomActorTest, RecordedAmplitudesAndFrameReadBackFromTheFile) {
    const test::TetGrid grid = test::MakeTetGrid(1);
    // deformation modes only: the frame moves the cube rigidly
    const RomMatrix lowest = test::LowestStiffnessModes(grid, 11);
    RomMatrix modes;
    modes.Resize(lowest.Rows(), 5);
    for (int i = 0; i < lowest.Rows(); ++i)
        for (int j = 0; j < 5; ++j) modes(i, j) = lowest(i, 6 + j);
    Error error;
    Actor* actor = Create(test::RomCubeShape(grid, "modes", std::move(modes), 1), "modes",
                          RomProjectionStrategy::ActorLevelProjection, {0, 1, 0}, error);
    ASSERT_NE(actor, nullptr) << error.message;
    const TempDirCleanup folder = CreateTempDirectory("rom_recording", error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const std::string path = (folder.GetPath() / "recording.h5").string();
    scene->StartRecording(path, RecordingParams{}, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    for (int step = 0; step < 3; ++step) scene->Step(0.01);
    scene->StopRecording();
    const entt::entity e = EntityOf(actor);
    const auto& q = R().get<CRomModeAmplitudes>(e).value;
    const TransformRT& T = R().get<CRigidState<TimeStep::Current>>(e).value;
    const std::vector<float> wantFrame = {T.translation[0], T.translation[1], T.translation[2], T.rotation.x,
                                          T.rotation.y,     T.rotation.z,     T.rotation.w};
    ASSERT_NE(T.translation[1], 0.0f);  // the frame moved with the fall

    std::unique_ptr<GroupReader> reader = CreateGroupReaderHDF5(path, error);
    ASSERT_TRUE(reader) << error.message;
    const auto events = reader->EnterGroup("events", error);
    const DynamicArray<std::string> names = reader->ListGroups(error);
    int last = -1;
    for (const std::string& name : names) last = std::max(last, std::stoi(name));
    const auto event = reader->EnterGroup(std::to_string(last), error);
    const auto actors = reader->EnterGroup("actors", error);
    const auto group = reader->EnterGroup(std::to_string(actor->GetHandle().value), error);
    const auto read = [&](const char* key) {
        const DynamicArray<uint64_t> dims = reader->GetDataSetDims(key, error);
        EXPECT_EQ(dims.size(), 1u) << key;
        std::vector<float> values(dims.empty() ? 0 : size_t(dims[0]));
        reader->ReadDataSet(key, Span<float>(values.data(), values.size()), error);
        return values;
    };
    EXPECT_EQ(read("romAmplitudes"), std::vector<float>(q.data(), q.data() + q.Rows()));
    EXPECT_EQ(read("romRigidTransform"), wantFrame);
    EXPECT_TRUE(error.IsOK()) << error.message;
}

}  // namespace tavik_rom_actor_test
}  // namespace tavik

namespace tavik {
namespace tavik_rom_actor_test {

// Statuses of a run, by kind, and the Newton iterations it took.
struct StatusCounts {
    std::map<ConvergenceStatus, int> statuses;
    int iterations = 0;
    void Add(const SolverStats& stats) {
        ++statuses[stats.convergenceStatus];
        iterations += stats.maxNewtonIterations;
    }
    int operator[](ConvergenceStatus s) { return statuses[s]; }
};

// Dropped onto the plane, as both projections assemble it: once settled every step ends Converged
// at the default Newton budget, nearly all at their first residual (the float noise of the
// elements projected onto the modes), at most ten iterations over fifty steps.
TEST_F(RomActorTest, SettledCubeConvergesAtTheRoundingOfItsProjectedElements) {
    test::AddGroundPlane(*context, *scene);
    for (const RomProjectionStrategy strategy :
         {RomProjectionStrategy::ActorLevelProjection, RomProjectionStrategy::ElementLevelProjection}) {
        SCOPED_TRACE(int(strategy));
        Error error;
        Actor* cube = StiffCube(strategy, strategy == RomProjectionStrategy::ActorLevelProjection ? 0.0f : 3.0f, error);
        ASSERT_NE(cube, nullptr) << error.message;
        StatusCounts settled;
        for (int step = 0; step < 200; ++step) scene->Step(0.01);
        const int64_t before = scene->GetSolverStats().stepsNotConverged;
        for (int step = 0; step < 50; ++step) {
            scene->Step(0.01);
            settled.Add(scene->GetSolverStats());
        }
        EXPECT_EQ(settled[ConvergenceStatus::Converged], 50);
        EXPECT_LE(settled.iterations, 10);
        EXPECT_EQ(scene->GetSolverStats().stepsNotConverged, before);
        EXPECT_NEAR(CentroidY(cube), 0.5f, 0.02f);
        scene->DestroyActor(cube->GetHandle());
    }
}

// One iteration a step cannot take the same cube through its landing: those steps say so, the
// scene warns once, and the count agrees with the statuses.
TEST_F(RomActorTest, CubeStoppedAfterOneIterationReportsNotConverged) {
    test::LogCapture log;
    test::AddGroundPlane(*context, *scene);
    AllowIterations(1);
    Error error;
    ASSERT_NE(StiffCube(RomProjectionStrategy::ActorLevelProjection, 0.0f, error), nullptr) << error.message;
    StatusCounts counts;
    for (int step = 0; step < 50; ++step) {
        scene->Step(0.01);
        counts.Add(scene->GetSolverStats());
    }
    EXPECT_GT(counts[ConvergenceStatus::NotConverged], 0);
    EXPECT_EQ(scene->GetSolverStats().stepsNotConverged, counts[ConvergenceStatus::NotConverged]);
    int warnings = 0;
    for (const std::string& text : log.Texts(LogChannel::Warning))
        if (text.find("far from convergence") != std::string::npos) ++warnings;
    EXPECT_EQ(warnings, 1);
}

// At one state of the falling cube, the reduced residual's rounding magnitudes of the element-level
// projection and of the actor-level one agree mode by mode within the spread of their two sums:
// the element-level one adds each element's squares, the actor-level one the squares of the
// assembled rows, in which the elements around a node add up (at most 4 times more here). A floor
// that took the stress's rounding into the rigid modes, which the stress does not load, would be
// hundreds of times above the element-level one.
TEST_F(RomActorTest, BothProjectionsEstimateTheSameRoundingMagnitudes) {
    Error error;
    Actor* cube = StiffCube(RomProjectionStrategy::ActorLevelProjection, 0.0f, error);
    ASSERT_NE(cube, nullptr) << error.message;
    for (int step = 0; step < 5; ++step) scene->Step(0.01);
    const entt::entity e = EntityOf(cube);
    const entt::entity island = R().get<CIslandMemberInfo>(e).island;
    const int n = R().get<CIslandDofInfo>(island).dofsSize;
    const auto magnitudes = [&](RomProjectionStrategy strategy) {
        R().get<CRomProjectionStrategy>(e).value = strategy;
        Matrix<float, -1, 1> r;
        Matrix<float, -1, -1> H;
        r.Resize(n);
        H.Resize(n, n);
        solver::AssembleIsland(R(), island, R().get<CIslandDescendants>(island), r, H);
        const auto& m = R().get<CActorSnle>(e).reducedResidualMagnitude;
        return std::vector<float>(m.data(), m.data() + m.Rows());
    };
    const std::vector<float> actor = magnitudes(RomProjectionStrategy::ActorLevelProjection);
    const std::vector<float> element = magnitudes(RomProjectionStrategy::ElementLevelProjection);
    ASSERT_EQ(actor.size(), size_t(n));
    ASSERT_EQ(element.size(), size_t(n));
    for (int j = 0; j < n; ++j) {
        EXPECT_GT(actor[size_t(j)], 0.0f) << j;
        EXPECT_GT(element[size_t(j)], actor[size_t(j)] / 4) << j;
        EXPECT_LT(element[size_t(j)], actor[size_t(j)] * 2) << j;
    }
}
}  // namespace tavik_rom_actor_test
}  // namespace tavik
