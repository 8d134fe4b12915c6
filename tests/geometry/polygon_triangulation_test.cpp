#include <tavik_core/geometry/polygon_triangulation.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace polygon_triangulation_test {

using namespace tavik;
using Point2 = std::array<double, 2>;

// a polygon drawn in the plane, counter-clockwise
struct PolygonCase {
    const char* name;
    std::vector<Point2> corners;
};

std::vector<Point2> Star(int points, double outer, double inner) {
    std::vector<Point2> corners;
    for (int i = 0; i < 2 * points; ++i) {
        const double angle = i * std::numbers::pi / points;
        const double radius = i % 2 == 0 ? outer : inner;
        corners.push_back({radius * std::cos(angle), radius * std::sin(angle)});
    }
    return corners;
}

// teeth of height 1 on a base of height 1 below them: every other corner is reflex
std::vector<Point2> Comb(int teeth) {
    std::vector<Point2> corners;
    for (int i = 0; i < teeth; ++i) {
        corners.push_back({double(i), 0});
        corners.push_back({i + 0.5, 1});
    }
    corners.push_back({double(teeth), 0});
    corners.push_back({double(teeth), -1});
    corners.push_back({0, -1});
    // drawn left to right along the teeth, which is clockwise
    return {corners.rbegin(), corners.rend()};
}

std::vector<PolygonCase> Cases() {
    return {
        {"triangle", {{0, 0}, {1, 0}, {0, 1}}},
        {"L", {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}},
        {"star", Star(5, 1, 0.4)},
        {"thin star", Star(12, 1, 0.05)},
        {"comb", Comb(60)},
        {"U", {{0, 0}, {3, 0}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}}},
    };
}

// shoelace
double Area(const std::vector<Point2>& corners) {
    double twice = 0;
    for (size_t i = 0; i < corners.size(); ++i) {
        const Point2& a = corners[i];
        const Point2& b = corners[(i + 1) % corners.size()];
        twice += a[0] * b[1] - b[0] * a[1];
    }
    return twice / 2;
}

// The corners placed in a tilted plane: (x, y) -> x u + y v + offset, with u, v orthonormal, so
// that areas are kept and the polygon turns counter-clockwise around u x v.
struct Placed {
    std::vector<float> coordinates;
    std::vector<int32_t> corners;
};

Placed Place(const std::vector<Point2>& polygon, bool reversed) {
    const double s = std::sqrt(0.5);
    const std::array<double, 3> u = {s, 0, s}, v = {0, 1, 0}, offset = {3, -2, 5};
    Placed placed;
    for (const Point2& p : polygon)
        for (int k = 0; k < 3; ++k) placed.coordinates.push_back(float(p[0] * u[k] + p[1] * v[k] + offset[k]));
    for (size_t i = 0; i < polygon.size(); ++i)
        placed.corners.push_back(int32_t(reversed ? polygon.size() - 1 - i : i));
    return placed;
}

std::vector<int32_t> Triangulate(const Placed& placed) {
    DynamicArray<int32_t> triangles;
    TriangulatePolygon(Span<const int32_t>(placed.corners.data(), placed.corners.size()),
                       Span<const float>(placed.coordinates.data(), placed.coordinates.size()), triangles);
    return {triangles.begin(), triangles.end()};
}

// area of triangle t along the unit normal n: positive when it turns as the polygon does
double SignedArea(const Placed& placed, const std::vector<int32_t>& triangles, size_t t, const std::array<double, 3>& n) {
    std::array<std::array<double, 3>, 3> p;
    for (size_t c = 0; c < 3; ++c)
        for (size_t k = 0; k < 3; ++k) p[c][k] = placed.coordinates[3 * size_t(triangles[3 * t + c]) + k];
    const std::array<double, 3> a = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
    const std::array<double, 3> b = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    const std::array<double, 3> cross = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    return 0.5 * (cross[0] * n[0] + cross[1] * n[1] + cross[2] * n[2]);
}

TEST(TriangulatePolygon, SimplePolygonsAreCutInsideTheirOutlineInTheirWinding) {
    const double s = std::sqrt(0.5);
    for (const PolygonCase& c : Cases()) {
        for (const bool reversed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (reversed ? ", clockwise" : ""));
            const Placed placed = Place(c.corners, reversed);
            const std::vector<int32_t> triangles = Triangulate(placed);
            const size_t k = c.corners.size();
            ASSERT_EQ(triangles.size(), 3 * (k - 2));
            // u x v = (0, s, 0) x ... = (-s, 0, s); the reversed outline turns the other way
            const double sign = reversed ? -1 : 1;
            const std::array<double, 3> n = {-s * sign, 0, s * sign};
            double area = 0;
            for (size_t t = 0; t < k - 2; ++t) {
                const double a = SignedArea(placed, triangles, t, n);
                EXPECT_GT(a, 0) << "triangle " << t;
                area += std::abs(a);
            }
            // float corners near 5 units from the origin: 1e-5 relative is rounding, while any
            // triangle outside the outline adds at least one tooth or tip, a tenth of the area
            EXPECT_NEAR(area, Area(c.corners), 1e-5 * Area(c.corners));
        }
    }
}

TEST(TriangulatePolygon, AConvexPolygonIsTheFanAroundItsFirstCorner) {
    std::vector<Point2> hexagon;
    for (int i = 0; i < 6; ++i) hexagon.push_back({std::cos(i * std::numbers::pi / 3), std::sin(i * std::numbers::pi / 3)});
    EXPECT_EQ(Triangulate(Place(hexagon, false)), (std::vector<int32_t>{0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 5}));
}

// Corners on one line add no triangle of zero area: an outline with a corner in the middle of an
// edge is cut into triangles that all have area and together cover it, and a spike back along an
// edge or an outline of one line gives only the triangles with area.
TEST(TriangulatePolygon, CollinearCornersGiveNoZeroAreaTriangles) {
    const double s = std::sqrt(0.5);
    const std::array<double, 3> n = {-s, 0, s};
    const struct {
        const char* name;
        std::vector<Point2> corners;
        double area;
    } cases[] = {
        {"square with an edge midpoint", {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {0, 1}}, 2},
        {"square with every edge midpoint", {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}}, 4},
        {"three corners on the base", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {1.5, 1}}, 1.5},
        {"spike back along the base", {{0, 0}, {2, 0}, {1, 0}, {1, 1}}, 0.5},
        {"one line", {{0, 0}, {1, 0}, {2, 0}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Placed placed = Place(c.corners, false);
        const std::vector<int32_t> triangles = Triangulate(placed);
        double area = 0;
        for (size_t t = 0; t < triangles.size() / 3; ++t) {
            const double a = std::abs(SignedArea(placed, triangles, t, n));
            EXPECT_GT(a, 1e-6) << "triangle " << t;
            area += a;
        }
        EXPECT_NEAR(area, c.area, 1e-5);
    }
}

TEST(TriangulatePolygon, CrossingOutlinesKeepTheirTriangleCountAndDegenerateOnesGiveNone) {
    const struct {
        const char* name;
        std::vector<float> coordinates;
        std::vector<int32_t> corners;
        size_t triangles;
    } cases[] = {
        {"bow tie", {0, 0, 0, 1, 1, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2, 3}, 2},
        // no triangle of these has area
        {"one point 500 times", {0, 0, 0}, std::vector<int32_t>(500, 0), 0},
        {"collinear", {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0}, {0, 1, 2, 3}, 0},
        {"two corners", {0, 0, 0, 1, 0, 0}, {0, 1}, 0},
    };
    for (const auto& c : cases) {
        DynamicArray<int32_t> triangles;
        TriangulatePolygon(Span<const int32_t>(c.corners.data(), c.corners.size()),
                           Span<const float>(c.coordinates.data(), c.coordinates.size()), triangles);
        EXPECT_EQ(triangles.size(), 3 * c.triangles) << c.name;
        for (const int32_t index : triangles) EXPECT_TRUE(index >= 0 && size_t(index) < c.coordinates.size() / 3) << c.name;
    }
}

}  // namespace polygon_triangulation_test
