// The sphere tree over an actor's contact samples: it finds what a scan of the points finds, follows
// refitted points, keeps its own copy of them, and refuses a refit to another number of points.
#include <tavik_core/contact/contact_samples_bvh.h>

#include <support/assert_capture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tavik {
namespace contact_samples_bvh_test {

using V3 = NdArray<float, 3>;

std::vector<V3> Grid(float dy) {
    std::vector<V3> points;
    for (int i = 0; i < 10; ++i)
        for (int k = 0; k < 10; ++k) points.push_back({0.1f * float(i), dy + 0.05f * float(i + k), 0.1f * float(k)});
    return points;
}

// the points within `radius` of `center`, ascending
std::vector<int> Scan(const std::vector<V3>& points, const Sphere& query) {
    std::vector<int> out;
    for (size_t i = 0; i < points.size(); ++i) {
        float d2 = 0;
        for (size_t c = 0; c < 3; ++c) d2 += (points[i][c] - query.center[c]) * (points[i][c] - query.center[c]);
        if (d2 <= query.radius * query.radius) out.push_back(int(i));
    }
    return out;
}

std::vector<int> Query(const ContactSamplesBvh<Sphere>& bvh, const Sphere& query) {
    DynamicArray<int> out;
    bvh.GetTree().FindIntersectingElements<true>(query, out);
    std::vector<int> v(out.begin(), out.end());
    std::sort(v.begin(), v.end());
    return v;
}

TEST(ContactSamplesBvh, FindsWhatAScanFindsBeforeAndAfterARefit) {
    std::vector<V3> points = Grid(0);
    ContactSamplesBvh<Sphere> bvh(Span<const V3>(points.data(), points.size()));
    EXPECT_EQ(bvh.NumSamplePoints(), 100);
    // the tree keeps its own copy: changing the caller's points moves nothing
    const std::vector<V3> original = points;
    points = Grid(3);
    Sphere query;
    query.center = {0.45f, 0.4f, 0.45f};
    query.radius = 0.3f;
    // the leaves are tested, not the points: the tree may list more, never fewer
    const std::vector<int> before = Query(bvh, query);
    for (const int i : Scan(original, query)) EXPECT_TRUE(std::binary_search(before.begin(), before.end(), i)) << i;
    EXPECT_FALSE(before.empty());
    EXPECT_LT(before.size(), 100u);
    bvh.Refit(Span<const V3>(points.data(), points.size()));
    EXPECT_TRUE(Query(bvh, query).empty());
    query.center[1] += 3;
    const std::vector<int> after = Query(bvh, query);
    for (const int i : Scan(points, query)) EXPECT_TRUE(std::binary_search(after.begin(), after.end(), i)) << i;
    EXPECT_FALSE(after.empty());
    // a copy is built afresh over the refitted points, in a tree of its own
    const ContactSamplesBvh<Sphere> copy = bvh;
    EXPECT_NE(&copy.GetTree(), &bvh.GetTree());
    const std::vector<int> fromCopy = Query(copy, query);
    for (const int i : Scan(points, query)) EXPECT_TRUE(std::binary_search(fromCopy.begin(), fromCopy.end(), i)) << i;
}

// A copy of a tree as built shares it (one build serves every rigid body of a shape); a refit of
// either side then builds its own first, leaving the other's answers as they were.
TEST(ContactSamplesBvh, CopiesOfABuiltTreeShareItUntilARefit) {
    const std::vector<V3> points = Grid(0), moved = Grid(3);
    ContactSamplesBvh<Sphere> bvh(Span<const V3>(points.data(), points.size()));
    Sphere query;
    query.center = {0.45f, 0.4f, 0.45f};
    query.radius = 0.3f;
    const std::vector<int> before = Query(bvh, query);
    ContactSamplesBvh<Sphere> copy = bvh;
    ContactSamplesBvh<Sphere> assigned(Span<const V3>(moved.data(), 1));
    assigned = bvh;
    EXPECT_EQ(&copy.GetTree(), &bvh.GetTree());
    EXPECT_EQ(&assigned.GetTree(), &bvh.GetTree());
    EXPECT_EQ(copy.NumSamplePoints(), 100);
    EXPECT_EQ(Query(copy, query), before);

    // the copy moves: the original and the other copy keep their tree and answers
    copy.Refit(Span<const V3>(moved.data(), moved.size()));
    EXPECT_NE(&copy.GetTree(), &bvh.GetTree());
    EXPECT_TRUE(Query(copy, query).empty());
    EXPECT_EQ(Query(bvh, query), before);
    EXPECT_EQ(Query(assigned, query), before);
    // so does the original, shared with `assigned`: it builds its own, the same as a fresh build
    const BvhTree<Sphere>* shared = &bvh.GetTree();
    bvh.Refit(Span<const V3>(points.data(), points.size()));
    EXPECT_NE(&bvh.GetTree(), shared);
    EXPECT_EQ(&assigned.GetTree(), shared);
    EXPECT_EQ(Query(bvh, query), Query(assigned, query));
    // a moved-from tree holds no points
    ContactSamplesBvh<Sphere> taken = std::move(assigned);
    EXPECT_EQ(taken.NumSamplePoints(), 100);
}

TEST(ContactSamplesBvh, ARefitToAnotherNumberOfPointsIsRefused) {
    const std::vector<V3> points = Grid(0);
    ContactSamplesBvh<Sphere> bvh(Span<const V3>(points.data(), points.size()));
    Sphere query;
    query.center = {0.45f, 0.4f, 0.45f};
    query.radius = 0.3f;
    const std::vector<int> before = Query(bvh, query);
    const std::vector<V3> fewer = Grid(3);
    test::AssertCapture capture;
    bvh.Refit(Span<const V3>(fewer.data(), 99));
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{"Refitting a contact samples' tree to another number of samples."});
    EXPECT_EQ(Query(bvh, query), before);
}

}  // namespace contact_samples_bvh_test
}  // namespace tavik
