// Point-cloud contact through the step: two shells with point-cloud colliders list each other in
// the pre-step, every pass rebuilds their hash tables, and the detection finds each sample's
// collider points within reach; a plate dropped on a plate resting on the ground stays above it. A
// plate also rests on a signed-distance collider.
// With explicit normals, a (sample, collider point) contact lost since the stage start comes back
// at the contact threshold, with its collider point, weight and Jacobian entries.
#include <contact/tavik_active_collisions.h>
#include <contact/tavik_contact_components.h>
#include <contact/tavik_point_cloud_contact.h>
#include <contact/tavik_stage_start_collisions.h>
#include <world/tavik_common_components.h>
#include <tavik/actor.h>
#include <tavik/contact_params.h>
#include <tavik_core/utils/quaternion_ops.h>

#include "physics/shell/shell_fixtures.h"
#include <support/closed_meshes.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <type_traits>
#include <utility>

namespace tavik {
namespace point_cloud_detection_test {

class PlatesTest : public test::ShellSceneFixture {
protected:
    void SetUp() override {
        ShellSceneFixture::SetUp();
        Ground();
    }
    // a static ground plane at y = 0 and converged solves
    void Ground() {
        Error error;
        RigidActorParams ground;
        ground.isStatic = true;
        ground.shape = context->CreatePlaneShape({0, 1, 0}, 0, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        ASSERT_NE(scene->CreateRigidActor(ground, error), nullptr) << error.message;
        SolverParams solver = scene->GetSolverParams();
        solver.nonLinearSolver.maxIter = 30;
        scene->SetSolverParams(solver, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
    }
    // A square plate of n x n squares of side `side`, its corner at (x, y, x), a point cloud of
    // radius 0.03 on its nodes (or no collider).
    Actor* Plate(int n, float side, float x, float y, ColliderType collider = ColliderType::PointCloud) {
        const test::PlateGrid grid = test::MakePlateGrid(n, n, side, false);
        experimental::ShellActorParams params = Params(test::TriShape(grid.nodes, grid.triangles));
        params.worldFromLocal.translation = {x, y, x};
        params.colliderType = collider;
        params.pointCloudCollider.radius = 0.03f;
        Error error;
        params.material = experimental::ShellMaterialParamsFrom3dIsotropic(1e6f, 0.3f, 1000, 0.01f, error);
        Actor* actor = Create(params, error);
        EXPECT_NE(actor, nullptr) << (error.message != nullptr ? error.message : "");
        return actor;
    }
    std::pair<float, float> HeightRange(const Actor* actor) {
        const entt::entity e = Entity(actor);
        const auto& u = Displacements(actor);
        const Span<const NdArray<float, 3>> X = Registry().get<CSimplicialMesh>(e).mesh->GetCoordinates();
        const TransformRT& root = Registry().get<CRootTransform>(e).worldFromLocal;
        float lo = 1e30f, hi = -1e30f;
        for (size_t i = 0; i < X.size(); ++i) {
            const float y =
                TransformPoint(root, {X[i][0] + u(int(3 * i)), X[i][1] + u(int(3 * i + 1)), X[i][2] + u(int(3 * i + 2))})[1];
            lo = std::min(lo, y);
            hi = std::max(hi, y);
        }
        return {lo, hi};
    }
    void UseExplicitNormals() {
        SolverParams params = scene->GetSolverParams();
        params.experimentalEval.explicitNormals = true;
        Error error;
        scene->SetSolverParams(params, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
    }
};

// The upper plate (0.5 m square) lands on the lower one (0.6 m square, on the ground) and rests
// there, about a point-cloud radius above it; as no collider, it falls through to the ground.
TEST_F(PlatesTest, APlateDroppedOnAPlateRestsOnIt) {
    for (const ColliderType upperCollider : {ColliderType::PointCloud, ColliderType::None}) {
        SCOPED_TRACE(int(upperCollider));
        if (upperCollider == ColliderType::None) {
            scene = static_cast<SceneImpl*>(context->CreateScene("without"));
            Ground();
        }
        Actor* lower = Plate(18, 1.0f / 30, -0.3f, 0.03f);
        Actor* upper = Plate(4, 0.125f, -0.25f, 0.15f, upperCollider);
        ASSERT_NE(lower, nullptr);
        ASSERT_NE(upper, nullptr);
        for (int step = 0; step < 100; ++step) scene->Step(0.01);
        const auto [lowerLo, lowerHi] = HeightRange(lower);
        const auto [upperLo, upperHi] = HeightRange(upper);
        if (upperCollider == ColliderType::None) {
            // the lower plate is no collider of a plate that is no point cloud: both lie on the ground
            EXPECT_NEAR(upperLo, lowerLo, 2e-3f);
            continue;
        }
        EXPECT_GE(lowerLo, -0.01f);
        EXPECT_GT(upperLo, lowerHi + 0.005f);
        EXPECT_LT(upperHi, lowerHi + 0.06f);
        const auto& active = Registry().get<CActiveCollisions<ContactType::Sync, TimeStep::Current>>(Entity(upper));
        ASSERT_FALSE(active.empty());
        const ContactDetectionResult& r = active[0].result;
        EXPECT_EQ(active[0].colliderEntity, Entity(lower));
        ASSERT_FALSE(r.sampleIndices.empty());
        EXPECT_EQ(r.colliderPointIndices.size(), r.sampleIndices.size());
        EXPECT_EQ(r.weights.size(), r.sampleIndices.size());
        EXPECT_EQ(r.colliderJacDofs.size(), r.sampleIndices.size());
        EXPECT_EQ(r.colliderRotations.size(), 1u);
        EXPECT_EQ(r.referencePositions.size(), r.sampleIndices.size());
        for (float d : r.sdfInfo.distances) EXPECT_LT(d, 0.02f);
    }
}

// A plate dropped on a static slab whose collider is the grid SDF of its box rests flat on the
// slab's top (one-way contact of the plate's samples against the grid), as it does on a plane.
TEST_F(PlatesTest, APlateRestsOnASignedDistanceCollider) {
    RigidActorParams slab;
    slab.isStatic = true;
    slab.shape = test::Register(*static_cast<ContextImpl*>(context), test::MeshShape(*test::BoxSurface({1, 0.25f, 1})));
    slab.colliderType = ColliderType::Sdf;
    slab.sdf.resolutionMode = GridSdfResolutionMode::Explicit;
    slab.sdf.resolutionDelta = {0.1f, 0.1f, 0.1f};
    slab.sdf.boundaryPaddingDist = 0.3f;
    slab.worldFromLocal.translation = {0, 0.25f, 0};
    Error error;
    ASSERT_NE(scene->CreateRigidActor(slab, error), nullptr) << error.message;
    Actor* plate = Plate(4, 0.25f, -0.5f, 0.6f, ColliderType::None);
    ASSERT_NE(plate, nullptr);
    for (int step = 0; step < 150; ++step) scene->Step(0.01);
    const auto [lo, hi] = HeightRange(plate);
    EXPECT_GE(lo, 0.5f - 0.005f);
    EXPECT_LE(hi, 0.5f + 0.005f);
    for (int step = 0; step < 20; ++step) scene->Step(0.01);
    EXPECT_NEAR(HeightRange(plate).first, lo, 1e-3f);
}

// After a settled step, drop one contact from the current record of the upper plate: the
// stage-start addition puts it back, matched by (sample, collider point), at the threshold, with
// the current offset from its collider point (the state has not moved, so the same offset).
TEST_F(PlatesTest, ALostPointCloudContactComesBackWithItsColliderPoint) {
    UseExplicitNormals();
    Actor* lower = Plate(18, 1.0f / 30, -0.3f, 0.03f);
    Actor* upper = Plate(4, 0.125f, -0.25f, 0.08f);
    ASSERT_NE(lower, nullptr);
    ASSERT_NE(upper, nullptr);
    for (int step = 0; step < 80; ++step) scene->Step(0.01);
    entt::registry& reg = Registry();
    const entt::entity e = Entity(upper);
    auto& current = reg.get<CActiveCollisions<ContactType::Sync, TimeStep::Current>>(e);
    ASSERT_EQ(current.size(), 1u);
    ASSERT_GE(current[0].result.sampleIndices.size(), 2u);
    // the stage start as the settled state itself, the current record without its first contact
    CActiveCollisions<ContactType::Sync, TimeStep::StageStart> stageStart;
    stageStart.emplace_back(current[0]);
    const ContactDetectionResult& from = stageStart[0].result;
    ContactDetectionResult& to = current[0].result;
    const auto dropFirst = [](auto& a) {
        if (!a.empty()) a = std::remove_reference_t<decltype(a)>(a.begin() + 1, a.end());
    };
    dropFirst(to.sampleIndices);
    dropFirst(to.positions);
    dropFirst(to.referencePositions);
    dropFirst(to.sdfInfo.distances);
    dropFirst(to.sdfInfo.gradients);
    dropFirst(to.referenceSdfInfo.distances);
    dropFirst(to.referenceSdfInfo.gradients);
    dropFirst(to.colliderPointIndices);
    dropFirst(to.weights);
    dropFirst(to.colliderJacDofs);
    if (!to.collidingNormals.empty()) dropFirst(to.collidingNormals);
    const size_t before = to.sampleIndices.size();
    AddStageStartCollisionDetection<ContactType::Sync>(reg, e, reg.get<CColliderInfo>(e),
                                                       reg.get<CContactSamples<TimeStep::Current>>(e), stageStart,
                                                       current, reg.get<CContactCorrespondence<ContactType::Sync>>(e));
    ASSERT_EQ(to.sampleIndices.size(), before + 1);
    const ContactParams& params = reg.get<ContactParams>(Entity(lower));
    EXPECT_EQ(to.sampleIndices.back(), from.sampleIndices[0]);
    EXPECT_EQ(to.colliderPointIndices.back(), from.colliderPointIndices[0]);
    EXPECT_EQ(to.weights.back(), from.weights[0]);
    EXPECT_FLOAT_EQ(to.sdfInfo.distances.back(), params.penaltyThresholdDefault + params.penaltyThresholdExtraPadding);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(to.positions.back()[c], from.positions[0][c], 1e-6f);
        EXPECT_EQ(to.referencePositions.back()[c], from.positions[0][c]);
    }
    for (int k = 0; k < from.ndofs; ++k) EXPECT_EQ(to.colliderJacDofs.back().dofs[size_t(k)], from.colliderJacDofs[0].dofs[size_t(k)]);
    // nothing is missing any more
    AddStageStartCollisionDetection<ContactType::Sync>(reg, e, reg.get<CColliderInfo>(e),
                                                       reg.get<CContactSamples<TimeStep::Current>>(e), stageStart,
                                                       current, reg.get<CContactCorrespondence<ContactType::Sync>>(e));
    EXPECT_EQ(to.sampleIndices.size(), before + 1);
}

}  // namespace point_cloud_detection_test
}  // namespace tavik
