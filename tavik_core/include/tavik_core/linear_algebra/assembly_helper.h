#pragma once
// Where every stored block of a symmetric block-sparse matrix lands in the supernodal factor: for
// each permuted block column, its blocks on or below the diagonal with their row offset inside
// the column's supernode, so that the numeric phase scatters values without searching.
#include <tavik/span.h>
#include <tavik_core/linear_algebra/elimination_tree.h>
#include <tavik_core/utils/graph.h>

#include <cstdint>

namespace tavik {

class AssemblyHelper {
public:
    struct EntryAndDestination {
        int entry;        // position of the block among its block row's stored blocks
        int destination;  // its row's position in the supernode's row list minus the column's own
    };

    // `pattern` in the matrix's own numbering; the other views come from one symbolic analysis of
    // it and must outlive the helper. permutation[j]: the block row of permuted column j.
    AssemblyHelper(const BlockPattern& pattern, Graph<const int, const uint64_t, Span> supernodeRows,
                   Span<const int> columnStarts, Span<const int> permutation, Span<const int> inversePermutation);

    Graph<EntryAndDestination, int, DynamicArray> destinations;  // node j: records of permuted column j
    Graph<const int, const uint64_t, Span> supernodeRows;
    Span<const int> columnStarts;
    Span<const int> permutation;
    Span<const int> inversePermutation;
};

}  // namespace tavik
