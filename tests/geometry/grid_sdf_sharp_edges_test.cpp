#include <gtest/gtest.h>
#include <tavik_core/contact/contact_utils.h>
#include <tavik_core/geometry/grid_sdf.h>
#include <tavik_core/geometry/grid_sdf_sharp_edges.h>

#include "support/closed_meshes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace tavik {
namespace grid_sdf_sharp_edges_test {

using V3 = NdArray<float, 3>;

constexpr float kHalf = 0.1f;
// the rounding width of the planes' maximum: half a percent of the cells (six across 0.2 m)
constexpr float kRounding = 0.005f * 0.2f / 6;
// the rounding's reach a few millimetres from a crossing: w^2 / 4d a plane d farther
constexpr double kRounded = 1e-5;

// the closed-form signed distance of the cube of half size h
double BoxDistance(const V3& p, float h) { return test::BoxDistance(p, V3{h, h, h}); }

// a 0.2 m box's field at the default settings: six cells across it, its faces on node planes
const GridSdf& Box() {
    const GridSdf& sdf = test::DefaultCubeGrid();
    EXPECT_NE(sdf.GetDistanceGrid(), nullptr);
    return sdf;
}

// Points on and just under the top face, a few millimetres from its edges and corner, and just
// beside a side face. Under the face, in the cells along its edges, the trilinear reading blends
// the side faces' planes in by millimetres; the sharp one is the box's distance and the face's
// normal, but for the rounding of microns. On, above and beside the faces, which lie on node
// planes, the trilinear reading is already exact.
TEST(GridSdfSharpEdges, NearABoxEdgeTheReadingIsTheFacesPlane) {
    const DenseGrid3D<float>& grid = *Box().GetDistanceGrid();
    struct Case {
        V3 p;
        V3 normal;
        bool under;  // inside a cell along an edge
    };
    const float e = kHalf - 0.003f;  // 3 mm inside an edge
    const std::vector<Case> cases = {
        {{e, kHalf, 0.0f}, {0, 1, 0}, false},          // over an edge's middle
        {{e, kHalf - 0.0005f, e}, {0, 1, 0}, true},    // half a millimetre in, at a corner
        {{-e, kHalf + 0.0008f, e}, {0, 1, 0}, false},  // just above, at another corner
        {{0.09f, kHalf - 0.002f, -0.095f}, {0, 1, 0}, true},
        {{kHalf + 0.0005f, 0.097f, 0.02f}, {1, 0, 0}, false},  // beside a side face, 3 mm under the top
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p[0] << " " << c.p[1] << " " << c.p[2]);
        const V3 q = ApplyAffineColumns(Box().gridFromActor, c.p);
        const double exact = BoxDistance(c.p, kHalf);
        const float trilinear = grid.TrilinearSampleOne(q, TrilinearSamplerOptions<GridExtrapolation::Interior>{});
        float distance = 0;
        V3 normal{};
        if (!c.under) {
            EXPECT_NEAR(trilinear, exact, kRounded);
            if (!SampleSharpEdges(Box(), q, distance, normal)) continue;
        } else {
            EXPECT_GT(std::fabs(trilinear - exact), 1e-4);
            ASSERT_TRUE(SampleSharpEdges(Box(), q, distance, normal));
        }
        EXPECT_NEAR(distance, exact, kRounded);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(normal[size_t(k)], c.normal[size_t(k)], 5e-3) << k;
    }
}

// Beyond an edge the reading is the farther plane's distance, never more than the true distance
// (the edge's) and within the cell's share of it; deep inside, where the cells are planar, the
// trilinear reading stands.
TEST(GridSdfSharpEdges, BeyondTheEdgeTheFartherPlaneAndInPlanarCellsNone) {
    for (const V3& p : {V3{kHalf + 0.002f, kHalf + 0.001f, 0.0f}, V3{kHalf + 0.001f, kHalf + 0.003f, 0.05f}}) {
        float distance = 0;
        V3 normal{};
        ASSERT_TRUE(SampleSharpEdges(Box(), ApplyAffineColumns(Box().gridFromActor, p), distance, normal));
        const double exact = BoxDistance(p, kHalf);
        EXPECT_LE(distance, exact + 1e-6);
        EXPECT_NEAR(distance, std::max(p[0], p[1]) - kHalf, kRounded);
    }
    float distance = 0;
    V3 normal{};
    EXPECT_FALSE(
        SampleSharpEdges(Box(), ApplyAffineColumns(Box().gridFromActor, V3{0.0f, kHalf, 0.0f}), distance, normal));
}

// Right on the crossing of two faces' planes, inside the edge, the reading is the planes' common
// value rounded up by half the width, its normal halfway between theirs; a little to either side it
// turns toward the nearer face's.
TEST(GridSdfSharpEdges, WhereTwoPlanesCrossTheReadingTurnsSmoothly) {
    const float depth = 0.001f;
    float distance = 0;
    V3 normal{};
    ASSERT_TRUE(SampleSharpEdges(Box(), ApplyAffineColumns(Box().gridFromActor, V3{kHalf - depth, kHalf - depth, 0.0f}),
                                 distance, normal));
    EXPECT_NEAR(distance, -depth + kRounding / 2, 1e-6);
    EXPECT_NEAR(normal[0], 0.5f, 1e-4f);
    EXPECT_NEAR(normal[1], 0.5f, 1e-4f);
    EXPECT_NEAR(normal[2], 0.0f, 1e-4f);
    float previous = normal[1];
    // steps of a third of the width: the normal turns by at most a sixth of the way a step
    for (int i = 1; i <= 24; ++i) {
        const float shift = 0.00005f * float(i);
        ASSERT_TRUE(SampleSharpEdges(
            Box(), ApplyAffineColumns(Box().gridFromActor, V3{kHalf - depth - shift, kHalf - depth, 0.0f}), distance,
            normal));
        EXPECT_GT(normal[1], previous);
        EXPECT_LT(normal[1] - previous, 0.17f);
        previous = normal[1];
    }
    EXPECT_GT(previous, 0.99f);
}

// A finely meshed sphere's cells are curved: no plane is taken, every reading stays trilinear.
TEST(GridSdfSharpEdges, ACurvedSurfaceKeepsTheTrilinearReading) {
    GridSdfParams params;
    params.resolutionMode = GridSdfResolutionMode::Explicit;
    params.resolutionDelta = {0.035f, 0.035f, 0.035f};
    Error error;
    const GridSdf sphere(test::SphereSurface(0.1f, 48, 96), params, error);
    ASSERT_TRUE(error.IsOK());
    int sharp = 0;
    for (int i = 0; i < 64; ++i) {
        const float a = 0.1f * float(i), b = 0.37f * float(i);
        const V3 p{0.1f * std::cos(a) * std::sin(b), 0.1f * std::cos(b), 0.1f * std::sin(a) * std::sin(b)};
        float distance = 0;
        V3 normal{};
        sharp += SampleSharpEdges(sphere, ApplyAffineColumns(sphere.gridFromActor, p), distance, normal) ? 1 : 0;
    }
    EXPECT_EQ(sharp, 0);
}

// The search reports a corner sample pressed half a millimetre into the box below, placed by a
// pose, at its depth with the face's normal, and one a millimetre and a half above it not at all.
TEST(GridSdfSharpEdges, TheSearchReportsCornerSamplesAtTheirDepth) {
    TransformRT pose;
    pose.translation = {1, 2, 3};
    const float e = kHalf - 0.003f;
    const std::vector<V3> points = {{1 + e, 2 + kHalf - 0.0005f, 3 + e}, {1 - e, 2 + kHalf + 0.0015f, 3 + e}};
    DynamicArray<int> indices;
    DynamicArray<V3> positions;
    SdfInfo sdf;
    FindPointContactsSharpEdges(Box(), points, pose, ContactDetectionParams{0.001f, true}, indices, positions, sdf);
    ASSERT_EQ(indices.size(), 1u);
    EXPECT_EQ(indices[0], 0);
    EXPECT_NEAR(sdf.distances[0], -0.0005f, kRounded);
    EXPECT_NEAR(sdf.gradients[0][1], 1.0f, 5e-3f);
    EXPECT_NEAR(positions[0][0], e, 1e-6f);
    EXPECT_NEAR(positions[0][1], kHalf - 0.0005f, 1e-6f);
}

// A corner sample of a face pressed over the box's edge, deeper under the top than it is in from
// the side, reads the side plane nearest to it; given its face's normal (facing the top) it is
// pushed back out mostly along the top's, deeper than the side reads; one pressed in less than it
// is in from the side reads the top either way, and one past the side finds no contact.
TEST(GridSdfSharpEdges, ACornerInsideReadsThePlanesFacingItsFace) {
    // the searching body turned a quarter about z: its frame's x is the box's y
    TransformRT pose;
    pose.rotation = Quaternion{0, 0, std::sqrt(0.5f), std::sqrt(0.5f)};
    pose.translation = {1, 2, 3};
    const auto place = [&](const V3& x) { return V3{1 - x[1], 2 + x[0], 3 + x[2]}; };
    const V3 facingDown{1, 0, 0};  // the box's -y in the searching frame: a face resting on the top
    struct Case {
        V3 x;  // in the box's frame
        bool contact;
    };
    const std::vector<Case> cases = {{{kHalf - 0.003f, kHalf - 0.01f, 0.0f}, true},
                                     {{kHalf - 0.003f, kHalf - 0.001f, 0.02f}, true},
                                     {{kHalf + 0.002f, kHalf - 0.005f, 0.0f}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x[0] << " " << c.x[1]);
        const std::vector<V3> points = {place(c.x)};
        const std::vector<V3> faces = {facingDown};
        SdfInfo plain, facing;
        DynamicArray<int> indices;
        DynamicArray<V3> positions;
        FindPointContactsSharpEdges(Box(), points, pose, ContactDetectionParams{0.001f, true}, indices, positions, plain);
        FindPointContactsSharpEdges(Box(), points, pose, ContactDetectionParams{0.001f, true}, indices, positions,
                                    facing, Span<const V3>(faces.data(), faces.size()));
        ASSERT_EQ(plain.distances.size(), c.contact ? 1u : 0u);
        ASSERT_EQ(facing.distances.size(), plain.distances.size());
        if (!c.contact) continue;
        const double exact = BoxDistance(c.x, kHalf);
        EXPECT_NEAR(plain.distances[0], exact, kRounded);
        const bool underTheSide = kHalf - c.x[1] > kHalf - c.x[0];
        if (!underTheSide) {
            EXPECT_NEAR(facing.distances[0], exact, kRounded);
            EXPECT_NEAR(facing.gradients[0][1], 1.0f, 5e-3f);
            continue;
        }
        EXPECT_NEAR(plain.gradients[0][0], 1.0f, 5e-3f);
        // pushed out along the top, but no deeper than the top reads
        EXPECT_GT(facing.gradients[0][1], 0.8f);
        EXPECT_LT(facing.gradients[0][0], 0.2f);
        EXPECT_LT(facing.distances[0], exact - 0.004);
        EXPECT_GE(facing.distances[0], c.x[1] - kHalf - kRounded);
    }
}

// A grid's cell planes are found on its first sharp reading and kept. Threads that search a
// fresh grid at once, one of them finding its planes while the others wait, read the same
// contacts, bit for bit, as a search of an equal grid whose planes were found before.
TEST(GridSdfSharpEdges, ThreadsReadingAFreshGridAtOnceReadAsOne) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0, 1);
    std::vector<V3> points(3000);
    for (V3& x : points) {
        // near the top face's edges, and anywhere around the box
        const float along = 0.2f * u(rng) - 0.1f, in = 0.1f - 0.005f * u(rng);
        const float y = 0.1f + 0.0025f * u(rng) - 0.0015f, sign = u(rng) < 0.5f ? -1.0f : 1.0f;
        x = u(rng) < 0.8f ? (u(rng) < 0.5f ? V3{sign * in, y, along} : V3{along, y, sign * in})
                          : V3{0.3f * u(rng) - 0.15f, 0.3f * u(rng) - 0.15f, 0.3f * u(rng) - 0.15f};
    }
    TransformRT pose;
    pose.translation = {0.5f, -1, 2};
    for (V3& x : points) x = {x[0] + 0.5f, x[1] - 1, x[2] + 2};
    const ContactDetectionParams params{0.001f, true};
    struct Found {
        DynamicArray<int> indices;
        DynamicArray<V3> positions;
        SdfInfo sdf;
    };
    const auto search = [&](const GridSdf& grid, Found& found) {
        FindPointContactsSharpEdges(grid, Span<const V3>(points.data(), points.size()), pose, params, found.indices,
                                    found.positions, found.sdf);
    };
    Found before;
    search(Box(), before);
    ASSERT_GT(before.indices.size(), 1000u);
    Error error;
    const GridSdf fresh(test::BoxSurface({kHalf, kHalf, kHalf}), GridSdfParams{}, error);
    ASSERT_TRUE(error.IsOK());
    std::vector<Found> found(6);
    std::vector<std::thread> threads;
    for (Found& f : found) threads.emplace_back([&] { search(fresh, f); });
    for (std::thread& t : threads) t.join();
    for (const Found& f : found) {
        ASSERT_EQ(f.indices.size(), before.indices.size());
        for (size_t c = 0; c < before.indices.size(); ++c) {
            ASSERT_EQ(f.indices[c], before.indices[c]);
            EXPECT_EQ(std::memcmp(&f.positions[c], &before.positions[c], sizeof(V3)), 0) << c;
            EXPECT_EQ(std::memcmp(&f.sdf.distances[c], &before.sdf.distances[c], sizeof(float)), 0) << c;
            EXPECT_EQ(std::memcmp(&f.sdf.gradients[c], &before.sdf.gradients[c], sizeof(V3)), 0) << c;
        }
    }
}

}  // namespace grid_sdf_sharp_edges_test
}  // namespace tavik
