/*
 * Evaluates small-strain linear elasticity lane by lane from the symmetric strain eps and its
 * trace. Energy, stress and Hessian are independent outputs, each skipped when its pointer is
 * null. The Hessian depends on lambda and mu alone, so it is the same for every F.
 */
#include <tavik_core/materials/batched_responses.h>

#include "batch_kernels_inl.h"

namespace tavik::materials {

template <int N>
void BatchedLinearElasticConstitutiveResponse(const BatchLameParams<N>& params, const Real3x3Of<N>& F,
                                              DoubleOf<N>* energy, Real3x3Of<N>* P, Real3x3x3x3Of<N>* dPdF,
                                              [[maybe_unused]] bool projectPsd) {
    // the elasticity tensor is positive semi-definite by itself: no strategy applies
    using namespace batch_detail;
    const Real lambda = params.lambda, mu = params.mu;
    // eps = (F + F^T)/2 - I
    Real e[3][3];
    // eps is linear in F, so a rotation counts as strain: a quarter turn about z gives eps =
    // diag(-1, -1, 0).
    for (int i = 0; i < 3; ++i) e[i][i] = F[i][i] + R(-1.0f);
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j) e[i][j] = e[j][i] = R(0.5f) * (F[j][i] + F[i][j]);
    const Real tr = (e[0][0] + e[1][1]) + e[2][2];

    if (energy) {
        // psi = lambda/2 tr(eps)^2 + mu eps:eps
        const Real r0 = Fma(e[0][0], e[0][0], e[0][1] * e[0][1]) + e[0][2] * e[0][2];
        // Each shear entry appears in two of the three row sums, because eps:eps runs over all
        // nine entries.
        const Real r1 = Fma(e[1][1], e[1][1], e[0][1] * e[0][1]) + e[1][2] * e[1][2];
        const Real r2 = Fma(e[2][2], e[2][2], e[0][2] * e[0][2] + e[1][2] * e[1][2]);
        const Real ee = (r0 + r1) + r2;
        *energy = ToDouble(Fma((R(0.5f) * lambda) * tr, tr, mu * ee));
    }
    // P = 2 mu eps + lambda tr(eps) I. For F = diag(1.1, 1, 1), tr = 0.1, so P00 = 0.2 mu + 0.1
    // lambda and P11 = P22 = 0.1 lambda.
    if (P) {
        const Real twoMu = mu + mu;
        const Real lambdaTr = lambda * tr;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) (*P)[i][j] = i == j ? Fma(twoMu, e[i][i], lambdaTr) : twoMu * e[i][j];
    }
    if (dPdF) {
        // lambda d_ij d_kl + mu (d_ik d_jl + d_il d_jk)
        const Real diagonal = Fma(mu, R(2.0f), lambda);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k)
                    for (int l = 0; l < 3; ++l) {
                        // Zero stands for the entries neither case reaches. dP01/dF01 and
                        // dP01/dF10 are both mu, because eps sees only the sum F01 + F10.
                        Real value{};
                        if (i == j && k == l) value = i == k ? diagonal : lambda;
                        else if (i != j && ((i == k && j == l) || (i == l && j == k))) value = mu;
                        (*dPdF)[i][j][k][l] = value;
                    }
    }
}

#define TAVIK_DETAIL_INSTANCE(N)                                                                               \
    template void BatchedLinearElasticConstitutiveResponse<N>(const BatchLameParams<N>&, const Real3x3Of<N>&,  \
                                                              DoubleOf<N>*, Real3x3Of<N>*, Real3x3x3x3Of<N>*, bool);
TAVIK_DETAIL_INSTANCE(1)
TAVIK_DETAIL_INSTANCE(4)
TAVIK_DETAIL_INSTANCE(8)
#undef TAVIK_DETAIL_INSTANCE

}  // namespace tavik::materials
