#pragma once
// How the nodes of one mesh follow another: the visual mesh of a shape moves with its simulation
// mesh through an embedding, shared between the shapes and actors that use it. Embeddings are
// immutable, so any number of threads may update through one at once.
#include <tavik/nd_array.h>
#include <tavik/span.h>

#include <cstddef>
#include <vector>

namespace tavik {

class MeshEmbedding {
public:
    virtual ~MeshEmbedding() = default;
    // target[i] = value of embedded node i, from one value per host node in `source`; `target`
    // has at most as many entries as there are embedded nodes.
    virtual void Update(Span<const float> source, Span<float> target) const = 0;
    // The same per component for points; the nodes are spread over the worker threads.
    virtual void Update(Span<const NdArray<float, 3>> source, Span<NdArray<float, 3>> target) const = 0;
};

// Each embedded node is the weighted sum of `weightsPerNode` host nodes: embedded node i uses
// slots i·weightsPerNode .. i·weightsPerNode + weightsPerNode − 1 of `indices` and `weights`.
// The caller passes validated skinning data: weightsPerNode >= 1, as many weights as indices,
// every index below the host node count.
class LinearMeshEmbedding final : public MeshEmbedding {
public:
    // Copies both arrays; a negative index becomes 0, with one warning for all of them.
    LinearMeshEmbedding(size_t weightsPerNode, Span<const int> indices, Span<const float> weights);

    void Update(Span<const float> source, Span<float> target) const override;
    void Update(Span<const NdArray<float, 3>> source, Span<NdArray<float, 3>> target) const override;

    size_t weightsPerNode = 1;
    size_t numNodes = 0;  // indices.size() / weightsPerNode
    std::vector<int> indices;
    std::vector<float> weights;
};

}  // namespace tavik
