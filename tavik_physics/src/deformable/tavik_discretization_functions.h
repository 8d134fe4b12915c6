#pragma once
// Active boundary faces of an actor chosen by its boundary subsampling parameters: evenly spaced
// faces, or faces drawn by area with a fixed seed, each weighted so that the active faces carry
// the area of the whole boundary.
#include "world/tavik_discretization_components.h"

#include <tavik/actor_params.h>
#include <tavik/dynamic_array.h>

#include <cstdint>
#include <memory>

namespace tavik {

class TetrahedralMeshShape;

// The faces of the shape's tetrahedral mesh's boundary that `params` keeps; `boundaryDiscr` is
// the boundary discretization of that mesh (one trace per boundary face, else a failed check and
// an empty component).
CActiveBoundaryFaces CreateActiveBoundaryFaces(const BoundarySubsamplingParams& params,
                                               const TetrahedralMeshShape& shape,
                                               const CFemBoundaryDiscretization& boundaryDiscr);
// The triangles of `triMesh` that `params` keeps; `surfaceDiscr` holds one element per triangle
// of it (else a failed check and an empty component).
CActiveBoundaryFaces CreateActiveBoundaryFaces(const BoundarySubsamplingParams& params,
                                               const std::shared_ptr<const TriangularMesh>& triMesh,
                                               const CFemSurfaceDiscretization& surfaceDiscr);

namespace detail {

// The ⌈density · N⌉ (at most N) faces of the N triangles of `mesh` that `params` keeps, in choice
// order: ascending for UniformProbability, by descending key for AreaProportional (seed 21, the
// same faces on every call). Empty, after a failed check, for a density outside [0, 1] or an
// unknown strategy.
DynamicArray<int32_t> SubsampleBoundaryFaces(const BoundarySubsamplingParams& params, const TriangularMesh& mesh);

}  // namespace detail

}  // namespace tavik
