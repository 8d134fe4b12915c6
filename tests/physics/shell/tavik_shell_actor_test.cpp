#include <gtest/gtest.h>

#include "physics/shell/shell_fixtures.h"
#include "support/backward_euler_turn.h"
#include "physics/soft/soft_fixtures.h"

#include <world/tavik_discretization_components.h>
#include <contact/tavik_contact_components.h>
#include <contact/tavik_point_cloud_contact.h>
#include <world/tavik_common_components.h>
#include <world/tavik_simulation.h>
#include <ecs/tavik_ecs_invoker.h>
#include <shell/tavik_shell_assembly.h>
#include <shell/tavik_shell_material.h>
#include <tavik/actor.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

namespace tavik {
namespace shell_actor_test {

using test::ShellSceneFixture;

std::string Message(const Error& error) { return error.message != nullptr ? error.message : ""; }

class ShellActorTest : public ShellSceneFixture {
protected:
    experimental::ShellActorParams TriangleParams() {
        experimental::ShellActorParams params = Params(test::ReferenceTriangleShape());
        Error error;
        params.material = experimental::ShellMaterialParamsFrom3dIsotropic(1e6f, 0.3f, 1000, 0.01f, error);
        EXPECT_TRUE(error.IsOK());
        return params;
    }
};

// From rest, one backward Euler step of h moves every node by h^2 g: the consistent mass and the
// one-point gravity load agree for a translation, which membrane and bending do not resist. A
// shell turned by 90 degrees about z falls along its own -x: gravity enters its frame as R^T g.
TEST_F(ShellActorTest, OneStepFromRestFallsByHSquaredG) {
    struct Case {
        Quaternion rotation;
        NdArray<float, 3> local;
    };
    const float s = std::sin(0.25f * 3.14159265f), c = std::cos(0.25f * 3.14159265f);
    const Case cases[] = {{Quaternion{0, 0, 0, 1}, {0, -0.00098f, 0}}, {Quaternion{0, 0, s, c}, {-0.00098f, 0, 0}}};
    std::vector<Actor*> actors;
    for (const Case& k : cases) {
        experimental::ShellActorParams params = TriangleParams();
        params.worldFromLocal.rotation = k.rotation;
        Error error;
        actors.push_back(Create(params, error));
        ASSERT_TRUE(error.IsOK()) << Message(error);
        ASSERT_NE(actors.back(), nullptr);
        EXPECT_EQ(actors.back()->GetType(), ActorType::Shell);
        EXPECT_NEAR(actors.back()->GetMass(error), 5.0f, 1e-5f);
    }
    scene->Step(0.01);
    for (size_t a = 0; a < actors.size(); ++a) {
        const auto& x = Displacements(actors[a]);
        ASSERT_EQ(x.Rows(), 9);
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(x(i), cases[a].local[size_t(i % 3)], 2e-8f) << a << " " << i;
        EXPECT_EQ(actors[a]->GetConvergenceStatus(), ConvergenceStatus::Converged);
    }
}

// A free steel plate (0.5 m, 5 mm, 4 x 4 squares) set turning at 2 rad/s without gravity, in its
// plane and tumbling about an axis in it: fifty steps of 10 ms turn it as backward Euler turns a
// stiff body (test::BackwardEulerTurn) within 0.5%, every step Converged. Started where it stood,
// the plate stopped in its first step, every later step Converged; with its strains' rounding left
// out of its floors and its iterates' turns uncorrected, a quarter of its steps in its plane ended
// NotConverged and it turned 0.8% further than backward Euler.
TEST_F(ShellActorTest, ATurningSteelPlateTurnsAsBackwardEulerTurnsARigidBody) {
    scene->SetGravity({0, 0, 0});
    const test::PlateGrid grid = test::MakePlateGrid(4, 4, 0.125f, false);
    for (const bool tumbling : {false, true}) {
        SCOPED_TRACE(tumbling ? "tumbling" : "in its plane");
        experimental::ShellActorParams params = Params(test::TriShape(grid.nodes, grid.triangles));
        Error error;
        params.material = experimental::ShellMaterialParamsFrom3dIsotropic(2e11f, 0.3f, 7800, 0.005f, error);
        Actor* plate = Create(params, error);
        ASSERT_NE(plate, nullptr) << Message(error);
        // about the vertical through the centre (0.25, 0, 0.25), or about the x axis through it
        const double omega = 2, dt = 0.01;
        std::vector<float> v;
        for (const NdArray<float, 3>& p : grid.nodes) {
            const double x = p[0] - 0.25, z = p[2] - 0.25;
            if (tumbling)
                v.insert(v.end(), {0.0f, float(-omega * z), 0.0f});
            else
                v.insert(v.end(), {float(omega * z), 0.0f, float(-omega * x)});
        }
        plate->SetNodeVelocitiesLocal(v, error);
        ASSERT_TRUE(error.IsOK()) << Message(error);
        constexpr int kSteps = 50;
        for (int k = 1; k <= kSteps; ++k) {
            scene->Step(float(dt));
            EXPECT_EQ(plate->GetConvergenceStatus(), ConvergenceStatus::Converged) << "step " << k;
        }
        const double expected = test::BackwardEulerTurn(omega, dt, kSteps);
        // the edge from node (0, 0) to node (4, 0) in plane; from (0, 0) to (0, 4) tumbling
        const auto& u = Displacements(plate);
        const auto at = [&](int node, int c) { return double(grid.nodes[size_t(node)][c]) + double(u(3 * node + c)); };
        const int from = grid.Node(0, 0), to = tumbling ? grid.Node(0, 4) : grid.Node(4, 0);
        const double d[3] = {at(to, 0) - at(from, 0), at(to, 1) - at(from, 1), at(to, 2) - at(from, 2)};
        const double turn = tumbling ? std::atan2(-d[1], d[2]) : std::atan2(-d[2], d[0]);
        EXPECT_NEAR(turn, expected, 0.005 * expected);
        scene->DestroyActor(plate->GetHandle());
    }
}

// One triangle: 9 DoFs, a stencil padded to six slots (the missing ones repeat node 0), a full
// 9 x 9 pattern, consistent mass rho A / 6 on the diagonal and rho A / 12 off it, lumped rho A / 3.
TEST_F(ShellActorTest, SingleTriangleComponentsAndMass) {
    Error error;
    Actor* actor = Create(TriangleParams(), error);
    ASSERT_NE(actor, nullptr) << Message(error);
    const entt::entity e = Entity(actor);
    EXPECT_EQ(actor->GetNumDofs(), 9);
    const CLocal2GlobalMap& map = Registry().get<CLocal2GlobalMap>(e);
    ASSERT_EQ(map.GetPaddedStride(), 18);
    const Span<const int> padded = map.GetPaddedGlobalIndices();
    ASSERT_EQ(padded.size(), 18u);
    for (int s = 0; s < 6; ++s)
        for (int d = 0; d < 3; ++d) EXPECT_EQ(padded[size_t(3 * s + d)], (s < 3 ? 3 * s : 0) + d) << s;
    EXPECT_EQ(Registry().get<CFullSparsityPattern>(e).NumTargets(), 81);
    const auto& lumped = Registry().get<CLumpedMassMatrix>(e);
    ASSERT_EQ(lumped.size(), 9u);
    for (float m : lumped) EXPECT_NEAR(m, 10.0f * 0.5f / 3.0f, 1e-5f);
    // the pattern is the full 9 x 9 block, so row r of the values is entries 9 r .. 9 r + 8
    const auto& M = Registry().get<CMassMatrix>(e).values;
    ASSERT_EQ(M.size(), 81u);
    for (int r = 0; r < 9; ++r)
        for (int c = 0; c < 9; ++c) {
            const float expected = r % 3 != c % 3 ? 0.0f : r == c ? 10.0f * 0.5f / 6 : 10.0f * 0.5f / 12;
            EXPECT_NEAR(M[size_t(9 * r + c)], expected, 1e-6f) << r << " " << c;
        }
    EXPECT_EQ(Registry().get<CColliderInfo>(e).type, ColliderType::None);
    EXPECT_TRUE(Registry().all_of<TagUseContact>(e));
}

// A neighbour across each interior edge: the two triangles of a square see each other's far node.
TEST_F(ShellActorTest, StencilsHoldTheNodesAcrossInteriorEdges) {
    const test::PlateGrid grid = test::MakePlateGrid(1, 1, 1.0f, false);
    Error error;
    Actor* actor = Create(Params(test::TriShape(grid.nodes, grid.triangles)), error);
    ASSERT_NE(actor, nullptr) << Message(error);
    const CLocal2GlobalMap& map = Registry().get<CLocal2GlobalMap>(Entity(actor));
    ASSERT_EQ(map.GetNumElements(), 2);
    // triangles (0, 3, 1) and (0, 2, 3): the shared edge 0-3 is opposite vertex 2 of the first and 1 of the second
    const Span<const int> padded = map.GetPaddedGlobalIndices();
    EXPECT_EQ(padded[size_t(3 * 5)] / 3, 2);
    EXPECT_EQ(padded[size_t(3 * 4)] / 3, 0);
    EXPECT_EQ(padded[size_t(18 + 3 * 4)] / 3, 1);
    EXPECT_EQ(isize(Registry().get<CLumpedMassMatrix>(Entity(actor))), 12);
}

TEST_F(ShellActorTest, CreationRefusals) {
    const int before = scene->GetNumActors();
    {
        Error error;
        EXPECT_EQ(experimental::CreateShellActor(nullptr, TriangleParams(), error), nullptr);
        EXPECT_EQ(Message(error), "Invalid scene");
    }
    {
        Error error;
        EXPECT_EQ(Create(Params(test::ReferenceTetShape()), error), nullptr);
        EXPECT_EQ(Message(error), "Cannot create actor. Requires a TriangularMeshShape.");
        experimental::ShellActorParams none;
        Error missing;
        EXPECT_EQ(Create(none, missing), nullptr);
        EXPECT_EQ(Message(missing), "Cannot create actor. Requires a TriangularMeshShape.");
    }
    for (ColliderType type : {ColliderType::Sphere, ColliderType::Box, ColliderType::Mesh, ColliderType::Plane,
                              ColliderType::Sdf}) {
        experimental::ShellActorParams params = TriangleParams();
        params.colliderType = type;
        Error error;
        EXPECT_EQ(Create(params, error), nullptr);
        EXPECT_EQ(Message(error), "Collider type not supported for shell actors.") << int(type);
    }
    {
        experimental::ShellActorParams params = TriangleParams();
        params.material.density = 0;
        Error error;
        EXPECT_EQ(Create(params, error), nullptr);
        EXPECT_EQ(Message(error), "Invalid shell material params: density must be positive.");
    }
    EXPECT_EQ(scene->GetNumActors(), before);
    EXPECT_EQ(scene->GetRegistry().storage<TagShellActor>().size(), 0u);
}

// A triangle whose rest edges span no area in float: a collinear one, and one whose area is
// positive in exact arithmetic but whose Gram determinant rounds to zero. The shell work divides
// by that determinant, so creation refuses it and names the triangle.
TEST_F(ShellActorTest, DegenerateTriangleIsRefused) {
    const std::vector<NdArray<float, 3>> collinear = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}};
    const std::vector<NdArray<float, 3>> sliver = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 1e-20f, 0}};
    for (const auto* nodes : {&collinear, &sliver}) {
        Error error;
        EXPECT_EQ(Create(Params(test::TriShape(*nodes, {{0, 1, 2}, {0, 1, 3}})), error), nullptr);
        EXPECT_EQ(Message(error), "Cannot create shell actor: triangle 1 is degenerate (its rest edges span no area).");
    }
    EXPECT_EQ(scene->GetNumActors(), 0);
}

// Auto is the point-cloud collider: one point per node weighted by a third of its triangles' area.
TEST_F(ShellActorTest, AutoColliderIsAPointCloud) {
    experimental::ShellActorParams params = TriangleParams();
    params.colliderType = ColliderType::Auto;
    Error error;
    Actor* actor = Create(params, error);
    ASSERT_NE(actor, nullptr) << Message(error);
    const entt::entity e = Entity(actor);
    EXPECT_EQ(Registry().get<CColliderInfo>(e).type, ColliderType::PointCloud);
    EXPECT_TRUE(Registry().all_of<TagUsePointCloudContact>(e));
    EXPECT_EQ(Registry().get<CPointCloudColliderParams>(e).integralDim, 2);
    const CColliderPointCloudDiscretization& points = Registry().get<CColliderPointCloudDiscretization>(e);
    EXPECT_EQ(points.GetNumColliderPoints(), 3);
    const auto& weights = Registry().get<CNodalWeights>(e).weights;
    ASSERT_EQ(weights.size(), 3u);
    EXPECT_NEAR(std::accumulate(weights.begin(), weights.end(), 0.0), 0.5, 1e-6);
}

// A force listed as (3k, 3k+1, 3k+2) is one vector on node k, the same values listed out of order
// are three single-axis vectors along the axes their DoFs name; both turn into the actor frame
// by R^T and lower the objective by u . f.
TEST(ShellExternalForces, GroupedAndSingleDofsInTheActorFrame) {
    TransformRT T;
    T.rotation = Quaternion{0, 0, std::sin(0.25f * 3.14159265f), std::cos(0.25f * 3.14159265f)};  // 90 deg about z
    const std::vector<float> u = {0, 0, 0, 0.1f, 0.2f, 0.3f};
    const soft::ConstVectorView view(u.data(), 6, 1);
    struct Case {
        std::vector<int> dofs;
        std::vector<float> forces;
        NdArray<float, 3> world;  // the total world force on node 1
    };
    const Case cases[] = {{{3, 4, 5}, {1, 2, 3}, {1, 2, 3}}, {{5, 3, 4}, {3, 1, 2}, {1, 2, 3}}, {{4}, {2}, {0, 2, 0}}};
    for (const Case& c : cases) {
        CExternalForces forces;
        forces.dofs = c.dofs;
        forces.forces = c.forces;
        std::vector<float> r(6, 0.0f);
        shell::ResidualView residual(r.data(), 6, 1);
        double objective = 0;
        shell::AddExternalForces(forces, T, view, &objective, &residual);
        // R^T about z by 90 degrees: (x, y, z) -> (y, -x, z)
        const NdArray<float, 3> local{c.world[1], -c.world[0], c.world[2]};
        for (int d = 0; d < 3; ++d) {
            EXPECT_NEAR(r[size_t(d)], 0.0f, 0.0f);
            EXPECT_NEAR(r[size_t(3 + d)], -local[size_t(d)], 1e-6f) << d;
        }
        EXPECT_NEAR(objective, -(0.1 * local[0] + 0.2 * local[1] + 0.3 * local[2]), 1e-6);
        shell::AddExternalForces(forces, T, view, nullptr, nullptr);
    }
}


// The mass part of the Hessian is (1 / h^2 + cm) M: a mass damping coefficient of 0.5 at h = 0.01
// adds exactly 50 M to the Hessian of the same shell without it, while the residual at rest, where
// the damping reference equals the state, is the same.
TEST_F(ShellActorTest, MassDampingAddsItsRateTimesTheMassToTheHessian) {
    const test::PlateGrid grid = test::MakePlateGrid(2, 2, 0.5f, false);
    std::vector<std::vector<float>> hessians, residuals;
    entt::entity last = entt::null;
    for (float coefficient : {0.0f, 0.5f}) {
        experimental::ShellActorParams params = Params(test::TriShape(grid.nodes, grid.triangles));
        params.material.massDampingCoefficient = coefficient;
        Error error;
        Actor* actor = Create(params, error);
        ASSERT_NE(actor, nullptr) << Message(error);
        last = Entity(actor);
        Registry().get<CTimeIntegratorState>(last).stageStepSize = 0.01f;
        AssemblyParams request;
        request.assemObj = request.assemRes = request.assemDRes = true;
        ASSERT_TRUE(ecs::TryInvokeOnEntity(&shell::AssembleBody, Registry(), last, std::cref(request)));
        const CActorSnle& snle = Registry().get<CActorSnle>(last);
        const auto& H = std::get<BlockSparseMatrix<float, 3>>(snle.fullDResidual)._v;
        hessians.emplace_back(H.begin(), H.end());
        residuals.emplace_back(snle.fullResidual.data(), snle.fullResidual.data() + snle.fullResidual.Rows());
    }
    const auto& M = Registry().get<CMassMatrix>(last).values;
    ASSERT_EQ(hessians[0].size(), M.size());
    ASSERT_EQ(hessians[1].size(), M.size());
    for (size_t i = 0; i < M.size(); ++i)
        EXPECT_NEAR(hessians[1][i] - hessians[0][i], 50.0f * M[i], 1e-3f * (1e4f * M[i] + 1.0f)) << i;
    ASSERT_EQ(residuals[0].size(), residuals[1].size());
    for (size_t i = 0; i < residuals[0].size(); ++i) EXPECT_FLOAT_EQ(residuals[1][i], residuals[0][i]) << i;
}


// The node state operations of the actor reach a shell: positions set in the actor frame become
// displacements from rest, velocities are stored, and Reset returns both to zero.
TEST_F(ShellActorTest, NodeStateSettersAndReset) {
    Error error;
    Actor* actor = Create(TriangleParams(), error);
    ASSERT_NE(actor, nullptr) << Message(error);
    const std::vector<float> positions = {0.1f, 0, 0, 1.1f, 0, 0, 0.1f, 1, 0.2f};
    actor->SetNodePositionsLocal(Span<const float>(positions.data(), positions.size()), error);
    const std::vector<float> velocities(9, 2.0f);
    actor->SetNodeVelocitiesLocal(Span<const float>(velocities.data(), velocities.size()), error);
    ASSERT_TRUE(error.IsOK()) << Message(error);
    const Span<const float> u = actor->GetDisplacements(error);
    ASSERT_EQ(u.size(), 9u);
    const float expected[9] = {0.1f, 0, 0, 0.1f, 0, 0, 0.1f, 0, 0.2f};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(u[size_t(i)], expected[i], 1e-7f) << i;
    const auto& v = Registry().get<shell::VelocitySlice<TimeStep::Current>>(Entity(actor)).value;
    for (int i = 0; i < 9; ++i) EXPECT_EQ(v(i), 2.0f) << i;
    actor->Reset(error);
    ASSERT_TRUE(error.IsOK()) << Message(error);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(Displacements(actor)(i), 0.0f) << i;
        EXPECT_EQ(v(i), 0.0f) << i;
    }
}

}  // namespace shell_actor_test
}  // namespace tavik
