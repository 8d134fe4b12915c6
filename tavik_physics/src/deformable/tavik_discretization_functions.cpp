/*
 * Selects a subset of boundary faces by density and strategy and builds a CActiveBoundaryFaces
 * from it. Both CreateActiveBoundaryFaces overloads first check that mesh and discretization have
 * equally many faces, then call SubsampleBoundaryFaces and pass on the indices with the mesh and
 * its elements. The agreement matters because the indices are drawn from the mesh but also refer
 * to the discretization's elements. A failed check yields a default-constructed result.
 */
#include "deformable/tavik_discretization_functions.h"

#include "shape/tavik_shape.h"

#include <tavik_core/utils/debug_inl.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <variant>

namespace tavik {

namespace {

// Efraimidis–Spirakis weighted sampling without replacement (Inf. Process. Lett. 97 (2006)
// 181-185): key ln(u) / area, the M largest keys win.
void AreaProportionalFaces(const TriangularMesh& mesh, int32_t M, DynamicArray<int32_t>& faces) {
    const Span<const float> areas = mesh.GetElementMeasures();
    const size_t N = areas.size();
    // The fixed seed makes the choice repeatable: the same mesh and count give the same faces on
    // each run.
    std::mt19937 generator(21);
    std::vector<std::pair<double, int32_t>> keys;
    keys.reserve(N);
    for (size_t i = 0; i < N; ++i) {
        const double x1 = double(generator());
        const double x2 = double(generator());
        // u = (x1 + 2^32 x2) / 2^64 in [0, 1)
        double u = std::fma(0x1p32, x2, x1) * 0x1p-64;
        // When both draws are near 2^32 the sum can round up to 2^64, making u exactly 1. Its
        // logarithm would be 0, a top key whatever the face's area.
        if (u >= 1) u = std::nextafter(1.0, 0.0);
        // Logarithms here are negative, so a larger area pulls the key towards 0 and up the order:
        // u = 0.5 gives -0.69 for area 1 but -0.35 for area 2. A draw of u = 0 gives minus
        // infinity and sorts last.
        keys.emplace_back(std::log(u) / double(areas[i]), int32_t(i));
    }
    const auto byKey = [](const std::pair<double, int32_t>& a, const std::pair<double, int32_t>& b) {
        return a.first > b.first;
    };
    // Orders just the first M keys, which requires M <= N; SubsampleBoundaryFaces ensures it. The
    // faces come out by descending key, not by index.
    std::partial_sort(keys.begin(), keys.begin() + M, keys.end(), byKey);
    for (int32_t j = 0; j < M; ++j) faces.emplace_back(keys[size_t(j)].second);
}

}  // namespace

namespace detail {

DynamicArray<int32_t> SubsampleBoundaryFaces(const BoundarySubsamplingParams& params, const TriangularMesh& mesh) {
    DynamicArray<int32_t> faces;
    const float density = params.subsamplingDensity;
    // Written as a negated range test so that NaN, which fails both comparisons, is rejected as
    // well.
    if (!(density >= 0.0f && density <= 1.0f)) {
        TAVIK_CHECK(params.subsamplingDensity >= 0.0f && params.subsamplingDensity <= 1.0f,
                    "Invalid subsampling density.");
        return faces;
    }
    // Rounding up keeps at least one face for any positive density on a non-empty mesh: 10 faces
    // at 0.25 give ceil(2.5) = 3. Density 0 gives none.
    const int32_t N = mesh.GetNumElements();
    // float(N) rounds up past N for N > 2^24, so the count is held to N
    const int32_t M = std::min(N, static_cast<int32_t>(std::ceil(density * float(N))));
    faces.reserve(size_t(M));
    switch (params.strategy) {
        case BoundarySubsamplingStrategy::UniformProbability:
            // Evenly spaced indices: N = 10 and M = 3 give 0, 3, 6. They are distinct because M <=
            // N. The 64-bit j keeps j * N from overflowing on large meshes, and with M = 0 the
            // division is never reached.
            for (int64_t j = 0; j < M; ++j) faces.emplace_back(int32_t(j * N / M));
            return faces;
        case BoundarySubsamplingStrategy::AreaProportional: AreaProportionalFaces(mesh, M, faces); return faces;
    }
    TAVIK_CHECK(false, "Unsupported boundary subsampling strategy.");
    return faces;
}

}  // namespace detail

CActiveBoundaryFaces CreateActiveBoundaryFaces(const BoundarySubsamplingParams& params,
                                               const TetrahedralMeshShape& shape,
                                               const CFemBoundaryDiscretization& boundaryDiscr) {
    const std::shared_ptr<const TetrahedralMesh>& mesh = shape._mesh;
    const TriangularMesh& boundaryMesh = *mesh->GetBoundaryMesh();
    return std::visit(
        [&](const auto& discretization) {
            // Tested before sampling, since a face index beyond the element list would otherwise
            // be passed on.
            if (boundaryMesh.GetNumElements() != isize(discretization.femElements)) {
                TAVIK_CHECK(boundaryMesh.GetNumElements() == isize(discretization.femElements),
                            "Inconsistent tetrahedral mesh and boundary discretization.");
                return CActiveBoundaryFaces();
            }
            const DynamicArray<int32_t> faces = detail::SubsampleBoundaryFaces(params, boundaryMesh);
            // The tetrahedral mesh is handed over, though the indices count faces of its boundary
            // mesh.
            return CActiveBoundaryFaces(mesh, Span<const int>(faces.data(), faces.size()),
                                        ElementsOf(discretization), {});
        },
        boundaryDiscr.variant);
}

// Here the triangle mesh is itself the sampled surface, so face i of the mesh must be element i of
// the discretization. Equal counts are checked; equal order is left to the caller.
CActiveBoundaryFaces CreateActiveBoundaryFaces(const BoundarySubsamplingParams& params,
                                               const std::shared_ptr<const TriangularMesh>& triMesh,
                                               const CFemSurfaceDiscretization& surfaceDiscr) {
    return std::visit(
        [&](const auto& discretization) {
            if (triMesh->GetNumElements() != isize(discretization.femElements)) {
                TAVIK_CHECK(triMesh->GetNumElements() == isize(discretization.femElements),
                            "Inconsistent triangular mesh and surface discretization.");
                return CActiveBoundaryFaces();
            }
            const DynamicArray<int32_t> faces = detail::SubsampleBoundaryFaces(params, *triMesh);
            return CActiveBoundaryFaces(triMesh, Span<const int>(faces.data(), faces.size()),
                                        ElementsOf(discretization), {});
        },
        surfaceDiscr.variant);
}

}  // namespace tavik
