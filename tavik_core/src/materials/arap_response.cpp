#include <tavik_core/materials/batched_responses.h>
#include <tavik_core/materials/batched_svd3x3.h>

#include "batch_kernels_inl.h"

namespace tavik::materials {

template <int N>
void BatchedArapConstitutiveResponse(const BatchArapParams<N>& params, const Real3x3Of<N>& F, DoubleOf<N>* energy,
                                     Real3x3Of<N>* P, Real3x3x3x3Of<N>* dPdF, bool projectPsd) {
    using namespace batch_detail;
    const Real k = params.stiffness;
    Real3 sigma;
    Real3x3 VT;
    if (!P && !dPdF) {
        if (!energy) return;
        // Required as an output argument; the energy path drops it, since it builds no vectors.
        BatchedRotationVariantSvdNormalEigensystem3x3<N> eigensystem;
        BatchedRotationVariantSvdVals3x3<N>(F, sigma, eigensystem);
    } else {
        BatchedRotationVariantSvdValsAndVT3x3<N>(F, sigma, VT);
    }
    // sigma[2] carries the sign of det F, so a mirrored state costs energy: F = diag(1, 1, -1)
    // gives sigma = (1, 1, -1) and k/2 * 4 = 2k.
    if (energy) {
        // psi = k/2 sum (sigma_i - 1)^2
        const Real d0 = sigma[0] - R(1.0f), d1 = sigma[1] - R(1.0f), d2 = sigma[2] - R(1.0f);
        *energy = ToDouble((k * R(0.5f)) * Dot3(d0, d0, d1, d1, d2, d2));
    }
    if (!P && !dPdF) return;
    Real3x3 U;
    LeftFrame<N>(F, VT, U);
    if (P) {
        // P = k (F - R), R = U V^T
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                const Real Rrc = Dot3(U[r][0], VT[0][c], U[r][1], VT[1][c], U[r][2], VT[2][c]);
                (*P)[r][c] = (F[r][c] - Rrc) * k;
            }
    }
    if (!dPdF) return;
    // twist modes D_ij = u_j v_i^T - u_i v_j^T in the order (0, 2), (1, 2), (0, 1); eigenvalue
    // k + 2 c_ij = k (1 - 2 / (sigma_i + sigma_j))
    const int pairs[3][2] = {{0, 2}, {1, 2}, {0, 1}};
    Real D[3][9];
    Real c[3];
    for (int t = 0; t < 3; ++t) {
        const int i = pairs[t][0], j = pairs[t][1];
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) D[t][3 * a + b] = Fms(U[a][j], VT[i][b], U[a][i] * VT[j][b]);
        // the sum is floored so that a flat or mirrored pair (sigma_i = -sigma_j) stays finite
        c[t] = (Real() - k) / Max(sigma[i] + sigma[j], R(kEps));
    }
    if (projectPsd && params.psdStrategy != MaterialPsdStrategy::None) {
        for (Real& ct : c) {
            if (params.psdStrategy == MaterialPsdStrategy::AbsEigenProjection) {
                // Clamps the eigenvalue k + 2c, then solves back for c. With sigma_i + sigma_j =
                // 1, c = -k and the eigenvalue -k becomes k, so ct ends at 0.
                const Real twist = Fma(R(2.0f), ct, k);
                ct = (Max(Abs(twist), R(kEps)) - k) * R(0.5f);
            } else {
                ct = Max(ct, (R(kEps) - k) * R(0.5f));
            }
        }
    }
    Real3x3x3x3& h = *dPdF;
    for (int r = 0; r < 9; ++r) {
        const Real c0r = c[0] * D[0][r], c1r = c[1] * D[1][r], c2r = c[2] * D[2][r];
        for (int s = r; s < 9; ++s) H(h, r, s) = Fma(c2r, D[2][s], Fma(c1r, D[1][s], c0r * D[0][s]));
    }
    // Gives the directions orthogonal to the twists their eigenvalue k. MirrorUpper has to wait
    // until the upper triangle is complete.
    for (int r = 0; r < 9; ++r) H(h, r, r) = H(h, r, r) + k;
    MirrorUpper(h);
}

#define TAVIK_DETAIL_INSTANCE(N)                                                                              \
    template void BatchedArapConstitutiveResponse<N>(const BatchArapParams<N>&, const Real3x3Of<N>&, DoubleOf<N>*, \
                                                     Real3x3Of<N>*, Real3x3x3x3Of<N>*, bool);
TAVIK_DETAIL_INSTANCE(1)
TAVIK_DETAIL_INSTANCE(4)
TAVIK_DETAIL_INSTANCE(8)
#undef TAVIK_DETAIL_INSTANCE

}  // namespace tavik::materials
