// Node position and normal queries on hand-built entities.
#include <deformable/tavik_node_queries.h>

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
    return std::make_shared<TriangularMesh>(std::vector<V3>{{0, 0, 0}, {1, 0, 0}, {9, 9, 9}, {0, 1, 0}, {1, 1, 0}},
                                            std::vector<NdArray<int, 3>>{{0, 1, 3}, {1, 4, 3}});
}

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
    for (size_t n = 0; n < 5; ++n)
        for (int a = 0; a < 3; ++a) EXPECT_EQ(all[n][a], mesh->GetCoordinates()[n][a] + actor.u[3 * n + size_t(a)]);
    // the used nodes 0, 1, 3, 4 in ascending order, node 2 left out
    const auto& surface = actor.registry.get<CQuerySurfaceNodePositions>(actor.e).positions;
    ASSERT_EQ(surface.size(), 4u);
    const size_t used[] = {0, 1, 3, 4};
    for (size_t i = 0; i < 4; ++i)
        for (int a = 0; a < 3; ++a) EXPECT_EQ(surface[i][a], all[used[i]][a]);
    // the displaced square tilts a little: its normals stay within a few degrees of +z
    const auto& normals = actor.registry.get<CQuerySurfaceNodeNormals>(actor.e).normals;
    ASSERT_EQ(normals.size(), 4u);
    for (const V3& n : normals) {
        EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-6f);
        EXPECT_GT(n[2], 0.99f);
    }
}

TEST(NodeQueries, RigidSurfacesAreFilledOnceFromTheRest) {
    const auto mesh = Square();
    Actor actor(mesh);
    actor.registry.emplace<TagRigidActor>(actor.e);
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
    const auto f0 = areaVector(0, 1, 2), f1 = areaVector(1, 3, 2);
    const double s[3] = {f0[0] + f1[0], f0[1] + f1[1], f0[2] + f1[2]};
    const double norm = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    ExpectNear(normals[1], {float(s[0] / norm), float(s[1] / norm), float(s[2] / norm)}, 1e-6f);
    ExpectNear(normals[0], {0, 0, 1}, 1e-7f);
    for (size_t n = 4; n < 7; ++n) ExpectNear(normals[n], {0, 0, 0}, 0);
}

TEST(NodeQueries, AShortDisplacementIsACheckAndChangesNothing) {
    Actor actor(Square());
    actor.registry.get<CFinalDisplacementRef<TimeStep::Current>>(actor.e).size = 6;
    test::AssertCapture capture;
    actor.Update();
    EXPECT_TRUE(actor.registry.get<CQueryNodePositions>(actor.e).positions.empty());
    EXPECT_TRUE(actor.registry.get<CQuerySurfaceNodePositions>(actor.e).positions.empty());
    EXPECT_EQ(capture.Messages(),
              (std::vector<std::string>{"Displacement of 6 values for 5 nodes.",
                                        "The surface positions need the final displacement of every surface node."}));
}

// Visual nodes of a deformable actor follow the simulation nodes through the embedding (visual
// node v = the mean of simulation nodes v and v + 1 here); their normals are the normalized sums of
// the incident area vectors: a node shared by triangles of areas 1 and 3 with normals +z and +x
// gets (3, 0, 1) / √10; a node of no triangle and a collinear triangle's nodes get zero.
TEST(NodeQueries, VisualNodesFollowTheEmbeddingAndTheirNormalsWeighAreas) {
    // simulation nodes 0..4; visual mesh of 4 nodes
    const auto sim = Square();
    const auto visualMesh = std::make_shared<TriangularMesh>(std::vector<V3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}},
                                                             std::vector<NdArray<int, 3>>{{0, 1, 2}});
    const std::vector<int> indices = {0, 1, 1, 2, 2, 3, 3, 4};
    const std::vector<float> weights(8, 0.5f);
    Actor actor(sim);
    actor.registry.emplace<TagSoftActor>(actor.e);
    CVisualMesh& visual = actor.registry.emplace<CVisualMesh>(actor.e);
    visual.mesh = visualMesh;
    visual.embedding = std::make_shared<LinearMeshEmbedding>(2, Span<const int>(indices.data(), indices.size()),
                                                             Span<const float>(weights.data(), weights.size()));
    actor.registry.emplace<CQueryVisualNodePositions>(actor.e);
    actor.registry.emplace<CQueryVisualNodeNormals>(actor.e);
    actor.Update();
    const auto& nodes = actor.registry.get<CQueryNodePositions>(actor.e).positions;
    const auto& positions = actor.registry.get<CQueryVisualNodePositions>(actor.e).positions;
    ASSERT_EQ(positions.size(), 4u);
    for (size_t v = 0; v < 4; ++v)
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(positions[v][a], 0.5f * (nodes[v][a] + nodes[v + 1][a]), 1e-6f);
    const auto& normals = actor.registry.get<CQueryVisualNodeNormals>(actor.e).normals;
    ASSERT_EQ(normals.size(), 4u);
    EXPECT_EQ(normals[3], (V3{0, 0, 0}));

    // the area weighting on fixed positions: triangle (0, 1, 2) of area 1 in z = 0, triangle
    // (0, 3, 4) of area 3 in x = 0, node 0 in both
    const auto two = std::make_shared<TriangularMesh>(
        std::vector<V3>{{0, 0, 0}, {2, 0, 0}, {0, 1, 0}, {0, 3, 0}, {0, 0, 2}, {0, 0, 0}, {1, 1, 1}, {2, 2, 2}},
        std::vector<NdArray<int, 3>>{{0, 1, 2}, {0, 3, 4}, {5, 6, 7}});
    CVisualMesh flat;
    flat.mesh = two;
    CQueryVisualNodePositions fixed;
    fixed.positions.assign(two->GetCoordinates().begin(), two->GetCoordinates().end());
    CQueryVisualNodeNormals out;
    UpdateQueryVisualNodeNormals(false, flat, fixed, out);
    ExpectNear(out.normals[0], {3 / std::sqrt(10.0f), 0, 1 / std::sqrt(10.0f)}, 1e-6f);
    ExpectNear(out.normals[1], {0, 0, 1}, 1e-6f);
    ExpectNear(out.normals[3], {1, 0, 0}, 1e-6f);
    for (size_t n = 5; n < 8; ++n) EXPECT_EQ(out.normals[n], (V3{0, 0, 0}));
    // kept when asked to fill only once
    out.normals[0] = {7, 7, 7};
    UpdateQueryVisualNodeNormals(true, flat, fixed, out);
    EXPECT_EQ(out.normals[0], (V3{7, 7, 7}));
}

// A rigid actor's visual nodes are the rest coordinates, filled once; a deformable one without an
// embedding is a failed check and its results stay as they were; rods are left to their own update.
TEST(NodeQueries, RigidVisualNodesOnceAndMissingPrerequisites) {
    const auto visualMesh = Square();
    {
        Actor rigid(Square());
        rigid.registry.emplace<TagRigidActor>(rigid.e);
        rigid.registry.emplace<CVisualMesh>(rigid.e).mesh = visualMesh;
        rigid.registry.emplace<CQueryVisualNodePositions>(rigid.e);
        rigid.Update();
        auto& positions = rigid.registry.get<CQueryVisualNodePositions>(rigid.e).positions;
        ASSERT_EQ(positions.size(), 5u);
        for (size_t n = 0; n < 5; ++n) EXPECT_EQ(positions[n], visualMesh->GetCoordinates()[n]);
        positions[0] = {4, 4, 4};
        rigid.Update();
        EXPECT_EQ(positions[0], (V3{4, 4, 4}));
    }
    {
        Actor soft(Square());
        soft.registry.emplace<CVisualMesh>(soft.e).mesh = visualMesh;
        soft.registry.emplace<CQueryVisualNodePositions>(soft.e).positions.emplace_back(V3{1, 2, 3});
        test::AssertCapture capture;
        soft.Update();
        EXPECT_EQ(capture.Messages(),
                  std::vector<std::string>{"CQueryVisualNodePositions prerequisites for a deformable actor not satisfied."});
        const auto& positions = soft.registry.get<CQueryVisualNodePositions>(soft.e).positions;
        ASSERT_EQ(positions.size(), 1u);
        EXPECT_EQ(positions[0], (V3{1, 2, 3}));
        soft.registry.emplace<TagRodActor>(soft.e);
        soft.Update();
        EXPECT_EQ(capture.Messages().size(), 1u);
    }
}

}  // namespace tavik_node_queries_test
}  // namespace tavik
