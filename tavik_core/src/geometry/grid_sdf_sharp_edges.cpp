#include <tavik_core/geometry/grid_sdf_sharp_edges.h>

#include <tavik_core/contact/contact_utils.h>
#include <tavik_core/geometry/grid_sdf.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace tavik {

namespace {

using V3 = NdArray<float, 3>;
using Vec4 = Simd<float, 4>;

// n . x + c, n of unit length
struct CellPlane {
    V3 n;
    float c;
    float At(const V3& x) const { return (n[0] * x[0] + n[1] * x[1]) + (n[2] * x[2] + c); }
};

// Most planes a point's cell and its 26 neighbours can show: a box corner has three.
constexpr int kMaxPlanes = 8;

class Lattice {
public:
    explicit Lattice(const DenseGrid3D<float>& grid) : _grid(grid) {
        const float h = std::min({grid.cellSize[0], grid.cellSize[1], grid.cellSize[2]});
        // the samples are distances to a mesh in float, about the float epsilon of the grid's size
        tolerance = 1e-4f * h;
    }
    bool HasCell(int i, int j, int k) const {
        return i >= 0 && j >= 0 && k >= 0 && i < _grid.dims[0] - 1 && j < _grid.dims[1] - 1 && k < _grid.dims[2] - 1;
    }
    float Value(int i, int j, int k) const {
        return _grid.values[(size_t(i) * size_t(_grid.dims[1]) + size_t(j)) * size_t(_grid.dims[2]) + size_t(k)];
    }
    V3 Node(int i, int j, int k) const {
        return {_grid.bounds.min[0] + float(i) * _grid.cellSize[0], _grid.bounds.min[1] + float(j) * _grid.cellSize[1],
                _grid.bounds.min[2] + float(k) * _grid.cellSize[2]};
    }
    // The plane of a cell whose eight samples are one plane's distances.
    bool PlaneOf(int i, int j, int k, CellPlane& plane) const {
        float f[2][2][2];
        for (int a = 0; a < 2; ++a)
            for (int b = 0; b < 2; ++b)
                for (int c = 0; c < 2; ++c) f[a][b][c] = Value(i + a, j + b, k + c);
        const V3 g{(f[1][0][0] - f[0][0][0]) / _grid.cellSize[0], (f[0][1][0] - f[0][0][0]) / _grid.cellSize[1],
                   (f[0][0][1] - f[0][0][0]) / _grid.cellSize[2]};
        // a distance field's gradient has unit length: most cells off the planes fail here
        const float squared = g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
        if (!(std::fabs(squared - 1) <= 2e-3f)) return false;
        for (int a = 0; a < 2; ++a)
            for (int b = 0; b < 2; ++b)
                for (int c = 0; c < 2; ++c) {
                    const float linear = f[0][0][0] + g[0] * float(a) * _grid.cellSize[0] +
                                         g[1] * float(b) * _grid.cellSize[1] + g[2] * float(c) * _grid.cellSize[2];
                    if (!(std::fabs(f[a][b][c] - linear) <= tolerance)) return false;
                }
        const float length = std::sqrt(squared);
        plane.n = {g[0] / length, g[1] / length, g[2] / length};
        plane.c = 0;
        plane.c = f[0][0][0] - plane.At(Node(i, j, k));
        return true;
    }

    float tolerance = 0;

private:
    const DenseGrid3D<float>& _grid;
};

// The planes that read the cell `cell` (its lowest corner, in the lattice), when they apply: the
// distinct planes of the planar cells around it, whose maximum reproduces its samples; 0 when the
// cell is planar itself, when fewer than two planes or more than kMaxPlanes show, or when they do
// not reproduce the cell. It depends on the cell alone, so that every point in it can share it.
// With two planes, a third of distance -infinity follows them.
int NeighbourhoodPlanes(const Lattice& lattice, const int (&cell)[3], CellPlane (&planes)[kMaxPlanes]) {
    CellPlane own;
    if (lattice.PlaneOf(cell[0], cell[1], cell[2], own)) return 0;
    int count = 0;
    for (int di = -1; di <= 1; ++di)
        for (int dj = -1; dj <= 1; ++dj)
            for (int dk = -1; dk <= 1; ++dk) {
                const int i = cell[0] + di, j = cell[1] + dj, k = cell[2] + dk;
                CellPlane plane;
                if (!lattice.HasCell(i, j, k) || !lattice.PlaneOf(i, j, k, plane)) continue;
                bool known = false;
                for (int p = 0; p < count && !known; ++p)
                    known = std::fabs(planes[p].n[0] - plane.n[0]) <= 1e-4f &&
                            std::fabs(planes[p].n[1] - plane.n[1]) <= 1e-4f &&
                            std::fabs(planes[p].n[2] - plane.n[2]) <= 1e-4f &&
                            std::fabs(planes[p].c - plane.c) <= lattice.tolerance;
                if (known) continue;
                if (count == kMaxPlanes) return 0;
                planes[count++] = plane;
            }
    if (count < 2) return 0;
    const auto largest = [&](const V3& x) {
        float m = -std::numeric_limits<float>::infinity();
        for (int p = 0; p < count; ++p) m = std::max(m, planes[p].At(x));
        return m;
    };
    // the planes' maximum must be the cell's own samples inside, and below them (an edge's
    // distance exceeds the planes') but on the same side outside
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
            for (int c = 0; c < 2; ++c) {
                const int i = cell[0] + a, j = cell[1] + b, k = cell[2] + c;
                const float v = lattice.Value(i, j, k);
                const float m = largest(lattice.Node(i, j, k));
                const bool fits = v <= 0 ? std::fabs(m - v) <= lattice.tolerance
                                         : m <= v + lattice.tolerance && m > -lattice.tolerance;
                if (!fits) return 0;
            }
    // two planes read as three (a corner's), the third never the largest two
    if (count == 2) planes[2] = {{0, 0, 0}, -std::numeric_limits<float>::infinity()};
    return count;
}

// The cells of the lattice, their bounds read once.
class Cells {
public:
    explicit Cells(const DenseGrid3D<float>& grid) {
        for (int a = 0; a < 3; ++a) {
            _min[a] = grid.bounds.min[a];
            _invCellSize[a] = grid.invCellSize[a];
            _lastNode[a] = float(grid.dims[a] - 1);
            _lastCell[a] = grid.dims[a] - 2;
        }
    }
    // The cell of q, false outside the lattice.
    bool Of(const V3& q, int (&cell)[3]) const {
        for (int a = 0; a < 3; ++a) {
            const float t = (q[a] - _min[a]) * _invCellSize[a];
            if (!(t >= 0 && t <= _lastNode[a])) return false;
            cell[a] = std::min(int(t), _lastCell[a]);
        }
        return true;
    }

private:
    float _min[3], _invCellSize[3], _lastNode[3];
    int _lastCell[3];
};

// The rounding width of the largest two planes' maximum: half a percent of a cell.
float RoundingWidth(const DenseGrid3D<float>& grid) {
    return 0.005f * std::min({grid.cellSize[0], grid.cellSize[1], grid.cellSize[2]});
}

// The reading at q of the cell's planes (count >= 2, a third after two), rounded over the width w.
[[gnu::always_inline]] inline void ReadPlanes(const CellPlane* planes, int count, float w, const V3& q, float& distance,
                                              V3& normal) {
    // the largest two planes joined by their maximum rounded over a width of half a percent of a
    // cell: where they cross (a sample right at another body's edge) the reading and its normal
    // turn smoothly, which a Newton solve needs, and with the second d below it reads w^2 / 4d high
    float at[kMaxPlanes] = {planes[0].At(q), planes[1].At(q), planes[2].At(q)};
    for (int p = 3; p < count; ++p) at[p] = planes[p].At(q);
    // which face is nearer, and whether a third shows, change from point to point: selects, not
    // branches
    int first = at[1] > at[0] ? 1 : 0, second = 1 - first;
    for (int p = 2; p < std::max(count, 3); ++p) {
        const bool top = at[p] > at[first], next = at[p] > at[second];
        second = top ? first : next ? p : second;
        first = top ? p : first;
    }
    const float a = at[first], b = at[second], r = std::sqrt((a - b) * (a - b) + w * w);
    const float t = 0.5f * (1 + (a - b) / r);
    const float v = 0.5f * (a + b + r);
    const V3 &m = planes[first].n, &n = planes[second].n;
    distance = v;
    normal = {t * m[0] + (1 - t) * n[0], t * m[1] + (1 - t) * n[1], t * m[2] + (1 - t) * n[2]};
}

// The planes of the cells met so far in one search, direct-mapped by the cell's sample index, in a
// table of the calling thread's that grows to the largest search it served and is then reused, so
// that warm searches allocate nothing (no search yields its thread half-way).
class CellPlanesCache {
public:
    CellPlanesCache(const DenseGrid3D<float>& grid, size_t points)
        : _lattice(grid),
          _cells(grid),
          _dims{grid.dims[1], grid.dims[2]},
          _entries(Table()),
          _mask(std::bit_ceil(std::clamp<size_t>(points, 1, kMostEntries)) - 1) {
        if (_entries.size() <= _mask) _entries.resize(_mask + 1);
        for (size_t e = 0; e <= _mask; ++e) _entries[e].key = -1;
    }

    // The planes of q's cell (count 0 where they do not apply or q is outside the lattice).
    const CellPlane* Planes(const V3& q, int& count) {
        int cell[3];
        count = 0;
        if (!_cells.Of(q, cell)) return nullptr;
        const int64_t key = (int64_t(cell[0]) * _dims[0] + cell[1]) * _dims[1] + cell[2];
        Entry& entry = _entries[size_t(key) & _mask];
        if (entry.key != key) {
            entry.key = key;
            entry.count = NeighbourhoodPlanes(_lattice, cell, entry.planes);
        }
        count = entry.count;
        return entry.planes;
    }

private:
    static constexpr size_t kMostEntries = 512;
    struct Entry {
        int64_t key = -1;
        int count = 0;
        CellPlane planes[kMaxPlanes];
    };
    static std::vector<Entry>& Table() {
        thread_local std::vector<Entry> table;
        return table;
    }
    Lattice _lattice;
    Cells _cells;
    int64_t _dims[2];  // the lattice's nodes along j and k
    std::vector<Entry>& _entries;
    size_t _mask;
};

}  // namespace

bool SampleSharpEdges(const DenseGrid3D<float>& grid, const V3& q, float& distance, V3& normal) {
    int cell[3];
    if (!Cells(grid).Of(q, cell)) return false;
    CellPlane planes[kMaxPlanes];
    const int count = NeighbourhoodPlanes(Lattice(grid), cell, planes);
    if (count == 0) return false;
    ReadPlanes(planes, count, RoundingWidth(grid), q, distance, normal);
    return true;
}

void FindPointContactsSharpEdges(const GridSdf& sdf, Span<const V3> points, const TransformRT& pose,
                                 const ContactDetectionParams& params, DynamicArray<int>& indices,
                                 DynamicArray<V3>& positions, SdfInfo& sdfInfo) {
    constexpr TrilinearSamplerOptions<GridExtrapolation::UpperBound> kOptions{};
    const DenseGrid3D<float>& grid = *sdf.GetDistanceGrid();
    const float f = params.contactDistance / sdf.distanceScale;
    const bool cull = std::fabs(f) <= std::numeric_limits<float>::max();
    V3 reachMin, reachMax;
    for (int a = 0; a < 3; ++a) {
        reachMin[a] = grid.negativeValueBounds.min[a] - f;
        reachMax[a] = grid.negativeValueBounds.max[a] + f;
    }
    const float w = RoundingWidth(grid);
    const Quaternion inverse = Conjugate(pose.rotation);
    CellPlanesCache cache(grid, points.size());
    // the contacts gather on the stack and join the outputs a batch at a time
    constexpr int kBatch = 256;
    int contactIndices[kBatch];
    V3 contactPositions[kBatch];
    float contactDistances[kBatch];
    V3 contactGradients[kBatch];
    int found = 0;
    const auto emit = [&] {
        indices.append(contactIndices, contactIndices + found);
        positions.append(contactPositions, contactPositions + found);
        sdfInfo.distances.append(contactDistances, contactDistances + found);
        sdfInfo.gradients.append(contactGradients, contactGradients + found);
        found = 0;
    };
    for (size_t i = 0; i < points.size(); ++i) {
        const V3& p = points[i];
        const V3 x =
            Rotate(inverse, V3{p[0] - pose.translation[0], p[1] - pose.translation[1], p[2] - pose.translation[2]});
        const V3 q = ApplyAffineColumns(sdf.gridFromActor, x);
        bool inReach = true;
        for (int a = 0; a < 3 && cull; ++a) inReach = inReach && reachMin[a] <= q[a] && q[a] <= reachMax[a];
        if (!inReach) continue;
        float d = 0;
        V3 g;
        int count = 0;
        const CellPlane* planes = cache.Planes(q, count);
        if (count > 0) {
            ReadPlanes(planes, count, w, q, d, g);
        } else {
            d = grid.TrilinearSampleOne(q, kOptions);
            if (!(d <= f)) continue;
            g = grid.TrilinearSampleGradientOne(q, kOptions);
        }
        if (!(d <= f)) continue;
        const Vec4 n = (sdf.normalFromGrid[0] * Vec4(g[0]) + sdf.normalFromGrid[1] * Vec4(g[1])) +
                       sdf.normalFromGrid[2] * Vec4(g[2]);
        contactIndices[found] = int(i);
        contactPositions[found] = ApplyAffineColumns(sdf.actorFromGrid, q);
        contactDistances[found] = d * sdf.distanceScale;
        contactGradients[found] = V3{n[0], n[1], n[2]};
        if (++found == kBatch) emit();
    }
    if (found > 0) emit();
}

}  // namespace tavik
