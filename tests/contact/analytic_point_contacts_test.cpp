// The sphere, oriented-box and plane point searches against closed forms evaluated in double.
#include <gtest/gtest.h>
#include <tavik_core/contact/contact_reference.h>
#include <tavik_core/contact/contact_utils.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace tavik {
namespace analytic_point_contacts_test {

using V3 = NdArray<float, 3>;
using D3 = std::array<double, 3>;

// As a contact distance this leaves no upper limit, so a point is dropped only if its distance is
// not a number.
constexpr float kInf = std::numeric_limits<float>::infinity();

// Outputs of one search. Entry i of indices, positions, sdf.distances and sdf.gradients describes
// the same contact, and indices[i] refers to the input points. unit starts false, so a true value
// proves that the search wrote it.
struct Result {
    DynamicArray<int> indices;
    DynamicArray<V3> positions;
    SdfInfo sdf;
    bool unit = false;
};

// Starts from a fresh Result on each call, so the output arrays have no storage yet. The capacity
// check in ExpectEqualsReference depends on that.
template <typename Collider>
Result Search(const std::vector<V3>& points, const Collider& collider, const TransformRT& pose, float distance) {
    ContactDetectionParams params;
    params.contactDistance = distance;
    Result r;
    FindPointContactsT(Span<const V3>(points.data(), points.size()), &collider, params, pose, r.indices, r.positions,
                       r.sdf, r.unit);
    return r;
}

// R(q) in double, rows
std::array<D3, 3> Matrix(const Quaternion& q) {
    // The formula is a rotation only for a unit quaternion; Pose() normalizes for this reason.
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    return {{{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
             {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
             {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}}};
}

// pose^-1(p) = R^T (p - t) in double
D3 ToColliderFrame(const TransformRT& pose, const V3& p) {
    const std::array<D3, 3> R = Matrix(pose.rotation);
    D3 x{};
    // R[k][i] runs down column i, which applies the transpose and so the inverse rotation. The
    // point is widened before the subtraction, so the difference is not rounded to float.
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) x[size_t(i)] += R[size_t(k)][size_t(i)] * (double(p[size_t(k)]) - pose.translation[size_t(k)]);
    return x;
}

double Norm(const D3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Turned about a skew axis and shifted along all three axes, so a transposed rotation or a wrong
// order of rotation and shift changes the results. The squares of the raw components sum to 1.02,
// hence the Normalize.
TransformRT Pose() {
    const Quaternion q = Normalize(Quaternion{0.3f, -0.5f, 0.2f, 0.8f});
    return {q, {0.4f, -1.2f, 2.0f}};
}

// Uniform points in a cube of half-width extent around centre. A fixed seed repeats the same
// points from run to run, but the standard leaves the distribution's algorithm open, so another
// standard library may draw others.
std::vector<V3> RandomPoints(int n, const V3& centre, float extent, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-extent, extent);
    std::vector<V3> points;
    for (int i = 0; i < n; ++i) points.push_back({centre[0] + u(rng), centre[1] + u(rng), centre[2] + u(rng)});
    return points;
}

// Every point is reported in order, with the point in the collider frame, the signed distance
// and unit normal of `reference` (double): float rounding of a pose and a few products, 1e-5 at
// distances of a few metres.
template <typename Collider, typename Reference>
void ExpectEveryPointMatches(const Collider& collider, const Reference& reference, const char* name) {
    const TransformRT pose = Pose();
    // The pose's translation maps to the origin of the collider frame, so the cloud surrounds
    // colliders placed near that origin and has points both inside and outside them.
    const std::vector<V3> points = RandomPoints(500, pose.translation, 3, 7);
    const Result r = Search(points, collider, pose, kInf);
    EXPECT_TRUE(r.unit) << name;
    // Stops here on a wrong count, since the loop below indexes the results by point. ASSERT
    // returns only from this helper, which must therefore return void.
    ASSERT_EQ(r.indices.size(), points.size()) << name;
    for (size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(r.indices[i], int(i)) << name;
        const D3 x = ToColliderFrame(pose, points[i]);
        D3 n{};
        // The reference returns the signed distance and writes its normal into n.
        const double d = reference(x, n);
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_NEAR(r.positions[i][k], x[k], 1e-5) << name << " point " << i;
            // Ten times looser than the position check: a normal comes from dividing by a length,
            // which magnifies rounding when that length is small.
            EXPECT_NEAR(r.sdf.gradients[i][k], n[k], 1e-4) << name << " point " << i;
        }
        EXPECT_NEAR(r.sdf.distances[i], d, 1e-5) << name << " point " << i;
    }
}

TEST(AnalyticPointContacts, SphereBoxAndPlaneMatchTheirClosedForms) {
    const Sphere ball{{0.5f, -0.25f, 0.1f}, 1.25f};
    ExpectEveryPointMatches(ball, [&](const D3& x, D3& n) {
        const D3 v{x[0] - ball.center[0], x[1] - ball.center[1], x[2] - ball.center[2]};
        // L is zero at the centre, where the division below has no result. That point has its own
        // check in EdgeCasesOfTheSphereAndTheBox.
        const double L = Norm(v);
        n = {v[0] / L, v[1] / L, v[2] / L};
        return L - ball.radius;
    }, "sphere");

    // a box turned about its own z by a quarter turn, so that its axes are not the frame's
    Obb box;
    // These are the rows of B, which takes the box's x axis to the frame's y axis. With the half
    // extents below, the box spans -0.8 to 1.2 in x, -0.2 to 0.8 in y and -1.6 to 1.4 in z.
    box.transform.rotation = {Simd<float, 4>::Set(0, -1, 0, 0), Simd<float, 4>::Set(1, 0, 0, 0),
                              Simd<float, 4>::Set(0, 0, 1, 0)};
    box.transform.translation = Simd<float, 4>::Set(0.2f, 0.3f, -0.1f, 1);
    // Three different half extents, so that mixing up two axes alters the distance.
    box.halfExtents = Simd<float, 4>::Set(0.5f, 1.0f, 1.5f, 0);
    ExpectEveryPointMatches(box, [&](const D3& x, D3& n) {
        // y = B^T (x - c) with B the quarter turn: y = (x1', -x0', x2') of x' = x - c
        const D3 v{x[0] - 0.2, x[1] - 0.3, x[2] + 0.1};
        const D3 y{v[1], -v[0], v[2]};
        const D3 h{0.5, 1.0, 1.5};
        D3 excess{}, outward{};
        double outside = 0, depth = -1e300;
        int face = 0;
        for (size_t k = 0; k < 3; ++k) {
            // Signed distance to the nearer face of axis k's pair: positive beyond it, negative
            // between the two.
            const double q = std::fabs(y[k]) - h[k];
            excess[k] = q > 0 ? std::copysign(q, y[k]) : 0;
            outside += q > 0 ? q * q : 0;
            // The strict comparison keeps the lower axis on a tie, and the very low start value
            // lets axis 0 in first.
            if (q > depth) depth = q, face = int(k);
        }
        double d;
        // Outside, at least one excess is positive, so d cannot be zero. For y = (0.8, 1.4, 0) the
        // excesses are 0.3 and 0.4, giving d = 0.5 and outward = (0.6, 0.8, 0).
        if (depth > 0) {
            d = std::sqrt(outside);
            for (size_t k = 0; k < 3; ++k) outward[k] = excess[k] / d;
        } else {
            // Inside, the least deep axis decides. For y = (0.4, 0.2, 0) the values are -0.1, -0.8
            // and -1.5, so d = -0.1 and the normal is +x.
            d = depth;
            outward[size_t(face)] = y[size_t(face)] >= 0 ? 1 : -1;
        }
        // back to the collider frame: B n = (-n1, n0, n2)
        n = {-outward[1], outward[0], outward[2]};
        return d;
    }, "box");

    // The normal has unit length (0.36 + 0.64 = 1), so the dot product less the offset is a true
    // distance without a division.
    const Plane floor{{0, 0.6f, 0.8f}, 0.5f};
    ExpectEveryPointMatches(floor, [&](const D3& x, D3& n) {
        n = {floor.normal[0], floor.normal[1], floor.normal[2]};
        return (n[0] * x[0] + n[1] * x[1]) + n[2] * x[2] - floor.distance;
    }, "plane");
}

TEST(AnalyticPointContacts, ThresholdIsInclusiveAndFarPointsAreLeftOut) {
    const Sphere ball{{0, 0, 0}, 1};
    // Distances to the ball are 0.5, 1 and 0.25. Dropping the middle point must leave a gap in the
    // indices, not renumber them.
    const std::vector<V3> points{{1.5f, 0, 0}, {0, 2, 0}, {0, 0, -1.25f}};
    // |p|^2 = 2.25 = (1 + 0.5)^2 exactly: on the threshold
    const Result r = Search(points, ball, TransformRT{}, 0.5f);
    ASSERT_EQ(r.indices.size(), 2u);
    EXPECT_EQ(r.indices[0], 0);
    EXPECT_EQ(r.indices[1], 2);
    // Exact comparison works because 1.5, 1.25 and their squares are all representable in float.
    EXPECT_EQ(r.sdf.distances[0], 0.5f);
    EXPECT_EQ(r.sdf.distances[1], 0.25f);
    // The last point now lies exactly on the threshold, as 1.25 squared is 1.5625, and the other
    // two are beyond it.
    EXPECT_EQ(Search(points, ball, TransformRT{}, 0.25f).indices.size(), 1u);

    const Plane floor{{0, 1, 0}, 0};
    const Result below = Search(points, floor, TransformRT{{}, {0, 1, 0}}, 0);
    // the floor moved up by 1: only the points at height <= 1 touch it
    ASSERT_EQ(below.indices.size(), 2u);
    // Heights over the raised floor are -1, 1 and -1, so points 0 and 2 remain at threshold 0.
    // Positions are in the floor's frame: (1.5, 0, 0) less the shift (0, 1, 0).
    EXPECT_EQ(below.sdf.distances[0], -1.0f);
    EXPECT_EQ(below.positions[0], (V3{1.5f, -1, 0}));
}

TEST(AnalyticPointContacts, EdgeCasesOfTheSphereAndTheBox) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // the sphere's centre: depth r, normal x
    const Result centre = Search(std::vector<V3>{{2, 3, 4}}, Sphere{{2, 3, 4}, 0.5f}, TransformRT{}, 0);
    ASSERT_EQ(centre.indices.size(), 1u);
    EXPECT_EQ(centre.sdf.distances[0], -0.5f);
    // The direction from the centre has zero length here, so the search must supply a fixed normal
    // instead of dividing by zero.
    EXPECT_EQ(centre.sdf.gradients[0], (V3{1, 0, 0}));

    // Only the half extents are set. The expected normals hold because the default transform
    // neither turns nor shifts the box.
    Obb cube;
    cube.halfExtents = Simd<float, 4>::Set(1, 1, 1, 0);
    // distance and normal are read only when reported is true.
    struct Case {
        const char* name;
        V3 p;
        float contactDistance;
        bool reported;
        float distance;
        V3 normal;
    };
    // In the y and z tie both depths are -0.5, so y wins and its negative coordinate gives -y. The
    // corner case shows that a reported distance may exceed contactDistance.
    const Case cases[] = {
        // equal depths pick x, then y, then z
        {"centre", {0, 0, 0}, 0, true, -1, {1, 0, 0}},
        {"y and z tie", {0, -0.5f, 0.5f}, 0, true, -0.5f, {0, -1, 0}},
        {"near -z face", {0.1f, 0.2f, -0.75f}, 0, true, -0.25f, {0, 0, -1}},
        // per-axis test: off the corner by (0.4, 0.4), Euclidean 0.566 > 0.5, still reported
        {"off a corner", {1.4f, 1.4f, 0}, 0.5f, true, std::sqrt(0.32f), {0.70710677f, 0.70710677f, 0}},
        {"beyond one face", {1.6f, 0, 0}, 0.5f, false, 0, {}},
        {"NaN", {nan, 0, 0}, kInf, false, 0, {}},
    };
    for (const Case& c : cases) {
        const Result r = Search(std::vector<V3>{c.p}, cube, TransformRT{}, c.contactDistance);
        ASSERT_EQ(r.indices.size(), c.reported ? 1u : 0u) << c.name;
        if (!c.reported) continue;
        // the corner distance rounds through the squares of 0.4 in float
        EXPECT_NEAR(r.sdf.distances[0], c.distance, 1e-6) << c.name;
        for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(r.sdf.gradients[0][k], c.normal[k], 1e-6) << c.name;
        EXPECT_EQ(r.positions[0], c.p) << c.name;
    }
}

TEST(AnalyticPointContacts, OutputsHoldOnlyThisCallsContacts) {
    const std::vector<V3> none;
    Result r;
    // A stale contact in each output, which a search over zero points must still clear.
    r.indices.emplace_back(9);
    r.positions.emplace_back(V3{9, 9, 9});
    r.sdf.resize(1);
    ContactDetectionParams params;
    params.contactDistance = kInf;
    const Plane floor;
    FindPointContactsT(Span<const V3>(none.data(), 0), &floor, params, TransformRT{}, r.indices, r.positions, r.sdf,
                       r.unit);
    // unit is set even when there are no contacts.
    EXPECT_TRUE(r.unit);
    EXPECT_TRUE(r.indices.empty());
    EXPECT_TRUE(r.positions.empty());
    EXPECT_TRUE(r.sdf.distances.empty());
    EXPECT_TRUE(r.sdf.gradients.empty());
    // the plane's gradient is its stored normal whatever the pose
    const std::vector<V3> one{{0, -3, 0}};
    // Reuses the same outputs, so the single contact also shows that nothing accumulates between
    // calls.
    FindPointContactsT(Span<const V3>(one.data(), 1), &floor, params, Pose(), r.indices, r.positions, r.sdf, r.unit);
    ASSERT_EQ(r.indices.size(), 1u);
    EXPECT_EQ(r.indices[0], 0);
    EXPECT_EQ(r.sdf.gradients[0], floor.normal);
}

TEST(AnalyticPointContacts, ChunkedSearchEqualsOneSequentialCall) {
    const Sphere ball{{0, 0, 0}, 1};
    const std::vector<V3> points = RandomPoints(12000, {0, 0, 0}, 2, 3);
    const Result whole = Search(points, ball, Pose(), 0.1f);
    ContactDetectionParams params;
    params.contactDistance = 0.1f;
    Result chunked;
    FindPointContactsParallel(Span<const V3>(points.data(), points.size()), &ball, params, Pose(), chunked.indices,
                              chunked.positions, chunked.sdf, chunked.unit, 1000);
    ASSERT_EQ(chunked.indices.size(), whole.indices.size());
    // Keeps the comparison from passing on a nearly empty list.
    EXPECT_GT(whole.indices.size(), 100u);
    for (size_t i = 0; i < whole.indices.size(); ++i) {
        // Exact equality demands that chunks are joined in point order and that a distance does
        // not depend on where its chunk begins.
        EXPECT_EQ(chunked.indices[i], whole.indices[i]);
        EXPECT_EQ(chunked.sdf.distances[i], whole.sdf.distances[i]);
    }
}


// The eight-lane searches against the scalar reference, entry for entry and bit for bit (both round
// every formula the same way): 0 to 17 points cover every short last block, 1000 points many
// flushes of the staging buffer; NaN coordinates are never reported.
template <typename Collider>
void ExpectEqualsReference(const Collider& collider, const char* name) {
    const TransformRT pose = Pose();
    std::vector<int> sizes(18);
    for (int n = 0; n < 18; ++n) sizes[size_t(n)] = n;
    sizes.push_back(1000);
    for (const int n : sizes) {
        for (const float distance : {0.05f, kInf}) {
            // The seed depends on n alone, so both distances test the same points.
            std::vector<V3> points = RandomPoints(n, pose.translation, 2.5f, unsigned(n) + 1);
            // From n = 4 on, indices 1 and n - 1 are distinct and differ from 0, so exactly two
            // points are spoiled, one of them the last.
            if (n > 3) {
                points[1][0] = std::numeric_limits<float>::quiet_NaN();
                points[size_t(n - 1)][2] = std::numeric_limits<float>::quiet_NaN();
            }
            const std::string what = std::string(name) + " n " + std::to_string(n) + " distance " + std::to_string(distance);
            const Result ours = Search(points, collider, pose, distance);
            ContactDetectionParams params;
            params.contactDistance = distance;
            Result reference;
            detail::FindPointContactsReference(Span<const V3>(points.data(), points.size()), &collider, params, pose,
                                               reference.indices, reference.positions, reference.sdf, reference.unit);
            EXPECT_TRUE(ours.unit) << what;
            // outputs without storage take exactly n + 8 entries and keep them
            EXPECT_EQ(ours.indices.capacity(), size_t(n) + 8) << what;
            ASSERT_EQ(ours.indices.size(), reference.indices.size()) << what;
            ASSERT_EQ(ours.positions.size(), reference.indices.size()) << what;
            ASSERT_EQ(ours.sdf.distances.size(), reference.indices.size()) << what;
            ASSERT_EQ(ours.sdf.gradients.size(), reference.indices.size()) << what;
            // With no distance limit only the two NaN points may be missing. This fixes the count
            // independently of the reference, which could otherwise drop the same points
            // unnoticed.
            if (distance == kInf && n > 3) {
                EXPECT_EQ(ours.indices.size(), size_t(n) - 2) << what;
            }
            for (size_t i = 0; i < ours.indices.size(); ++i) {
                EXPECT_EQ(ours.indices[i], reference.indices[i]) << what;
                EXPECT_EQ(ours.positions[i], reference.positions[i]) << what << " contact " << i;
                EXPECT_EQ(ours.sdf.distances[i], reference.sdf.distances[i]) << what << " contact " << i;
                EXPECT_EQ(ours.sdf.gradients[i], reference.sdf.gradients[i]) << what << " contact " << i;
            }
        }
    }
}

TEST(AnalyticPointContacts, EightLanesEqualTheScalarReference) {
    ExpectEqualsReference(Sphere{{0.5f, -0.25f, 0.1f}, 1.25f}, "sphere");
    // A turn about z with cosine 0.8 and sine 0.6. Unlike a quarter turn it mixes x and y in each
    // rotated coordinate, so the rounding of products and sums has to agree as well.
    Obb box;
    box.transform.rotation = {Simd<float, 4>::Set(0.8f, -0.6f, 0, 0), Simd<float, 4>::Set(0.6f, 0.8f, 0, 0),
                              Simd<float, 4>::Set(0, 0, 1, 0)};
    box.transform.translation = Simd<float, 4>::Set(0.2f, 0.3f, -0.1f, 1);
    box.halfExtents = Simd<float, 4>::Set(0.5f, 1.0f, 1.5f, 0);
    ExpectEqualsReference(box, "box");
    ExpectEqualsReference(Plane{{0, 0.6f, 0.8f}, 0.5f}, "plane");
}

}  // namespace analytic_point_contacts_test
}  // namespace tavik
