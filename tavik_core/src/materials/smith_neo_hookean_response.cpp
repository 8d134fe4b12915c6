/*
 * Evaluates energy, stress and stiffness of a stable Neo-Hookean material for a batch of elements.
 * The invariants IC and J feed all three outputs. A cheap test then decides whether the Hessian
 * needs projecting: if not, or with the Fast strategy, it is assembled directly from F and its
 * cofactors. Otherwise it is built from singular values and handed to ProjectedFromSingularValues.
 */
#include <tavik_core/materials/batched_responses.h>
#include <tavik_core/materials/batched_svd3x3.h>

#include <cmath>

#include "batch_kernels_inl.h"

namespace tavik::materials {

namespace smith_neo_hookean {

using namespace batch_detail;

// the non-zero upper entries of the determinant's Hessian: (row, column, flat index of F, sign)
struct DeterminantTerm {
    int m, n, p;
    bool add;
};
// The entry {0, 4, 8, true} says that the derivative of J by F00 and F11 is +F22. Pairs within one
// row or one column are absent because J is linear in each row and column.
constexpr DeterminantTerm kDeterminantTerms[18] = {
    {0, 4, 8, true},  {0, 8, 4, true},  {1, 5, 6, true},  {1, 6, 5, true},  {2, 3, 7, true},  {2, 7, 3, true},
    {3, 7, 2, true},  {4, 8, 0, true},  {5, 6, 1, true},  {0, 5, 7, false}, {0, 7, 5, false}, {1, 3, 8, false},
    {1, 8, 3, false}, {2, 4, 6, false}, {2, 6, 4, false}, {3, 8, 1, false}, {4, 6, 2, false}, {5, 7, 0, false}};

// C_ij = dJ/dF_ij
inline void Cofactor(const Real3x3& F, Real3x3& C) {
    // Each row is the cross product of the other two rows of F, with no division by J, so a
    // singular F is fine. F = diag(2, 3, 4) gives diag(12, 8, 6).
    C[0][0] = Fms(F[1][1], F[2][2], F[1][2] * F[2][1]);
    C[0][1] = Fms(F[1][2], F[2][0], F[1][0] * F[2][2]);
    C[0][2] = Fms(F[1][0], F[2][1], F[1][1] * F[2][0]);
    C[1][0] = Fms(F[0][2], F[2][1], F[0][1] * F[2][2]);
    C[1][1] = Fms(F[0][0], F[2][2], F[0][2] * F[2][0]);
    C[1][2] = Fms(F[0][1], F[2][0], F[0][0] * F[2][1]);
    C[2][0] = Fms(F[0][1], F[1][2], F[0][2] * F[1][1]);
    C[2][1] = Fms(F[0][2], F[1][0], F[0][0] * F[1][2]);
    C[2][2] = Fms(F[0][0], F[1][1], F[0][1] * F[1][0]);
}

}  // namespace smith_neo_hookean

template <int N>
void BatchedSmithNeoHookeanConstitutiveResponse(const BatchLameParams<N>& params, const Real3x3Of<N>& F,
                                                DoubleOf<N>* energy, Real3x3Of<N>* P, Real3x3x3x3Of<N>* dPdF,
                                                bool projectPsd, MaterialPsdOracle oracle) {
    using namespace smith_neo_hookean;
    const MaterialPsdStrategy strategy = params.psdStrategy;
    // mu' = 4/3 mu, lambda' = lambda + 5/6 mu: linear elasticity at rest (Smith et al. 2018, 3.4)
    const Real muP = R(1.3333334f) * params.mu;
    const Real lambdaP = Fma(R(0.8333333f), params.mu, params.lambda);
    // Shifts the volume term's minimum so that stress vanishes at F = I. With mu = 3 and lambda =
    // 1.5, mu' and lambda' are both 4 and alpha is 1.75. A Poisson ratio above -1 keeps lambda
    // above -2/3 mu, so lambda' stays positive.
    const Real alpha = ((R(0.75f) * muP) / lambdaP) + R(1.0f);
    const Real* f = F.data();

    Real rows[3];
    for (int i = 0; i < 3; ++i) rows[i] = Fma(F[i][2], F[i][2], Fma(F[i][0], F[i][0], F[i][1] * F[i][1]));
    const Real IC = (rows[0] + rows[1]) + rows[2];
    // J by expansion along the first row, kept apart from Cofactor so that an energy-only call
    // skips the full matrix.
    const Real C00 = Fms(F[1][1], F[2][2], F[1][2] * F[2][1]);
    const Real C02 = Fms(F[1][0], F[2][1], F[1][1] * F[2][0]);
    Real t = F[0][1] * Fms(F[1][0], F[2][2], F[1][2] * F[2][0]);
    t = Fms(F[0][0], C00, t);
    const Real J = Fma(F[0][2], C02, t);
    const Real Jma = J - alpha;

    if (energy) {
        // psi = mu'/2 (IC - 3) + lambda'/2 (J - alpha)^2 - mu'/2 ln(1 + IC)
        const Real halfMu = R(0.5f) * muP;
        Real psi = ((R(0.5f) * lambdaP) * Jma) * Jma;
        psi = Fma(halfMu, IC + R(-3.0f), psi);
        const Real onePlusIC = R(1.0f) + IC;
        Real logs;
        for (int k = 0; k < 8; ++k) logs[k] = std::log(onePlusIC[k]);
        psi = Fnma(halfMu, logs, psi);
        *energy = ToDouble(psi);
    }
    if (!P && !dPdF) return;
    const Real s = R(1.0f) / (R(1.0f) + IC);

    // Strategies outside this list get the exact Hessian even when projectPsd is set.
    const bool projecting = dPdF && projectPsd &&
                            (strategy == MaterialPsdStrategy::Projection || strategy == MaterialPsdStrategy::Fast ||
                             strategy == MaterialPsdStrategy::AbsEigenProjection);
    // a lane is flagged when the identity term's weight mu'(1 - s) may not dominate the determinant
    // term |lambda'(J - alpha)| times the largest |sigma|, or F is inverted
    Real flagged = AllSet();
    bool haveSvd = false;
    Real3 sigma;
    BatchedRotationVariantSvdNormalEigensystem3x3<N> eigensystem;
    // With oracle None the flags stay all set, so every lane counts as needing projection.
    if (projecting && oracle != MaterialPsdOracle::None) {
        // Both sides are squared, which spares a root and the sign of J - alpha. IC is the sum of
        // the squared singular values, so it bounds the largest without an SVD but flags more
        // lanes. In the example above, at rest, G and K are 9: the singular-value bound is 9, the
        // IC bound 27.
        const Real G = (muP * (R(1.0f) - s)) * (muP * (R(1.0f) - s));
        const Real K = (lambdaP * Jma) * (lambdaP * Jma);
        Real bound;
        if (oracle == MaterialPsdOracle::SingularValues) {
            BatchedRotationVariantSvdVals3x3<N>(F, sigma, eigensystem);
            haveSvd = true;
            bound = Max(sigma[0] * sigma[0], Max(sigma[1] * sigma[1], sigma[2] * sigma[2])) * K;
        } else {
            bound = IC * K;
        }
        flagged = (G < bound) | (J < Real());
    }
    // One flagged lane sends the whole batch down the eigenvalue path.
    const bool eigenPath = projecting && strategy != MaterialPsdStrategy::Fast && AnyLane(flagged, N);

    const Real a = muP * (R(1.0f) - s);
    const Real b = lambdaP * Jma;
    Real3x3 C;
    // The eigenvalue path works from U, sigma and VT, so C is filled only where it is read.
    if (P || (dPdF && !eigenPath)) Cofactor(F, C);
    if (P) {
        Real* p = P->data();
        // P = a F + b C. At rest in the example a = 3 and b = -3, which cancel.
        for (int m = 0; m < 9; ++m) p[m] = Fma(f[m], a, b * C.data()[m]);
    }
    if (!dPdF) return;
    Real3x3x3x3& h = *dPdF;

    if (!eigenPath) {
        // H = a I9 + c f f^T + lambda' g g^T + b' H_J with f = vec F, g = vec C
        const Real c = (R(2.0f) * muP * s) * s;
        const Real* g = C.data();
        for (int m = 0; m < 9; ++m) {
            const Real cf = c * f[m];
            const Real lg = lambdaP * g[m];
            for (int n = m; n < 9; ++n) H(h, m, n) = Fma(cf, f[n], lg * g[n]);
        }
        for (int m = 0; m < 9; ++m) H(h, m, m) = H(h, m, m) + a;
        // Fast drops the determinant term in the flagged lanes
        const bool fast = projecting && strategy == MaterialPsdStrategy::Fast;
        // What Fast keeps is positive semi-definite by itself: a, c and lambda' are not negative,
        // as s is at most 1. Masking b to zero leaves unflagged lanes exact.
        if (!(fast && AllLanes(flagged, N))) {
            const Real bJ = fast ? AndNot(flagged, b) : b;
            for (const DeterminantTerm& term : kDeterminantTerms) {
                const Real value = bJ * f[term.p];
                H(h, term.m, term.n) = term.add ? H(h, term.m, term.n) + value : H(h, term.m, term.n) - value;
            }
        }
        MirrorUpper(h);
        return;
    }

    Real3x3 U, VT;
    // The oracle may already have found sigma; its eigensystem is then reused to get the vectors
    // alone.
    if (haveSvd) {
        BatchedRotationVariantSvdVecs3x3<N>(F, eigensystem, U, VT);
    } else {
        BatchedRotationVariantSvdValsAndVT3x3<N>(F, sigma, VT);
        LeftFrame<N>(F, VT, U);
    }
    SingularValueEigensystem system;
    const Real aSigma = Fnma(s, muP, muP);
    const int pairs[3][3] = {{1, 2, 0}, {0, 2, 1}, {0, 1, 2}};
    // Only the third index, the axis opposite the pair, enters the eigenvalues a + b sigma and a -
    // b sigma. At rest in the example twist is 0, a free rotation, and flip is 6 = 2 mu.
    for (int k = 0; k < 3; ++k) {
        const Real sk = sigma[pairs[k][2]];
        system.twist[k] = Fma(b, sk, aSigma);
        system.flip[k] = Fnma(b, sk, aSigma);
    }
    // d2psi/dsigma_i2 = mu'(1 - s) + 2 mu' sigma_i^2 s^2 + lambda' sigma_j^2 sigma_k^2,
    // d2psi/dsigma_i dsigma_j = 2 mu' sigma_i sigma_j s^2 + lambda' (2J - alpha) sigma_k
    const Real s2 = s * s;
    const Real twoMu = muP + muP;
    const Real muOnePlusIC = muP * (R(1.0f) + IC);
    const Real twoJma = Fma(J, R(2.0f), -alpha);
    // mu' s is written as s^2 mu'(1 + IC) to share the factor s^2. At rest in the example each
    // entry is -0.5 + 4 + 4 = 7.5, which is lambda + 2 mu.
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3, k = (i + 2) % 3;
        const Real jk = (sigma[j] * sigma[j]) * (sigma[k] * sigma[k]);
        system.scaling[i] = Fma(s2, Fms(twoMu, sigma[i] * sigma[i], muOnePlusIC), Fma(lambdaP, jk, muP));
    }
    for (int k = 0; k < 3; ++k) {
        // (0, 1) at 3, (0, 2) at 4, (1, 2) at 5
        const int i = k == 2 ? 1 : 0, j = k == 0 ? 1 : 2, other = 3 - i - j;
        // At rest in the example this is 0.5 + 1 = 1.5, which is lambda.
        system.scaling[3 + k] = Fma((twoMu * sigma[i]) * sigma[j], s2, (lambdaP * twoJma) * sigma[other]);
    }
    ProjectedFromSingularValues<N>(U, VT, system, strategy, h);
}

#define TAVIK_DETAIL_INSTANCE(N)                                                                                   \
    template void BatchedSmithNeoHookeanConstitutiveResponse<N>(const BatchLameParams<N>&, const Real3x3Of<N>&,    \
                                                                DoubleOf<N>*, Real3x3Of<N>*, Real3x3x3x3Of<N>*,    \
                                                                bool, MaterialPsdOracle);
TAVIK_DETAIL_INSTANCE(1)
TAVIK_DETAIL_INSTANCE(4)
TAVIK_DETAIL_INSTANCE(8)
#undef TAVIK_DETAIL_INSTANCE

}  // namespace tavik::materials
