#include <gtest/gtest.h>
#include <tavik_core/contact/contact_utils.h>
#include <tavik_core/utils/quaternion_ops.h>

#include "support/assert_capture.h"
#include "support/closed_meshes.h"
#include "support/random_points.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace tavik {
namespace mesh_collider_test {

using V3 = NdArray<float, 3>;
using Vec4 = Simd<float, 4>;
using DisplacementView = Matrix<const float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View>;

constexpr float kInf = std::numeric_limits<float>::infinity();

Vec4 ToVec4(const V3& p) { return Vec4::Set(p[0], p[1], p[2], 0); }

// signed distance to the box [-h, h] and its outward normal (the face, edge or corner
// direction), in double; inside, `margin` is how much nearer the nearest face is than the next
struct Signed {
    double distance;
    NdArray<double, 3> normal;
    double margin;
};
Signed BoxClosedForm(const V3& p, const V3& h) {
    double outside = 0, inside = -1e300, second = -1e300;
    int deepest = 0;
    NdArray<double, 3> e{};
    for (int k = 0; k < 3; ++k) {
        const double q = std::fabs(double(p[k])) - h[k];
        if (q > 0) outside += q * q, e[k] = std::copysign(q, double(p[k]));
        if (q > inside) {
            second = inside, inside = q, deepest = k;
        } else {
            second = std::max(second, q);
        }
    }
    Signed s{};
    s.margin = inside - second;
    if (inside > 0) {
        s.distance = std::sqrt(outside);
        for (int k = 0; k < 3; ++k) s.normal[k] = e[k] / s.distance;
    } else {
        s.distance = inside;
        s.normal[deepest] = p[deepest] >= 0 ? 1 : -1;
    }
    return s;
}

struct Hit {
    bool contact = false;
    float distance = 0;
    V3 normal{};
};
Hit Query(const MeshColliderBvh<Aabb>& collider, const V3& p, const ContactDetectionParams& params) {
    Vec4 position, normal;
    Hit h;
    h.contact = collider.QueryPoint(ToVec4(p), params, position, h.distance, normal);
    h.normal = FirstThreeLanes(normal);
    return h;
}

ContactDetectionParams Everything(uint8_t useBvh) {
    ContactDetectionParams params;
    params.contactDistance = kInf;
    params.useBvh = useBvh;
    return params;
}

TEST(MeshCollider, DetectionParamsDefaultToAMillimetreThroughTheTree) {
    const ContactDetectionParams params;
    EXPECT_EQ(params.contactDistance, 0.001f);
    EXPECT_EQ(params.useBvh, 1);
    // 0.001 outside a face is a contact (inclusive), 0.0011 is not
    MeshColliderBvh<Aabb> collider(test::BoxSurface({1, 1, 1}));
    collider.Initialize(false);
    EXPECT_TRUE(Query(collider, {0.2f, 1.0009765625f, 0.1f}, params).contact);
    EXPECT_FALSE(Query(collider, {0.2f, 1.0011f, 0.1f}, params).contact);
}

// Every value of useBvh but 1 searches all triangles; all give the closed form, faces, edges and
// corners alike, and inside points a negative distance with the normal away from the interior.
TEST(MeshCollider, TreeAndEveryTriangleGiveTheClosedFormInsideAndOut) {
    const V3 h{0.5f, 1.0f, 1.5f};
    MeshColliderBvh<Aabb> collider(test::BoxSurface(h));
    collider.Initialize(false);
    int inside = 0;
    for (const V3& p : test::RandomPoints(300, 2.5f, 4)) {
        const Signed want = BoxClosedForm(p, h);
        inside += want.distance < 0;
        for (const uint8_t useBvh : {uint8_t(1), uint8_t(0), uint8_t(2), uint8_t(255)}) {
            const Hit hit = Query(collider, p, Everything(useBvh));
            ASSERT_TRUE(hit.contact);
            // the distance alone is the query's, bit for bit
            EXPECT_EQ(std::bit_cast<uint32_t>(collider.SignedDistance(ToVec4(p), Everything(useBvh))),
                      std::bit_cast<uint32_t>(hit.distance));
            // coordinates below 2.5 over a few roundings
            EXPECT_NEAR(hit.distance, want.distance, 4e-6) << int(useBvh);
            // away from the inner planes where two faces are equally near, the closed form's normal
            if (want.distance > 0 || want.margin > 1e-3) {
                for (int k = 0; k < 3; ++k) EXPECT_NEAR(hit.normal[k], want.normal[k], 1e-4) << int(useBvh);
            }
        }
    }
    EXPECT_GT(inside, 5);
}

// A NaN point is no contact and has no distance, through the tree or not.
TEST(MeshCollider, NaNPointIsNoContactAndNoDistance) {
    MeshColliderBvh<Aabb> collider(test::BoxSurface({1, 1, 1}));
    collider.Initialize(false);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const uint8_t useBvh : {uint8_t(1), uint8_t(0)})
        for (const V3& p : {V3{nan, 0, 0}, V3{0.2f, nan, 3}, V3{nan, nan, nan}}) {
            EXPECT_FALSE(Query(collider, p, Everything(useBvh)).contact) << int(useBvh);
            EXPECT_TRUE(std::isnan(collider.SignedDistance(ToVec4(p), Everything(useBvh)))) << int(useBvh);
        }
}

// Points on the surface take the normal of the feature they lie on.
TEST(MeshCollider, SurfacePointsTakeFaceEdgeAndVertexNormals) {
    MeshColliderBvh<Aabb> collider(test::BoxSurface({1, 1, 1}));
    collider.Initialize(false);
    const float s = 1 / std::sqrt(2.0f), t = 1 / std::sqrt(3.0f);
    struct Case {
        const char* feature;
        V3 p, normal;
    };
    const Case cases[] = {{"face", {-0.3f, 0.2f, 1}, {0, 0, 1}},
                          {"edge", {-1, 0.4f, -1}, {-s, 0, -s}},
                          {"vertex", {1, -1, 1}, {t, -t, t}}};
    for (const Case& c : cases) {
        const Hit hit = Query(collider, c.p, ContactDetectionParams{});
        ASSERT_TRUE(hit.contact) << c.feature;
        EXPECT_EQ(hit.distance, 0.0f) << c.feature;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(hit.normal[k], c.normal[k], 1e-6f) << c.feature;
    }
}

// x -> R x + t for every node, as displacements R x + t - x
struct RigidMotion {
    Quaternion R;
    V3 t;
    V3 Apply(const V3& x) const {
        const V3 r = Rotate(R, x);
        return {r[0] + t[0], r[1] + t[1], r[2] + t[2]};
    }
    V3 Inverse(const V3& y) const { return Rotate(Conjugate(R), V3{y[0] - t[0], y[1] - t[1], y[2] - t[2]}); }
};

std::vector<float> Displacements(const TriangularMesh& mesh, const RigidMotion& motion) {
    std::vector<float> u;
    for (const V3& x : mesh.GetCoordinates()) {
        const V3 y = motion.Apply(x);
        for (int k = 0; k < 3; ++k) u.push_back(y[k] - x[k]);
    }
    return u;
}

// A refit carries distances, contacts and the face, edge and vertex normals along with the nodes.
TEST(MeshCollider, RefitMovesTheContacts) {
    const V3 h{1, 0.5f, 0.75f};
    const auto box = test::BoxSurface(h);
    MeshColliderBvh<Aabb> collider(box);
    collider.Initialize(true);
    const RigidMotion motion{Normalize(Quaternion{0.1f, -0.3f, 0.25f, 0.9f}), {0.7f, -0.2f, 0.4f}};
    const std::vector<float> u = Displacements(*box, motion);
    // a point just outside the moved +x face is no contact before the refit, one after
    const V3 beside = motion.Apply({1.0005f, 0.1f, -0.2f});
    EXPECT_FALSE(Query(collider, beside, ContactDetectionParams{}).contact);
    Error error;
    collider.Refit(DisplacementView(u.data(), int(u.size())), error);
    ASSERT_TRUE(error.IsOK());
    const Hit moved = Query(collider, beside, ContactDetectionParams{});
    ASSERT_TRUE(moved.contact);
    EXPECT_NEAR(moved.distance, 0.0005f, 2e-6f);
    // random points against the closed form of the moved box, through the tree and over all
    for (const V3& p : test::RandomPoints(200, 2.5f, 9)) {
        const V3 local = motion.Inverse(p);
        const Signed want = BoxClosedForm(local, h);
        for (const uint8_t useBvh : {uint8_t(1), uint8_t(0)}) {
            const Hit hit = Query(collider, p, Everything(useBvh));
            ASSERT_TRUE(hit.contact);
            // the distance alone is the query's, bit for bit
            EXPECT_EQ(std::bit_cast<uint32_t>(collider.SignedDistance(ToVec4(p), Everything(useBvh))),
                      std::bit_cast<uint32_t>(hit.distance));
            // rotated coordinates lose a few more ulps than the axis-aligned box
            EXPECT_NEAR(hit.distance, want.distance, 2e-5);
            if (want.distance > 1e-3) {
                const V3 n = Rotate(Conjugate(motion.R), hit.normal);
                for (int k = 0; k < 3; ++k) EXPECT_NEAR(n[k], want.normal[k], 1e-4);
            }
        }
    }
    // surface points of the moved box take the moved feature normals
    const float s = 1 / std::sqrt(2.0f);
    const V3 edge = motion.Apply({1, 0.5f, 0.2f}), edgeNormal = Rotate(motion.R, V3{s, s, 0});
    const Hit onEdge = Query(collider, edge, Everything(1));
    EXPECT_NEAR(onEdge.distance, 0, 2e-6f);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(onEdge.normal[k], edgeNormal[k], 1e-5f);
    // a second refit starts again from the rest positions: zero displacements restore the box
    const std::vector<float> zero(u.size(), 0.0f);
    collider.Refit(DisplacementView(zero.data(), int(zero.size())), error);
    EXPECT_FALSE(Query(collider, beside, ContactDetectionParams{}).contact);
    EXPECT_EQ(Query(collider, {1.25f, 0.1f, 0.2f}, Everything(1)).distance, 0.25f);
}

TEST(MeshCollider, RefitRefusesAFixedColliderAndKeepsAFirstError) {
    const auto box = test::BoxSurface({1, 1, 1});
    const std::vector<float> u = Displacements(*box, {Quaternion{0, 0, 0, 1}, {3, 0, 0}});
    const V3 p{1.5f, 0, 0};
    // not refittable: the error names the cause and nothing moves
    MeshColliderBvh<Aabb> fixed(box);
    fixed.Initialize(false);
    Error error;
    fixed.Refit(DisplacementView(u.data(), int(u.size())), error);
    ASSERT_FALSE(error.IsOK());
    EXPECT_STREQ(error.message, "Trying to refit MeshCollider created with allowRefitting = false");
    EXPECT_EQ(Query(fixed, p, Everything(1)).distance, 0.5f);
    // an error already set: the refittable collider stays where it is and the error is kept
    MeshColliderBvh<Aabb> refittable(box);
    refittable.Initialize(true);
    refittable.Refit(DisplacementView(u.data(), int(u.size())), error);
    EXPECT_STREQ(error.message, "Trying to refit MeshCollider created with allowRefitting = false");
    EXPECT_EQ(Query(refittable, p, Everything(1)).distance, 0.5f);
    // displacements of another mesh are an internal error, and nothing moves
    test::AssertCapture capture;
    Error fresh;
    refittable.Refit(DisplacementView(u.data(), int(u.size()) - 3), fresh);
    ASSERT_EQ(capture.Messages().size(), 1u);
    EXPECT_EQ(capture.Messages()[0], "Size of displacements does not match mesh");
    EXPECT_TRUE(fresh.IsOK());
    EXPECT_EQ(Query(refittable, p, Everything(1)).distance, 0.5f);
}

// A triangle of zero area measures to its edges: no NaN distance, and a collider whose first
// triangle has no area still finds every contact.
TEST(MeshCollider, ZeroAreaTriangleMeasuresToItsEdges) {
    // collinear corners: the distance to the segment from (0,0,0) to (2,0,0)
    struct Case {
        V3 p;
        float distanceSqr;
    };
    const Vec4 a = Vec4::Set(0, 0, 0, 0), b = Vec4::Set(1, 0, 0, 0), c = Vec4::Set(2, 0, 0, 0);
    for (const Case& k : {Case{{0.5f, 1, 0}, 1}, Case{{3, 0, 2}, 5}, Case{{-1, 0, 0}, 1}, Case{{1.5f, 0, 0}, 0}}) {
        VDistanceSignParams sign;
        sign.computeSign = true;
        sign.edgeNormals[0] = sign.edgeNormals[1] = sign.edgeNormals[2] = Vec4::Set(0, 1, 0, 0);
        sign.nodeNormals[0] = sign.nodeNormals[1] = sign.nodeNormals[2] = Vec4::Set(0, 1, 0, 0);
        Vec4 w;
        const float d = VDistancePointTriangleSqr(ToVec4(k.p), a, b, c, sign, &w)[0];
        EXPECT_FLOAT_EQ(d, k.distanceSqr);
        EXPECT_TRUE(sign.sign == 1 || sign.sign == -1);
        // the weights place the closest point on the segment
        const float x = w[1] * 1 + w[2] * 2;
        EXPECT_NEAR(w[0] + w[1] + w[2], 1, 1e-6f);
        EXPECT_NEAR(x, std::clamp(k.p[0], 0.0f, 2.0f), 1e-6f);
        // the plain distance of the tree agrees
        EXPECT_FLOAT_EQ(VDistancePointTriangleSqr(ToVec4(k.p), a, b, c)[0], k.distanceSqr);
    }
    // the box with a zero-area triangle along its edge from (1,1,-1) to (1,1,1) as triangle 0
    const auto box = test::BoxSurface({1, 1, 1});
    std::vector<V3> x(box->GetCoordinates().begin(), box->GetCoordinates().end());
    x.push_back({1, 1, 0});
    std::vector<NdArray<int, 3>> triangles{{3, 8, 7}};
    for (int t = 0; t < box->GetNumElements(); ++t) triangles.push_back(box->GetTriangle(t));
    MeshColliderBvh<Aabb> collider(std::make_shared<TriangularMesh>(x, triangles));
    collider.Initialize(true);
    for (const V3& p : test::RandomPoints(200, 2.5f, 17)) {
        const Signed want = BoxClosedForm(p, {1, 1, 1});
        for (const uint8_t useBvh : {uint8_t(1), uint8_t(0)}) {
            const Hit hit = Query(collider, p, Everything(useBvh));
            ASSERT_TRUE(hit.contact) << p[0] << " " << p[1] << " " << p[2];
            EXPECT_NEAR(hit.distance, want.distance, 4e-6);
        }
    }
    // a point beside the flat triangle's edge reports the edge's own direction
    const Hit edge = Query(collider, {1.5f, 1.5f, 0.25f}, ContactDetectionParams{1, 1});
    ASSERT_TRUE(edge.contact);
    EXPECT_NEAR(edge.distance, std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(edge.normal[0], 1 / std::sqrt(2.0f), 1e-6f);
    EXPECT_NEAR(edge.normal[1], 1 / std::sqrt(2.0f), 1e-6f);
}

}  // namespace mesh_collider_test
}  // namespace tavik
