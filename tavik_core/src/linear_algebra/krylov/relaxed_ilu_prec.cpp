// The incomplete LU factorizations (scalar rows, blocks, dense), their substitutions and the
// preconditioner's instances.
#include <tavik_core/linear_algebra/krylov/relaxed_ilu_prec.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/log.h>

#include <algorithm>

#include "incomplete_factors_inl.h"

namespace tavik::krylov {

// The base has already copied A, extended to the fill level, into _factors. Factorize comes last
// because it works in place on those values and needs the mask or _invDiag to be ready.
template <typename Mat>
RelaxedILUPrec<Mat>::RelaxedILUPrec(const Mat& A, int level, T relaxation)
    : Base(A, level), _relaxation(relaxation) {
    if constexpr (kDense) TakeMask();
    else _invDiag.resize(kB == 1 ? 0 : _diagPos.size() * kB * kB);
    Factorize();
}

// Records which entries are nonzero, as the pattern the dense factorization may change. It must
// run before Factorize, which overwrites the values the mask is taken from.
template <typename Mat>
void RelaxedILUPrec<Mat>::TakeMask() {
    if constexpr (kDense) {
        const int64_t size = int64_t(_factors.Rows()) * _factors.Cols();
        _mask.resize(size_t(size));
        for (int64_t e = 0; e < size; ++e) _mask[e] = _factors.data()[e] != 0.0f;
    }
}

// Clears the failure flag, the diagonal positions and the inverse blocks, but not the values:
// _factors must hold freshly loaded entries of A, not earlier factors.
template <typename Mat>
void RelaxedILUPrec<Mat>::Factorize() {
    this->ClearFactorization();
    std::fill(_invDiag.begin(), _invDiag.end(), T(0));
    if constexpr (kDense) FactorizeDense();
    else if constexpr (kB == 1) FactorizeScalar();
    else FactorizeBlocks();
}

// Reuses the sparse pattern and storage, so at level 0 A must have the same entries in the same
// order as at construction. A dense matrix may have its zeros elsewhere, hence the new mask.
template <typename Mat>
void RelaxedILUPrec<Mat>::Refactorize(const Mat& A) {
    this->LoadValues(A);
    if constexpr (kDense) TakeMask();
    Factorize();
}

// Eliminates row by row in place. Afterwards a row holds L left of the diagonal (its unit diagonal
// is implied), 1 / U(i, i) on it and U to the right, which needs ascending column indices. For
// rows (4, 2) and (2, 3): the first pivot is stored as 0.25, L(1, 0) = 2 * 0.25 = 0.5, and the
// second pivot 3 - 0.5 * 2 = 2 is stored as 0.5.
template <typename Mat>
void RelaxedILUPrec<Mat>::FactorizeScalar() {
    if constexpr (!kDense && kB == 1) {
        const int n = int(_diagPos.size());
        const auto& ptr = _factors._ptr;
        const int* idx = _factors._idx.data();
        T* v = _factors._v.data();
        const T w = _relaxation;
        // Maps a column to its entry in the current row, with -1 for a column outside the pattern.
        DynamicArray<int> pos;
        pos.resize(size_t(n));
        std::fill(pos.begin(), pos.end(), -1);
        for (int i = 0; i < n; ++i) {
            const int rs = ptr[i];
            const int re = ptr[i + 1];
            int d = -1;
            for (int k = rs; k < re; ++k) {
                pos[idx[k]] = k;
                if (idx[k] == i) d = k;
            }
            T dropped = T(0);
            for (int k = rs; d >= 0 && k < d; ++k) {
                const int j = idx[k];
                // row j's diagonal holds 1 / U(j, j): v(k) becomes L(i, j)
                v[k] *= v[_diagPos[j]];
                for (int m = _diagPos[j] + 1; m < ptr[j + 1]; ++m) {
                    const int t = pos[idx[m]];
                    const T f = v[k] * v[m];
                    if (t != -1) v[t] -= f;
                    else if (w != T(0)) dropped += f;
                }
            }
            // Resetting just the columns of this row keeps the cost proportional to its entries
            // rather than to n.
            for (int k = rs; k < re; ++k) pos[idx[k]] = -1;
            // a row without its diagonal entry has a zero pivot too
            if (d >= 0) {
                // Updates that fell outside the pattern are moved to the diagonal before it is
                // inverted. With w = 1 and a dropped product of 0.5 * -2 = -1, the pivot grows by
                // 1.
                if (w != T(0)) v[d] -= w * dropped;
                _diagPos[i] = d;
            }
            // Testing d first keeps v[d] from being read at index -1. Once _failed is set, Solve
            // just copies its input.
            if (d < 0 || v[d] == T(0)) {
                TAVIK_LOG(LogChannel::Error, "Zero pivot at row %d.", i);
                _failed = true;
                return;
            }
            v[d] = T(1) / v[d];
        }
    }
}

// The block form of the same elimination. Unlike in the scalar form, pos and _diagPos count blocks
// from the start of the row, and the inverted pivots go to _invDiag instead of the diagonal.
template <typename Mat>
void RelaxedILUPrec<Mat>::FactorizeBlocks() {
    if constexpr (!kDense && kB > 1) {
        constexpr int B = kB;
        constexpr int B2 = B * B;
        const int n = int(_diagPos.size());
        const auto& ptr = _factors._ptr;
        const int* idx = _factors._idx.data();
        T* v = _factors._v.data();
        const T w = _relaxation;
        DynamicArray<int> pos;
        pos.resize(size_t(n));
        std::fill(pos.begin(), pos.end(), -1);
        T acc[B2];
        T L[B2];
        for (int k = 0; k < n; ++k) {
            const int rs = ptr[k];
            const int nk = ptr[k + 1] - rs;
            T* base = v + int64_t(B2) * rs;
            // A block row is stored as B scalar rows of ld values each, so neighbouring blocks
            // interleave. With B = 3 and nk = 2, ld is 6 and element (2, 0) of block 1 sits at 2 *
            // 6 + 3 = 15.
            const int64_t ld = int64_t(B) * nk;
            for (int q = 0; q < nk; ++q) pos[idx[rs + q]] = q;
            std::fill(acc, acc + B2, T(0));
            int a = 0;
            for (; a < nk && idx[rs + a] < k; ++a) {
                const int o = idx[rs + a];
                T* blk = base + B * a;
                const T* inv = _invDiag.data() + int64_t(B2) * o;
                // L(k, o) = A(k, o) D(o)^-1
                for (int r = 0; r < B; ++r)
                    for (int c = 0; c < B; ++c) {
                        T sum = T(0);
                        for (int s = 0; s < B; ++s) sum += blk[r * ld + s] * inv[s * B + c];
                        L[r * B + c] = sum;
                    }
                // Written back only after the whole product is done, because every sum reads a
                // full row of the old block.
                for (int r = 0; r < B; ++r)
                    for (int c = 0; c < B; ++c) blk[r * ld + c] = L[r * B + c];
                const int ro = ptr[o];
                const int no = ptr[o + 1] - ro;
                const T* baseO = v + int64_t(B2) * ro;
                const int64_t ldO = int64_t(B) * no;
                for (int qo = _diagPos[o] + 1; qo < no; ++qo) {
                    const T* U = baseO + B * qo;
                    const int t = pos[idx[ro + qo]];
                    // Without relaxation a product outside the pattern has no use, so it is not
                    // computed.
                    if (t == -1 && w == T(0)) continue;
                    T* target = t != -1 ? base + B * t : nullptr;
                    for (int r = 0; r < B; ++r)
                        for (int c = 0; c < B; ++c) {
                            T sum = T(0);
                            for (int s = 0; s < B; ++s) sum += L[r * B + s] * U[s * ldO + c];
                            if (target) target[r * ld + c] -= sum;
                            else acc[r * B + c] += sum;
                        }
                }
            }
            for (int q = 0; q < nk; ++q) pos[idx[rs + q]] = -1;
            // The loop stopped at the first block column that is not below k; if that is not k
            // itself, the diagonal block is missing.
            if (a == nk || idx[rs + a] != k) {
                TAVIK_LOG(LogChannel::Error, "Zero pivot at block row %d.", k);
                _failed = true;
                return;
            }
            T* D = base + B * a;
            // The whole accumulated block is subtracted, not just its diagonal elements.
            if (w != T(0))
                for (int r = 0; r < B; ++r)
                    for (int c = 0; c < B; ++c) D[r * ld + c] -= w * acc[r * B + c];
            _diagPos[k] = a;
            // the closed-form inverse reads storage order: the row-major block inverts as it is
            DiagonalBlock<T, B> pivot;
            for (int r = 0; r < B; ++r)
                for (int c = 0; c < B; ++c) pivot.data()[r * B + c] = D[r * ld + c];
            const auto inverse = Inverse(pivot);
            std::copy(inverse.data(), inverse.data() + B2, _invDiag.data() + int64_t(B2) * k);
        }
    }
}

// The masked form of the elimination, where a row means a run of cols consecutive elements, a
// convention Solve shares. Entries off the diagonal that were zero stay zero.
template <typename Mat>
void RelaxedILUPrec<Mat>::FactorizeDense() {
    if constexpr (kDense) {
        const int n = _factors.Rows();
        const int cols = _factors.Cols();
        float* A = _factors.data();
        const char* mask = _mask.data();
        const float w = _relaxation;
        for (int i = 0; i < n; ++i) {
            float* row = A + int64_t(i) * cols;
            for (int j = 0; j < i; ++j) {
                if (!mask[int64_t(i) * cols + j]) continue;
                const float* pivotRow = A + int64_t(j) * cols;
                row[j] *= pivotRow[j];
                for (int m = j + 1; m < cols; ++m) {
                    // Dropped products go straight to the diagonal, which is not read until the
                    // row is finished, so no accumulator is needed.
                    if (mask[int64_t(i) * cols + m]) row[m] -= row[j] * pivotRow[m];
                    else if (w != 0.0f) row[i] -= (w * row[j]) * pivotRow[m];
                }
            }
            if (row[i] == 0.0f) {
                TAVIK_LOG(LogChannel::Error, "Zero pivot at row %d.", i);
                _failed = true;
                return;
            }
            row[i] = 1.0f / row[i];
        }
    }
}

// Substitutes forward with L and then backward with U, entirely within out. The input is not read
// after the initial copy, so in and out may be the same vector.
template <typename Mat>
void RelaxedILUPrec<Mat>::Solve(InVector in, OutVector out) const {
    T* y = out.data();
    if constexpr (kDense) {
        const int n = out.Rows();
        // True after a failed factorization or for an empty vector; the copied input is then the
        // result.
        if (this->CopyInputOnly(in, out, n)) return;
        const int cols = _factors.Cols();
        const float* A = _factors.data();
        for (int i = 1; i < n; ++i) {
            const float* row = A + int64_t(i) * cols;
            float acc = y[i];
            for (int j = 0; j < i; ++j) acc -= row[j] * y[j];
            y[i] = acc;
        }
        for (int i = n - 1; i >= 0; --i) {
            const float* row = A + int64_t(i) * cols;
            float acc = y[i];
            for (int m = i + 1; m < n; ++m) acc -= row[m] * y[m];
            y[i] = acc * row[i];
        }
    } else {
        constexpr int B = kB;
        constexpr int B2 = B * B;
        const int n = int(_diagPos.size());
        if (this->CopyInputOnly(in, out, B * n)) return;
        const auto& ptr = _factors._ptr;
        const int* idx = _factors._idx.data();
        const T* v = _factors._v.data();
        for (int i = 0; i < n; ++i) {
            const int rs = ptr[i];
            const int nk = ptr[i + 1] - rs;
            // Scalar rows store an absolute diagonal position and block rows a relative one; both
            // become relative here. With ptr[i] = 10 and a diagonal at 12, d is 2.
            const int d = B == 1 ? _diagPos[i] - rs : _diagPos[i];
            const T* base = v + int64_t(B2) * rs;
            for (int r = 0; r < B; ++r) {
                T acc = y[B * i + r];
                for (int q = 0; q < d; ++q)
                    for (int c = 0; c < B; ++c) acc -= base[r * B * nk + B * q + c] * y[B * idx[rs + q] + c];
                y[B * i + r] = acc;
            }
        }
        for (int i = n - 1; i >= 0; --i) {
            const int rs = ptr[i];
            const int nk = ptr[i + 1] - rs;
            const int d = B == 1 ? _diagPos[i] - rs : _diagPos[i];
            const T* base = v + int64_t(B2) * rs;
            // Holds the block's right-hand side, since each of its B results needs all B values
            // and y must not be overwritten early.
            T t[B];
            for (int r = 0; r < B; ++r) {
                T acc = y[B * i + r];
                for (int q = d + 1; q < nk; ++q)
                    for (int c = 0; c < B; ++c) acc -= base[r * B * nk + B * q + c] * y[B * idx[rs + q] + c];
                t[r] = acc;
            }
            if constexpr (B == 1) {
                // The diagonal already holds the inverse pivot, so this multiplies instead of
                // dividing.
                y[i] = t[0] * base[d];
            } else {
                const T* inv = _invDiag.data() + int64_t(B2) * i;
                for (int r = 0; r < B; ++r) {
                    T acc = T(0);
                    for (int c = 0; c < B; ++c) acc += inv[r * B + c] * t[c];
                    y[B * i + r] = acc;
                }
            }
        }
    }
}

// Each substitution step needs results of other rows, so row ranges cannot be solved independently
// as with an explicit inverse.
template <typename Mat>
void RelaxedILUPrec<Mat>::ConcurrentSolve(InVector, OutVector, const ParallelWorkerInfo&) const {
    TAVIK_CHECK(false, "ConcurrentSolve not supported for incomplete LU preconditioner.");
}

// Only level 0 has a type to report; any other level fails the check.
template <typename Mat>
PreconditionerType RelaxedILUPrec<Mat>::GetType() const {
    TAVIK_CHECK(_level == 0, "RelaxedILUPrec::GetType assumes ILU0.");
    return PreconditionerType::ILU0;
}

// Views of const values work too, because the factorization writes to its own copy in _factors.
template class RelaxedILUPrec<SparseMatrix<float>>;
template class RelaxedILUPrec<SparseMatrixView<float const>>;
template class RelaxedILUPrec<BlockSparseMatrix<float, 3>>;
template class RelaxedILUPrec<BlockSparseMatrixView<float const, 3>>;
template class RelaxedILUPrec<BlockSparseMatrix<float, 4>>;
template class RelaxedILUPrec<BlockSparseMatrixView<float const, 4>>;
template class RelaxedILUPrec<BlockSparseMatrix<double, 4>>;
template class RelaxedILUPrec<Matrix<float, -1, -1, Direction::ColMajor, Ownership::Owner, 0>>;
template class RelaxedILUPrec<Matrix<float const, -1, -1, Direction::ColMajor, Ownership::View, 0>>;

}  // namespace tavik::krylov
