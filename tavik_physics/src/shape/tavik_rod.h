#pragma once
// Rod geometry shared by the rod actor and the integration of rod poses: element tangents and the
// rule that carries an element's frame axis along when its tangent and twist change.
#include <tavik/nd_array.h>
#include <tavik/span.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>

namespace tavik::rod {

// The rod's displacements: four values per node (x, y, z, then the twist of the element starting there).
using ConstDisplacementView = Matrix<const float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
using DisplacementView = Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;

// Unit tangent of element e, from the deformed positions (rest plus displacement) of nodes e and
// (e + 1) mod n, n = restPositions.size(); a zero-length element gives a zero tangent.
NdArray<float, 3> ComputeRodElementTangent(Span<const NdArray<float, 3>> restPositions,
                                           ConstDisplacementView displacements, int e);

// The frame axis `axis` of an element whose unit tangent goes from `oldTangent` to `newTangent` and
// whose twist grows by `twist` radians: parallel transport (the rotation about old x new that takes
// the old tangent onto the new one), then the right-handed rotation about the new tangent by the
// twist. An unchanged tangent and twist keep the axis; opposite tangents divide by 2^-126, not 0.
NdArray<float, 3> TransportFrameAxis(const NdArray<float, 3>& axis, const NdArray<float, 3>& oldTangent,
                                     const NdArray<float, 3>& newTangent, float twist);

// The pose moved by a solver increment: newDisplacements = oldDisplacements + increment (twists
// included), and each element's axis carried by TransportFrameAxis from its old to its new tangent
// and turned by the element's twist increment. One element per old axis. The new displacements
// must not overlap the old ones; the new axes may be the old axes (each element reads its own
// axis before writing it).
void ApplyLieDeltaToPose(Span<const NdArray<float, 3>> restPositions, ConstDisplacementView oldDisplacements,
                         Span<const NdArray<float, 3>> oldFrameAxes, ConstDisplacementView increment,
                         DisplacementView newDisplacements, Span<NdArray<float, 3>> newFrameAxes);

// The discrete curvature binormal of every node, 2 (ta x tb) / (1 + ta . tb) over the mean of the
// node's two edge lengths, into `out` (one per node). An open rod's end nodes get zero. Zero edges
// give zero unit edges; the Voronoi length and 1 + ta . tb are floored at 2^-126.
void ComputeRodNodeCurvatureBinormals(Span<const NdArray<float, 3>> nodes, bool closed, Span<NdArray<float, 3>> out);

}  // namespace tavik::rod
