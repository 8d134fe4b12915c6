// The conversion instances compiled once for the library.
#include <tavik_core/linear_algebra/utils/matrix_conversions.h>
#include <tavik_core/solvers/actor_preconditioner.h>

namespace tavik {

// These explicit instantiations pass an empty first macro argument; the remaining ones choose the
// scalar type and the size. The block structure depends on the size alone, hence one line each for
// 3 and 4.
TAVIK_BLOCKED_STRUCTURE_INSTANCE(, 3)
TAVIK_BLOCKED_STRUCTURE_INSTANCE(, 4)
TAVIK_MATRIX_CONVERSION_INSTANCES(, float, 3)
TAVIK_MATRIX_CONVERSION_INSTANCES(, float, 4)
TAVIK_MATRIX_CONVERSION_INSTANCES(, double, 3)
TAVIK_MATRIX_CONVERSION_INSTANCES(, double, 4)
TAVIK_DENSE_TO_SPARSE_INSTANCES(, float)
TAVIK_DENSE_TO_SPARSE_INSTANCES(, double)
template SparseMatrix<float> ToSparseMatrix(const Matrix<float, -1, -1>&, bool);
TAVIK_ACTOR_CONVERSION_INSTANCES(, float, 3)
TAVIK_ACTOR_CONVERSION_INSTANCES(, float, 4)
TAVIK_ACTOR_CONVERSION_INSTANCES(, double, 3)
TAVIK_ACTOR_CONVERSION_INSTANCES(, double, 4)
template Matrix<float, -1, -1> ToMatrix<float>(const ActorPseudoMatrix<float>&);
template Matrix<double, -1, -1> ToMatrix<double>(const ActorPseudoMatrix<double>&);
// Unlike ToMatrix, which returns its dense result by value, ToMatrixInto writes through a
// non-const reference, so the caller owns the destination.
template void ToMatrixInto<float>(const ActorPseudoMatrix<float>&, Matrix<float, -1, -1>&);
template void ToMatrixInto<double>(const ActorPseudoMatrix<double>&, Matrix<double, -1, -1>&);

}  // namespace tavik
