/*
 * Tests the bounding shapes and the functions that compute, convert and move them. The first part
 * checks how the shapes behave as reflected records: defaults, names, units, and their JSON and
 * byte forms. The rest compares fitted boxes, closest faces and transformed shapes with a naive
 * pass or with values worked out by hand. Small helpers build the shapes and compare them, using
 * exact equality where the arithmetic allows it and a tolerance where sines, cosines or the
 * fitting of oriented boxes bring in rounding.
 */
#include <gtest/gtest.h>
#include <tavik_core/geometry/geometry_utils.h>
#include <tavik_core/utils/reflection.h>
#include <typlex/city_hash.h>
#include <typlex/variant_type_info.h>

#include "support/assert_capture.h"
#include "support/record_checks.h"
#include "support/vectors.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <variant>
#include <vector>

namespace tavik {
namespace geometry_utils_test {

using test::Lanes;
using test::LanesOf;

// The rotation rows end in 0 and the translation in 1, as in a homogeneous matrix. Shared by the
// checks of default transforms and of the box fitted to no points.
void ExpectIdentity(const MatrixTransformRT& t) {
    EXPECT_EQ(LanesOf(t.rotation[0]), (Lanes{1, 0, 0, 0}));
    EXPECT_EQ(LanesOf(t.rotation[1]), (Lanes{0, 1, 0, 0}));
    EXPECT_EQ(LanesOf(t.rotation[2]), (Lanes{0, 0, 1, 0}));
    EXPECT_EQ(LanesOf(t.translation), (Lanes{0, 0, 0, 1}));
}

TEST(BoundingVolumeRecords, DefaultsCopiesAndRoundTrips) {
    using V3 = NdArray<float, 3>;
    // Each row pairs a check of the default value with a function that moves the value off its
    // default.
    const test::RecordRow rows[] = {
        test::Row<Aabb>(
            "tavik::Aabb", true, true,
            [](const Aabb& a) {
                EXPECT_EQ(a.min, (V3{0, 0, 0}));
                EXPECT_EQ(a.max, (V3{0, 0, 0}));
                EXPECT_EQ(a.minW, 1.0f);
                EXPECT_EQ(a.maxW, 1.0f);
            },
            [](Aabb& a) { a.min = {-1, -2, -3}, a.max = {4, 5, 6}; }),
        test::Row<Sphere>(
            "tavik::Sphere", true, true,
            [](const Sphere& s) {
                EXPECT_EQ(s.center, (V3{0, 0, 0}));
                EXPECT_EQ(s.radius, 0.0f);
            },
            [](Sphere& s) { s.center = {1, 2, 3}, s.radius = 0.25f; }),
        test::Row<Plane>(
            "tavik::Plane", true, true,
            [](const Plane& p) {
                EXPECT_EQ(p.normal, (V3{0, 1, 0}));
                EXPECT_EQ(p.distance, 0.0f);
            },
            [](Plane& p) { p.normal = {0, 0, -1}, p.distance = 2.5f; }),
        test::Row<MatrixTransformRT>("tavik::MatrixTransformRT", true, true, ExpectIdentity,
                                     [](MatrixTransformRT& t) {
                                         t.rotation[0] = Simd<float, 4>::Set(0, 1, 0, 0);
                                         t.rotation[1] = Simd<float, 4>::Set(-1, 0, 0, 0);
                                         t.translation = Simd<float, 4>::Set(3, 4, 5, 1);
                                     }),
        test::Row<Obb>(
            "tavik::Obb", true, true,
            [](const Obb& o) {
                ExpectIdentity(o.transform);
                EXPECT_EQ(LanesOf(o.halfExtents), (Lanes{0, 0, 0, 0}));
            },
            [](Obb& o) {
                o.transform.translation = Simd<float, 4>::Set(1, 1, 1, 1);
                o.halfExtents = Simd<float, 4>::Set(0.5f, 1, 2, 0);
            }),
        test::Row<BoundingVolume>(
            "std::variant<tavik::Sphere,tavik::Aabb,tavik::Obb,tavik::Plane>", true, true,
            [](const BoundingVolume& v) {
                // Fatal, because std::get throws when the variant holds another alternative.
                ASSERT_EQ(v.index(), 0u);
                EXPECT_EQ(std::get<Sphere>(v).radius, 0.0f);
                EXPECT_EQ(std::get<Sphere>(v).center, (V3{0, 0, 0}));
            },
            [](BoundingVolume& v) { v = Plane{{1, 0, 0}, -3}; }),
    };
    for (const test::RecordRow& row : rows) test::CheckRecord(row);
}

TEST(BoundingVolumeRecords, FieldUnits) {
    EXPECT_EQ(test::FieldUnits(Sphere::GetTypeInfo(), "center"), "m");
    EXPECT_EQ(test::FieldUnits(Sphere::GetTypeInfo(), "radius"), "m");
    EXPECT_EQ(test::FieldUnits(Plane::GetTypeInfo(), "normal"), "");
    EXPECT_EQ(test::FieldUnits(Plane::GetTypeInfo(), "distance"), "m");
    // The box carries no unit on its corners, unlike the sphere's centre, and its type info is
    // reached through the traits.
    EXPECT_EQ(test::FieldUnits(TyplexTypeTraits<Aabb>::GetTypeInfo(), "min"), "");
}

TEST(BoundingVolumeRecords, AabbJsonHoldsOnlyTheCorners) {
    const Typlex::TypeInfo& info = *TyplexTypeTraits<Aabb>::GetTypeInfo();
    const Aabb box{{1, 2, 3}, 1, {4, 5, 6}, 1};
    // The text lists max before min and leaves out the fourth floats, which the byte form does
    // carry.
    EXPECT_EQ(tavik::test::ToJson(info, &box), "{\"max\":[4,5,6],\"min\":[1,2,3]}");
    // one raw block of the two 16-byte slots
    EXPECT_EQ(tavik::test::ToBytes(info, &box).size(), 32u);
}

TEST(BoundingVolumeRecords, AabbFourthFloatsTravelInTheBytes) {
    const Typlex::TypeInfo& info = *TyplexTypeTraits<Aabb>::GetTypeInfo();
    // they are values of the box, not padding to be cleared
    for (float w : {1.0f, -2.5f}) {
        const Aabb box{{1, 2, 3}, w, {4, 5, 6}, w};
        Aabb read{};
        // A new box has 1 in both fourth floats, which is also the first value tested. Clearing
        // them makes that pass fail if the reader skips them.
        read.minW = read.maxW = 0;
        ASSERT_TRUE(tavik::test::ReadBytes(info, &read, tavik::test::ToBytes(info, &box)));
        EXPECT_EQ(read.minW, w);
        EXPECT_EQ(read.maxW, w);
        EXPECT_EQ(read.max[2], 6.0f);
    }
}

TEST(BoundingVolumeRecords, FieldArrayNames) {
    using Points = NdArray<float, 3>;
    using Rows = NdArray<Simd<float, 4>, 3>;
    EXPECT_STREQ(TyplexTypeTraits<Points>::GetTypeInfo()->nameWithNamespace, "tavik::NdArray<float,3>");
    const char* lanes2 = "tavik::NdArray<tavik::Simd<float,4>,2>";
    using Lanes2 = NdArray<Simd<float, 4>, 2>;
    const Typlex::TypeInfo* info = TyplexTypeTraits<Lanes2>::GetTypeInfo();
    EXPECT_STREQ(info->nameWithNamespace, lanes2);
    // The short name drops the namespace from the template argument as well as from the outer
    // type.
    EXPECT_STREQ(info->name, "NdArray<Simd<float,4>,2>");
    // The id is the hash of the full name without its terminating zero, so a change of spelling,
    // even a space after a comma, would change the id.
    EXPECT_EQ(info->typeId, Typlex::CityHash64(lanes2, std::strlen(lanes2)));
    EXPECT_STREQ(TyplexTypeTraits<Rows>::GetTypeInfo()->nameWithNamespace, "tavik::NdArray<tavik::Simd<float,4>,3>");
}

TEST(BoundingVolumeVariant, NewValueIsAllZeroBytes) {
    const Typlex::TypeInfo& info = *TyplexTypeTraits<BoundingVolume>::GetTypeInfo();
    EXPECT_STREQ(info.name, "variant<Sphere,Aabb,Obb,Plane>");
    const auto& variant = static_cast<const Typlex::VariantTypeInfo&>(info);
    ASSERT_EQ(variant.innerTypes.size(), 4u);
    // Type infos are compared by address: the variant has to refer to the same object that the
    // type itself returns.
    EXPECT_EQ(variant.innerTypes[1], TyplexTypeTraits<Aabb>::GetTypeInfo());
    EXPECT_EQ(variant.innerTypes[2], Obb::GetTypeInfo());

    // raw memory poisoned first: construct leaves no byte undefined
    alignas(BoundingVolume) unsigned char storage[sizeof(BoundingVolume)];
    // With a nonzero pattern underneath, a byte that construction left alone would show up in the
    // comparison with zeros, including padding and the room kept for larger alternatives.
    std::memset(storage, 0xA5, sizeof(storage));
    info._constructInPlace(storage);
    // The value was created inside a byte array, so std::launder is needed to get a valid pointer
    // to it from the array's address.
    auto* value = std::launder(reinterpret_cast<BoundingVolume*>(storage));
    EXPECT_EQ(value->index(), 0u);
    EXPECT_EQ(tavik::test::Bytes(storage, storage + sizeof(storage)), tavik::test::Bytes(sizeof(BoundingVolume), 0));
    // the byte form: the index byte, then the sphere
    EXPECT_EQ(tavik::test::ToBytes(info, value), tavik::test::Bytes(1 + sizeof(Sphere), 0));
    // The array does not destroy what was constructed in it, so this is done by hand.
    info._destructInPlace(storage);
}

TEST(BoundingVolumeVariant, CopyKeepsTheAlternative) {
    const Typlex::TypeInfo& info = *TyplexTypeTraits<BoundingVolume>::GetTypeInfo();
    BoundingVolume source = Aabb{{-1, -1, -1}, 1, {1, 1, 1}, 1};
    // The clone is a separate object that belongs to the caller and is given back through the same
    // type info below.
    auto* copy = static_cast<BoundingVolume*>(info.Clone(&source));
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->index(), 1u);
    EXPECT_EQ(std::get<Aabb>(*copy).max, (NdArray<float, 3>{1, 1, 1}));
    info.Delete(copy);
}

using V3 = NdArray<float, 3>;

std::vector<V3> RandomPoints(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-10.0f, 10.0f);
    std::vector<V3> points(static_cast<size_t>(n));
    for (V3& p : points) p = {u(rng), u(rng), u(rng)};
    return points;
}

// Needs at least one point, since it starts from the first. The fourth floats keep their default
// of 1.
Aabb NaiveBounds(const std::vector<V3>& points) {
    Aabb box;
    box.min = box.max = points[0];
    for (const V3& p : points)
        for (int k = 0; k < 3; ++k) box.min[k] = std::min(box.min[k], p[k]), box.max[k] = std::max(box.max[k], p[k]);
    return box;
}

// The fourth floats are compared with 1 and not with the expected box, so they are checked
// whatever that box holds.
void ExpectSameBox(const Aabb& got, const Aabb& want) {
    EXPECT_EQ(got.min, want.min);
    EXPECT_EQ(got.max, want.max);
    EXPECT_EQ(got.minW, 1.0f);
    EXPECT_EQ(got.maxW, 1.0f);
}

TEST(CalcAabb, NoPointsGiveTheDefaultBoxAndOnePointItself) {
    // The result for no points is the zero box, not an inverted one with infinite bounds, so it
    // looks the same as the box of a single point at the origin.
    ExpectSameBox(CalcAabb({}), Aabb{});
    const V3 p{1, -2, 3};
    ExpectSameBox(CalcAabb(Span<const V3>(&p, 1)), Aabb{p, 1, p, 1});
}

TEST(CalcAabb, BlockAndTailPathsMatchANaivePass) {
    // 7: tail only; 8: one block; 9: block and tail; 17: two blocks and tail
    for (int n : {7, 8, 9, 17, 64}) {
        SCOPED_TRACE(n);
        const std::vector<V3> points = RandomPoints(n, 17u + unsigned(n));
        ExpectSameBox(CalcAabb(points), NaiveBounds(points));
        // the extremes in every slot of a block: each lane folds into the right axis
        for (int at = 0; at < n; ++at) {
            // The moved point lies outside the random range of -10 to 10, so it must set the x
            // maximum, the y minimum and the z maximum. For slot 3 it is (103, -103, 50), and the
            // differing values reveal swapped axes.
            std::vector<V3> moved = points;
            moved[size_t(at)] = {100.0f + float(at), -100.0f - float(at), 50.0f};
            ExpectSameBox(CalcAabb(moved), NaiveBounds(moved));
        }
    }
}

TEST(CalcAabb, DisplacedAndIndexedBoundsMatchANaivePass) {
    for (int n : {7, 8, 9, 17}) {
        SCOPED_TRACE(n);
        const std::vector<V3> x = RandomPoints(n, 3u), u = RandomPoints(n, 4u);
        std::vector<V3> sum(static_cast<size_t>(n));
        // The sums are formed in float one component at a time, and the bounds are then compared
        // exactly.
        for (size_t i = 0; i < sum.size(); ++i) sum[i] = {x[i][0] + u[i][0], x[i][1] + u[i][1], x[i][2] + u[i][2]};
        ExpectSameBox(CalcAabbWithDisplacements(x, u), NaiveBounds(sum));
        // The list is deliberately short of most points and is not ascending, so the result is
        // expected not to depend on its order. Index 6 is the last point when n is 7.
        const std::vector<int> indices{6, 0, 3};
        ExpectSameBox(CalcAabbWithSortedIndices(x, u, indices), NaiveBounds({sum[0], sum[3], sum[6]}));
        ExpectSameBox(CalcAabbWithSortedIndices(x, u, {}), Aabb{});
    }
}

TEST(CalcAabb, MismatchedSpansAreReported) {
    test::AssertCapture capture;
    const std::vector<V3> x = RandomPoints(3, 1u), u = RandomPoints(2, 2u);
    const Aabb box = CalcAabbWithDisplacements(x, u);
    // Fatal, because the lines below read the first report.
    ASSERT_EQ(capture.Reports().size(), 1u);
    EXPECT_EQ(capture.Reports()[0].expression, "coordinates.size() == displacements.size()");
    EXPECT_EQ(capture.Reports()[0].message, "");
    // only the pairs both spans hold are read
    EXPECT_LE(box.min[0], box.max[0]);
}

// r as three rows, from the stored rows
float Determinant(const MatrixTransformRT& t) {
    // Expansion along the first row. A rotation gives +1; a result of -1 would mean mirrored axes,
    // which the extents alone would not show.
    const auto& r = t.rotation;
    return r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) - r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
           r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
}

TEST(CalcObb, BoxCornersGiveTheBoxItself) {
    std::vector<V3> corners;
    // The three bits of i pick the low or high side on x, y and z: i = 5 gives (2, -1, 4). The box
    // spans 0 to 2, -1 to 3 and -2 to 4, so its centre is (1, 1, 1).
    for (int i = 0; i < 8; ++i) corners.push_back({i & 1 ? 2.0f : 0.0f, i & 2 ? 3.0f : -1.0f, i & 4 ? 4.0f : -2.0f});
    const Obb box = CalcObb(corners);
    EXPECT_NEAR(Determinant(box.transform), 1.0f, 1e-5f);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(box.transform.translation[k], 1.0f, 1e-5f);
    EXPECT_EQ(box.transform.translation[3], 1.0f);
    EXPECT_EQ(box.halfExtents[3], 0.0f);
    // the eigen order is the descending spread: z (6), then y (4), then x (2)
    const float want[3] = {3, 2, 1};
    // The expected extents include a small margin of 1.1920929e-6, the same value that a single
    // point yields as its whole extent.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(box.halfExtents[k], want[k] + 1.1920929e-6f, 2e-6f);
}

TEST(CalcObb, RotatedBoxIsRecovered) {
    // a 2 x 4 x 6 box turned by 30 degrees about z and 20 about x, then moved
    const float a = 0.5235988f, b = 0.3490659f;
    // This is the z turn multiplied by the x turn, so a corner is turned about x first and about z
    // second.
    const float R[3][3] = {{std::cos(a), -std::sin(a) * std::cos(b), std::sin(a) * std::sin(b)},
                           {std::sin(a), std::cos(a) * std::cos(b), -std::cos(a) * std::sin(b)},
                           {0, std::sin(b), std::cos(b)}};
    const V3 centre{1, -2, 5};
    std::vector<V3> corners;
    for (int i = 0; i < 8; ++i) {
        const V3 l{i & 1 ? 1.0f : -1.0f, i & 2 ? 2.0f : -2.0f, i & 4 ? 3.0f : -3.0f};
        V3 p;
        for (int r = 0; r < 3; ++r) p[r] = centre[r] + R[r][0] * l[0] + R[r][1] * l[1] + R[r][2] * l[2];
        corners.push_back(p);
    }
    std::vector<Simd<float, 4>> packed;
    // The fourth lane holds 7 to show that it has no influence: the packed overload has to recover
    // the same box as the plain points.
    for (const V3& p : corners) packed.push_back(Simd<float, 4>::Set(p[0], p[1], p[2], 7.0f));
    for (const Obb& box : {CalcObb(corners), CalcObb(packed)}) {
        EXPECT_NEAR(Determinant(box.transform), 1.0f, 1e-5f);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(box.transform.translation[k], centre[k], 1e-4f);
        const float want[3] = {3, 2, 1};
        // box axis k (column k of R) is the rotated local axis 2 - k, up to sign
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(box.halfExtents[k], want[k], 1e-4f);
            float along = 0;
            // Both vectors have unit length, so their dot product is 1 or -1 just when they are
            // parallel. The sign is dropped because an axis and its opposite describe the same
            // box.
            for (int r = 0; r < 3; ++r) along += box.transform.rotation[r][k] * R[r][2 - k];
            EXPECT_NEAR(std::fabs(along), 1.0f, 1e-5f);
        }
    }
}

TEST(CalcObb, DegenerateInputs) {
    const Obb none = CalcObb(Span<const V3>{});
    ExpectIdentity(none.transform);
    EXPECT_EQ(LanesOf(none.halfExtents), (Lanes{0, 0, 0, 0}));
    const V3 p{4, 5, 6};
    // One point has no spread to take directions from, yet the fit has to return finite values
    // centred on the point.
    const Obb one = CalcObb(Span<const V3>(&p, 1));
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(one.transform.translation[k], p[k], 1e-5f);
        EXPECT_EQ(one.halfExtents[k], 1.1920929e-6f);
    }
}

TEST(ClosestFacePointTriangularMesh, Cases) {
    // two unit right triangles: one in z = 0, one in z = 2 over the same footprint
    const std::vector<V3> x{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 2}, {1, 0, 2}, {0, 1, 2}};
    const std::vector<NdArray<int, 3>> tris{{0, 1, 2}, {3, 4, 5}};
    // Without triangles there is no index to return, so the answer is -1.
    EXPECT_EQ(ClosestFacePointTriangularMesh({0, 0, 0}, x, {}), -1);
    // equal distance from both planes: the lower index
    EXPECT_EQ(ClosestFacePointTriangularMesh({0.25f, 0.25f, 1}, x, tris), 0);
    EXPECT_EQ(ClosestFacePointTriangularMesh({0.25f, 0.25f, 1.5f}, x, tris), 1);
    // beyond a corner and an edge: the distance to the edge decides, against a naive scan
    const std::vector<V3> far{{0.2f, 0.2f, 0.9f}, {5, 5, 1.2f}, {-3, 0.5f, 0.2f}, {0.4f, -2, 1.9f}};
    // Both triangles have the same footprint, so the sideways distance is equal and height
    // decides: 0.9 and 0.2 are nearer to z = 0, while 1.2 and 1.9 are nearer to z = 2. None lies
    // at the midpoint, so coarse sampling cannot change the winner.
    for (const V3& p : far) {
        int want = -1;
        float best = std::numeric_limits<float>::infinity();
        for (int t = 0; t < 2; ++t) {
            // dense sampling of each triangle as the reference
            for (int i = 0; i <= 200; ++i)
                for (int j = 0; i + j <= 200; ++j) {
                    // Steps of 1/200 with i + j <= 200 cover the right triangle, its edges and
                    // corners included.
                    const V3 q{float(i) / 200, float(j) / 200, 2.0f * float(t)};
                    const float d = std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
                    if (d < best) best = d, want = t;
                }
        }
        EXPECT_EQ(ClosestFacePointTriangularMesh(p, x, tris), want);
    }
}

TEST(ClosestFacePointTriangularMesh, NaNDistanceIsNeverChosen) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<V3> x{{nan, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 5}, {1, 0, 5}, {0, 1, 5}};
    const std::vector<NdArray<int, 3>> tris{{0, 1, 2}, {3, 4, 5}};
    // With a finite corner the first triangle would be at distance 0 here. Its NaN distance must
    // lose to the second one, although that is 5 away.
    EXPECT_EQ(ClosestFacePointTriangularMesh({0.2f, 0.2f, 0}, x, tris), 1);
}

// An axis-aligned Obb of half extents h centred at c.
Obb BoxOf(const V3& h, const V3& c = {0, 0, 0}) {
    // The rotation stays at the default identity. The centre gets 1 in its fourth lane and the
    // extents 0, matching the layout of a default box.
    Obb box;
    box.transform.translation = Simd<float, 4>::Set(c[0], c[1], c[2], 1);
    box.halfExtents = Simd<float, 4>::Set(h[0], h[1], h[2], 0);
    return box;
}

// 45 degrees about z, and the box of half extents (1, 1, 1) at the origin turned by it
Quaternion QuarterTurnHalf() { return {0, 0, std::sin(0.3926991f), std::cos(0.3926991f)}; }
// The matrix takes the sine and cosine of the full angle, 0.7853982, while the quaternion above
// takes those of half of it, 0.3926991. Both must describe the same turn, since a later test
// expects equal bounds from them.
Obb TurnedUnitBox() {
    const float c = std::cos(0.7853982f), s = std::sin(0.7853982f);
    Obb box;
    box.transform.rotation = {Simd<float, 4>::Set(c, -s, 0, 0), Simd<float, 4>::Set(s, c, 0, 0),
                              Simd<float, 4>::Set(0, 0, 1, 0)};
    box.halfExtents = Simd<float, 4>::Set(1, 1, 1, 0);
    return box;
}

void ExpectBox(const Aabb& box, const V3& min, const V3& max, const char* name) {
    // sin and cos of 45 degrees in float: a few ulps of sqrt(2)
    for (int k = 0; k < 3; ++k) {
        // Infinite bounds need exact comparison: the difference of two equal infinities is NaN,
        // which no tolerance accepts.
        if (std::isinf(min[k]))
            EXPECT_EQ(box.min[k], min[k]) << name << " min " << k;
        else
            EXPECT_NEAR(box.min[k], min[k], 1e-6) << name << " min " << k;
        if (std::isinf(max[k]))
            EXPECT_EQ(box.max[k], max[k]) << name << " max " << k;
        else
            EXPECT_NEAR(box.max[k], max[k], 1e-6) << name << " max " << k;
    }
}

TEST(GetAabb, EachAlternativeAgainstItsClosedForm) {
    const float inf = std::numeric_limits<float>::infinity(), r2 = std::sqrt(2.0f);
    Aabb box;
    box.min = {-1, 2, -3}, box.max = {4, 5, 6};
    struct Case {
        const char* name;
        BoundingVolume volume;
        V3 min, max;
    };
    // A plane stands for the half space n . x <= distance. With normal -y and distance 1 this
    // means y >= -1, so one bound is finite. The tilted plane limits no single axis, so it has no
    // finite bound. The turned box reaches cos 45 + sin 45 = sqrt(2) along x and y.
    const Case cases[] = {
        {"point sphere", Sphere{{1, 2, 3}, 0}, {1, 2, 3}, {1, 2, 3}},
        {"sphere", Sphere{{1, 2, 3}, 0.5f}, {0.5f, 1.5f, 2.5f}, {1.5f, 2.5f, 3.5f}},
        {"aabb", box, {-1, 2, -3}, {4, 5, 6}},
        {"turned box", TurnedUnitBox(), {-r2, -r2, -1}, {r2, r2, 1}},
        {"plane +z", Plane{{0, 0, 1}, 2}, {-inf, -inf, -inf}, {inf, inf, 2}},
        {"plane +x", Plane{{1, 0, 0}, -1}, {-inf, -inf, -inf}, {-1, inf, inf}},
        {"plane -y", Plane{{0, -1, 0}, 1}, {-inf, -1, -inf}, {inf, inf, inf}},
        {"plane -z", Plane{{0, 0, -1}, 3}, {-inf, -inf, -3}, {inf, inf, inf}},
        {"tilted plane", Plane{{0.6f, 0.8f, 0}, 1}, {-inf, -inf, -inf}, {inf, inf, inf}},
    };
    for (const Case& c : cases) ExpectBox(GetAabb(c.volume), c.min, c.max, c.name);
}

TEST(TransformShape, KeepsTheAlternativeAndMovesEachByItsRule) {
    const float r2 = std::sqrt(2.0f);
    TransformRT turn{QuarterTurnHalf(), {0, 0, 0}};
    Aabb cube;
    cube.min = {-1, -1, -1}, cube.max = {1, 1, 1};
    // a turned Aabb stays axis-aligned and grows to hold its turned corners
    const BoundingVolume grown = TransformShape(turn, cube);
    // The alternative is asserted before std::get, which would otherwise throw and end the test
    // without a clear message.
    ASSERT_TRUE(std::holds_alternative<Aabb>(grown));
    ExpectBox(std::get<Aabb>(grown), {-r2, -r2, -1}, {r2, r2, 1}, "turned aabb");
    // an Obb turns with it: the same bounds as the box built turned
    const BoundingVolume turnedBox = TransformShape(turn, BoxOf({1, 1, 1}));
    ASSERT_TRUE(std::holds_alternative<Obb>(turnedBox));
    ExpectBox(GetAabb(turnedBox), {-r2, -r2, -1}, {r2, r2, 1}, "turned obb");

    const TransformRT shift{{}, {1, -2, 3}};
    const BoundingVolume ball = TransformShape(shift, Sphere{{1, 1, 1}, 0.25f});
    ASSERT_TRUE(std::holds_alternative<Sphere>(ball));
    // The centre moves by the translation, (1, 1, 1) + (1, -2, 3), and the radius stays. These
    // small whole numbers are exact in float, so no tolerance is needed.
    EXPECT_EQ(std::get<Sphere>(ball).center, (V3{2, -1, 4}));
    EXPECT_EQ(std::get<Sphere>(ball).radius, 0.25f);
    // a translated plane keeps its normal and gains n . t
    const BoundingVolume floor = TransformShape(shift, Plane{{0, 0, 1}, 2});
    ASSERT_TRUE(std::holds_alternative<Plane>(floor));
    EXPECT_EQ(std::get<Plane>(floor).normal, (V3{0, 0, 1}));
    // The translation has 3 along the normal, so the offset goes from 2 to 5; its x and y parts
    // slide the plane within itself.
    EXPECT_EQ(std::get<Plane>(floor).distance, 5.0f);
    // a quarter turn about z carries the normal x onto y; the offset follows n' . t
    const TransformRT quarter{{0, 0, std::sin(0.7853982f), std::cos(0.7853982f)}, {0, 7, 0}};
    const Plane wall = std::get<Plane>(TransformShape(quarter, Plane{{1, 0, 0}, 2}));
    EXPECT_NEAR(wall.normal[0], 0, 1e-6);
    EXPECT_NEAR(wall.normal[1], 1, 1e-6);
    // The turned normal (0, 1, 0) meets the translation (0, 7, 0), which adds 7 to the offset of
    // 2. Using the old normal x would have added nothing.
    EXPECT_NEAR(wall.distance, 9, 1e-5);
    // the Obb's frame: rotation R B and centre R c + t
    const Obb moved = std::get<Obb>(TransformShape(quarter, BoxOf({1, 2, 3}, {1, 0, 0})));
    // The box starts with an identity rotation, so the result is the quarter turn itself, stored
    // as rows.
    const float rows[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(moved.transform.rotation[size_t(i)][j], rows[i][j], 1e-6) << i << j;
    // The centre is turned before it is moved: (1, 0, 0) goes to (0, 1, 0) and then to (0, 8, 0).
    // Moving first would end at (-7, 1, 0).
    EXPECT_NEAR(moved.transform.translation[0], 0, 1e-6);
    EXPECT_NEAR(moved.transform.translation[1], 8, 1e-6);
    EXPECT_EQ(moved.transform.translation[3], 1.0f);
    // Half extents are measured along the box's own axes, so turning the box leaves them as they
    // were.
    EXPECT_EQ(LanesOf(moved.halfExtents), (Lanes{1, 2, 3, 0}));
}

}  // namespace geometry_utils_test
}  // namespace tavik
