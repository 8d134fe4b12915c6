#pragma once
// Rod geometry shared by the rod actor and the integration of rod poses: element tangents and the
// rule that carries an element's frame axis along when its tangent and twist change.
#include <tavik/nd_array.h>
#include <tavik/span.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>

namespace tavik::rod {

// The rod's displacements: four values per node (x, y, z, then the twist of the element starting there).
using ConstDisplacementView = Matrix<const float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;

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

}  // namespace tavik::rod
