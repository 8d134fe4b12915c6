/*
 * Binds the vertices of a visual mesh to a rod at rest by expressing each vertex in the frames of
 * the elements it is skinned to. A first pass over the elements builds the frames and inverse rest
 * lengths, and a second pass projects the vertices onto those frames. The skinning arrays move
 * into the result at the start, so the second pass reads the element indices from there.
 */
#include <shape/tavik_rod_visual_embedding.h>

#include <tavik_core/geometry/triangular_mesh.h>
#include <tavik_core/geometry/vec3.h>
#include <tavik_core/utils/debug_inl.h>

#include <cmath>

namespace tavik {

std::shared_ptr<const RodVisualMeshEmbeddingData> ComputeRodVisualMeshEmbedding(Span<const NdArray<float, 3>> nodes,
                                                                                Span<const NdArray<float, 3>> frameAxes,
                                                                                const TriangularMesh& visualMesh,
                                                                                SkinningData&& skinning, bool closed) {
    using V3 = NdArray<float, 3>;
    using geometry_detail::Cross;
    using geometry_detail::Dot;
    const int n = isize(nodes);
    const int numElements = closed ? n : n - 1;
    TAVIK_ASSERT(isize(frameAxes) == numElements,
                 "frameAxes must have one entry per polyline element (caller should generate if needed)");
    auto data = std::make_shared<RodVisualMeshEmbeddingData>();
    const int W = skinning.weightsPerNode;
    data->weightsPerVertex = W;
    data->elementIndices = std::move(skinning.indices);
    data->weights = std::move(skinning.weights);
    const Span<const V3> vertices = visualMesh.GetCoordinates();
    const int numVertices = isize(vertices);
    // A negative W counts as 0, because casting it straight to size_t would ask for an enormous
    // array.
    data->localCoordinates.resize(static_cast<size_t>(W > 0 ? W : 0) * static_cast<size_t>(numVertices), V3{});
    data->inverseRestLengths.resize(static_cast<size_t>(numElements));

    // rest frame of element e: midpoint m, tangent t (unit at rest), axis u, and t x u
    struct Frame {
        V3 m, t, u, tu;
    };
    DynamicArray<Frame> frames;
    frames.resize(static_cast<size_t>(numElements));
    for (int e = 0; e < numElements; ++e) {
        const V3& a = nodes[e];
        const V3& b = nodes[(e + 1) % n];
        const V3 d = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        // Relies on neighbouring nodes being distinct: a zero length would make the inverse
        // infinite and spoil the tangent.
        const float inverseLength = 1.0f / std::sqrt(Dot(d, d));
        data->inverseRestLengths[e] = inverseLength;
        Frame& f = frames[e];
        f.m = {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
        f.t = {d[0] * inverseLength, d[1] * inverseLength, d[2] * inverseLength};
        f.u = frameAxes[e];
        f.tu = Cross(f.t, f.u);
    }
    // Leaves only after the element loop, so the inverse rest lengths are filled even when there
    // is nothing to embed.
    if (numVertices == 0 || W < 1) return data;
    for (int j = 0; j < numVertices; ++j) {
        for (int k = 0; k < W; ++k) {
            const size_t slot = static_cast<size_t>(j) * static_cast<size_t>(W) + static_cast<size_t>(k);
            const Frame& f = frames[data->elementIndices[slot]];
            const V3 d = {vertices[j][0] - f.m[0], vertices[j][1] - f.m[1], vertices[j][2] - f.m[2]};
            // The coordinates are lengths, not fractions of the element. For an element from
            // (0,0,0) to (2,0,0) with axis y, the vertex (2,1,0) is offset (1,1,0) from the
            // midpoint and is stored as (1,1,0).
            data->localCoordinates[slot] = {Dot(d, f.t), Dot(d, f.u), Dot(d, f.tu)};
        }
    }
    return data;
}

}  // namespace tavik
