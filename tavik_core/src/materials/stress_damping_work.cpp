#include <tavik_core/materials/batched_eigendecomp_sym3x3.h>
#include <tavik_core/materials/stress_damping_work.h>

namespace tavik::fem {

// named, not anonymous: the unity units put other sources' helpers beside these
namespace stress_damping_detail {

using namespace stress_detail;
using Real3x3 = NdArray<Real, 3, 3>;
using Voigt = NdArray<Real, 6>;

// the floor of the damping stress's eigenvalues when it is made positive definite
constexpr float kEigenvalueFloor = 1.1920929e-07f;

// C = F^T F, entry (i, j) = sum over k of F_ki F_kj
Real3x3 RightCauchyGreen(const Real3x3& F) {
    Real3x3 C;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) C[i][j] = Dot3(F[0][i], F[0][j], F[1][i], F[1][j], F[2][i], F[2][j]);
    return C;
}

// The Voigt strain change (engineering shear) between C and Cr, each formed first.
Voigt StrainChange(const Real3x3& C, const Real3x3& Cr) {
    const Real half(0.5f);
    return {half * (C[0][0] - Cr[0][0]), half * (C[1][1] - Cr[1][1]), half * (C[2][2] - Cr[2][2]),
            C[1][2] - Cr[1][2],          C[0][2] - Cr[0][2],          C[0][1] - Cr[0][1]};
}

Real3x3 SymmetricFromVoigt(const Voigt& S) {
    Real3x3 M;
    M[0][0] = S[0];
    M[1][1] = S[1];
    M[2][2] = S[2];
    M[1][2] = M[2][1] = S[3];
    M[0][2] = M[2][0] = S[4];
    M[0][1] = M[1][0] = S[5];
    return M;
}

// S unchanged when it is positive definite in all eight lanes by its leading minors (a NaN fails);
// otherwise every lane rebuilt from its eigenvalues raised to the floor.
Real3x3 PositiveDefinite(const Real3x3& S) {
    const Real d1 = S[0][0];
    const Real d2 = Fma(S[0][0], S[1][1], -(S[0][1] * S[0][1]));
    const Real m0 = Fma(S[1][1], S[2][2], -(S[1][2] * S[2][1]));
    const Real m1 = Fma(S[1][0], S[2][2], -(S[1][2] * S[2][0]));
    const Real m2 = Fma(S[1][0], S[2][1], -(S[1][1] * S[2][0]));
    const Real d3 = Fma(S[0][2], m2, Fma(S[0][0], m0, -(S[0][1] * m1)));
    const Real zero{};
    if (AllLanes((d1 > zero) & (d2 > zero) & (d3 > zero))) return S;

    const BatchTypes<8>::Real6 A{S[0][0], S[1][1], S[2][2], S[0][1], S[0][2], S[1][2]};
    BatchTypes<8>::Real3 l;
    Real3x3 r;
    BatchedAnalyticalEigendecompSym3x3<8>(A, l, &r);
    Real3x3 rebuilt{};
    for (int k = 0; k < 3; ++k) {
        const Real lk = Max(l[k], Real(kEigenvalueFloor));
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) rebuilt[i][j] = Fma(lk * r[k][i], r[k][j], rebuilt[i][j]);
    }
    return rebuilt;
}

// B (6 x 12): the derivatives of the Voigt strain over the displacements
using StrainDisplacement = NdArray<Real, 6, 12>;
StrainDisplacement StrainDisplacementMatrix(const Real3x3& F, const NdArray<Real, 12>& G) {
    StrainDisplacement Bm;
    for (int a = 0; a < 4; ++a) {
        const Real g0 = G[3 * a], g1 = G[3 * a + 1], g2 = G[3 * a + 2];
        for (int i = 0; i < 3; ++i) {
            const int c = 3 * a + i;
            const Real f0 = F[i][0], f1 = F[i][1], f2 = F[i][2];
            Bm[0][c] = f0 * g0;
            Bm[1][c] = f1 * g1;
            Bm[2][c] = f2 * g2;
            Bm[3][c] = Fma(f1, g2, f2 * g1);
            Bm[4][c] = Fma(f0, g2, f2 * g0);
            Bm[5][c] = Fma(f0, g1, f1 * g0);
        }
    }
    return Bm;
}

// sum over n of x[n] y[n] (every stride-th value), fused on in the order n = 0 .. 5
Real Dot6(const Real* x, int xStride, const Real* y, int yStride) {
    Real s = x[0] * y[0];
    for (int n = 1; n < 6; ++n) s = Fma(x[n * xStride], y[n * yStride], s);
    return s;
}

}  // namespace stress_damping_detail

bool StressDampingWork(const NdArray<int, 8>& ids, Span<const tetrahedral::Pk3DElement<1, 1>> elements,
                       const ElementValues<8>& displacements, const ElementValues<8>& referenceDisplacements,
                       BatchTypes<8>::Double* objective, ElementValues<8>* residual, ElementHessian<8>* hessian,
                       bool projectPsd, bool includeGeometricTerm, float dampingCoefficient,
                       const NdArray<BatchTypes<8>::Real, 6, 6>& referenceStiffness, bool isotropic,
                       Span<const float> elementWeights) {
    using namespace stress_damping_detail;
    const NdArray<Real, 6, 6>& K = referenceStiffness;
    const Real c(dampingCoefficient);
    const Real w = LaneWeights<8>(ids, elements, elementWeights);
    const Real lambda = isotropic ? c * K[0][1] : Real();
    const Real mu = isotropic ? c * K[3][3] : Real();
    const Real mu2 = mu + mu;
    const NdArray<Real, 12> G = GatherGradients<8>(ids, elements);
    const Real3x3 F = DeformationGradient(displacements, G);

    Voigt S{};
    if (objective || residual || includeGeometricTerm) {
        const Voigt e = StrainChange(RightCauchyGreen(F),
                                     RightCauchyGreen(DeformationGradient(referenceDisplacements, G)));
        if (isotropic) {
            const Real lt = lambda * ((e[1] + e[0]) + e[2]);
            for (int m = 0; m < 3; ++m) S[m] = Fma(mu2, e[m], lt);
            for (int m = 3; m < 6; ++m) S[m] = mu * e[m];
        } else {
            for (int m = 0; m < 6; ++m) S[m] = c * Dot6(K[m], 1, e.data(), 1);
        }
        if (objective) {
            const Real psi = Real(0.5f) * Dot6(S.data(), 1, e.data(), 1);
            *objective = Fma(ToDouble(psi), ToDouble(w), *objective);
        }
    }
    const Real3x3 S3 = SymmetricFromVoigt(S);
    if (residual && (!hessian || isotropic)) {
        Real3x3 P;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) P[i][j] = Dot3(F[i][0], S3[0][j], F[i][1], S3[1][j], F[i][2], S3[2][j]);
        for (int a = 0; a < 4; ++a)
            for (int i = 0; i < 3; ++i)
                (*residual)[3 * a + i] = Fma(
                    w, Dot3(G[3 * a], P[i][0], G[3 * a + 1], P[i][1], G[3 * a + 2], P[i][2]), (*residual)[3 * a + i]);
    }
    if (!hessian) return true;

    StrainDisplacement Bm, D;
    if (!isotropic) {
        Bm = StrainDisplacementMatrix(F, G);
        if (residual)
            for (int col = 0; col < 12; ++col) (*residual)[col] = Fma(w, Dot6(S.data(), 1, &Bm[0][col], 12), (*residual)[col]);
        for (int m = 0; m < 6; ++m)
            for (int col = 0; col < 12; ++col) D[m][col] = c * Dot6(K[m], 1, &Bm[0][col], 12);
    }
    const Real3x3 geometric = includeGeometricTerm && projectPsd ? PositiveDefinite(S3) : S3;

    // isotropic form: q_a = F G_a and the left Cauchy-Green tensor L = F F^T
    NdArray<Real, 3, 4> q;
    Real3x3 L;
    if (isotropic) {
        for (int a = 0; a < 4; ++a)
            for (int i = 0; i < 3; ++i)
                q[i][a] = Dot3(F[i][0], G[3 * a], F[i][1], G[3 * a + 1], F[i][2], G[3 * a + 2]);
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) L[i][k] = Dot3(F[i][0], F[k][0], F[i][1], F[k][1], F[i][2], F[k][2]);
    }
    ElementHessian<8>& H = *hessian;
    for (int a = 0; a < 4; ++a)
        for (int b = a; b < 4; ++b) {
            Real geo{};
            if (includeGeometricTerm) {
                for (int i = 0; i < 3; ++i)
                    geo = Fma(G[3 * a + i],
                              Dot3(geometric[i][0], G[3 * b], geometric[i][1], G[3 * b + 1], geometric[i][2],
                                   G[3 * b + 2]),
                              geo);
            }
            const Real gg = isotropic ? Dot3(G[3 * a], G[3 * b], G[3 * a + 1], G[3 * b + 1], G[3 * a + 2], G[3 * b + 2])
                                      : Real();
            for (int i = 0; i < 3; ++i)
                for (int k = 0; k < 3; ++k) {
                    Real value = isotropic ? Fma(mu, Fma(gg, L[i][k], q[i][b] * q[k][a]), lambda * q[i][a] * q[k][b])
                                           : Dot6(&Bm[0][3 * a + i], 12, &D[0][3 * b + k], 12);
                    if (i == k) value += geo;
                    Real& h = H[(3 * a + i) * 12 + 3 * b + k];
                    h = Fma(w, value, h);
                }
        }
    MirrorUpperBlocks(H);
    return true;
}

}  // namespace tavik::fem
