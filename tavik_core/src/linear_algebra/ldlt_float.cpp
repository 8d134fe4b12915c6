// The float instances of the dense L D L^T factorization, solve and inverse: block sizes 24/6 and
// 4/4; solves of view and owning vectors, inverses into view and owning row-major matrices.
#include <tavik_core/linear_algebra/ldlt_factorize_inl.h>
#include <tavik_core/linear_algebra/ldlt_solve_inl.h>

namespace tavik {

// P and Q stay parameters so that one alias serves both block size pairs; the sizes are dynamic
// and equilibration is off in each.
template <int P, int Q>
using LDLtFloat = LDLt<float, -1, -1, LDLtEquilibration::None, P, Q>;

// The argument types below are separate instances: a solve or inverse with a type not listed finds
// no definition here to link against.
template class LDLt<float, -1, -1, LDLtEquilibration::None, 24, 6>;
template void LDLtFloat<24, 6>::LeftSolveInPlace(LDLtFloat<24, 6>::VectorArg<krylov::Ownership::View>&) const;
template void LDLtFloat<24, 6>::LeftSolveInPlace(LDLtFloat<24, 6>::VectorArg<krylov::Ownership::Owner>&) const;
// LDLtInverseWith reaches this one for column-major results, which it wraps as a row-major view of
// their own storage.
template void LDLtFloat<24, 6>::InversePostTranspose(LDLtFloat<24, 6>::InverseArg<krylov::Ownership::View>&) const;
template void LDLtFloat<24, 6>::InversePostTranspose(LDLtFloat<24, 6>::InverseArg<krylov::Ownership::View>&,
                                                  LDLtFloat<24, 6>::PanelMatrix&) const;
template void LDLtFloat<24, 6>::InversePostTranspose(LDLtFloat<24, 6>::InverseArg<krylov::Ownership::Owner>&) const;

// Block sizes are part of the type, so this class shares no code with the 24/6 one and needs its
// full list again.
template class LDLt<float, -1, -1, LDLtEquilibration::None, 4, 4>;
template void LDLtFloat<4, 4>::LeftSolveInPlace(LDLtFloat<4, 4>::VectorArg<krylov::Ownership::View>&) const;
template void LDLtFloat<4, 4>::LeftSolveInPlace(LDLtFloat<4, 4>::VectorArg<krylov::Ownership::Owner>&) const;
template void LDLtFloat<4, 4>::InversePostTranspose(LDLtFloat<4, 4>::InverseArg<krylov::Ownership::View>&) const;
template void LDLtFloat<4, 4>::InversePostTranspose(LDLtFloat<4, 4>::InverseArg<krylov::Ownership::View>&,
                                                  LDLtFloat<4, 4>::PanelMatrix&) const;
template void LDLtFloat<4, 4>::InversePostTranspose(LDLtFloat<4, 4>::InverseArg<krylov::Ownership::Owner>&) const;

}  // namespace tavik
