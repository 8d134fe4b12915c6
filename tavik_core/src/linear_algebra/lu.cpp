// The instances of the dense L U factorization: float 24/6 and 8/8, read-only float 24/6 and
// double 24/6, each with its solves of view and owning vectors and right-hand-side matrices.
#include <tavik_core/linear_algebra/lu_inl.h>

namespace tavik {

template <typename Scalar, int P, int Q>
using LUOf = LU<Scalar, -1, -1, PermuteAlg::None, P, Q>;

template class LU<float, -1, -1, PermuteAlg::None, 24, 6>;
template class LU<float, -1, -1, PermuteAlg::None, 8, 8>;
template class LU<const float, -1, -1, PermuteAlg::None, 24, 6>;
template class LU<double, -1, -1, PermuteAlg::None, 24, 6>;

template void LUOf<float, 24, 6>::LeftSolveInPlace(LUOf<float, 24, 6>::VectorArg<krylov::Ownership::View>&) const;
template void LUOf<float, 24, 6>::LeftSolveInPlace(LUOf<float, 24, 6>::VectorArg<krylov::Ownership::Owner>&) const;
template void LUOf<float, 24, 6>::LeftSolveInPlace(LUOf<float, 24, 6>::MatrixArg<krylov::Ownership::View>&) const;
template void LUOf<float, 24, 6>::LeftSolveInPlace(LUOf<float, 24, 6>::MatrixArg<krylov::Ownership::Owner>&) const;
template void LUOf<double, 24, 6>::LeftSolveInPlace(LUOf<double, 24, 6>::VectorArg<krylov::Ownership::View>&) const;
template void LUOf<double, 24, 6>::LeftSolveInPlace(LUOf<double, 24, 6>::VectorArg<krylov::Ownership::Owner>&) const;
template void LUOf<double, 24, 6>::LeftSolveInPlace(LUOf<double, 24, 6>::MatrixArg<krylov::Ownership::View>&) const;
template void LUOf<double, 24, 6>::LeftSolveInPlace(LUOf<double, 24, 6>::MatrixArg<krylov::Ownership::Owner>&) const;

}  // namespace tavik
