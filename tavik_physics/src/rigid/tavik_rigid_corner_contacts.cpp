#include "rigid/tavik_rigid_corner_contacts.h"

#include "contact/tavik_contact_components.h"
#include "world/tavik_common_components.h"
#include "world/tavik_discretization_components.h"

#include <tavik_core/contact/contact_utils.h>
#include <tavik_core/geometry/grid_sdf.h>
#include <tavik_core/geometry/grid_sdf_sharp_edges.h>
#include <tavik_core/utils/quaternion_ops.h>
#include <tavik_core/utils/simd.h>

#include <algorithm>
#include <cmath>
#include <variant>
#include <vector>

namespace tavik::rigid {

int FirstCornerSample(const entt::registry& reg, entt::entity e) {
    constexpr int kNone = std::numeric_limits<int>::max();
    if (!reg.all_of<TagRigidActor>(e)) return kNone;
    const auto* surface = reg.try_get<CFemSurfaceDiscretizationLite>(e);
    const auto* samples = reg.try_get<CContactSamples<TimeStep::Current>>(e);
    if (surface == nullptr || samples == nullptr) return kNone;
    const size_t rule = std::visit(
        [&](const auto& kind) {
            using E = typename std::remove_cvref_t<decltype(kind)>::Element;
            return surface->triangles.size() * size_t(E::kNumQuadPoints);
        },
        surface->kind);
    return samples->samples.positions.size() > rule ? int(rule) : kNone;
}

namespace {

// How deep under a face a rule point's contact is read by the sharp rule, a share of a cell: a
// resting load's depth lies well within it, while a body thrown deep into another keeps the
// trilinear field (read sharply down to a cell, a box thrown into another at 10 m/s came out of
// the step that took it in faster than it went).
constexpr float kRestingDepthShare = 0.1f;
// Deeper, down to kFlatRestDepth and half a cell, a contact whose face rests flat on the face it
// reads (their normals within 2.6 degrees: a stack's, not a leaning domino's edge, whose contacts
// read so ended their resting steps unconverged) is read by the sharp rule too. The penalty's depth
// is its load's, not the cell's, so small heavy cubes press their faces up to half their cells in:
// 8 steel cubes of 1, 2 or 3 cm (0.9, 1.2 and 1.4 mm, cells of 1.7 to 5 mm) read in the blend
// toppled. Bodies of 9 cm and more keep the tenth of a cell alone: read so down to 3 mm, the flat
// landings of a 5000-box pile of 0.1 m boxes threw boxes up to 9 m above its top.
constexpr float kFlatRestDepth = 0.0015f;
constexpr float kFlatRestDepthShare = 0.5f;
constexpr float kFlatCosine = 0.999f;

// The contacts from `from` on that lie just under a face, in a cell along its edge, read again by
// the sharp rule: there the trilinear field blends in the side face's plane, which tilts the
// normal outward by the depth over the cell (a face rule point of a box stacked on one of its size
// lies a sixth of the side in, on the inner plane of the lower box's edge cells at six cells), and
// the tilt, growing as a leaning box presses its lower side in, toppled columns of 25 and more.
// `faceOf(i)` is point i's face's outward normal in the collider's frame (zero when unknown).
template <typename FaceOf>
void ReadRestingRulePointsSharp(const GridSdf& grid, size_t from, const DynamicArray<int>& indices,
                                const DynamicArray<NdArray<float, 3>>& positions, const FaceOf& faceOf,
                                SdfInfo& sdfInfo, bool& unitGradients) {
    using Vec4 = Simd<float, 4>;
    const DenseGrid3D<float>& lattice = *grid.GetDistanceGrid();
    const float cell = std::min({lattice.cellSize[0], lattice.cellSize[1], lattice.cellSize[2]}) * grid.distanceScale;
    const float resting = kRestingDepthShare * cell;
    const float flat = std::max(resting, std::min(kFlatRestDepth, kFlatRestDepthShare * cell));
    for (size_t c = from; c < sdfInfo.distances.size(); ++c) {
        const float depth = sdfInfo.distances[c];
        if (!(depth < 0 && depth > -flat)) continue;
        float distance = 0;
        NdArray<float, 3> g{};
        if (!SampleSharpEdges(grid, ApplyAffineColumns(grid.gridFromActor, positions[c]), distance, g) ||
            !(distance < 0))
            continue;
        const Vec4 n = (grid.normalFromGrid[0] * Vec4(g[0]) + grid.normalFromGrid[1] * Vec4(g[1])) +
                       grid.normalFromGrid[2] * Vec4(g[2]);
        if (!(depth > -resting)) {
            const NdArray<float, 3> f = faceOf(size_t(indices[c]));
            const float along = (f[0] * n[0] + f[1] * n[1]) + f[2] * n[2];
            const float length = std::sqrt((n[0] * n[0] + n[1] * n[1]) + n[2] * n[2]);
            if (!(along < -kFlatCosine * length)) continue;
        }
        sdfInfo.distances[c] = distance * grid.distanceScale;
        sdfInfo.gradients[c] = NdArray<float, 3>{n[0], n[1], n[2]};
        unitGradients = false;
    }
}

}  // namespace

void FindGridContactsWithCorners(const GridSdf& grid, Span<const NdArray<float, 3>> points, Span<const int> samples,
                                 int firstCorner, Span<const NdArray<float, 3>> sampleNormals,
                                 const ContactDetectionParams& params, const TransformRT& pose,
                                 DynamicArray<int>& indices, DynamicArray<NdArray<float, 3>>& positions,
                                 SdfInfo& sdfInfo, bool& unitGradients) {
    // the searched samples ascend, so the corner samples are the last points
    const auto sampleOf = [&](size_t i) { return samples.empty() ? int(i) : samples[i]; };
    const Quaternion inverse = Conjugate(pose.rotation);
    const auto faceOf = [&](size_t i) {
        const size_t sample = size_t(sampleOf(i));
        return sample < sampleNormals.size() ? Rotate(inverse, sampleNormals[sample]) : NdArray<float, 3>{};
    };
    size_t first = points.size();
    while (first > 0 && sampleOf(first - 1) >= firstCorner) --first;
    bool cornersLast = true;
    for (size_t i = 0; i < first && cornersLast; ++i) cornersLast = sampleOf(i) < firstCorner;
    if (first == points.size() || !cornersLast) {
        const size_t rules = indices.size();
        FindPointContactsT(points, &grid, params, pose, indices, positions, sdfInfo, unitGradients);
        if (cornersLast) ReadRestingRulePointsSharp(grid, rules, indices, positions, faceOf, sdfInfo, unitGradients);
        return;
    }
    const size_t rules = indices.size();
    FindPointContactsT(points.subspan(0, first), &grid, params, pose, indices, positions, sdfInfo, unitGradients);
    ReadRestingRulePointsSharp(grid, rules, indices, positions, faceOf, sdfInfo, unitGradients);
    // the corners' faces' normals, in a list of the thread's that a warm search reuses
    thread_local std::vector<NdArray<float, 3>> faces;
    faces.clear();
    for (size_t i = first; i < points.size() && !sampleNormals.empty(); ++i)
        faces.push_back(sampleNormals[size_t(sampleOf(i))]);
    const size_t before = indices.size();
    FindPointContactsSharpEdges(grid, points.subspan(first, points.size() - first), pose, params, indices, positions,
                                sdfInfo, Span<const NdArray<float, 3>>(faces.data(), faces.size()));
    for (size_t c = before; c < indices.size(); ++c) indices[c] += int(first);
    unitGradients = false;
}

void FindBoxContactsWithCorners(const Obb& box, Span<const NdArray<float, 3>> points, Span<const int> samples,
                                int firstCorner, Span<const NdArray<float, 3>> sampleNormals,
                                const ContactDetectionParams& params, const TransformRT& pose,
                                DynamicArray<int>& indices, DynamicArray<NdArray<float, 3>>& positions,
                                SdfInfo& sdfInfo, bool& unitGradients, int minPointsPerChunk) {
    FindPointContactsParallel(points, &box, params, pose, indices, positions, sdfInfo, unitGradients,
                              minPointsPerChunk);
    if (sampleNormals.empty() || firstCorner == std::numeric_limits<int>::max()) return;
    const Quaternion inverse = Conjugate(pose.rotation);
    const auto& B = box.transform.rotation;
    for (size_t c = 0; c < indices.size(); ++c) {
        const int point = indices[c];
        const int sample = samples.empty() ? point : samples[size_t(point)];
        if (sample < firstCorner || size_t(sample) >= sampleNormals.size() || !(sdfInfo.distances[c] < 0)) continue;
        // the point (kept in the collider's frame) and its face's normal, in box coordinates
        const NdArray<float, 3>& x = positions[c];
        const NdArray<float, 3> f = Rotate(inverse, sampleNormals[size_t(sample)]);
        NdArray<float, 3> y{}, fb{};
        for (int k = 0; k < 3; ++k) {
            for (int i = 0; i < 3; ++i) {
                y[size_t(k)] += B[i][k] * (x[size_t(i)] - box.transform.translation[i]);
                fb[size_t(k)] += B[i][k] * f[size_t(i)];
            }
        }
        int axis = 0;
        for (int k = 1; k < 3; ++k)
            if (std::abs(fb[size_t(k)]) > std::abs(fb[size_t(axis)])) axis = k;
        if (!(std::abs(fb[size_t(axis)]) > kFlatCosine)) continue;
        // the box's face that faces the sample's, and the sample's depth through it
        const float side = fb[size_t(axis)] > 0 ? -1.0f : 1.0f;
        const float depth = box.halfExtents[axis] - side * y[size_t(axis)];
        if (!(depth > -sdfInfo.distances[c] && depth < kFlatRestDepth)) continue;
        sdfInfo.distances[c] = -depth;
        sdfInfo.gradients[c] = {side * B[0][axis], side * B[1][axis], side * B[2][axis]};
    }
}

}  // namespace tavik::rigid
