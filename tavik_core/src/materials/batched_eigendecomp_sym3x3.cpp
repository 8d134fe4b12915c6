/*
 * Solves symmetric 3x3 eigenproblems in closed form, lane by lane and without iteration. The entry
 * point divides the matrix by its mean magnitude, gets sorted eigenvalues from the characteristic
 * cubic, optionally builds eigenvectors from the same scaled data, and multiplies the eigenvalues
 * back at the end. The absolute kEps thresholds in the helpers presume that scaling, so whoever
 * calls the two batch_detail kernels directly must pass a matrix already scaled.
 */
#include <tavik_core/materials/batched_eigendecomp_sym3x3.h>

#include "batch_kernels_inl.h"

namespace tavik {

namespace batch_detail {

namespace {

// atan of every lane (Cephes' single-precision reduction and polynomial, within 2 ulp): the
// argument is reduced to |x| <= tan(pi/8) through pi/2 - atan(1/x) and pi/4 + atan((x-1)/(x+1))
Real Atan(Real x) {
    const Real sign = x & Real(-0.0f);
    const Real ax = Abs(x);
    const Real large = ax > R(2.41421356f);
    const Real middle = AndNot(large, ax > R(0.41421356f));
    // Both quotients are evaluated in every lane; at ax = 0 the first is infinite, but Select
    // discards it. At x = 1 the reduced argument is 0 and the result is the offset pi/4.
    const Real reduced = Select(large, R(-1.0f) / ax, Select(middle, (ax - R(1.0f)) / (ax + R(1.0f)), ax));
    const Real offset = Select(large, R(1.57079633f), Select(middle, R(0.78539816f), Real()));
    const Real z = reduced * reduced;
    Real poly = Fma(R(8.05374449538e-2f), z, R(-1.38776856032e-1f));
    poly = Fma(poly, z, R(1.99777106478e-1f));
    poly = Fma(poly, z, R(-3.33329491539e-1f));
    const Real y = offset + Fma(poly * z, reduced, reduced);
    return y | sign;
}

// cos and sin of theta in [0, pi/3] in double: one quadrant reduction, then short minimax
// polynomials; both rounded to float. theta * 2/pi is at most 2/3, so the quadrant k is 0 or 1
void CosSin(Real theta, Real& cosTheta, Real& sinTheta) {
    using D = Double;
    const D t = ToDouble(theta);
    // round to nearest even by the 2^52 + 2^51 shift
    const D shift(6755399441055744.0);
    // k becomes 1 above theta = pi/4: for pi/3, 0.667 rounds to 1, r = -pi/6 and the cosine is
    // -sin(r) = 0.5. Reassociating this sum would cancel the shift and lose the rounding.
    const D k = (t * D(0.6366197723675814) + shift) - shift;
    const D r = Fma(-k, D(1.5707963267948966), t);
    const D z = r * r;
    const D r3 = r * z;
    const D r5 = r3 * z;
    const D S = Fma(Fma(D(-0.00019517298981385725), z, D(0.008332178146138854)), r5,
                    Fma(D(-0.16666654943701084), r3, r));
    const D z2 = z * z;
    const D z3 = z2 * z;
    const D C = Fma(Fma(D(0.000024390450703564542), z, D(-0.001388676379437604)), z3,
                    Fma(D(0.041666623324344516), z2, Fma(D(-0.5), z, D(1.0))));
    // k = 1: cos(pi/2 + r) = -sin r, sin(pi/2 + r) = cos r
    const D odd = k == D(1.0);
    cosTheta = ToFloat(Select(odd, -S, C));
    sinTheta = ToFloat(Select(odd, C, S));
}

// the longest of the three cross products of rows of A - l I, normalised; its squared length
struct Candidate {
    Real3 v;
    Real squaredLength;
};

Candidate EigenvectorCandidate(const Real6& A, Real shift) {
    const Real al = A[0] - shift, bl = A[1] - shift, cl = A[2] - shift;
    const Real d = A[3], e = A[4], f = A[5];
    const Real P1 = Fms(bl, cl, f * f);
    const Real P4 = Fms(al, cl, e * e);
    const Real P5 = Fms(al, bl, d * d);
    const Real P2 = Fnma(d, cl, e * f);
    const Real P3 = Fnma(e, bl, d * f);
    const Real P6 = Fnma(f, al, d * e);
    // X1 = R0 x R1, X2 = -(R0 x R2), X3 = R1 x R2
    const Real l1 = Fma(P5, P5, P3 * P3 + P6 * P6);
    const Real l2 = P6 * P6 + Fma(P4, P4, P2 * P2);
    const Real l3 = P3 * P3 + Fma(P1, P1, P2 * P2);
    const Real take1 = l1 > Max(l2, l3);
    const Real take2 = l2 > l3;
    const Real3 X{Select(take1, P3, Select(take2, P2, P1)), Select(take1, P6, Select(take2, P4, P2)),
                  Select(take1, P5, Select(take2, P6, P3))};
    const Real l = Max(l1, Max(l2, l3));
    return {Scale(X, InverseLength(l)), l};
}

}  // namespace

void ScaledSymmetricEigenvalues(const Real6& A, Real3& lambda) {
    const Real a = A[0], b = A[1], c = A[2], d = A[3], e = A[4], f = A[5];
    const Real d2 = d * d, e2 = e * e, f2 = f * f;
    Real x1 = Fma(c, c, Fma(a, a, b * b));
    x1 = Fnma(b, c, Fnma(a, c, Fnma(a, b, x1)));
    // Not negative in exact arithmetic, but rounding could take it below zero and Sqrt(x1) would
    // then give NaN.
    x1 = Max(Fma((d2 + e2) + f2, R(3.0f), x1), Real());
    const Real t = ((a + a) - b) - c;
    const Real u = ((b + b) - a) - c;
    const Real v = ((c + c) - a) - b;
    Real y = d2 * v;
    y = Fma(e2, u, y);
    y = Fma(f2, t, y);
    const Real x2 = Fma((d * R(-54.0f)) * e, f, Fma(y, R(9.0f), -((t * u) * v)));

    // angle of the trigonometric roots: theta = atan(sqrt(4 x1^3 - x2^2) / x2) / 3
    const Real q = Fma(x1 * (x1 * R(4.0f)), x1, -(x2 * x2));
    const Real smallX2 = Abs(x2) <= R(kEps);
    const Real r = Sqrt(Max(q, Real())) * Select(smallX2, R(1.0f), R(1.0f) / x2);
    // Atan stays within pi/2 of zero, so pi is added for negative x2; that brings theta into the
    // [0, pi/3] CosSin requires.
    const Real phi = Atan(r) + (R(3.1415927f) & (x2 < Real()));
    const Real theta = Select(smallX2, R(0.5235988f), phi * R(0.33333334f));
    Real cosTheta, sinTheta;
    CosSin(theta, cosTheta, sinTheta);
    const Real T = c + (a + b);
    const Real w = Sqrt(x1) + Sqrt(x1);
    const Real third = R(0.33333334f);
    // Worked case d = 1, all other entries 0: x1 = 3, x2 = 0, theta = pi/6, w = 3.46 and T = 0,
    // giving l1 = -1, l2 = 1, l3 = 0.
    Real l1 = Fnma(w, cosTheta, T) * third;
    Real l2 = Fma(w, Fma(R(0.8660254f), sinTheta, R(0.5f) * cosTheta), T) * third;
    Real l3 = Fma(w, Fnma(R(0.8660254f), sinTheta, R(0.5f) * cosTheta), T) * third;
    // A numerically diagonal matrix takes its own entries, free of the rounding in the
    // trigonometric roots. They come unsorted, so the ordering below must follow.
    const Real diagonal = (Abs(d) <= R(kEps)) & (Abs(e) <= R(kEps)) & (Abs(f) <= R(kEps));
    l1 = Select(diagonal, a, l1);
    l2 = Select(diagonal, b, l2);
    l3 = Select(diagonal, c, l3);

    const Real p = Max(l1, l2), m = Min(l1, l2);
    lambda[0] = Max(p, l3);
    const Real rest = Min(p, l3);
    lambda[1] = Max(m, rest);
    lambda[2] = Min(m, rest);
}

template <int N>
void ScaledSymmetricEigenvectors(const Real6& A, const Real3& lambda, Real3x3& rows) {
    // isolate the extreme eigenvalue with the wider gap: its vector is the best conditioned
    const Real M = (lambda[0] - lambda[1]) < (lambda[1] - lambda[2]);
    const Real lambdaA = Select(M, lambda[2], lambda[0]);
    const Real lambdaB = Select(M, lambda[0], lambda[2]);
    const Candidate a = EigenvectorCandidate(A, lambdaA);
    // Fallback for three equal eigenvalues, where any direction is an eigenvector; a zero matrix
    // ends up with identity rows.
    const Real3 vA = Select3(a.squaredLength <= R(kEps), Real3{R(1.0f), Real(), Real()}, a.v);
    const Candidate b = EigenvectorCandidate(A, lambdaB);
    const Real h = Dot3(b.v, vA);
    const Real3 w1{Fnma(h, vA[0], b.v[0]), Fnma(h, vA[1], b.v[1]), Fnma(h, vA[2], b.v[2])};
    const Real m = Fma(w1[2], w1[2], Fma(w1[0], w1[0], w1[1] * w1[1]));
    Real3 w = Scale(w1, InverseLength(m));
    // A repeated lambdaB has no unique vector, and a b.v nearly parallel to vA leaves nothing
    // after the subtraction; either way a unit vector perpendicular to vA replaces w.
    const Real degenerate = (b.squaredLength <= R(kEps)) | (m <= R(kEps));
    if (AnyLane(degenerate, N)) w = Select3(degenerate, PerpendicularUnit(vA), w);
    const Real3 t = Cross(w, vA);
    for (int c = 0; c < 3; ++c) {
        rows[0][c] = Select(M, w[c], vA[c]);
        rows[1][c] = t[c];
        // The minus keeps the determinant at +1; rows w, w x vA, vA would form a reflection.
        rows[2][c] = Select(M, -vA[c], w[c]);
    }
}

template void ScaledSymmetricEigenvectors<1>(const Real6&, const Real3&, Real3x3&);
template void ScaledSymmetricEigenvectors<4>(const Real6&, const Real3&, Real3x3&);
template void ScaledSymmetricEigenvectors<8>(const Real6&, const Real3&, Real3x3&);

}  // namespace batch_detail

template <int N>
void BatchedAnalyticalEigendecompSym3x3(typename BatchTypes<N>::Real6 A, typename BatchTypes<N>::Real3& eigenvalues,
                                        typename BatchTypes<N>::Real3x3* eigenvectors) {
    using namespace batch_detail;
    const Real s = SymmetricScale(A);
    const Real i = R(1.0f) / s;
    Real6 scaled;
    for (int k = 0; k < 6; ++k) scaled[k] = i * A[k];
    Real3 lambda;
    ScaledSymmetricEigenvalues(scaled, lambda);
    if (eigenvectors) ScaledSymmetricEigenvectors<N>(scaled, lambda, *eigenvectors);
    // Comes last because the vectors need the scaled values. For diag(40, 10, 10), s = 10 and
    // lambda = (4, 1, 1), which returns to (40, 10, 10).
    for (int k = 0; k < 3; ++k) eigenvalues[k] = s * lambda[k];
}

template void BatchedAnalyticalEigendecompSym3x3<1>(BatchTypes<1>::Real6, BatchTypes<1>::Real3&, BatchTypes<1>::Real3x3*);
template void BatchedAnalyticalEigendecompSym3x3<4>(BatchTypes<4>::Real6, BatchTypes<4>::Real3&, BatchTypes<4>::Real3x3*);
template void BatchedAnalyticalEigendecompSym3x3<8>(BatchTypes<8>::Real6, BatchTypes<8>::Real3&, BatchTypes<8>::Real3x3*);

}  // namespace tavik
