#include "rigid/tavik_rigid_face_corners.h"

#include "rigid/tavik_rigid_face_cover.h"
#include "rigid/tavik_rigid_planar.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <unordered_map>

namespace tavik::rigid {

namespace {

using V3 = NdArray<float, 3>;

// The inset over a small face's corner distance pulls its corners in at most this share of the
// way: a third pulled a 1 cm face's corners 1.7 mm in, so a 1 cm cube sliding down 35 degrees
// (mu 0.5) tumbled over its leading edge and one on a slope of mu 1 tipped at 20 to 25 degrees
// (rigid 45); at a tenth it slides at g (sin - mu cos) and stands to 30. A face whose corners lie
// 4 cm or more from its centre (a square of 5.7 cm) is pulled in by the inset alone.
constexpr double kMostPull = 0.1;

V3 Sub(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V3 Cross(const V3& a, const V3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double Dot(const V3& a, const V3& b) { return double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2]; }

int Find(std::vector<int>& parent, int i) {
    while (parent[size_t(i)] != i) i = parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
    return i;
}

struct Point2 {
    double x, y;
    int vertex;
};

// Convex hull, counter-clockwise, without collinear points (monotone chain).
std::vector<Point2> Hull(std::vector<Point2> p, double tolerance) {
    std::sort(p.begin(), p.end(), [](const Point2& a, const Point2& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    if (p.size() < 3) return p;
    std::vector<Point2> hull(2 * p.size());
    size_t k = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        while (k >= 2 && Cross2(hull[k - 2], hull[k - 1], p[i]) <= tolerance) --k;
        hull[k++] = p[i];
    }
    for (size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && Cross2(hull[k - 2], hull[k - 1], p[i - 1]) <= tolerance) --k;
        hull[k++] = p[i - 1];
    }
    hull.resize(k - 1);
    return hull;
}

// The integral of the distance from the origin over the triangle (origin, a, b), signed by its
// winding: in polar form (1/3) of the integral of rho^3 over the angle, with rho = d / cos along the
// edge's line at distance d, which gives (G(u_b) - G(u_a)) / 6 for G(u) = d u sqrt(d^2 + u^2) +
// d^3 asinh(u / d), u the position along the line from the foot of the perpendicular.
double DistanceIntegral(const Point2& a, const Point2& b) {
    const double ex = b.x - a.x, ey = b.y - a.y, length = std::hypot(ex, ey);
    const double cross = a.x * b.y - a.y * b.x;
    if (length <= 0 || cross == 0) return 0;
    const double d = std::abs(cross) / length;
    const auto G = [d](double u) { return d * u * std::sqrt(d * d + u * u) + d * d * d * std::asinh(u / d); };
    const double ua = (a.x * ex + a.y * ey) / length;
    return std::copysign((G(ua + length) - G(ua)) / 6, cross);
}

// A flat face's plane: its area and centroid, two axes in it, and its triangles in the plane about
// the centroid.
struct FacePlane {
    double total = 0, centroid[3] = {0, 0, 0};
    V3 u{}, w{};
    std::vector<std::array<PlanarPoint, 3>> triangles;

    PlanarPoint To(const V3& x) const {
        const V3 d{float(x[0] - centroid[0]), float(x[1] - centroid[1]), float(x[2] - centroid[2])};
        return {Dot(d, u), Dot(d, w)};
    }
    V3 From(const PlanarPoint& p) const {
        V3 x;
        for (int axis = 0; axis < 3; ++axis) x[axis] = float(centroid[axis] + p.x * u[axis] + p.y * w[axis]);
        return x;
    }
};

FacePlane PlaneOf(Span<const NdArray<float, 3>> coordinates, Span<const NdArray<int, 3>> triangles,
                  const std::vector<int>& face, const std::vector<double>& area, const V3& normal) {
    FacePlane plane;
    for (const int t : face) {
        for (int i = 0; i < 3; ++i)
            for (int axis = 0; axis < 3; ++axis)
                plane.centroid[axis] += area[size_t(t)] * coordinates[size_t(triangles[size_t(t)][i])][axis] / 3;
        plane.total += area[size_t(t)];
    }
    for (double& c : plane.centroid) c /= plane.total;
    const NdArray<int, 3>& first = triangles[size_t(face[0])];
    plane.u = Sub(coordinates[size_t(first[1])], coordinates[size_t(first[0])]);
    const double uLength = std::sqrt(Dot(plane.u, plane.u));
    for (float& c : plane.u) c = float(c / uLength);
    plane.w = Cross(normal, plane.u);
    for (const int t : face) {
        std::array<PlanarPoint, 3> planar;
        for (int i = 0; i < 3; ++i) planar[size_t(i)] = plane.To(coordinates[size_t(triangles[size_t(t)][i])]);
        plane.triangles.push_back(planar);
    }
    return plane;
}

// Appends the cover's samples, carrying the face's area.
void AddCover(const FacePlane& plane, const FaceCover& cover, const V3& normal, std::vector<FaceCornerSample>& out) {
    for (size_t i = 0; i < cover.points.size(); ++i)
        out.push_back({plane.From(cover.points[i]), normal, float(plane.total * cover.weights[i])});
}

}  // namespace

FaceCorners FindFaceCorners(Span<const NdArray<float, 3>> coordinates, Span<const NdArray<int, 3>> triangles,
                            Span<const NdArray<float, 3>> rulePoints, Span<const float> ruleWeights, float share,
                            float inset) {
    const int n = int(triangles.size());
    FaceCorners result;
    result.ruleShare.assign(size_t(n), 1.0f);
    if (n == 0 || rulePoints.size() % size_t(n) != 0 || ruleWeights.size() != rulePoints.size()) return result;
    const size_t k = rulePoints.size() / size_t(n);
    // unit normals and areas; a degenerate triangle joins no face
    std::vector<V3> normal(static_cast<size_t>(n));
    std::vector<double> area(static_cast<size_t>(n));
    for (int t = 0; t < n; ++t) {
        const NdArray<int, 3>& v = triangles[size_t(t)];
        const V3 c = Cross(Sub(coordinates[size_t(v[1])], coordinates[size_t(v[0])]),
                           Sub(coordinates[size_t(v[2])], coordinates[size_t(v[0])]));
        const double length = std::sqrt(Dot(c, c));
        area[size_t(t)] = length / 2;
        normal[size_t(t)] = length > 0 ? V3{float(c[0] / length), float(c[1] / length), float(c[2] / length)} : V3{};
    }
    // faces: triangles across a shared edge with the same normal
    std::vector<int> parent(static_cast<size_t>(n));
    std::iota(parent.begin(), parent.end(), 0);
    std::unordered_map<uint64_t, int> edges;
    std::vector<std::pair<int, int>> neighbours;
    for (int t = 0; t < n; ++t) {
        if (area[size_t(t)] <= 0) continue;
        for (int i = 0; i < 3; ++i) {
            const uint32_t a = uint32_t(triangles[size_t(t)][i]), b = uint32_t(triangles[size_t(t)][(i + 1) % 3]);
            const uint64_t key = (uint64_t(std::min(a, b)) << 32) | std::max(a, b);
            const auto [it, added] = edges.emplace(key, t);
            if (added) continue;
            neighbours.emplace_back(it->second, t);
            if (Dot(normal[size_t(it->second)], normal[size_t(t)]) > 1 - 1e-6)
                parent[size_t(Find(parent, it->second))] = Find(parent, t);
        }
    }
    // a face with an edge across which the surface bends gently is part of a curved surface
    std::vector<bool> smooth(static_cast<size_t>(n), false);
    for (const auto& [a, b] : neighbours) {
        const double c = Dot(normal[size_t(a)], normal[size_t(b)]);
        if (c > kCreaseCosine && c <= 1 - 1e-6) smooth[size_t(Find(parent, a))] = smooth[size_t(Find(parent, b))] = true;
    }
    std::vector<std::vector<int>> faces(static_cast<size_t>(n));
    for (int t = 0; t < n; ++t)
        if (area[size_t(t)] > 0) faces[size_t(Find(parent, t))].push_back(t);
    // the quadrature points of `face`'s triangles in its plane
    const auto rulePointsIn = [&](const FacePlane& plane, const std::vector<int>& face) {
        std::vector<PlanarPoint> points;
        for (const int t : face)
            for (size_t q = 0; q < k; ++q) points.push_back(plane.To(rulePoints[size_t(t) * k + q]));
        return points;
    };
    // a face without corner samples (or a lone triangle) takes a cover where its quadrature points
    // leave it bare
    const auto coverPlain = [&](const std::vector<int>& face) {
        const FacePlane plane = PlaneOf(coordinates, triangles, face, area, normal[size_t(face[0])]);
        const std::vector<PlanarPoint> own = rulePointsIn(plane, face);
        AddCover(plane, CoverFace(plane.triangles, own), normal[size_t(face[0])], result.cover);
    };
    for (int root = 0; root < n; ++root) {
        const std::vector<int>& face = faces[size_t(root)];
        if (face.empty()) continue;
        if (face.size() < 2 || smooth[size_t(root)]) {
            for (const int t : face) coverPlain({t});
            continue;
        }
        const V3& nf = normal[size_t(face[0])];
        // area and centroid, then the hull in the face's plane
        const FacePlane plane = PlaneOf(coordinates, triangles, face, area, nf);
        const double total = plane.total;
        const double* centroid = plane.centroid;
        std::vector<int> vertices;
        for (const int t : face)
            for (int i = 0; i < 3; ++i) vertices.push_back(triangles[size_t(t)][i]);
        std::sort(vertices.begin(), vertices.end());
        vertices.erase(std::unique(vertices.begin(), vertices.end()), vertices.end());
        std::vector<Point2> planar;
        for (const int v : vertices) {
            const PlanarPoint p = plane.To(coordinates[size_t(v)]);
            planar.push_back({p.x, p.y, v});
        }
        double extent = 0;
        for (const Point2& p : planar) extent = std::max(extent, std::hypot(p.x, p.y));
        const std::vector<Point2> hull = Hull(planar, 1e-9 * extent * extent);
        const size_t m = hull.size();
        if (m < 3) {
            coverPlain(face);
            continue;
        }
        // mean value coordinates of the centroid (the origin of the plane) in the hull
        std::vector<double> r(m), tanHalf(m), lambda(m);
        bool inside = true;
        for (size_t i = 0; i < m; ++i) {
            r[i] = std::hypot(hull[i].x, hull[i].y);
            inside = inside && r[i] > 1e-6 * extent;
        }
        if (!inside) {
            coverPlain(face);
            continue;
        }
        for (size_t i = 0; i < m; ++i) {
            const Point2& a = hull[i];
            const Point2& b = hull[(i + 1) % m];
            const double sine = a.x * b.y - a.y * b.x;
            tanHalf[i] = (r[i] * r[(i + 1) % m] - (a.x * b.x + a.y * b.y)) / sine;
        }
        double sum = 0;
        for (size_t i = 0; i < m; ++i) sum += lambda[i] = (tanHalf[(i + m - 1) % m] + tanHalf[i]) / r[i];
        const double nearest = *std::min_element(r.begin(), r.end());
        const double pull = std::min(kMostPull, std::max(2.0 * share, 2.0 * inset / nearest));
        // the mean distances from the centroid: R over the face, C of the corners (by their
        // coordinates), Q of the quadrature points (by their weights)
        const auto planarOf = [&](int v) {
            return planar[size_t(std::lower_bound(vertices.begin(), vertices.end(), v) - vertices.begin())];
        };
        const double tolerance = 1e-9 * extent * extent;
        double R = 0, Q = 0, ruleArea = 0;
        // whether the inner samples lie on the face (a concave face's may not)
        std::vector<bool> held(m, false);
        for (const int t : face) {
            const Point2 a = planarOf(triangles[size_t(t)][0]), b = planarOf(triangles[size_t(t)][1]),
                         c = planarOf(triangles[size_t(t)][2]);
            R += std::abs(DistanceIntegral(a, b) + DistanceIntegral(b, c) + DistanceIntegral(c, a));
            for (size_t i = 0; i < m; ++i) {
                const Point2 p{kFaceInnerReach * hull[i].x, kFaceInnerReach * hull[i].y, -1};
                held[i] = held[i] || Holds(a, b, c, p, tolerance);
            }
            for (size_t q = 0; q < k; ++q) {
                const size_t j = size_t(t) * k + q;
                const V3& x = rulePoints[j];
                const V3 dx{float(x[0] - centroid[0]), float(x[1] - centroid[1]), float(x[2] - centroid[2])};
                Q += ruleWeights[j] * std::sqrt(Dot(dx, dx));
                ruleArea += ruleWeights[j];
            }
        }
        R /= total;
        Q = ruleArea > 0 ? Q / ruleArea : 0;
        double C = 0;
        for (size_t i = 0; i < m; ++i) C += (1 - pull) * r[i] * lambda[i] / sum;
        const bool inner = std::all_of(held.begin(), held.end(), [](bool b) { return b; });
        // shares of the area: corners s, quadrature points q, inner samples 1 - s - q; without the
        // inner samples s C + (1 - s) Q = R
        double q = kFaceRuleShare, s = kFaceCornerShare;
        if (!inner) {
            s = C > Q ? std::clamp((R - Q) / (C - Q), 0.0, 1.0 - q) : 0;
            q = 1 - s;
        }
        s = std::clamp(s, 0.0, 1.0 - q);
        // a face whose own points already spread wider than an even pressure keeps them alone
        if (!(s > 0)) {
            coverPlain(face);
            continue;
        }
        for (size_t i = 0; i < m; ++i) {
            const V3& x = coordinates[size_t(hull[i].vertex)];
            FaceCornerSample sample;
            for (int axis = 0; axis < 3; ++axis)
                sample.position[axis] = float(x[axis] + pull * (centroid[axis] - x[axis]));
            sample.normal = nf;
            sample.weight = float(s * total * lambda[i] / sum);
            result.samples.push_back(sample);
        }
        for (size_t i = 0; i < m && inner && 1 - s - q > 0; ++i) {
            const V3& x = coordinates[size_t(hull[i].vertex)];
            FaceCornerSample sample;
            for (int axis = 0; axis < 3; ++axis)
                sample.position[axis] = float(centroid[axis] + kFaceInnerReach * (x[axis] - centroid[axis]));
            sample.normal = nf;
            sample.weight = float((1 - s - q) * total * lambda[i] / sum);
            result.samples.push_back(sample);
        }
        for (const int t : face) result.ruleShare[size_t(t)] = float(q);
        std::vector<PlanarPoint> own = rulePointsIn(plane, face);
        for (size_t i = 0; i < m; ++i) {
            own.push_back({(1 - pull) * hull[i].x, (1 - pull) * hull[i].y});
            if (inner && 1 - s - q > 0) own.push_back({kFaceInnerReach * hull[i].x, kFaceInnerReach * hull[i].y});
        }
        AddCover(plane, CoverFace(plane.triangles, own), nf, result.cover);
    }
    return result;
}

}  // namespace tavik::rigid
