#pragma once
// Blending of a skin (target) mesh toward the nodes of its source meshes. A target mesh carries,
// per source, two (source node, weight) pairs per target node; the blended actor uses the second
// column, turned around per source node by GetSourceBlendingData. Blending one source moves target
// node t = targetPerSourceNode[s] of each listed source node s to fma(w, v_s − u_t, u_t) per
// coordinate, w = weightPerSourceNode[s]: weights are used as stored (1 takes the source value,
// above 1 goes past it), and sources are blended one after the other.
#include <tavik/dynamic_array.h>
#include <tavik/span.h>

namespace tavik {

// One source's view of the table, indexed by source node.
struct BlendingDataSourceMesh {
    // the source node of each target node with a positive weight, in target-node order (repeats kept)
    DynamicArray<int> blendedNodes;
    // per source node: the weight and target node of the last target naming it, 0 and -1 for none
    DynamicArray<float> weightPerSourceNode;
    DynamicArray<int> targetPerSourceNode;
    // per target node: its source node, -1 for none
    DynamicArray<int> sourcePerTargetNode;
};

// The authored table of one source: entries 2i and 2i + 1 are target node i's two columns.
struct BlendingDataTargetMesh {
    DynamicArray<int> indices;
    DynamicArray<float> weights;

    // The view of column K for a source of `sourceNodes` nodes. A positive-weight entry outside
    // [0, sourceNodes) is a failed check ("Wrong node index") and is skipped.
    template <int K>
    BlendingDataSourceMesh GetSourceBlendingData(int sourceNodes) const;
};

extern template BlendingDataSourceMesh BlendingDataTargetMesh::GetSourceBlendingData<1>(int) const;

// Blends `source` (three values per source node) into `target` (three per target node) over the
// source nodes `nodes`. Nodes whose target lies outside `target` are skipped.
void BlendNodeValues(const BlendingDataSourceMesh& data, Span<const int> nodes, const float* source, float* target,
                     int targetRows);

// The same on the rows of two row-major node Jacobians of `columns` columns each (three rows per
// node): the target node's three rows are blended toward the source node's.
void BlendNodeRows(const BlendingDataSourceMesh& data, Span<const int> nodes, const float* source, float* target,
                   int targetRows, int columns);

}  // namespace tavik
