#pragma once
// A visual triangle mesh carried along by a rod: each vertex held in the rest frames of the rod
// elements it is skinned to.
#include <tavik/dynamic_array.h>
#include <tavik/nd_array.h>
#include <tavik/span.h>
#include <tavik_core/geometry/model_data.h>

#include <memory>

namespace tavik {

class TriangularMesh;

// Per visual vertex W influences (element, weight, the vertex in that element's rest frame), and
// per rod element 1 / its rest length.
struct RodVisualMeshEmbeddingData {
    int weightsPerVertex = 0;                      // W
    DynamicArray<int> elementIndices;              // W per vertex
    DynamicArray<float> weights;                   // W per vertex
    DynamicArray<NdArray<float, 3>> localCoordinates;  // W per vertex: along tangent, axis, tangent x axis
    DynamicArray<float> inverseRestLengths;        // per element
};

// The embedding of `visualMesh` in a rod at rest (`nodes`, one frame axis per element), skinned by
// `skinning`, whose arrays move into the result. Local coordinates are measured from each
// element's rest midpoint. Trusts its inputs: the polyline and skinning were validated.
std::shared_ptr<const RodVisualMeshEmbeddingData> ComputeRodVisualMeshEmbedding(Span<const NdArray<float, 3>> nodes,
                                                                                Span<const NdArray<float, 3>> frameAxes,
                                                                                const TriangularMesh& visualMesh,
                                                                                SkinningData&& skinning, bool closed);

}  // namespace tavik
