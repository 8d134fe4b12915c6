#pragma once
// The basis of a polynomial reduced-order model: each displacement component of a node is a
// polynomial of total degree at most p in the node's rest position.
#include <tavik/dynamic_array.h>
#include <tavik/nd_array.h>
#include <tavik/span.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>

namespace tavik::rom::polynomial_crom {

using BasisMatrix = Matrix<float, -1, -1, krylov::Direction::RowMajor>;

// The exponents (a, b, c) of x, y, z of every monomial of total degree <= order, sorted by total
// degree (monomials of one degree in the order the introspective sort leaves them). order < 0 is a
// failed check and gives no multi-index.
DynamicArray<NdArray<int, 3>> ComputeMultiIndexSortedByTotalOrder(int order);

// 3N x 3M for N positions and M multi-indices: column 3k + d is the field whose component d is
// monomial k (the others zero), so row 3i + d holds monomial values of node i in columns 3k + d.
// order < 0 is a failed check and gives an empty matrix.
BasisMatrix CreateBasisMatrix(int order, Span<const NdArray<float, 3>> positions);

}  // namespace tavik::rom::polynomial_crom
