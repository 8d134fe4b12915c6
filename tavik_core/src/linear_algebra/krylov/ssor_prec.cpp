// The SSOR sweeps over each operator form and the preconditioner's instances.
#include <tavik_core/linear_algebra/krylov/diagonal_guard.h>
#include <tavik_core/linear_algebra/krylov/ssor_prec.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/log.h>

#include <algorithm>

namespace tavik::krylov {

namespace details {

namespace {

// position of the first of idx[first, last) not below value, counted from idx[base]
inline int LowerPosition(const int* idx, int base, int first, int last, int value) {
    // Binary search, so the column indices of a row must be ascending. For a row with columns 1,
    // 4, 7 and value 4 or 3 the result is 1; for value 8 it is 3, the end.
    return int(std::lower_bound(idx + first, idx + last, value) - idx) - base;
}

// Forward then backward substitution restricted to rows and columns b to e - 1, with d the inverse
// diagonal times omega. The forward pass keeps the undivided sums in t, the right-hand side of the
// backward pass. For A = [[2, 1], [1, 2]], unit factors and input (2, 3), t becomes (2, 2) and out
// (1, 1), then the backward pass gives out = (0.5, 1).
template <typename T, typename M>
void DenseSweeps(const M& A, const T* d, T* t, bool scale, T s, T* out, int b, int e) {
    const T* a = A.data();
    const int64_t ld = A.LeadingDimension();
    for (int i = b; i < e; ++i) {
        T acc = t[i];
        // Column-major storage: a[k * ld + i] is the entry in row i, column k.
        for (int k = b; k < i; ++k) acc -= a[k * ld + i] * out[k];
        t[i] = acc;
        out[i] = acc * d[i];
    }
    // t equals D y / omega for the forward result y, so the factor s = omega * middleScale turns
    // it into middleScale * D y.
    if (scale)
        for (int i = b; i < e; ++i) t[i] *= s;
    // Descending order, because row i needs the final out of the rows after it; entries not yet
    // reached still hold forward results.
    for (int i = e - 1; i >= b; --i) {
        T acc = t[i];
        for (int k = i + 1; k < e; ++k) acc -= a[k * ld + i] * out[k];
        out[i] = acc * d[i];
    }
}

template <typename T, typename M>
void SparseSweeps(const M& A, const T* d, const int* pos, T* t, bool scale, T s, T* out, int b, int e) {
    const auto* ptr = A._ptr.data();
    const int* idx = A._idx.data();
    const auto* v = A._v.data();
    const int n = A.Rows();
    for (int i = b; i < e; ++i) {
        const int rs = int(ptr[i]);
        const int dp = rs + pos[i];
        // Columns before b belong to another range and are skipped; with b = 0 there are none and
        // the search is saved.
        const int k0 = b > 0 ? rs + LowerPosition(idx, rs, rs, dp, b) : rs;
        T acc = t[i];
        for (int k = k0; k < dp; ++k) acc -= v[k] * out[idx[k]];
        t[i] = acc;
        out[i] = acc * d[i];
    }
    if (scale)
        for (int i = b; i < e; ++i) t[i] *= s;
    for (int i = e - 1; i >= b; --i) {
        const int rs = int(ptr[i]);
        const int re = int(ptr[i + 1]);
        int k0 = rs + pos[i];
        // a row without its diagonal entry starts its upper part right there
        if (k0 < re && idx[k0] == i) ++k0;
        // Likewise cuts off columns from e on; when e is the last row end, the row runs to its own
        // end.
        const int k1 = e < n ? rs + LowerPosition(idx, rs, k0, re, e) : re;
        T acc = t[i];
        for (int k = k0; k < k1; ++k) acc -= v[k] * out[idx[k]];
        out[i] = acc * d[i];
    }
}

// The same sweeps on blocks, with the diagonal block itself split into its lower and upper
// triangles, so the result is a scalar SSOR and not one that inverts diagonal blocks. b and e must
// be multiples of B.
template <typename T, typename M>
void BlockSparseSweeps(const M& A, const T* d, const int* pos, T* t, bool scale, T s, T* out, int b, int e) {
    constexpr int B = M::kBlockSize;
    const auto* ptr = A._ptr.data();
    const int* idx = A._idx.data();
    const auto* v = A._v.data();
    const int jb = b / B;
    const int je = e / B;
    const int blockRows = A.BlockRows();
    for (int J = jb; J < je; ++J) {
        const int rs = int(ptr[J]);
        const int count = int(ptr[J + 1]) - rs;
        const int p = pos[J];
        // pos holds an insertion point, so the column must be checked to know whether the diagonal
        // block is stored.
        const bool hasDiagonal = p < count && idx[rs + p] == J;
        const int k0 = jb > 0 ? LowerPosition(idx, rs, rs, rs + p, jb) : 0;
        const auto* base = v + int64_t(B) * B * rs;
        for (int r = 0; r < B; ++r) {
            // Each scalar row runs through all blocks of its block row before the next one starts.
            // With B = 3 and two blocks, row 2, block 1, column 0 lies at 2 * 3 * 2 + 3 * 1 + 0 =
            // 15 from base.
            const auto* row = base + int64_t(r) * B * count;
            T acc = t[B * J + r];
            for (int k = k0; k < p; ++k) {
                const T* x = out + B * idx[rs + k];
                for (int c = 0; c < B; ++c) acc -= row[B * k + c] * x[c];
            }
            // Uses the entries of out that this same loop over r has just finished.
            if (hasDiagonal)
                for (int c = 0; c < r; ++c) acc -= row[B * p + c] * out[B * J + c];
            t[B * J + r] = acc;
            out[B * J + r] = acc * d[B * J + r];
        }
    }
    if (scale)
        for (int i = jb * B; i < je * B; ++i) t[i] *= s;
    for (int J = je - 1; J >= jb; --J) {
        const int rs = int(ptr[J]);
        const int count = int(ptr[J + 1]) - rs;
        const int p = pos[J];
        const bool hasDiagonal = p < count && idx[rs + p] == J;
        const int k0 = hasDiagonal ? p + 1 : p;
        const int k1 = je < blockRows ? LowerPosition(idx, rs, rs + k0, rs + count, je) : count;
        const auto* base = v + int64_t(B) * B * rs;
        // The blocks to the right are final, so their part can be subtracted in any row order; the
        // triangle inside the diagonal block then has to be solved from the last row up.
        T u[B];
        for (int r = 0; r < B; ++r) {
            const auto* row = base + int64_t(r) * B * count;
            T acc = t[B * J + r];
            for (int k = k0; k < k1; ++k) {
                const T* x = out + B * idx[rs + k];
                for (int c = 0; c < B; ++c) acc -= row[B * k + c] * x[c];
            }
            u[r] = acc;
        }
        for (int r = B - 1; r >= 0; --r) {
            const auto* row = base + int64_t(r) * B * count;
            T acc = u[r];
            if (hasDiagonal)
                for (int c = r + 1; c < B; ++c) acc -= row[B * p + c] * out[B * J + c];
            out[B * J + r] = acc * d[B * J + r];
        }
    }
}

}  // namespace

// Applies the sweeps to one row range. Nothing of out, scratch or the input outside that range is
// read or written, so disjoint ranges can share the arrays, at the price of dropping the coupling
// between them.
template <typename T, typename M>
void ApplySsorOperator(const M& A, Span<const T> invDiagonal, Span<const int> diagonalPositions, T* scratch, T omega,
                       T middleScale, const T* in, T* out, int rowBegin, int rowEnd) {
    if (rowBegin >= rowEnd) return;
    // The input is copied before out is written, so in and out may be the same array.
    std::copy(in + rowBegin, in + rowEnd, scratch + rowBegin);
    const T s = omega * middleScale;
    const bool scale = !IsUnitFactor(s);
    if constexpr (IsDenseOperand<M>) {
        DenseSweeps(A, invDiagonal.data(), scratch, scale, s, out, rowBegin, rowEnd);
    } else if constexpr (IsBlockSparseOperand<M>) {
        BlockSparseSweeps(A, invDiagonal.data(), diagonalPositions.data(), scratch, scale, s, out, rowBegin, rowEnd);
    } else {
        SparseSweeps(A, invDiagonal.data(), diagonalPositions.data(), scratch, scale, s, out, rowBegin, rowEnd);
    }
}

}  // namespace details

template <typename T, typename MatrixType>
SSORPrec<T, MatrixType>::SSORPrec(const MatrixType& A, T omega, T middleScale) : _omega(omega), _middleScale(middleScale) {
    Update(A);
}

// Must run again when the matrix values change: the inverse diagonal is cached here, while the
// sweeps read the off-diagonal entries from the matrix itself.
template <typename T, typename MatrixType>
void SSORPrec<T, MatrixType>::Update(const MatrixType& A) {
    // Only the address is kept, so A has to outlive the preconditioner or the next Update.
    _matrix = &A;
    const int n = A.Rows();
    if constexpr (details::IsDenseOperand<MatrixType>) {
        _diagonalPositions.clear();
    } else {
        constexpr int B = [] {
            if constexpr (details::IsBlockSparseOperand<MatrixType>) return MatrixType::kBlockSize;
            else return 1;
        }();
        const int rows = n / B;
        _diagonalPositions.resize(size_t(rows));
        const int* idx = A._idx.data();
        for (int i = 0; i < rows; ++i) {
            const int rs = int(A._ptr[i]);
            // Position within the row of the first column not below i. Columns 0, 2, 5 and columns
            // 0, 5 both give 1 for row 2, which is why the sweeps test for the diagonal
            // themselves.
            _diagonalPositions[i] = int(std::lower_bound(idx + rs, idx + int(A._ptr[i + 1]), i) - idx) - rs;
        }
    }
    _invDiagonal.resize(size_t(n));
    const Span<T> diagonal(_invDiagonal.data(), _invDiagonal.size());
    std::fill(diagonal.begin(), diagonal.end(), T(0));
    if (n > 0) ExtractDiagonal<T>(A, diagonal);
    // Comes before the inversion, which would otherwise divide by the entries replaced here.
    details::TakeUnusableDiagonalAsOne(diagonal, "SSOR");
    ArrayInverts(diagonal);
    // Folds omega into the inverse once instead of in each sweep: diagonal 3 and omega 1.5 store
    // 0.5.
    if (!details::IsUnitFactor(_omega))
        for (T& d : diagonal) d *= _omega;
    _scratch.Resize(n);
}

// Const, yet it writes the shared scratch over all rows, so whole-range solves on one object must
// not overlap in time.
template <typename T, typename MatrixType>
void SSORPrec<T, MatrixType>::Solve(InVector in, OutVector out) const {
    details::ApplySsorOperator<T>(*_matrix, InverseDiagonal(),
                                  Span<const int>(_diagonalPositions.data(), _diagonalPositions.size()),
                                  _scratch.data(), _omega, _middleScale, in.data(), out.data(), 0, _matrix->Rows());
}

// Each worker solves its own row range, so the result depends on how the rows are divided.
template <typename T, typename MatrixType>
void SSORPrec<T, MatrixType>::ConcurrentSolve(InVector in, OutVector out, const ParallelWorkerInfo& info) const {
    if constexpr (details::IsBlockSparseOperand<MatrixType>) {
        constexpr int B = MatrixType::kBlockSize;
        const bool aligned = info.rBegin % B == 0 && info.rEnd % B == 0;
        TAVIK_DETAIL_CHECK(aligned, "info.rBegin % B == 0 && info.rEnd % B == 0",
                           "The start and end rows must be a multiple of the matrix block size");
        // A range that cuts through a block leaves out untouched: with B = 3, rows 3 to 9 are
        // accepted, 4 to 9 are not.
        if (!aligned) return;
    }
    details::ApplySsorOperator<T>(*_matrix, InverseDiagonal(),
                                  Span<const int>(_diagonalPositions.data(), _diagonalPositions.size()),
                                  _scratch.data(), _omega, _middleScale, in.data(), out.data(), info.rBegin, info.rEnd);
}

template class SSORPrec<float, Matrix<float, -1, -1, Direction::ColMajor, Ownership::Owner, 0>>;
template class SSORPrec<float, Matrix<float const, -1, -1, Direction::ColMajor, Ownership::View, 0>>;
template class SSORPrec<float, SparseMatrix<float>>;
template class SSORPrec<float, SparseMatrixView<float const>>;
template class SSORPrec<float, BlockSparseMatrix<float, 3>>;
template class SSORPrec<float, BlockSparseMatrixView<float const, 3>>;
template class SSORPrec<float, BlockSparseMatrix<float, 4>>;
template class SSORPrec<float, BlockSparseMatrixView<float const, 4>>;

}  // namespace tavik::krylov
