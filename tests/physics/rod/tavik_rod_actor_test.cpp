#include <gtest/gtest.h>

#include "physics/rod/rod_fixtures.h"
#include "support/backward_euler_turn.h"

#include <actor/tavik_actor_convergence.h>
#include <world/tavik_discretization_components.h>
#include <contact/tavik_contact_components.h>
#include <contact/tavik_point_cloud_contact.h>
#include <rod/tavik_rod_assembly.h>
#include <rod/tavik_rod_hooks.h>
#include <rod/tavik_rod_init.h>
#include <world/tavik_common_components.h>
#include <world/tavik_simulation.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

namespace tavik {
namespace rod_actor_test {

using test::RodSceneFixture;

std::string Message(const Error& error) { return error.message != nullptr ? error.message : ""; }

class RodActorTest : public RodSceneFixture {
protected:
    // two nodes 2 apart, density 3: mass 6
    experimental::RodActorParams TwoNodeParams() {
        experimental::RodActorParams params = Params(test::PolylineOf({{0, 0, 0}, {2, 0, 0}}, false));
        params.material.linearDensity = 3;
        return params;
    }
};

// From rest, one backward Euler step of h moves every node by h^2 g and leaves the twists at zero:
// the lumped inertia and gravity agree for a translation, which nothing elastic resists. A rod
// turned by 90 degrees about z falls along its own -x: gravity enters its frame as R^T g.
TEST_F(RodActorTest, OneStepFromRestFallsByHSquaredG) {
    struct Case {
        Quaternion rotation;
        NdArray<float, 3> local;
    };
    const float s = std::sin(0.25f * 3.14159265f), c = std::cos(0.25f * 3.14159265f);
    const Case cases[] = {{Quaternion{0, 0, 0, 1}, {0, -0.00098f, 0}}, {Quaternion{0, 0, s, c}, {-0.00098f, 0, 0}}};
    std::vector<Actor*> actors;
    for (const Case& k : cases) {
        experimental::RodActorParams params = TwoNodeParams();
        params.worldFromLocal.rotation = k.rotation;
        Error error;
        actors.push_back(Create(params, error));
        ASSERT_TRUE(error.IsOK()) << Message(error);
        ASSERT_NE(actors.back(), nullptr);
        EXPECT_EQ(actors.back()->GetType(), ActorType::Rod);
        EXPECT_NEAR(actors.back()->GetMass(error), 6.0f, 1e-6f);
        EXPECT_EQ(actors.back()->GetNumDofs(), 8);
    }
    scene->Step(0.01);
    for (size_t a = 0; a < actors.size(); ++a) {
        const RodPose& pose = Pose(actors[a]);
        ASSERT_EQ(pose.displacements.Rows(), 8);
        for (int i = 0; i < 8; ++i) {
            const float expected = i % 4 == 3 ? 0.0f : cases[a].local[size_t(i % 4)];
            EXPECT_NEAR(pose.displacements(i), expected, 2e-8f) << a << " " << i;
        }
        // a translation keeps the frame
        const auto& rest = Registry().get<CReferenceElementFrameAxes>(test::EntityOf(actors[a])).axes;
        for (size_t d = 0; d < 3; ++d) EXPECT_NEAR(pose.frameAxes[0][d], rest[0][d], 1e-6f);
        EXPECT_EQ(actors[a]->GetConvergenceStatus(), ConvergenceStatus::Converged);
    }
}

// A free steel rod (1 m, 1 cm radius, ten elements) set turning at 2 rad/s about an axis across it
// through its middle, without gravity: ten steps of 10 ms turn it as backward Euler turns a stiff
// body (test::BackwardEulerTurn) within 0.5%, straight, every step Converged, its frames still across
// their edges; started where it stood, the rod turned 0.059 rad of 0.2, 7 of 10 steps NotConverged.
TEST_F(RodActorTest, ATurningSteelRodTurnsAsBackwardEulerTurnsARigidBody) {
    scene->SetGravity({0, 0, 0});
    const double radius = 0.01, E = 2e11, area = 3.14159265358979 * radius * radius, I = area * radius * radius / 4;
    experimental::RodActorParams params = Params(test::PolylineOf(test::StraightNodes(10, 1.0f), false));
    params.material.linearDensity = float(7800 * area);
    params.material.rotationalInertia = float(7800 * 2 * I);
    params.material.axialStiffness = float(E * area);
    params.material.torsionalStiffness = float(E / 2.6 * 2 * I);
    params.material.flexuralStiffness = {float(E * I), float(E * I)};
    Error error;
    Actor* actor = Create(params, error);
    ASSERT_NE(actor, nullptr) << Message(error);
    const double omega = 2, dt = 0.01;
    std::vector<float> v;
    for (int i = 0; i <= 10; ++i) v.insert(v.end(), {0, float(omega * (0.1 * i - 0.5)), 0, 0});
    actor->SetNodeVelocitiesLocal(v, error);
    ASSERT_TRUE(error.IsOK()) << Message(error);
    for (int k = 1; k <= 10; ++k) {
        scene->Step(float(dt));
        EXPECT_EQ(actor->GetConvergenceStatus(), ConvergenceStatus::Converged) << "step " << k;
    }
    const double expected = test::BackwardEulerTurn(omega, dt, 10);
    const RodPose& pose = Pose(actor);
    const auto node = [&](int i, int c) { return 0.1 * i * (c == 0) + double(pose.displacements(4 * i + c)); };
    for (int i = 0; i < 10; ++i) {
        const double edge[3] = {node(i + 1, 0) - node(i, 0), node(i + 1, 1) - node(i, 1), node(i + 1, 2) - node(i, 2)};
        // each element turned as the whole, and its frame axis across it
        EXPECT_NEAR(std::atan2(edge[1], edge[0]), expected, 0.005 * expected) << "element " << i;
        const auto& a = pose.frameAxes[size_t(i)];
        EXPECT_NEAR((a[0] * edge[0] + a[1] * edge[1] + a[2] * edge[2]) / 0.1, 0.0, 1e-5) << "element " << i;
    }
}

// A ring (a closed rod, curved at rest) falls the same: its rest curvature is the reference, so
// a translation costs no bending, and every node moves by h^2 g with the frames unchanged.
TEST_F(RodActorTest, ARingFallsWithoutBending) {
    std::vector<NdArray<float, 3>> ring;
    for (int i = 0; i < 12; ++i) {
        const float a = 2 * 3.14159265f * float(i) / 12;
        ring.push_back({std::cos(a), 0, std::sin(a)});
    }
    Error error;
    Actor* actor = Create(Params(test::PolylineOf(ring, true)), error);
    ASSERT_NE(actor, nullptr) << Message(error);
    const RodPose& pose = Pose(actor);
    const std::vector<NdArray<float, 3>> axes(pose.frameAxes.begin(), pose.frameAxes.end());
    scene->Step(0.01);
    EXPECT_EQ(actor->GetConvergenceStatus(), ConvergenceStatus::Converged);
    for (int i = 0; i < 12; ++i) {
        EXPECT_NEAR(pose.displacements(4 * i), 0.0f, 1e-7f) << i;
        EXPECT_NEAR(pose.displacements(4 * i + 1), -0.00098f, 1e-7f) << i;
        EXPECT_NEAR(pose.displacements(4 * i + 2), 0.0f, 1e-7f) << i;
        EXPECT_NEAR(pose.displacements(4 * i + 3), 0.0f, 1e-6f) << i;
        for (size_t d = 0; d < 3; ++d) EXPECT_NEAR(pose.frameAxes[size_t(i)][d], axes[size_t(i)][d], 1e-5f) << i;
    }
}

// Sizes, stencils, masses, inertias and the matrix of open and closed rods.
TEST_F(RodActorTest, SizesStencilsAndMasses) {
    struct Case {
        std::vector<NdArray<float, 3>> nodes;
        bool closed;
        std::vector<std::vector<int>> stencils;
        int solutionSize;
    };
    const Case cases[] = {
        {{{0, 0, 0}, {2, 0, 0}}, false, {{0, 1}, {1}}, 11},
        {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, true, {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}}, 21},
        {test::StraightNodes(4, 2.0f), false, {{0, 1, 2}, {1, 2, 3}, {2, 3, 4}, {3, 4}, {4}}, 20 + 12},
    };
    for (const Case& k : cases) {
        experimental::RodActorParams params = Params(test::PolylineOf(k.nodes, k.closed));
        params.material.linearDensity = 2;
        params.material.rotationalInertia = 0.5f;
        Error error;
        Actor* actor = Create(params, error);
        ASSERT_NE(actor, nullptr) << Message(error);
        const entt::entity e = test::EntityOf(actor);
        const int n = int(k.nodes.size());
        EXPECT_EQ(Registry().get<CActorDofInfo>(e).dofsSize, 4 * n);
        EXPECT_EQ(Registry().get<CActorDofInfo>(e).posesSize, k.solutionSize);
        const CLocal2GlobalMap& map = Registry().get<CLocal2GlobalMap>(e);
        ASSERT_EQ(map.GetNumElements(), int(k.stencils.size()));
        const Span<const int> padded = map.GetPaddedGlobalIndices();
        for (size_t s = 0; s < k.stencils.size(); ++s)
            for (int slot = 0; slot < 3; ++slot) {
                const int node = slot < int(k.stencils[s].size()) ? k.stencils[s][size_t(slot)] : k.stencils[s][0];
                for (int d = 0; d < 4; ++d) EXPECT_EQ(padded[12 * s + size_t(4 * slot + d)], 4 * node + d) << s;
            }
        // masses: half of each touching element's length times the density; inertias per element
        double length = 0;
        std::vector<double> expected(size_t(n), 0.0);
        const int m = k.closed ? n : n - 1;
        const auto& inertias = Registry().get<CElementRotationalInertias>(e).values;
        ASSERT_EQ(int(inertias.size()), m);
        for (int i = 0; i < m; ++i) {
            const NdArray<float, 3>& a = k.nodes[size_t(i)];
            const NdArray<float, 3>& b = k.nodes[size_t((i + 1) % n)];
            const double L = std::sqrt(double(b[0] - a[0]) * (b[0] - a[0]) + double(b[1] - a[1]) * (b[1] - a[1]) +
                                       double(b[2] - a[2]) * (b[2] - a[2]));
            length += L;
            expected[size_t(i)] += L;
            expected[size_t((i + 1) % n)] += L;
            EXPECT_NEAR(inertias[size_t(i)], 0.5 * L, 1e-6);
        }
        const auto& masses = Registry().get<CNodalMasses>(e).values;
        for (int i = 0; i < n; ++i) EXPECT_NEAR(masses[size_t(i)], expected[size_t(i)], 1e-6);
        EXPECT_NEAR(actor->GetMass(error), 2 * length, 1e-5);
        const auto* hessian = std::get_if<BlockSparseMatrix<float, 4>>(&Registry().get<CActorSnle>(e).fullDResidual);
        ASSERT_NE(hessian, nullptr);
        EXPECT_EQ(Registry().get<CActorSnle>(e).fullPreconditionerType, PreconditionerType::ILU0);
        EXPECT_EQ(Registry().get<CColliderInfo>(e).type, ColliderType::None);
        EXPECT_TRUE(Registry().all_of<TagUseContact>(e));
    }
}

TEST_F(RodActorTest, CreationRefusals) {
    const int before = scene->GetNumActors();
    {
        Error error;
        EXPECT_EQ(experimental::CreateRodActor(nullptr, TwoNodeParams(), error), nullptr);
        EXPECT_EQ(Message(error), "Invalid scene");
        Error other;
        EXPECT_EQ(Create(Params(test::MakeSphere()), other), nullptr);
        EXPECT_EQ(Message(other), "Cannot create actor. Requires a PolylineShape.");
    }
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Bad {
        void (*set)(experimental::RodMaterialParams&, float);
        float value;
        const char* message;
    };
    using M = experimental::RodMaterialParams;
    const Bad bad[] = {
        {[](M& m, float v) { m.axialStiffness = v; }, 0, "Invalid axial stiffness"},
        {[](M& m, float v) { m.axialStiffness = v; }, nan, "Invalid axial stiffness"},
        {[](M& m, float v) { m.axialStiffness = v; }, inf, "Invalid axial stiffness"},
        {[](M& m, float v) { m.torsionalStiffness = v; }, -1, "Invalid torsional stiffness"},
        {[](M& m, float v) { m.flexuralStiffness[1] = v; }, -1, "Invalid flexural stiffness"},
        {[](M& m, float v) { m.flexuralStiffness[0] = v; }, nan, "Invalid flexural stiffness"},
        {[](M& m, float v) { m.linearDensity = v; }, 0, "Invalid linear density"},
        {[](M& m, float v) { m.linearDensity = v; }, inf, "Invalid linear density"},
        {[](M& m, float v) { m.rotationalInertia = v; }, -1, "Invalid rotational inertia"},
        {[](M& m, float v) { m.rotationalInertia = m.torsionalStiffness = v; }, 0,
         "Rotational inertia and torsional stiffness cannot both be zero."},
        {[](M& m, float v) { m.massDampingCoefficient = v; }, inf, "Invalid mass damping coefficient"},
        {[](M& m, float v) { m.massDampingCoefficient = v; }, -1, "Invalid mass damping coefficient"},
        {[](M& m, float v) { m.stiffnessDampingCoefficient = v; }, nan, "Invalid stiffness damping coefficient"},
        // two bad fields: the earlier check wins
        {[](M& m, float v) { m.linearDensity = v, m.flexuralStiffness[0] = -1; }, 0, "Invalid flexural stiffness"},
    };
    for (const Bad& b : bad) {
        experimental::RodActorParams params = TwoNodeParams();
        b.set(params.material, b.value);
        Error error;
        EXPECT_EQ(Create(params, error), nullptr) << b.message;
        EXPECT_EQ(Message(error), b.message);
    }
    for (ColliderType type : {ColliderType::Sphere, ColliderType::Box, ColliderType::Mesh, ColliderType::Plane,
                              ColliderType::Sdf}) {
        experimental::RodActorParams params = TwoNodeParams();
        params.colliderType = type;
        Error error;
        EXPECT_EQ(Create(params, error), nullptr);
        EXPECT_EQ(Message(error), "Collider type not supported for rod actors.") << int(type);
    }
    {
        experimental::RodActorParams params = TwoNodeParams();
        params.useVisualMeshContact = true;
        Error error;
        EXPECT_EQ(Create(params, error), nullptr);
        EXPECT_EQ(Message(error), "useVisualMeshContact requires a rod shape with visual mesh and embedding data.");
    }
    {
        // contact settings are checked as for the other kinds
        experimental::RodActorParams params = TwoNodeParams();
        params.contact.penaltyCoefficient = nan;
        Error error;
        EXPECT_EQ(Create(params, error), nullptr);
        EXPECT_EQ(Message(error), "Contact penalty coefficient (penaltyCoefficient) is nan (not a number): it must be in (0, 1e+15] Pa/m.");
    }
    EXPECT_EQ(scene->GetNumActors(), before);
    EXPECT_EQ(scene->GetRegistry().storage<TagRodActor>().size(), 0u);
    // zero twist inertia with a twist stiffness is accepted, and so is the reverse; so are -0 dampings
    for (const auto& [inertia, torsion] : {std::pair{0.0f, 1.0f}, std::pair{1.0f, 0.0f}}) {
        experimental::RodActorParams params = TwoNodeParams();
        params.material.rotationalInertia = inertia;
        params.material.torsionalStiffness = torsion;
        params.material.massDampingCoefficient = -0.0f;
        Error error;
        EXPECT_NE(Create(params, error), nullptr) << Message(error);
    }
}

// Auto is the point-cloud collider: one point per node weighted by half of each touching element.
TEST_F(RodActorTest, AutoColliderIsAPointCloudOfTheNodes) {
    experimental::RodActorParams params = Params(test::PolylineOf(test::StraightNodes(2, 2.0f), false));
    params.colliderType = ColliderType::Auto;
    Error error;
    Actor* actor = Create(params, error);
    ASSERT_NE(actor, nullptr) << Message(error);
    const entt::entity e = test::EntityOf(actor);
    EXPECT_EQ(Registry().get<CColliderInfo>(e).type, ColliderType::PointCloud);
    EXPECT_EQ(Registry().get<CPointCloudColliderParams>(e).integralDim, 1);
    EXPECT_EQ(Registry().get<CColliderPointCloudDiscretization>(e).GetNumColliderPoints(), 3);
    const auto& weights = Registry().get<CNodalWeights>(e).weights;
    ASSERT_EQ(weights.size(), 3u);
    EXPECT_NEAR(weights[0], 0.5f, 1e-6f);
    EXPECT_NEAR(weights[1], 1.0f, 1e-6f);
    EXPECT_NEAR(weights[2], 0.5f, 1e-6f);
    // the two-point rule samples the centre line twice per element
    EXPECT_EQ(Registry().get<CContactSamples<TimeStep::Current>>(e).samples.positions.size(), 4u);
}

// An open rod fixes its last twist entry every step; a world target at a node's rest position
// (identity root) is a zero local displacement; a twist condition is a zero value.
TEST_F(RodActorTest, PreStepTurnsConditionsIntoLocalDisplacements) {
    const std::vector<NdArray<float, 3>> nodes = test::StraightNodes(2, 2.0f);
    Error error;
    Actor* open = Create(Params(test::PolylineOf(nodes, false)), error);
    ASSERT_NE(open, nullptr) << Message(error);
    const entt::entity e = test::EntityOf(open);
    PreStepRodActorAsync(Registry(), e);
    const CDirichletBC<float>& bc = Registry().get<CDirichletBC<float>>(e);
    ASSERT_EQ(bc.dofIndices.size(), 1u);
    EXPECT_EQ(bc.dofIndices[0], 11);
    EXPECT_EQ(bc.poseValues[0], 0.0f);
    EXPECT_FALSE(bc.colValueIndices.empty());

    const std::vector<int32_t> dofs = {4, 5, 6, 7, 8, 9, 10};
    const std::vector<float> targets = {1, 0, 0, 0, 2.5f, 1, 0};
    open->AddBoundaryConditionDofsWorld(Span<const int32_t>(dofs.data(), dofs.size()),
                                        Span<const float>(targets.data(), targets.size()), error);
    ASSERT_TRUE(error.IsOK()) << Message(error);
    PreStepRodActorAsync(Registry(), e);
    ASSERT_EQ(bc.dofIndices.size(), 8u);
    const float expected[] = {0, 0, 0, 0, 0.5f, 1, 0, 0};
    for (size_t i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(bc.poseValues[i], expected[i]) << i;
    EXPECT_EQ(bc.dofIndices[7], 11);

    const std::vector<NdArray<float, 3>> loop = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    Actor* closed = Create(Params(test::PolylineOf(loop, true)), error);
    ASSERT_NE(closed, nullptr) << Message(error);
    PreStepRodActorAsync(Registry(), test::EntityOf(closed));
    EXPECT_TRUE(Registry().get<CDirichletBC<float>>(test::EntityOf(closed)).dofIndices.empty());
}

// Gathering a pose into the solution layout and scattering it back reproduces it bit for bit.
TEST_F(RodActorTest, SolutionRoundTrip) {
    Error error;
    Actor* actor = Create(Params(test::PolylineOf(test::StraightNodes(3, 1.0f), false)), error);
    ASSERT_NE(actor, nullptr) << Message(error);
    auto& pose = Registry().get<CRodPose<TimeStep::Current>>(test::EntityOf(actor));
    for (int i = 0; i < 16; ++i) pose.value.displacements(i) = 0.1f * float(i) - 0.3f;
    for (size_t e = 0; e < 3; ++e) pose.value.frameAxes[e] = {0.6f, 0.0f, 0.8f + float(e)};
    const RodPose saved = pose.value;
    std::vector<float> solution(25, -1.0f);
    rod::EntityGetSolution(rod::SolutionView(solution.data(), 25), pose);
    EXPECT_EQ(solution[16 + 3 * 2 + 2], 2.8f);
    for (int i = 0; i < 16; ++i) pose.value.displacements(i) = 0;
    for (auto& a : pose.value.frameAxes) a = {0, 0, 0};
    rod::EntitySetSolution(rod::ConstVectorView(solution.data(), 25), pose);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(pose.value.displacements(i), saved.displacements(i));
    for (size_t e = 0; e < 3; ++e) EXPECT_EQ(pose.value.frameAxes[e], saved.frameAxes[e]);
}

// The DoF positions of a rod are its displacements and twists, not a rigid frame.
TEST_F(RodActorTest, DofPositionsAreDisplacementsAndTwists) {
    Error error;
    Actor* actor = Create(Params(test::PolylineOf(test::StraightNodes(3, 1.0f), false)), error);
    ASSERT_NE(actor, nullptr) << Message(error);
    auto& pose = Registry().get<CRodPose<TimeStep::Current>>(test::EntityOf(actor));
    for (int i = 0; i < 16; ++i) pose.value.displacements(i) = 0.25f * float(i) - 1.0f;
    std::vector<float> all(16, -7.0f);
    actor->GetDofPositions({}, Span<float>(all.data(), all.size()), error);
    ASSERT_TRUE(error.IsOK()) << Message(error);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(all[size_t(i)], pose.value.displacements(i)) << i;
    const std::vector<int32_t> some = {7, 2};
    std::vector<float> two(2);
    actor->GetDofPositions(Span<const int32_t>(some.data(), 2), Span<float>(two.data(), 2), error);
    EXPECT_EQ(two[0], pose.value.displacements(7));
    EXPECT_EQ(two[1], pose.value.displacements(2));
}

// A run (4k, 4k + 1, 4k + 2) is one world force on node k; a lone displacement DoF a force along its
// axis on that node; a twist DoF a torque, not rotated.
TEST(RodExternalForces, NodeVectorsLoneComponentsAndTorques) {
    TransformRT T;
    T.rotation = Quaternion{0, 0, std::sin(0.25f * 3.14159265f), std::cos(0.25f * 3.14159265f)};  // 90 deg about z
    const std::vector<float> u = {0, 0, 0, 0, 0.1f, 0.2f, 0.3f, 0.7f};
    const rod::ConstVectorView view(u.data(), 8, 1);
    struct Case {
        std::vector<int> dofs;
        std::vector<float> forces;
        std::vector<float> residual;
    };
    // R^T takes world (1, 2, 3) to local (2, -1, 3)
    const Case cases[] = {{{4, 5, 6}, {1, 2, 3}, {0, 0, 0, 0, -2, 1, -3, 0}},
                          {{5}, {2}, {0, 0, 0, 0, -2, 0, 0, 0}},
                          {{7}, {5}, {0, 0, 0, 0, 0, 0, 0, -5}}};
    for (const Case& c : cases) {
        CExternalForces forces;
        forces.dofs = c.dofs;
        forces.forces = c.forces;
        std::vector<float> r(8, 0.0f);
        rod::ResidualView residual(r.data(), 8);
        double objective = 0;
        rod::AddExternalForces(forces, T, view, &objective, &residual);
        double expected = 0;
        for (int i = 0; i < 8; ++i) {
            EXPECT_NEAR(r[size_t(i)], c.residual[size_t(i)], 1e-6f) << i;
            expected += double(u[size_t(i)]) * c.residual[size_t(i)];
        }
        EXPECT_NEAR(objective, expected, 1e-6);
    }
}

}  // namespace rod_actor_test
}  // namespace tavik

namespace tavik {
namespace rod_actor_test {

// The visual mesh of a rod is skinned to its elements, W influences per vertex: a rod shape whose
// skinning names an element the rod lacks, or gives the wrong number of influences, is refused
// when the shape is made, before the embedding reads it.
TEST_F(RodActorTest, RodVisualSkinningIsCheckedAtShapeCreation) {
    struct Case {
        std::vector<int32_t> indices;
        std::vector<float> weights;
        const char* message;
    };
    const Case cases[] = {
        {{0, 1, 1}, {1, 1, 1}, nullptr},
        {{0, 1, 2}, {1, 1, 1}, "Mesh skinning contains one or more out-of-bounds indices."},
        {{0, -1, 1}, {1, 1, 1}, "Mesh skinning contains one or more out-of-bounds indices."},
        {{0, 1}, {1, 1},
         "Mesh skinning weights array length is incorrect. Must be the number of nodes times the number of values per "
         "node."},
    };
    for (const Case& c : cases) {
        ModelData model;
        MeshData& mesh = model.mesh.emplace();
        mesh.nodesPerElement = 2;
        for (float v : {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 2.0f, 0.0f, 0.0f}) mesh.coordinates.emplace_back(v);
        for (int32_t i : {0, 1, 1, 2}) mesh.connectivity.emplace_back(i);
        MeshData& visual = model.visualMesh.emplace();
        visual.nodesPerElement = 3;
        for (float v : {0.0f, 0.1f, 0.0f, 1.0f, 0.1f, 0.0f, 2.0f, 0.1f, 0.1f}) visual.coordinates.emplace_back(v);
        for (int32_t i : {0, 1, 2}) visual.connectivity.emplace_back(i);
        SkinningData& skinning = visual.skinning.emplace();
        skinning.weightsPerNode = 1;
        skinning.indices.assign(c.indices.begin(), c.indices.end());
        skinning.weights.assign(c.weights.begin(), c.weights.end());
        Error error;
        const ShapeHandle shape = context->CreateModelShape(model, error);
        if (c.message == nullptr) {
            EXPECT_TRUE(error.IsOK()) << Message(error);
            experimental::RodActorParams params;
            params.shape = shape;
            Actor* actor = Create(params, error);
            ASSERT_NE(actor, nullptr) << Message(error);
            EXPECT_TRUE(Registry().all_of<CRodVisualMeshEmbedding>(test::EntityOf(actor)));
        } else {
            EXPECT_EQ(Message(error), c.message);
            EXPECT_EQ(shape.value, 0u);
        }
    }
}

}  // namespace rod_actor_test
}  // namespace tavik

namespace tavik {
namespace rod_actor_test {

// The rod's captured state (its current pose and its pose history) brings a run back: after a
// restore the same steps give the same pose bit for bit.
TEST_F(RodActorTest, CaptureRestoreRepeatsTheSteps) {
    experimental::RodActorParams params = Params(test::PolylineOf(test::StraightNodes(6, 1.0f), false));
    Error error;
    Actor* actor = Create(params, error);
    ASSERT_NE(actor, nullptr) << Message(error);
    const std::vector<int32_t> dofs = {0, 1, 2, 3, 4, 5, 6};
    const std::vector<float> values = {0, 0, 0, 0, 1.0f / 6, 0, 0};
    actor->AddBoundaryConditionDofsWorld(Span<const int32_t>(dofs.data(), dofs.size()),
                                         Span<const float>(values.data(), values.size()), error);
    for (int step = 0; step < 5; ++step) scene->Step(0.01);
    const StateHandle state = scene->CaptureState(error);
    ASSERT_TRUE(error.IsOK()) << Message(error);
    const auto run = [&] {
        for (int step = 0; step < 5; ++step) scene->Step(0.01);
        const RodPose& pose = Pose(actor);
        std::vector<float> out(pose.displacements.data(), pose.displacements.data() + pose.displacements.Rows());
        for (const NdArray<float, 3>& a : pose.frameAxes) out.insert(out.end(), a.begin(), a.end());
        return out;
    };
    const std::vector<float> first = run();
    scene->RestoreState(state, true, error);
    ASSERT_TRUE(error.IsOK()) << Message(error);
    const std::vector<float> second = run();
    ASSERT_EQ(first.size(), second.size());
    EXPECT_EQ(0, std::memcmp(first.data(), second.data(), first.size() * sizeof(float)));
    EXPECT_LT(first[4 * 6 + 1], -1e-3f);  // the free end sagged
}

}  // namespace rod_actor_test
}  // namespace tavik

namespace tavik {
namespace rod_actor_test {

// Convergence weights of a straight rod at rest under gravity g: a translation weighs
// 1 / (g^2 M m_i); a twist, with no curvature to bend, weighs r^2 / (g^2 J_total J_i) with
// r^2 = rotationalInertia / linearDensity; the twist slot of the last node of an open rod weighs
// nothing. A bent rod's twists weigh at least what its curvature gives them.
TEST_F(RodActorTest, ConvergenceWeightsFromMassesAndInertias) {
    experimental::RodActorParams params = Params(test::PolylineOf({{0, 0, 0}, {1, 0, 0}, {3, 0, 0}}, false));
    params.material.linearDensity = 2;
    params.material.rotationalInertia = 0.5f;
    Error error;
    Actor* actor = Create(params, error);
    ASSERT_NE(actor, nullptr) << Message(error);
    const entt::entity e = test::EntityOf(actor);
    CActorConvergenceWeights weights;
    UpdateActorConvergenceWeights(Registry(), e, Registry().get<CActorSnle>(e), weights);
    ASSERT_TRUE(weights.isValid);
    ASSERT_EQ(weights.values.Rows(), 12);
    const double g2 = 9.8 * 9.8, M = 2 * 3.0, Jtotal = 0.5 * 3.0, r2 = 0.5 / 2;
    const double masses[] = {1, 3, 2}, inertias[] = {0.5, 1.0};
    for (int i = 0; i < 3; ++i) {
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(weights.values(4 * i + c), 1 / (g2 * M * masses[i]), 1e-6 / (g2 * M * masses[i])) << i;
        const double twist = i < 2 ? r2 / (g2 * Jtotal * inertias[i]) : 0.0;
        EXPECT_NEAR(weights.values(4 * i + 3), twist, 1e-6 * std::max(twist, 1.0)) << i;
    }
    // bent at node 1 by a quarter turn: the first twist now has a bending scale of its own
    auto& pose = Registry().get<CRodPose<TimeStep::Current>>(e).value;
    pose.displacements(8) = -2;
    pose.displacements(9) = 2;
    CActorConvergenceWeights bent;
    UpdateActorConvergenceWeights(Registry(), e, Registry().get<CActorSnle>(e), bent);
    // node 0 and 1 average curvatures (0 and 2 / 1.5, binormal along z) and the change from rest
    // weighted by max(F) / T
    const double kbar = 0.5 * (2.0 / 1.5);
    const double rho = std::max(params.material.flexuralStiffness[0], params.material.flexuralStiffness[1]) /
                       params.material.torsionalStiffness;
    const double bend = (kbar + rho * kbar) * (kbar + rho * kbar) / (g2 * M) / (0.5 * (1 + 3));
    EXPECT_NEAR(bent.values(3), std::max(bend, r2 / (g2 * Jtotal * inertias[0])), 1e-5 * bend);
}

}  // namespace rod_actor_test
}  // namespace tavik
