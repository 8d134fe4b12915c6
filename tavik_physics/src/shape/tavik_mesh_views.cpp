/*
 * Builds non-owning views over a mesh's node and element arrays, and over a linear embedding's
 * arrays when one is given.
 */
#include <shape/tavik_mesh_views.h>

#include <tavik_core/geometry/simplicial_mesh.h>
#include <tavik_core/utils/mesh_embedding.h>

namespace tavik {

MeshDataView MeshViewOf(const SimplicialMesh& mesh) {
    MeshDataView view;
    view.nodesPerElement = mesh.GetNodesPerElement();
    const Span<const NdArray<float, 3>> nodes = mesh.GetCoordinates();
    // A mesh without nodes may have no storage, so the null pointer is not dereferenced; otherwise
    // the nodes are read as one flat run, 2 nodes giving 6 floats.
    view.coordinates = Span<const float>(nodes.data() ? nodes.data()->data() : nullptr, 3 * nodes.size());
    view.connectivity = mesh.GetElementConnectivity();
    return view;
}

MeshDataView MeshViewOf(const SimplicialMesh& mesh, const MeshEmbedding* embedding) {
    MeshDataView view = MeshViewOf(mesh);
    // The cast gives null both for a null embedding and for another kind of embedding; in either
    // case the skinning stays unset.
    if (const auto* linear = dynamic_cast<const LinearMeshEmbedding*>(embedding)) {
        SkinningDataView& skinning = view.skinning.emplace();
        skinning.weightsPerNode = int32_t(linear->weightsPerNode);
        skinning.indices = linear->indices;
        skinning.weights = linear->weights;
    }
    return view;
}

}  // namespace tavik
