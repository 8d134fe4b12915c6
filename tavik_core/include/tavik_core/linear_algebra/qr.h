#pragma once
// Thin QR factorization A = Q R of a tall dense matrix (m x n, m >= n): Q (m x n) has orthonormal
// columns spanning those of A, R (n x n) is upper triangular. Used to orthonormalize bases.
#include <tavik_core/linear_algebra/matrix_fwd.h>
#include <tavik_core/utils/debug_inl.h>

#include <cstddef>
#include <cstdint>

namespace tavik {

enum class QrAlgorithm : int32_t { ModifiedGramSchmidt = 1 };

namespace details {
// Q and R of the row-major m x n matrix at `A` (row stride `rowStride`) by modified Gram-Schmidt
// into the column-major Q (m x n) and R (n x n, zero-filled by the caller).
void ThinQrModifiedGramSchmidt(const float* A, std::ptrdiff_t rowStride, int m, int n, float* Q, float* R);
}  // namespace details

template <typename Scalar, int NumRows, int NumCols, QrAlgorithm Algorithm>
class ThinQR;

// Modified Gram-Schmidt without pivoting: column l of Q is column l of A minus its projections on
// the earlier columns, each taken with the already reduced column, then normalized. A column of A
// that depends on the earlier ones (its remainder is within float rounding of its own length)
// gives a zero column of Q and a near-zero diagonal entry of R, never a NaN.
template <>
class ThinQR<float, -1, -1, QrAlgorithm::ModifiedGramSchmidt> {
public:
    using QMatrix = Matrix<float, -1, -1>;  // column-major, owning

    // A is row-major: an owning matrix, a packed view or a view with a row stride (a column block
    // of a wider matrix). More columns than rows is a failed check, which leaves Q and R empty.
    template <typename M>
        requires(M::kDirection == krylov::Direction::RowMajor)
    explicit ThinQR(const M& A) {
        const int m = A.Rows(), n = A.Cols();
        Q.Resize(m, n);
        R.Resize(n, n);
        R.Fill(0.0f);
        const bool thin = m >= n;
        TAVIK_CHECK(A.Rows() >= A.Cols(), "Thin QR factorization requires a thin (or square) matrix.");
        if (!thin) {
            Q.Resize(0, 0);
            R.Resize(0, 0);
            return;
        }
        if (n == 0) return;
        details::ThinQrModifiedGramSchmidt(A.data(), A.LeadingDimension(), m, n, Q.data(), R.data());
    }

    QMatrix Q;
    QMatrix R;
};

}  // namespace tavik
