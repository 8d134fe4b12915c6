#include <tavik_core/materials/batched_responses.h>
#include <tavik_core/materials/batched_svd3x3.h>

#include "batch_kernels_inl.h"

namespace tavik::materials {

template <int N>
void BatchedStVenantKirchhoffConstitutiveResponse(const BatchLameParams<N>& params, const Real3x3Of<N>& F,
                                                  DoubleOf<N>* energy, Real3x3Of<N>* P, Real3x3x3x3Of<N>* dPdF,
                                                  bool projectPsd) {
    using namespace batch_detail;
    const Real lambda = params.lambda, mu = params.mu;
    const MaterialPsdStrategy strategy = params.psdStrategy;
    // Green strain E = (F^T F - I) / 2
    Real E[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = i; j < 3; ++j) {
            const Real column = Dot3(F[0][i], F[0][j], F[1][i], F[1][j], F[2][i], F[2][j]);
            E[i][j] = R(0.5f) * (i == j ? column - R(1.0f) : column);
            E[j][i] = E[i][j];
        }
    const Real trE = (E[0][0] + E[1][1]) + E[2][2];

    if (energy) {
        // psi = lambda/2 tr(E)^2 + mu (sum E_ii^2 + 2 sum_{i<j} E_ij^2)
        const Real d = Dot3(E[0][0], E[0][0], E[1][1], E[1][1], E[2][2], E[2][2]);
        const Real o = Dot3(E[0][1], E[0][1], E[0][2], E[0][2], E[1][2], E[1][2]);
        const Real shear = mu * Fma(o, R(2.0f), d);
        *energy = ToDouble(Fma((R(0.5f) * lambda) * trE, trE, shear));
    }
    if (!P && !dPdF) return;
    const Real twoMu = R(2.0f) * mu;
    // S = 2 mu E + lambda tr(E) I
    const auto secondPiola = [&](const Real (&strain)[3][3], Real trace, Real (&S)[3][3]) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                S[i][j] = i == j ? Fma(twoMu, strain[i][i], lambda * trace) : twoMu * strain[i][j];
    };
    Real S[3][3];
    secondPiola(E, trE, S);
    if (P) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) (*P)[i][j] = Dot3(F[i][0], S[0][j], F[i][1], S[1][j], F[i][2], S[2][j]);
    }
    if (!dPdF) return;
    Real3x3x3x3& h = *dPdF;

    const bool eigenPath = projectPsd && (strategy == MaterialPsdStrategy::Projection ||
                                          strategy == MaterialPsdStrategy::AbsEigenProjection);
    if (!eigenPath) {
        // Fast keeps the stress term PSD: S+ from the positive diagonal of E alone
        if (projectPsd && strategy == MaterialPsdStrategy::Fast) {
            Real Eplus[3][3] = {};
            for (int i = 0; i < 3; ++i) Eplus[i][i] = Max(E[i][i], Real());
            secondPiola(Eplus, (Eplus[0][0] + Eplus[1][1]) + Eplus[2][2], S);
        }
        Real B[3][3];
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) B[i][k] = Dot3(F[i][0], F[k][0], F[i][1], F[k][1], F[i][2], F[k][2]);
        // dP_ij/dF_kl = lambda F_ij F_kl + mu F_il F_kj + mu B_ik d_jl + d_ik S_jl, on the upper
        // triangle and mirrored, so that H is exactly symmetric
        for (int p = 0; p < 9; ++p)
            for (int q = p; q < 9; ++q) {
                const int i = p / 3, j = p % 3, k = q / 3, l = q % 3;
                Real t = (lambda * F[i][j]) * F[k][l];
                t = Fma(mu * F[k][j], F[i][l], t);
                if (l == j) t = t + mu * B[i][k];
                if (k == i) t = t + S[j][l];
                H(h, p, q) = t;
            }
        MirrorUpper(h);
        return;
    }

    Real3 sigma;
    Real3x3 U, VT;
    BatchedRotationVariantSvdValsAndVT3x3<N>(F, sigma, VT);
    LeftFrame<N>(F, VT, U);
    Real3 sq;
    for (int k = 0; k < 3; ++k) sq[k] = sigma[k] * sigma[k];
    // c0 = lambda/2 (|sigma|^2 - 3) - mu
    const Real c0 = Fma(R(0.5f) * lambda, ((sq[0] + sq[1]) + sq[2]) + R(-3.0f), -mu);
    batch_detail::SingularValueEigensystem system;
    const Real lambda3Mu = Fma(R(3.0f), mu, lambda);
    for (int i = 0; i < 3; ++i) system.scaling[i] = Fma(lambda3Mu, sq[i], c0);
    system.scaling[3] = (lambda * sigma[0]) * sigma[1];
    system.scaling[4] = (lambda * sigma[0]) * sigma[2];
    system.scaling[5] = (lambda * sigma[1]) * sigma[2];
    const int pairs[3][2] = {{1, 2}, {0, 2}, {0, 1}};
    for (int k = 0; k < 3; ++k) {
        const int i = pairs[k][0], j = pairs[k][1];
        const Real sum = sq[i] + sq[j];
        const Real product = sigma[i] * sigma[j];
        system.twist[k] = Fma(mu, sum - product, c0);
        system.flip[k] = Fma(mu, sum + product, c0);
    }
    ProjectedFromSingularValues<N>(U, VT, system, strategy, h);
}

#define TAVIK_DETAIL_INSTANCE(N)                                                                                    \
    template void BatchedStVenantKirchhoffConstitutiveResponse<N>(const BatchLameParams<N>&, const Real3x3Of<N>&,   \
                                                                  DoubleOf<N>*, Real3x3Of<N>*, Real3x3x3x3Of<N>*,   \
                                                                  bool);
TAVIK_DETAIL_INSTANCE(1)
TAVIK_DETAIL_INSTANCE(4)
TAVIK_DETAIL_INSTANCE(8)
#undef TAVIK_DETAIL_INSTANCE

}  // namespace tavik::materials
