// Dirichlet zeroing of assembled rows and columns.
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/parallel_for.h>
#include <tavik_core/utils/sparsity_utils.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <variant>

namespace tavik {
namespace {

using DenseView = Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
using real = float;

// The listed indices in parallel chunks of at least `minChunk`. The split follows the list, not the
// matrix, so a list that names an entry twice could have two workers write it: only a strictly
// increasing list (the usual form, and cheap to tell) is split; any other runs as one chunk.
template <typename Body>
void ForListedIndices(Span<int const> list, int64_t minChunk, const Body& body) {
    const int count = isize(list);
    // The search stops at the first neighbours that do not rise, so a repeat such as 3, 3 and a
    // drop such as 5, 2 both give false. Empty and one-entry lists count as increasing.
    const bool increasing = std::adjacent_find(list.begin(), list.end(), std::greater_equal<int>()) == list.end();
    // A nearly empty matrix can push the 64-bit chunk past the range of int, hence the clamp
    // before narrowing: 3000000 lines with 10 stored entries at 50000 per chunk give 15000000000.
    const int chunk = increasing ? static_cast<int>(std::clamp<int64_t>(minChunk, 1, INT32_MAX)) : std::max(count, 1);
    ParallelForRange("", 0, count, chunk, detail::kNoMaxChunk, body);
}

// scalar entries per scalar row or column times `perChunk`, over the stored entries: a chunk then
// covers about `perChunk` stored entries
int64_t ChunkByDensity(int lines, int64_t storedEntries, int64_t perChunk) {
    // `storedEntries` must not be zero; the callers return early on an empty matrix. With 1000
    // rows and 20000 entries a row averages 20, so a chunk is 1000 * 50000 / 20000 = 2500 rows.
    // Very dense lines still give a chunk of 1.
    return std::max<int64_t>(1, int64_t(lines) * perChunk / storedEntries);
}

// Clears the values at the listed positions.
void ZeroCachedValues(float* values, Span<int const> valueIndexCache) {
    const int* positions = valueIndexCache.data();
    // Each position costs one write, so the chunk is a plain count here. Positions are used
    // unchecked and must lie inside the value array.
    ForListedIndices(valueIndexCache, 50000, [=](int first, int last) {
        for (int p = first; p < last; ++p) values[positions[p]] = 0.0f;
    });
}

// The values of a block row form a strip of B scalar rows, each B * n wide for n stored blocks, so
// a scalar row is contiguous. Different scalar rows never overlap in it, which lets two chunks
// work in the same block row.
template <int B>
void ZeroBlockRows(BlockSparseMatrixView<float, B> matrix, Span<int const> indices, int offset, float diagonalValue) {
    const int64_t stored = int64_t(matrix.NumNonZeroBlocks()) * B * B;
    if (stored == 0) return;
    const int rows = matrix.Rows();
    auto diagonalBlock = [&](int blockRow) {
        // A linear search, so the block columns need not be sorted. The result counts from the
        // start of the block row, not of the whole index array.
        for (int k = 0; k < matrix._ptr[blockRow + 1] - matrix._ptr[blockRow]; ++k)
            if (matrix._idx[matrix._ptr[blockRow] + k] == blockRow) return k;
        return -1;
    };
    ForListedIndices(indices, ChunkByDensity(rows, stored, 50000), [&](int first, int last) {
        for (int p = first; p < last;) {
            const int r = indices[p] + offset;
            // Rows that fall outside the matrix once the offset is added are skipped, so the list
            // may reach beyond it.
            if (r < 0 || r >= rows) {
                ++p;
                continue;
            }
            const int blockRow = r / B;
            const int n = matrix._ptr[blockRow + 1] - matrix._ptr[blockRow];
            float* strip = matrix._v.data() + int64_t(B) * B * matrix._ptr[blockRow];
            // a whole block row listed in order: one pass over its strip
            bool wholeBlockRow = r % B == 0 && p + B <= last;
            // With B = 3, the rows 6, 7, 8 listed in a row are cleared together. A gap, another
            // order or a block row cut by the end of the chunk falls back to one row at a time.
            for (int t = 1; t < B && wholeBlockRow; ++t) wholeBlockRow = indices[p + t] + offset == r + t;
            const int rowsHere = wholeBlockRow ? B : 1;
            // For B = 3, n = 4 and r = 7 alone, this clears strip values 12 up to but not
            // including 24.
            std::fill(strip + (r % B) * B * n, strip + (r % B + rowsHere) * B * n, 0.0f);
            if (diagonalValue != 0.0f) {
                const int k = diagonalBlock(blockRow);
                // Row t of the strip, then block k, then column t inside it: B = 3, n = 4, k = 2,
                // t = 1 gives 12 + 6 + 1 = 19. A block row without a diagonal block stays zero.
                if (k >= 0)
                    for (int t = r % B; t < r % B + rowsHere; ++t) strip[t * B * n + B * k + t] = diagonalValue;
            }
            p += rowsHere;
        }
    });
}

template <int B>
void ZeroBlockCols(BlockSparseMatrixView<float, B> matrix, Span<int const> indices, int offset,
                   const MatrixViewVariant<float>& symmetricPair, Span<int const> valueIndexCache) {
    constexpr int kBlockSize = B;
    const int64_t stored = int64_t(matrix.NumNonZeroBlocks()) * B * B;
    if (stored == 0) return;
    // A cache replaces the search: `indices`, `offset` and `symmetricPair` are then not read, so
    // its positions must belong to this pattern and these columns.
    if (!valueIndexCache.empty()) {
        ZeroCachedValues(matrix._v.data(), valueIndexCache);
        return;
    }
    TAVIK_ASSERT((std::holds_alternative<BlockSparseMatrixView<real const, kBlockSize>>(symmetricPair)));
    // Only the pattern of the pair is read, never its values. It must hold the same block size, as
    // `std::get` throws for any other alternative.
    const auto& pair = std::get<BlockSparseMatrixView<real const, kBlockSize>>(symmetricPair);
    const int cols = matrix.Cols();
    ForListedIndices(indices, ChunkByDensity(cols, stored, 10000), [&](int first, int last) {
        for (int p = first; p < last; ++p) {
            const int c = indices[p] + offset;
            // Division truncates toward zero, so c = -1 also gives J = 0; the test on c itself is
            // what rejects it.
            const int J = c / B;
            // the transposed pattern names the block rows that store block column J
            if (c < 0 || c >= cols || J >= pair.BlockRows()) continue;
            for (int q = pair._ptr[J]; q < pair._ptr[J + 1]; ++q) {
                const int I = pair._idx[q];
                if (I < 0 || I >= matrix.BlockRows()) continue;
                const int n = matrix._ptr[I + 1] - matrix._ptr[I];
                for (int k = 0; k < n; ++k) {
                    if (matrix._idx[matrix._ptr[I] + k] != J) continue;
                    // Only one scalar column of the block is cleared: for B = 3, c = 7 means block
                    // column 2, column 1 inside it, in all three rows.
                    for (int t = 0; t < B; ++t) matrix._v[matrix.ValueIndex(I, k, t, c % B)] = 0.0f;
                    break;
                }
            }
        }
    });
}

}  // namespace

// Clears values only; the stored pattern stays as it is, so the matrix can be assembled again
// without rebuilding it.
void SetZeroOnRows(SparseMatrixView<float> matrix, Span<int const> indices, int offset, float diagonalValue) {
    const int64_t stored = matrix.NumNonZeros();
    if (stored == 0) return;
    const int rows = matrix.Rows();
    ForListedIndices(indices, ChunkByDensity(rows, stored, 50000), [&](int first, int last) {
        for (int p = first; p < last; ++p) {
            const int r = indices[p] + offset;
            if (r < 0 || r >= rows) continue;
            const int begin = matrix._ptr[r];
            const int end = matrix._ptr[r + 1];
            std::fill(matrix._v.data() + begin, matrix._v.data() + end, 0.0f);
            if (diagonalValue == 0.0f) continue;
            // a row that does not store its diagonal stays all zero
            const int* diagonal = std::find(matrix._idx.data() + begin, matrix._idx.data() + end, r);
            // The pointer distance is taken from the start of the whole index array, so it indexes
            // the values directly.
            if (diagonal != matrix._idx.data() + end) matrix._v[diagonal - matrix._idx.data()] = diagonalValue;
        }
    });
}

void SetZeroOnRows(BlockSparseMatrixView<float, 3> matrix, Span<int const> indices, int offset, float diagonalValue) {
    ZeroBlockRows<3>(matrix, indices, offset, diagonalValue);
}

void SetZeroOnRows(BlockSparseMatrixView<float, 4> matrix, Span<int const> indices, int offset, float diagonalValue) {
    ZeroBlockRows<4>(matrix, indices, offset, diagonalValue);
}

// Runs on the calling thread, so repeated or unordered indices need no check.
void SetZeroOnRows(DenseView matrix, Span<int const> indices, int offset, float diagonalValue) {
    for (int i : indices) {
        const int r = i + offset;
        if (r < 0 || r >= matrix.Rows()) continue;
        for (int c = 0; c < matrix.Cols(); ++c) matrix(r, c) = 0.0f;
        // In a matrix with more rows than columns, the lower rows have no diagonal entry to set.
        if (r < matrix.Cols()) matrix(r, r) = diagonalValue;
    }
}

void SetZeroOnRows(Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0> vector,
                   Span<int const> indices, int offset) {
    for (int i : indices) {
        const int r = i + offset;
        if (r >= 0 && r < vector.Rows()) vector(r) = 0.0f;
    }
}

// The variant is const, yet the values change: the overloads take the held view by value and write
// through it.
void SetZeroOnRows(const WritableMatrixViewVariant<float>& matrix, Span<int const> indices, int offset,
                   float diagonalValue) {
    std::visit([&](const auto& m) { SetZeroOnRows(m, indices, offset, diagonalValue); }, matrix);
}

// Finds the rows that store a column through the transposed pattern instead of scanning every row.
// A non-empty cache takes precedence and makes the pair unnecessary.
void SetZeroOnCols(SparseMatrixView<float> matrix, Span<int const> indices, int offset,
                   const MatrixViewVariant<float>& symmetricPair, Span<int const> valueIndexCache) {
    const int64_t stored = matrix.NumNonZeros();
    if (stored == 0) return;
    if (!valueIndexCache.empty()) {
        ZeroCachedValues(matrix._v.data(), valueIndexCache);
        return;
    }
    TAVIK_ASSERT(std::holds_alternative<SparseMatrixView<real const>>(symmetricPair));
    const auto& pair = std::get<SparseMatrixView<real const>>(symmetricPair);
    const int cols = matrix.Cols();
    ForListedIndices(indices, ChunkByDensity(cols, stored, 10000), [&](int first, int last) {
        for (int p = first; p < last; ++p) {
            const int c = indices[p] + offset;
            // the transposed pattern's row c names the rows that store column c
            if (c < 0 || c >= cols || c >= pair.Rows()) continue;
            for (int q = pair._ptr[c]; q < pair._ptr[c + 1]; ++q) {
                const int r = pair._idx[q];
                if (r < 0 || r >= matrix.Rows()) continue;
                const int* begin = matrix._idx.data() + matrix._ptr[r];
                const int* end = matrix._idx.data() + matrix._ptr[r + 1];
                const int* entry = std::lower_bound(begin, end, c);
                // Binary search can miss an entry when a row's columns are not ascending, so a
                // miss is confirmed by a linear scan before the entry is taken as not stored.
                if (entry == end || *entry != c) entry = std::find(begin, end, c);
                if (entry != end) matrix._v[entry - matrix._idx.data()] = 0.0f;
            }
        }
    });
}

void SetZeroOnCols(BlockSparseMatrixView<float, 3> matrix, Span<int const> indices, int offset,
                   const MatrixViewVariant<float>& symmetricPair, Span<int const> valueIndexCache) {
    ZeroBlockCols<3>(matrix, indices, offset, symmetricPair, valueIndexCache);
}

void SetZeroOnCols(BlockSparseMatrixView<float, 4> matrix, Span<int const> indices, int offset,
                   const MatrixViewVariant<float>& symmetricPair, Span<int const> valueIndexCache) {
    ZeroBlockCols<4>(matrix, indices, offset, symmetricPair, valueIndexCache);
}

// A dense column is addressed directly, so the pair and the cache are ignored.
void SetZeroOnCols(DenseView matrix, Span<int const> indices, int offset, const MatrixViewVariant<float>&,
                   Span<int const>) {
    for (int i : indices) {
        const int c = i + offset;
        if (c < 0 || c >= matrix.Cols()) continue;
        for (int r = 0; r < matrix.Rows(); ++r) matrix(r, c) = 0.0f;
    }
}

void SetZeroOnCols(const WritableMatrixViewVariant<float>& matrix, Span<int const> indices, int offset,
                   const MatrixViewVariant<float>& symmetricPair, Span<int const> valueIndexCache) {
    std::visit([&](const auto& m) { SetZeroOnCols(m, indices, offset, symmetricPair, valueIndexCache); }, matrix);
}

}  // namespace tavik
