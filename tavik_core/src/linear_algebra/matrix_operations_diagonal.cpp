// The diagonal and block-diagonal extraction instances compiled once for the library.
#include <tavik_core/linear_algebra/matrix_operations_diagonal_inl.h>

namespace tavik {

template void ArrayInverts<float>(Span<float>);
template void ArrayInverts<double>(Span<double>);

namespace krylov {

#define TAVIK_DIAGONAL_DEFINE(T, M) TAVIK_DIAGONAL_INSTANCES_OF(, T, M)
TAVIK_DIAGONAL_OPERANDS(TAVIK_DIAGONAL_DEFINE, float)
TAVIK_DIAGONAL_OPERANDS(TAVIK_DIAGONAL_DEFINE, double)
TAVIK_DIAGONAL_INSTANCES(, float)
TAVIK_DIAGONAL_INSTANCES(, double)
#undef TAVIK_DIAGONAL_DEFINE

}  // namespace krylov

}  // namespace tavik
