#pragma once
// How the nodes of one mesh follow another: the visual mesh of a shape moves with its simulation
// mesh through an embedding, shared between the shapes and actors that use it.
#include <tavik/dynamic_array.h>

#include <cstdint>

namespace tavik {

class MeshEmbedding {
public:
    virtual ~MeshEmbedding() = default;
};

// Each embedded node is the weighted sum of `weightsPerNode` nodes of the other mesh.
class LinearMeshEmbedding final : public MeshEmbedding {
public:
    LinearMeshEmbedding(int32_t weightsPerNode_, DynamicArray<int32_t> indices_, DynamicArray<float> weights_)
        : weightsPerNode(weightsPerNode_), indices(std::move(indices_)), weights(std::move(weights_)) {}

    int32_t weightsPerNode = 0;
    DynamicArray<int32_t> indices;  // weightsPerNode per embedded node
    DynamicArray<float> weights;    // matching `indices`
};

}  // namespace tavik
