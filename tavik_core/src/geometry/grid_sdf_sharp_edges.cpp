#include <tavik_core/geometry/grid_sdf_sharp_edges.h>

#include <tavik_core/contact/contact_utils.h>
#include <tavik_core/geometry/grid_sdf.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tavik {

// named, not anonymous: SharpEdgeCells, declared with GridSdf, holds these types
namespace sharp_edges_detail {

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

// How far from the surface, in cells, the sharp reading applies.
constexpr float kSharpReach = 2;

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

// The planes that read the cell `cell` (its lowest corner, in the lattice), when they apply: the
// distinct planes of the planar cells around it, whose maximum reproduces its samples; 0 when the
// cell is planar itself, when fewer than two planes or more than kMaxPlanes show, or when they do
// not reproduce the cell. It depends on the cell alone, so that every point in it can share it.
// With two planes, a third of distance -infinity follows them.
// `planeOf(i, j, k, plane)` tells whether a cell of the lattice is planar, and its plane.
template <typename PlaneOf>
int NeighbourhoodPlanes(const Lattice& lattice, const PlaneOf& planeOf, const int (&cell)[3],
                        CellPlane (&planes)[kMaxPlanes]) {
    CellPlane own;
    if (planeOf(cell[0], cell[1], cell[2], own)) return 0;
    int count = 0;
    for (int di = -1; di <= 1; ++di)
        for (int dj = -1; dj <= 1; ++dj)
            for (int dk = -1; dk <= 1; ++dk) {
                const int i = cell[0] + di, j = cell[1] + dj, k = cell[2] + dk;
                CellPlane plane;
                if (!lattice.HasCell(i, j, k) || !planeOf(i, j, k, plane)) continue;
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

}  // namespace sharp_edges_detail

using namespace sharp_edges_detail;

// The planes of every cell near the surface whose neighbours' planes read it, found once for a
// grid, a slab of cells at a time (each cell's own plane found once), and kept in an
// open-addressed table by the cell's index. Most cells met are planar, or curved with no planar
// cell around, and miss the table at the first probe.
class SharpEdgeCells {
public:
    explicit SharpEdgeCells(const DenseGrid3D<float>* grid);

    // The planes of the cell of grid point q (count 0 where none apply or q is outside the lattice).
    const CellPlane* Planes(const V3& q, int& count) const {
        count = 0;
        if (_entries.empty()) return nullptr;
        int cell[3];
        if (!_cells->Of(q, cell)) return nullptr;
        const int64_t key = (int64_t(cell[0]) * _cellDims[1] + cell[1]) * _cellDims[2] + cell[2];
        for (size_t slot = Hash(key);; slot = (slot + 1) & _mask) {
            const int64_t k = _keys[slot];
            if (k == key) {
                const Entry& entry = _entries[_entryOf[slot]];
                count = entry.count;
                return entry.planes;
            }
            if (k < 0) return nullptr;
        }
    }

    float roundingWidth = 0;
    float cellSize = 0;  // the shortest edge of a cell

private:
    struct Entry {
        int count = 0;
        CellPlane planes[kMaxPlanes];
    };
    size_t Hash(int64_t key) const { return size_t((uint64_t(key) * 0x9E3779B97F4A7C15ull) >> _shift); }

    std::optional<Cells> _cells;
    int64_t _cellDims[3] = {0, 0, 0};
    std::vector<Entry> _entries;
    std::vector<int64_t> _keys;  // -1: empty
    std::vector<uint32_t> _entryOf;
    size_t _mask = 0;
    int _shift = 64;
};

SharpEdgeCells::SharpEdgeCells(const DenseGrid3D<float>* grid) {
    if (grid == nullptr) return;
    const int n[3] = {grid->dims[0] - 1, grid->dims[1] - 1, grid->dims[2] - 1};
    if (n[0] <= 0 || n[1] <= 0 || n[2] <= 0) return;
    _cells.emplace(*grid);
    roundingWidth = RoundingWidth(*grid);
    for (int a = 0; a < 3; ++a) _cellDims[a] = n[a];
    const Lattice lattice(*grid);
    const float h = std::min({grid->cellSize[0], grid->cellSize[1], grid->cellSize[2]});
    cellSize = h;
    // Cells within kSharpReach cells of the surface are read sharply, deeper ones keep the
    // trilinear reading (a body that deep in another is far from resting on it); their
    // neighbours lie within another cell's diagonal, as the distances change by at most the
    // distance between nodes.
    const float reach = kSharpReach * h, neighbourReach = reach + 2 * h;
    const auto nearest = [&](int i, int j, int k) {
        float m = std::numeric_limits<float>::infinity();
        for (int a = 0; a < 2; ++a)
            for (int b = 0; b < 2; ++b)
                for (int c = 0; c < 2; ++c) m = std::min(m, std::fabs(lattice.Value(i + a, j + b, k + c)));
        return m;
    };
    // the planes of three slabs of cells at a time, each slab's found once
    struct Known {
        CellPlane plane;
        float nearest = 0;  // the smallest distance of its samples
        bool planar = false;
    };
    const size_t slab = size_t(n[1]) * size_t(n[2]);
    std::vector<Known> window(3 * slab);
    const auto known = [&](int i, int j, int k) -> Known& {
        return window[size_t(i % 3) * slab + size_t(j) * size_t(n[2]) + size_t(k)];
    };
    const auto fillSlab = [&](int i) {
        for (int j = 0; j < n[1]; ++j)
            for (int k = 0; k < n[2]; ++k) {
                Known& c = known(i, j, k);
                c.nearest = nearest(i, j, k);
                c.planar = c.nearest <= neighbourReach && lattice.PlaneOf(i, j, k, c.plane);
            }
    };
    const auto planeOf = [&](int i, int j, int k, CellPlane& plane) {
        const Known& c = known(i, j, k);
        plane = c.plane;
        return c.planar;
    };
    std::vector<int64_t> keys;
    fillSlab(0);
    for (int i = 0; i < n[0]; ++i) {
        if (i + 1 < n[0]) fillSlab(i + 1);
        for (int j = 0; j < n[1]; ++j)
            for (int k = 0; k < n[2]; ++k) {
                if (known(i, j, k).planar || known(i, j, k).nearest > reach) continue;
                int around = 0;
                for (int di = -1; di <= 1 && around < 2; ++di)
                    for (int dj = -1; dj <= 1 && around < 2; ++dj)
                        for (int dk = -1; dk <= 1 && around < 2; ++dk)
                            around += lattice.HasCell(i + di, j + dj, k + dk) && known(i + di, j + dj, k + dk).planar;
                if (around < 2) continue;
                const int cell[3] = {i, j, k};
                Entry entry;
                entry.count = NeighbourhoodPlanes(lattice, planeOf, cell, entry.planes);
                if (entry.count == 0) continue;
                _entries.push_back(entry);
                keys.push_back((int64_t(i) * n[1] + j) * n[2] + k);
            }
    }
    if (_entries.empty()) return;
    // at most half full, so a miss ends within a probe or two
    const size_t size = std::bit_ceil(2 * _entries.size());
    _mask = size - 1;
    _shift = 64 - std::countr_zero(size);
    _keys.assign(size, -1);
    _entryOf.assign(size, 0);
    for (size_t e = 0; e < keys.size(); ++e) {
        size_t slot = Hash(keys[e]);
        while (_keys[slot] >= 0) slot = (slot + 1) & _mask;
        _keys[slot] = keys[e];
        _entryOf[slot] = uint32_t(e);
    }
}

struct GridSdf::SharpEdgeSlot {
    std::once_flag once;
    std::unique_ptr<const SharpEdgeCells> cells;
};

std::shared_ptr<GridSdf::SharpEdgeSlot> GridSdf::NewSharpEdgeSlot() { return std::make_shared<SharpEdgeSlot>(); }

const SharpEdgeCells& GridSdf::GetSharpEdgeCells() const {
    if (_sharpEdges == nullptr) {
        static const SharpEdgeCells kNone(nullptr);
        return kNone;
    }
    std::call_once(_sharpEdges->once,
                   [this] { _sharpEdges->cells = std::make_unique<const SharpEdgeCells>(_distanceGrid.get()); });
    return *_sharpEdges->cells;
}

namespace {

// A plane faces a point's own face from 60 degrees on, fully from 45.
constexpr float kFacingFrom = 0.5f, kFacingFull = 0.7f;
// How much deeper than the nearest plane, in cells, the facing planes are read: fully up to one
// such share, blended back to the nearest plane over the next, so that a body thrown deep into
// another keeps its way out.
constexpr float kFacingDepthShare = 0.2f;
// At most this many times deeper again than the nearest plane: a corner that comes in through a
// side face is read by it at first, and by the face it meets as it goes deeper.
constexpr float kFacingDepthGain = 2;
// Down to this share of a cell under the nearest plane, fading out over the next: a body met deep
// inside another (a pile dropped into itself) keeps its nearest way out.
constexpr float kFacingNearestShare = 0.1f;
// Both shares reach at least this far (m), up to half a cell: a small body's faces press as deep
// as the penalty's load takes them, not its cells' share (8 steel cubes of 1 cm press 0.9 mm, half
// a cell), and a corner pulled in a tenth of a 1 cm face (0.5 mm from its edge) read past the
// shares by the side plane toppled such stacks. Cells of 15 mm and more (bodies of 9 cm at six
// cells, a 5000-box pile's) read by the shares alone.
constexpr float kFacingFloor = 0.0015f;

float Ramp(float x) { return std::clamp(x, 0.0f, 1.0f); }

// The reading (distance < 0, inside) at q turned toward those of the cell's planes that face
// `face`, the point's face's outward normal in the owner's frame. A face's corner sample pressed
// into a body over that body's edge, further under its face than in from its side, reads the side
// plane and is pushed sideways; where two bodies' edges meet face to face (two equal boxes head on)
// their corners' pushes turn the pair about the line between them, one way or the other as the
// nearest side changes. Each plane is taken deeper the less it faces, and the deeper the facing
// planes' reading lies under the nearest plane's, the more of the nearest stays: every weight
// changes continuously, as a Newton solve needs.
void ReadFacingPlanes(const GridSdf& sdf, const SharpEdgeCells& cells, const CellPlane* planes, int count,
                      const V3& face, const V3& q, float& distance, V3& normal) {
    if (!(distance < 0)) return;
    const float floor = kFacingFloor / sdf.distanceScale, half = 0.5f * cells.cellSize;
    const float depth = std::max(kFacingDepthShare * cells.cellSize, std::min(floor, half));
    CellPlane shifted[kMaxPlanes];
    // ReadPlanes reads a third plane after two
    const int n = std::max(count, 3);
    for (int p = 0; p < n; ++p) {
        const Vec4 m = (sdf.normalFromGrid[0] * Vec4(planes[p].n[0]) + sdf.normalFromGrid[1] * Vec4(planes[p].n[1])) +
                       sdf.normalFromGrid[2] * Vec4(planes[p].n[2]);
        const float facing = -(m[0] * face[0] + m[1] * face[1] + m[2] * face[2]);
        shifted[p] = planes[p];
        shifted[p].c -= (1 - Ramp((facing - kFacingFrom) / (kFacingFull - kFacingFrom))) * 2 * depth;
    }
    float d = 0;
    V3 g;
    ReadPlanes(shifted, count, cells.roundingWidth, q, d, g);
    const float deeper = distance - d;
    if (!(deeper > 0)) return;
    const float reach = std::max(kFacingNearestShare * cells.cellSize, std::min(floor, half));
    const float weight = std::min({1 - Ramp((deeper - depth) / depth), kFacingDepthGain * -distance / deeper,
                                   1 - Ramp((-distance - reach) / reach)});
    if (weight == 0) return;
    distance += weight * (d - distance);
    for (int a = 0; a < 3; ++a) normal[a] += weight * (g[a] - normal[a]);
}

}  // namespace

bool SampleSharpEdges(const GridSdf& sdf, const V3& q, float& distance, V3& normal) {
    const SharpEdgeCells& cells = sdf.GetSharpEdgeCells();
    int count = 0;
    const CellPlane* planes = cells.Planes(q, count);
    if (count == 0) return false;
    ReadPlanes(planes, count, cells.roundingWidth, q, distance, normal);
    return true;
}

void FindPointContactsSharpEdges(const GridSdf& sdf, Span<const V3> points, const TransformRT& pose,
                                 const ContactDetectionParams& params, DynamicArray<int>& indices,
                                 DynamicArray<V3>& positions, SdfInfo& sdfInfo, Span<const V3> faceNormals) {
    constexpr TrilinearSamplerOptions<GridExtrapolation::UpperBound> kOptions{};
    const DenseGrid3D<float>& grid = *sdf.GetDistanceGrid();
    const float f = params.contactDistance / sdf.distanceScale;
    const bool cull = std::fabs(f) <= std::numeric_limits<float>::max();
    V3 reachMin, reachMax;
    for (int a = 0; a < 3; ++a) {
        reachMin[a] = grid.negativeValueBounds.min[a] - f;
        reachMax[a] = grid.negativeValueBounds.max[a] + f;
    }
    const SharpEdgeCells& cells = sdf.GetSharpEdgeCells();
    const Quaternion inverse = Conjugate(pose.rotation);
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
        const CellPlane* planes = cells.Planes(q, count);
        if (count > 0) {
            ReadPlanes(planes, count, cells.roundingWidth, q, d, g);
            if (i < faceNormals.size())
                ReadFacingPlanes(sdf, cells, planes, count, Rotate(inverse, faceNormals[i]), q, d, g);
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
