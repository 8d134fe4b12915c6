// Node position and normal queries on hand-built entities.
#include <actor/tavik_node_queries.h>

#include <support/assert_capture.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace tavik {
namespace tavik_node_queries_test {

using V3 = NdArray<float, 3>;

// Nodes 0..4 with node 2 used by no triangle; triangles (0, 1, 3), (1, 4, 3) make a unit square in
// z = 0 with normal +z.
std::shared_ptr<const TriangularMesh> Square() {
    // Node 2 lies far off at (9, 9, 9). A surface list that took it in would have five entries and
    // shift nodes 3 and 4 by one slot.
    return std::make_shared<TriangularMesh>(std::vector<V3>{{0, 0, 0}, {1, 0, 0}, {9, 9, 9}, {0, 1, 0}, {1, 1, 0}},
                                            std::vector<NdArray<int, 3>>{{0, 1, 3}, {1, 4, 3}});
}

// One entity with the components the update works on: both mesh components share a single mesh,
// and the displacement reference points into u. Tests add or remove tags and components before
// calling Update. Because the reference holds a raw pointer, u must not grow after construction.
struct Actor {
    entt::registry registry;
    entt::entity e = registry.create();
    std::vector<float> u;
    explicit Actor(std::shared_ptr<const TriangularMesh> mesh) {
        registry.emplace<CSimplicialMesh>(e).mesh = mesh;
        registry.emplace<CSurfaceMesh>(e).mesh = mesh;
        registry.emplace<CQueryNodePositions>(e);
        registry.emplace<CQuerySurfaceNodePositions>(e);
        registry.emplace<CQuerySurfaceNodeNormals>(e);
        // Three values per node, value i being 0.01 * i, so node 2 moves by (0.06, 0.07, 0.08).
        // The pointer is taken only after this loop, since push_back may move the storage.
        for (int i = 0; i < 3 * mesh->GetNumNodes(); ++i) u.push_back(0.01f * float(i));
        CFinalDisplacementRef<TimeStep::Current>& d = registry.emplace<CFinalDisplacementRef<TimeStep::Current>>(e);
        d.size = int32_t(u.size());
        d.data = u.data();
    }
    void Update() { ScheduleNodeQueryUpdates(TaskSemaphore(0), registry, e); }
};

void ExpectNear(const V3& a, const V3& b, float tolerance) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], tolerance) << k;
}

TEST(NodeQueries, DeformableNodesAreRestPlusDisplacement) {
    const auto mesh = Square();
    Actor actor(mesh);
    actor.Update();
    const auto& all = actor.registry.get<CQueryNodePositions>(actor.e).positions;
    ASSERT_EQ(all.size(), 5u);
    // Compared exactly, as the expected value is a single sum of rest and displacement: node 4 in
    // x is 1 + 0.12.
    for (size_t n = 0; n < 5; ++n)
        for (int a = 0; a < 3; ++a) EXPECT_EQ(all[n][a], mesh->GetCoordinates()[n][a] + actor.u[3 * n + size_t(a)]);
    // the used nodes 0, 1, 3, 4 in ascending order, node 2 left out
    const auto& surface = actor.registry.get<CQuerySurfaceNodePositions>(actor.e).positions;
    ASSERT_EQ(surface.size(), 4u);
    const size_t used[] = {0, 1, 3, 4};
    // Surface slots are packed while mesh indices are not: slot 2 is mesh node 3.
    for (size_t i = 0; i < 4; ++i)
        for (int a = 0; a < 3; ++a) EXPECT_EQ(surface[i][a], all[used[i]][a]);
    // the displaced square tilts a little: its normals stay within a few degrees of +z
    const auto& normals = actor.registry.get<CQuerySurfaceNodeNormals>(actor.e).normals;
    ASSERT_EQ(normals.size(), 4u);
    for (const V3& n : normals) {
        // Both displaced triangles have the area vector (-0.03, -0.09, 1.12), whose z part is
        // about 0.996 after normalizing, just above the bound of 0.99.
        EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-6f);
        EXPECT_GT(n[2], 0.99f);
    }
}

TEST(NodeQueries, RigidSurfacesAreFilledOnceFromTheRest) {
    const auto mesh = Square();
    Actor actor(mesh);
    actor.registry.emplace<TagRigidActor>(actor.e);
    // With the displacement gone, the positions can only come from the mesh. Slot 3 is then mesh
    // node 4 at (1, 1, 0), because node 2 is skipped.
    actor.registry.remove<CFinalDisplacementRef<TimeStep::Current>>(actor.e);
    actor.Update();
    auto& surface = actor.registry.get<CQuerySurfaceNodePositions>(actor.e).positions;
    ASSERT_EQ(surface.size(), 4u);
    ExpectNear(surface[3], {1, 1, 0}, 0);
    const auto& normals = actor.registry.get<CQuerySurfaceNodeNormals>(actor.e).normals;
    for (const V3& n : normals) ExpectNear(n, {0, 0, 1}, 1e-7f);
    // a second update changes nothing
    surface[0][0] = 5;
    actor.Update();
    EXPECT_EQ(surface[0][0], 5.0f);
}

TEST(NodeQueries, NormalsWeighTheFacesByAreaAndAFlatTriangleGivesZero) {
    // a fold: (0, 1, 2) in z = 0 (area 1/2, normal +z) and (1, 3, 2) rising to x = 1, z = 2
    // (its area vector computed below); nodes 4, 5, 6 on one line
    const std::vector<V3> x = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 2}, {0, 0, 5}, {1, 0, 5}, {2, 0, 5}};
    const auto mesh = std::make_shared<TriangularMesh>(x, std::vector<NdArray<int, 3>>{{0, 1, 2}, {1, 3, 2}, {4, 5, 6}});
    Actor actor(mesh);
    // Unlike in the rigid test, the nonzero displacement stays on the entity. The expected normals
    // are computed from the rest coordinates x, so a static actor must not have it applied.
    actor.registry.emplace<TagStaticActor>(actor.e);
    actor.Update();
    const auto& normals = actor.registry.get<CQuerySurfaceNodeNormals>(actor.e).normals;
    ASSERT_EQ(normals.size(), 7u);
    // node 1 sums both area vectors, (b - a) x (c - b) of each triangle
    const auto areaVector = [&](int a, int b, int c) {
        const V3 &p = x[size_t(a)], &q = x[size_t(b)], &r = x[size_t(c)];
        const double u[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]}, v[3] = {r[0] - q[0], r[1] - q[1], r[2] - q[2]};
        return std::array<double, 3>{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    };
    // The area vectors are f0 = (0, 0, 1) and f1 = (-2, -2, 1), which sum to (-2, -2, 2), a normal
    // of about (-0.577, -0.577, 0.577). Averaging unit normals would give about (-0.408, -0.408,
    // 0.816) instead, so the check tells the two weightings apart.
    const auto f0 = areaVector(0, 1, 2), f1 = areaVector(1, 3, 2);
    const double s[3] = {f0[0] + f1[0], f0[1] + f1[1], f0[2] + f1[2]};
    const double norm = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    ExpectNear(normals[1], {float(s[0] / norm), float(s[1] / norm), float(s[2] / norm)}, 1e-6f);
    ExpectNear(normals[0], {0, 0, 1}, 1e-7f);
    // The three points are collinear, so the sum has length zero and cannot be normalized. A
    // tolerance of 0 demands plain zeros, and a NaN from dividing by that length would fail too.
    for (size_t n = 4; n < 7; ++n) ExpectNear(normals[n], {0, 0, 0}, 0);
}

TEST(NodeQueries, AShortDisplacementIsACheckAndChangesNothing) {
    Actor actor(Square());
    // Six values cover nodes 0 and 1 only, where five nodes need fifteen.
    actor.registry.get<CFinalDisplacementRef<TimeStep::Current>>(actor.e).size = 6;
    test::AssertCapture capture;
    actor.Update();
    EXPECT_TRUE(actor.registry.get<CQueryNodePositions>(actor.e).positions.empty());
    EXPECT_TRUE(actor.registry.get<CQuerySurfaceNodePositions>(actor.e).positions.empty());
    // The whole list is compared, so the order counts, and the normals query may not add a third
    // message of its own.
    EXPECT_EQ(capture.Messages(),
              (std::vector<std::string>{"Displacement of 6 values for 5 nodes.",
                                        "The surface positions need the final displacement of every surface node."}));
}

}  // namespace tavik_node_queries_test
}  // namespace tavik
