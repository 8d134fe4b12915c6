/*
 * Builds sparsity graphs, which list the columns of each row, and copies sparse matrices without
 * their zero entries. The builders that start from element maps, row lists or coordinates first
 * gather columns per row, unsorted and with repeats, then hand them to one shared step that sorts,
 * deduplicates and packs them. Graphs and matrices use the same layout: row i occupies the
 * positions from offset i up to offset i + 1, so there is one more offset than rows. Pruning works
 * on whole blocks or on single entries and appends rows strictly in order.
 */
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/parallel_for.h>
#include <tavik_core/utils/sparsity_utils.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tavik {
namespace {

using IntGraph = Graph<int, int, DynamicArray>;

// numRows rows without entries (none for a count below 1)
IntGraph EmptyRows(int numRows) {
    // Relies on the sized constructor zeroing its elements: with all offsets 0, every row is
    // empty. A count of -1 still gets one offset, which means zero rows.
    DynamicArray<int> offsets(size_t(std::max(numRows, 0)) + 1);
    return {std::move(offsets), DynamicArray<int>()};
}

// Sorts and deduplicates the first usableColumnsCountPerRow[i] entries of each row M[i], then
// lists rows 0 .. numGraphRows - 1, those from numUsableRows on empty.
IntGraph FinishSparsityGraph(std::vector<std::vector<int>>& M, std::vector<size_t>& usableColumnsCountPerRow,
                             size_t numUsableRows, int numGraphRows) {
    TAVIK_ASSERT(numUsableRows <= M.size());
    const int numSortedRows = static_cast<int>(std::min(usableColumnsCountPerRow.size(), M.size()));
    // Rows can be handled in parallel without a lock because each iteration touches only its own
    // row and its own count.
    ParallelForRange("SortSparsityRows", 0, numSortedRows, 200, detail::kNoMaxChunk, [&](int first, int last) {
        for (int i = first; i < last; ++i) {
            TAVIK_ASSERT(usableColumnsCountPerRow[i] <= M[i].size());
            const auto begin = M[i].begin();
            // Entries past the usable count are leftover storage and must stay out of the sort, or
            // they would turn into columns.
            const auto end = begin + std::ptrdiff_t(std::min(usableColumnsCountPerRow[i], M[i].size()));
            std::sort(begin, end);
            // The row is not shortened; only its count shrinks. A row 4, 1, 4, 2 becomes 1, 2, 4
            // with count 3, and whatever lies behind is ignored from here on.
            usableColumnsCountPerRow[i] = size_t(std::unique(begin, end) - begin);
        }
    });

    TAVIK_ASSERT(numUsableRows <= M.size());
    TAVIK_ASSERT(numUsableRows <= usableColumnsCountPerRow.size());
    const int listedRows = static_cast<int>(std::min({numUsableRows, M.size(), usableColumnsCountPerRow.size()}));
    // Summed after deduplication, so the targets are reserved at their final number when all
    // listed rows are written.
    size_t numTargets = 0;
    for (int i = 0; i < listedRows; ++i) numTargets += usableColumnsCountPerRow[i];
    DynamicArray<int> offsets;
    DynamicArray<int> targets;
    offsets.reserve(size_t(std::max(numGraphRows, 0)) + 1);
    targets.reserve(numTargets);
    offsets.emplace_back(0);
    // Rows {1, 2}, {} and {0} give offsets 0, 2, 2, 3. A row beyond the listed ones repeats the
    // last offset. Offsets are int, so the total number of targets has to fit in one.
    for (int i = 0; i < numGraphRows; ++i) {
        if (i < listedRows) targets.append(M[i].begin(), M[i].begin() + std::ptrdiff_t(usableColumnsCountPerRow[i]));
        offsets.emplace_back(static_cast<int>(targets.size()));
    }
    return {std::move(offsets), std::move(targets)};
}

std::vector<size_t> RowLengths(const std::vector<std::vector<int>>& M) {
    std::vector<size_t> lengths(M.size());
    for (size_t i = 0; i < M.size(); ++i) lengths[i] = M[i].size();
    return lengths;
}

// bit-exact zero test: -0 counts as a stored value
bool HasNonZeroBits(float value) {
    uint32_t bits;
    // Copying the bytes reads the float's representation without breaking the aliasing rules.
    std::memcpy(&bits, &value, sizeof(bits));
    return bits != 0;
}

}  // namespace

// The end of the map's global range serves as the row count, so each index must lie in [0,
// numRows). Elements {0, 1} and {1, 2} gather 0, 1, 1, 2 in row 1, which the final step reduces to
// 0, 1, 2.
IntGraph MakeSparsityGraph(const Local2GlobalMap& map, std::optional<int> numRowsOpt) {
    const int numRows = map.GetGlobalRange()[1];
    std::vector<std::vector<int>> M(size_t(std::max(numRows, 0)));
    // each element couples all its indices with each other
    for (int e = 0; e < map.GetNumElements(); ++e) {
        const Span<const int> indices = map.GetGlobalIndices(e);
        for (int r : indices) M[r].insert(M[r].end(), indices.begin(), indices.end());
    }
    std::vector<size_t> usableColumnsCountPerRow = RowLengths(M);
    int numGraphRows = static_cast<int>(M.size());
    // A larger requested count only adds empty rows at the end.
    if (numRowsOpt) {
        TAVIK_ASSERT(numRowsOpt.value() >= numGraphRows, "Input rows don't match coordinates");
        numGraphRows = numRowsOpt.value();
    }
    return FinishSparsityGraph(M, usableColumnsCountPerRow, M.size(), numGraphRows);
}

// M is the caller's working storage: its row sizes act as capacity and its old values are not
// taken as columns. It is overwritten, may grow, and is left partly sorted. An empty M returns an
// empty graph at once, whatever the map holds.
IntGraph MakeSparsityGraph(const Local2GlobalMap& map, std::vector<std::vector<int>>& M,
                           std::optional<int> numRowsOpt) {
    if (M.empty()) return IntGraph();
    const size_t width = M.front().size();
    const int numRows = std::max(map.GetGlobalRange()[1], 0);
    // Only missing rows get the width of the first row; existing rows keep their own.
    if (M.size() < size_t(numRows)) M.resize(size_t(numRows), std::vector<int>(width, 0));
    std::vector<size_t> usableColumnsCountPerRow(size_t(numRows), 0);
    for (int e = 0; e < map.GetNumElements(); ++e) {
        const Span<const int> indices = map.GetGlobalIndices(e);
        for (int r : indices) {
            // a row that outgrows its width grows: no coupling is ever dropped
            std::vector<int>& row = M[r];
            const size_t count = usableColumnsCountPerRow[r];
            // Doubling keeps repeated growth cheap, and the other bound covers rows of width zero.
            // With width 4, 3 entries used and 2 to add, the row grows to max(5, 8) = 8.
            if (count + indices.size() > row.size()) row.resize(std::max(count + indices.size(), 2 * row.size()));
            std::copy(indices.begin(), indices.end(), row.begin() + std::ptrdiff_t(count));
            usableColumnsCountPerRow[r] = count + indices.size();
        }
    }
    int numGraphRows = numRows;
    if (numRowsOpt) {
        TAVIK_ASSERT(numRowsOpt.value() >= numRows, "Input rows don't match coordinates");
        numGraphRows = numRowsOpt.value();
    }
    // Passes numRows rather than M.size(), since M may hold more rows than the map refers to.
    return FinishSparsityGraph(M, usableColumnsCountPerRow, size_t(numRows), numGraphRows);
}

IntGraph MakeSparsityGraph(std::vector<std::vector<int>>&& rows, std::optional<int> numRowsOpt) {
    // a refused count is dropped: the graph keeps the rows given
    const bool negative = numRowsOpt && numRowsOpt.value() < 0;
    if (numRowsOpt) TAVIK_ASSERT(numRowsOpt.value() >= 0, "Number of rows must be non-negative.");
    // -1 means that no usable count was given.
    const int requestedRows = numRowsOpt && !negative ? numRowsOpt.value() : -1;
    // Without row lists a requested count of 4 still yields four empty rows, and no count yields
    // none.
    if (rows.empty()) return EmptyRows(requestedRows);
    // Taking over the lists lets the final step sort them in place without a copy.
    std::vector<std::vector<int>> M = std::move(rows);
    std::vector<size_t> usableColumnsCountPerRow = RowLengths(M);
    int numGraphRows = static_cast<int>(M.size());
    if (requestedRows >= 0) {
        TAVIK_ASSERT(numRowsOpt.value() >= numGraphRows, "Input rows don't match coordinates.");
        numGraphRows = requestedRows;
    }
    return FinishSparsityGraph(M, usableColumnsCountPerRow, M.size(), numGraphRows);
}

// Each coordinate is {row, column}, and rows must not be negative because they index M directly.
// Coordinates (2, 5), (0, 1) and (2, 5) give three rows: {1}, {} and {5}.
IntGraph MakeSparsityGraph(std::vector<NdArray<int, 2>> coordinates, std::optional<int> numRowsOpt) {
    if (coordinates.empty()) return EmptyRows(numRowsOpt.value_or(0));
    int largestRow = 0;
    for (const NdArray<int, 2>& rc : coordinates) largestRow = std::max(largestRow, rc[0]);
    std::vector<std::vector<int>> M(size_t(largestRow) + 1);
    for (const NdArray<int, 2>& rc : coordinates) M[rc[0]].push_back(rc[1]);
    std::vector<size_t> usableColumnsCountPerRow = RowLengths(M);
    int numGraphRows = static_cast<int>(M.size());
    if (numRowsOpt) {
        TAVIK_ASSERT(numRowsOpt.value() >= numGraphRows, "Input rows don't match coordinates");
        numGraphRows = numRowsOpt.value();
    }
    return FinishSparsityGraph(M, usableColumnsCountPerRow, M.size(), numGraphRows);
}

// Every row lists all columns: 2 rows by 3 columns give offsets 0, 3, 6 and targets 0, 1, 2, 0, 1,
// 2. A negative column count is taken as 0 and leaves the rows empty.
IntGraph MakeDenseSparsityGraph(int numRows, int numCols) {
    if (numRows <= 0) return IntGraph();
    numCols = std::max(numCols, 0);
    DynamicArray<int> offsets(size_t(numRows) + 1);
    DynamicArray<int> targets(size_t(numRows) * size_t(numCols));
    for (int i = 0; i < numRows; ++i) {
        // Sets only the ends of rows; the first offset relies on being zeroed at construction. The
        // product is an int, so the total number of entries must fit in one.
        offsets[i + 1] = (i + 1) * numCols;
        for (int j = 0; j < numCols; ++j) targets[size_t(i) * size_t(numCols) + j] = j;
    }
    return {std::move(offsets), std::move(targets)};
}

// The same offset shifts rows and columns, which places the graph as a block on the diagonal: with
// offset 10, target 2 of node 0 becomes (10, 12). Existing coordinates stay in front.
void AppendNonZeroCoordinates(std::vector<NdArray<int, 2>>& coordinates, const IntGraph& graph, int offset) {
    coordinates.reserve(coordinates.size() + size_t(graph.NumTargets()));
    for (int i = 0; i < graph.NumNodes(); ++i)
        for (int t : graph.NodeTargets(i)) coordinates.push_back({offset + i, offset + t});
}

namespace {

// The kept entries of one row: those whose `keep(position)` holds, with their columns.
template <typename Keep>
void CopyKeptEntries(const SparseMatrixView<float const>& matrix, int row, Keep keep, DynamicArray<int>& idx,
                     DynamicArray<float>& v) {
    // Columns and values are appended in pairs and in stored order, so both arrays keep matching
    // positions.
    for (int p = matrix._ptr[row]; p < matrix._ptr[row + 1]; ++p) {
        if (!keep(p)) continue;
        idx.emplace_back(matrix._idx[p]);
        v.emplace_back(matrix._v[p]);
    }
}

// Block rows of three rows whose 3 x 3 blocks sit at the same positions in all three rows; a block
// survives when any of its nine values has a bit set.
void PruneBlocks3(const SparseMatrixView<float const>& matrix, int numBlockRows, DynamicArray<int>& ptr,
                  DynamicArray<int>& idx, DynamicArray<float>& v) {
    DynamicArray<int> kept;
    for (int b = 0; b < numBlockRows; ++b) {
        const int i = 3 * b;
        // the three rows have one length; a shorter one is never read past its end
        int L = matrix._ptr[i + 1] - matrix._ptr[i];
        for (int r = 1; r < 3; ++r) L = std::min(L, matrix._ptr[i + r + 1] - matrix._ptr[i + r]);
        // Holds the start positions of surviving blocks, counted from the row's start, for this
        // block row only.
        kept.clear();
        for (int j = 0; j + 3 <= L; j += 3) {
            bool survives = false;
            for (int r = 0; r < 3 && !survives; ++r)
                for (int t = 0; t < 3; ++t)
                    survives = survives || HasNonZeroBits(matrix._v[matrix._ptr[i + r] + j + t]);
            // A single set bit keeps all nine values, zeros included, so the blocks stay full.
            if (survives) kept.emplace_back(j);
        }
        // Output rows must be appended one after the other, so survival is settled for all three
        // rows before the first is written.
        for (int r = 0; r < 3; ++r) {
            // rows i + 1 and i + 2 take row i's columns at the same positions
            for (int j : kept) {
                for (int t = 0; t < 3; ++t) {
                    // Only the block's first column is read and the other two follow by counting,
                    // so the columns of a block must be consecutive: a block starting at column 6
                    // gets 6, 7, 8.
                    idx.emplace_back(matrix._idx[matrix._ptr[i] + j] + t);
                    v.emplace_back(matrix._v[matrix._ptr[i + r] + j + t]);
                }
            }
            ptr.emplace_back(isize(idx));
        }
    }
}

// Block rows of `bs` rows: a block of positions survives when any of its values in any of the
// block row's rows compares unequal to zero; its positions are kept in every row.
void PruneBlocks(const SparseMatrixView<float const>& matrix, int bs, int numBlockRows, DynamicArray<int>& ptr,
                 DynamicArray<int>& idx, DynamicArray<float>& v) {
    // One flag for each stored entry, indexed by its position in the matrix; entries count as
    // dropped until marked, which relies on zeroed elements.
    DynamicArray<uint8_t> keep(size_t(matrix.NumNonZeros()));
    for (int b = 0; b < numBlockRows; ++b) {
        const int i = bs * b;
        const int L = matrix._ptr[i + 1] - matrix._ptr[i];
        for (int pos = 0; pos < L; pos += bs) {
            bool survives = false;
            for (int r = i; r < i + bs; ++r) {
                // positions past a shorter row's end are not read
                const int end = std::min(pos + bs, matrix._ptr[r + 1] - matrix._ptr[r]);
                // Here -0 compares equal to zero and does not save a block, unlike in
                // PruneBlocks3, while NaN does.
                for (int t = pos; t < end; ++t) survives = survives || matrix._v[matrix._ptr[r] + t] != 0.0f;
            }
            if (!survives) continue;
            // Marks the block in all its rows. With bs = 2 and rows 0, 0, 5, 0 and 0, 0, 0, 0,
            // positions 2 and 3 stay in both rows and positions 0 and 1 go.
            for (int r = i; r < i + bs; ++r) {
                const int end = std::min(pos + bs, matrix._ptr[r + 1] - matrix._ptr[r]);
                for (int t = pos; t < end; ++t) keep[matrix._ptr[r] + t] = 1;
            }
        }
    }
    for (int r = 0; r < bs * numBlockRows; ++r) {
        CopyKeptEntries(
            matrix, r, [&](int p) { return keep[p] != 0; }, idx, v);
        ptr.emplace_back(isize(idx));
    }
}

}  // namespace

// Returns a matrix with arrays of its own and the same number of rows and columns; emptied rows
// remain as rows without entries.
SparseMatrix<float> DuplicateAndPrune(SparseMatrixView<float const> matrix, int blockSize) {
    const int n = matrix.Rows();
    const int z = matrix.NumNonZeros();
    DynamicArray<int> ptr;
    DynamicArray<int> idx;
    DynamicArray<float> v;
    ptr.reserve(size_t(n) + 1);
    // Pruning never adds entries, so the input's count is an upper bound for both arrays.
    idx.reserve(size_t(z));
    v.reserve(size_t(z));
    // The leading 0 must be in place before any row is written, as every later step appends only
    // the end of a row.
    if (n > 0) ptr.emplace_back(0);

    // A block size of zero or less is treated as 1, which also avoids a division by zero below.
    const int bs = std::max(blockSize, 1);
    TAVIK_ASSERT(n % bs == 0, "%d rows are not a whole number of %d x %d blocks", n, bs, bs);
    const int numBlockRows = n / bs;
    if (bs == 3) {
        PruneBlocks3(matrix, numBlockRows, ptr, idx, v);
    } else if (bs > 1) {
        PruneBlocks(matrix, bs, numBlockRows, ptr, idx, v);
    }
    // single rows, and rows past the last whole block row, drop their zero entries one by one
    for (int r = bs > 1 ? bs * numBlockRows : 0; r < n; ++r) {
        CopyKeptEntries(
            matrix, r, [&](int p) { return matrix._v[p] != 0.0f; }, idx, v);
        ptr.emplace_back(isize(idx));
    }
    return SparseMatrix<float>(matrix.Cols(), std::move(ptr), std::move(idx), std::move(v));
}

}  // namespace tavik
