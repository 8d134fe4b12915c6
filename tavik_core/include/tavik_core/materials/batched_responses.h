#pragma once
// The batched constitutive responses: for the deformation gradients F of a batch (one per lane)
// each computes on request the energy density psi, the first Piola-Kirchhoff stress P and the
// stress derivative dP/dF (a symmetric 9x9 matrix: [i][j] holds dP_ij/dF_kl at (k, l)). A null
// output is neither computed nor touched; the others are overwritten in all eight lanes. With
// `projectPsd` the material's MaterialPsdStrategy makes dP/dF positive semi-definite. dP/dF is
// finite for every finite F under every strategy. N = 1, 4, 8: the lanes that decide the
// batch-wide shortcuts; all eight lanes are computed alike.
#include <tavik_core/materials/batch_types.h>
#include <tavik_core/materials/per_element_material_params.h>

namespace tavik::materials {

template <int N>
using Real3x3Of = typename BatchTypes<N>::Real3x3;
template <int N>
using DoubleOf = typename BatchTypes<N>::Double;
template <int N>
using Real3x3x3x3Of = typename BatchTypes<N>::Real3x3x3x3;

// Stable neo-Hookean (Smith, de Goes and Kim 2018) with its log term and Lame constants
// reparametrised to match linear elasticity at rest; `oracle` selects the cheap per-lane test
// that keeps the eigen path off batches that cannot be indefinite.
template <int N>
void BatchedSmithNeoHookeanConstitutiveResponse(const BatchLameParams<N>& params, const Real3x3Of<N>& F,
                                                DoubleOf<N>* energy, Real3x3Of<N>* P, Real3x3x3x3Of<N>* dPdF,
                                                bool projectPsd, MaterialPsdOracle oracle);

// St. Venant-Kirchhoff: psi = lambda/2 tr(E)^2 + mu E:E with the Green strain E.
template <int N>
void BatchedStVenantKirchhoffConstitutiveResponse(const BatchLameParams<N>& params, const Real3x3Of<N>& F,
                                                  DoubleOf<N>* energy, Real3x3Of<N>* P, Real3x3x3x3Of<N>* dPdF,
                                                  bool projectPsd);

// Small-strain elasticity on eps = (F + F^T)/2 - I; dP/dF is the constant elasticity tensor.
template <int N>
void BatchedLinearElasticConstitutiveResponse(const BatchLameParams<N>& params, const Real3x3Of<N>& F,
                                              DoubleOf<N>* energy, Real3x3Of<N>* P, Real3x3x3x3Of<N>* dPdF,
                                              bool projectPsd);

// As-rigid-as-possible: psi = k/2 |F - R|^2 with R the closest proper rotation.
template <int N>
void BatchedArapConstitutiveResponse(const BatchArapParams<N>& params, const Real3x3Of<N>& F, DoubleOf<N>* energy,
                                     Real3x3Of<N>* P, Real3x3x3x3Of<N>* dPdF, bool projectPsd);

// Active fibre: psi = alpha/2 (|F a| - s l)^2, s the sign of a^T S a (Kim, de Goes and Iben 2019).
template <int N>
void BatchedActiveAnisoArapConstitutiveResponse(const BatchActiveAnisoArapParams<N>& params, const Real3x3Of<N>& F,
                                                DoubleOf<N>* energy, Real3x3Of<N>* P, Real3x3x3x3Of<N>* dPdF,
                                                bool projectPsd);

// Stable neo-Hookean matrix (singular-value oracle) plus the active fibre, each with its own strategy.
template <int N>
void BatchedActiveNeoHookeanConstitutiveResponse(const BatchActiveNeoHookeanParams<N>& params, const Real3x3Of<N>& F,
                                                 DoubleOf<N>* energy, Real3x3Of<N>* P, Real3x3x3x3Of<N>* dPdF,
                                                 bool projectPsd);

// ARAP towards the target stretch A = I + S: psi = k/2 |F - R A|^2, R the rotation closest to F A.
template <int N>
void BatchedActiveShapeTargetingArapConstitutiveResponse(const BatchActiveShapeTargetingArapParams<N>& params,
                                                         const Real3x3Of<N>& F, DoubleOf<N>* energy, Real3x3Of<N>* P,
                                                         Real3x3x3x3Of<N>* dPdF, bool projectPsd);

#define TAVIK_DETAIL_RESPONSE_EXTERNS(N)                                                                           \
    extern template void BatchedSmithNeoHookeanConstitutiveResponse<N>(                                            \
        const BatchLameParams<N>&, const Real3x3Of<N>&, DoubleOf<N>*, Real3x3Of<N>*, Real3x3x3x3Of<N>*, bool,      \
        MaterialPsdOracle);                                                                                        \
    extern template void BatchedStVenantKirchhoffConstitutiveResponse<N>(                                          \
        const BatchLameParams<N>&, const Real3x3Of<N>&, DoubleOf<N>*, Real3x3Of<N>*, Real3x3x3x3Of<N>*, bool);     \
    extern template void BatchedLinearElasticConstitutiveResponse<N>(                                              \
        const BatchLameParams<N>&, const Real3x3Of<N>&, DoubleOf<N>*, Real3x3Of<N>*, Real3x3x3x3Of<N>*, bool);     \
    extern template void BatchedArapConstitutiveResponse<N>(const BatchArapParams<N>&, const Real3x3Of<N>&,        \
                                                            DoubleOf<N>*, Real3x3Of<N>*, Real3x3x3x3Of<N>*, bool); \
    extern template void BatchedActiveAnisoArapConstitutiveResponse<N>(                                            \
        const BatchActiveAnisoArapParams<N>&, const Real3x3Of<N>&, DoubleOf<N>*, Real3x3Of<N>*,                    \
        Real3x3x3x3Of<N>*, bool);                                                                                  \
    extern template void BatchedActiveNeoHookeanConstitutiveResponse<N>(                                           \
        const BatchActiveNeoHookeanParams<N>&, const Real3x3Of<N>&, DoubleOf<N>*, Real3x3Of<N>*,                   \
        Real3x3x3x3Of<N>*, bool);                                                                                  \
    extern template void BatchedActiveShapeTargetingArapConstitutiveResponse<N>(                                   \
        const BatchActiveShapeTargetingArapParams<N>&, const Real3x3Of<N>&, DoubleOf<N>*, Real3x3Of<N>*,           \
        Real3x3x3x3Of<N>*, bool);
TAVIK_DETAIL_RESPONSE_EXTERNS(1)
TAVIK_DETAIL_RESPONSE_EXTERNS(4)
TAVIK_DETAIL_RESPONSE_EXTERNS(8)
#undef TAVIK_DETAIL_RESPONSE_EXTERNS

}  // namespace tavik::materials
