#include <gtest/gtest.h>

#include "physics/rod/rod_fixtures.h"

#include <contact/tavik_deformable_async_response.h>
#include <world/tavik_common_components.h>
#include <tavik/scene.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <algorithm>

namespace tavik {
namespace rod_contact_test {

class RodOnPlaneTest : public test::RodSceneFixture {
protected:
    void SetUp() override {
        RodSceneFixture::SetUp();
        test::AddGroundPlane(*context, *scene);
    }
    Actor* DropRod(float height) {
        experimental::RodActorParams params = Params(test::PolylineOf(test::StraightNodes(10, 1.0f), false));
        params.worldFromLocal.translation = {0, height, 0};
        Error error;
        Actor* actor = Create(params, error);
        EXPECT_NE(actor, nullptr) << (error.message != nullptr ? error.message : "");
        return actor;
    }
    // lowest and highest world height of the nodes
    std::pair<float, float> HeightRange(const Actor* actor) {
        const entt::entity e = test::EntityOf(actor);
        const auto& u = Pose(actor).displacements;
        const Span<const NdArray<float, 3>> X = Registry().get<CPolylineMesh>(e).nodes;
        const TransformRT& root = Registry().get<CRootTransform>(e).worldFromLocal;
        float lo = 1e30f, hi = -1e30f;
        for (size_t i = 0; i < X.size(); ++i) {
            const int k = int(4 * i);
            const float y = TransformPoint(root, {X[i][0] + u(k), X[i][1] + u(k + 1), X[i][2] + u(k + 2)})[1];
            lo = std::min(lo, y);
            hi = std::max(hi, y);
        }
        return {lo, hi};
    }
};

// A straight rod dropped from 0.1 m lands flat on the plane and stays there: every node within the
// penalty layer, none below it, and the height settled.
TEST_F(RodOnPlaneTest, ADroppedRodComesToRestOnThePlane) {
    Actor* rod = DropRod(0.1f);
    ASSERT_NE(rod, nullptr);
    SolverParams solver = scene->GetSolverParams();
    solver.nonLinearSolver.maxIter = 30;
    Error error;
    scene->SetSolverParams(solver, error);
    for (int step = 0; step < 150; ++step) scene->Step(0.01);
    const auto [lo, hi] = HeightRange(rod);
    EXPECT_GE(lo, -0.005f);
    EXPECT_LE(hi, 0.005f);
    const float before = lo;
    for (int step = 0; step < 20; ++step) scene->Step(0.01);
    EXPECT_NEAR(HeightRange(rod).first, before, 1e-3f);
    EXPECT_FALSE(Registry().get<CDeformablePointAsyncCollisionsResponse>(test::EntityOf(rod)).samples.empty());
}

// Far from every collider the response stays empty and the rod falls freely.
TEST_F(RodOnPlaneTest, NoCollisionLeavesAnEmptyResponse) {
    Actor* rod = DropRod(5.0f);
    ASSERT_NE(rod, nullptr);
    scene->Step(0.01);
    const auto& response = Registry().get<CDeformablePointAsyncCollisionsResponse>(test::EntityOf(rod));
    EXPECT_TRUE(response.samples.empty());
    EXPECT_NEAR(HeightRange(rod).first, 5.0f - 0.00098f, 1e-5f);
}

}  // namespace rod_contact_test
}  // namespace tavik
