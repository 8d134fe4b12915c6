// The incomplete Cholesky factorizations (scalar rows, blocks, dense), the block-row step, the
// mirroring of U into the lower part, the substitutions and the preconditioner's instances.
#include <tavik_core/linear_algebra/krylov/incomplete_cholesky_prec.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/log.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "incomplete_factors_inl.h"

namespace tavik::krylov {

namespace {

// the smallest normal float: a pivot below it is outside what the factorization accepts
constexpr float kTau = std::numeric_limits<float>::min();

// Accepts finite values from kTau upwards. Zero, negative and subnormal values fail the first
// comparison, infinity the second, and NaN both.
template <typename T>
bool IsPositiveNormal(T d) {
    return d >= T(kTau) && d <= T(std::numeric_limits<float>::max());
}

}  // namespace

namespace details {

// Factors the B x B pivot block at w as R^T R and applies R^-T to the m scalar columns that start
// with that block; ld is the distance between rows. Returns 0, or the 1-based row of the first
// rejected pivot, in which case w is untouched, since writing starts only after R is complete.
template <int B, typename T>
int UpdateBlockRow(T* w, int64_t ld, int m) {
    T R[B][B] = {};
    T inv[B];
    for (int k = 0; k < B; ++k) {
        T d = w[k * ld + k];
        // Only the upper triangle of the pivot block is read for R. A leading corner of 4, 2, 5
        // gives R00 = 2, R01 = 1, then d = 5 - 1 = 4 and R11 = 2.
        for (int r = 0; r < k; ++r) d = std::fma(-R[r][k], R[r][k], d);
        if (!IsPositiveNormal(d)) return k + 1;
        R[k][k] = std::sqrt(d);
        inv[k] = T(1) / R[k][k];
        for (int j = k + 1; j < B; ++j) {
            T s = w[k * ld + j];
            for (int r = 0; r < k; ++r) s = std::fma(-R[r][k], R[r][j], s);
            R[k][j] = inv[k] * s;
        }
    }
    // U = R^-T strip, row by row: row k = (row k - sum_{r<k} R_rk U_r) / R_kk
    for (int c = 0; c < m; ++c) w[c] *= inv[0];
    // Row k uses the finished rows above it, so k must ascend while the columns c are independent
    // of each other.
    for (int k = 1; k < B; ++k)
        for (int c = 0; c < m; ++c) {
            T x = w[k * ld + c];
            for (int r = 0; r < k; ++r) x -= R[r][k] * w[r * ld + c];
            w[k * ld + c] = x * inv[k];
        }
    // The diagonal is replaced by its reciprocals, which Solve multiplies by. Whatever is left
    // below the pivot block's diagonal is overwritten later by the mirroring in
    // FactorizeCompressed.
    for (int k = 0; k < B; ++k) w[k * ld + k] = inv[k];
    return 0;
}

template int UpdateBlockRow<3, float>(float*, int64_t, int);
template int UpdateBlockRow<4, float>(float*, int64_t, int);

}  // namespace details

// ShiftOf reads _shiftFactor, so that member has to be initialised before _shift.
template <typename Mat>
IncompleteCholeskyPrec<Mat>::IncompleteCholeskyPrec(const Mat& A, int level, float shiftFactor)
    : Base(A, level), _shiftFactor(shiftFactor), _shift(ShiftOf(A)) {
    Factorize();
}

// Turns the factor into an absolute shift by scaling it with the mean of the diagonal: a factor of
// 0.01 and a diagonal of 2, 4, 6 give 0.04. A factor that is not positive is returned as it is,
// and the factorizations then add nothing.
template <typename Mat>
float IncompleteCholeskyPrec<Mat>::ShiftOf(const Mat& A) const {
    if (!(_shiftFactor > 0.0f)) return _shiftFactor;
    float sum = 0.0f;
    int count = 0;
    if constexpr (kDense) {
        count = A.Rows();
        for (int i = 0; i < count; ++i) sum += A(i, i);
    } else {
        constexpr int B = kB;
        const int rows = A._ptr.size() == 0 ? 0 : int(A._ptr.size()) - 1;
        // Each scalar row counts, even where no diagonal block is stored, so a missing one enters
        // the mean as zeros.
        count = B * rows;
        for (int i = 0; i < rows; ++i) {
            const int rs = int(A._ptr[i]);
            const int nk = int(A._ptr[i + 1]) - rs;
            for (int q = 0; q < nk; ++q) {
                if (A._idx[rs + q] != i) continue;
                // B * B * rs skips the earlier block rows, r * B * nk the rows of this strip, and
                // B * q + r lands on the diagonal scalar of block q.
                for (int r = 0; r < B; ++r) sum += float(A._v[int64_t(B) * B * rs + r * B * nk + B * q + r]);
                break;
            }
        }
    }
    // an empty matrix gives a mean that is not a number, hence no shift
    return _shiftFactor * (sum / float(count));
}

template <typename Mat>
void IncompleteCholeskyPrec<Mat>::Factorize() {
    this->ClearFactorization();
    if constexpr (kDense) FactorizeDense();
    else FactorizeCompressed();
}

// The factorization overwrites the values in place, so they have to be loaded again before each
// Factorize. The shift follows the new diagonal, with the factor given at construction.
template <typename Mat>
void IncompleteCholeskyPrec<Mat>::Refactorize(const Mat& A) {
    _shift = ShiftOf(A);
    this->LoadValues(A);
    Factorize();
}

// Eliminates row by row: once row i is final, its products are subtracted from the later rows it
// reaches. Only blocks on and right of the diagonal take part; the left side is rebuilt from them
// at the end.
template <typename Mat>
void IncompleteCholeskyPrec<Mat>::FactorizeCompressed() {
    if constexpr (!kDense) {
        constexpr int B = kB;
        constexpr int B2 = B * B;
        const int n = int(_diagPos.size());
        const auto& ptr = _factors._ptr;
        const int* idx = _factors._idx.data();
        float* v = _factors._v.data();
        const auto strip = [&](int i) { return v + int64_t(B2) * ptr[i]; };
        const auto width = [&](int i) { return int64_t(B) * (ptr[i + 1] - ptr[i]); };
        for (int i = 0; i < n; ++i) {
            // The search needs ascending columns. Without a stored diagonal, p is the first block
            // right of it or the end of the row, hence the idx[p] == i tests.
            const int p = int(std::lower_bound(idx + ptr[i], idx + ptr[i + 1], i) - idx);
            _diagPos[i] = p;
            if (_shift > 0.0f && p < ptr[i + 1] && idx[p] == i)
                for (int r = 0; r < B; ++r) strip(i)[r * width(i) + B * (p - ptr[i]) + r] += _shift;
        }
        // pos maps a column to its place in the current row, and to -1 when the row does not store
        // it.
        DynamicArray<int> pos;
        pos.resize(size_t(n));
        std::fill(pos.begin(), pos.end(), -1);
        for (int i = 0; i < n; ++i) {
            const int rs = ptr[i];
            const int nk = ptr[i + 1] - rs;
            const int d = _diagPos[i] - rs;
            float* base = strip(i);
            const int64_t ld = width(i);
            // Starting from failure makes a row without a stored diagonal take the same error path
            // as a bad pivot.
            int code = 1;
            if (d < nk && idx[rs + d] == i) {
                if constexpr (B == 1) {
                    // scalar rule: only pivots below the smallest normal float fail
                    const float pivot = base[d];
                    code = pivot < kTau ? 1 : 0;
                    if (code == 0) {
                        // A pivot of 4 gives inv = 0.5, so an entry of 6 to its right becomes 3
                        // and the diagonal keeps 0.5, the reciprocal of the root.
                        const float inv = 1.0f / std::sqrt(pivot);
                        for (int q = d + 1; q < nk; ++q) base[q] *= inv;
                        base[d] = inv;
                    }
                } else {
                    code = details::UpdateBlockRow<B, float>(base + B * d, ld, int(ld) - B * d);
                }
            }
            if (code != 0) {
                if constexpr (B == 1) TAVIK_LOG(LogChannel::Error, "Non-positive pivot at position %d", i);
                else TAVIK_LOG(LogChannel::Error, "Non positive pivot at block %d", i);
                // No later row is eliminated, though the mirroring below still runs on what is
                // there.
                _failed = true;
                break;
            }
            for (int q = d; q < nk; ++q) pos[idx[rs + q]] = q;
            // Columns ascend, so the scan of row c can stop here: beyond this column row i has
            // nothing to subtract. The row is not empty, as it passed the diagonal test.
            const int lastColumn = idx[rs + nk - 1];
            // block(c, a) -= U_ic^T U_ia for the pairs of row i's upper blocks; other fill is dropped
            for (int q = d + 1; q < nk; ++q) {
                const int c = idx[rs + q];
                const float* Uic = base + B * q;
                const int rc = ptr[c];
                float* baseC = strip(c);
                const int64_t ldC = width(c);
                // Starting at row c's diagonal updates only its upper blocks. If row i stores
                // columns 4 and 7 after its diagonal, row 4 is updated at 4 and, if stored, 7, and
                // row 7 at 7.
                for (int qc = _diagPos[c] - rc; qc < ptr[c + 1] - rc && idx[rc + qc] <= lastColumn; ++qc) {
                    const int t = pos[idx[rc + qc]];
                    if (t == -1) continue;
                    const float* Uia = base + B * t;
                    float* target = baseC + B * qc;
                    for (int r = 0; r < B; ++r)
                        for (int col = 0; col < B; ++col) {
                            float sum = 0.0f;
                            // Both factors come from row i and use its stride ld, while the target
                            // uses ldC. For scalars, 3 and 2 turn a target of 10 into 4.
                            for (int s = 0; s < B; ++s) sum += Uic[s * ld + r] * Uia[s * ld + col];
                            target[r * ldC + col] -= sum;
                        }
                }
            }
            // Clearing only the entries set above keeps the cost at the row's length instead of n,
            // and the next row relies on finding -1 everywhere.
            for (int q = d; q < nk; ++q) pos[idx[rs + q]] = -1;
        }
        // the lower part becomes U^T: row k's blocks left of its diagonal take, in order, the
        // transposes of column k's blocks above the diagonal, which are ordered by row
        DynamicArray<int> listPtr;
        listPtr.resize(size_t(n) + 1);
        std::fill(listPtr.begin(), listPtr.end(), 0);
        for (int i = 0; i < n; ++i)
            for (int k = _diagPos[i] + 1; k < ptr[i + 1]; ++k) ++listPtr[size_t(idx[k]) + 1];
        for (int c = 0; c < n; ++c) listPtr[c + 1] += listPtr[c];
        DynamicArray<const float*> list;
        DynamicArray<int64_t> listLd;
        list.resize(size_t(listPtr[n]));
        listLd.resize(size_t(listPtr[n]));
        {
            // The list keeps pointers into the factor instead of copies. They stay valid because
            // the pass below writes only left of the diagonal and under the diagonal inside the
            // pivot blocks, never to a listed block.
            DynamicArray<int> fill;
            fill.resize(size_t(n));
            std::copy(listPtr.begin(), listPtr.end() - 1, fill.begin());
            for (int i = 0; i < n; ++i)
                for (int k = _diagPos[i] + 1; k < ptr[i + 1]; ++k) {
                    const int slot = fill[idx[k]]++;
                    list[slot] = strip(i) + B * (k - ptr[i]);
                    listLd[slot] = width(i);
                }
        }
        for (int k = 0; k < n; ++k) {
            float* base = strip(k);
            const int64_t ld = width(k);
            const int d = _diagPos[k] - ptr[k];
            // Both counts agree on a symmetric pattern; the smaller one keeps the loop inside the
            // row and the list when they differ.
            const int count = std::min(d, listPtr[k + 1] - listPtr[k]);
            for (int t = 0; t < count; ++t) {
                const float* upper = list[listPtr[k] + t];
                const int64_t ldU = listLd[listPtr[k] + t];
                for (int r = 0; r < B; ++r)
                    for (int c = 0; c < B; ++c) base[r * ld + B * t + c] = upper[c * ldU + r];
            }
            // The pivot block's upper triangle is copied below its diagonal, so the forward
            // substitution can read the transposed triangle along rows.
            if (d < ptr[k + 1] - ptr[k] && idx[ptr[k] + d] == k)
                for (int r = 1; r < B; ++r)
                    for (int c = 0; c < r; ++c) base[r * ld + B * d + c] = base[c * ld + B * d + r];
        }
    }
}

// The same elimination on a full n x n array addressed row by row. It works on the upper triangle,
// which is mirrored at the end.
template <typename Mat>
void IncompleteCholeskyPrec<Mat>::FactorizeDense() {
    if constexpr (kDense) {
        const int n = _factors.Rows();
        float* F = _factors.data();
        const auto at = [&](int r, int c) -> float& { return F[int64_t(r) * n + c]; };
        if (_shift > 0.0f)
            for (int i = 0; i < n; ++i) at(i, i) += _shift;
        for (int h = 0; h < n; ++h) {
            const float u = at(h, h);
            if (u < kTau) {
                TAVIK_LOG(LogChannel::Error, "Non-positive pivot at position %d", h);
                _failed = true;
                break;
            }
            const float r = std::sqrt(u);
            at(h, h) = r;
            const float inv = 1.0f / r;
            for (int k = h + 1; k < n; ++k) at(h, k) *= inv;
            // entries below the smallest normal float are outside the pattern: no fill
            for (int l = h + 1; l < n; ++l) {
                // Row l loses f times row h. With f = 2, an entry 3 in row h turns 10 into 4, and
                // a zero f would change nothing.
                const float f = at(h, l);
                if (f == 0.0f) continue;
                for (int k = l; k < n; ++k)
                    if (!(std::abs(at(l, k)) < kTau)) at(l, k) = std::fma(-f, at(h, k), at(l, k));
            }
        }
        for (int l = 0; l < n; ++l)
            for (int j = 0; j < l; ++j) at(l, j) = at(j, l);
        // The diagonal held the roots up to here; Solve expects their reciprocals.
        for (int i = 0; i < n; ++i) at(i, i) = 1.0f / at(i, i);
    }
}

template <typename Mat>
void IncompleteCholeskyPrec<Mat>::Solve(InVector in, OutVector out) const {
    float* y = out.data();
    const int n = kDense ? out.Rows() : kB * int(_diagPos.size());
    // The substitutions work in place on y and do not read in, so y has to hold the input once
    // this call returns false.
    if (this->CopyInputOnly(in, out, n)) return;
    if constexpr (kDense) {
        const float* F = _factors.data();
        // Forward substitution, then backward. For U with rows 2, 1 and 0, 2 and input 4, 6, the
        // forward pass gives 2, 2 and the backward pass 0.5, 1.
        for (int j = 0; j < n; ++j) {
            const float* row = F + int64_t(j) * n;
            float acc = y[j];
            for (int k = 0; k < j; ++k) acc -= row[k] * y[k];
            y[j] = row[j] * acc;
        }
        for (int j = n - 1; j >= 0; --j) {
            const float* row = F + int64_t(j) * n;
            float acc = y[j];
            for (int k = j + 1; k < n; ++k) acc -= row[k] * y[k];
            y[j] = row[j] * acc;
        }
    } else {
        constexpr int B = kB;
        const int N = int(_diagPos.size());
        const auto& ptr = _factors._ptr;
        const int* idx = _factors._idx.data();
        const float* v = _factors._v.data();
        // with U^T below the diagonal: forward over the blocks left of it, then the pivot block's
        // transposed triangle; backward over the blocks right of it, then its upper triangle
        for (int k = 0; k < N; ++k) {
            const int rs = ptr[k];
            const int nk = ptr[k + 1] - rs;
            const int d = _diagPos[k] - rs;
            const float* base = v + int64_t(B) * B * rs;
            const int64_t ld = int64_t(B) * nk;
            float t[B];
            // Subtracts the blocks whose unknowns are already solved; in a row with nothing left
            // of the diagonal, t is just y.
            for (int r = 0; r < B; ++r) {
                float acc = y[B * k + r];
                for (int q = 0; q < d; ++q)
                    for (int c = 0; c < B; ++c) acc -= base[r * ld + B * q + c] * y[B * idx[rs + q] + c];
                t[r] = acc;
            }
            const float* D = base + B * d;
            // Inside the block each row needs the ones above it. The diagonal of D holds
            // reciprocals, so the last step multiplies.
            for (int r = 0; r < B; ++r) {
                float acc = t[r];
                for (int m = 0; m < r; ++m) acc -= D[r * ld + m] * y[B * k + m];
                y[B * k + r] = acc * D[r * ld + r];
            }
        }
        // Block rows descend, because the blocks right of the diagonal refer to unknowns that must
        // already be final; y now holds the forward result.
        for (int k = N - 1; k >= 0; --k) {
            const int rs = ptr[k];
            const int nk = ptr[k + 1] - rs;
            const int d = _diagPos[k] - rs;
            const float* base = v + int64_t(B) * B * rs;
            const int64_t ld = int64_t(B) * nk;
            float t[B];
            for (int r = 0; r < B; ++r) {
                float acc = y[B * k + r];
                for (int q = d + 1; q < nk; ++q)
                    for (int c = 0; c < B; ++c) acc -= base[r * ld + B * q + c] * y[B * idx[rs + q] + c];
                t[r] = acc;
            }
            const float* D = base + B * d;
            for (int r = B - 1; r >= 0; --r) {
                float acc = t[r];
                for (int m = r + 1; m < B; ++m) acc -= D[r * ld + m] * y[B * k + m];
                y[B * k + r] = acc * D[r * ld + r];
            }
        }
    }
}

// Each row of a substitution depends on rows solved before it, so a worker's range cannot be
// solved on its own; calling this fails the check.
template <typename Mat>
void IncompleteCholeskyPrec<Mat>::ConcurrentSolve(InVector, OutVector, const ParallelWorkerInfo&) const {
    TAVIK_CHECK(false, "ConcurrentSolve not supported for incomplete Cholesky preconditioner.");
}

// Only level 0 has a type to report, so callers must not ask at other levels.
template <typename Mat>
PreconditionerType IncompleteCholeskyPrec<Mat>::GetType() const {
    TAVIK_CHECK(_level == 0, "IncompleteCholeskyPrec::GetType assumes IC0.");
    return PreconditionerType::IC0;
}

template class IncompleteCholeskyPrec<SparseMatrix<float>>;
template class IncompleteCholeskyPrec<SparseMatrixView<float const>>;
template class IncompleteCholeskyPrec<BlockSparseMatrix<float, 3>>;
template class IncompleteCholeskyPrec<BlockSparseMatrixView<float const, 3>>;
template class IncompleteCholeskyPrec<BlockSparseMatrix<float, 4>>;
template class IncompleteCholeskyPrec<BlockSparseMatrixView<float const, 4>>;
template class IncompleteCholeskyPrec<Matrix<float, -1, -1, Direction::ColMajor, Ownership::Owner, 0>>;
template class IncompleteCholeskyPrec<Matrix<float const, -1, -1, Direction::ColMajor, Ownership::View, 0>>;

}  // namespace tavik::krylov
