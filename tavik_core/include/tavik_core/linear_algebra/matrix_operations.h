#pragma once
// Dense inverses and determinants (closed forms up to 4x4, the dense factorizations above), the
// closed-form symmetric 3x3 eigendecomposition and rotation helpers on packed 4-lane vectors.
//
// The closed forms read and write entries by storage position (column-major reading of the
// storage): inverse and determinant commute with transposition, so one formula serves both
// storage orders. A 1x1 to 4x4 matrix is singular exactly when its determinant compares equal to
// zero; then "Matrix is numerically singular (%e)" is logged on the Error channel and the result
// is the zero matrix.
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/linear_algebra/ldlt.h>
#include <tavik_core/linear_algebra/lu.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/log.h>
#include <tavik_core/utils/rotation_vector.h>
#include <tavik_core/utils/simd.h>

#include <cmath>
#include <type_traits>
#include <utility>
#include <variant>

namespace tavik {

namespace details {

// The owning matrix an inverse of M comes back in: M's scalar without const, sizes and direction.
template <typename M>
using InverseOf = Matrix<typename M::ValueType, M::kRows, M::kCols, M::kDirection, krylov::Ownership::Owner, 0>;

}  // namespace details

// The inverse of the symmetric square matrix A (any size, direction, ownership): closed forms up
// to 4x4, a dense L D L^T factorization above; the zero matrix when A is singular or the
// factorization fails. A non-square A is a failed check and gives a zero matrix of its shape.
template <typename MatA>
    requires details::kIsDenseMatrix<MatA>
details::InverseOf<MatA> SymInverse(const MatA& A);

// The factorization storage SymInverseInto keeps from one call to the next.
template <typename Scalar>
struct SymInverseStorage {
    using Small = LDLt<Scalar, -1, -1, LDLtEquilibration::None, 4, 4>;  // below 100 rows
    using Large = LDLt<Scalar, -1, -1, LDLtEquilibration::None, 24, 6>;
    Small small;
    typename Small::PanelMatrix smallPanel;
    Large large;
    typename Large::PanelMatrix largePanel;
};

// out = SymInverse(A), bit for bit, for a column-major A of run-time size: `out` is resized only
// when its shape differs and the factorization runs in `storage`, so a repeated call for
// matrices of one size allocates nothing.
template <typename Scalar>
void SymInverseInto(const Matrix<Scalar, -1, -1>& A, SymInverseStorage<Scalar>& storage, Matrix<Scalar, -1, -1>& out);

// The inverse of the square matrix A: closed forms up to 4x4 (zero when singular), a dense LU
// factorization without exchanges above, whose result is taken as it is. A non-square A as in
// SymInverse.
template <typename MatA>
    requires details::kIsDenseMatrix<MatA>
details::InverseOf<MatA> Inverse(const MatA& A);

// The determinant of A; 0 when A is not square. Above 4x4 from a dense LU factorization, which
// warns when the value overflows.
template <typename MatA>
    requires details::kIsDenseMatrix<MatA>
typename MatA::ValueType Determinant(const MatA& A);

// ---------------------------------------------------------------------------------------------
// Diagonal and block-diagonal extraction: the diagonal, or the B x B blocks along it, of the
// operators the relaxation preconditioners accept (dense, compressed rows, block-sparse 3 and 4,
// owning or view, a view variant, one actor's pseudo-matrix), their batched inversion and the
// block-diagonal product. None changes its operand; blocks are column-major. The definitions
// live in matrix_operations_diagonal_inl.h and the float and double instances are compiled once.

template <typename Scalar>
struct ActorPseudoMatrix;

// Reciprocal of every value, in parallel chunks of at least 8192 ("Inverts"); no test for zero,
// so a zero becomes an infinity of its sign.
template <typename T>
void ArrayInverts(Span<T> values);

namespace krylov {

// A B x B diagonal block by columns; B = -1 an n x n one from the default allocator.
template <typename T, int B>
using DiagonalBlock = Matrix<T, B, B, Direction::ColMajor, Ownership::Owner, 0>;

namespace details {

template <typename M>
inline constexpr bool kIsPseudo = false;
template <typename S>
inline constexpr bool kIsPseudo<ActorPseudoMatrix<S>> = true;

// (the pseudo-matrix is tested first: it may still be incomplete here)
template <typename M>
struct OperandScalarOf;
template <typename M>
    requires(!kIsPseudo<M> && tavik::details::kIsDenseMatrix<M>)
struct OperandScalarOf<M> {
    using type = typename M::ValueType;
};
template <typename M>
    requires(!kIsPseudo<M> && !tavik::details::kIsDenseMatrix<M> && requires { typename M::ScalarType; })
struct OperandScalarOf<M> {
    using type = std::remove_const_t<typename M::ScalarType>;
};
template <typename First, typename... Rest>
struct OperandScalarOf<std::variant<First, Rest...>> : OperandScalarOf<First> {};
template <typename S>
struct OperandScalarOf<ActorPseudoMatrix<S>> {
    using type = S;
};

}  // namespace details

// The scalar of an operand, without const.
template <typename M>
using OperandScalar = typename details::OperandScalarOf<M>::type;

// diag[j] = A(j, j) for j < min(rows, columns) (a block-sparse operand: up to BS min(block rows,
// block columns)); an entry not stored reads 0 and later entries of diag are not written. Of an
// actor pseudo-matrix: the actor matrix's diagonal plus that of every coupling block lying on
// the actor's diagonal, over their overlap (a coupling that reaches into the actor's square off
// the diagonal is a failed check, "Unsupported interaction matrix layout.").
template <typename T, typename M>
void ExtractDiagonal(const M& A, Span<T> diag);

// The n x n block whose first row and column is i, as a B x B block whose entries beyond n are
// zero (B = 3, 4; 1 <= n <= B), or as an n x n block (B = -1, any n >= 0, no storage for 0).
// Unstored entries read 0; i + n <= rows. Of an actor pseudo-matrix (B = 3, 4; i actor-local):
// the actor matrix's block plus the parts of the coupling blocks on the actor's diagonal that
// fall in it.
template <int B, typename M>
DiagonalBlock<OperandScalar<M>, B> GetBlockDiagonal(const M& A, int i, int n);

// blocks[k] = GetBlockDiagonal<B>(A, B k, B) for k < rows(A) / B, in parallel chunks
// ("ExtractBlockDiagonal", at least 1024 blocks of 3 x 3 or 576 of 4 x 4); blocks holds at least
// that many. Rows past the last whole block get none.
template <typename T, int B, typename M>
void ExtractBlockDiagonal(const M& A, Span<DiagonalBlock<T, B>> blocks);

// Each block replaced by its inverse, in parallel chunks ("BatchedInverse", at least 555 blocks
// of 3 x 3 or 234 of 4 x 4); a block whose determinant is exactly zero becomes the zero block
// and logs "Matrix is numerically singular (%e)" on the Error channel.
template <typename T, int B>
void BatchedInverse(Span<DiagonalBlock<T, B>> blocks);

// out[B b + r] = sum_j blocks[b](r, j) in[B b + j], fused from zero in ascending j, for
// b < rows(in) / B; later entries of out are not written. in and out may share storage (an
// in that partly overlaps out is copied first).
template <typename T, int B>
void ApplyBlockDiagonal(Span<const DiagonalBlock<T, B>> blocks,
                        Matrix<const T, -1, 1, Direction::ColMajor, Ownership::View, 0> in,
                        Matrix<T, -1, 1, Direction::ColMajor, Ownership::View, 0> out);

}  // namespace krylov

// Replaces every row g of the N x 3 view J by g Jl(omega), Jl the left Jacobian of the rotation
// group at the rotation vector omega (lanes 0 to 2): a gradient with respect to a small rotation
// applied on the left of exp(omega) becomes one with respect to omega itself.
template <int Rows, krylov::Direction Dir, int LeadDim>
void TransportInputOfLieJacobian(Simd<float, 4> omega, Matrix<float, Rows, 3, Dir, krylov::Ownership::View, LeadDim> J);

// Replaces every column g of the 3 x N row-major view J by Jl(omega)^-1 g: a derivative with
// respect to omega itself becomes one with respect to a small rotation applied on the left of
// exp(omega). The undo of TransportInputOfLieJacobian on the other side of a product. Each entry
// is one fused chain over the three rows of its column.
void TransportOutputOfLieJacobian(Simd<float, 4> omega,
                                  Matrix<float, 3, -1, krylov::Direction::RowMajor, krylov::Ownership::View, 0> J);

// Eigenvalues of the symmetric 3x3 matrix given as {diagonal (a00, a11, a22), off-diagonal
// (a01, a02, a12)} (lane 3 of both ignored), descending, in lanes 0 to 2 (lane 3 zero). When
// `eigenvectors` is not null, element k receives the unit eigenvector of eigenvalue k; the three
// form a right-handed frame. No iteration, no failure.
void AnalyticalEigendecompSym3x3(NdArray<Simd<float, 4>, 2> matrix, Simd<float, 4>& eigenvalues,
                                 NdArray<Simd<float, 4>, 3>* eigenvectors);

// A dense column-major copy (default allocator) of an operator in any of its four storage forms:
// stored entries set, all others zero; an operator without offsets gives 0 rows and no storage.
Matrix<float, -1, -1> ToMatrix(const MatrixViewVariant<float>& matrix);
Matrix<double, -1, -1> ToMatrix(const MatrixViewVariant<double>& matrix);
// The same into `out`: a dense form is copied into out's storage when its shape agrees.
void ToMatrixInto(const MatrixViewVariant<float>& matrix, Matrix<float, -1, -1>& out);
void ToMatrixInto(const MatrixViewVariant<double>& matrix, Matrix<double, -1, -1>& out);
// The per-form copies: B BlockRows() x B BlockCols(), and Rows() x Cols(); a block or column
// listed twice in a row keeps its later value.
Matrix<float, -1, -1> ToMatrix(const BlockSparseMatrixView<float const, 3>& matrix);
Matrix<float, -1, -1> ToMatrix(const BlockSparseMatrixView<float const, 4>& matrix);
Matrix<float, -1, -1> ToMatrix(const SparseMatrixView<float const>& matrix);
// The same into `out`, whose storage is kept when the element count agrees.
void ToMatrixInto(const BlockSparseMatrixView<float const, 3>& matrix, Matrix<float, -1, -1>& out);
void ToMatrixInto(const BlockSparseMatrixView<float const, 4>& matrix, Matrix<float, -1, -1>& out);
void ToMatrixInto(const SparseMatrixView<float const>& matrix, Matrix<float, -1, -1>& out);
// The same for the owning forms.
Matrix<float, -1, -1> ToMatrix(const BlockSparseMatrix<float, 3>& matrix);
Matrix<float, -1, -1> ToMatrix(const BlockSparseMatrix<float, 4>& matrix);
Matrix<float, -1, -1> ToMatrix(const SparseMatrix<float>& matrix);

namespace details {

// Write the inverse of the 2x2, 3x3 or 4x4 matrix A into `out` (owning, same size; A may have
// any direction, `out` need not share it) with one division; A and `out` must not overlap.
template <typename MatA, typename MatOut>
void Inverse2x2(const MatA& A, MatOut& out);
template <typename MatA, typename MatOut>
void Inverse3x3(const MatA& A, MatOut& out);
template <typename MatA, typename MatOut>
void Inverse4x4(const MatA& A, MatOut& out);

// The dense factorization paths above 4x4 (with the factorizations of ldlt.h and lu.h): the inverse
// of symmetric A by L D L^T (block sizes 4/4 below 100 rows, 24/6 from 100 on), returning the
// factorization status (0 = success); the inverse of A by LU (8/8 below 100 rows, 24/6 above);
// the determinant of A from an LU factorization (24/6).
template <LDLtEquilibration Equilibration, typename MatA>
int LDLtInverse(const MatA& A, InverseOf<MatA>& out);
template <PermuteAlg Permute, typename MatA>
void LuInverse(const MatA& A, InverseOf<MatA>& out);
template <typename MatA>
typename MatA::ValueType LuDeterminant(const MatA& A);

// Axis and angle (radians, in [0, pi]) of the rotation R (R[i][j]: row i, column j). The axis
// is not renormalised. An angle of at most 1e-6 gives axis (1, 0, 0) and angle 0; an angle
// within `tolerance` of pi gives angle pi and the axis from the symmetric part of R.
std::pair<NdArray<float, 3>, float> MatrixToAxisAngleImpl(const NdArray<float, 3, 3>& R, float tolerance);

// The quaternion of the rotation R: MatrixToAxisAngleImpl with tolerance 0.001, the axis divided
// by its length plus 1.1754944e-38, then (axis sin(angle/2), cos(angle/2)) in double, stored as float.
Quaternion RotationMatrixToQuaternion(const NdArray<float, 3, 3>& R);

// Logs "Matrix is numerically singular (%e)" with the determinant on the Error channel, when on.
[[gnu::cold, gnu::noinline]] inline void LogSingularMatrix(double determinant) {
    TAVIK_LOG(LogChannel::Error, "Matrix is numerically singular (%e)", determinant);
}

// ---------------------------------------------------------------------------------------------
// implementation

// Entry (i, j) of the column-major reading of the storage of a matrix whose direction is Dir.
template <krylov::Direction Dir, typename M>
decltype(auto) StoredEntry(M& m, int i, int j) {
    if constexpr (Dir == krylov::Direction::ColMajor) return m(i, j);
    else return m(j, i);
}

// x y - z w with z w fused (as the vector kernels do, so that a determinant and the one an
// inverse tests agree bit for bit)
template <typename T>
T Cross2(T x, T y, T z, T w) {
    return std::fma(-z, w, x * y);
}

// The square size fixed by M's type, or -1 when it is held at run time.
template <typename M>
inline constexpr int kFixedOrder = M::kRows > 0 ? M::kRows : M::kCols;

// The twelve 2x2 minors of a 4x4 matrix a (column-major reading): s of rows 0 and 1, c of
// rows 2 and 3, one per pair of columns, c in the order complementary to s.
template <typename T>
struct Minors4x4 {
    T s[6];
    T c[6];

    explicit Minors4x4(const T (&a)[4][4]) {
        s[0] = Cross2(a[0][0], a[1][1], a[1][0], a[0][1]);
        s[1] = Cross2(a[0][0], a[1][2], a[1][0], a[0][2]);
        s[2] = Cross2(a[0][0], a[1][3], a[1][0], a[0][3]);
        s[3] = Cross2(a[0][1], a[1][2], a[1][1], a[0][2]);
        s[4] = Cross2(a[0][1], a[1][3], a[1][1], a[0][3]);
        s[5] = Cross2(a[0][2], a[1][3], a[1][2], a[0][3]);
        c[5] = Cross2(a[2][2], a[3][3], a[3][2], a[2][3]);
        c[4] = Cross2(a[2][1], a[3][3], a[3][1], a[2][3]);
        c[3] = Cross2(a[2][1], a[3][2], a[3][1], a[2][2]);
        c[2] = Cross2(a[2][0], a[3][3], a[3][0], a[2][3]);
        c[1] = Cross2(a[2][0], a[3][2], a[3][0], a[2][2]);
        c[0] = Cross2(a[2][0], a[3][1], a[3][0], a[2][1]);
    }

    // Laplace expansion along rows 0 and 1: s0 c5 - s1 c4 + s2 c3 + s3 c2 - s4 c1 + s5 c0
    T Determinant() const {
        T det = s[0] * c[5];
        det = std::fma(-s[1], c[4], det);
        det = std::fma(s[2], c[3], det);
        det = std::fma(s[3], c[2], det);
        det = std::fma(-s[4], c[1], det);
        return std::fma(s[5], c[0], det);
    }
};

// The N x N entries of A in the column-major reading of its storage, as plain values.
template <int N, typename MatA, typename T>
void LoadStored(const MatA& A, T (&a)[N][N]) {
#pragma GCC unroll 4
    for (int i = 0; i < N; ++i)
#pragma GCC unroll 4
        for (int j = 0; j < N; ++j) a[i][j] = T(StoredEntry<MatA::kDirection>(A, i, j));
}

// Writes b (column-major reading, the reading of A's storage) into out.
template <int N, krylov::Direction Dir, typename MatOut, typename T>
void StoreStored(const T (&b)[N][N], MatOut& out) {
#pragma GCC unroll 4
    for (int i = 0; i < N; ++i)
#pragma GCC unroll 4
        for (int j = 0; j < N; ++j) StoredEntry<Dir>(out, i, j) = b[i][j];
}

template <typename T>
T Determinant2x2(const T (&a)[2][2]) {
    return Cross2(a[0][0], a[1][1], a[0][1], a[1][0]);
}

// expansion along the first stored line (column 0 of the reading)
template <typename T>
T Determinant3x3(const T (&a)[3][3]) {
    const T c0 = Cross2(a[1][1], a[2][2], a[2][1], a[1][2]);
    const T c1 = Cross2(a[2][1], a[0][2], a[0][1], a[2][2]);
    const T c2 = Cross2(a[0][1], a[1][2], a[1][1], a[0][2]);
    return std::fma(c2, a[2][0], std::fma(c1, a[1][0], c0 * a[0][0]));
}

template <typename MatA, typename MatOut>
[[gnu::always_inline]] inline void Inverse2x2(const MatA& A, MatOut& out) {
    using T = typename MatOut::ValueType;
    T a[2][2];
    LoadStored<2>(A, a);
    const T det = Determinant2x2(a);
    if (det == T(0)) [[unlikely]] {
        LogSingularMatrix(double(det));
        out.SetZero();
        return;
    }
    const T invDet = T(1) / det;
    const T b[2][2] = {{a[1][1] * invDet, -a[0][1] * invDet}, {-a[1][0] * invDet, a[0][0] * invDet}};
    StoreStored<2, MatA::kDirection>(b, out);
}

// Lane permutations of four-lane vectors for the 4x4 inverse: float in SSE, double in AVX.
template <typename T>
struct Lanes4;

template <>
struct Lanes4<float> {
    using V = Simd<float, 4>;
    // (x1, x0, x3, x2)
    static V SwapPairs(V x) { return V(_mm_shuffle_ps(x.v, x.v, _MM_SHUFFLE(2, 3, 0, 1))); }
    // (x2, x2, x0, x0)
    static V HighThenLow(V x) { return V(_mm_shuffle_ps(x.v, x.v, _MM_SHUFFLE(0, 0, 2, 2))); }
    // (1, -1, 1, -1)
    static V AlternatingSigns() { return V(_mm_setr_ps(1.0f, -1.0f, 1.0f, -1.0f)); }
    static void Transpose(V (&r)[4]) { _MM_TRANSPOSE4_PS(r[0].v, r[1].v, r[2].v, r[3].v); }
};

template <>
struct Lanes4<double> {
    using V = Simd<double, 4>;
    static V SwapPairs(V x) { return V(_mm256_permute_pd(x.v, 0b0101)); }
    static V HighThenLow(V x) { return V(_mm256_permute4x64_pd(x.v, _MM_SHUFFLE(0, 0, 2, 2))); }
    static V AlternatingSigns() { return V(_mm256_setr_pd(1.0, -1.0, 1.0, -1.0)); }
    static void Transpose(V (&r)[4]) {
        const __m256d t0 = _mm256_unpacklo_pd(r[0].v, r[1].v);
        const __m256d t1 = _mm256_unpackhi_pd(r[0].v, r[1].v);
        const __m256d t2 = _mm256_unpacklo_pd(r[2].v, r[3].v);
        const __m256d t3 = _mm256_unpackhi_pd(r[2].v, r[3].v);
        r[0] = V(_mm256_permute2f128_pd(t0, t2, 0x20));
        r[1] = V(_mm256_permute2f128_pd(t1, t3, 0x20));
        r[2] = V(_mm256_permute2f128_pd(t0, t2, 0x31));
        r[3] = V(_mm256_permute2f128_pd(t1, t3, 0x31));
    }
};

// Whether M holds its 3x3 entries as nine packed scalars of type T.
template <typename M, typename T>
inline constexpr bool kPacked3x3 = std::is_same_v<std::remove_const_t<typename M::ValueType>, T> && M::kRows == 3 &&
                                   M::kCols == 3 &&
                                   (M::kLeadingDim == 0 || M::kLeadingDim == 3);

// Inverse3x3 over nine packed scalars: storage entry k of the adjugate is x y - z w with z w fused,
// its four factors taken from the storage by lane permutations (float: eight lanes of entries 0-7
// or 1-8; double: two four-lane groups of overlapping windows, with a broadcast entry blended in
// where a window misses one), entry 8 on one lane; so every entry, the determinant and the quotient
// round as the scalar form's do. False, with `out` untouched, when the determinant is zero.
[[gnu::always_inline]] inline bool Inverse3x3Packed(const float* a, float* out, float& determinant) {
    const __m256 low = _mm256_loadu_ps(a), high = _mm256_loadu_ps(a + 1);
    const __m256 x = _mm256_permutevar8x32_ps(low, _mm256_setr_epi32(4, 2, 1, 5, 0, 2, 3, 1));
    const __m256 y = _mm256_permutevar8x32_ps(high, _mm256_setr_epi32(7, 6, 4, 5, 7, 2, 6, 5));
    const __m256 z = _mm256_permutevar8x32_ps(low, _mm256_setr_epi32(5, 1, 2, 3, 2, 0, 4, 0));
    const __m256 w = _mm256_permutevar8x32_ps(high, _mm256_setr_epi32(6, 7, 3, 7, 5, 4, 5, 6));
    const __m256 b = _mm256_fnmadd_ps(z, w, _mm256_mul_ps(x, y));
    const __m128 b8 = _mm_fnmadd_ss(_mm_load_ss(a + 1), _mm_load_ss(a + 3), _mm_mul_ss(_mm_load_ss(a), _mm_load_ss(a + 4)));
    // along the first stored line: entries 0, 3 and 6 of the adjugate times a00, a10, a20
    const __m128 b03 = _mm256_castps256_ps128(b), b47 = _mm256_extractf128_ps(b, 1);
    __m128 det = _mm_mul_ss(b03, _mm_load_ss(a));
    det = _mm_fmadd_ss(_mm_permute_ps(b03, 3), _mm_load_ss(a + 1), det);
    det = _mm_fmadd_ss(_mm_permute_ps(b47, 2), _mm_load_ss(a + 2), det);
    determinant = _mm_cvtss_f32(det);
    if (determinant == 0.0f) [[unlikely]] return false;
    const __m128 invDet = _mm_div_ss(_mm_set_ss(1.0f), det);
    _mm256_storeu_ps(out, _mm256_mul_ps(b, _mm256_broadcastss_ps(invDet)));
    _mm_store_ss(out + 8, _mm_mul_ss(b8, invDet));
    return true;
}

// Lanes (l0, l1, l2, l3) of the four doubles v.
template <int L0, int L1, int L2, int L3>
__m256d Pick(__m256d v) {
    return _mm256_permute4x64_pd(v, L0 | (L1 << 2) | (L2 << 4) | (L3 << 6));
}

[[gnu::always_inline]] inline bool Inverse3x3Packed(const double* a, double* out, double& determinant) {
    const __m256d w0 = _mm256_loadu_pd(a), w1 = _mm256_loadu_pd(a + 1), w4 = _mm256_loadu_pd(a + 4),
                  w5 = _mm256_loadu_pd(a + 5);
    const __m256d a3 = _mm256_broadcast_sd(a + 3), a4 = _mm256_broadcast_sd(a + 4), a5 = _mm256_broadcast_sd(a + 5),
                  a8 = _mm256_broadcast_sd(a + 8);
    // entries 0-3: x = a(4, 2, 1, 5), y = a(8, 7, 5, 6), z = a(5, 1, 2, 3), w = a(7, 8, 4, 8)
    // (the picks are named first: the blends may be macros, which split template arguments)
    const __m256d p1 = Pick<3, 1, 0, 0>(w1), p4 = Pick<3, 0, 0, 0>(w4);
    const __m256d x0 = _mm256_blend_pd(p1, a5, 0b1000), y0 = Pick<3, 2, 0, 1>(w5);
    const __m256d z0 = _mm256_blend_pd(w0, a5, 0b0001), s0 = _mm256_blend_pd(p4, a8, 0b1010);
    // entries 4-7: x = a(0, 2, 3, 1), y = a(8, 3, 7, 6), z = a(2, 0, 4, 0), w = a(6, 5, 6, 7)
    const __m256d p5 = Pick<3, 0, 2, 1>(w5), p0 = Pick<2, 0, 0, 0>(w0);
    const __m256d x1 = Pick<0, 2, 3, 1>(w0), y1 = _mm256_blend_pd(p5, a3, 0b0010);
    const __m256d z1 = _mm256_blend_pd(p0, a4, 0b0100), s1 = Pick<2, 1, 2, 3>(w4);
    const __m256d b03 = _mm256_fnmadd_pd(z0, s0, _mm256_mul_pd(x0, y0));
    const __m256d b47 = _mm256_fnmadd_pd(z1, s1, _mm256_mul_pd(x1, y1));
    const __m128d b8 = _mm_fnmadd_sd(_mm_load_sd(a + 1), _mm_load_sd(a + 3), _mm_mul_sd(_mm_load_sd(a), _mm_load_sd(a + 4)));
    const __m128d b23 = _mm256_extractf128_pd(b03, 1);
    __m128d det = _mm_mul_sd(_mm256_castpd256_pd128(b03), _mm_load_sd(a));
    det = _mm_fmadd_sd(_mm_unpackhi_pd(b23, b23), _mm_load_sd(a + 1), det);
    det = _mm_fmadd_sd(_mm256_extractf128_pd(b47, 1), _mm_load_sd(a + 2), det);
    determinant = _mm_cvtsd_f64(det);
    if (determinant == 0.0) [[unlikely]] return false;
    const __m128d inverse = _mm_div_sd(_mm_set_sd(1.0), det);
    const __m256d invDet = _mm256_broadcastsd_pd(inverse);
    _mm256_storeu_pd(out, _mm256_mul_pd(b03, invDet));
    _mm256_storeu_pd(out + 4, _mm256_mul_pd(b47, invDet));
    _mm_store_sd(out + 8, _mm_mul_sd(b8, inverse));
    return true;
}

// (the closed forms are inlined into their callers' loops: a call costs as much as the work)
template <typename MatA, typename MatOut>
[[gnu::always_inline]] inline void Inverse3x3(const MatA& A, MatOut& out) {
    using T = typename MatOut::ValueType;
    if constexpr (kPacked3x3<MatA, T> && kPacked3x3<MatOut, T> && MatA::kDirection == MatOut::kDirection) {
        // the scalar form below would be gathered into vectors lane by lane
        T det;
        if (!Inverse3x3Packed(A.data(), out.data(), det)) [[unlikely]] {
            LogSingularMatrix(double(det));
            out.SetZero();
        }
    } else {
        T a[3][3];
        LoadStored<3>(A, a);
        // adjugate: b(i, j) is the cofactor of a(j, i)
        const T b[3][3] = {{Cross2(a[1][1], a[2][2], a[2][1], a[1][2]), Cross2(a[2][1], a[0][2], a[0][1], a[2][2]),
                            Cross2(a[0][1], a[1][2], a[1][1], a[0][2])},
                           {Cross2(a[2][0], a[1][2], a[1][0], a[2][2]), Cross2(a[0][0], a[2][2], a[2][0], a[0][2]),
                            Cross2(a[1][0], a[0][2], a[0][0], a[1][2])},
                           {Cross2(a[1][0], a[2][1], a[2][0], a[1][1]), Cross2(a[2][0], a[0][1], a[0][0], a[2][1]),
                            Cross2(a[0][0], a[1][1], a[1][0], a[0][1])}};
        const T det = std::fma(b[0][2], a[2][0], std::fma(b[0][1], a[1][0], b[0][0] * a[0][0]));
        if (det == T(0)) [[unlikely]] {
            LogSingularMatrix(double(det));
            out.SetZero();
            return;
        }
        const T invDet = T(1) / det;
#pragma GCC unroll 3
        for (int i = 0; i < 3; ++i)
#pragma GCC unroll 3
            for (int j = 0; j < 3; ++j) StoredEntry<MatA::kDirection>(out, i, j) = b[i][j] * invDet;
    }
}

// The 4x4 inverse with one stored line per vector: x_j = line j of the reading, X_j its pairs
// swapped. For the column pair p = (j, k), x_j X_k - X_j x_k = (s_p, -s_p, c_p, -c_p) holds the
// minor of rows 0-1 and of rows 2-3 at once, and M_p = (c_p, c_p, s_p, s_p). Row i of the
// adjugate is then three products X M with alternating signs per lane.
template <typename MatA, typename MatOut>
[[gnu::always_inline]] inline void Inverse4x4(const MatA& A, MatOut& out) {
    using T = typename MatOut::ValueType;
    using L = Lanes4<T>;
    using V = typename L::V;
    constexpr krylov::Direction kDir = MatA::kDirection;
    V x[4], X[4];
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        x[j] = V::LoadUnaligned(&StoredEntry<kDir>(A, 0, j));
        X[j] = L::SwapPairs(x[j]);
    }
    const auto minors = [&](int j, int k) { return Fnma(X[j], x[k], x[j] * X[k]); };
    const V d0 = minors(0, 1), d1 = minors(0, 2), d2 = minors(0, 3), d3 = minors(1, 2), d4 = minors(1, 3), d5 = minors(2, 3);
    const V M0 = L::HighThenLow(d0), M1 = L::HighThenLow(d1), M2 = L::HighThenLow(d2);
    const V M3 = L::HighThenLow(d3), M4 = L::HighThenLow(d4), M5 = L::HighThenLow(d5);
    // Laplace expansion along rows 0 and 1: s0 c5 - s1 c4 + s2 c3 + s3 c2 - s4 c1 + s5 c0 in lane 0
    const V laplace = Fma(d5, M0, Fnma(d4, M1, Fma(d3, M2, Fma(d2, M3, Fnma(d1, M4, d0 * M5)))));
    const T det = laplace[0];
    if (det == T(0)) [[unlikely]] {
        LogSingularMatrix(double(det));
        out.SetZero();
        return;
    }
    // rows of the adjugate, lanes 1 and 3 still to be negated
    V b[4] = {Fma(X[3], M3, Fnma(X[2], M4, X[1] * M5)), Fnma(X[3], M1, Fnma(X[0], M5, X[2] * M2)),
              Fma(X[3], M0, Fnma(X[1], M2, X[0] * M4)), Fnma(X[2], M0, Fnma(X[0], M3, X[1] * M1))};
    const V scale = V(T(1) / det) * L::AlternatingSigns();
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) b[i] *= scale;
    // b[i] holds entries (i, 0..3) of the reading: a stored line of an output of the other
    // direction, a stored line after transposition for an output of A's direction
    constexpr bool kSameDirection = MatOut::kDirection == kDir;
    if constexpr (kSameDirection) L::Transpose(b);
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        T* line = kSameDirection ? &StoredEntry<kDir>(out, 0, i) : &StoredEntry<kDir>(out, i, 0);
        b[i].StoreUnaligned(line);
    }
}

// out = A^-1 for 1 <= n <= 4 in closed form; false for any other order.
template <typename MatA>
bool ClosedFormInverse(const MatA& A, InverseOf<MatA>& out, int n) {
    using T = typename MatA::ValueType;
    constexpr int kN = kFixedOrder<MatA>;
    static_assert(kN <= 4, "fixed sizes above 4x4 have no inverse here");
    if ((kN == -1 || kN == 1) && n == 1) {
        const T a00 = A(0, 0);
        if (a00 == T(0)) {
            LogSingularMatrix(double(a00));
            out(0, 0) = T(0);
        } else {
            out(0, 0) = T(1) / a00;
        }
        return true;
    }
    if constexpr (kN == -1 || kN == 2) {
        if (n == 2) {
            Inverse2x2(A, out);
            return true;
        }
    }
    if constexpr (kN == -1 || kN == 3) {
        if (n == 3) {
            Inverse3x3(A, out);
            return true;
        }
    }
    if constexpr (kN == -1 || kN == 4) {
        if (n == 4) {
            Inverse4x4(A, out);
            return true;
        }
    }
    return false;
}

// Whether A is square; otherwise a failed check (the closed forms would read past A's elements).
template <typename MatA>
bool IsSquareForInverse(const MatA& A) {
    static_assert(MatA::kRows == -1 || MatA::kCols == -1 || MatA::kRows == MatA::kCols, "only a square matrix has an inverse");
    TAVIK_ASSERT(A.Rows() == A.Cols(), "Inverse of a non-square matrix (%d x %d)", A.Rows(), A.Cols());
    return A.Rows() == A.Cols();
}

// An owning matrix of A's shape on the default allocator.
template <typename MatA>
InverseOf<MatA> ResultLike(const MatA& A) {
    InverseOf<MatA> result;
    if constexpr (InverseOf<MatA>::kHasAllocator) result.Resize(A.Rows(), A.Cols());
    return result;
}

}  // namespace details

template <typename MatA>
    requires details::kIsDenseMatrix<MatA>
details::InverseOf<MatA> SymInverse(const MatA& A) {
    details::InverseOf<MatA> result = details::ResultLike(A);
    if (!details::IsSquareForInverse(A)) {
        result.SetZero();
        return result;
    }
    if constexpr (details::kFixedOrder<MatA> == -1) {
        if (!details::ClosedFormInverse(A, result, A.Rows()) &&
            details::LDLtInverse<LDLtEquilibration::None>(A, result) != 0)
            result.SetZero();
    } else {
        details::ClosedFormInverse(A, result, A.Rows());
    }
    return result;
}

template <typename MatA>
    requires details::kIsDenseMatrix<MatA>
details::InverseOf<MatA> Inverse(const MatA& A) {
    details::InverseOf<MatA> result = details::ResultLike(A);
    if (!details::IsSquareForInverse(A)) {
        result.SetZero();
        return result;
    }
    if constexpr (details::kFixedOrder<MatA> == -1) {
        if (!details::ClosedFormInverse(A, result, A.Rows())) details::LuInverse<PermuteAlg::None>(A, result);
    } else {
        details::ClosedFormInverse(A, result, A.Rows());
    }
    return result;
}

template <typename MatA>
    requires details::kIsDenseMatrix<MatA>
typename MatA::ValueType Determinant(const MatA& A) {
    using T = typename MatA::ValueType;
    constexpr int kN = details::kFixedOrder<MatA>;
    const int n = A.Rows();
    if (n != A.Cols()) return T(0);
    if ((kN == -1 || kN == 1) && n == 1) return T(A(0, 0));
    if constexpr (kN == -1 || kN == 2) {
        if (n == 2) {
            T a[2][2];
            details::LoadStored<2>(A, a);
            return details::Determinant2x2(a);
        }
    }
    if constexpr (kN == -1 || kN == 3) {
        if (n == 3) {
            T a[3][3];
            details::LoadStored<3>(A, a);
            return details::Determinant3x3(a);
        }
    }
    if constexpr (kN == -1 || kN == 4) {
        if (n == 4) {
            T a[4][4];
            details::LoadStored<4>(A, a);
            return details::Minors4x4<T>(a).Determinant();
        }
    }
    if constexpr (kN == -1) return details::LuDeterminant(A);
    else return T(0);
}

template <int Rows, krylov::Direction Dir, int LeadDim>
void TransportInputOfLieJacobian(Simd<float, 4> omega, Matrix<float, Rows, 3, Dir, krylov::Ownership::View, LeadDim> J) {
    const NdArray<float, 3, 3> M = LeftJacobian({omega[0], omega[1], omega[2]});
    for (int r = 0; r < J.Rows(); ++r) {
        const float g0 = J(r, 0), g1 = J(r, 1), g2 = J(r, 2);
        // g M, column by column
        for (int k = 0; k < 3; ++k) J(r, k) = g0 * M[0][k] + g1 * M[1][k] + g2 * M[2][k];
    }
}

// ---------------------------------------------------------------------------------------------
// the extraction instances compiled once (src/linear_algebra/matrix_operations_diagonal.cpp)

namespace krylov::details {

// The operand forms of the extraction for scalar T (names without commas, for the lists below).
template <typename T>
using Bsr3Operand = BlockSparseMatrix<T, 3>;
template <typename T>
using Bsr4Operand = BlockSparseMatrix<T, 4>;
template <typename T>
using Bsr3ViewOperand = BlockSparseMatrixView<T const, 3>;
template <typename T>
using Bsr4ViewOperand = BlockSparseMatrixView<T const, 4>;
template <typename T>
using DenseOperand = Matrix<T, -1, -1, Direction::ColMajor, Ownership::Owner, 0>;
template <typename T>
using DenseViewOperand = Matrix<T const, -1, -1, Direction::ColMajor, Ownership::View, 0>;

}  // namespace krylov::details

// clang-format off
// X(T, M) for every operand form M of scalar T
#define TAVIK_DIAGONAL_OPERANDS(X, T)                                                                \
    X(T, krylov::details::Bsr3Operand<T>) X(T, krylov::details::Bsr4Operand<T>)                      \
    X(T, krylov::details::Bsr3ViewOperand<T>) X(T, krylov::details::Bsr4ViewOperand<T>)              \
    X(T, SparseMatrix<T>) X(T, SparseMatrixView<T const>)                                            \
    X(T, krylov::details::DenseOperand<T>) X(T, krylov::details::DenseViewOperand<T>)                \
    X(T, MatrixViewVariant<T>)
#define TAVIK_DIAGONAL_INSTANCES_OF(Extern, T, M)                                                    \
    Extern template void ExtractDiagonal<T, M>(const M&, Span<T>);                                   \
    Extern template DiagonalBlock<T, 3> GetBlockDiagonal<3, M>(const M&, int, int);                  \
    Extern template DiagonalBlock<T, 4> GetBlockDiagonal<4, M>(const M&, int, int);                  \
    Extern template DiagonalBlock<T, -1> GetBlockDiagonal<-1, M>(const M&, int, int);                \
    Extern template void ExtractBlockDiagonal<T, 3, M>(const M&, Span<DiagonalBlock<T, 3>>);         \
    Extern template void ExtractBlockDiagonal<T, 4, M>(const M&, Span<DiagonalBlock<T, 4>>);
#define TAVIK_DIAGONAL_INSTANCES(Extern, T)                                                          \
    Extern template void ExtractDiagonal<T, ActorPseudoMatrix<T>>(const ActorPseudoMatrix<T>&, Span<T>); \
    Extern template DiagonalBlock<T, 3> GetBlockDiagonal<3, ActorPseudoMatrix<T>>(const ActorPseudoMatrix<T>&, int, int); \
    Extern template DiagonalBlock<T, 4> GetBlockDiagonal<4, ActorPseudoMatrix<T>>(const ActorPseudoMatrix<T>&, int, int); \
    Extern template void ExtractBlockDiagonal<T, 3, ActorPseudoMatrix<T>>(const ActorPseudoMatrix<T>&,                  \
                                                                          Span<DiagonalBlock<T, 3>>);                   \
    Extern template void ExtractBlockDiagonal<T, 4, ActorPseudoMatrix<T>>(const ActorPseudoMatrix<T>&,                  \
                                                                          Span<DiagonalBlock<T, 4>>);                   \
    Extern template void BatchedInverse<T, 3>(Span<DiagonalBlock<T, 3>>);                            \
    Extern template void BatchedInverse<T, 4>(Span<DiagonalBlock<T, 4>>);                            \
    Extern template void ApplyBlockDiagonal<T, 3>(Span<const DiagonalBlock<T, 3>>,                   \
        Matrix<const T, -1, 1, Direction::ColMajor, Ownership::View, 0>,                             \
        Matrix<T, -1, 1, Direction::ColMajor, Ownership::View, 0>);                                  \
    Extern template void ApplyBlockDiagonal<T, 4>(Span<const DiagonalBlock<T, 4>>,                   \
        Matrix<const T, -1, 1, Direction::ColMajor, Ownership::View, 0>,                             \
        Matrix<T, -1, 1, Direction::ColMajor, Ownership::View, 0>);
#define TAVIK_DIAGONAL_EXTERN(T, M) TAVIK_DIAGONAL_INSTANCES_OF(extern, T, M)
// clang-format on

extern template void ArrayInverts<float>(Span<float>);
extern template void ArrayInverts<double>(Span<double>);

namespace krylov {
TAVIK_DIAGONAL_OPERANDS(TAVIK_DIAGONAL_EXTERN, float)
TAVIK_DIAGONAL_OPERANDS(TAVIK_DIAGONAL_EXTERN, double)
TAVIK_DIAGONAL_INSTANCES(extern, float)
TAVIK_DIAGONAL_INSTANCES(extern, double)
}  // namespace krylov

}  // namespace tavik
