#include <contact/tavik_point_cloud_points.h>
#include <contact/tavik_point_cloud_search.h>

#include <physics/contact/point_cloud_fixtures.h>
#include <support/assert_capture.h>
#include <support/random_points.h>

#include <tavik_core/utils/quaternion_ops.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace tavik {
namespace tavik_point_cloud_search_test {

using experimental::PointCloudColliderParams;

// A collider with its table rebuilt from `u`, ready to search.
struct Cloud {
    PointCloudColliderParams params;
    CColliderPointCloudDiscretization d;
    std::vector<float> u;
    SpatialHashTable table{1, 0, 1};
    float threshold = 0;

    Cloud(CColliderPointCloudDiscretization discretization, std::vector<float> displacements, float radius,
          float contactThreshold, float loadFactor = 1.0f)
        : d(std::move(discretization)), u(std::move(displacements)), threshold(contactThreshold) {
        params.radius = radius;
        params.hashTableLoadFactor = loadFactor;
        Error error;
        table = *CreateSpatialHashTable(params, d, threshold, error);
        RebuildSpatialHashTable(d, {u.data(), u.size()}, table);
    }

    DynamicArray<DynamicArray<int>> Search(const std::vector<NdArray<float, 3>>& points,
                                           const TransformRT& colliderT = {}, const TransformRT& collidingT = {},
                                           const CollidingPointCloudDiscretization& colliding =
                                               static_cast<const CFemSegmentDiscretization*>(nullptr),
                                           bool self = false, const std::vector<int>& samples = {}) const {
        return ComputePointsToColliderPoints(params, d, {u.data(), u.size()}, colliderT, colliding, self,
                                             {points.data(), points.size()}, {samples.data(), samples.size()},
                                             collidingT, table, threshold);
    }
};

std::vector<int> Sorted(const DynamicArray<int>& list) {
    std::vector<int> v(list.begin(), list.end());
    std::sort(v.begin(), v.end());
    return v;
}

TEST(ComputePointsToColliderPoints, ExactlyTheSearchRadiusIsNotListed) {
    // radius 0.25 + threshold 0.25: search radius 0.5, exact in binary
    const auto nodes = test::RodNodes(3, 4.0f);
    const DynamicArray<float> w(3);
    const Cloud cloud(test::NodalCollider(nodes, w, 4), test::ZeroDisplacements(3, 4), 0.25f, 0.25f);
    const auto lists = cloud.Search({{4.5f, 0, 0}, {4.49f, 0, 0}, {4, 0, -0.5f}, {4, 0.3f, 0.3f}, {8, 0.5f, 0}});
    ASSERT_EQ(lists.size(), 5u);
    EXPECT_TRUE(lists[0].empty());
    EXPECT_EQ(Sorted(lists[1]), std::vector<int>{1});
    EXPECT_TRUE(lists[2].empty());
    EXPECT_EQ(Sorted(lists[3]), std::vector<int>{1});
    EXPECT_TRUE(lists[4].empty());
}

TEST(ComputePointsToColliderPoints, MatchesABruteForceSearchUnderMotionAndFrames) {
    // a closed 3-point-rule rod bent by a displacement, searched from a rotated colliding frame
    DynamicArray<NdArray<float, 3>> nodes;
    for (int i = 0; i < 40; ++i) {
        const float t = 0.157f * float(i);
        nodes.emplace_back(NdArray<float, 3>{2 * std::cos(t), 2 * std::sin(t), 0.1f * float(i)});
    }
    std::vector<float> u(160);
    for (int n = 0; n < 40; ++n) {
        u[size_t(4 * n)] = 0.05f * std::sin(float(n));
        u[size_t(4 * n + 2)] = 0.03f * float(n % 3);
        u[size_t(4 * n + 3)] = 99.0f;  // never read
    }
    const float radius = 0.2f, threshold = 0.05f;
    const Cloud cloud(test::SegmentCollider(nodes, ActorSegmentElementType::P1Q3, true), u, radius, threshold, 0.5f);
    const TransformRT colliderT{Normalize(Quaternion{0.1f, 0.2f, 0.3f, 0.9f}), {0.5f, -1, 2}};
    const TransformRT collidingT{Normalize(Quaternion{-0.3f, 0.1f, 0.0f, 0.95f}), {1, 0.5f, -0.5f}};
    // queries near the rest nodes (moved into the colliding frame), and some far away
    std::vector<NdArray<float, 3>> queries = test::RandomPoints(500, 6.0f, 7);
    const std::vector<NdArray<float, 3>> jitter = test::RandomPoints(3000, 0.4f, 8);
    for (size_t i = 0; i < jitter.size(); ++i) {
        const NdArray<float, 3>& x = nodes[i % 40];
        const NdArray<float, 3> world =
            TransformPoint(colliderT, {x[0] + jitter[i][0], x[1] + jitter[i][1], x[2] + jitter[i][2]});
        queries.push_back(TransformPoint(Inverse(collidingT), world));
    }
    const auto lists = cloud.Search(queries, colliderT, collidingT);

    // the reference places every collider point itself and carries the queries by composing poses
    const TransformRT toCollider = Compose(Inverse(colliderT), collidingT);
    const auto& elements = std::get<2>(std::get<CFemSegmentDiscretization>(cloud.d.collider).variant).femElements;
    std::vector<NdArray<float, 3>> c;
    for (int e = 0; e < 40; ++e)
        for (int k = 0; k < 3; ++k) {
            const auto& N = segment::Pk1DElement<1, 3>::kBasisEvaluated[size_t(k)];
            const int a = e, b = (e + 1) % 40;
            NdArray<float, 3> x = elements[size_t(e)].quadraturePoints[k];
            for (int i = 0; i < 3; ++i) x[i] += N[0] * u[size_t(4 * a + i)] + N[1] * u[size_t(4 * b + i)];
            c.push_back(x);
        }
    const float r2 = (radius + threshold) * (radius + threshold);
    int found = 0, borderline = 0;
    for (size_t i = 0; i < queries.size(); ++i) {
        const NdArray<float, 3> p = TransformPoint(toCollider, queries[i]);
        std::vector<int> expected, loose;
        for (int j = 0; j < int(c.size()); ++j) {
            const float dx = p[0] - c[size_t(j)][0], dy = p[1] - c[size_t(j)][1], dz = p[2] - c[size_t(j)][2];
            const float d2 = dx * dx + dy * dy + dz * dz;
            // the two paths round the carried point differently: pairs within 1e-4 of the border may differ
            if (d2 < r2 - 1e-4f) expected.push_back(j);
            if (d2 < r2 + 1e-4f) loose.push_back(j);
        }
        const std::vector<int> got = Sorted(lists[i]);
        EXPECT_TRUE(std::includes(got.begin(), got.end(), expected.begin(), expected.end())) << "query " << i;
        EXPECT_TRUE(std::includes(loose.begin(), loose.end(), got.begin(), got.end())) << "query " << i;
        EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end()) << "query " << i << " repeats a point";
        found += int(expected.size());
        borderline += int(loose.size() - expected.size());
    }
    EXPECT_GT(found, 100);  // the sample must exercise the search
    EXPECT_LT(borderline * 50, found) << "the rounding band should hold few pairs";
}

TEST(ComputePointsToColliderPoints, SelfContactExcludesRestNeighbours) {
    // rod of 1-point segments 0.1 apart: points i at x = 0.1 i + 0.05
    const auto nodes = test::RodNodes(21, 0.1f);
    std::vector<float> u = test::ZeroDisplacements(21, 4);
    // fold the far end back over the start: nodes 15.. move to lie 0.02 above nodes 0..
    for (int n = 15; n < 21; ++n) {
        u[size_t(4 * n)] = -0.1f * 15.0f;
        u[size_t(4 * n + 1)] = 0.02f;
    }
    const float radius = 0.1f, threshold = 0.01f;  // reach 0.11: the neighbours 0.1 away are in reach
    Cloud cloud(test::SegmentCollider(nodes, ActorSegmentElementType::P1Q1), u, radius, threshold);
    cloud.params.selfContactExclusionRatio = 2.0f;
    const auto segments = CFemSegmentDiscretization::Create(ActorSegmentElementType::P1Q1, nodes, false);
    // query sample 2 at its current place (x = 0.25)
    const std::vector<NdArray<float, 3>> q = {{0.25f, 0, 0}};
    const auto lists = cloud.Search(q, {}, {}, &segments, true, {2});
    // exclusion radius 2 · 0.1 + 0.01 = 0.21 at rest: points 1, 2, 3 are dropped, though within
    // reach; the folded points 16, 17, 18 (rest x 1.65 to 1.85, now 0.02 above 0.15 to 0.35) are listed
    EXPECT_EQ(Sorted(lists[0]), (std::vector<int>{16, 17, 18}));
    const auto plain = cloud.Search(q);
    EXPECT_EQ(Sorted(plain[0]), (std::vector<int>{1, 2, 3, 16, 17, 18}));
    // without sampleIndices query 0 is sample 0 (rest x 0.05): points 0 to 2 drop, 3 stays
    EXPECT_EQ(Sorted(cloud.Search(q, {}, {}, &segments, true)[0]), (std::vector<int>{3, 16, 17, 18}));
    // with sampleIndices = (5, 9), query 1 takes sample 9, whose rest neighbours are none of these
    const auto mapped = cloud.Search({{9, 9, 9}, {0.25f, 0, 0}}, {}, {}, &segments, true, {5, 9});
    EXPECT_TRUE(mapped[0].empty());
    EXPECT_EQ(Sorted(mapped[1]), (std::vector<int>{1, 2, 3, 16, 17, 18}));
}

TEST(ComputePointsToColliderPoints, EmptyQueriesAndAnEmptyTable) {
    const auto nodes = test::RodNodes(3);
    const DynamicArray<float> w(3);
    Cloud cloud(test::NodalCollider(nodes, w, 3), test::ZeroDisplacements(3, 3), 0.1f, 0.1f);
    EXPECT_TRUE(cloud.Search({}).empty());
    cloud.table.Reset();
    test::AssertCapture capture;
    const auto lists = cloud.Search({{0, 0, 0}, {1, 0, 0}});
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_TRUE(lists[0].empty() && lists[1].empty());
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{"Spatial hash table is empty."});
}

TEST(ComputePointsToColliderPoints, ManyQueriesGiveTheListsOfFewQueriesInTheSameOrder) {
    // a shell searching itself: 2000 queries at once are searched in cell order, batches of 400
    // in query order; every list, order included, must come out the same
    const test::GridMesh mesh(24);
    CColliderPointCloudDiscretization d = test::SurfaceCollider(mesh, ActorBoundaryElementType::P1Q3);
    const int numPoints = d.GetNumColliderPoints();
    std::vector<float> u(mesh.nodes.size() * 3);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> jitter(-0.05f, 0.05f);
    for (float& x : u) x = jitter(rng);
    Cloud cloud(std::move(d), u, 0.3f, 0.1f);
    cloud.params.enableSelfContact = true;
    cloud.params.selfContactExclusionRatio = 1.5f;
    std::vector<NdArray<float, 3>> queries;
    std::vector<int> samples;
    std::uniform_int_distribution<int> sample(0, numPoints - 1);
    cloud.d.VisitCollider([&](const auto& disc) {
        using P = point_cloud_detail::ColliderPoint<typename std::remove_cvref_t<decltype(disc)>::Element>;
        for (int k = 0; k < 2000; ++k) {
            const int s = sample(rng);
            const NdArray<float, 3>& rest = P::Rest(disc.femElements[size_t(s / P::Q)], s % P::Q);
            samples.push_back(s);
            // half a cell or so from its own sample's rest neighbours, which are left out
            queries.push_back({rest[0] + 0.6f + 4 * jitter(rng), rest[1] + 4 * jitter(rng), rest[2] + 4 * jitter(rng)});
        }
    });
    const auto* surface = &std::get<CFemSurfaceDiscretization>(cloud.d.collider);
    const TransformRT frame{Normalize(Quaternion{0.2f, 0.1f, -0.3f, 0.9f}), {0.5f, -1.0f, 2.0f}};
    const auto whole = cloud.Search(queries, frame, frame, surface, true, samples);
    ASSERT_EQ(whole.size(), queries.size());
    size_t found = 0;
    for (size_t first = 0; first < queries.size(); first += 400) {
        const std::vector<NdArray<float, 3>> part(queries.begin() + long(first), queries.begin() + long(first + 400));
        const std::vector<int> partSamples(samples.begin() + long(first), samples.begin() + long(first + 400));
        const auto lists = cloud.Search(part, frame, frame, surface, true, partSamples);
        for (size_t i = 0; i < part.size(); ++i) {
            EXPECT_EQ(std::vector<int>(whole[first + i].begin(), whole[first + i].end()),
                      std::vector<int>(lists[i].begin(), lists[i].end()))
                << first + i;
            found += lists[i].size();
        }
    }
    EXPECT_GT(found, queries.size());
}

// A table refilled point by point, without the rebuild's layout, finds what the rebuilt one
// finds, and is left as it was filled.
TEST(ComputePointsToColliderPoints, ATableFilledPointByPointIsSearchedAsRebuilt) {
    const auto nodes = test::RodNodes(3);
    const DynamicArray<float> w(3);
    Cloud cloud(test::NodalCollider(nodes, w, 3), test::ZeroDisplacements(3, 3), 0.1f, 0.1f);
    const std::vector<NdArray<float, 3>> queries{nodes[0], nodes[1], {nodes[2][0] + 0.05f, nodes[2][1], nodes[2][2]},
                                                 {100, 0, 0}};
    const auto rebuilt = cloud.Search(queries);
    cloud.table.Reset();
    for (int i = 0; i < 3; ++i) cloud.table.AddPoint(i, nodes[size_t(i)]);
    ASSERT_FALSE(cloud.table.sortedByBin);
    test::AssertCapture capture;
    const auto lists = cloud.Search(queries);
    EXPECT_TRUE(capture.Messages().empty());
    ASSERT_EQ(lists.size(), queries.size());
    size_t found = 0;
    for (size_t i = 0; i < queries.size(); ++i) {
        EXPECT_EQ(std::vector<int>(lists[i].begin(), lists[i].end()),
                  std::vector<int>(rebuilt[i].begin(), rebuilt[i].end()))
            << i;
        found += lists[i].size();
    }
    EXPECT_GE(found, 3u);
    EXPECT_TRUE(lists[3].empty());
    EXPECT_FALSE(cloud.table.sortedByBin);
}

TEST(ComputePointsToColliderPoints, SharedBinsListAPointOnceNewestFirst) {
    // one bin for every cell: the 27 cells all hash to it
    const auto nodes = test::RodNodes(5, 0.01f);
    const DynamicArray<float> w(5);
    const Cloud cloud(test::NodalCollider(nodes, w, 3), test::ZeroDisplacements(5, 3), 0.5f, 0.5f, 100.0f);
    ASSERT_EQ(cloud.table.tableSize, 1);
    const auto lists = cloud.Search({{0.02f, 0, 0}});
    EXPECT_EQ(std::vector<int>(lists[0].begin(), lists[0].end()), (std::vector<int>{4, 3, 2, 1, 0}));
}

TEST(ComputePointsToColliderPoints, FarPointsSaturateTheirCells) {
    // cells of 1e-3 at x = 1e12 lie far past the int range: the cells saturate and still match
    DynamicArray<NdArray<float, 3>> nodes;
    nodes.emplace_back(NdArray<float, 3>{1e12f, 0, 0});
    nodes.emplace_back(NdArray<float, 3>{-1e12f, 0, 0});
    const DynamicArray<float> w(2);
    const Cloud cloud(test::NodalCollider(nodes, w, 3), test::ZeroDisplacements(2, 3), 5e-4f, 5e-4f);
    const auto lists = cloud.Search({{1e12f, 0, 0}, {-1e12f, 0, 0}});
    EXPECT_EQ(Sorted(lists[0]), std::vector<int>{0});
    EXPECT_EQ(Sorted(lists[1]), std::vector<int>{1});
}

TEST(ComputePointsToColliderPoints, NodalRodMovesByTheFirstThreeValuesOnly) {
    const auto nodes = test::RodNodes(4);
    const DynamicArray<float> w(4);
    std::vector<float> u = test::ZeroDisplacements(4, 4);
    u[4 * 2 + 1] = 5.0f;   // node 2 moves up by 5
    u[4 * 1 + 3] = 50.0f;  // node 1's fourth value is not a position
    const Cloud cloud(test::NodalCollider(nodes, w, 4), u, 0.1f, 0.1f);
    const auto lists = cloud.Search({{2, 5, 0}, {2, 0, 0}, {1, 0, 0}});
    EXPECT_EQ(Sorted(lists[0]), std::vector<int>{2});
    EXPECT_TRUE(lists[1].empty());
    EXPECT_EQ(Sorted(lists[2]), std::vector<int>{1});
}

}  // namespace tavik_point_cloud_search_test
}  // namespace tavik
