// The numeric phase of the mixed scalar and 3 x 3 block products of the multigrid hierarchy, and
// the transpose of a compressed-row matrix.
#include <tavik_core/linear_algebra/krylov/amg/amg_products.h>
#include <tavik_core/utils/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tavik {

template <typename Scalar>
SparseMatrix<Scalar> Transpose(const SparseMatrix<Scalar>& M) {
    const int rows = M.Rows();
    const int cols = M.Cols();
    const int stored = M.NumNonZeros();
    // counts per column, turned into offsets by an exclusive prefix sum
    DynamicArray<int> ptr(static_cast<size_t>(cols) + 1);
    for (int k = 0; k < stored; ++k) ++ptr[static_cast<size_t>(M._idx[k]) + 1];
    for (int c = 0; c < cols; ++c) ptr[static_cast<size_t>(c) + 1] += ptr[static_cast<size_t>(c)];
    DynamicArray<int> idx(static_cast<size_t>(stored));
    DynamicArray<Scalar> v(static_cast<size_t>(stored));
    // scattering rows in ascending order leaves every result row sorted
    DynamicArray<int> next(ptr.begin(), ptr.end() - 1);
    for (int r = 0; r < rows; ++r)
        for (int k = M._ptr[r]; k < M._ptr[r + 1]; ++k) {
            const int slot = next[static_cast<size_t>(M._idx[k])]++;
            idx[static_cast<size_t>(slot)] = r;
            v[static_cast<size_t>(slot)] = M._v[k];
        }
    return SparseMatrix<Scalar>(rows, std::move(ptr), std::move(idx), std::move(v));
}

template SparseMatrix<float> Transpose(const SparseMatrix<float>&);
template SparseMatrix<double> Transpose(const SparseMatrix<double>&);

namespace krylov::details {

namespace {

constexpr int kArea = 9;

// Zeroes block row i of C and records the slot of each of its block columns in `slot`.
template <typename Scalar>
Scalar* OpenRow(BlockSparseMatrix<Scalar, 3>& C, int i, int* slot) {
    const int begin = C._ptr[i];
    const int n = C._ptr[i + 1] - begin;
    for (int k = 0; k < n; ++k) slot[C._idx[begin + k]] = k;
    Scalar* strip = C._v.data() + static_cast<size_t>(kArea) * begin;
    std::fill(strip, strip + kArea * n, Scalar(0));
    return strip;
}

// block `slot` of a strip of n blocks (row stride 3n) += w times block q of a strip of m blocks
template <typename Scalar>
void AddScaledBlock(Scalar* c, int n, int slot, Scalar w, const Scalar* b, int m, int q) {
    for (int r = 0; r < 3; ++r) {
        Scalar* cr = c + r * 3 * n + 3 * slot;
        const Scalar* br = b + r * 3 * m + 3 * q;
        cr[0] = std::fma(w, br[0], cr[0]);
        cr[1] = std::fma(w, br[1], cr[1]);
        cr[2] = std::fma(w, br[2], cr[2]);
    }
}

// Runs body(first, last, slot) over C's block rows in chunks of about 250 stored blocks, each
// chunk with its own position map.
template <typename Scalar, typename Body>
void ForRowChunks(const BlockSparseMatrix<Scalar, 3>& C, const Body& body) {
    const int rows = C.BlockRows();
    const int minChunk = ProductChunk(rows, C.NumNonZeroBlocks());
    if (minChunk == 0) return;
    ParallelForRange("SparseMatProduct", 0, rows, minChunk, rows, [&](int first, int last) {
        DynamicArray<int> slot(static_cast<size_t>(std::max(C.BlockCols(), 0)));
        body(first, last, slot.data());
    });
}

}  // namespace

int ProductChunk(int rows, int stored) {
    if (rows <= 0 || stored <= 0) return 0;
    return static_cast<int>(std::min<int64_t>(rows, std::max<int64_t>(1, int64_t(rows) * 250 / stored)));
}

template <typename Scalar, typename MB>
void SparseMatProduct(const SparseMatrix<Scalar>& A, const MB& B, BlockSparseMatrix<Scalar, 3>& C) {
    ForRowChunks(C, [&](int first, int last, int* slot) {
        for (int i = first; i < last; ++i) {
            Scalar* c = OpenRow(C, i, slot);
            const int n = C._ptr[i + 1] - C._ptr[i];
            // C(i, k) += A(i, j) B(j, k): A's entries in order, then B's blocks in order
            for (int p = A._ptr[i]; p < A._ptr[i + 1]; ++p) {
                const int j = A._idx[p];
                const Scalar w = A._v[p];
                const int bBegin = B._ptr[j];
                const int m = B._ptr[j + 1] - bBegin;
                const Scalar* b = B._v.data() + static_cast<size_t>(kArea) * bBegin;
                for (int q = 0; q < m; ++q) AddScaledBlock(c, n, slot[B._idx[bBegin + q]], w, b, m, q);
            }
        }
    });
}

template <typename Scalar>
void SparseMatProduct(const BlockSparseMatrix<Scalar, 3>& A, const SparseMatrix<Scalar>& B,
                      BlockSparseMatrix<Scalar, 3>& C) {
    ForRowChunks(C, [&](int first, int last, int* slot) {
        for (int i = first; i < last; ++i) {
            Scalar* c = OpenRow(C, i, slot);
            const int n = C._ptr[i + 1] - C._ptr[i];
            const int aBegin = A._ptr[i];
            const int m = A._ptr[i + 1] - aBegin;
            const Scalar* a = A._v.data() + static_cast<size_t>(kArea) * aBegin;
            // C(i, k) += A(i, j) B(j, k): A's blocks in order, then B's entries in order
            for (int q = 0; q < m; ++q) {
                const int j = A._idx[aBegin + q];
                for (int p = B._ptr[j]; p < B._ptr[j + 1]; ++p) AddScaledBlock(c, n, slot[B._idx[p]], B._v[p], a, m, q);
            }
        }
    });
}

template void SparseMatProduct(const SparseMatrix<float>&, const BlockSparseMatrix<float, 3>&,
                               BlockSparseMatrix<float, 3>&);
template void SparseMatProduct(const SparseMatrix<float>&, const BlockSparseMatrixView<float const, 3>&,
                               BlockSparseMatrix<float, 3>&);
template void SparseMatProduct(const SparseMatrix<double>&, const BlockSparseMatrix<double, 3>&,
                               BlockSparseMatrix<double, 3>&);
template void SparseMatProduct(const SparseMatrix<double>&, const BlockSparseMatrixView<double const, 3>&,
                               BlockSparseMatrix<double, 3>&);
template void SparseMatProduct(const BlockSparseMatrix<float, 3>&, const SparseMatrix<float>&,
                               BlockSparseMatrix<float, 3>&);
template void SparseMatProduct(const BlockSparseMatrix<double, 3>&, const SparseMatrix<double>&,
                               BlockSparseMatrix<double, 3>&);

}  // namespace krylov::details

}  // namespace tavik
