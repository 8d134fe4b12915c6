// Addition of a dense block into a sparse, block-sparse or dense matrix at runs of indices.
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/simd.h>
#include <tavik_core/utils/sparsity_utils.h>

#include <algorithm>
#include <cstddef>
#include <variant>

namespace tavik {
namespace {

using DenseBlockView = Matrix<float const, -1, -1, krylov::Direction::RowMajor, krylov::Ownership::View, 0>;

// dst[0 .. n) += src[0 .. n): eight, then four, then one value at a time
void AddRun(float* dst, const float* src, int n) {
    int k = 0;
    for (; k + 8 <= n; k += 8)
        (Simd<float, 8>::LoadUnaligned(dst + k) + Simd<float, 8>::LoadUnaligned(src + k)).StoreUnaligned(dst + k);
    for (; k + 4 <= n; k += 4)
        (Simd<float, 4>::LoadUnaligned(dst + k) + Simd<float, 4>::LoadUnaligned(src + k)).StoreUnaligned(dst + k);
    for (; k < n; ++k) dst[k] += src[k];
}

// Per-call scratch for the positions of the column groups: a few on the stack, as most blocks
// have, without building an allocator for them; more on the heap.
class GroupScratch {
public:
    explicit GroupScratch(size_t count) {
        if (count > kInline) _large.resize(count);
        _values = count > kInline ? _large.data() : _inline;
    }
    int& operator[](size_t i) { return _values[i]; }

private:
    static constexpr size_t kInline = 128;
    int _inline[kInline];
    DynamicArray<int> _large;
    int* _values;
};

// An entry outside the pattern is reported and left alone.
bool ReportMissing(bool stored, [[maybe_unused]] int row, [[maybe_unused]] int col) {
    TAVIK_ASSERT(stored, "Entry (%d, %d) is not stored in the matrix", row, col);
    return stored;
}

// Lower bounds of each group's first column (in units of `unit`) in the ascending columns
// [idx, idx + n), each search starting where the previous one ended.
void FindGroups(const int* idx, int n, Span<IndexGroup const> colGroups, int unit, GroupScratch& position) {
    int start = 0;
    for (size_t h = 0; h < colGroups.size(); ++h) {
        start = static_cast<int>(std::lower_bound(idx + start, idx + n, colGroups[h].firstIndex / unit) - idx);
        position[h] = start;
    }
}

// Whether the positions found for a row of the same length still name each group's first column.
bool PositionsHold(const int* idx, int n, Span<IndexGroup const> colGroups, int unit, GroupScratch& position) {
    for (size_t h = 0; h < colGroups.size(); ++h)
        if (position[h] >= n || idx[position[h]] != colGroups[h].firstIndex / unit) return false;
    return true;
}

template <int B>
void AddBlockRows(BlockSparseMatrixView<float, B> matrix, Span<IndexGroup const> rowGroups,
                  Span<IndexGroup const> colGroups, DenseBlockView block) {
    GroupScratch position(colGroups.size());
    GroupScratch contiguous(colGroups.size());
    int previousLength = -1;
    const float* source = block.data();
    const ptrdiff_t ld = block.LeadingDimension();
    for (const IndexGroup& g : rowGroups) {
        for (int i = 0; i < g.count;) {
            const int r = g.firstIndex + i;
            // the group's rows inside this block row
            const int rowsHere = std::min(B - ((r % B) + B) % B, g.count - i);
            if (!ReportMissing(r >= 0 && r < matrix.Rows(), r, colGroups.empty() ? 0 : colGroups[0].firstIndex)) {
                i += rowsHere;
                continue;
            }
            const int I = r / B;
            const int* idx = matrix._idx.data() + matrix._ptr[I];
            const int n = matrix._ptr[I + 1] - matrix._ptr[I];
            if (n != previousLength || !PositionsHold(idx, n, colGroups, B, position)) {
                FindGroups(idx, n, colGroups, B, position);
                previousLength = n;
            }
            // a run crossing blocks is contiguous in the strip only when those blocks sit side by side
            for (size_t h = 0; h < colGroups.size(); ++h) {
                const int J0 = colGroups[h].firstIndex / B;
                const int J1 = (colGroups[h].firstIndex + colGroups[h].count - 1) / B;
                bool run = colGroups[h].firstIndex >= 0 && position[h] + (J1 - J0) < n;
                for (int J = J0; J <= J1 && run; ++J) run = idx[position[h] + (J - J0)] == J;
                contiguous[h] = run;
            }
            for (int t = 0; t < rowsHere; ++t) {
                const int rr = r % B + t;
                float* stripRow = matrix._v.data() + ptrdiff_t(B) * B * matrix._ptr[I] + ptrdiff_t(rr) * B * n;
                const float* sourceRow = source + ptrdiff_t(g.sourceOffset + i + t) * ld;
                for (size_t h = 0; h < colGroups.size(); ++h) {
                    const IndexGroup& cg = colGroups[h];
                    if (contiguous[h]) {
                        AddRun(stripRow + B * position[h] + cg.firstIndex % B, sourceRow + cg.sourceOffset, cg.count);
                        continue;
                    }
                    for (int l = 0; l < cg.count; ++l) {
                        const int col = cg.firstIndex + l;
                        const int k = static_cast<int>(std::lower_bound(idx, idx + n, col / B) - idx);
                        if (ReportMissing(col >= 0 && k < n && idx[k] == col / B, r + t, col))
                            stripRow[B * k + col % B] += sourceRow[cg.sourceOffset + l];
                    }
                }
            }
            i += rowsHere;
        }
    }
}

}  // namespace

void MatAddSubBlocks(SparseMatrixView<float> matrix, Span<IndexGroup const> rowGroups, Span<IndexGroup const> colGroups,
                     DenseBlockView block) {
    GroupScratch position(colGroups.size());
    int previousLength = -1;
    const float* source = block.data();
    const ptrdiff_t ld = block.LeadingDimension();
    for (const IndexGroup& g : rowGroups) {
        for (int i = 0; i < g.count; ++i) {
            const int r = g.firstIndex + i;
            if (!ReportMissing(r >= 0 && r < matrix.Rows(), r, colGroups.empty() ? 0 : colGroups[0].firstIndex))
                continue;
            const int begin = matrix._ptr[r];
            const int* idx = matrix._idx.data() + begin;
            const int n = matrix._ptr[r + 1] - begin;
            if (n != previousLength || !PositionsHold(idx, n, colGroups, 1, position)) {
                FindGroups(idx, n, colGroups, 1, position);
                previousLength = n;
            }
            float* values = matrix._v.data() + begin;
            const float* sourceRow = source + ptrdiff_t(g.sourceOffset + i) * ld;
            for (size_t h = 0; h < colGroups.size(); ++h) {
                const IndexGroup& cg = colGroups[h];
                const int p = position[h];
                // ascending columns: the run is stored whole when its first and last column sit count apart
                if (p + cg.count <= n && idx[p] == cg.firstIndex &&
                    idx[p + cg.count - 1] == cg.firstIndex + cg.count - 1) {
                    AddRun(values + p, sourceRow + cg.sourceOffset, cg.count);
                    continue;
                }
                for (int l = 0; l < cg.count; ++l) {
                    const int col = cg.firstIndex + l;
                    const int k = static_cast<int>(std::lower_bound(idx, idx + n, col) - idx);
                    if (ReportMissing(k < n && idx[k] == col, r, col)) values[k] += sourceRow[cg.sourceOffset + l];
                }
            }
        }
    }
}

void MatAddSubBlocks(BlockSparseMatrixView<float, 3> matrix, Span<IndexGroup const> rowGroups,
                     Span<IndexGroup const> colGroups, DenseBlockView block) {
    AddBlockRows<3>(matrix, rowGroups, colGroups, block);
}

void MatAddSubBlocks(BlockSparseMatrixView<float, 4> matrix, Span<IndexGroup const> rowGroups,
                     Span<IndexGroup const> colGroups, DenseBlockView block) {
    AddBlockRows<4>(matrix, rowGroups, colGroups, block);
}

void MatAddSubBlocks(Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0> matrix,
                     Span<IndexGroup const> rowGroups, Span<IndexGroup const> colGroups, DenseBlockView block) {
    const float* source = block.data();
    const ptrdiff_t ld = block.LeadingDimension();
    for (const IndexGroup& g : rowGroups) {
        for (int i = 0; i < g.count; ++i) {
            const float* sourceRow = source + ptrdiff_t(g.sourceOffset + i) * ld;
            for (const IndexGroup& cg : colGroups) {
                // a single-row matrix keeps a row's columns side by side
                if (matrix.Rows() == 1) {
                    AddRun(&matrix(0, cg.firstIndex), sourceRow + cg.sourceOffset, cg.count);
                    continue;
                }
                for (int l = 0; l < cg.count; ++l)
                    matrix(g.firstIndex + i, cg.firstIndex + l) += sourceRow[cg.sourceOffset + l];
            }
        }
    }
}

void MatAddSubBlocks(WritableMatrixViewVariant<float>& matrix, Span<IndexGroup const> rowGroups,
                     Span<IndexGroup const> colGroups, DenseBlockView block) {
    std::visit([&](auto& m) { MatAddSubBlocks(m, rowGroups, colGroups, block); }, matrix);
}

}  // namespace tavik
