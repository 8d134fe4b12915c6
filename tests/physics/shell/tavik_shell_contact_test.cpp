/*
 * Steps a whole scene with a ground plane and one square plate to check shell contact. The fixture
 * adds the plane before each test, DropPlate hangs a plate above it, and HeightRange reads the
 * node heights back from the registry once the steps are done. One test lets the plate settle and
 * expects samples in its contact response; the other takes one step far above the plane and
 * expects none.
 */
#include <gtest/gtest.h>

#include "physics/shell/shell_fixtures.h"

#include <contact/tavik_deformable_async_response.h>
#include <world/tavik_common_components.h>
#include <tavik/actor.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <algorithm>

namespace tavik {
namespace shell_contact_test {

class ShellOnPlaneTest : public test::ShellSceneFixture {
protected:
    void SetUp() override {
        ShellSceneFixture::SetUp();
        test::AddGroundPlane(*context, *scene);
    }
    Actor* DropPlate(float height) {
        const test::PlateGrid grid = test::MakePlateGrid(4, 4, 0.25f, false);
        experimental::ShellActorParams params = Params(test::TriShape(grid.nodes, grid.triangles));
        params.worldFromLocal.translation = {0, height, 0};
        Error error;
        params.material = experimental::ShellMaterialParamsFrom3dIsotropic(1e6f, 0.3f, 1000, 0.01f, error);
        Actor* actor = Create(params, error);
        EXPECT_NE(actor, nullptr) << (error.message != nullptr ? error.message : "");
        return actor;
    }
    // lowest and highest world height of the nodes
    std::pair<float, float> HeightRange(const Actor* actor) {
        const entt::entity e = Entity(actor);
        const auto& x = Displacements(actor);
        const Span<const NdArray<float, 3>> X = Registry().get<CSimplicialMesh>(e).mesh->GetCoordinates();
        const TransformRT& root = Registry().get<CRootTransform>(e).worldFromLocal;
        // Both start beyond any real height, so the first node replaces them; a mesh with no nodes
        // would return them unchanged, with lo above hi.
        float lo = 1e30f, hi = -1e30f;
        for (size_t i = 0; i < X.size(); ++i) {
            // Displacements lie flat, three per node, and are added in the local frame before the
            // root transform: local height 0 moved by -0.001 under a root at 5 gives 4.999.
            const float y =
                TransformPoint(root, {X[i][0] + x(int(3 * i)), X[i][1] + x(int(3 * i + 1)), X[i][2] + x(int(3 * i + 2))})[1];
            lo = std::min(lo, y);
            hi = std::max(hi, y);
        }
        return {lo, hi};
    }
};

// A flat plate dropped from 0.1 m lands flat on the plane and stays there: every node within the
// penalty layer (a few millimetres), none below it, and the height settled.
TEST_F(ShellOnPlaneTest, ADroppedPlateComesToRestOnThePlane) {
    Actor* plate = DropPlate(0.1f);
    ASSERT_NE(plate, nullptr);
    SolverParams solver = scene->GetSolverParams();
    solver.nonLinearSolver.maxIter = 30;
    Error error;
    scene->SetSolverParams(solver, error);
    // This is 1.5 s, while free fall from 0.1 m takes about 0.14 s, so most of it is left for
    // settling.
    for (int step = 0; step < 150; ++step) scene->Step(0.01);
    const auto [lo, hi] = HeightRange(plate);
    EXPECT_GE(lo, -0.005f);
    EXPECT_LE(hi, 0.005f);
    const float before = lo;
    for (int step = 0; step < 20; ++step) scene->Step(0.01);
    EXPECT_NEAR(HeightRange(plate).first, before, 1e-3f);
    EXPECT_FALSE(Registry().get<CDeformablePointAsyncCollisionsResponse>(Entity(plate)).samples.empty());
}

// Far from every collider the response stays empty and the plate falls freely.
TEST_F(ShellOnPlaneTest, NoCollisionLeavesAnEmptyResponse) {
    Actor* plate = DropPlate(5.0f);
    ASSERT_NE(plate, nullptr);
    scene->Step(0.01);
    const auto& response = Registry().get<CDeformablePointAsyncCollisionsResponse>(Entity(plate));
    EXPECT_TRUE(response.samples.empty());
    EXPECT_TRUE(response.activeElements.empty());
    // One backward Euler step from rest falls g dt^2 = 9.8 * 0.0001 = 0.00098 m, twice the exact
    // 0.00049 m.
    EXPECT_NEAR(HeightRange(plate).first, 5.0f - 0.00098f, 1e-5f);
}

}  // namespace shell_contact_test
}  // namespace tavik
