// The collector's primitives against hand values: tri-axes, boxes and cubes, oriented boxes, edge
// sets with and without a transform, coloured edges and spheres, in world coordinates and under
// an actor's root transform.
#include <debug_draw/tavik_debug_draw.h>
#include <world/tavik_common_components.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace tavik {
namespace tavik_debug_draw_collector_test {

using Vec = NdArray<float, 3>;
using Draw = std::function<void(DebugDrawCollector&)>;

// The vertices and colours of one Collect whose only system runs `draw`, in world coordinates
// or, with `root`, as a drawLocal system of an entity at `root`.
struct Collected {
    std::vector<Vec> lines;
    std::vector<DebugDrawColor> lineColors;
    std::vector<Vec> spheres;
    std::vector<float> radii;
    std::vector<DebugDrawColor> sphereColors;
};

Collected Collect(const Draw& draw, const TransformRT* root = nullptr) {
    entt::registry registry;
    std::unique_ptr<DebugDrawInternal> debugDraw = DebugDrawInternal::Create(registry);
    const entt::entity e = registry.create();
    registry.emplace<TagFullyInitialized>(e);
    DebugDrawSystem system;
    system.name = "collector";
    if (root != nullptr) {
        registry.emplace<CRootTransform>(e).worldFromLocal = *root;
        system.drawLocal = [&](entt::registry&, entt::entity, DebugDrawCollector& out) { draw(out); };
    } else {
        system.drawScene = [&](entt::registry&, DebugDrawCollector& out) { draw(out); };
    }
    debugDraw->RegisterSystem<TagFullyInitialized>(std::move(system));
    debugDraw->FinalizeSystems();
    debugDraw->SetSystemEnabled(0, true);
    debugDraw->SetEnabled(true);
    const DebugDrawOutput out = debugDraw->Collect();
    return {{out.linePositions.begin(), out.linePositions.end()},
            {out.lineColors.begin(), out.lineColors.end()},
            {out.spherePositions.begin(), out.spherePositions.end()},
            {out.sphereRadii.begin(), out.sphereRadii.end()},
            {out.sphereColors.begin(), out.sphereColors.end()}};
}

void ExpectNear(const Vec& actual, const Vec& expected, float tolerance, const char* what, size_t i) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(actual[k], expected[k], tolerance) << what << " " << i << " axis " << k;
}

constexpr DebugDrawColor kColor{10, 20, 30, 40};

// The 24 vertices of the box edges in the drawing order, corner sign bits x = 1, y = 2, z = 4.
std::vector<Vec> BoxVertices(const Vec& lo, const Vec& hi) {
    const int edges[12][2] = {{0, 1}, {1, 5}, {5, 4}, {4, 0}, {2, 3}, {3, 7}, {7, 6}, {6, 2}, {0, 2}, {1, 3}, {5, 7}, {4, 6}};
    std::vector<Vec> v;
    for (const auto& edge : edges)
        for (const int c : edge) v.push_back({(c & 1) ? hi[0] : lo[0], (c & 2) ? hi[1] : lo[1], (c & 4) ? hi[2] : lo[2]});
    return v;
}

// A quarter turn about z, (x, y, z) -> (-y, x, z), then a shift: the root frame of the tests.
const TransformRT kQuarterTurn{{0, 0, std::sqrt(0.5f), std::sqrt(0.5f)}, {1, -2, 3}};
Vec ByQuarterTurn(const Vec& p) { return {-p[1] + 1, p[0] - 2, p[2] + 3}; }

TEST(DebugDrawCollector, TriAxisOfTheIdentityFrame) {
    const Collected c = Collect([](DebugDrawCollector& out) { out.AddTriAxis(TransformRT{}, 2); });
    const std::vector<Vec> expected = {{0, 0, 0}, {2, 0, 0}, {0, 0, 0}, {0, 2, 0}, {0, 0, 0}, {0, 0, 2}};
    EXPECT_EQ(c.lines, expected);
    const std::vector<DebugDrawColor> colors = {{255, 0, 0, 255}, {255, 0, 0, 255}, {0, 255, 0, 255},
                                                {0, 255, 0, 255}, {0, 0, 255, 255}, {0, 0, 255, 255}};
    EXPECT_EQ(c.lineColors, colors);
}

// Under the root frame the tri-axis starts at the root's origin along its turned axes.
TEST(DebugDrawCollector, TriAxisUnderTheRootFrame) {
    const Collected c = Collect([](DebugDrawCollector& out) { out.AddTriAxis(TransformRT{{0, 0, 0, 1}, {1, 0, 0}}, 1); },
                                &kQuarterTurn);
    ASSERT_EQ(c.lines.size(), 6u);
    const std::vector<Vec> local = {{1, 0, 0}, {2, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 0, 0}, {1, 0, 1}};
    for (size_t i = 0; i < 6; ++i) ExpectNear(c.lines[i], ByQuarterTurn(local[i]), 1e-6f, "vertex", i);
}

TEST(DebugDrawCollector, BoxEdgesAtTheRootPose) {
    Aabb box;
    box.min = {-1, 0, 2};
    box.max = {3, 0.5f, 4};
    const Collected c = Collect([&](DebugDrawCollector& out) { out.AddBox(box, kColor); }, &kQuarterTurn);
    const std::vector<Vec> expected = BoxVertices(box.min, box.max);
    ASSERT_EQ(c.lines.size(), 24u);
    for (size_t i = 0; i < 24; ++i) {
        ExpectNear(c.lines[i], ByQuarterTurn(expected[i]), 1e-6f, "vertex", i);
        EXPECT_EQ(c.lineColors[i], kColor);
    }
    // in world coordinates the box is drawn as given
    EXPECT_EQ(Collect([&](DebugDrawCollector& out) { out.AddBox(box, kColor); }).lines, expected);
}

TEST(DebugDrawCollector, CubeAndIdentityOrientedBoxAreTheirAxisAlignedBoxes) {
    Aabb cubeBox;
    cubeBox.min = {0.5f, 1.5f, 2.5f};
    cubeBox.max = {1.5f, 2.5f, 3.5f};
    EXPECT_EQ(Collect([](DebugDrawCollector& out) { out.AddCube({1, 2, 3}, kColor, 0.5f); }).lines,
              Collect([&](DebugDrawCollector& out) { out.AddBox(cubeBox, kColor); }).lines);

    Obb obb;
    obb.halfExtents = Simd<float, 4>::Set(0.25f, 1, 2, 0);
    Aabb same;
    same.min = {-0.25f, -1, -2};
    same.max = {0.25f, 1, 2};
    for (const TransformRT* root : {static_cast<const TransformRT*>(nullptr), &kQuarterTurn}) {
        const Collected oriented = Collect([&](DebugDrawCollector& out) { out.AddOrientedBox(obb, kColor); }, root);
        const Collected aligned = Collect([&](DebugDrawCollector& out) { out.AddBox(same, kColor); }, root);
        ASSERT_EQ(oriented.lines.size(), 24u);
        for (size_t i = 0; i < 24; ++i) ExpectNear(oriented.lines[i], aligned.lines[i], 1e-6f, "vertex", i);
    }
}

// An oriented box turned a quarter about z and moved: its corners t + R (±h).
TEST(DebugDrawCollector, OrientedBoxCornersFollowItsFrame) {
    Obb obb;
    obb.transform.rotation = {Simd<float, 4>::Set(0, -1, 0, 0), Simd<float, 4>::Set(1, 0, 0, 0),
                              Simd<float, 4>::Set(0, 0, 1, 0)};
    obb.transform.translation = Simd<float, 4>::Set(1, -2, 3, 1);
    obb.halfExtents = Simd<float, 4>::Set(1, 2, 3, 0);
    const Collected c = Collect([&](DebugDrawCollector& out) { out.AddOrientedBox(obb, kColor); });
    const std::vector<Vec> local = BoxVertices({-1, -2, -3}, {1, 2, 3});
    ASSERT_EQ(c.lines.size(), 24u);
    for (size_t i = 0; i < 24; ++i) ExpectNear(c.lines[i], ByQuarterTurn(local[i]), 1e-6f, "vertex", i);
}

TEST(DebugDrawCollector, EdgesBetweenPoints) {
    const std::vector<Vec> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const std::vector<NdArray<int, 2>> edges = {{0, 1}, {1, 2}};
    // nothing for no points and no edges, nor for points without edges
    EXPECT_TRUE(Collect([](DebugDrawCollector& out) { out.AddEdges({}, {}, kColor, TransformRT{}); }).lines.empty());
    EXPECT_TRUE(Collect([&](DebugDrawCollector& out) { out.AddEdges(points, {}, kColor, TransformRT{}); }).lines.empty());
    // a transform within 1e-6 of the identity leaves the points as they are
    const TransformRT nearIdentity{{1e-7f, 0, 0, 1}, {0, 0, 5e-7f}};
    const Collected plain = Collect([&](DebugDrawCollector& out) { out.AddEdges(points, edges, kColor, nearIdentity); });
    EXPECT_EQ(plain.lines, (std::vector<Vec>{points[0], points[1], points[1], points[2]}));
    EXPECT_EQ(plain.lineColors, std::vector<DebugDrawColor>(4, kColor));
    // past it the points are carried; (1e-5, 0, 0, 1) turns y towards z by about 2e-5
    const TransformRT turned{{1e-5f, 0, 0, 1}, {0, 0, 0}};
    const Collected moved = Collect([&](DebugDrawCollector& out) { out.AddEdges(points, edges, kColor, turned); });
    ASSERT_EQ(moved.lines.size(), 4u);
    EXPECT_NEAR(moved.lines[3][2], 2e-5f, 1e-8f);
    // under the root frame the edge transform comes first
    const TransformRT shift{{0, 0, 0, 1}, {0, 0, 1}};
    const Collected local =
        Collect([&](DebugDrawCollector& out) { out.AddEdges(points, edges, kColor, shift); }, &kQuarterTurn);
    ASSERT_EQ(local.lines.size(), 4u);
    ExpectNear(local.lines[3], ByQuarterTurn({0, 1, 1}), 1e-6f, "vertex", 3);
}

// More points than one chunk of the parallel transform: every point as TransformPoint gives it.
TEST(DebugDrawCollector, ManyEdgesAreTransformedLikeSinglePoints) {
    const int n = 20000;
    std::vector<Vec> points;
    std::vector<NdArray<int, 2>> edges;
    for (int i = 0; i < n; ++i) {
        points.push_back({float(i % 97) * 0.01f, float(i % 89) * 0.02f, float(i) * 1e-4f});
        if (i > 0) edges.push_back({i - 1, i});
    }
    const Collected c =
        Collect([&](DebugDrawCollector& out) { out.AddEdges(points, edges, kColor, TransformRT{}); }, &kQuarterTurn);
    ASSERT_EQ(c.lines.size(), 2 * edges.size());
    for (size_t i = 0; i < edges.size(); i += 997) {
        ExpectNear(c.lines[2 * i], ByQuarterTurn(points[size_t(edges[i][0])]), 1e-5f, "start", i);
        ExpectNear(c.lines[2 * i + 1], ByQuarterTurn(points[size_t(edges[i][1])]), 1e-5f, "end", i);
    }
}

TEST(DebugDrawCollector, ColoredEdgesTakeTheColourOfEachPoint) {
    const std::vector<Vec> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const std::vector<NdArray<int, 2>> edges = {{0, 1}, {1, 2}};
    const std::vector<DebugDrawColor> colors = {{1, 0, 0, 255}, {2, 0, 0, 255}, {3, 0, 0, 255}};
    const Collected c = Collect([&](DebugDrawCollector& out) { out.AddColoredEdges(points, edges, colors); }, &kQuarterTurn);
    EXPECT_EQ(c.lineColors, (std::vector<DebugDrawColor>{colors[0], colors[1], colors[1], colors[2]}));
    ASSERT_EQ(c.lines.size(), 4u);
    ExpectNear(c.lines[3], ByQuarterTurn(points[2]), 1e-6f, "vertex", 3);
}

TEST(DebugDrawCollector, SpheresAndLineVerticesFollowTheRootFrame) {
    const TransformRT shift{{0, 0, 0, 1}, {1, 0, 0}};
    const Collected c = Collect(
        [](DebugDrawCollector& out) {
            out.AddSphere({{0, 1, 0}, 0.25f, kColor});
            const DebugDrawVertex v[2] = {{{0, 0, 0}, kColor}, {{0, 0, 1}, kColor}};
            out.AddLineVertices(v);
            Aabb box;
            box.max = {1, 1, 1};
            out.AddBox(box, kColor);
        },
        &shift);
    EXPECT_EQ(c.spheres, (std::vector<Vec>{{1, 1, 0}}));
    EXPECT_EQ(c.radii, (std::vector<float>{0.25f}));
    EXPECT_EQ(c.sphereColors, (std::vector<DebugDrawColor>{kColor}));
    ASSERT_EQ(c.lines.size(), 26u);
    EXPECT_EQ(c.lines[0], (Vec{1, 0, 0}));
    EXPECT_EQ(c.lines[1], (Vec{1, 0, 1}));
    const std::vector<Vec> box = BoxVertices({0, 0, 0}, {1, 1, 1});
    for (size_t i = 0; i < 24; ++i) EXPECT_EQ(c.lines[2 + i], (Vec{box[i][0] + 1, box[i][1], box[i][2]})) << i;
}

}  // namespace tavik_debug_draw_collector_test
}  // namespace tavik
