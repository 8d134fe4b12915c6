// The double instances of the dense L D L^T factorization, solve and inverse: block sizes 24/6 and
// 4/4; solves of view and owning vectors, inverses into view and owning row-major matrices.
#include <tavik_core/linear_algebra/ldlt_factorize_inl.h>
#include <tavik_core/linear_algebra/ldlt_solve_inl.h>

namespace tavik {

// Shorthand for the lines below only. An explicit class instantiation cannot name an alias, so
// those two spell out LDLt in full.
template <int P, int Q>
using LDLtDouble = LDLt<double, -1, -1, LDLtEquilibration::None, P, Q>;

// Instantiating the class does not instantiate its member templates, so each argument type of the
// solve and the inverse needs its own line.
template class LDLt<double, -1, -1, LDLtEquilibration::None, 24, 6>;
template void LDLtDouble<24, 6>::LeftSolveInPlace(LDLtDouble<24, 6>::VectorArg<krylov::Ownership::View>&) const;
template void LDLtDouble<24, 6>::LeftSolveInPlace(LDLtDouble<24, 6>::VectorArg<krylov::Ownership::Owner>&) const;
template void LDLtDouble<24, 6>::InversePostTranspose(LDLtDouble<24, 6>::InverseArg<krylov::Ownership::View>&) const;
// The overload with a caller-supplied panel, which LDLtInverseReusing calls with a row-major view
// to reuse that storage between inverses.
template void LDLtDouble<24, 6>::InversePostTranspose(LDLtDouble<24, 6>::InverseArg<krylov::Ownership::View>&,
                                                  LDLtDouble<24, 6>::PanelMatrix&) const;
template void LDLtDouble<24, 6>::InversePostTranspose(LDLtDouble<24, 6>::InverseArg<krylov::Ownership::Owner>&) const;

// LDLtInverse picks 4/4 below 100 rows and 24/6 from 100 on, so both sets must offer the inverses
// it uses.
template class LDLt<double, -1, -1, LDLtEquilibration::None, 4, 4>;
template void LDLtDouble<4, 4>::LeftSolveInPlace(LDLtDouble<4, 4>::VectorArg<krylov::Ownership::View>&) const;
template void LDLtDouble<4, 4>::LeftSolveInPlace(LDLtDouble<4, 4>::VectorArg<krylov::Ownership::Owner>&) const;
template void LDLtDouble<4, 4>::InversePostTranspose(LDLtDouble<4, 4>::InverseArg<krylov::Ownership::View>&) const;
template void LDLtDouble<4, 4>::InversePostTranspose(LDLtDouble<4, 4>::InverseArg<krylov::Ownership::View>&,
                                                  LDLtDouble<4, 4>::PanelMatrix&) const;
template void LDLtDouble<4, 4>::InversePostTranspose(LDLtDouble<4, 4>::InverseArg<krylov::Ownership::Owner>&) const;

}  // namespace tavik
