#include <tavik_core/geometry/polygon_triangulation.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tavik {

namespace {

using Point = std::array<double, 2>;

// twice the signed area of (a, b, c): positive when they turn counter-clockwise
double Cross(const Point& a, const Point& b, const Point& c) {
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

// The corners in the plane that drops the largest component of Newell's normal, with the second
// axis flipped where needed so that the polygon turns counter-clockwise.
std::vector<Point> ProjectCorners(Span<const int32_t> corners, Span<const float> xyz) {
    const size_t k = corners.size();
    const auto at = [&](size_t i, int axis) { return double(xyz[3 * size_t(corners[i % k]) + size_t(axis)]); };
    // n = sum over edges (a, b) of ((ay - by)(az + bz), (az - bz)(ax + bx), (ax - bx)(ay + by))
    std::array<double, 3> n = {0, 0, 0};
    for (size_t i = 0; i < k; ++i) {
        for (int axis = 0; axis < 3; ++axis) {
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            n[axis] += (at(i, u) - at(i + 1, u)) * (at(i, v) + at(i + 1, v));
        }
    }
    int drop = 0;
    for (int axis = 1; axis < 3; ++axis)
        if (std::abs(n[axis]) > std::abs(n[drop])) drop = axis;
    const int u = (drop + 1) % 3, v = (drop + 2) % 3;
    const double flip = n[drop] < 0 ? -1 : 1;
    std::vector<Point> points(k);
    for (size_t i = 0; i < k; ++i) points[i] = {at(i, u), flip * at(i, v)};
    return points;
}

class EarClipper {
public:
    EarClipper(Span<const int32_t> corners, Span<const float> xyz)
        : _corners(corners), _xyz(xyz), _points(ProjectCorners(corners, xyz)), _prev(corners.size()),
          _next(corners.size()) {
        const size_t k = corners.size();
        for (size_t i = 0; i < k; ++i) {
            _prev[i] = (i + k - 1) % k;
            _next[i] = (i + 1) % k;
        }
        // only a corner where the outline does not turn counter-clockwise can lie inside an ear;
        // cutting ears makes corners more convex, never less, so the list only loses members
        for (size_t i = 0; i < k; ++i)
            if (!IsConvex(i)) _reflex.push_back(i);
    }

    void Run(DynamicArray<int32_t>& triangles) {
        size_t remaining = _corners.size();
        // starting at corner 1 cuts a convex polygon into the fan around corner 0
        size_t i = 1, misses = 0;
        bool fan = false;
        while (remaining > 3) {
            // no ear in a whole round (the polygon crosses itself), or an outline too long for the
            // work allowed: a fan of what remains keeps the count
            fan = fan || misses == remaining || _budget <= 0;
            if (fan || IsEar(i)) {
                i = Cut(i, triangles);
                --remaining;
                misses = 0;
            } else {
                ++misses;
                i = _next[i];
            }
        }
        Cut(i, triangles);
    }

private:
    // a bound on the corner tests of one polygon, so that no outline, however long or hostile,
    // costs more than a fraction of a second
    static constexpr int64_t kCornerTests = int64_t(1) << 24;

    bool IsConvex(size_t i) const { return Cross(_points[_prev[i]], _points[i], _points[_next[i]]) > 0; }

    // convex at `i`, with no reflex corner of the rest on or inside the triangle it would cut off
    bool IsEar(size_t i) {
        const size_t a = _prev[i], c = _next[i];
        const Point &pa = _points[a], &pb = _points[i], &pc = _points[c];
        if (!(Cross(pa, pb, pc) > 0)) return false;
        _budget -= int64_t(_reflex.size());
        for (const size_t j : _reflex) {
            const Point& p = _points[j];
            if (_cut[j] || p == pa || p == pb || p == pc || IsConvex(j)) continue;
            if (Cross(pa, pb, p) >= 0 && Cross(pb, pc, p) >= 0 && Cross(pc, pa, p) >= 0) return false;
        }
        return true;
    }

    // whether the corners of `triangle` lie on one line in space (or coincide), up to the rounding
    // of float corners: the sine of the angle at the first corner below 2^-20
    bool Collinear(const std::array<int32_t, 3>& triangle) const {
        const auto at = [&](int t, int axis) { return double(_xyz[3 * size_t(triangle[size_t(t)]) + size_t(axis)]); };
        double u[3], v[3];
        for (int axis = 0; axis < 3; ++axis) {
            u[axis] = at(1, axis) - at(0, axis);
            v[axis] = at(2, axis) - at(0, axis);
        }
        const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        const double nn = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
        const double uu = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
        const double vv = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
        constexpr double kSine = 1.0 / (1 << 20);
        return nn <= kSine * kSine * uu * vv;
    }

    // appends (prev, i, next) unless it has no area, unlinks `i` and returns the corner after it
    size_t Cut(size_t i, DynamicArray<int32_t>& triangles) {
        const size_t a = _prev[i], c = _next[i];
        const std::array<int32_t, 3> triangle = {_corners[a], _corners[i], _corners[c]};
        if (!Collinear(triangle)) triangles.append(triangle.begin(), triangle.end());
        _next[a] = c;
        _prev[c] = a;
        _cut[i] = true;
        return c;
    }

    Span<const int32_t> _corners;
    Span<const float> _xyz;
    std::vector<Point> _points;
    std::vector<size_t> _prev, _next;
    std::vector<size_t> _reflex;
    std::vector<bool> _cut = std::vector<bool>(_corners.size(), false);
    int64_t _budget = kCornerTests;
};

}  // namespace

void TriangulatePolygon(Span<const int32_t> corners, Span<const float> coordinates, DynamicArray<int32_t>& triangles) {
    if (corners.size() < 3) return;
    EarClipper(corners, coordinates).Run(triangles);
}

}  // namespace tavik
