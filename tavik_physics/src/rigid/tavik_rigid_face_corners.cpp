#include "rigid/tavik_rigid_face_corners.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <unordered_map>

namespace tavik::rigid {

namespace {

using V3 = NdArray<float, 3>;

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

double Cross2(const Point2& o, const Point2& a, const Point2& b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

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

}  // namespace

FaceCorners FindFaceCorners(Span<const NdArray<float, 3>> coordinates, Span<const NdArray<int, 3>> triangles,
                            float share, float inset) {
    const int n = int(triangles.size());
    FaceCorners result;
    result.lumped.assign(size_t(n), false);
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
    for (int root = 0; root < n; ++root) {
        const std::vector<int>& face = faces[size_t(root)];
        if (face.size() < 2 || smooth[size_t(root)]) continue;
        const V3& nf = normal[size_t(face[0])];
        // area and centroid, then the hull in the face's plane
        double total = 0, centroid[3] = {0, 0, 0};
        std::vector<int> vertices;
        for (const int t : face) {
            for (int i = 0; i < 3; ++i) {
                const int v = triangles[size_t(t)][i];
                vertices.push_back(v);
                for (int axis = 0; axis < 3; ++axis)
                    centroid[axis] += area[size_t(t)] * coordinates[size_t(v)][axis] / 3;
            }
            total += area[size_t(t)];
        }
        for (double& c : centroid) c /= total;
        std::sort(vertices.begin(), vertices.end());
        vertices.erase(std::unique(vertices.begin(), vertices.end()), vertices.end());
        const NdArray<int, 3>& first = triangles[size_t(face[0])];
        V3 u = Sub(coordinates[size_t(first[1])], coordinates[size_t(first[0])]);
        const double uLength = std::sqrt(Dot(u, u));
        for (float& c : u) c = float(c / uLength);
        const V3 w = Cross(nf, u);
        std::vector<Point2> planar;
        for (const int v : vertices) {
            const V3& x = coordinates[size_t(v)];
            const V3 d{float(x[0] - centroid[0]), float(x[1] - centroid[1]), float(x[2] - centroid[2])};
            planar.push_back({Dot(d, u), Dot(d, w), v});
        }
        double extent = 0;
        for (const Point2& p : planar) extent = std::max(extent, std::hypot(p.x, p.y));
        const std::vector<Point2> hull = Hull(planar, 1e-9 * extent * extent);
        const size_t m = hull.size();
        if (m < 3) continue;
        // mean value coordinates of the centroid (the origin of the plane) in the hull
        std::vector<double> r(m), tanHalf(m), lambda(m);
        bool inside = true;
        for (size_t i = 0; i < m; ++i) {
            r[i] = std::hypot(hull[i].x, hull[i].y);
            inside = inside && r[i] > 1e-6 * extent;
        }
        if (!inside) continue;
        for (size_t i = 0; i < m; ++i) {
            const Point2& a = hull[i];
            const Point2& b = hull[(i + 1) % m];
            const double sine = a.x * b.y - a.y * b.x;
            tanHalf[i] = (r[i] * r[(i + 1) % m] - (a.x * b.x + a.y * b.y)) / sine;
        }
        double sum = 0;
        for (size_t i = 0; i < m; ++i) sum += lambda[i] = (tanHalf[(i + m - 1) % m] + tanHalf[i]) / r[i];
        const double nearest = *std::min_element(r.begin(), r.end());
        const double pull = std::min(1.0 / 3, std::max(2.0 * share, 2.0 * inset / nearest));
        for (size_t i = 0; i < m; ++i) {
            const V3& x = coordinates[size_t(hull[i].vertex)];
            FaceCornerSample sample;
            for (int axis = 0; axis < 3; ++axis)
                sample.position[axis] = float(x[axis] + pull * (centroid[axis] - x[axis]));
            sample.normal = nf;
            sample.weight = float(kFaceCornerShare * total * lambda[i] / sum);
            result.samples.push_back(sample);
        }
        for (const int t : face) result.lumped[size_t(t)] = true;
    }
    return result;
}

}  // namespace tavik::rigid
