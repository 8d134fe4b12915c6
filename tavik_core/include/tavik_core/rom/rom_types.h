#pragma once
// Vector and Jacobian forms shared by the reduced-order kernels: node vectors of 3n floats (node
// k's x, y, z at 3k, 3k + 1, 3k + 2) and row-major Jacobians whose row 3k + c derives node k's
// component c.
#include <tavik/span.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>

#include <cstdint>

namespace tavik::rom {

using VectorView = Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
using ConstVectorView = Matrix<const float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
using JacobianView = Matrix<float, -1, -1, krylov::Direction::RowMajor, krylov::Ownership::View, -1>;
using ConstJacobianView = Matrix<const float, -1, -1, krylov::Direction::RowMajor, krylov::Ownership::View, -1>;
using DenseMatrix = Matrix<float, -1, -1, krylov::Direction::RowMajor>;
using DenseVector = Matrix<float, -1, 1>;

// A node subset: the listed node indices, or every node in order when empty.
using NodeSubset = Span<const int32_t>;

}  // namespace tavik::rom
