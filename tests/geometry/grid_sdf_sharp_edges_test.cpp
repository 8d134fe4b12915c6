#include <gtest/gtest.h>
#include <tavik_core/contact/contact_utils.h>
#include <tavik_core/geometry/grid_sdf.h>
#include <tavik_core/geometry/grid_sdf_sharp_edges.h>

#include "support/closed_meshes.h"

#include <cmath>
#include <vector>

namespace tavik {
namespace grid_sdf_sharp_edges_test {

using V3 = NdArray<float, 3>;

constexpr float kHalf = 0.1f;

// the closed-form signed distance of the box of half size h
double BoxDistance(const V3& p, float h) {
    double outside = 0, inside = -1e300;
    for (int k = 0; k < 3; ++k) {
        const double q = std::fabs(double(p[k])) - h;
        outside += q > 0 ? q * q : 0;
        inside = std::max(inside, q);
    }
    return inside > 0 ? std::sqrt(outside) : inside;
}

// a 0.2 m box's field at the default settings: six cells of 35 mm an axis, its edges inside cells
const GridSdf& Box() {
    static const GridSdf sdf = [] {
        Error error;
        GridSdf built(test::BoxSurface({kHalf, kHalf, kHalf}), GridSdfParams{}, error);
        EXPECT_TRUE(error.IsOK());
        return built;
    }();
    return sdf;
}

// Points on and just under the top face, a few millimetres from its edges and corner, and just
// beside a side face: the trilinear reading rounds the edge by millimetres, the sharp one is the
// box's distance and the face's normal.
TEST(GridSdfSharpEdges, NearABoxEdgeTheReadingIsTheFacesPlane) {
    const DenseGrid3D<float>& grid = *Box().GetDistanceGrid();
    struct Case {
        V3 p;
        V3 normal;
    };
    const float e = kHalf - 0.003f;  // 3 mm inside an edge
    const std::vector<Case> cases = {
        {{e, kHalf, 0.0f}, {0, 1, 0}},          // over an edge's middle
        {{e, kHalf - 0.0005f, e}, {0, 1, 0}},   // half a millimetre in, at a corner
        {{-e, kHalf + 0.0008f, e}, {0, 1, 0}},  // just above, at another corner
        {{0.09f, kHalf - 0.002f, -0.095f}, {0, 1, 0}},
        {{kHalf + 0.0005f, 0.097f, 0.02f}, {1, 0, 0}},  // beside a side face, 3 mm under the top
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p[0] << " " << c.p[1] << " " << c.p[2]);
        const V3 q = ApplyAffineColumns(Box().gridFromActor, c.p);
        const double exact = BoxDistance(c.p, kHalf);
        EXPECT_GT(std::fabs(grid.TrilinearSampleOne(q, TrilinearSamplerOptions<GridExtrapolation::Interior>{}) - exact),
                  1e-3);
        float distance = 0;
        V3 normal{};
        ASSERT_TRUE(SampleSharpEdges(grid, q, distance, normal));
        EXPECT_NEAR(distance, exact, 1e-6);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(normal[size_t(k)], c.normal[size_t(k)], 1e-5) << k;
    }
}

// Beyond an edge the reading is the farther plane's distance, never more than the true distance
// (the edge's) and within the cell's share of it; deep inside, where the cells are planar, the
// trilinear reading stands.
TEST(GridSdfSharpEdges, BeyondTheEdgeTheFartherPlaneAndInPlanarCellsNone) {
    const DenseGrid3D<float>& grid = *Box().GetDistanceGrid();
    for (const V3& p : {V3{kHalf + 0.002f, kHalf + 0.001f, 0.0f}, V3{kHalf + 0.001f, kHalf + 0.003f, 0.05f}}) {
        float distance = 0;
        V3 normal{};
        ASSERT_TRUE(SampleSharpEdges(grid, ApplyAffineColumns(Box().gridFromActor, p), distance, normal));
        const double exact = BoxDistance(p, kHalf);
        EXPECT_LE(distance, exact + 1e-6);
        EXPECT_NEAR(distance, std::max(p[0], p[1]) - kHalf, 1e-6);
    }
    float distance = 0;
    V3 normal{};
    EXPECT_FALSE(
        SampleSharpEdges(grid, ApplyAffineColumns(Box().gridFromActor, V3{0.0f, kHalf, 0.0f}), distance, normal));
}

// A finely meshed sphere's cells are curved: no plane is taken, every reading stays trilinear.
TEST(GridSdfSharpEdges, ACurvedSurfaceKeepsTheTrilinearReading) {
    GridSdfParams params;
    params.resolutionMode = GridSdfResolutionMode::Explicit;
    params.resolutionDelta = {0.035f, 0.035f, 0.035f};
    Error error;
    const GridSdf sphere(test::SphereSurface(0.1f, 48, 96), params, error);
    ASSERT_TRUE(error.IsOK());
    const DenseGrid3D<float>& grid = *sphere.GetDistanceGrid();
    int sharp = 0;
    for (int i = 0; i < 64; ++i) {
        const float a = 0.1f * float(i), b = 0.37f * float(i);
        const V3 p{0.1f * std::cos(a) * std::sin(b), 0.1f * std::cos(b), 0.1f * std::sin(a) * std::sin(b)};
        float distance = 0;
        V3 normal{};
        sharp += SampleSharpEdges(grid, ApplyAffineColumns(sphere.gridFromActor, p), distance, normal) ? 1 : 0;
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
    EXPECT_NEAR(sdf.distances[0], -0.0005f, 1e-6f);
    EXPECT_NEAR(sdf.gradients[0][1], 1.0f, 1e-5f);
    EXPECT_NEAR(positions[0][0], e, 1e-6f);
    EXPECT_NEAR(positions[0][1], kHalf - 0.0005f, 1e-6f);
}

}  // namespace grid_sdf_sharp_edges_test
}  // namespace tavik
