#include <gtest/gtest.h>

#include "physics/soft/soft_fixtures.h"
#include "soft/tavik_soft_recentering.h"

#include <contact/tavik_deformable_async_response.h>
#include <contact/tavik_query_updates.h>
#include <ecs/tavik_ecs_invoker.h>
#include <soft/tavik_soft_contact.h>
#include <world/tavik_common_components.h>
#include <world/tavik_simulation.h>
#include <tavik/actor.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace tavik {
namespace soft_contact_test {

class SoftOnPlaneTest : public test::SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        test::AddGroundPlane(*context, *scene);
    }
    entt::registry& R() { return scene->GetRegistry(); }
    // A unit cube of n^3 cells (default material) with its lowest face at height y.
    Actor* Cube(int n, float y) {
        SoftActorParams params;
        params.shape = test::Register(*static_cast<ContextImpl*>(context), test::CubeShape(n));
        params.worldFromLocal.translation = {0, y, 0};
        Error error;
        Actor* cube = scene->CreateSoftActor(params, error);
        EXPECT_NE(cube, nullptr) << error.message;
        return cube;
    }
    // the mean world height of the nodes
    float CentroidY(const Actor* actor) {
        const entt::entity e = entt::entity(uint32_t(actor->GetHandle().value));
        const auto& x = R().get<soft::DisplacementSlice<TimeStep::Current>>(e).value;
        const Span<const NdArray<float, 3>> X = R().get<CSimplicialMesh>(e).mesh->GetCoordinates();
        const TransformRT& root = R().get<CRootTransform>(e).worldFromLocal;
        double sum = 0;
        for (size_t i = 0; i < X.size(); ++i)
            sum += TransformPoint(root, {X[i][0] + x(int(3 * i)), X[i][1] + x(int(3 * i + 1)), X[i][2] + x(int(3 * i + 2))})[1];
        return float(sum / double(X.size()));
    }
};

// A unit soft cube (default material) dropped from 0.2 m comes to rest on the plane: its nodes'
// mean height settles at 0.5 less its own compression and the penalty depth. The solves are
// converged: stopped after the default four iterations, the bounce on the penalty keeps going.
TEST_F(SoftOnPlaneTest, ADroppedCubeComesToRest) {
    Actor* cube = Cube(3, 0.2f);
    ASSERT_NE(cube, nullptr);
    Error error;
    SolverParams solver = scene->GetSolverParams();
    solver.nonLinearSolver.maxIter = 30;
    scene->SetSolverParams(solver, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    for (int step = 0; step < 280; ++step) scene->Step(0.01);
    const float settled = CentroidY(cube);
    EXPECT_GE(settled, 0.47f);
    EXPECT_LE(settled, 0.51f);
    for (int step = 0; step < 20; ++step) scene->Step(0.01);
    EXPECT_NEAR(CentroidY(cube), settled, 1e-3f);
    EXPECT_EQ(cube->GetConvergenceStatus(), ConvergenceStatus::Converged);
}

// Far from every collider the response is empty and the block holds the body terms only.
TEST_F(SoftOnPlaneTest, NoCollisionLeavesAnEmptyResponse) {
    Actor* cube = Cube(1, 5.0f);
    ASSERT_NE(cube, nullptr);
    scene->Step(0.01);
    const auto& response =
        R().get<CDeformablePointAsyncCollisionsResponse>(entt::entity(uint32_t(cube->GetHandle().value)));
    EXPECT_TRUE(response.samples.empty());
    EXPECT_TRUE(response.activeElements.empty());
}

// The bounds systems write the current bounds from the displacement of their own time slice: a
// stage-start displacement raised by 0.5 raises the box of the stage-start form only.
TEST_F(SoftOnPlaneTest, BoundsFormsReadTheirOwnTimeSlice) {
    Actor* cube = Cube(1, 3.0f);
    ASSERT_NE(cube, nullptr);
    for (int step = 0; step < 5; ++step) scene->Step(0.02);
    const entt::entity e = entt::entity(uint32_t(cube->GetHandle().value));
    auto& stage = R().get<soft::DisplacementSlice<TimeStep::StageStart>>(e).value;
    for (int i = 1; i < stage.Rows(); i += 3) stage(i) += 0.5f;
    const Span<const NdArray<float, 3>> X = R().get<CSimplicialMesh>(e).mesh->GetCoordinates();
    const auto expectBox = [&](const auto& u, const char* slice) {
        float lo = 1e30f, hi = -1e30f;
        for (size_t i = 0; i < X.size(); ++i) {
            lo = std::min(lo, X[i][1] + u(int(3 * i + 1)));
            hi = std::max(hi, X[i][1] + u(int(3 * i + 1)));
        }
        const Aabb box = GetAabb(R().get<CBoundingVolume<TimeStep::Current>>(e).localShape);
        EXPECT_NEAR(box.min[1], lo, 1e-5f) << slice;
        EXPECT_NEAR(box.max[1], hi, 1e-5f) << slice;
        return lo;
    };
    ASSERT_TRUE(ecs::TryInvokeOnEntity(&soft::UpdateBounds<TimeStep::StageStart>, R(), e));
    const float stageLow = expectBox(stage, "stage start");
    ASSERT_TRUE(ecs::TryInvokeOnEntity(&soft::UpdateBounds<TimeStep::Current>, R(), e));
    const float currentLow = expectBox(R().get<soft::DisplacementSlice<TimeStep::Current>>(e).value, "current");
    EXPECT_NEAR(stageLow - currentLow, 0.5f, 1e-4f);
}

// With explicit normals the stage-start detection runs on stage-start bounds, and a dropped cube
// still lands and rests.
TEST_F(SoftOnPlaneTest, ADroppedCubeRestsWithExplicitNormals) {
    Actor* cube = Cube(2, 0.2f);
    ASSERT_NE(cube, nullptr);
    Error error;
    SolverParams solver = scene->GetSolverParams();
    solver.nonLinearSolver.maxIter = 30;
    solver.experimentalEval.explicitNormals = true;
    solver.experimentalEval.implicitNormalForceForDissipation = false;
    scene->SetSolverParams(solver, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    for (int step = 0; step < 300; ++step) scene->Step(0.01);
    const float settled = CentroidY(cube);
    EXPECT_GE(settled, 0.45f);
    EXPECT_LE(settled, 0.51f);
}

// A cube resting on the plane: the contact forces gathered on its nodes, only nodes of its lowest
// face, carry its weight (density 1000 kg/m^3 times the unit volume, times g) and add up to the
// total contact force the plane exerts.
TEST_F(SoftOnPlaneTest, NodeContactForcesOfARestingCubeCarryItsWeight) {
    Actor* cube = Cube(2, 0.01f);
    ASSERT_NE(cube, nullptr);
    Error error;
    SolverParams solver = scene->GetSolverParams();
    solver.nonLinearSolver.maxIter = 30;
    scene->SetSolverParams(solver, error);
    cube->RegisterQuery(QueryType::NodeContactForces, error);
    cube->RegisterQuery(QueryType::TotalContactForce, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // the undamped cube rings on the penalty for a few seconds before it rests
    for (int step = 0; step < 400; ++step) scene->Step(0.01);
    const Span<const NodeContactForce> forces = cube->GetNodeContactForces(error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    ASSERT_FALSE(forces.empty());
    const entt::entity e = entt::entity(uint32_t(cube->GetHandle().value));
    const Span<const NdArray<float, 3>> X = R().get<CSimplicialMesh>(e).mesh->GetCoordinates();
    double sum[3] = {0, 0, 0};
    for (const NodeContactForce& f : forces) {
        ASSERT_GE(f.node, 0);
        ASSERT_LT(size_t(f.node), X.size());
        EXPECT_EQ(X[size_t(f.node)][1], 0.0f) << f.node;
        for (int c = 0; c < 3; ++c) sum[c] += f.force[size_t(c)];
    }
    const double weight = 1000.0 * 9.8;
    EXPECT_NEAR(sum[1], weight, 0.003 * weight);
    EXPECT_NEAR(sum[0], 0.0, 0.003 * weight);
    EXPECT_NEAR(sum[2], 0.0, 0.003 * weight);
    const NdArray<float, 3> total = cube->GetContactForceWorld(error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(sum[c], total[size_t(c)], 1e-4 * weight) << c;
}

// Contacts at every sample of a six-point-rule cube, each with its own force: each contact point's
// face and weights reproduce its sample's position from the face's nodes, and each node gathers
// the weighted forces of the samples on its faces, in the world (the cube turned).
TEST_F(SoftOnPlaneTest, EveryContactIsSharedOverItsFaceNodes) {
    SoftActorParams params;
    params.shape = test::Register(*static_cast<ContextImpl*>(context), test::CubeShape(1));
    params.boundaryElementType = ActorBoundaryElementType::P1Q6;
    params.worldFromLocal = TransformRT{Normalize(Quaternion{0.1f, 0.3f, -0.2f, 0.9f}), {0, 5, 0}};
    Error error;
    Actor* cube = scene->CreateSoftActor(params, error);
    ASSERT_NE(cube, nullptr) << error.message;
    cube->RegisterQuery(QueryType::NodeContactForces, error);
    cube->RegisterQuery(QueryType::ContactPoints, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const entt::entity e = entt::entity(uint32_t(cube->GetHandle().value));
    const ContactSamples& samples = R().get<CContactSamples<TimeStep::Current>>(e).samples;
    const Span<const NdArray<float, 3>> X = R().get<CSimplicialMesh>(e).mesh->GetCoordinates();
    auto& async = R().get<CActiveCollisions<ContactType::Async, TimeStep::Current>>(e);
    async.clear();
    ActiveCollision& record = async.emplace_back();
    ContactDetectionResult& r = record.result;
    const int n = int(samples.positions.size());
    ASSERT_EQ(n % 6, 0);
    for (int s = 0; s < n; ++s) {
        r.sampleIndices.push_back(s);
        r.positions.push_back(NdArray<float, 3>{0, 0, 0});
        r.referencePositions.push_back(NdArray<float, 3>{0, 0, 0});
        r.sdfInfo.distances.push_back(0);
        r.sdfInfo.gradients.push_back(NdArray<float, 3>{0, 1, 0});
        r.forcePerUnitArea.push_back(NdArray<float, 3>{std::sin(float(s)), 1 + 0.01f * float(s), std::cos(float(s))});
    }
    r.colliderRotations.emplace_back(RotationColumns(Quaternion{0, 0, 0, 1}));
    ASSERT_TRUE(ecs::TryInvokeOnEntity(&contact::UpdateQueryActiveContactsWorldSpace, R(), e));

    const Span<const QueryContactPoint> points = cube->GetContactPoints(error);
    ASSERT_EQ(int(points.size()), n);
    const Span<const NdArray<int, 3>> triangles = R().get<CTetrahedralMesh>(e).mesh->GetBoundaryFacesConnectivity();
    std::map<int, Eigen::Vector3d> expected;
    const TransformRT& root = R().get<CRootTransform>(e).worldFromLocal;
    for (int s = 0; s < n; ++s) {
        const QueryContactPoint& point = points[size_t(s)];
        EXPECT_EQ(point.elementIndex, s / 6) << s;
        const NdArray<int, 3>& face = triangles[size_t(point.elementIndex)];
        Eigen::Vector3d at = Eigen::Vector3d::Zero();
        double total = 0;
        // the face's nodes in the order its weights take them: the order whose weighted sum is the sample
        std::vector<int> order(face.begin(), face.end());
        std::sort(order.begin(), order.end());
        bool found = false;
        do {
            at.setZero();
            for (int j = 0; j < 3; ++j)
                for (int c = 0; c < 3; ++c) at(c) += double(point.parametricCoords[size_t(j)]) * X[size_t(order[size_t(j)])][size_t(c)];
            found = (at - Eigen::Vector3d(samples.positions[size_t(s)][0], samples.positions[size_t(s)][1],
                                          samples.positions[size_t(s)][2]))
                        .norm() < 1e-5;
        } while (!found && std::next_permutation(order.begin(), order.end()));
        ASSERT_TRUE(found) << s;
        for (int j = 0; j < 3; ++j) total += point.parametricCoords[size_t(j)];
        EXPECT_NEAR(total, 1.0, 1e-6) << s;
        const NdArray<float, 3> local = r.forcePerUnitArea[size_t(s)];
        const NdArray<float, 3> world = Rotate(root.rotation, NdArray<float, 3>{samples.weights[size_t(s)] * local[0],
                                                                               samples.weights[size_t(s)] * local[1],
                                                                               samples.weights[size_t(s)] * local[2]});
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(point.force[size_t(c)], world[size_t(c)], 1e-5f) << s;
        for (int j = 0; j < 3; ++j) {
            Eigen::Vector3d& sum = expected.try_emplace(order[size_t(j)], Eigen::Vector3d::Zero()).first->second;
            for (int c = 0; c < 3; ++c) sum(c) += double(point.parametricCoords[size_t(j)]) * world[size_t(c)];
        }
    }
    const Span<const NodeContactForce> forces = cube->GetNodeContactForces(error);
    ASSERT_EQ(forces.size(), expected.size());
    for (const NodeContactForce& f : forces) {
        ASSERT_EQ(expected.count(f.node), 1u) << f.node;
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(f.force[size_t(c)], expected[f.node](c), 1e-4) << f.node << ", " << c;
    }
}

}  // namespace soft_contact_test
}  // namespace tavik
