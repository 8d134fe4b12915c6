/*
 * Splits a 3x3 matrix F into an orthogonal R and a symmetric S with F = R S, working from the
 * eigenvectors of F^T F. Those eigenvectors v and the roots sigma of the eigenvalues give S, while
 * the normalized images F v give the axes u that pair with v to form R. Fallback axes keep R
 * defined when F loses rank.
 */
#include <tavik_core/linear_algebra/matrix_operations.h>
#include <tavik_core/linear_algebra/polar_decomposition.h>

#include <cfloat>
#include <cmath>

namespace tavik {

namespace polar_decomposition_detail {

using V3 = NdArray<float, 3>;
constexpr float kTiny = 1.17549435e-38f;

V3 Cross(const V3& a, const V3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

float Norm2(const V3& a) { return a[0] * a[0] + a[1] * a[1] + a[2] * a[2]; }

V3 Unit(const V3& a) {
    // For a zero vector the sum is kTiny, whose reciprocal is still finite, so the result is zero
    // rather than NaN.
    const float s = 1.0f / (std::sqrt(Norm2(a)) + kTiny);
    return {a[0] * s, a[1] * s, a[2] * s};
}

V3 Apply(const float (&F)[3][3], const V3& v) {
    return {F[0][0] * v[0] + F[0][1] * v[1] + F[0][2] * v[2], F[1][0] * v[0] + F[1][1] * v[1] + F[1][2] * v[2],
            F[2][0] * v[0] + F[2][1] * v[1] + F[2][2] * v[2]};
}

// a unit vector perpendicular to u, built on its smallest component (x wins ties, then y)
V3 Perpendicular(const V3& u) {
    // Dropping the smallest component of a unit vector leaves a squared length of at least 2/3, so
    // Unit never divides by a small number here.
    const float ax = std::fabs(u[0]), ay = std::fabs(u[1]), az = std::fabs(u[2]);
    if (ax <= ay && ax <= az) return Unit({0.0f, u[2], -u[1]});
    if (ay <= az) return Unit({-u[2], 0.0f, u[0]});
    return Unit({u[1], -u[0], 0.0f});
}

}  // namespace polar_decomposition_detail

void LeftPolarDecomposition3x3(const NdArray<Simd<float, 4>, 3>& Fr, NdArray<Simd<float, 4>, 3>& R,
                               NdArray<Simd<float, 4>, 3>& S) {
    using namespace polar_decomposition_detail;
    // The input is copied out before any output is written, so R or S may be the same object as
    // Fr.
    float F[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) F[i][j] = Fr[i][j];
    // C = F^T F
    float C[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) C[i][j] = F[0][i] * F[0][j] + F[1][i] * F[1][j] + F[2][i] * F[2][j];
    const NdArray<Simd<float, 4>, 2> packed{Simd<float, 4>::Set(C[0][0], C[1][1], C[2][2], 0.0f),
                                            Simd<float, 4>::Set(C[0][1], C[0][2], C[1][2], 0.0f)};
    Simd<float, 4> lambda;
    NdArray<Simd<float, 4>, 3> vectors;
    AnalyticalEigendecompSym3x3(packed, lambda, &vectors);
    V3 v[3];
    float sigma[3];
    for (int i = 0; i < 3; ++i) {
        v[i] = {vectors[i][0], vectors[i][1], vectors[i][2]};
        // Rounding can leave a zero eigenvalue slightly negative; the clamp keeps the root from
        // becoming NaN.
        sigma[i] = std::sqrt(std::fmax(lambda[i], 0.0f));
    }
    const float det = F[0][0] * (F[1][1] * F[2][2] - F[1][2] * F[2][1]) -
                      F[0][1] * (F[1][0] * F[2][2] - F[1][2] * F[2][0]) +
                      F[0][2] * (F[1][0] * F[2][1] - F[1][1] * F[2][0]);
    // The flip reverses the u[2] v[2]^T term of R but leaves S alone, where v[2] enters twice. For
    // F = diag(3, 2, -1) with the axes as eigenvectors in that order, R = diag(1, 1, -1) and S =
    // diag(3, 2, 1).
    if (det < 0 && sigma[2] > 0) v[2] = {-v[2][0], -v[2][1], -v[2][2]};
    const V3 f0 = Apply(F, v[0]), f1 = Apply(F, v[1]);
    V3 u[3];
    // A zero F takes both fallbacks: u becomes x, z and -y, so R stays orthogonal while S is zero.
    u[0] = Norm2(f0) > FLT_EPSILON ? Unit(f0) : V3{1.0f, 0.0f, 0.0f};
    u[1] = Norm2(f1) > FLT_EPSILON ? Unit(f1) : Perpendicular(u[0]);
    u[2] = Cross(u[0], u[1]);
    for (int r = 0; r < 3; ++r) {
        float rowR[3] = {0, 0, 0}, rowS[3] = {0, 0, 0};
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 3; ++i) {
                rowR[c] += u[i][r] * v[i][c];
                rowS[c] += sigma[i] * v[i][r] * v[i][c];
            }
        R[r] = Simd<float, 4>::Set(rowR[0], rowR[1], rowR[2], 0.0f);
        S[r] = Simd<float, 4>::Set(rowS[0], rowS[1], rowS[2], 0.0f);
    }
}

}  // namespace tavik
