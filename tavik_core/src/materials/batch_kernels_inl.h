#pragma once
// Lane-wise building blocks shared by the batched 3x3 decompositions and the material responses:
// fixed rounding orders of dot and cross products, the perpendicular-vector fallback, the
// eigenvector frame of a scaled symmetric 3x3 matrix and the left singular frame.
#include <tavik/soft_material_params.h>
#include <tavik_core/materials/batch_types.h>

namespace tavik::batch_detail {

using Real = Simd<float, 8>;
using Double = Simd<double, 8>;
using Real3 = NdArray<Real, 3>;
using Real6 = NdArray<Real, 6>;
using Real3x3 = NdArray<Real, 3, 3>;
using Real3x3x3x3 = NdArray<Real3x3, 3, 3>;

// float machine epsilon: threshold of squared lengths and floor of clamped eigenvalues
inline constexpr float kEps = 1.1920929e-07f;
// smallest normal float, added to every length before it is inverted
inline constexpr float kTau = 1.1754944e-38f;

inline Real R(float x) { return Real(x); }
// the mask with every lane set
inline Real AllSet() { return Real() == Real(); }

// x0 y0 + x1 y1 + x2 y2 as the product x1 y1, then x0 y0 and x2 y2 fused on
inline Real Dot3(Real x0, Real y0, Real x1, Real y1, Real x2, Real y2) { return Fma(x2, y2, Fma(x0, y0, x1 * y1)); }
inline Real Dot3(const Real3& x, const Real3& y) { return Dot3(x[0], y[0], x[1], y[1], x[2], y[2]); }
// x y - z w with z w rounded first
inline Real Fms(Real x, Real y, Real zw) { return Fma(x, y, -zw); }
inline Real3 Cross(const Real3& a, const Real3& b) {
    return {Fms(a[1], b[2], a[2] * b[1]), Fms(a[2], b[0], a[0] * b[2]), Fms(a[0], b[1], a[1] * b[0])};
}
inline Real3 Scale(const Real3& v, Real s) { return {v[0] * s, v[1] * s, v[2] * s}; }
inline Real3 Select3(Real mask, const Real3& a, const Real3& b) {
    return {Select(mask, a[0], b[0]), Select(mask, a[1], b[1]), Select(mask, a[2], b[2])};
}
// 1 / (sqrt(n) + tau)
inline Real InverseLength(Real squaredLength) { return R(1.0f) / (Sqrt(squaredLength) + R(kTau)); }

// a unit vector perpendicular to v: v x e_axis for the axis of v's smallest magnitude (x winning
// ties, then y)
inline Real3 PerpendicularUnit(const Real3& v) {
    const Real ax = Abs(v[0]), ay = Abs(v[1]), az = Abs(v[2]);
    const Real useX = (ax <= ay) & (ax <= az);
    const Real useY = AndNot(useX, (ay <= ax) & (ay <= az));
    const Real zero{};
    Real3 p{Select(useX, zero, Select(useY, -v[2], v[1])), Select(useX, v[2], Select(useY, zero, -v[0])),
            Select(useX, -v[1], Select(useY, v[0], zero))};
    const Real pp = Fma(p[2], p[2], Fma(p[0], p[0], p[1] * p[1]));
    return Scale(p, InverseLength(pp));
}

// F v with each component summed in the order of Dot3
inline Real3 Apply(const Real3x3& F, const Real3& v) {
    return {Dot3(F[0][0], v[0], F[0][1], v[1], F[0][2], v[2]), Dot3(F[1][0], v[0], F[1][1], v[1], F[1][2], v[2]),
            Dot3(F[2][0], v[0], F[2][1], v[1], F[2][2], v[2])};
}
inline Real3 Row(const Real3x3& M, int r) { return {M[r][0], M[r][1], M[r][2]}; }

// The left frame U = [u0 u1 u2] of M = U diag(sigma) V^T from M and the rows v_k of V^T:
// u0 = M v0 normalised ((1, 0, 0) when too short), u1 = M v1 normalised (a unit vector
// perpendicular to u0 when too short, computed only when one of lanes 0 .. N-1 needs it),
// u2 = u0 x u1. M v2 is never formed, so U stays a rotation and det M stays with sigma2.
template <int N>
void LeftFrame(const Real3x3& M, const Real3x3& VT, Real3x3& U) {
    const Real3 w1 = Apply(M, Row(VT, 1));
    const Real n1 = Dot3(w1, w1);
    Real3 u1 = Scale(w1, InverseLength(n1));
    const Real3 w0 = Apply(M, Row(VT, 0));
    const Real n0 = Dot3(w0, w0);
    const Real3 u0 = Select3(n0 <= R(kEps), Real3{R(1.0f), Real(), Real()}, Scale(w0, InverseLength(n0)));
    const Real shortU1 = n1 <= R(kEps);
    if (AnyLane(shortU1, N)) u1 = Select3(shortU1, PerpendicularUnit(u0), u1);
    const Real3 u2 = Cross(u0, u1);
    for (int r = 0; r < 3; ++r) {
        U[r][0] = u0[r];
        U[r][1] = u1[r];
        U[r][2] = u2[r];
    }
}

// s = max(sum |entries| / 6, tau) of a symmetric matrix: its mean magnitude, which keeps the
// cubic's x1^3 and x2^2 in range once the matrix is divided by it
inline Real SymmetricScale(const Real6& A) {
    Real sum = Abs(A[0]);
    for (int k = 1; k < 6; ++k) sum = sum + Abs(A[k]);
    return Max(sum * R(0.16666667f), R(kTau));
}

// Eigenvalues of the scaled symmetric matrix (a, b, c, d, e, f) = (00, 11, 22, 01, 02, 12),
// descending, by the trigonometric solution of the characteristic cubic.
void ScaledSymmetricEigenvalues(const Real6& A, Real3& lambda);

// Unit eigenvectors of the scaled matrix for its sorted eigenvalues, as the rows of a rotation:
// the extreme value with the wider gap gets the longest cross product of two rows of A - l I,
// the other extreme is orthogonalised against it, the middle one is their cross product.
template <int N>
void ScaledSymmetricEigenvectors(const Real6& A, const Real3& lambda, Real3x3& rows);

// Entry (p, r) of dP/dF read as a 9x9 matrix: p = 3i + j, r = 3k + l.
inline Real& H(Real3x3x3x3& h, int p, int r) { return h.data()[p].data()[r]; }
// Copies the upper triangle onto the lower.
inline void MirrorUpper(Real3x3x3x3& h) {
    for (int p = 0; p < 9; ++p)
        for (int r = p + 1; r < 9; ++r) H(h, r, p) = H(h, p, r);
}

// The clamp of an eigenvalue: Projection floors at eps, AbsEigenProjection takes max(|x|, eps);
// a NaN becomes eps.
inline Real ClampEigenvalue(Real x, MaterialPsdStrategy strategy) {
    return strategy == MaterialPsdStrategy::AbsEigenProjection ? Max(Abs(x), R(kEps)) : Max(x, R(kEps));
}

// Rebuilds dP/dF of an isotropic energy from its analytic eigensystem in the singular values
// (Smith, de Goes and Kim 2019): scaling modes D_n = U diag(q_n) V^T with eigenvalues e_n, twist
// modes T_ij = u_i v_j^T - u_j v_i^T and flip modes L_ij = u_i v_j^T + u_j v_i^T, pairs in the
// order (1, 2), (0, 2), (0, 1); twists and flips are not normalised, hence the factor 1/2.
inline void AssembleFromModes(const Real3x3& U, const Real3x3& VT, const Real3x3& q, const Real3& e,
                              const Real3& twist, const Real3& flip, Real3x3x3x3& h) {
    // wM[mode][p]: weight times mode entry; modes D1, D0, D2, T12, T02, T01, L12, L02, L01
    Real M[9][9];
    Real wM[9][9];
    const int scalingOrder[3] = {1, 0, 2};
    for (int n = 0; n < 3; ++n) {
        const int mode = scalingOrder[n];
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                M[n][3 * a + b] = Dot3(U[a][0], q[mode][0] * VT[0][b], U[a][1], q[mode][1] * VT[1][b], U[a][2],
                                       q[mode][2] * VT[2][b]);
    }
    const int pairs[3][2] = {{1, 2}, {0, 2}, {0, 1}};
    for (int t = 0; t < 3; ++t) {
        const int i = pairs[t][0], j = pairs[t][1];
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) {
                const Real other = U[a][j] * VT[i][b];
                M[3 + t][3 * a + b] = Fms(U[a][i], VT[j][b], other);
                M[6 + t][3 * a + b] = Fma(U[a][i], VT[j][b], other);
            }
    }
    const Real weights[9] = {e[1], e[0], e[2], R(0.5f) * twist[0], R(0.5f) * twist[1], R(0.5f) * twist[2],
                             R(0.5f) * flip[0], R(0.5f) * flip[1], R(0.5f) * flip[2]};
    for (int mode = 0; mode < 9; ++mode)
        for (int p = 0; p < 9; ++p) wM[mode][p] = weights[mode] * M[mode][p];
    // column p of the weighted modes held in registers for its whole row (named values: an array
    // would be reread for every entry, a checked load each under the address sanitizer), each
    // entry mirrored as it is set
    for (int p = 0; p < 9; ++p) {
        const Real w0 = wM[0][p], w1 = wM[1][p], w2 = wM[2][p], w3 = wM[3][p], w4 = wM[4][p], w5 = wM[5][p],
                   w6 = wM[6][p], w7 = wM[7][p], w8 = wM[8][p];
        for (int r = p; r < 9; ++r) {
            Real sum = w0 * M[0][r];
            sum = Fma(w1, M[1][r], sum);
            sum = Fma(w2, M[2][r], sum);
            sum = Fma(w3, M[3][r], sum);
            sum = Fma(w4, M[4][r], sum);
            sum = Fma(w5, M[5][r], sum);
            sum = Fma(w6, M[6][r], sum);
            sum = Fma(w7, M[7][r], sum);
            sum = Fma(w8, M[8][r], sum);
            H(h, p, r) = sum;
            H(h, r, p) = sum;
        }
    }
}

// The Hessian of the energy in the singular values and its three pair eigenvalues of one
// isotropic material, for AssembleFromModes.
struct SingularValueEigensystem {
    Real6 scaling;  // symmetric 3x3 d2psi/dsigma2, (00, 11, 22, 01, 02, 12)
    Real3 twist;    // pairs (1, 2), (0, 2), (0, 1)
    Real3 flip;
};

// Projects an isotropic energy's dP/dF: decomposes its scaling block, clamps all nine eigenvalues
// by `strategy` and rebuilds.
template <int N>
void ProjectedFromSingularValues(const Real3x3& U, const Real3x3& VT, const SingularValueEigensystem& system,
                                 MaterialPsdStrategy strategy, Real3x3x3x3& h);

}  // namespace tavik::batch_detail
