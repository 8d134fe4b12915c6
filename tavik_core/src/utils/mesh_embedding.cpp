/*
 * Computes values at embedded nodes as weighted sums of source values. The constructor copies the
 * indices and weights, stored as weightsPerNode consecutive slots for each node, and both updates
 * walk those slots. The target may not hold more nodes than the slots cover, and the source must
 * reach past the largest index.
 */
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/log.h>
#include <tavik_core/utils/mesh_embedding.h>
#include <tavik_core/utils/parallel_for.h>

#include <algorithm>
#include <cmath>

namespace tavik {

namespace {

// Node positions are queried often and cost a few slots each: chunks smaller than this would
// spend more on hand-over than on work.
constexpr int kMinNodesPerChunk = 128;

}  // namespace

LinearMeshEmbedding::LinearMeshEmbedding(size_t weightsPerNode_, Span<const int> indices_, Span<const float> weights_)
    : weightsPerNode(weightsPerNode_), indices(indices_.begin(), indices_.end()), weights(weights_.begin(), weights_.end()) {
    TAVIK_ASSERT(weightsPerNode >= 1, "validated skinning data has at least one slot per node");
    // 12 indices with 4 slots per node make 3 nodes; zero slots give no nodes instead of a
    // division by zero.
    numNodes = weightsPerNode >= 1 ? indices.size() / weightsPerNode : 0;
    bool clamped = false;
    for (int& index : indices) {
        if (index >= 0) continue;
        // The slot keeps its weight, so source node 0 now contributes to the sum.
        index = 0;
        clamped = true;
    }
    if (clamped) TAVIK_LOG(LogChannel::Warning, "LinearMeshEmbedding detected negative indices. Clamping to zero.");
}

void LinearMeshEmbedding::Update(Span<const float> source, Span<float> target) const {
    const size_t k = weightsPerNode;
    for (size_t i = 0; i < target.size(); ++i) {
        // target_i = Σ_s w_s · source[index_s], in slot order
        float sum = 0;
        for (size_t s = i * k; s < i * k + k; ++s) sum = std::fma(weights[s], source[size_t(indices[s])], sum);
        target[i] = sum;
    }
}

void LinearMeshEmbedding::Update(Span<const NdArray<float, 3>> source, Span<NdArray<float, 3>> target) const {
    const size_t k = weightsPerNode;
    // Each node writes only its own target entry, so chunks need no locking. Source and target
    // must not overlap, or a node could read values already replaced.
    ParallelForN("LinearMeshEmbedding::Update", int(target.size()), kMinNodesPerChunk, [&](int node) {
        const size_t i = size_t(node);
        NdArray<float, 3> sum{};
        for (size_t s = i * k; s < i * k + k; ++s) {
            const NdArray<float, 3>& p = source[size_t(indices[s])];
            for (size_t c = 0; c < 3; ++c) sum[c] = std::fma(weights[s], p[c], sum[c]);
        }
        target[i] = sum;
    });
}

}  // namespace tavik
