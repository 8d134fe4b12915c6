/*
 * Evaluates energy, stress and stiffness of an ARAP material whose rest shape is stretched by a
 * symmetric target A, for a batch of elements at once. It takes the rotation R from the SVD of F A
 * and measures the distance of F from R A. Stress is k times that difference, and stiffness is k
 * times the identity plus three rank-one twist terms. When projection is asked for, a 3x3
 * eigenproblem replaces the full 9x9 one.
 */
#include <tavik_core/materials/batched_eigendecomp_sym3x3.h>
#include <tavik_core/materials/batched_responses.h>
#include <tavik_core/materials/batched_svd3x3.h>

#include "batch_kernels_inl.h"

namespace tavik::materials {

template <int N>
void BatchedActiveShapeTargetingArapConstitutiveResponse(const BatchActiveShapeTargetingArapParams<N>& params,
                                                         const Real3x3Of<N>& F, DoubleOf<N>* energy, Real3x3Of<N>* P,
                                                         Real3x3x3x3Of<N>* dPdF, bool projectPsd) {
    using namespace batch_detail;
    const Real k = params.stiffness;
    const auto& S = params.shapeTargetTensor;
    // A = I + S from the upper triangle (xx, xy, xz, yy, yz, zz)
    const Real A[3][3] = {{R(1.0f) + S[0], S[1], S[2]}, {S[1], R(1.0f) + S[3], S[4]}, {S[2], S[4], R(1.0f) + S[5]}};
    // M = F A. The rotation closest to F in the target's metric is R = U V^T of this product, not
    // of F itself.
    Real3x3 M;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) M[i][j] = Dot3(F[i][0], A[0][j], F[i][1], A[1][j], F[i][2], A[2][j]);
    Real3 sigma;
    Real3x3 VT, U;
    BatchedRotationVariantSvdValsAndVT3x3<N>(M, sigma, VT);
    LeftFrame<N>(M, VT, U);
    // target columns a_k = A v_k (A symmetric): R A = sum_k u_k a_k^T
    Real3 targets[3];
    for (int q = 0; q < 3; ++q)
        for (int i = 0; i < 3; ++i) targets[q][i] = Dot3(A[i][0], VT[q][0], A[i][1], VT[q][1], A[i][2], VT[q][2]);

    if (energy || P) {
        Real D[9];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                D[3 * i + j] = F[i][j] - Dot3(U[i][0], targets[0][j], U[i][1], targets[1][j], U[i][2], targets[2][j]);
        if (energy) {
            Real rows[3];
            for (int i = 0; i < 3; ++i)
                rows[i] = Dot3(D[3 * i], D[3 * i], D[3 * i + 1], D[3 * i + 1], D[3 * i + 2], D[3 * i + 2]);
            *energy = ToDouble(((rows[0] + rows[1]) + rows[2]) * (R(0.5f) * k));
        }
        if (P)
            for (int p = 0; p < 9; ++p) P->data()[p] = k * D[p];
    }
    if (!dPdF) return;
    // twist coefficients -k / (sigma_a + sigma_b), the sum floored so that a flat or mirrored pair
    // (or F = 0) stays finite; twist matrices T_ab = u_b a_a^T - u_a a_b^T
    const auto coefficient = [&](int a, int b) { return (Real() - k) / Max(sigma[a] + sigma[b], R(kEps)); };
    // At rest with S = 0 each sigma is 1, so each coefficient is -k/2. A twist matrix then has
    // squared length 2, giving -k, which cancels the k added to the diagonal below: rotations meet
    // no stiffness.
    const Real c01 = coefficient(0, 1), c02 = coefficient(0, 2), c12 = coefficient(1, 2);
    Real t01[9], t02[9], t12[9];
    const auto twist = [&](int a, int b, Real (&t)[9]) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) t[3 * i + j] = Fms(U[i][b], targets[a][j], U[i][a] * targets[b][j]);
    };
    twist(0, 1, t01);
    twist(0, 2, t02);
    twist(1, 2, t12);
    Real3x3x3x3& h = *dPdF;
    const MaterialPsdStrategy strategy = params.psdStrategy;
    if (!projectPsd || strategy == MaterialPsdStrategy::None) {
        // The exact Hessian's twist part, sum of c T T^T. Only entries with s >= r are written;
        // the mirror at the end fills the rest.
        for (int r = 0; r < 9; ++r) {
            const Real a02 = c02 * t02[r], a12 = c12 * t12[r], a01 = c01 * t01[r];
            for (int s = r; s < 9; ++s) H(h, r, s) = Fma(a01, t01[s], Fma(a12, t12[s], a02 * t02[s]));
        }
    } else {
        // the twist term lives in span(t12, t02, t01): project it through a 3x3 eigenproblem in
        // an orthonormal basis n0, n1, n2 of that span (Gram-Schmidt)
        const auto dot = [](const Real(&x)[9], const Real(&y)[9]) {
            Real sum = x[0] * y[0];
            for (int p = 1; p < 9; ++p) sum = Fma(x[p], y[p], sum);
            return sum;
        };
        // Gives t12 = len12 n0, t02 = X n0 + lenR1 n1 and t01 = Z n0 + Y n1 + lenR2 n2. kTau in
        // the divisors keeps a vanishing twist from dividing by zero.
        Real n0[9], n1[9], n2[9], r1[9], r2[9];
        const Real len12 = Sqrt(dot(t12, t12));
        const Real inv0 = R(1.0f) / (len12 + R(kTau));
        for (int p = 0; p < 9; ++p) n0[p] = t12[p] * inv0;
        const Real X = dot(t02, n0);
        for (int p = 0; p < 9; ++p) r1[p] = Fnma(X, n0[p], t02[p]);
        const Real lenR1 = Sqrt(dot(r1, r1));
        const Real inv1 = R(1.0f) / (lenR1 + R(kTau));
        for (int p = 0; p < 9; ++p) n1[p] = r1[p] * inv1;
        const Real Z = dot(t01, n0);
        const Real Y = dot(t01, n1);
        for (int p = 0; p < 9; ++p) r2[p] = Fnma(Y, n1[p], Fnma(Z, n0[p], t01[p]));
        const Real lenR2 = Sqrt(dot(r2, r2));
        const Real inv2 = R(1.0f) / (lenR2 + R(kTau));
        for (int p = 0; p < 9; ++p) n2[p] = r2[p] * inv2;

        // The twist term in the basis n0, n1, n2, packed as the diagonal followed by (0, 1), (0,
        // 2), (1, 2). The entries follow from the expansions above, so a change to the order of
        // orthogonalisation must change them too.
        Real6 G;
        G[0] = Fma(c01, Z * Z, Fma(c02, X * X, c12 * (len12 * len12)));
        G[1] = Fma(c01, Y * Y, c02 * (lenR1 * lenR1));
        G[2] = c01 * (lenR2 * lenR2);
        G[3] = Fma(c01, Z * Y, (c02 * X) * lenR1);
        G[4] = (c01 * Z) * lenR2;
        G[5] = (c01 * Y) * lenR2;
        Real3 lambda;
        Real3x3 e;
        BatchedAnalyticalEigendecompSym3x3<N>(G, lambda, &e);
        // The full eigenvalue is k + lambda, hence the shifts by k. With k = 2 and lambda = -3 the
        // total is -1: Projection lifts it to kEps, AbsEigenProjection makes it 1, and the last
        // branch sets lambda to 0, leaving 2. Directions outside the span keep k and need no
        // clamp.
        for (int q = 0; q < 3; ++q) {
            if (strategy == MaterialPsdStrategy::Projection)
                lambda[q] = Max(lambda[q], R(kEps) - k);
            else if (strategy == MaterialPsdStrategy::AbsEigenProjection)
                lambda[q] = Max(Abs(k + lambda[q]), R(kEps)) - k;
            else
                lambda[q] = Max(lambda[q], Real());
        }
        // G' = sum_q lambda'_q e_q e_q^T
        Real Gp[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                Gp[i][j] = Dot3(lambda[0] * e[0][i], e[0][j], lambda[1] * e[1][i], e[1][j], lambda[2] * e[2][i], e[2][j]);
        const Real* basis[3] = {n0, n1, n2};
        for (int r = 0; r < 9; ++r) {
            Real B[3];
            for (int a = 0; a < 3; ++a) B[a] = Dot3(Gp[a][0], basis[0][r], Gp[a][1], basis[1][r], Gp[a][2], basis[2][r]);
            for (int s = r; s < 9; ++s) H(h, r, s) = Dot3(B[0], n0[s], B[1], n1[s], B[2], n2[s]);
        }
    }
    // The identity term goes in after either branch, since the clamps above already count on it.
    for (int r = 0; r < 9; ++r) H(h, r, r) = H(h, r, r) + k;
    MirrorUpper(h);
}

// The template is defined in this source file, so other sources can link only to the widths
// instantiated here.
#define TAVIK_DETAIL_INSTANCE(N)                                                                               \
    template void BatchedActiveShapeTargetingArapConstitutiveResponse<N>(                                      \
        const BatchActiveShapeTargetingArapParams<N>&, const Real3x3Of<N>&, DoubleOf<N>*, Real3x3Of<N>*,       \
        Real3x3x3x3Of<N>*, bool);
TAVIK_DETAIL_INSTANCE(1)
TAVIK_DETAIL_INSTANCE(4)
TAVIK_DETAIL_INSTANCE(8)
#undef TAVIK_DETAIL_INSTANCE

}  // namespace tavik::materials
