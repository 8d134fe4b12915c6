// The multi-coloured SSOR set-up (colouring, colour-ordered parts, value pass) and its sweeps,
// whole and per worker, with the preconditioner's instances.
#include <tavik_core/linear_algebra/krylov/colored_ssor_prec.h>
#include <tavik_core/linear_algebra/utils/matrix_conversions.h>
#include <tavik_core/utils/parallel_for.h>
#include <tavik_core/utils/task_semaphore.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tavik::krylov {

namespace {

// Rows of a compressed operand's pattern (block rows of a block-sparse one).
template <typename Mat>
int PatternRows(const Mat& A) {
    // An empty pointer array counts as no rows; otherwise it holds one entry more than there are
    // rows, so a size of 5 means 4 rows.
    return A._ptr.size() == 0 ? 0 : int(A._ptr.size()) - 1;
}

// The pattern of A + A^T: row i lists once each, ascending, the columns of row i and the rows
// that store column i. Colouring it keeps two rows coupled in either direction apart, which the
// pattern of A alone does not when it is unsymmetric; on a symmetric pattern it is A's own.
template <typename Mat>
Graph<int, int, DynamicArray> SymmetrisedPattern(const Mat& A) {
    const int n = PatternRows(A);
    const int nnz = int(A._idx.size());
    DynamicArray<int> transposedPtr;
    transposedPtr.resize(size_t(n) + 1);
    std::fill(transposedPtr.begin(), transposedPtr.end(), 0);
    // Column j is counted in slot j + 1, so that the running sum below leaves the start of column
    // j's list in slot j: counts 2, 0, 1 become 0, 2, 2, 3.
    for (int k = 0; k < nnz; ++k) ++transposedPtr[size_t(A._idx[k]) + 1];
    for (int i = 0; i < n; ++i) transposedPtr[i + 1] += transposedPtr[i];
    DynamicArray<int> transposed;
    transposed.resize(size_t(nnz));
    {
        // fill moves forward as entries are placed, while transposedPtr has to keep the starts for
        // the merge below. Rows are visited in ascending order, so each column's list comes out
        // sorted, as set_union requires.
        DynamicArray<int> fill;
        fill.resize(size_t(n));
        std::copy(transposedPtr.begin(), transposedPtr.end() - 1, fill.begin());
        for (int i = 0; i < n; ++i)
            for (int k = int(A._ptr[i]); k < int(A._ptr[i + 1]); ++k) transposed[fill[A._idx[k]]++] = i;
    }
    DynamicArray<int> offsets;
    DynamicArray<int> targets;
    offsets.reserve(size_t(n) + 1);
    targets.reserve(2 * size_t(nnz));
    offsets.emplace_back(0);
    DynamicArray<int> row;
    for (int i = 0; i < n; ++i) {
        row.clear();
        row.append(A._idx.data() + A._ptr[i], A._idx.data() + A._ptr[i + 1]);
        // The sort works on a copy, since a row of A may store its columns in any order and both
        // inputs of set_union must be ascending.
        std::sort(row.begin(), row.end());
        const size_t start = targets.size();
        // The union cannot be longer than both lists together, so targets grows by that much and
        // is cut back after the merge. set_union keeps repeats found within one list, which unique
        // removes: {1, 1, 3} with {1, 2} gives {1, 1, 2, 3}, then {1, 2, 3}.
        targets.resize(start + row.size() + size_t(transposedPtr[i + 1] - transposedPtr[i]));
        int* end = std::set_union(row.begin(), row.end(), transposed.begin() + transposedPtr[i],
                                  transposed.begin() + transposedPtr[i + 1], targets.begin() + start);
        targets.resize(size_t(std::unique(targets.begin() + start, end) - targets.begin()));
        offsets.emplace_back(int(targets.size()));
    }
    return {std::move(offsets), std::move(targets)};
}

// Row r of a block row stored as one strip of `count` B x B blocks (row by row across the blocks)
// times the solution blocks the strip's column indices name.
template <int B, typename T>
T StripRowTimes(const T* strip, int r, int count, const int* columns, const T* solution) {
    // One scalar row of the strip runs through all its blocks, so it is B * count long. With B = 3
    // and count = 2, row r = 1 starts at 6 and its part of the second block at 9.
    const T* row = strip + int64_t(r) * B * count;
    T acc = T(0);
    for (int q = 0; q < count; ++q) {
        const T* x = solution + B * columns[q];
        for (int c = 0; c < B; ++c) acc += row[B * q + c] * x[c];
    }
    return acc;
}

}  // namespace

// Colours the rows, splits the off-diagonal entries by colour order and lets SetNumericalValues
// fill in the values. The parts and _diag are numbered by position in the colour order, not by row
// of A. An omega of 1.5 gives a factor of 0.5 / 1.5, one third; omega is a divisor and must not be
// zero.
template <typename Mat>
ColoredSSORPrec<Mat>::ColoredSSORPrec(const Mat& A, T omega)
    : _omega(omega), _ssorFactor(T((2.0 - double(omega)) / double(omega))) {
    const int rows = PatternRows(A);
    _diag.resize(size_t(kB) * kB * rows);
    // Rows that store no diagonal keep this zero block, because SetNumericalValues writes _diag
    // only where it meets a diagonal entry.
    std::fill(_diag.begin(), _diag.end(), T(0));
    {
        const Graph<int, int, DynamicArray> pattern = SymmetrisedPattern(A);
        const Graph<int const, int const, tavik::details::SpanCI> view(
            tavik::details::SpanCI<int const>(pattern.GetOffsets().data(), int(pattern.GetOffsets().size())),
            tavik::details::SpanCI<int const>(pattern.GetTargets().data(), pattern.NumTargets()));
        _colors = GreedyColoring(view);
    }
    _position.resize(size_t(rows));
    // _position is the inverse of the colour order: targets {2, 0, 1} give positions {1, 2, 0}.
    for (int k = 0; k < _colors.NumTargets(); ++k) _position[_colors.GetTargets()[k]] = k;

    // the patterns of the two parts, each row's entries in the order of the source row
    const int nnz = int(A._idx.size());
    DynamicArray<int> lowerPtr, upperPtr, lowerIdx, upperIdx;
    lowerPtr.reserve(size_t(rows) + 1);
    upperPtr.reserve(size_t(rows) + 1);
    lowerIdx.reserve(size_t(nnz / 2));
    upperIdx.reserve(size_t(nnz / 2));
    lowerPtr.emplace_back(0);
    upperPtr.emplace_back(0);
    for (int r = 0; r < rows; ++r) {
        const int i = _colors.GetTargets()[r];
        for (int k = int(A._ptr[i]); k < int(A._ptr[i + 1]); ++k) {
            // Columns are renumbered to positions too, so the sweeps index the permuted vectors
            // directly. An entry with q == r goes to neither part, as it belongs to _diag.
            const int q = _position[A._idx[k]];
            if (q < r) lowerIdx.emplace_back(q);
            else if (q > r) upperIdx.emplace_back(q);
        }
        lowerPtr.emplace_back(int(lowerIdx.size()));
        upperPtr.emplace_back(int(upperIdx.size()));
    }
    DynamicArray<T> lowerValues, upperValues;
    lowerValues.resize(lowerIdx.size() * kB * kB);
    upperValues.resize(upperIdx.size() * kB * kB);
    const int cols = A._numCols;
    _lower.Reset(cols, std::move(lowerPtr), std::move(lowerIdx), std::move(lowerValues));
    _upper.Reset(cols, std::move(upperPtr), std::move(upperIdx), std::move(upperValues));
    SetNumericalValues(A);
}

// Refills the values from a matrix with the pattern given at construction. Slots in the two parts
// are found by counting entries along the row, without comparing column indices to the stored
// ones, so the order of entries within a row must be unchanged as well.
template <typename Mat>
void ColoredSSORPrec<Mat>::SetNumericalValues(const Mat& A) {
    const int rows = PatternRows(A);
    // The floor of 1 keeps an empty pattern from dividing by zero below. The chunk aims at about
    // 10000 copied scalars: 9000 scalar rows with 63000 entries give 9000 * 10000 / 63000 = 1428
    // rows.
    const int nnz = std::max(1, int(A._idx.size()));
    constexpr int64_t K = 10000 / (kB * kB);
    const int minChunk = int(std::min<int64_t>(rows, std::max<int64_t>(1, int64_t(rows) * K / nnz)));
    constexpr int64_t B2 = kB * kB;
    ParallelForRange("ColoredSSORPrecSetup", 0, rows, minChunk, rows, [&](int first, int last) {
        // Positions renumber the rows one to one, so row i writes only its own diagonal block and
        // strips, and the chunks need no locking.
        for (int i = first; i < last; ++i) {
            const int rs = int(A._ptr[i]);
            const int ni = int(A._ptr[i + 1]) - rs;
            if (ni == 0) continue;
            const int p = _position[i];
            const int lo = _lower._ptr[p];
            const int up = _upper._ptr[p];
            const int lowerCount = _lower._ptr[p + 1] - lo;
            const int upperCount = _upper._ptr[p + 1] - up;
            int a = 0;
            int b = 0;
            for (int q = 0; q < ni; ++q) {
                const int cp = _position[A._idx[rs + q]];
                const auto* src = A._v.data() + B2 * rs + kB * q;
                if (cp == p) {
                    T* d = _diag.data() + B2 * p;
                    for (int r = 0; r < kB; ++r)
                        for (int c = 0; c < kB; ++c) d[r * kB + c] = src[int64_t(r) * kB * ni + c];
                    // Diagonal scalars are kept as omega / d so that the sweeps multiply instead
                    // of dividing: omega 1.5 and d = 4 give 0.375. A zero stays zero rather than
                    // becoming infinite, and the block's off-diagonal scalars stay unscaled.
                    for (int r = 0; r < kB; ++r) {
                        T& entry = d[r * kB + r];
                        if (entry != T(0)) entry = _omega / entry;
                    }
                    continue;
                }
                const bool lower = cp < p;
                // Source and target strips differ in width, so a block's rows lie kB * ni apart in
                // src but kB * count apart in dst: for kB = 3, a row of 7 blocks with 2 in the
                // lower part steps by 21 and by 6.
                T* dst = lower ? _lower._v.data() + B2 * lo + kB * a : _upper._v.data() + B2 * up + kB * b;
                const int count = lower ? lowerCount : upperCount;
                for (int r = 0; r < kB; ++r)
                    for (int c = 0; c < kB; ++c) dst[int64_t(r) * kB * count + c] = src[int64_t(r) * kB * ni + c];
                if (lower) ++a;
                else ++b;
            }
        }
    });
}

// A view into the colouring, not a copy: colour c covers the positions from entry c up to, but
// excluding, entry c + 1.
template <typename Mat>
Span<const int> ColoredSSORPrec<Mat>::ColorOffsets() const {
    return Span<const int>(_colors.GetOffsets().data(), _colors.GetOffsets().size());
}

template <typename Mat>
Span<const int> ColoredSSORPrec<Mat>::ColorOrder() const {
    return Span<const int>(_colors.GetTargets().data(), _colors.GetTargets().size());
}

// On entry solution holds the permuted input in this range and finished results at earlier
// colours. Ranges within one colour can run at the same time, since none reads what another
// writes.
template <typename Mat>
void ColoredSSORPrec<Mat>::KernelForward(T* residual, T* solution, int first, int last) const {
    constexpr int64_t B2 = kB * kB;
    for (int p = first; p < last; ++p) {
        const int rs = _lower._ptr[p];
        const int count = _lower._ptr[p + 1] - rs;
        const T* strip = _lower._v.data() + B2 * rs;
        T* res = residual + kB * p;
        T* sol = solution + kB * p;
        // residual = solution - L solution: L reaches only earlier colours, which are final
        for (int r = 0; r < kB; ++r) res[r] = sol[r] - StripRowTimes<kB>(strip, r, count, _lower._idx.data() + rs, solution);
        // (D/w + E) z = r inside the block, E its strictly lower part; res keeps (D/w) z
        const T* W = _diag.data() + B2 * p;
        // k ascends because row k needs sol[j] of the rows before it. For kB = 1 the inner loop is
        // empty and one multiplication by omega / d remains.
        for (int k = 0; k < kB; ++k) {
            for (int j = 0; j < k; ++j) res[k] = std::fma(-W[k * kB + j], sol[j], res[k]);
            sol[k] = W[k * kB + k] * res[k];
        }
    }
}

// Expects residual to hold the scaled (D/w) z left by the forward sweep. The forward values in
// this range of solution are overwritten without being read.
template <typename Mat>
void ColoredSSORPrec<Mat>::KernelBackward(T* residual, T* solution, int first, int last) const {
    constexpr int64_t B2 = kB * kB;
    for (int p = first; p < last; ++p) {
        const int rs = _upper._ptr[p];
        const int count = _upper._ptr[p + 1] - rs;
        const T* strip = _upper._v.data() + B2 * rs;
        T* res = residual + kB * p;
        T* sol = solution + kB * p;
        // residual -= U solution: U reaches only later colours, already final in this sweep
        for (int r = 0; r < kB; ++r) res[r] = res[r] - StripRowTimes<kB>(strip, r, count, _upper._idx.data() + rs, solution);
        const T* W = _diag.data() + B2 * p;
        for (int k = kB - 1; k >= 0; --k) {
            for (int j = k + 1; j < kB; ++j) res[k] = std::fma(-W[k * kB + j], sol[j], res[k]);
            sol[k] = W[k * kB + k] * res[k];
        }
    }
}

// With kB = 1, 4000 positions and 12000 stored entries give 10000 * 4000 / 16000 = 2500 positions
// per chunk. The result lies between 1 and m; m must be positive, as m + stored is a divisor.
template <typename Mat>
int ColoredSSORPrec<Mat>::ColorChunk(int m, int stored) {
    // about 10000 scalar operations per chunk, B^2 per position and per stored block
    int64_t q = int64_t(10000) * m / (int64_t(kB) * kB * (int64_t(m) + stored));
    if (q < 2) q = 1;
    return int(std::min<int64_t>(m, q));
}

// Storage shared by the solves of this object, so only one may run at a time. It grows but does
// not shrink, and growing may move it, so pointers are taken afterwards.
template <typename Mat>
typename ColoredSSORPrec<Mat>::T* ColoredSSORPrec<Mat>::Workspace(int n) const {
    if (_workspace.Rows() < n || _workspace.Cols() < 2) _workspace.Resize(n, 2);
    return _workspace.data();
}

template <typename Mat>
void ColoredSSORPrec<Mat>::Solve(InVector in, OutVector out) const {
    const int rows = int(_position.size());
    T* residual = Workspace(in.Rows());
    // The second column starts after _workspace.Rows() entries, which can exceed in.Rows() when an
    // earlier call needed more.
    T* solution = residual + _workspace.Rows();
    const T* x = in.data();
    for (int i = 0; i < rows; ++i)
        for (int k = 0; k < kB; ++k) solution[kB * _position[i] + k] = x[kB * i + k];
    const int colors = _colors.NumNodes();
    const int* offsets = _colors.GetOffsets().data();
    // Colours go one after another, since each reads the results of those before it; only the
    // positions inside a colour are shared out.
    for (int c = 0; c < colors; ++c) {
        const int first = offsets[c];
        const int m = offsets[c + 1] - first;
        const int stored = _lower._ptr[first + m] - _lower._ptr[first];
        ParallelForRange("ColoredSSORSolveL", first, first + m, ColorChunk(m, stored), m,
                         [&](int a, int b) { KernelForward(residual, solution, a, b); });
    }
    // The product is 2 - omega, for example 0.5 at omega 1.5. It turns (D/w) z into the right-hand
    // side of the backward sweep.
    const T s = _omega * _ssorFactor;
    if (!details::IsUnitFactor(s))
        for (int t = 0; t < kB * rows; ++t) residual[t] *= s;
    for (int c = colors - 1; c >= 0; --c) {
        const int first = offsets[c];
        const int m = offsets[c + 1] - first;
        const int stored = _upper._ptr[first + m] - _upper._ptr[first];
        ParallelForRange("ColoredSSORSolveU", first, first + m, ColorChunk(m, stored), m,
                         [&](int a, int b) { KernelBackward(residual, solution, a, b); });
    }
    T* y = out.data();
    // The input was copied out in full before this point, so out may share storage with in.
    for (int i = 0; i < rows; ++i)
        for (int k = 0; k < kB; ++k) y[kB * i + k] = solution[kB * _position[i] + k];
}

// All workers call this with the same vectors and their own info. Each must reach every wait, even
// with no work in a colour, or the others would be held at the barrier.
template <typename Mat>
void ColoredSSORPrec<Mat>::ConcurrentSolve(InVector in, OutVector out, const ParallelWorkerInfo& info) const {
    const auto wait = [&info] {
        if (info.barrier) info.barrier->Wait();
    };
    const int workers = std::max(1, int(info.numWorkers));
    const int w = info.workerIndex;
    // worker 0 alone grows the workspace; the others take its storage after the barrier
    if (w == 0) Workspace(in.Rows());
    wait();
    T* residual = _workspace.data();
    T* solution = residual + _workspace.Rows();
    // Bounds count scalar rows. Both are rounded down alike, so neighbours that share a bound of 7
    // with kB = 3 both use block row 2.
    const int rowBegin = info.rBegin / kB;
    const int rowEnd = info.rEnd / kB;
    const T* x = in.data();
    for (int i = rowBegin; i < rowEnd; ++i)
        for (int k = 0; k < kB; ++k) solution[kB * _position[i] + k] = x[kB * i + k];
    // A worker scatters its rows to positions that others will sweep, so all must have finished
    // first.
    wait();
    // each colour is cut into one share per worker index, whatever rows the worker owns
    const int colors = _colors.NumNodes();
    const int* offsets = _colors.GetOffsets().data();
    for (int c = 0; c < colors; ++c) {
        const int m = offsets[c + 1] - offsets[c];
        // Rounded up: 10 positions over 4 workers give shares of 3, 3, 3 and 1. With 2 positions,
        // workers 2 and 3 get a >= b and only wait.
        const int share = (m + workers - 1) / workers;
        const int a = offsets[c] + w * share;
        const int b = std::min(a + share, offsets[c + 1]);
        if (a < b) KernelForward(residual, solution, a, b);
        wait();
    }
    const T s = _omega * _ssorFactor;
    if (!details::IsUnitFactor(s)) {
        // Here the range is read as positions, not rows. The ranges still cover each entry once,
        // so the scaling is complete before the backward sweep starts.
        for (int t = kB * rowBegin; t < kB * rowEnd; ++t) residual[t] *= s;
        wait();
    }
    for (int c = colors - 1; c >= 0; --c) {
        const int m = offsets[c + 1] - offsets[c];
        const int share = (m + workers - 1) / workers;
        const int a = offsets[c] + w * share;
        const int b = std::min(a + share, offsets[c + 1]);
        if (a < b) KernelBackward(residual, solution, a, b);
        wait();
    }
    // The last wait above made all of solution final. No wait follows the copy, so on return a
    // worker can rely only on its own rows of out.
    T* y = out.data();
    for (int i = rowBegin; i < rowEnd; ++i)
        for (int k = 0; k < kB; ++k) y[kB * i + k] = solution[kB * _position[i] + k];
}

namespace details {

std::unique_ptr<ColoredSSORPrec<SparseMatrix<float>>> MakeColoredSSORFromDense(
    const Matrix<float const, -1, -1, Direction::ColMajor, Ownership::View, 0>& A, float omega) {
    // The sparse matrix is a temporary; the constructor copies its values into the parts and
    // _diag.
    return std::make_unique<ColoredSSORPrec<SparseMatrix<float>>>(ToSparseMatrix(A, true), omega);
}

}  // namespace details

template class ColoredSSORPrec<SparseMatrix<float>>;
template class ColoredSSORPrec<SparseMatrixView<float const>>;
template class ColoredSSORPrec<BlockSparseMatrix<float, 3>>;
template class ColoredSSORPrec<BlockSparseMatrixView<float const, 3>>;
template class ColoredSSORPrec<BlockSparseMatrix<float, 4>>;
template class ColoredSSORPrec<BlockSparseMatrixView<float const, 4>>;
template class ColoredSSORPrec<BlockSparseMatrix<double, 3>>;
template class ColoredSSORPrec<BlockSparseMatrixView<double const, 3>>;
template class ColoredSSORPrec<Matrix<float, -1, -1, Direction::ColMajor, Ownership::Owner, 0>>;
template class ColoredSSORPrec<Matrix<float const, -1, -1, Direction::ColMajor, Ownership::View, 0>>;

}  // namespace tavik::krylov
