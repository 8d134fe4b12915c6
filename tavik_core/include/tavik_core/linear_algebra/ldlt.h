#pragma once
// Dense symmetric factorization A = L D L^T without pivoting, blocked into panels of columns,
// with its in-place solve and its inverse. The factors keep the reciprocal of each pivot on the
// diagonal, so every later scaling by a pivot is a multiplication.
//
// Factor layout (n x n, column-major, leading dimension n) after a successful factorization:
//   strictly below the diagonal   L (unit diagonal not stored)
//   on the diagonal               1 / d(i)
//   strictly above the diagonal   working values (D L^T outside the full diagonal panels)
// The factorization reads only the lower triangle of the given matrix; the solve and the inverse
// read only the lower triangle and the diagonal of the factors.
#include <tavik_core/linear_algebra/matrix_fwd.h>
#include <tavik_core/utils/log.h>

#include <cstdint>
#include <type_traits>

namespace tavik {

// Scaling of the matrix before it is factored; only "none" exists.
enum class LDLtEquilibration : int32_t { None = 0 };

// A dense matrix in host memory that a blocked kernel may overwrite in place: column-major,
// writable elements.
template <typename M>
concept IsHostMatrix = details::kIsDenseMatrix<M> && !M::kIsCuda && M::kDirection == krylov::Direction::ColMajor &&
                       !std::is_const_v<typename M::Scalar>;

// Factors the square matrix A in place as L D L^T in panels of PanelWidth columns, the rows below
// each panel solved in groups of GroupWidth columns. `rejectPivot(column, pivot)` answers whether
// a pivot is rejected: its diagonal entry becomes 0 and the column takes no part in later ones.
// With `stopAtFirstFailure` the factorization ends after the first panel (or the final partial
// block) that rejected a pivot and logs "Matrix is singular or needs pivoting."; otherwise it runs
// through and logs nothing. Returns the number of rejected pivots counted. Defined in
// ldlt_factorize_inl.h.
template <int PanelWidth, int GroupWidth, IsHostMatrix MatrixT, typename PivotTest>
int LDLtFactorize(MatrixT& A, bool stopAtFirstFailure, PivotTest&& rejectPivot);

// Blocked dense L D L^T factorization of a symmetric (possibly indefinite) matrix of run-time
// size. The constructor copies and factors; solves and inverses only read the factors.
template <typename Scalar, int NumRows, int NumCols, LDLtEquilibration Equilibration, int PanelWidth, int GroupWidth>
class LDLt {
    static_assert(NumRows == -1 && NumCols == -1, "only run-time sizes exist");
    static_assert(Equilibration == LDLtEquilibration::None, "only the unscaled factorization exists");
    static_assert(PanelWidth % GroupWidth == 0, "a panel is a whole number of groups");

public:
    using FactorMatrix = Matrix<Scalar, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>;
    using Vector = Matrix<Scalar, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>;
    template <krylov::Ownership Own>
    using VectorArg = Matrix<Scalar, -1, 1, krylov::Direction::ColMajor, Own, 0>;
    template <krylov::Ownership Own>
    using InverseArg = Matrix<Scalar, -1, -1, krylov::Direction::RowMajor, Own, 0>;

    // Empty: for callers that fill `n`, `factors` and `status` themselves and call Factorize.
    LDLt() = default;
    // Copies the square `matrix` (on its allocator, or the default one for a view), factors it
    // with the stop-at-first-failure mode and writes the status flag into `status`.
    template <typename T, krylov::Direction Dir, krylov::Ownership Own, int LeadDim>
    LDLt(const Matrix<T, -1, -1, Dir, Own, LeadDim>& matrix, int& status);
    LDLt(const LDLt&) = delete;
    LDLt& operator=(const LDLt&) = delete;
    LDLt(LDLt&&) = default;
    LDLt& operator=(LDLt&&) = default;

    // Factors `factors` in place and sets `status`; the pivot p of column i is rejected unless p
    // and 1 / p are finite and |p| > eps |a(i, i)|, a(i, i) the diagonal as given. Runs once per
    // filled matrix. See LDLtFactorize for the two modes.
    void Factorize(bool stopAtFirstFailure);

    // x = A^-1 x for a vector of n entries. With a nonzero status x is left as it is and
    // "Factorization error prevents to compute the solution." is logged.
    template <krylov::Ownership Own>
    void LeftSolveInPlace(VectorArg<Own>& x) const;

    // Writes A^-1 (exactly symmetric) into the n x n row-major X, which is neither resized nor
    // checked. A column-major caller passes the row-major view of its own storage. With a
    // nonzero status X becomes the identity and "Factorization error prevents to compute the
    // inverse." is logged.
    template <krylov::Ownership Own>
    void InversePostTranspose(InverseArg<Own>& X) const;
    // The same with the packed panel it works in given by the caller, resized when its column
    // count differs from n: a kept panel makes repeated inverses free of allocations.
    using PanelMatrix = Matrix<Scalar, PanelWidth, -1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>;
    template <krylov::Ownership Own>
    void InversePostTranspose(InverseArg<Own>& X, PanelMatrix& panel) const;

    // The order of the factored matrix.
    int n = 0;
    // The factors in the layout above; a copy of the matrix before Factorize.
    FactorMatrix factors;
    // 0: usable factors; otherwise the number of rejected pivots counted. Never negative.
    int status = 0;
    // Equilibration scaling; empty, as no equilibration exists.
    Vector scaling;
    // Scratch of Factorize: the pivot references |a(i, i)|.
    Vector pivotReference;
};

namespace details {

// The allocator an owning matrix keeps; null (the default allocator) for a view.
template <typename M>
Allocator* AllocatorOf(const M& matrix) {
    if constexpr (M::kIsOwner) return matrix.GetAllocator();
    else return nullptr;
}

// Logs `message` on the Error channel as coming from this header, when that channel is on.
inline void LogLDLtError(const char* message) {
    TAVIK_LOG(LogChannel::Error, "%s", message);
}

}  // namespace details

template <typename Scalar, int NumRows, int NumCols, LDLtEquilibration Equilibration, int PanelWidth, int GroupWidth>
template <typename T, krylov::Direction Dir, krylov::Ownership Own, int LeadDim>
LDLt<Scalar, NumRows, NumCols, Equilibration, PanelWidth, GroupWidth>::LDLt(const Matrix<T, -1, -1, Dir, Own, LeadDim>& matrix,
                                                                            int& status_)
    : n(matrix.Rows()), factors(matrix, details::AllocatorOf(matrix)) {
    Factorize(true);
    status_ = status;
}

// The instances in use; their member templates are instantiated beside them in ldlt.cpp.
extern template class LDLt<float, -1, -1, LDLtEquilibration::None, 24, 6>;
extern template class LDLt<float, -1, -1, LDLtEquilibration::None, 4, 4>;
extern template class LDLt<double, -1, -1, LDLtEquilibration::None, 24, 6>;
extern template class LDLt<double, -1, -1, LDLtEquilibration::None, 4, 4>;

}  // namespace tavik
