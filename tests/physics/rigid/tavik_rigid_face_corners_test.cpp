// The corner and inner samples of flat faces, weighed against an even pressure: together with the
// faces' own quadrature points they carry each face's area, its centroid and its integral of the
// distance from the centroid. The reference integrals come from each triangle cut into 64 x 64
// small ones read at their centroids, apart from the closed form the samples are weighed by.
#include "rigid/tavik_rigid_face_corners.h"
#include "rigid/tavik_rigid_face_cover.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavik {
namespace rigid_face_corners_test {

using V3 = NdArray<float, 3>;
using Tri = NdArray<int, 3>;

// A flat face in the plane z = 0 (wound counter-clockwise, seen from +z) and the 3-point rule of
// its triangles (the points two thirds of the way from each vertex to the opposite edge's middle).
struct Face {
    std::vector<V3> x;
    std::vector<Tri> triangles;
    std::vector<V3> points;
    std::vector<float> weights;
};

double Area(const V3& a, const V3& b, const V3& c) {
    return 0.5 * ((double(b[0]) - a[0]) * (double(c[1]) - a[1]) - (double(b[1]) - a[1]) * (double(c[0]) - a[0]));
}

Face Make(std::vector<V3> x, std::vector<Tri> triangles) {
    Face face{std::move(x), std::move(triangles), {}, {}};
    for (const Tri& t : face.triangles) {
        const V3 &a = face.x[size_t(t[0])], &b = face.x[size_t(t[1])], &c = face.x[size_t(t[2])];
        for (int i = 0; i < 3; ++i) {
            const V3& p = i == 0 ? a : i == 1 ? b : c;
            V3 q;
            for (int axis = 0; axis < 3; ++axis) q[axis] = float((a[axis] + b[axis] + c[axis] + 3 * p[axis]) / 6);
            face.points.push_back(q);
            face.weights.push_back(float(Area(a, b, c) / 3));
        }
    }
    return face;
}

// Area, centroid and the integral of the distance from the centroid by fine subdivision.
struct Moments {
    double area = 0, cx = 0, cy = 0, distance = 0;
};

Moments Reference(const Face& face) {
    constexpr int m = 64;
    Moments out;
    const auto each = [&](auto&& f) {
        for (const Tri& t : face.triangles) {
            const V3 &a = face.x[size_t(t[0])], &b = face.x[size_t(t[1])], &c = face.x[size_t(t[2])];
            const double w = Area(a, b, c) / (m * m);
            // the small triangles of the lattice i + j <= m: upright ones and, below the edge, inverted ones
            for (int i = 0; i < m; ++i)
                for (int j = 0; i + j < m; ++j)
                    for (int flip = 0; flip < (i + j + 1 < m ? 2 : 1); ++flip) {
                        const double u = (i + (flip ? 2.0 : 1.0) / 3) / m, v = (j + (flip ? 2.0 : 1.0) / 3) / m;
                        f(a[0] + u * (b[0] - a[0]) + v * (c[0] - a[0]), a[1] + u * (b[1] - a[1]) + v * (c[1] - a[1]), w);
                    }
        }
    };
    each([&](double x, double y, double w) { out.area += w, out.cx += w * x, out.cy += w * y; });
    out.cx /= out.area;
    out.cy /= out.area;
    each([&](double x, double y, double w) { out.distance += w * std::hypot(x - out.cx, y - out.cy); });
    return out;
}

// The same moments of the samples: the face's quadrature points by their kept share, then the
// corner and inner samples.
Moments OfSamples(const Face& face, const rigid::FaceCorners& corners, double cx, double cy) {
    Moments out;
    const auto add = [&](const V3& p, double w) {
        out.area += w;
        out.cx += w * p[0];
        out.cy += w * p[1];
        out.distance += w * std::hypot(p[0] - cx, p[1] - cy);
    };
    for (size_t i = 0; i < face.points.size(); ++i) add(face.points[i], corners.ruleShare[i / 3] * face.weights[i]);
    for (const rigid::FaceCornerSample& s : corners.samples) add(s.position, s.weight);
    out.cx /= out.area;
    out.cy /= out.area;
    return out;
}

struct Case {
    const char* name;
    Face face;
    size_t samples;   // corner samples and, where they lie on the face, as many inner ones
    float ruleShare;  // what the quadrature points keep beside them
    // the bounds on the integral of the distance from the centroid, relative to an even pressure's:
    // a convex face's corners carry more of it, which spins it down faster, at most twice as fast
    double distanceLow, distanceHigh;
    bool cover = false;  // a face large enough for a cover, which carries its area apart from the others
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    cases.push_back({"0.2 m square", Make({{-0.1f, -0.1f, 0}, {0.1f, -0.1f, 0}, {0.1f, 0.1f, 0}, {-0.1f, 0.1f, 0}},
                                          {{0, 1, 2}, {0, 2, 3}}),
                     8, rigid::kFaceRuleShare, 1.3, 2});
    cases.push_back({"0.3 x 0.1 rectangle off the origin",
                     Make({{1, 2, 0}, {1.3f, 2, 0}, {1.3f, 2.1f, 0}, {1, 2.1f, 0}}, {{0, 1, 2}, {0, 2, 3}}), 8, rigid::kFaceRuleShare, 1.3, 2});
    std::vector<V3> hexagon{{0, 0, 0}};
    std::vector<Tri> fan;
    for (int i = 0; i < 6; ++i) {
        hexagon.push_back({0.5f * std::cos(float(i) * 1.0471976f), 0.5f * std::sin(float(i) * 1.0471976f), 0});
        fan.push_back({0, 1 + i, 1 + (i + 1) % 6});
    }
    cases.push_back({"hexagon of six triangles", Make(hexagon, fan), 12, rigid::kFaceRuleShare, 1.3, 2, true});
    // an L of two arms 0.2 wide and 1 long, whose centroid (0.322, 0.322) lies off the face, with
    // inner samples off it too, and whose own points spread wider than an even pressure (by 0.3%):
    // no corner samples
    cases.push_back({"thin L", Make({{0, 0, 0}, {1, 0, 0}, {1, 0.2f, 0}, {0.2f, 0.2f, 0}, {0.2f, 1, 0}, {0, 1, 0}},
                                    {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}}),
                     0, 1.0f, 0.99, 1.01, true});
    cases.push_back({"2 x 0.4 plank face",
                     Make({{-1, -0.2f, 0}, {1, -0.2f, 0}, {1, 0.2f, 0}, {-1, 0.2f, 0}}, {{0, 1, 2}, {0, 2, 3}}), 8,
                     rigid::kFaceRuleShare, 1.3, 2, true});
    return cases;
}

// Every face carries its area and centroid, and its distance integral within its bounds (the L's
// as nearly as its own points do); its quadrature points keep their share; every sample lies on
// the face's plane with its normal.
TEST(RigidFaceCornersTest, AFlatFaceCarriesItsAreaAtItsCentroid) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const Face& f = c.face;
        const rigid::FaceCorners corners = rigid::FindFaceCorners(f.x, f.triangles, f.points, f.weights, 0.015f, 0.002f);
        ASSERT_EQ(corners.ruleShare.size(), f.triangles.size());
        ASSERT_EQ(corners.samples.size(), c.samples);
        ASSERT_EQ(corners.cover.empty(), !c.cover);
        for (const float share : corners.ruleShare) EXPECT_FLOAT_EQ(share, c.ruleShare);
        const Moments reference = Reference(f);
        const Moments samples = OfSamples(f, corners, reference.cx, reference.cy);
        EXPECT_NEAR(samples.area, reference.area, 1e-6 * reference.area);
        const double size = std::sqrt(reference.area);
        EXPECT_NEAR(samples.cx, reference.cx, 1e-5 * size);
        EXPECT_NEAR(samples.cy, reference.cy, 1e-5 * size);
        EXPECT_GE(samples.distance / reference.distance, c.distanceLow);
        EXPECT_LE(samples.distance / reference.distance, c.distanceHigh);
        // the cover, apart, carries the area and the centroid by itself
        if (c.cover) {
            double area = 0, cx = 0, cy = 0;
            for (const rigid::FaceCornerSample& s : corners.cover) {
                area += s.weight;
                cx += s.weight * s.position[0];
                cy += s.weight * s.position[1];
            }
            EXPECT_NEAR(area, reference.area, 1e-6 * reference.area);
            EXPECT_NEAR(cx / area, reference.cx, 1e-5 * size);
            EXPECT_NEAR(cy / area, reference.cy, 1e-5 * size);
        }
        std::vector<rigid::FaceCornerSample> all = corners.samples;
        all.insert(all.end(), corners.cover.begin(), corners.cover.end());
        for (const rigid::FaceCornerSample& s : all) {
            EXPECT_GT(s.weight, 0.0f);
            EXPECT_FLOAT_EQ(s.normal[2], 1.0f);
            EXPECT_FLOAT_EQ(s.position[2], 0.0f);
        }
    }
}

// A square's corners (0.97 of the way out) carry kFaceCornerShare of its area, a quarter each,
// and its inner ones (0.15 of the way out) the rest beside the quadrature points' kFaceRuleShare.
// Its distance integral, against the closed form of an even pressure's mean distance from the
// centre, a (sqrt 2 + asinh 1) / 6 (0.0765 m for 0.2 m), is what its spin's friction torque grows
// by: 1.65 times, short of four bare corners' sqrt 2 * 3 / (sqrt 2 + asinh 1) = 1.85.
TEST(RigidFaceCornersTest, ASquaresCornersCarryMostOfItsArea) {
    const Face f = Cases()[0].face;
    const rigid::FaceCorners corners = rigid::FindFaceCorners(f.x, f.triangles, f.points, f.weights, 0.015f, 0.002f);
    ASSERT_EQ(corners.samples.size(), 8u);
    const double s = rigid::kFaceCornerShare, q = rigid::kFaceRuleShare;
    for (size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const rigid::FaceCornerSample& sample = corners.samples[i];
        EXPECT_NEAR(sample.weight, 0.04 * (i < 4 ? s : 1 - s - q) / 4, 1e-8);
        const double reach = i < 4 ? 0.097 : 0.015;
        EXPECT_NEAR(std::abs(sample.position[0]), reach, 1e-6);
        EXPECT_NEAR(std::abs(sample.position[1]), reach, 1e-6);
    }
    const double R = 0.2 * (std::sqrt(2.0) + std::asinh(1.0)) / 6;
    const Moments samples = OfSamples(f, corners, 0, 0);
    EXPECT_NEAR(samples.distance / 0.04 / R, 1.65, 0.01);
}

// The points of a face that carry weight: its quadrature points that keep a share, then its corner,
// inner and cover samples.
std::vector<V3> Carrying(const Face& face, const rigid::FaceCorners& corners) {
    std::vector<V3> points;
    for (size_t i = 0; i < face.points.size(); ++i)
        if (corners.ruleShare[i / 3] > 0) points.push_back(face.points[i]);
    for (const rigid::FaceCornerSample& s : corners.samples) points.push_back(s.position);
    for (const rigid::FaceCornerSample& s : corners.cover) points.push_back(s.position);
    return points;
}

// A plank's 2 x 0.4 m face laid across a support as wide as the cover's cells (11 cm along it, 10 cm
// across: a 64th of its area each) has a sample over it wherever the support lies
// (without the cover a 0.2 m block at 0.6 to 0.8 m from the centre had none: its quadrature
// points, corners and inner samples lie at 0.67, 0.97 and 0.15 of the half length).
TEST(RigidFaceCornersTest, ASupportAsWideAsTheSpacingMeetsASampleUnderALargeFace) {
    const Face f = Cases()[4].face;
    const rigid::FaceCorners corners = rigid::FindFaceCorners(f.x, f.triangles, f.points, f.weights, 0.015f, 0.002f);
    const std::vector<V3> points = Carrying(f, corners);
    for (int axis = 0; axis < 2; ++axis) {
        const double half = axis == 0 ? 1.0 : 0.2;
        // the lattice's cells along the axis: a 64th of the face's 0.8 square metres, fitted to it
        const double spacing = std::max(rigid::kFaceCoverSpacing, std::sqrt(0.8 / rigid::kFaceCoverCells));
        const double width = 2 * half / std::ceil(2 * half / spacing);
        for (double from = -half; from + width <= half + 1e-9; from += 0.005) {
            const bool met = std::any_of(points.begin(), points.end(), [&](const V3& p) {
                return p[axis] >= from - 1e-6 && p[axis] <= from + width + 1e-6;
            });
            EXPECT_TRUE(met) << "a support from " << from << " along axis " << axis;
        }
    }
}

// Every point of a large face, or of a large triangle on its own, lies within a cover cell of a
// sample; a 0.2 m square takes no cover, its own samples lying within 6 cm of every point (at its
// edges' middles).
TEST(RigidFaceCornersTest, EveryPointOfALargeFaceLiesNearASample) {
    std::vector<Case> cases = Cases();
    cases.push_back({"1 m triangle on its own", Make({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}), 0, 1.0f, 0, 0, true});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Face& f = c.face;
        const rigid::FaceCorners corners = rigid::FindFaceCorners(f.x, f.triangles, f.points, f.weights, 0.015f, 0.002f);
        EXPECT_EQ(corners.cover.empty(), !c.cover);
        const std::vector<V3> points = Carrying(f, corners);
        double farthest = 0;
        for (const Tri& t : f.triangles) {
            const V3 &a = f.x[size_t(t[0])], &b = f.x[size_t(t[1])], &e = f.x[size_t(t[2])];
            constexpr int m = 100;
            for (int i = 0; i <= m; ++i)
                for (int j = 0; i + j <= m; ++j) {
                    const double u = double(i) / m, v = double(j) / m;
                    const double x = a[0] + u * (b[0] - a[0]) + v * (e[0] - a[0]);
                    const double y = a[1] + u * (b[1] - a[1]) + v * (e[1] - a[1]);
                    double nearest = 1e30;
                    for (const V3& p : points) nearest = std::min(nearest, std::hypot(p[0] - x, p[1] - y));
                    farthest = std::max(farthest, nearest);
                }
        }
        // the cells' size, from the face's bounding box (its lattice's, for these faces)
        double width[2] = {0, 0};
        for (const V3& a : f.x)
            for (const V3& b : f.x)
                for (int axis = 0; axis < 2; ++axis) width[axis] = std::max(width[axis], double(std::abs(a[axis] - b[axis])));
        const double cell = std::max(rigid::kFaceCoverSpacing, std::sqrt(width[0] * width[1] / rigid::kFaceCoverCells));
        EXPECT_LE(farthest, c.cover ? cell : 1.2 * rigid::kFaceCoverSpacing);
    }
}

}  // namespace rigid_face_corners_test
}  // namespace tavik
