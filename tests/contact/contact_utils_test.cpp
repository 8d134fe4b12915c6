#include <gtest/gtest.h>
#include <tavik_core/contact/contact_utils.h>
#include <tavik_core/utils/quaternion_ops.h>

#include "support/closed_meshes.h"
#include "support/random_points.h"

#include <cmath>
#include <limits>
#include <vector>

namespace tavik {
namespace contact_utils_test {

using V3 = NdArray<float, 3>;
using Vec4 = Simd<float, 4>;

Vec4 ToVec4(const V3& p) { return Vec4::Set(p[0], p[1], p[2], 0); }

TEST(MeshColliderBvh, SignedDistanceToABoxMatchesTheClosedForm) {
    const V3 h{0.5f, 1.0f, 1.5f};
    MeshColliderBvh<Aabb> collider(test::BoxSurface(h));
    collider.Initialize(false);
    EXPECT_TRUE(collider.IsMeshClosed());
    const ContactDetectionParams everything{std::numeric_limits<float>::infinity(), true};
    const ContactDetectionParams bruteForce{std::numeric_limits<float>::infinity(), false};
    for (const V3& p : test::RandomPoints(400, 3, 11)) {
        Vec4 position, normal, position2, normal2;
        float distance = 0, distance2 = 0;
        ASSERT_TRUE(collider.QueryPoint(ToVec4(p), everything, position, distance, normal));
        ASSERT_TRUE(collider.QueryPoint(ToVec4(p), bruteForce, position2, distance2, normal2));
        // float rounding of coordinates of size ~3 over a few operations
        EXPECT_NEAR(distance, test::BoxDistance(p, h), 2e-6 * 8) << p[0] << " " << p[1] << " " << p[2];
        // the tree and the brute force measure with formulas of their own: a few ulps apart
        EXPECT_NEAR(distance, distance2, 1e-6f * 4);
        EXPECT_EQ(position[0], p[0]);
        // the normal is a unit vector, and p - d n lands on the surface
        const double len = std::sqrt(double(normal[0]) * normal[0] + double(normal[1]) * normal[1] + double(normal[2]) * normal[2]);
        EXPECT_NEAR(len, 1, 1e-5);
        const V3 foot{p[0] - distance * normal[0], p[1] - distance * normal[1], p[2] - distance * normal[2]};
        EXPECT_NEAR(test::BoxDistance(foot, h), 0, 1e-5);
    }
}

TEST(MeshColliderBvh, QueryDistanceIsInclusiveAndSurfacePointsTakeTheFeatureNormal) {
    const V3 h{1, 1, 1};
    MeshColliderBvh<Aabb> collider(test::BoxSurface(h));
    collider.Initialize(false);
    Vec4 position, normal;
    float distance = 0;
    // 0.25 outside the +x face: a contact at query distance 0.25, none at 0.2
    EXPECT_TRUE(collider.QueryPoint(Vec4::Set(1.25f, 0.1f, 0.2f, 0), {0.25f, true}, position, distance, normal));
    EXPECT_EQ(distance, 0.25f);
    EXPECT_FALSE(collider.QueryPoint(Vec4::Set(1.25f, 0.1f, 0.2f, 0), {0.2f, true}, position, distance, normal));
    EXPECT_FALSE(collider.QueryPoint(Vec4::Set(std::nanf(""), 0, 0, 0), {1e30f, true}, position, distance, normal));
    // on a face, on an edge and at a corner: face normal, edge normal, corner normal
    struct Case {
        V3 p, normal;
    };
    const float s = 1 / std::sqrt(2.0f), t = 1 / std::sqrt(3.0f);
    for (const Case& c : {Case{{1, 0.3f, -0.2f}, {1, 0, 0}}, Case{{1, 1, 0.4f}, {s, s, 0}}, Case{{-1, 1, -1}, {-t, t, -t}}}) {
        ASSERT_TRUE(collider.QueryPoint(ToVec4(c.p), {0, true}, position, distance, normal));
        EXPECT_EQ(distance, 0.0f);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(normal[k], c.normal[k], 1e-6f);
    }
}

TEST(MeshColliderBvh, DuplicatedVerticesAreWeldedAndAnOpenMeshIsReported) {
    // the box written with three copies of every corner (one per face) is closed once welded
    const auto box = test::BoxSurface({1, 1, 1});
    std::vector<V3> x;
    std::vector<NdArray<int, 3>> triangles;
    for (int t = 0; t < box->GetNumElements(); ++t) {
        const NdArray<int, 3> tri = box->GetTriangle(t);
        NdArray<int, 3> copy;
        for (int k = 0; k < 3; ++k) {
            copy[k] = int(x.size());
            x.push_back(box->GetCoordinates()[size_t(tri[k])]);
        }
        triangles.push_back(copy);
    }
    MeshColliderBvh<Aabb> soup(std::make_shared<TriangularMesh>(x, triangles));
    soup.Initialize(false);
    EXPECT_TRUE(soup.IsMeshClosed());
    EXPECT_EQ(soup.GetMesh()->GetNumNodes(), 8);
    // each copy an ulp off its corner, up or down by triangle: copies astride a micrometre cell still meet
    std::vector<V3> rounded = x;
    for (size_t i = 0; i < rounded.size(); ++i)
        for (float& c : rounded[i]) c = std::nextafter(c, (i / 3) % 2 ? 2.0f : -2.0f);
    MeshColliderBvh<Aabb> roundedSoup(std::make_shared<TriangularMesh>(rounded, triangles));
    roundedSoup.Initialize(false);
    EXPECT_TRUE(roundedSoup.IsMeshClosed());
    EXPECT_EQ(roundedSoup.GetMesh()->GetNumNodes(), 8);
    // faces meeting at T-junctions bound the box as well
    MeshColliderBvh<Aabb> junctions(test::BoxSurfaceWithTJunctions({1, 1, 1}));
    junctions.Initialize(false);
    EXPECT_TRUE(junctions.IsMeshClosed());
    // the same soup as a refittable collider keeps its nodes and stays open
    MeshColliderBvh<Aabb> refittable(std::make_shared<TriangularMesh>(x, triangles));
    refittable.Initialize(true);
    EXPECT_FALSE(refittable.IsMeshClosed());
    // a box without its last two triangles stays open
    triangles.clear();
    for (int t = 0; t + 2 < box->GetNumElements(); ++t) triangles.push_back(box->GetTriangle(t));
    MeshColliderBvh<Aabb> open(std::make_shared<TriangularMesh>(box->GetCoordinates(), triangles));
    open.Initialize(false);
    EXPECT_FALSE(open.IsMeshClosed());
}

TEST(FindPointContacts, ChunkedSearchEqualsOneSequentialCall) {
    MeshColliderBvh<Aabb> collider(test::SphereSurface(1.2f, 8, 12));
    collider.Initialize(false);
    const std::vector<V3> points = test::RandomPoints(1001, 2, 5);
    // a rotated and shifted collider, and a query distance that takes some points only
    TransformRT pose;
    pose.rotation = Normalize(Quaternion{0.2f, -0.4f, 0.1f, 0.9f});
    pose.translation = {0.3f, -0.2f, 0.1f};
    const ContactDetectionParams params{0.1f, true};
    struct Result {
        DynamicArray<int> indices;
        DynamicArray<V3> positions;
        SdfInfo sdfInfo;
        bool unitGradients = false;
    };
    Result one, chunked;
    FindPointContactsT(Span<const V3>(points), &collider, params, pose, one.indices, one.positions, one.sdfInfo, one.unitGradients);
    // without a scheduler the chunks run one after the other: two of 500 and 501 points
    FindPointContactsParallel(Span<const V3>(points), &collider, params, pose, chunked.indices, chunked.positions,
                              chunked.sdfInfo, chunked.unitGradients, 400);
    EXPECT_TRUE(one.unitGradients);
    EXPECT_TRUE(chunked.unitGradients);
    ASSERT_GT(one.indices.size(), 50u);
    ASSERT_LT(one.indices.size(), points.size());
    ASSERT_EQ(chunked.indices.size(), one.indices.size());
    bool secondChunk = false;
    for (size_t i = 0; i < one.indices.size(); ++i) {
        EXPECT_EQ(chunked.indices[i], one.indices[i]);
        EXPECT_EQ(chunked.positions[i], one.positions[i]);
        EXPECT_EQ(chunked.sdfInfo.distances[i], one.sdfInfo.distances[i]);
        EXPECT_EQ(chunked.sdfInfo.gradients[i], one.sdfInfo.gradients[i]);
        EXPECT_LE(one.sdfInfo.distances[i], 0.1f);
        // the position is the point in the collider's frame
        const V3 back = TransformPoint(pose, one.positions[i]);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], points[size_t(one.indices[i])][k], 1e-5f);
        if (i > 0) {
            EXPECT_LT(one.indices[i - 1], one.indices[i]);
        }
        secondChunk |= one.indices[i] >= 500;
    }
    EXPECT_TRUE(secondChunk);
    // no points: the outputs and the flag stay as they were
    bool flag = false;
    FindPointContactsParallel(Span<const V3>{}, &collider, params, pose, chunked.indices, chunked.positions, chunked.sdfInfo,
                              flag, 1);
    EXPECT_FALSE(flag);
    EXPECT_EQ(chunked.indices.size(), one.indices.size());
    // outputs holding an earlier search are replaced, not appended to, in one call and in chunks
    for (const int minChunk : {5000, 400}) {
        FindPointContactsParallel(Span<const V3>(points), &collider, params, pose, chunked.indices, chunked.positions,
                                  chunked.sdfInfo, chunked.unitGradients, minChunk);
        ASSERT_EQ(chunked.indices.size(), one.indices.size()) << minChunk;
        ASSERT_EQ(chunked.sdfInfo.distances.size(), one.indices.size()) << minChunk;
        for (size_t i = 0; i < one.indices.size(); ++i) EXPECT_EQ(chunked.indices[i], one.indices[i]);
    }
}

// the searches exist for these five kinds; any other type, qualified ones included, is refused at compile time
TEST(FindPointContactsCollider, HoldsForTheFiveColliderKindsOnly) {
    static_assert(FindPointContactsCollider<Plane> && FindPointContactsCollider<Sphere> && FindPointContactsCollider<Obb>);
    static_assert(FindPointContactsCollider<MeshColliderBvh<Aabb>> && FindPointContactsCollider<GridSdf>);
    static_assert(!FindPointContactsCollider<Aabb> && !FindPointContactsCollider<const Sphere>);
    static_assert(!FindPointContactsCollider<MeshColliderBvh<Obb>> && !FindPointContactsCollider<int>);
}

}  // namespace contact_utils_test
}  // namespace tavik
