/*
 * Samples the signed distance to a triangle mesh on a regular lattice of nodes, or takes samples
 * already made and places them by an affine matrix. From a mesh, Layout checks the parameters and
 * chooses box and node counts, InitializeBruteForce fills the nodes in parallel, and only then
 * does Initialize set the members. From stored data, Create composes the matrix that
 * GetGridSdfData later splits back into scale, rotation and translation. gridFromActor,
 * actorFromGrid, normalFromGrid and distanceScale describe one transform and must change together.
 */
#include <tavik_core/contact/contact_utils.h>
#include <tavik_core/geometry/grid_sdf.h>
#include <tavik_core/geometry/triangular_mesh.h>
#include <tavik_core/geometry/vec3.h>
#include <tavik_core/linear_algebra/matrix_operations.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/log.h>
#include <tavik_core/utils/parallel_for.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavik {

namespace {

using Vec4 = Simd<float, 4>;

constexpr float kFloatEpsilon = std::numeric_limits<float>::epsilon();
// a few thousand point queries make a task worth its scheduling
constexpr size_t kMinSamplesPerChunk = 5000;

// Reads three lanes only: in a matrix row the fourth holds the translation and must not enter the
// scale.
float Norm3(const Vec4& v) { return std::sqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]); }

// The length L that scales the wanted cell edge, or a message.
const char* MeshLength(const TriangularMesh& mesh, GridSdfResolutionMode mode, float& L) {
    const Aabb& box = mesh.GetAabb();
    const float sx = box.max[0] - box.min[0], sy = box.max[1] - box.min[1], sz = box.max[2] - box.min[2];
    const auto positive = [](float x) { return std::isfinite(x) && x > 0; };
    switch (mode) {
        case GridSdfResolutionMode::LargestAxis:
        case GridSdfResolutionMode::SmallestAxis:
        case GridSdfResolutionMode::MeanAxis:
            // A flat mesh of sides 0.2, 0.1 and 0 gives 0.2 for the largest axis, 0.1 for the
            // mean, and 0 for the smallest, which is refused.
            L = mode == GridSdfResolutionMode::LargestAxis    ? std::max({sx, sy, sz})
                : mode == GridSdfResolutionMode::SmallestAxis ? std::min({sx, sy, sz})
                                                              : (sz + (sx + sy)) / 3;
            return positive(L) ? nullptr : "Mesh AABB side length must be finite and positive for SDF computation.";
        case GridSdfResolutionMode::LargestEdge:
        case GridSdfResolutionMode::SmallestEdge:
        case GridSdfResolutionMode::MeanEdge: {
            const Span<const NdArray<int, 2>> edges = mesh.GetEdges();
            if (edges.empty()) return "Empty triangle mesh cannot be used to compute an SDF.";
            const Span<const NdArray<float, 3>> x = mesh.GetCoordinates();
            float largest = geometry_detail::kTinyLength, smallest = std::numeric_limits<float>::max(), sum = 0;
            for (const NdArray<int, 2>& e : edges) {
                const NdArray<float, 3>& a = x[size_t(e[0])];
                const NdArray<float, 3>& b = x[size_t(e[1])];
                const float dx = b[0] - a[0], dy = b[1] - a[1], dz = b[2] - a[2];
                const float length = std::sqrt((dx * dx + dy * dy) + dz * dz);
                largest = std::max(largest, length);
                smallest = std::min(smallest, length);
                sum += length;
            }
            L = mode == GridSdfResolutionMode::LargestEdge    ? largest
                : mode == GridSdfResolutionMode::SmallestEdge ? smallest
                                                              : sum / float(edges.size());
            return positive(L) ? nullptr : "Mesh edge length must be finite and non-zero to compute an SDF.";
        }
        // Explicit ends up here too, but Layout calls this function only for the other modes.
        default:
            return "Invalid GridSdfResolutionMode";
    }
}

}  // namespace

// Gives the transforms defined values before a constructor fills in what it knows. What is not
// overwritten stays: meshIsClosed remains true for a grid handed in ready-made, and colliderBounds
// remains a point at the origin when a build fails.
void GridSdf::SetIdentity() {
    distanceScale = 1;
    for (int j = 0; j < 4; ++j) {
        Vec4 e(0.0f);
        e[j] = 1;
        if (j < 3) normalFromGrid[size_t(j)] = e;
        gridFromActor[size_t(j)] = e;
        actorFromGrid[size_t(j)] = e;
    }
    colliderBounds = Aabb{{0, 0, 0}, 1, {0, 0, 0}, 1};
    meshIsClosed = true;
}

// After a failure the object holds the identity transform and no distance grid, so error must be
// read before the object is used.
GridSdf::GridSdf(const std::shared_ptr<const TriangularMesh>& mesh, const GridSdfParams& params, Error& error) {
    SetIdentity();
    if (!error.IsOK()) return;
    Initialize(mesh, params, error);
}

// Returns the state of error as a whole, not just of these tests: an error recorded before the
// call also gives false, which Layout relies on when the mesh is null.
bool GridSdf::CheckParams(const GridSdfParams& params, Error& error) {
    const float padding = params.boundaryPaddingDist;
    if (!(std::isfinite(padding) && padding >= 0))
        error.SetFirstError("Boundary padding distance must be finite and non-negative.", __FILE__, __LINE__);
    for (float d : params.resolutionDelta)
        if (!(std::isfinite(d) && d > 0)) error.SetFirstError("Resolution delta must be finite and positive.", __FILE__, __LINE__);
    // As unsigned, a negative value becomes a large one, so one comparison catches both ends; it
    // needs Explicit to stay the last enumerator.
    if (uint32_t(params.resolutionMode) > uint32_t(GridSdfResolutionMode::Explicit))
        error.SetFirstError("Invalid GridSdfResolutionMode", __FILE__, __LINE__);
    return error.IsOK();
}

// Both outputs count only when this returns true. Each axis first gets a plain layout, its padded
// extent cut into cells no longer than delta, and then, where the margin allows, one aligned with
// the mesh's faces.
bool GridSdf::Layout(const std::shared_ptr<const TriangularMesh>& mesh, const GridSdfParams& params, Aabb& box,
                     NdArray<int, 3>& dims, Error& error) {
    if (!error.IsOK()) return false;
    // No return yet: CheckParams sees this error and gives false before mesh is dereferenced.
    if (!mesh) error.SetFirstError("Must provide a triangle mesh", __FILE__, __LINE__);
    if (!CheckParams(params, error)) return false;
    const float padding = params.boundaryPaddingDist;

    NdArray<float, 3> delta = params.resolutionDelta;
    if (params.resolutionMode != GridSdfResolutionMode::Explicit) {
        float L = 0;
        if (const char* message = MeshLength(*mesh, params.resolutionMode, L)) {
            error.SetFirstError(message, __FILE__, __LINE__);
            return false;
        }
        for (float& d : delta) d = L * d;
    }

    // the mesh's box, padded, then grown by its extent times the float epsilon
    const Aabb& meshBox = mesh->GetAabb();
    double cellProduct = 1;
    NdArray<int, 3> cells{};
    for (int a = 0; a < 3; ++a) {
        const float lo = meshBox.min[a] - padding, hi = meshBox.max[a] + padding;
        const float eps = (hi - lo) * kFloatEpsilon;
        box.min[a] = lo - eps;
        box.max[a] = hi + eps;
        const float n = std::ceil((box.max[a] - box.min[a]) / delta[a]);
        // Tested before the conversion, because turning a float outside int's range into an int is
        // undefined; the strict bound also leaves room for the extra node added at the end.
        if (!(std::isfinite(n) && double(n) < 2147483647.0)) {
            error.SetFirstError("Computed SDF grid resolution would be too large. Your mesh may have degenerate bounds or "
                                "degenerate triangles. See GridSdfParams for resolution options.",
                                __FILE__, __LINE__);
            return false;
        }
        cellProduct *= double(n);
        cells[a] = std::max({int(n), params.minGridResolution[a], 1});
        // The margin in whole cells of the mesh's box, so that its faces lie on node planes: off
        // them, the last cell of a flat face interpolates the distances past its edge and slopes
        // (5.8 mm over the outer 30 mm of a 0.2 m box's top at six cells, where a box stacked on it
        // rests). A margin wider than the mesh, or a flat mesh, keeps the plain layout.
        if (padding > 0 && meshBox.max[a] > meshBox.min[a]) {
            // A side of 0.2 with padding 0.05 and delta 0.045: 4.4 rounds up to 5 mesh cells of
            // 0.04, the padding to 2 cells, and the axis gets 2 + 5 + 2 = 9 cells with the faces
            // at nodes 2 and 7. The plain layout would give 7 cells.
            const float inner = (meshBox.max[a] - meshBox.min[a]) + 2 * eps;
            const double meshCells = std::max({std::ceil(double(inner) / delta[a]), double(params.minGridResolution[a]), 1.0});
            const float cell = float(inner / meshCells);
            const double margin = std::ceil(padding / cell);
            if (margin <= meshCells && meshCells + 2 * margin < 2147483647.0) {
                box.min[a] = meshBox.min[a] - eps - float(margin) * cell;
                box.max[a] = meshBox.max[a] + eps + float(margin) * cell;
                cells[a] = int(meshCells + 2 * margin);
            }
        }
    }
    if (cellProduct >= 1e9) {
        error.SetFirstError("Computed SDF resolution would include more than a billion cells. Your mesh may have degenerate "
                            "bounds or degenerate triangles. See GridSdfParams for resolution options.",
                            __FILE__, __LINE__);
        return false;
    }
    // the floor may raise the count past what the deltas give: the grid it asks for must fit too
    if (double(cells[0]) * double(cells[1]) * double(cells[2]) >= 1e9) {
        error.SetFirstError(Format("GridSdfParams::minGridResolution (%d, %d, %d) asks for %d x %d x %d cells, a billion "
                                   "or more: each axis's count times the others' must stay below a billion.",
                                   params.minGridResolution[0], params.minGridResolution[1],
                                   params.minGridResolution[2], cells[0], cells[1], cells[2]),
                            __FILE__, __LINE__);
        return false;
    }
    // Samples sit on cell corners, so 9 cells need 10 nodes.
    for (int a = 0; a < 3; ++a) dims[a] = cells[a] + 1;
    return true;
}

// Members are assigned only after the samples are complete; an early return leaves them as
// SetIdentity set them.
void GridSdf::Initialize(const std::shared_ptr<const TriangularMesh>& mesh, const GridSdfParams& params, Error& error) {
    Aabb box;
    NdArray<int, 3> dims;
    if (!Layout(mesh, params, box, dims, error)) return;
    const Aabb& meshBox = mesh->GetAabb();
    // The mesh's box serves as the negative value bounds, since a point outside it cannot lie
    // inside the surface.
    auto grid = std::make_shared<DenseGrid3D<float>>(dims, box, meshBox, DynamicArray<float>{});
    meshIsClosed = InitializeBruteForce(mesh, *grid);
    colliderBounds = meshBox;
    colliderBounds.minW = colliderBounds.maxW = 1;
    _distanceGrid = std::move(grid);
    // The slot caches what GetSharpEdgeCells finds in _distanceGrid on first use, so a new grid
    // needs a new slot.
    _sharpEdges = NewSharpEdgeSlot();
}

bool GridSdf::InitializeBruteForce(const std::shared_ptr<const TriangularMesh>& mesh, DenseGrid3D<float>& grid) {
    MeshColliderBvh<Aabb> collider(mesh);
    collider.Initialize(false);
    // With no limit on the distance, a node far from the surface still gets a value.
    const ContactDetectionParams params{std::numeric_limits<float>::infinity(), true};
    const NdArray<int, 3> n = grid.dims;
    // Computed from the indices rather than by adding up cell sizes, so no error builds up along
    // an axis and a node's position does not depend on which chunk computes it.
    const auto node = [&grid](int i, int j, int k) {
        return Vec4::Set(std::fma(float(i), grid.cellSize[0], grid.bounds.min[0]),
                         std::fma(float(j), grid.cellSize[1], grid.bounds.min[1]),
                         std::fma(float(k), grid.cellSize[2], grid.bounds.min[2]), 0);
    };
    // storage order, x outermost; only the distances are kept, so the contact search's positions
    // and normals are never made
    const size_t slab = size_t(n[1]) * size_t(n[2]);
    // Slabs of 26 x 26 = 676 nodes give tasks of at least 7 slabs; a slab of more than 5000 nodes
    // divides to 0, and the max makes it 1.
    const int minSlabs = int(std::max<size_t>(1, kMinSamplesPerChunk / slab));
    // Each chunk owns whole x slabs, so no two threads write the same value and the array needs no
    // lock.
    ParallelForRange("GridSdf::InitializeBruteForce", 0, n[0], minSlabs, detail::kNoMaxChunk, [&](int first, int last) {
        for (int i = first; i < last; ++i)
            for (int j = 0; j < n[1]; ++j)
                for (int k = 0; k < n[2]; ++k)
                    grid.values[size_t(i) * slab + size_t(j * n[2] + k)] =
                        collider.SignedDistance(node(i, j, k), params);
    });
    // every sample gets a distance, as it would be a contact of the unbounded search
    const bool everySample =
        std::none_of(grid.values.begin(), grid.values.end(), [](float d) { return std::isnan(d); });
    TAVIK_DETAIL_CHECK(everySample, "contacts.size() == samples.size()");
    return collider.IsMeshClosed();
}

// A is given by rows and takes grid points to the actor's frame; the inverse below needs the
// columns of its 3 x 3 part to be orthogonal. With a uniform scale of 2, whatever the rotation,
// distanceScale is 2 and normalFromGrid is the rotation alone.
GridSdf::GridSdf(const std::shared_ptr<const DenseGrid3D<float>>& grid, const NdArray<Vec4, 4>& A)
    : _distanceGrid(grid), _sharpEdges(NewSharpEdgeSlot()) {
    SetIdentity();
    TAVIK_CHECK(_distanceGrid != nullptr);
    const bool lastRow = A[3][0] == 0 && A[3][1] == 0 && A[3][2] == 0 && A[3][3] == 1;
    TAVIK_CHECK(lastRow, "GridSdf has invalid transformation matrix. It may only contain scale, rotation (or mirroring), "
                         "and translation.");
    const float s[3] = {Norm3(A[0]), Norm3(A[1]), Norm3(A[2])};
    TAVIK_CHECK(s[0] > kFloatEpsilon && s[1] > kFloatEpsilon && s[2] > kFloatEpsilon, "GridSdf transformation matrix has degenerate scale");
    distanceScale = s[0];
    // columns of the 3 x 3 part, and their squared norms
    float k[3];
    for (int j = 0; j < 3; ++j) {
        const Vec4 column = Vec4::Set(A[0][j], A[1][j], A[2][j], 0);
        normalFromGrid[size_t(j)] = column / Vec4(s[j]);
        actorFromGrid[size_t(j)] = column;
        k[j] = (column[0] * column[0] + column[1] * column[1]) + column[2] * column[2];
    }
    actorFromGrid[3] = Vec4::Set(A[0][3], A[1][3], A[2][3], 1);
    // the inverse of a matrix with orthogonal columns: its rows divided by the squared norms
    for (int i = 0; i < 3; ++i) gridFromActor[size_t(i)] = Vec4::Set(A[i][0] / k[0], A[i][1] / k[1], A[i][2] / k[2], 0);
    // The inverse's translation is minus the inverse 3 x 3 part applied to t: a uniform scale of 2
    // without rotation and t = (4, 0, 0) give (-2, 0, 0), so the actor point at x = 4 returns to
    // 0.
    const Vec4 t = actorFromGrid[3];
    Vec4 back = (gridFromActor[0] * Vec4(t[0]) + gridFromActor[1] * Vec4(t[1])) + gridFromActor[2] * Vec4(t[2]);
    gridFromActor[3] = Vec4::Set(-back[0], -back[1], -back[2], 1);
    if (!_distanceGrid) return;
    const Aabb& nb = _distanceGrid->negativeValueBounds;
    // The bits of corner choose min or max per axis: 5 takes max x, min y, max z. All eight are
    // needed, since a rotation can make any of them the outermost.
    for (int corner = 0; corner < 8; ++corner) {
        const NdArray<float, 3> c{(corner & 1) ? nb.max[0] : nb.min[0], (corner & 2) ? nb.max[1] : nb.min[1],
                                  (corner & 4) ? nb.max[2] : nb.min[2]};
        const NdArray<float, 3> x = ApplyAffineColumns(actorFromGrid, c);
        for (int a = 0; a < 3; ++a) {
            colliderBounds.min[a] = corner == 0 ? x[a] : std::min(colliderBounds.min[a], x[a]);
            colliderBounds.max[a] = corner == 0 ? x[a] : std::max(colliderBounds.max[a], x[a]);
        }
    }
}

// Moves the values out of data and reads its other fields afterwards. An absent scale, rotation or
// translation counts as the identity, matching what GetGridSdfData leaves out.
GridSdf GridSdf::Create(GridSdfData&& data) {
    auto grid = std::make_shared<DenseGrid3D<float>>(data.dims, data.bounds, data.negativeValueBounds, std::move(data.values));
    const NdArray<float, 3> s = data.scale.value_or(NdArray<float, 3>{1, 1, 1});
    const Quaternion q = data.rotation.value_or(Quaternion{});
    const NdArray<float, 3> t = data.translation.value_or(NdArray<float, 3>{});
    // A = T(t) R(q) S(s), given by rows
    const NdArray<Vec4, 3> R = RotationColumns(q);
    NdArray<Vec4, 4> A;
    for (int i = 0; i < 3; ++i) A[size_t(i)] = Vec4::Set(R[0][i] * s[0], R[1][i] * s[1], R[2][i] * s[2], t[i]);
    A[3] = Vec4::Set(0, 0, 0, 1);
    return GridSdf(grid, A);
}

// Undoes Create: the column lengths of actorFromGrid give the scale, the divided columns the
// rotation. The samples are copied, and a distance grid must be present. Parts within 1e-6 of the
// identity stay empty.
void GridSdf::GetGridSdfData(GridSdfData& out) const {
    out = GridSdfData{};
    const DenseGrid3D<float>& grid = *_distanceGrid;
    out.dims = grid.dims;
    out.values = grid.values;
    out.bounds = grid.bounds;
    out.negativeValueBounds = grid.negativeValueBounds;
    const Vec4 c[3] = {actorFromGrid[0], actorFromGrid[1], actorFromGrid[2]};
    float s[3] = {Norm3(c[0]), Norm3(c[1]), Norm3(c[2])};
    // a mirror goes into the x scale
    const float det = c[0][0] * (c[1][1] * c[2][2] - c[1][2] * c[2][1]) + c[0][1] * (c[1][2] * c[2][0] - c[1][0] * c[2][2]) +
                      c[0][2] * (c[1][0] * c[2][1] - c[1][1] * c[2][0]);
    // With the sign moved into s[0], the divided columns form a proper rotation, which the axis
    // and angle need. A scale of (1, -1, 1) therefore comes back as (-1, 1, 1) with a half turn
    // about z: the same map in other numbers.
    if (det < 0) s[0] = -s[0];
    NdArray<float, 3, 3> R;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) R[size_t(i)][size_t(j)] = c[j][i] / (s[j] + geometry_detail::kTinyLength);
    const auto [axis, angle] = details::MatrixToAxisAngleImpl(R, 0.001f);
    const float axisLength =
        std::sqrt((axis[0] * axis[0] + axis[1] * axis[1]) + axis[2] * axis[2]) + geometry_detail::kTinyLength;
    const double half = double(angle) / 2, sine = std::sin(half);
    const Quaternion q{float(double(axis[0] / axisLength) * sine), float(double(axis[1] / axisLength) * sine),
                       float(double(axis[2] / axisLength) * sine), float(std::cos(half))};
    constexpr float kTol = 1e-6f;
    if (std::fabs(s[0] - 1) > kTol || std::fabs(s[1] - 1) > kTol || std::fabs(s[2] - 1) > kTol)
        out.scale = NdArray<float, 3>{s[0], s[1], s[2]};
    // q and -q are the same rotation, so w is tried against both 1 and -1.
    const auto near = [&](float w) {
        return std::fabs(q.x) <= kTol && std::fabs(q.y) <= kTol && std::fabs(q.z) <= kTol && std::fabs(q.w - w) <= kTol;
    };
    if (!near(1) && !near(-1)) out.rotation = q;
    const Vec4 t = actorFromGrid[3];
    if (std::fabs(t[0]) > kTol || std::fabs(t[1]) > kTol || std::fabs(t[2]) > kTol) out.translation = NdArray<float, 3>{t[0], t[1], t[2]};
}

BoundingVolume GridSdf::GetColliderBounds() const { return BoundingVolume{colliderBounds}; }

}  // namespace tavik
