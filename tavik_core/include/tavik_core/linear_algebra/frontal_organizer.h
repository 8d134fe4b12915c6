#pragma once
// What the numeric multifrontal factorization needs to lay out and combine its fronts: per
// supernode the work estimates, the size of its update matrix in stair storage, the front-stack
// size of its subtree, and the runs that map its update rows into its parent's rows.
#include <tavik/dynamic_array.h>
#include <tavik/span.h>
#include <tavik_core/linear_algebra/supernodal_storage.h>
#include <tavik_core/utils/graph.h>

#include <cstdint>
#include <utility>

namespace tavik {

class SymbolicEliminationTree;

class FrontalOrganizer {
public:
    struct Costs {
        double flops = 0;         // factorization work of the subtree, in blocks
        double branchWeight = 0;  // second work estimate of the subtree, in blocks
        uint64_t updateSize = 0;  // scalars of the update matrix in stair storage of width W
        uint64_t stackSize = 0;   // scalars of front stack the subtree's factorization needs
    };

    // panelWidth W >= 1 and blockSize B must be those of the numeric instances that use it.
    FrontalOrganizer(const SymbolicEliminationTree& tree, uint64_t panelWidth, uint64_t blockSize);

    // Splits the subtree of `root` into branches lighter than the forest's weight / (2 workers):
    // (branch roots, depth first and later children first; number of split supernodes). Nothing
    // for workers < 1.
    std::pair<DynamicArray<int>, int> PickBranches(const SymbolicEliminationTree& tree, int root, int workers) const;

    // Work of one supernode of w columns and g update rows: (flops, branch weight).
    static std::pair<double, double> SupernodeWork(double w, double g);
    // Scalars of a D x D lower triangle in panels of W columns.
    static uint64_t UpdateSize(uint64_t D, uint64_t W) {
        const uint64_t q = D / W;
        return W * W * q * (q + 1) / 2 + D * (D % W);
    }
    // Appends to `builder` the maximal runs of consecutive values of `positions` as one node.
    static void AppendRuns(Span<const int> positions, GraphBuilder<IndexRange, int>& builder);

    uint64_t panelWidth;
    uint64_t blockSize;
    DynamicArray<Costs> costs;                       // S + 1; entry S holds the forest totals
    Graph<int, int, DynamicArray> parentPositions;   // per supernode: parent row position of each update row
    Graph<IndexRange, int, DynamicArray> ranges;     // per supernode: the runs of parentPositions
};

}  // namespace tavik
