#pragma once
// Views of shared meshes for the programming interface; they point into the meshes, which must
// outlive them.
#include <tavik/model_data.h>

namespace tavik {

class SimplicialMesh;
class MeshEmbedding;

// Nodes per element, coordinates and connectivity; no skinning.
MeshDataView MeshViewOf(const SimplicialMesh& mesh);
// The same, with `embedding` as the skinning when it is a linear embedding.
MeshDataView MeshViewOf(const SimplicialMesh& mesh, const MeshEmbedding* embedding);

}  // namespace tavik
