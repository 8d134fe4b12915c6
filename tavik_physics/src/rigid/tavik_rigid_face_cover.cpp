/*
 * Lays a grid over a flat face and, where part of the face lies too far from the given samples,
 * returns the grid's cell centres on the face as weighted points. Triangles and samples share
 * plane coordinates whose origin is the point the weights balance about. CoverFace takes its axes
 * from LatticeFrame, bins the samples by cell and tests the centres; once one is bare, it collects
 * those on the face and has CentredWeights weigh them. An empty cover means that no centre was
 * bare or that the face has no extent to grid.
 */
#include "rigid/tavik_rigid_face_cover.h"

#include "rigid/tavik_rigid_planar.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavik::rigid {

namespace {

// A frame of the plane turned to (ex, ey) and the face's bounds in it.
struct Lattice {
    // (ex, ey) is kept at unit length, so Back undoes Along without a division.
    double ex = 1, ey = 0;
    double lo[2] = {0, 0}, hi[2] = {0, 0};
    PlanarPoint Along(const PlanarPoint& p) const { return {p.x * ex + p.y * ey, -p.x * ey + p.y * ex}; }
    PlanarPoint Back(double a, double b) const { return {a * ex - b * ey, a * ey + b * ex}; }
};

// The lattice frame along the triangle edge that bounds the face in the smallest box: a rectangle's
// sides, a triangle's edge of the thinnest width.
Lattice LatticeFrame(Span<const std::array<PlanarPoint, 3>> triangles) {
    // Keeps its zero bounds when no edge has any length; CoverFace then returns early on the zero
    // widths.
    Lattice best;
    double bestArea = std::numeric_limits<double>::infinity();
    for (const auto& edgeOf : triangles)
        for (int i = 0; i < 3; ++i) {
            const double dx = edgeOf[size_t((i + 1) % 3)].x - edgeOf[size_t(i)].x;
            const double dy = edgeOf[size_t((i + 1) % 3)].y - edgeOf[size_t(i)].y, length = std::hypot(dx, dy);
            if (!(length > 0)) continue;
            Lattice frame;
            frame.ex = dx / length;
            frame.ey = dy / length;
            frame.lo[0] = frame.lo[1] = std::numeric_limits<double>::infinity();
            frame.hi[0] = frame.hi[1] = -std::numeric_limits<double>::infinity();
            for (const auto& t : triangles)
                for (const PlanarPoint& p : t) {
                    const PlanarPoint q = frame.Along(p);
                    frame.lo[0] = std::min(frame.lo[0], q.x), frame.hi[0] = std::max(frame.hi[0], q.x);
                    frame.lo[1] = std::min(frame.lo[1], q.y), frame.hi[1] = std::max(frame.hi[1], q.y);
                }
            const double area = (frame.hi[0] - frame.lo[0]) * (frame.hi[1] - frame.lo[1]);
            // The margin lets the first of nearly equal boxes stand, so rounding does not decide
            // between a rectangle's parallel sides.
            if (area < bestArea * (1 - 1e-9)) bestArea = area, best = frame;
        }
    return best;
}

// Even weights tilted by a linear function so that the points carry the origin as their centroid;
// even ones where the tilt would make one of them non-positive.
std::vector<double> CentredWeights(const std::vector<PlanarPoint>& points) {
    const double n = double(points.size());
    // The rows of m ask for weights that sum to 1 and for zero first moments in x and y. Points
    // (-1, ±1) and (2, ±1) give alpha 10/9, a -2/9 and b 0, so the left two weigh 1/3 each and the
    // right two 1/6.
    double m[3][3] = {};
    for (const PlanarPoint& p : points) {
        const double v[3] = {1, p.x, p.y};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) m[i][j] += v[i] * v[j] / n;
    }
    // m (alpha, a, b) = (1, 0, 0), by Cramer's rule
    const auto det3 = [](const double (&a)[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double det = det3(m);
    std::vector<double> weights(points.size(), 1 / n);
    // Collinear points, or a single one, make m singular, and the even weights stand.
    if (!(std::abs(det) > 1e-12 * std::abs(m[1][1] * m[2][2]))) return weights;
    double c[3];
    for (int k = 0; k < 3; ++k) {
        double mk[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) mk[i][j] = j == k ? (i == 0 ? 1.0 : 0.0) : m[i][j];
        c[k] = det3(mk) / det;
    }
    std::vector<double> tilted(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        tilted[i] = (c[0] + c[1] * points[i].x + c[2] * points[i].y) / n;
        if (!(tilted[i] > 0)) return weights;
    }
    return tilted;
}

}  // namespace

FaceCover CoverFace(Span<const std::array<PlanarPoint, 3>> triangles, Span<const PlanarPoint> samples) {
    FaceCover cover;
    if (triangles.empty()) return cover;
    const Lattice frame = LatticeFrame(triangles);
    const double widths[2] = {frame.hi[0] - frame.lo[0], frame.hi[1] - frame.lo[1]};
    const double spacing = std::max(kFaceCoverSpacing, std::sqrt(widths[0] * widths[1] / kFaceCoverCells));
    int cells[2];
    double size[2];
    for (int axis = 0; axis < 2; ++axis) {
        cells[axis] = int(std::clamp(std::ceil(widths[axis] / spacing), 1.0, double(kFaceCoverCells)));
        size[axis] = widths[axis] / cells[axis];
    }
    // Has to come before the binning, which divides by size.
    if (!(size[0] > 0 && size[1] > 0)) return cover;
    // the samples by the cell they lie in
    std::vector<std::vector<PlanarPoint>> bins(size_t(cells[0]) * size_t(cells[1]));
    const auto cellOf = [&](double v, int axis) {
        // A sample on the far edge would index one past the last cell; the clamp puts it in the
        // last one.
        return std::clamp(int(std::floor((v - frame.lo[axis]) / size[axis])), 0, cells[axis] - 1);
    };
    for (const PlanarPoint& p : samples) {
        const PlanarPoint q = frame.Along(p);
        bins[size_t(cellOf(q.x, 0)) * size_t(cells[1]) + size_t(cellOf(q.y, 1))].push_back(q);
    }
    // The longer cell side serves as the radius on both axes, so the shorter axis may need more
    // cells searched: cells of 0.286 by 0.25 give a reach of 0.286 and spans of 1 and 2.
    const double reach = std::max(size[0], size[1]);
    const int span[2] = {int(std::ceil(reach / size[0])), int(std::ceil(reach / size[1]))};
    double extent = 0;
    for (const auto& t : triangles)
        for (const PlanarPoint& p : t) extent = std::max(extent, std::hypot(p.x, p.y));
    const double tolerance = 1e-9 * extent * extent;
    const auto onFace = [&](const PlanarPoint& p) {
        return std::any_of(triangles.begin(), triangles.end(),
                           [&](const std::array<PlanarPoint, 3>& t) { return Holds(t[0], t[1], t[2], p, tolerance); });
    };
    const auto centre = [&](int i, int j) {
        return PlanarPoint{frame.lo[0] + (i + 0.5) * size[0], frame.lo[1] + (j + 0.5) * size[1]};
    };
    const auto covered = [&](int i, int j) {
        const PlanarPoint c = centre(i, j);
        for (int a = std::max(0, i - span[0]); a <= std::min(cells[0] - 1, i + span[0]); ++a)
            for (int b = std::max(0, j - span[1]); b <= std::min(cells[1] - 1, j + span[1]); ++b)
                for (const PlanarPoint& q : bins[size_t(a) * size_t(cells[1]) + size_t(b)])
                    if (std::hypot(q.x - c.x, q.y - c.y) <= reach) return true;
        return false;
    };
    bool needed = false;
    for (int i = 0; i < cells[0] && !needed; ++i)
        for (int j = 0; j < cells[1] && !needed; ++j) {
            const PlanarPoint c = centre(i, j);
            // The bins are searched first because onFace may walk the whole triangle list; one
            // bare centre on the face settles it.
            needed = !covered(i, j) && onFace(frame.Back(c.x, c.y));
        }
    if (!needed) return cover;
    // Centres near existing samples are taken too, since the cover carries the face's area without
    // those samples.
    for (int i = 0; i < cells[0]; ++i)
        for (int j = 0; j < cells[1]; ++j) {
            const PlanarPoint c = centre(i, j);
            const PlanarPoint p = frame.Back(c.x, c.y);
            if (onFace(p)) cover.points.push_back(p);
        }
    cover.weights = CentredWeights(cover.points);
    return cover;
}

}  // namespace tavik::rigid
