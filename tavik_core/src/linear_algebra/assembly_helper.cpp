// The assembly map of the supernodal factorization.
#include <tavik_core/linear_algebra/assembly_helper.h>
#include <tavik_core/utils/debug_inl.h>

namespace tavik {

// Lists, for each ordered block column j, the pattern entries on or below the diagonal. In each
// record k is the entry's place in the target list of node permutation[j], and the second number
// is how far its row lies below j in the supernode's row list, so the diagonal gives 0. With
// columns 4 and 5 in a supernode whose rows are 4, 5 and 9, column 5 has own 1 and its entry in
// row 9 gets 2 - 1 = 1.
AssemblyHelper::AssemblyHelper(const BlockPattern& pattern, Graph<const int, const uint64_t, Span> supernodeRows_,
                               Span<const int> columnStarts_, Span<const int> permutation_,
                               Span<const int> inversePermutation_)
    : supernodeRows(supernodeRows_),
      columnStarts(columnStarts_),
      permutation(permutation_),
      inversePermutation(inversePermutation_) {
    // The last start is the number of columns; an empty span stands for an empty matrix.
    const int n = columnStarts.size() == 0 ? 0 : columnStarts[columnStarts.size() - 1];
    const int nnz = pattern.NumTargets();
    const auto& offsets = pattern.GetOffsets();
    const auto& targets = pattern.GetTargets();
    GraphBuilder<EntryAndDestination, int> builder(n + 1, (n + 2 * nnz) / 2);
    const int S = supernodeRows.NumNodes();
    const auto& rowOffsets = supernodeRows.GetOffsets();
    const auto& rows = supernodeRows.GetTargets();
    // position of every row in the current supernode's list, so that no list is scanned
    DynamicArray<int> position;
    position.resize(static_cast<size_t>(n), -1);
    for (int i = 0; i < S; ++i) {
        const uint64_t listBegin = rowOffsets[i];
        const uint64_t listEnd = rowOffsets[i + 1];
        for (uint64_t q = listBegin; q < listEnd; ++q) position[rows[q]] = static_cast<int>(q - listBegin);
        for (int j = columnStarts[i]; j < columnStarts[i + 1]; ++j) {
            const int own = j - columnStarts[i];
            builder.AddNode();
            const int r = permutation[j];
            for (int k = 0; k < offsets[r + 1] - offsets[r]; ++k) {
                const int c = inversePermutation[targets[offsets[r] + k]];
                if (c < j) continue;
                TAVIK_ASSERT(position[c] >= own, "block (%d, %d) has no place in its supernode", r, targets[offsets[r] + k]);
                builder.AddTarget(EntryAndDestination{k, position[c] - own});
            }
        }
        // Clearing just the rows set above costs no more than the list itself, and the -1 lets the
        // assertion catch a row that the next supernode lacks.
        for (uint64_t q = listBegin; q < listEnd; ++q) position[rows[q]] = -1;
    }
    destinations = Graph<EntryAndDestination, int, DynamicArray>(std::move(builder));
}

}  // namespace tavik
