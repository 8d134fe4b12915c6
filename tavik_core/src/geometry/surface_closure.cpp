#include <tavik_core/geometry/surface_closure.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <unordered_map>

namespace tavik {

namespace {

// a copy written with fewer digits or rounded again lies this close (m); relative to the size past a metre
constexpr float kWeldDistance = 1e-6f;
// how far the boundary integrals may miss closing, relative to the volume they enclose: well above
// the rounding of single-precision corners, far below the hole of any missing triangle
constexpr double kClosureTolerance = 1e-4;

struct CellHash {
    size_t operator()(const std::array<int64_t, 3>& c) const {
        uint64_t h = 14695981039346656037ull;
        for (int64_t v : c) h = (h ^ uint64_t(v)) * 1099511628211ull;
        return size_t(h);
    }
};

float Extent(const Aabb& box) {
    return std::max({box.max[0] - box.min[0], box.max[1] - box.min[1], box.max[2] - box.min[2]});
}

}  // namespace

float SurfaceWeldDistance(const Aabb& box) { return std::max(kWeldDistance, kWeldDistance * Extent(box)); }

std::vector<int> WeldedNodes(Span<const NdArray<float, 3>> x, float distance) {
    const double s = 1.0 / double(distance);
    // clamped: a cell index past int64 is undefined (such far nodes then share the outermost cells)
    const auto cellOf = [&](float v) { return int64_t(std::clamp(std::floor(double(v) * s), -4e18, 4e18)); };
    std::unordered_map<std::array<int64_t, 3>, std::vector<int>, CellHash> cells;
    cells.reserve(x.size());
    std::vector<int> welded(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        const std::array<int64_t, 3> cell{cellOf(x[i][0]), cellOf(x[i][1]), cellOf(x[i][2])};
        int found = int(i);
        for (int64_t dx = -1; dx <= 1 && found == int(i); ++dx)
            for (int64_t dy = -1; dy <= 1 && found == int(i); ++dy)
                for (int64_t dz = -1; dz <= 1 && found == int(i); ++dz) {
                    const auto it = cells.find({cell[0] + dx, cell[1] + dy, cell[2] + dz});
                    if (it == cells.end()) continue;
                    for (int j : it->second)
                        if (std::fabs(x[size_t(j)][0] - x[i][0]) <= distance &&
                            std::fabs(x[size_t(j)][1] - x[i][1]) <= distance &&
                            std::fabs(x[size_t(j)][2] - x[i][2]) <= distance) {
                            found = j;
                            break;
                        }
                }
        welded[i] = found;
        if (found == int(i)) cells[cell].push_back(int(i));
    }
    return welded;
}

bool BoundaryIntegralsClose(const TriangularMesh& mesh) {
    const Span<const NdArray<float, 3>> x = mesh.GetCoordinates();
    const Span<const int> triangles = mesh.GetElementConnectivity();
    const Aabb& box = mesh.GetAabb();
    // about the box's centre, so that a mesh far from the origin keeps its digits
    const double o[3] = {0.5 * (double(box.min[0]) + box.max[0]), 0.5 * (double(box.min[1]) + box.max[1]),
                         0.5 * (double(box.min[2]) + box.max[2])};
    double S[3] = {0, 0, 0}, M[3][3] = {};
    for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
        double p[3][3];
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a) p[k][a] = double(x[size_t(triangles[t + size_t(k)])][a]) - o[a];
        const double u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
        const double v[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
        // n dA = (u x v) / 2; x is linear on the triangle, so ∫ x dA = centroid · area
        const double n[3] = {0.5 * (u[1] * v[2] - u[2] * v[1]), 0.5 * (u[2] * v[0] - u[0] * v[2]),
                             0.5 * (u[0] * v[1] - u[1] * v[0])};
        for (int i = 0; i < 3; ++i) {
            S[i] += n[i];
            const double c = (p[0][i] + p[1][i] + p[2][i]) / 3;
            for (int j = 0; j < 3; ++j) M[i][j] += c * n[j];
        }
    }
    const double V = (M[0][0] + M[1][1] + M[2][2]) / 3;
    const double tolerance = kClosureTolerance * std::fabs(V);
    if (!(tolerance > 0)) return false;
    const double L = double(Extent(box));
    for (int i = 0; i < 3; ++i) {
        if (!(std::fabs(S[i]) * L <= tolerance)) return false;
        for (int j = 0; j < 3; ++j)
            if (!(std::fabs(M[i][j] - (i == j ? V : 0)) <= tolerance)) return false;
    }
    return true;
}

}  // namespace tavik
