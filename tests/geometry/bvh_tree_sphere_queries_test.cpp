/*
 * Checks queries on a tree of spheres against a plain loop over its leaves. Random point clouds
 * are built into trees, Query collects elements through the tree, and BruteForce collects them by
 * putting the same leaf spheres through the Overlap rules, so a difference points to the traversal
 * or to the tree's own overlap test. Boxes, planes and spheres must match in order, while distance
 * fields are compared as sorted sets. Smaller cases pin down touching, NaN and points outside the
 * grid.
 */
#include <gtest/gtest.h>
#include <tavik_core/geometry/bvh_tree.h>
#include <tavik_core/geometry/grid_sdf.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace tavik {
namespace bvh_tree_sphere_queries_test {

using V3 = NdArray<float, 3>;
using Vec4 = Simd<float, 4>;

// the reference overlap rules, in double
bool Overlap(const Sphere& s, const Plane& q) {
    // A plane stands for the whole half-space below it, so a sphere far behind it overlaps too.
    // The normal must have unit length, or d would not be comparable with the radius.
    const double d = double(q.normal[0]) * s.center[0] + double(q.normal[1]) * s.center[1] + double(q.normal[2]) * s.center[2];
    return d - q.distance <= s.radius;
}
bool Overlap(const Sphere& s, const Sphere& q) {
    double d2 = 0;
    for (int k = 0; k < 3; ++k) d2 += (double(q.center[k]) - s.center[k]) * (double(q.center[k]) - s.center[k]);
    // Both sides are squared, which avoids a root: centres 2 apart with radii 0 and 2 give 4 <= 4,
    // a touch that counts. A NaN centre makes the comparison false.
    return d2 <= (double(q.radius) + s.radius) * (double(q.radius) + s.radius);
}
// Squared distance from x to the nearest point of the box, 0 when x is inside. Needs lo <= hi on
// each axis, as std::clamp does. With x = 1 and lo = 1.5 on one axis, that axis adds 0.25.
double BoxGap2(const double* x, const V3& lo, const V3& hi) {
    double d2 = 0;
    for (int k = 0; k < 3; ++k) {
        const double d = std::clamp(x[k], double(lo[k]), double(hi[k])) - x[k];
        d2 += d * d;
    }
    return d2;
}
bool Overlap(const Sphere& s, const Aabb& q) {
    const double c[3] = {s.center[0], s.center[1], s.center[2]};
    return BoxGap2(c, q.min, q.max) <= double(s.radius) * s.radius;
}
bool Overlap(const Sphere& s, const Obb& q) {
    // Multiplies by the transpose of the rotation, whose rows are stored, to bring the centre into
    // the box's frame. There the box is simply -h .. h about the origin.
    double local[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) local[k] += (double(s.center[i]) - q.transform.translation[i]) * q.transform.rotation[size_t(i)][k];
    const V3 h{q.halfExtents[0], q.halfExtents[1], q.halfExtents[2]};
    return BoxGap2(local, {-h[0], -h[1], -h[2]}, h) <= double(s.radius) * s.radius;
}
bool Overlap(const Sphere& s, const SdfBv& q) {
    // gridFromWorld holds columns: the first three are scaled by x, y and z, and the fourth is the
    // translation.
    const Vec4 p = ((q.gridFromWorld[0] * Vec4(s.center[0]) + q.gridFromWorld[1] * Vec4(s.center[1])) +
                    q.gridFromWorld[2] * Vec4(s.center[2])) + q.gridFromWorld[3];
    const float f = q.sdf->GetDistanceGrid()->TrilinearSampleOne(V3{p[0], p[1], p[2]},
                                                                 TrilinearSamplerOptions<GridExtrapolation::Pythagorean>{});
    // Trilinear blending of true distances can change at a rate of up to 1 along each axis, so up
    // to sqrt(3) along a diagonal. The field inside the sphere may therefore be sqrt(3) * radius
    // lower than at its centre. With radius 0.1 and margin 0.05 the leaf is kept up to a scaled
    // sample of about 0.223.
    return std::sqrt(3.0f) * s.radius + q.margin >= q.sdf->distanceScale * f;
}

// every leaf tested on its own, left to right: its elements when its sphere overlaps
template <typename Q>
std::vector<int> BruteForce(const BvhTree<Sphere>& tree, const Q& query) {
    std::vector<int> out;
    for (int leaf : tree.GetLeaves()) {
        const auto& node = tree.GetNode(leaf);
        // The test is made on the leaf's sphere, so a hit brings in all its elements, even those
        // whose own point misses the query.
        if (!Overlap(node.bv, query)) continue;
        const Span<const int> e = tree.GetElements(node);
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

std::vector<int> Query(const BvhTree<Sphere>& tree, const auto& query) {
    DynamicArray<int> out;
    // whatever the output held is dropped
    out.emplace_back(-1);
    // Elements are point indices from 0 up, so a leftover -1 would show as a mismatch in the
    // callers.
    tree.FindIntersectingElements<true>(query, out);
    return std::vector<int>(out.begin(), out.end());
}

std::vector<V3> Cloud(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<V3> points;
    // The spread differs per axis (1, 0.5 and 0.8), and the braces fix the order in which x, y and
    // z are drawn.
    for (int i = 0; i < n; ++i) points.push_back({u(rng), 0.5f * u(rng), 0.8f * u(rng)});
    return points;
}

BvhTreeParams PointParams() {
    BvhTreeParams params;
    params.splittingAlgorithm = BvhSplittingAlgorithm::TopDown_Mean;
    // With at most four points in a leaf, the smallest random cloud of 5 already has to split.
    params.maxLeafSize = 4;
    return params;
}

Obb RotatedBox(float angle, V3 t, V3 h) {
    Obb box;
    const float c = std::cos(angle), s = std::sin(angle);
    // The rows of a turn about z, in the layout that the Obb overlap rule reads. Angle 0 gives the
    // identity.
    box.transform.rotation = {Vec4::Set(c, -s, 0, 0), Vec4::Set(s, c, 0, 0), Vec4::Set(0, 0, 1, 0)};
    box.transform.translation = Vec4::Set(t[0], t[1], t[2], 1);
    box.halfExtents = Vec4::Set(h[0], h[1], h[2], 0);
    return box;
}

TEST(SphereTreeQueries, BoxKindsEqualABruteForceLeafTestInOrder) {
    for (int n : {5, 40, 3000}) {
        const std::vector<V3> points = Cloud(n, unsigned(n));
        PointSetBvhObject<Sphere> object(points);
        BvhTree<Sphere> tree(&object, PointParams());
        // a refit makes every parent sphere hold its children's
        tree.Refit();
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> u(-1, 1), r(0.01f, 0.6f);
        for (int trial = 0; trial < 40; ++trial) {
            const V3 c{u(rng), u(rng), u(rng)};
            V3 normal{u(rng), u(rng), u(rng)};
            const float len = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
            // The plane rule measures distance along the normal, so the normal is brought to unit
            // length first.
            for (float& x : normal) x /= len;
            const Plane plane{normal, 0.7f * u(rng)};
            const Sphere sphere{c, r(rng)};
            // Each face draws its own offset, so c is usually off centre. Offsets are at least
            // 0.01, which keeps min below max.
            const Aabb box{{c[0] - r(rng), c[1] - r(rng), c[2] - r(rng)}, 1, {c[0] + r(rng), c[1] + r(rng), c[2] + r(rng)}, 1};
            const Obb obb = RotatedBox(u(rng) * 3, c, {r(rng), r(rng), r(rng)});
            // Nothing is sorted here: the tree must also return its elements in left-to-right leaf
            // order.
            EXPECT_EQ(Query(tree, plane), BruteForce(tree, plane)) << n << " " << trial;
            EXPECT_EQ(Query(tree, sphere), BruteForce(tree, sphere)) << n << " " << trial;
            EXPECT_EQ(Query(tree, box), BruteForce(tree, box)) << n << " " << trial;
            EXPECT_EQ(Query(tree, obb), BruteForce(tree, obb)) << n << " " << trial;
        }
    }
}

TEST(SphereTreeQueries, TouchingCountsAndAnIdentityObbIsABox) {
    // one point: the root is a leaf
    const std::vector<V3> one{{1, 2, 3}};
    PointSetBvhObject<Sphere> object(one);
    const BvhTree<Sphere> tree(&object, PointParams());
    // A single level means there are no parent spheres, so the results below depend on the leaf
    // test alone.
    ASSERT_EQ(tree.GetLevels().size(), 1u);
    const std::vector<int> hit{0}, none{};
    // planes: behind, at the radius (zero here), beyond
    EXPECT_EQ(Query(tree, Plane{{0, 0, 1}, 5}), hit);
    EXPECT_EQ(Query(tree, Plane{{0, 0, 1}, 3}), hit);
    EXPECT_EQ(Query(tree, Plane{{0, 0, 1}, 2.5f}), none);
    EXPECT_EQ(Query(tree, Sphere{{1, 2, 5}, 2}), hit);
    EXPECT_EQ(Query(tree, Sphere{{1, 2, 5}, 1.5f}), none);
    EXPECT_EQ(Query(tree, Aabb{{1, 2, 3}, 1, {4, 4, 4}, 1}), hit);
    EXPECT_EQ(Query(tree, Aabb{{1.5f, 2, 3}, 1, {4, 4, 4}, 1}), none);
    // 1e30 squared is beyond the range of float, but NaN compares false even with infinity, so the
    // point must not be found.
    EXPECT_EQ(Query(tree, Sphere{{std::nanf(""), 2, 3}, 1e30f}), none);
    // an identity box behaves as the box t - h .. t + h
    const std::vector<V3> points = Cloud(500, 9);
    PointSetBvhObject<Sphere> cloud(points);
    const BvhTree<Sphere> big(&cloud, PointParams());
    const Obb identity = RotatedBox(0, {0.1f, -0.2f, 0.3f}, {0.3f, 0.2f, 0.4f});
    EXPECT_EQ(Query(big, identity), Query(big, Aabb{{-0.2f, -0.4f, -0.1f}, 1, {0.4f, 0.0f, 0.7f}, 1}));
}

// the field of the plane z = level, stored on a grid over [-2, 2]^3 (trilinear reproduces it)
GridSdf PlaneField(float level, float scale) {
    GridSdfData data;
    // Nine nodes over a length of 4 lie 0.5 apart. In the loops k runs fastest and is the z index,
    // from z = -2 at k = 0 to z = 2 at k = 8.
    data.dims = {9, 9, 9};
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j)
            for (int k = 0; k < 9; ++k) data.values.emplace_back((-2 + 0.5f * float(k) - level) / scale);
    // Values are stored divided by scale: at z = 2, level 0.45 and scale 2 the node holds 0.775.
    // The scale is passed along below so that the distance can be recovered.
    data.bounds = Aabb{{-2, -2, -2}, 1, {2, 2, 2}, 1};
    data.negativeValueBounds = data.bounds;
    data.scale = V3{scale, scale, scale};
    return GridSdf::Create(std::move(data));
}

TEST(SphereTreeQueries, SdfBatchesFindTheLeavesABruteForceFinds) {
    for (int n : {30, 3000}) {
        const std::vector<V3> points = Cloud(n, unsigned(n) + 1);
        PointSetBvhObject<Sphere> object(points);
        BvhTree<Sphere> tree(&object, PointParams());
        tree.Refit();
        // The cloud lies within z = -0.8 .. 0.8, so level -0.9 has every point above the plane,
        // 1.5 has every point below it, and the rest cut through.
        for (float level : {-0.9f, -0.3f, 0.0f, 0.45f, 1.5f})
            for (float margin : {0.0f, 0.05f})
                for (float scale : {1.0f, 2.0f}) {
                    const GridSdf field = PlaneField(level, scale);
                    SdfBv query;
                    // The query keeps only a pointer, so field has to outlive it.
                    query.sdf = &field;
                    query.margin = margin;
                    query.gridFromWorld = field.gridFromActor;
                    std::vector<int> got = Query(tree, query), want = BruteForce(tree, query);
                    // Only the set of elements is compared, not the order in which the query finds
                    // them.
                    std::sort(got.begin(), got.end());
                    std::sort(want.begin(), want.end());
                    EXPECT_EQ(got, want) << n << " " << level << " " << margin << " " << scale;
                }
    }
}

// The field of the box |x|, |y|, |z| <= 1 on a coarse grid over [-2, 2]^3 (nodes 0.5 apart), whose
// trilinear blend about the edges changes faster than a distance does.
GridSdf BoxField() {
    GridSdfData data;
    data.dims = {9, 9, 9};
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j)
            for (int k = 0; k < 9; ++k) {
                // Signed distance past the nearer face on each axis. Node (2, 2, 0) gives 1, 1 and
                // -1, so its value is sqrt(2); the centre gives -1 three times, so its value is
                // -1. The box is symmetric, so swapping axes changes nothing.
                const double q[3] = {std::abs(-2 + 0.5 * k) - 1, std::abs(-2 + 0.5 * j) - 1, std::abs(-2 + 0.5 * i) - 1};
                double outside = 0;
                for (double c : q) outside += std::max(c, 0.0) * std::max(c, 0.0);
                data.values.emplace_back(float(std::sqrt(outside) + std::min(std::max({q[0], q[1], q[2]}), 0.0)));
            }
    data.bounds = Aabb{{-2, -2, -2}, 1, {2, 2, 2}, 1};
    data.negativeValueBounds = Aabb{{-1, -1, -1}, 1, {1, 1, 1}, 1};
    data.scale = V3{1, 1, 1};
    return GridSdf::Create(std::move(data));
}

// Near a box's edges and corners the tree keeps every point whose own sampled field lies within
// the margin: no contact a search of all the points finds is culled away.
TEST(SphereTreeQueries, SdfCullsNoPointThatLiesWithinTheMarginOfABoxsEdges) {
    const GridSdf field = BoxField();
    for (int n : {1000, 3000, 10000}) {
        std::mt19937 rng{unsigned(n)};
        // x and y straddle the edge at x = y = 1, and z runs past the corners at -1 and 1.
        std::uniform_real_distribution<float> near(0.8f, 1.3f), along(-1.3f, 1.3f);
        std::vector<V3> points;
        for (int i = 0; i < n; ++i) points.push_back({near(rng), near(rng), along(rng)});
        PointSetBvhObject<Sphere> object(points);
        BvhTree<Sphere> tree(&object, PointParams());
        tree.Refit();
        for (float margin : {0.001f, 0.05f}) {
            SdfBv query;
            query.sdf = &field;
            query.margin = margin;
            query.gridFromWorld = field.gridFromActor;
            std::vector<int> got = Query(tree, query);
            // binary_search below needs sorted input.
            std::sort(got.begin(), got.end());
            int within = 0;
            for (size_t i = 0; i < points.size(); ++i) {
                const NdArray<Vec4, 4>& a = field.gridFromActor;
                const Vec4 p = ((a[0] * Vec4(points[i][0]) + a[1] * Vec4(points[i][1])) + a[2] * Vec4(points[i][2])) + a[3];
                const float f = field.GetDistanceGrid()->TrilinearSampleOne(
                    V3{p[0], p[1], p[2]}, TrilinearSamplerOptions<GridExtrapolation::Pythagorean>{});
                // The point's own field value decides here, with no allowance for a radius. The
                // negated form also skips a NaN sample.
                if (!(field.distanceScale * f <= margin)) continue;
                ++within;
                // The check goes one way: the tree may return further points, since whole leaves
                // are reported, but it may not lose one that is within the margin.
                EXPECT_TRUE(std::binary_search(got.begin(), got.end(), int(i)))
                    << n << " points: point " << i << " at " << f;
            }
            // Keeps the loop from passing with hardly any points tested: for n = 1000 at least 34
            // must lie within the margin.
            EXPECT_GT(within, n / 30) << n << " " << margin;
        }
    }
}

TEST(SphereTreeQueries, SdfOutsideTheGridAndNotANumber) {
    const GridSdf field = PlaneField(0, 1);
    // The point is 3 above the grid's top at z = 2, where the field is 2. Its leaf sphere has
    // radius 0, so the margin alone decides.
    const std::vector<V3> one{{0, 0, 5}};
    PointSetBvhObject<Sphere> object(one);
    const BvhTree<Sphere> tree(&object, PointParams());
    SdfBv query;
    query.sdf = &field;
    query.gridFromWorld = field.gridFromActor;
    // above the grid: sqrt(2^2 + 3^2) by the Pythagorean rule, touching at that margin
    query.margin = std::sqrt(13.0f);
    EXPECT_EQ(Query(tree, query), std::vector<int>{0});
    // The next float below the touching margin must already miss, so even the last bit of the
    // distance counts.
    query.margin = std::nextafter(std::sqrt(13.0f), 0.0f);
    EXPECT_EQ(Query(tree, query), std::vector<int>{});
    // A comparison with NaN is false, so a NaN margin finds nothing.
    query.margin = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(Query(tree, query), std::vector<int>{});
}

}  // namespace bvh_tree_sphere_queries_test
}  // namespace tavik
