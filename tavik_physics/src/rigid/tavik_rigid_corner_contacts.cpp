#include "rigid/tavik_rigid_corner_contacts.h"

#include "contact/tavik_contact_components.h"
#include "world/tavik_common_components.h"
#include "world/tavik_discretization_components.h"

#include <tavik_core/contact/contact_utils.h>
#include <tavik_core/geometry/grid_sdf.h>
#include <tavik_core/geometry/grid_sdf_sharp_edges.h>

#include <variant>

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

void FindGridContactsWithCorners(const GridSdf& grid, Span<const NdArray<float, 3>> points, Span<const int> samples,
                                 int firstCorner, const ContactDetectionParams& params, const TransformRT& pose,
                                 DynamicArray<int>& indices, DynamicArray<NdArray<float, 3>>& positions,
                                 SdfInfo& sdfInfo, bool& unitGradients) {
    // the searched samples ascend, so the corner samples are the last points
    const auto sampleOf = [&](size_t i) { return samples.empty() ? int(i) : samples[i]; };
    size_t first = points.size();
    while (first > 0 && sampleOf(first - 1) >= firstCorner) --first;
    bool cornersLast = true;
    for (size_t i = 0; i < first && cornersLast; ++i) cornersLast = sampleOf(i) < firstCorner;
    if (first == points.size() || !cornersLast) {
        FindPointContactsT(points, &grid, params, pose, indices, positions, sdfInfo, unitGradients);
        return;
    }
    FindPointContactsT(points.subspan(0, first), &grid, params, pose, indices, positions, sdfInfo, unitGradients);
    const size_t before = indices.size();
    FindPointContactsSharpEdges(grid, points.subspan(first, points.size() - first), pose, params, indices, positions,
                                sdfInfo);
    for (size_t c = before; c < indices.size(); ++c) indices[c] += int(first);
    unitGradients = false;
}

}  // namespace tavik::rigid
