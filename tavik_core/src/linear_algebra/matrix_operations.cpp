// The closed-form symmetric 3x3 eigendecomposition, the rotation helpers, and the dense paths of
// the inverses and determinants above 4x4 with their instances.
#include <tavik_core/linear_algebra/matrix_operations.h>
#include <tavik_core/linear_algebra/dense_product.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

namespace tavik {

namespace {

using Vec4 = Simd<float, 4>;
using Double4 = Simd<double, 4>;

constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kThirdPi = 1.0471976f;
constexpr float kOneSixth = 0.16666667f;
constexpr float kHalfSqrt2 = 0.70710677f;

// (x, y, z, w) assembled in registers (a load from a scalar array would stall on store forwarding)
Vec4 Make(float x, float y, float z, float w) { return Vec4(_mm_setr_ps(x, y, z, w)); }

// lanes (y, z, x, w) and (z, x, y, w) of a
Vec4 Yzx(Vec4 a) { return Vec4(_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(3, 0, 2, 1))); }
Vec4 Zxy(Vec4 a) { return Vec4(_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(3, 1, 0, 2))); }
// lane i of a in every lane
template <int i>
Vec4 Broadcast(Vec4 a) {
    return Vec4(_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(i, i, i, i)));
}

// lane i of a
template <int i>
float Lane(Vec4 a) {
    return _mm_cvtss_f32(Broadcast<i>(a).v);
}

// a x b in lanes 0 to 2
Vec4 Cross(Vec4 a, Vec4 b) { return Fnma(Zxy(a), Yzx(b), Yzx(a) * Zxy(b)); }

// a . b over lanes 0 to 2, the same sum in every lane
Vec4 Dot3(Vec4 a, Vec4 b) {
    const Vec4 ab = a * b;
    return (Broadcast<0>(ab) + Broadcast<1>(ab)) + Broadcast<2>(ab);
}

// lanes 0 to 2 all ones, lane 3 zero
Vec4 XyzMask() { return Vec4(_mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1))); }

Vec4 UnitAxis(int i) {
    alignas(16) static constexpr float kAxes[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    return Vec4::Load(kAxes[i]);
}

// cos of every lane for |x| of a few turns: x = k pi/2 + r with |r| <= pi/4 (pi/2 split in two
// parts so that r stays exact), then the Taylor polynomials of cos and sin in r, truncated
// below 1e-10, far under the float rounding of the callers.
Double4 Cos(Double4 x) {
    constexpr double kPiOver2Hi = 1.57079632673412561417e+00;
    constexpr double kPiOver2Lo = 6.07710050650619224932e-11;
    constexpr double kTwoOverPi = 6.36619772367581382433e-01;
    const Double4 k(_mm256_round_pd((x * Double4(kTwoOverPi)).v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
    const Double4 r = Fnma(k, Double4(kPiOver2Lo), Fnma(k, Double4(kPiOver2Hi), x));
    const Double4 r2 = r * r;
    const Double4 r4 = r2 * r2;
    // cos r = 1 - r^2/2! + r^4/4! - ... + r^12/12!, in pairs of terms (Estrin) for a short chain
    const Double4 cos01 = Fma(r2, Double4(-0.5), Double4(1.0));
    const Double4 cos23 = Fma(r2, Double4(-1.0 / 720.0), Double4(1.0 / 24.0));
    const Double4 cos45 = Fma(r2, Double4(-1.0 / 3628800.0), Double4(1.0 / 40320.0));
    const Double4 cosR = Fma(r4, Fma(r4, Fma(r4, Double4(1.0 / 479001600.0), cos45), cos23), cos01);
    // sin r = r (1 - r^2/3! + ... - r^10/11!)
    const Double4 sin01 = Fma(r2, Double4(-1.0 / 6.0), Double4(1.0));
    const Double4 sin23 = Fma(r2, Double4(-1.0 / 5040.0), Double4(1.0 / 120.0));
    const Double4 sin45 = Fma(r2, Double4(-1.0 / 39916800.0), Double4(1.0 / 362880.0));
    const Double4 sinR = r * Fma(r4, Fma(r4, sin45, sin23), sin01);
    // cos(k pi/2 + r) by the quadrant q = k mod 4: cos r, -sin r, -cos r, sin r
    const Double4 q = Fnma(Double4(4.0), Double4(_mm256_floor_pd((k * Double4(0.25)).v)), k);
    const Double4 half = Double4(_mm256_floor_pd((q * Double4(0.5)).v));
    const Double4 odd = Fnma(Double4(2.0), half, q) == Double4(1.0);
    const Double4 negative = (q == Double4(1.0)) | (q == Double4(2.0));
    return Select(odd, sinR, cosR) ^ (negative & Double4(-0.0));
}

// The three roots of the characteristic polynomial of the scaled matrix (diagonal a, b, c;
// off-diagonal d = a01, e = a02, f = a12), in the order of the trigonometric solution.
Vec4 TrigonometricEigenvalues(float a, float b, float c, float d, float e, float f) {
    // with the deviator S = A - (t/3) I: P = 3 J2(S) = 3/2 tr(S^2), Q = -27 J3(S) = -27 det(S)
    float P = a * a + b * b + c * c - a * b - a * c - b * c + 3.0f * (d * d + e * e + f * f);
    if (P < 0.0f) P = 0.0f;
    const float beta0 = 2.0f * a - b - c;
    const float beta1 = 2.0f * b - c - a;
    const float beta2 = 2.0f * c - a - b;
    const float Q = 9.0f * (f * f * beta0 + e * e * beta1 + d * d * beta2) - 54.0f * d * e * f - beta0 * beta1 * beta2;
    float phi = kHalfPi;
    if (std::fabs(Q) > FLT_EPSILON) {
        phi = std::atan(std::sqrt(std::max(4.0f * P * P * P - Q * Q, 0.0f)) / Q);
        if (Q < 0.0f) phi += kPi;
    }
    const float r = std::sqrt(4.0f * P);
    const float t = a + b + c;
    const float third = phi / 3.0f;
    // lambda = (t -+ r cos(angle)) / 3 for the angles phi/3, phi/3 - pi/3, phi/3 + pi/3
    const Vec4 cosines = ToFloat(Cos(ToDouble(Make(third, third - kThirdPi, third + kThirdPi, 0.0f))));
    const Vec4 signedR = Make(-r, r, r, 0.0f);
    return (Fma(signedR, cosines, Vec4(t)) / Vec4(3.0f)) & XyzMask();
}

// Eigenvectors of largest and middle eigenvalue of the general (non-diagonal) scaled matrix
// with columns col0..col2, for its descending eigenvalues lambda (broadcast in lanes): the best
// separated extreme eigenvalue's vector e spans the null space of A - la I, the other extreme
// one's vector v solves the 2x2 problem on the plane orthogonal to e. Without branches: the
// choices depend on the data and would be mispredicted.
void GeneralEigenvectors(const Vec4 (&col)[3], Vec4 lambda0, Vec4 lambda1, Vec4 lambda2, NdArray<Vec4, 3>& frame) {
    const Vec4 swapped = lambda0 - lambda1 < lambda1 - lambda2;
    const Vec4 la = Select(swapped, lambda2, lambda0);
    const Vec4 lb = Select(swapped, lambda0, lambda2);
    const Vec4 epsilon(FLT_EPSILON);
    const Vec4 tiny(FLT_MIN);

    // e: the largest of the cross products of the rows of B = A - la I (the first of equal ones)
    const Vec4 r0 = Fnma(la, UnitAxis(0), col[0]);
    const Vec4 r1 = Fnma(la, UnitAxis(1), col[1]);
    const Vec4 r2 = Fnma(la, UnitAxis(2), col[2]);
    const Vec4 c0 = Cross(r1, r2), c1 = Cross(r2, r0), c2 = Cross(r0, r1);
    const Vec4 n0 = Dot3(c0, c0), n1 = Dot3(c1, c1), n2 = Dot3(c2, c2);
    const Vec4 pick1 = n1 > n0;
    Vec4 best = Select(pick1, c1, c0);
    Vec4 bestNorm2 = Select(pick1, n1, n0);
    const Vec4 pick2 = n2 > bestNorm2;
    best = Select(pick2, c2, best);
    bestNorm2 = Select(pick2, n2, bestNorm2);
    const Vec4 degenerateE = bestNorm2 <= epsilon;
    const Vec4 e = Select(degenerateE, UnitAxis(0), best / (Sqrt(bestNorm2) + tiny));

    // u = e x (axis of e's smallest |component|, the first of equal ones), unit; w = e x u. The
    // axis and the direction of u follow from the unnormalised e already.
    const Vec4 direction = Select(degenerateE, UnitAxis(0), best);
    const Vec4 m = Abs(direction);
    const Vec4 lanes01 = Vec4(_mm_castsi128_ps(_mm_set_epi32(0, 0, -1, -1)));
    const Vec4 lane0 = Vec4(_mm_castsi128_ps(_mm_set_epi32(0, 0, 0, -1)));
    const Vec4 notAfterNext = Select(lanes01, m <= Yzx(m), m < Yzx(m));
    const Vec4 notAfterPrevious = Select(lane0, m <= Zxy(m), m < Zxy(m));
    const Vec4 axis = (notAfterNext & notAfterPrevious & XyzMask()) & Vec4(1.0f);
    // the unit u and w are uRaw and wRaw times ku; the products below use the raw vectors and
    // take ku on afterwards, so that the square root and division overlap with them
    const Vec4 uRaw = Cross(direction, axis);
    const Vec4 wRaw = Cross(e, uRaw);
    const Vec4 ku = Vec4(1.0f) / (Sqrt(Dot3(uRaw, uRaw)) + tiny);

    // A restricted to span(u, w), minus lb: [[p, q], [q, s2]]; v from the null vector of its
    // larger row, (1, 0) when both rows vanish
    const Vec4 Au = Fma(col[2], Broadcast<2>(uRaw), Fma(col[1], Broadcast<1>(uRaw), col[0] * Broadcast<0>(uRaw)));
    const Vec4 Aw = Fma(col[2], Broadcast<2>(wRaw), Fma(col[1], Broadcast<1>(wRaw), col[0] * Broadcast<0>(wRaw)));
    const Vec4 ku2 = ku * ku;
    const Vec4 p = Fma(ku2, Dot3(uRaw, Au), -lb);
    const Vec4 q = ku2 * Dot3(wRaw, Au);
    const Vec4 s2 = Fma(ku2, Dot3(wRaw, Aw), -lb);
    const Vec4 secondRow = q * q + s2 * s2 > p * p + q * q;
    Vec4 x = Select(secondRow, s2, -q);
    Vec4 y = Select(secondRow, -q, p);
    const Vec4 norm2 = x * x + y * y;
    const Vec4 degenerate = norm2 <= epsilon;
    x = Select(degenerate, Vec4(1.0f), x);
    y = Select(degenerate, Vec4(0.0f), y);
    // v = (x u + y w) / |(x, y)|, the scale again taken on after the cross product
    const Vec4 k = ku * Select(degenerate, Vec4(1.0f), Vec4(1.0f) / (Sqrt(norm2) + tiny));
    const Vec4 vRaw = Fma(y, wRaw, x * uRaw);
    const Vec4 mRaw = Cross(vRaw, e);

    // not swapped: (e, v x e, v); swapped: (v, v x e, -e)
    frame[0] = Select(swapped, vRaw * k, e);
    frame[1] = mRaw * k;
}

}  // namespace

void AnalyticalEigendecompSym3x3(NdArray<Simd<float, 4>, 2> matrix, Simd<float, 4>& eigenvalues,
                                 NdArray<Simd<float, 4>, 3>* eigenvectors) {
    // scale to an average entry magnitude of one, so that P^3 and Q^2 stay in range
    Vec4 diagonal = matrix[0] & XyzMask();
    Vec4 offDiagonal = matrix[1] & XyzMask();
    const Vec4 magnitudes = Abs(diagonal) + Abs(offDiagonal);
    const float s = std::max(((Lane<0>(magnitudes) + Lane<1>(magnitudes)) + Lane<2>(magnitudes)) * kOneSixth, FLT_MIN);
    diagonal = diagonal / Vec4(s);
    offDiagonal = offDiagonal / Vec4(s);
    const float a = Lane<0>(diagonal), b = Lane<1>(diagonal), c = Lane<2>(diagonal);
    const float d = Lane<0>(offDiagonal), e = Lane<1>(offDiagonal), f = Lane<2>(offDiagonal);

    const bool isDiagonal = AllLanes(Abs(offDiagonal) <= Vec4(FLT_EPSILON), 3);
    const Vec4 values = isDiagonal ? diagonal : TrigonometricEigenvalues(a, b, c, d, e, f);

    // stable descending sort of three values (the trigonometric order is nearly always the same,
    // so these branches predict well)
    float lambda[3] = {Lane<0>(values), Lane<1>(values), Lane<2>(values)};
    int index[3] = {0, 1, 2};
    const auto order = [&](int i, int j) {
        if (lambda[j] > lambda[i]) {
            std::swap(lambda[i], lambda[j]);
            std::swap(index[i], index[j]);
        }
    };
    order(0, 1);
    order(1, 2);
    order(0, 1);

    if (eigenvectors) {
        NdArray<Vec4, 3>& frame = *eigenvectors;
        if (isDiagonal) {
            frame[0] = UnitAxis(index[0]);
            frame[1] = UnitAxis(index[1]);
        } else {
            // columns of the scaled matrix: (a, d, e), (d, b, f), (e, f, c)
            const Vec4 col[3] = {Make(a, d, e, 0.0f), Make(d, b, f, 0.0f), Make(e, f, c, 0.0f)};
            GeneralEigenvectors(col, Vec4(lambda[0]), Vec4(lambda[1]), Vec4(lambda[2]), frame);
        }
        frame[2] = Cross(frame[0], frame[1]);
    }
    eigenvalues = Make(lambda[0], lambda[1], lambda[2], 0.0f) * Vec4(s);
}

void TransportOutputOfLieJacobian(Simd<float, 4> omega,
                                  Matrix<float, 3, -1, krylov::Direction::RowMajor, krylov::Ownership::View, 0> J) {
    using namespace ::tavik::details;
    const NdArray<float, 3, 3> M = InverseLeftJacobian({omega[0], omega[1], omega[2]});
    // T = M^T as three columns (T(k, j) = M(j, k)), so that C = J^T T and J becomes T^T J = M J
    alignas(16) float T[12];
    for (int j = 0; j < 3; ++j) Vec4::Set(M[j][0], M[j][1], M[j][2], 0.0f).Store(T + 4 * j);
    const int n = J.Cols();
    // C in pieces of whole 32-row blocks, each entry M_k0 g0 + M_k1 g1 + M_k2 g2 as one fused chain
    constexpr int kPiece = 128;
    float C[3 * kPiece];
    for (int first = 0; first < n; first += kPiece) {
        const int m = std::min(kPiece, n - first);
        float* g = J.data() + first;
        DirectProductSimdAlongM<float>(DestinationAccessor<DestOp::Store, Accessor<float, 3, 1>>(Accessor<float, 3, 1>(C)),
                                       Accessor<const float, 1, -1>(g, n), Accessor<const float, 1, 4>(T),
                                       IntOrEmpty<-1>(m), IntOrEmpty<3>(), IntOrEmpty<3>(), Multiplier<void>());
        for (int c = 0; c < m; ++c)
            for (int k = 0; k < 3; ++k) g[ptrdiff_t(k) * n + c] = C[3 * c + k];
    }
}

namespace details {

Quaternion RotationMatrixToQuaternion(const NdArray<float, 3, 3>& R) {
    const auto [axis, angle] = MatrixToAxisAngleImpl(R, 0.001f);
    const float length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]) + 1.1754944e-38f;
    const double halfAngle = static_cast<double>(angle) * 0.5;
    const double s = std::sin(halfAngle);
    return {static_cast<float>(static_cast<double>(axis[0] / length) * s),
            static_cast<float>(static_cast<double>(axis[1] / length) * s),
            static_cast<float>(static_cast<double>(axis[2] / length) * s), static_cast<float>(std::cos(halfAngle))};
}

std::pair<NdArray<float, 3>, float> MatrixToAxisAngleImpl(const NdArray<float, 3, 3>& R, float tolerance) {
    const float c = std::clamp((R[0][0] + R[1][1] + R[2][2] - 1.0f) * 0.5f, -1.0f, 1.0f);
    const float theta = std::acos(c);
    if (std::fabs(theta) <= 1e-6f) return {{1.0f, 0.0f, 0.0f}, 0.0f};
    if (std::fabs(theta - kPi) > tolerance) {
        // the skew part of R is sin(theta) [axis]x
        const float k = 0.5f / std::sin(theta);
        return {{k * (R[2][1] - R[1][2]), k * (R[0][2] - R[2][0]), k * (R[1][0] - R[0][1])}, theta};
    }
    // near a half turn the skew part vanishes: R + R^T = 2 (2 axis axis^T - I) + O(pi - theta),
    // so the axis is read off the column of the largest diagonal term
    const float xx = (1.0f + R[0][0]) * 0.5f;
    const float yy = (1.0f + R[1][1]) * 0.5f;
    const float zz = (1.0f + R[2][2]) * 0.5f;
    const float xy = (R[0][1] + R[1][0]) * 0.25f;
    const float xz = (R[0][2] + R[2][0]) * 0.25f;
    const float yz = (R[1][2] + R[2][1]) * 0.25f;
    const auto root = [](float v) { return std::sqrt(std::min(1.0f, std::max(v, 0.0f))); };
    if (xx > yy && xx > zz) {
        if (tolerance > xx) return {{0.0f, kHalfSqrt2, kHalfSqrt2}, kPi};
        const float x = root(xx);
        return {{x, xy / x, xz / x}, kPi};
    }
    if (yy > zz) {
        if (tolerance > yy) return {{kHalfSqrt2, 0.0f, kHalfSqrt2}, kPi};
        const float y = root(yy);
        return {{xy / y, y, yz / y}, kPi};
    }
    if (tolerance > zz) return {{kHalfSqrt2, kHalfSqrt2, 0.0f}, kPi};
    const float z = root(zz);
    return {{xz / z, yz / z, z}, kPi};
}

}  // namespace details

// ---------------------------------------------------------------------------------------------
// above 4x4: the blocked dense factorizations

namespace details {

namespace {

// The inverse of the symmetric A through L D L^T with block sizes P/Q, into `out`; the status.
// InversePostTranspose writes A^-1 transposed into a row-major matrix, so a column-major `out` is
// handed over as the row-major view of its own storage, which for the symmetric A^-1 is A^-1.
template <LDLtEquilibration Equilibration, int P, int Q, typename MatA>
int LDLtInverseWith(const MatA& A, InverseOf<MatA>& out) {
    using T = typename MatA::ValueType;
    int status = 0;
    const LDLt<T, -1, -1, Equilibration, P, Q> ldlt(A, status);
    if constexpr (InverseOf<MatA>::kDirection == krylov::Direction::RowMajor) {
        ldlt.InversePostTranspose(out);
    } else {
        Matrix<T, -1, -1, krylov::Direction::RowMajor, krylov::Ownership::View, 0> transposed(out.data(), out.Cols(), out.Rows());
        ldlt.InversePostTranspose(transposed);
    }
    return status;
}

// The inverse of A through L U with block sizes P/Q, into `out`.
template <PermuteAlg Permute, int P, int Q, typename MatA>
void LuInverseWith(const MatA& A, InverseOf<MatA>& out) {
    using T = typename MatA::ValueType;
    const LU<T, -1, -1, Permute, P, Q> lu(A);
    if constexpr (std::is_same_v<InverseOf<MatA>, typename LU<T, -1, -1, Permute, P, Q>::InverseArg>) {
        lu.Inverse(out);
    } else {
        typename LU<T, -1, -1, Permute, P, Q>::InverseArg X;
        X.Resize(A.Rows(), A.Rows());
        lu.Inverse(X);
        out = X;
    }
}

}  // namespace

template <LDLtEquilibration Equilibration, typename MatA>
int LDLtInverse(const MatA& A, InverseOf<MatA>& out) {
    return A.Rows() < 100 ? LDLtInverseWith<Equilibration, 4, 4>(A, out) : LDLtInverseWith<Equilibration, 24, 6>(A, out);
}

// LDLtInverseWith on a kept factorization object: the same copy, factorization and inverse.
template <typename Scalar, int P, int Q>
int LDLtInverseReusing(const Matrix<Scalar, -1, -1>& A, LDLt<Scalar, -1, -1, LDLtEquilibration::None, P, Q>& ldlt,
                       typename LDLt<Scalar, -1, -1, LDLtEquilibration::None, P, Q>::PanelMatrix& panel,
                       Matrix<Scalar, -1, -1>& out) {
    const int n = A.Rows();
    ldlt.n = n;
    if (ldlt.factors.Rows() != n || ldlt.factors.Cols() != n) ldlt.factors.Resize(n, n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) ldlt.factors(i, j) = A(i, j);
    ldlt.Factorize(true);
    Matrix<Scalar, -1, -1, krylov::Direction::RowMajor, krylov::Ownership::View, 0> transposed(out.data(), out.Cols(),
                                                                                              out.Rows());
    ldlt.InversePostTranspose(transposed, panel);
    return ldlt.status;
}

template <PermuteAlg Permute, typename MatA>
void LuInverse(const MatA& A, InverseOf<MatA>& out) {
    if (A.Rows() < 100) LuInverseWith<Permute, 8, 8>(A, out);
    else LuInverseWith<Permute, 24, 6>(A, out);
}

}  // namespace details

template <typename Scalar>
void SymInverseInto(const Matrix<Scalar, -1, -1>& A, SymInverseStorage<Scalar>& storage, Matrix<Scalar, -1, -1>& out) {
    if (out.Rows() != A.Rows() || out.Cols() != A.Cols()) out.Resize(A.Rows(), A.Cols());
    if (!details::IsSquareForInverse(A)) {
        out.SetZero();
        return;
    }
    if (details::ClosedFormInverse(A, out, A.Rows())) return;
    const int status = A.Rows() < 100 ? details::LDLtInverseReusing(A, storage.small, storage.smallPanel, out)
                                      : details::LDLtInverseReusing(A, storage.large, storage.largePanel, out);
    if (status != 0) out.SetZero();
}

template void SymInverseInto<float>(const Matrix<float, -1, -1>&, SymInverseStorage<float>&, Matrix<float, -1, -1>&);
template void SymInverseInto<double>(const Matrix<double, -1, -1>&, SymInverseStorage<double>&,
                                     Matrix<double, -1, -1>&);

namespace details {

template <typename MatA>
typename MatA::ValueType LuDeterminant(const MatA& A) {
    return LU<typename MatA::Scalar, -1, -1, PermuteAlg::None, 24, 6>(A).ScalarDeterminant();
}

using ColMajorF = Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>;
using RowMajorF = Matrix<float, -1, -1, krylov::Direction::RowMajor, krylov::Ownership::Owner, 0>;
using ColMajorViewF = Matrix<const float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
using ColMajorD = Matrix<double, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>;
using RowMajorD = Matrix<double, -1, -1, krylov::Direction::RowMajor, krylov::Ownership::Owner, 0>;

template int LDLtInverse<LDLtEquilibration::None, ColMajorF>(const ColMajorF&, InverseOf<ColMajorF>&);
template int LDLtInverse<LDLtEquilibration::None, RowMajorF>(const RowMajorF&, InverseOf<RowMajorF>&);
template int LDLtInverse<LDLtEquilibration::None, ColMajorViewF>(const ColMajorViewF&, InverseOf<ColMajorViewF>&);
template int LDLtInverse<LDLtEquilibration::None, ColMajorD>(const ColMajorD&, InverseOf<ColMajorD>&);
template int LDLtInverse<LDLtEquilibration::None, RowMajorD>(const RowMajorD&, InverseOf<RowMajorD>&);
template void LuInverse<PermuteAlg::None, RowMajorF>(const RowMajorF&, InverseOf<RowMajorF>&);
template float LuDeterminant<ColMajorF>(const ColMajorF&);
template float LuDeterminant<RowMajorF>(const RowMajorF&);
template float LuDeterminant<ColMajorViewF>(const ColMajorViewF&);
template double LuDeterminant<ColMajorD>(const ColMajorD&);
template double LuDeterminant<RowMajorD>(const RowMajorD&);

}  // namespace details

}  // namespace tavik
