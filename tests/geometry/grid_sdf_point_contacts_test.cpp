#include <gtest/gtest.h>
#include <tavik_core/contact/contact_utils.h>
#include <tavik_core/geometry/grid_sdf.h>
#include <tavik_core/utils/quaternion_ops.h>

#include "support/closed_meshes.h"

#include <cmath>
#include <limits>
#include <vector>

namespace tavik {
namespace grid_sdf_point_contacts_test {

using V3 = NdArray<float, 3>;

// the closed-form signed distance of the cube of half size h
double BoxDistance(const V3& p, float h) { return test::BoxDistance(p, V3{h, h, h}); }

struct Contacts {
    DynamicArray<int> indices;
    DynamicArray<V3> positions;
    SdfInfo sdfInfo;
    bool unitGradients = true;

    void Find(const GridSdf& sdf, const std::vector<V3>& points, float distance, const TransformRT& pose = {}) {
        sdf.FindPointContacts(points, pose, ContactDetectionParams{distance, true}, indices, positions, sdfInfo, unitGradients);
        EXPECT_EQ(positions.size(), indices.size());
        EXPECT_EQ(sdfInfo.distances.size(), indices.size());
        EXPECT_EQ(sdfInfo.gradients.size(), indices.size());
    }
};

// the unit box's field from its mesh: 0.1 cells, the 0.005 margin a whole cell
const GridSdf& Box() {
    static const GridSdf sdf = [] {
        GridSdfParams params;
        params.resolutionMode = GridSdfResolutionMode::Explicit;
        params.resolutionDelta = {0.1f, 0.1f, 0.1f};
        Error error;
        GridSdf built(test::BoxSurface({0.5f, 0.5f, 0.5f}), params, error);
        EXPECT_TRUE(error.IsOK());
        return built;
    }();
    return sdf;
}

TEST(GridSdfPointContacts, NothingNearLeavesTheOutputsAndClearsTheFlag) {
    Contacts c;
    c.Find(Box(), {}, 0.1f);
    EXPECT_FALSE(c.unitGradients);
    EXPECT_TRUE(c.indices.empty());
    c.unitGradients = true;
    c.Find(Box(), {{3, 0, 0}, {0, -0.7f, 0}, {0.2f, 0.2f, 2}}, 0.1f);
    EXPECT_FALSE(c.unitGradients);
    EXPECT_TRUE(c.indices.empty());
}

TEST(GridSdfPointContacts, QueryDistanceIsInclusiveAndDeepPointsPointOut) {
    const GridSdf& sdf = Box();
    // deep inside near each face, where the field is linear over whole cells: negative distance,
    // normal along the face's outward axis
    const std::vector<V3> deep{{0.3f, 0.02f, -0.01f}, {-0.01f, -0.32f, 0.03f}, {0.04f, 0.0f, 0.35f}};
    const V3 outward[3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}};
    Contacts c;
    c.Find(sdf, deep, 0.0f);
    ASSERT_EQ(c.indices.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(c.sdfInfo.distances[i], BoxDistance(deep[i], 0.5f), 1e-5);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(c.sdfInfo.gradients[i][k], outward[i][k], 1e-4f);
        EXPECT_EQ(c.positions[i], deep[i]);
    }
    // a point's own sampled distance as the query distance makes it a contact, the float below
    // does not
    const std::vector<V3> near{{0.52f, 0.1f, 0.0f}};
    Contacts probe;
    probe.Find(sdf, near, std::numeric_limits<float>::infinity());
    ASSERT_EQ(probe.indices.size(), 1u);
    const float d = probe.sdfInfo.distances[0];
    EXPECT_NEAR(d, 0.02f, 1e-5f);
    Contacts at, below;
    at.Find(sdf, near, d);
    below.Find(sdf, near, std::nextafter(d, 0.0f));
    EXPECT_EQ(at.indices.size(), 1u);
    EXPECT_EQ(below.indices.size(), 0u);
}

TEST(GridSdfPointContacts, SamplerFollowsTheMarginAndInfinityTakesEveryPoint) {
    const GridSdf& sdf = Box();
    const DenseGrid3D<float>& grid = *sdf.GetDistanceGrid();
    // 3 mm beyond the grid box (the margin rounded up to a whole cell)
    const float x = grid.bounds.max[0] + 0.003f, outsideBy = x - grid.bounds.max[0];
    ASSERT_GT(outsideBy, 0.0f);
    const std::vector<V3> points{{x, 0, 0}};
    Contacts upper;
    upper.Find(sdf, points, 0.2f);
    ASSERT_EQ(upper.indices.size(), 1u);
    // the upper-bound rule: the face value plus the distance to the box
    const float face = grid.TrilinearSampleOne(V3{grid.bounds.max[0], 0, 0}, TrilinearSamplerOptions<GridExtrapolation::Interior>{});
    EXPECT_NEAR(upper.sdfInfo.distances[0], face + outsideBy, 1e-6f);
    EXPECT_NEAR(upper.sdfInfo.distances[0], x - 0.5f, 1e-5f);
    // far points with an infinite query distance, also non-finite ones: no read outside the grid
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<V3> far{{3, 0, 0}, {0, 4, -3}, {0.3f, 0.05f, -0.02f}};
    Contacts all;
    all.Find(sdf, far, inf);
    ASSERT_EQ(all.indices.size(), 3u);
    EXPECT_NEAR(all.sdfInfo.distances[0], 2.5f, 1e-5f);
    // an upper bound off the box: never below the true distance
    EXPECT_GE(all.sdfInfo.distances[1], BoxDistance(far[1], 0.5f) - 1e-5);
    EXPECT_NEAR(all.sdfInfo.distances[2], -0.2f, 1e-5f);
    for (float q : {nan, -inf}) {
        Contacts none;
        none.Find(sdf, {{0, 0, 0}, {nan, 0, 0}, {inf, -inf, 0}, {1e30f, 0, 0}}, q);
        EXPECT_TRUE(none.indices.empty()) << q;
    }
    Contacts odd;
    odd.Find(sdf, {{nan, 0, 0}, {inf, 0, 0}, {0, 0, 0}}, inf);
    ASSERT_GE(odd.indices.size(), 1u);
    EXPECT_EQ(odd.indices.back(), 2);
}

TEST(GridSdfPointContacts, ManyContactsKeepTheirOrderAndFollowEarlierResults) {
    const GridSdf& sdf = Box();
    // 513 contacts: two emissions, in point order, behind two results already held
    std::vector<V3> points;
    for (int i = 0; i < 1026; ++i) {
        const float s = float(i) / 1026.0f;
        points.push_back(i % 2 ? V3{0.4f - 0.8f * s, 0.3f * s, -0.1f} : V3{2 + s, 0, 0});
    }
    Contacts c;
    c.indices.emplace_back(-7);
    c.indices.emplace_back(-8);
    c.positions.resize(2);
    c.sdfInfo.resize(2);
    TransformRT pose;
    pose.rotation = Normalize(Quaternion{0.3f, 0.1f, -0.2f, 0.9f});
    pose.translation = {1, 2, 3};
    std::vector<V3> world;
    for (const V3& p : points) world.push_back(TransformPoint(pose, p));
    c.Find(sdf, world, 0.0f, pose);
    ASSERT_EQ(c.indices.size(), 2u + 513u);
    EXPECT_EQ(c.indices[0], -7);
    for (size_t i = 2; i < c.indices.size(); ++i) {
        if (i > 2) {
            EXPECT_LT(c.indices[i - 1], c.indices[i]);
        }
        const V3& want = points[size_t(c.indices[i])];
        // positions in the owner's frame
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(c.positions[i][k], want[k], 1e-5f);
        EXPECT_LT(c.sdfInfo.distances[i], 0.0f);
    }
}

TEST(GridSdfPointContacts, DistanceScaleScalesDistancesAndTheQuery) {
    // a field of the stored form with scale 2: its values are grid units
    GridSdfData data;
    data.dims = {2, 2, 2};
    for (int i = 0; i < 8; ++i) data.values.emplace_back((i & 4) ? 0.5f : -0.5f);
    data.bounds = Aabb{{-1, -1, -1}, 1, {1, 1, 1}, 1};
    data.negativeValueBounds = Aabb{{-0.9f, -0.9f, -0.9f}, 1, {0.9f, 0.9f, 0.9f}, 1};
    data.scale = V3{2, 2, 2};
    const GridSdf sdf = GridSdf::Create(std::move(data));
    // actor point (1, 0, 0) is grid point (0.5, 0, 0): grid value 0.25, actor distance 0.5
    Contacts c;
    c.Find(sdf, {{1, 0, 0}, {1.2f, 0, 0}}, 0.5f);
    ASSERT_EQ(c.indices.size(), 1u);
    EXPECT_EQ(c.sdfInfo.distances[0], 0.5f);
    EXPECT_EQ(c.positions[0], (V3{1, 0, 0}));
    // the gradient 0.5 per grid unit along x, as an actor normal: the rotation part only
    EXPECT_NEAR(c.sdfInfo.gradients[0][0], 0.5f, 1e-6f);
}

}  // namespace grid_sdf_point_contacts_test
}  // namespace tavik
