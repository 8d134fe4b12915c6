// The single-precision instances of the supernodal multifrontal factorization and solve.
#include <tavik_core/linear_algebra/factor_subtree_inl.h>
#include <tavik_core/linear_algebra/multifrontal_solve_inl.h>

namespace tavik {

template class FrontManipulator<float, 96>;
template class FrontManipulator<float, 6>;

#define TAVIK_MULTIFRONTAL_DEFINE(B, Scalar, W) TAVIK_MULTIFRONTAL_INSTANCE(, B, Scalar, W)
TAVIK_MULTIFRONTAL_FLOAT_INSTANCES(TAVIK_MULTIFRONTAL_DEFINE)

}  // namespace tavik
