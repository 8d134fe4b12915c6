#pragma once
// Symbolic analysis of the supernodal multifrontal L D L^T: the supernodal elimination tree of a
// symmetric block pattern under a given ordering, and the block rows of every supernode's front.
// All counts are in blocks (a block row of the pattern is one node).
#include <tavik/dynamic_array.h>
#include <tavik/span.h>
#include <tavik_core/utils/graph.h>

#include <cstdint>
#include <utility>

namespace tavik {

// A symmetric block pattern listing both triangles: node v's neighbours are its block columns.
using BlockPattern = Graph<const int, const int, details::SpanCI>;

// Renumbers a forest whose parents (-1 for a root) are numbered above their children in
// postorder: children keep their increasing order, subtrees are contiguous and end right before
// their parent, roots follow each other in increasing order. Rewrites `parent` in the new
// numbering and returns the old-to-new map.
DynamicArray<int> PostOrder(DynamicArray<int>& parent);

// The supernodal elimination tree (fundamental supernodes, no amalgamation). The constructor
// rewrites `permutation` (column -> pattern node) and its inverse so that column j of the final
// numbering is node permutation[j]; supernodes are numbered in a postorder whose children, in
// increasing number, are the children in decreasing front height. An empty pattern gives S = 0.
class EliminationTree {
public:
    EliminationTree(const BlockPattern& pattern, Span<int> permutation, Span<int> inversePermutation);

    int NumSupernodes() const { return static_cast<int>(parents.size()); }
    int NumColumns() const { return columnStarts.back(); }
    int Width(int s) const { return columnStarts[s + 1] - columnStarts[s]; }

    // (leftmost leaf of the subtree of s, s + 1): the subtree's supernodes in postorder.
    std::pair<int, int> SubtreeRange(int s) const;
    // (stored entries, flops) of the factor with every block expanded to scale x scale scalars.
    std::pair<uint64_t, double> ComputeFactorMetrics(int scale) const;

    DynamicArray<int> columnStarts;    // S + 1: first column of every supernode, then n
    DynamicArray<int> parents;         // S: parent supernode, -1 for a root
    DynamicArray<int> subtreeHeights;  // S + 1: height of every subtree; entry S the virtual root's
    Graph<int, int, DynamicArray> children;  // S + 1 nodes; node S lists the roots
    DynamicArray<int> rowCounts;       // S: block rows of each front (width + update rows)
};

// The tree with the block rows of every front: supernode s lists its own columns, then its update
// rows, increasing, rowCounts[s] of them. Every pattern row must list its diagonal block.
class SymbolicEliminationTree : public EliminationTree {
public:
    SymbolicEliminationTree(const BlockPattern& pattern, Span<int> permutation, Span<int> inversePermutation);

    Graph<int, uint64_t, DynamicArray> supernodeRows;  // S nodes, 64-bit offsets
};

}  // namespace tavik
