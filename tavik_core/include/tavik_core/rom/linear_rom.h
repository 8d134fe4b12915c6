#pragma once
// The local displacement of a linear reduced-order model: u = B q + s, B the 3n x r basis (row
// 3a + c holds coordinate c of node a), q the r mode amplitudes, s a constant shift.
#include <tavik_core/rom/rom_types.h>

namespace tavik::rom {

namespace linear::impl {
// out(3a + c) = sum_j B(3a + c, j) q_j for the subset's nodes (every row when it is empty); the
// rows of other nodes are not written. B is row-major and packed or strided.
void DisplacementFromBasis(NodeSubset nodes, const ConstJacobianView& B, const ConstVectorView& q, const VectorView& out);
}  // namespace linear::impl

// out(3a + c) += s(3a + c) for the subset's nodes (every entry when it is empty).
void AddAffineShiftVector(NodeSubset nodes, const ConstVectorView& s, const VectorView& out);

}  // namespace tavik::rom
