/*
 * Builds small model records by hand and compares models through their JSON text. Both samples
 * share one visual triangle, whose helper leaves the embedding for the caller to fill. Element and
 * weight arrays are flat, so the per-node and per-element counts set beside them give their
 * stride.
 */
#include "support/model_samples.h"

namespace tavik::test {

MeshData OneTetrahedron() {
    MeshData mesh;
    mesh.nodesPerElement = 4;
    mesh.coordinates = std::initializer_list<float>{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    mesh.connectivity = std::initializer_list<int32_t>{0, 1, 2, 3};
    return mesh;
}

namespace {

// The one-triangle visual mesh of the samples, in the plane z = 0.1, with four embedding weights
// per node for the caller to fill.
SkinningData& VisualTriangle(ModelData& model) {
    // The returned reference points into model.visualMesh, so it holds only until that mesh is
    // replaced or the model goes away.
    MeshData& visual = model.visualMesh.emplace();
    visual.nodesPerElement = 3;
    visual.coordinates = std::initializer_list<float>{0.1f, 0.1f, 0.1f, 0.2f, 0.1f, 0.1f, 0.1f, 0.2f, 0.1f};
    visual.connectivity = std::initializer_list<int32_t>{0, 1, 2};
    SkinningData& embedding = visual.skinning.emplace();
    embedding.weightsPerNode = 4;
    return embedding;
}

}  // namespace

ModelData TetWithVisualTriangle() {
    ModelData model;
    model.mesh = OneTetrahedron();
    SkinningData& embedding = VisualTriangle(model);
    // Four weights per node, (1-x-y-z, x, y, z) for this corner tetrahedron: the node at (0.2,
    // 0.1, 0.1) gets 0.6, 0.2, 0.1, 0.1.
    embedding.weights = std::initializer_list<float>{0.7f, 0.1f, 0.1f, 0.1f, 0.6f, 0.2f, 0.1f, 0.1f,
                                                     0.6f, 0.1f, 0.2f, 0.1f};
    embedding.indices = std::initializer_list<int32_t>{0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3};
    return model;
}

ModelData FullTetModel() {
    ModelData model;
    // The fixed loop bounds below rely on this one-cell cube having 8 nodes and 5 tetrahedra;
    // another resolution would need them changed.
    const auto [nodes, tets] = UniformCubeTetMeshData({1, 1, 1}, {1, 1, 1});
    MeshData& mesh = model.mesh.emplace();
    mesh.nodesPerElement = 4;
    for (const auto& p : nodes)
        for (float v : p) mesh.coordinates.emplace_back(v);
    for (const auto& t : tets)
        for (int v : t) mesh.connectivity.emplace_back(v);
    SkinningData& skin = mesh.skinning.emplace();
    skin.weightsPerNode = 2;
    for (int i = 0; i < 8; ++i) {
        skin.indices.emplace_back(0);
        skin.indices.emplace_back(1);
        skin.weights.emplace_back(0.25f);
        skin.weights.emplace_back(0.75f);
    }
    SkinningData& embedding = VisualTriangle(model);
    // Equal weights sum to one but place each visual node at the centroid of the first
    // tetrahedron, so this embedding does not reproduce the triangle's rest positions.
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 4; ++k) {
            embedding.indices.emplace_back(tets[0][size_t(k)]);
            embedding.weights.emplace_back(0.25f);
        }
    DynamicArray<BlendingData>& blending = model.blending.emplace();
    // The names are not in alphabetical order, so a round trip that sorted the sources would
    // change the JSON and fail the comparison.
    for (const char* name : {"zeta", "alpha"}) {
        blending.emplace_back();
        blending.back().sourceShape = name;
        for (int i = 0; i < 8; ++i) {
            // Node i pairs with 7 - i at half weight each, so node 2 lists 2 and 5.
            blending.back().indices.emplace_back(i);
            blending.back().indices.emplace_back(7 - i);
            blending.back().weights.emplace_back(0.5f);
            blending.back().weights.emplace_back(0.5f);
        }
    }
    model.constrainedNodes = MakeArray<int32_t>({1, 4, 6});
    GridSdfData& sdf = model.sdf.emplace();
    sdf.dims = {2, 2, 2};
    // Values run from -3.5 to 3.5, four negative and four positive, with none at zero.
    for (int i = 0; i < 8; ++i) sdf.values.emplace_back(float(i) - 3.5f);
    sdf.bounds.min = {-1, -1, -1};
    sdf.bounds.max = {2, 2, 2};
    sdf.negativeValueBounds.min = {0, 0, 0};
    sdf.negativeValueBounds.max = {1, 1, 1};
    sdf.scale = NdArray<float, 3>{2, 2, 2};
    // Already of unit length: 0.36 + 0.64 = 1.
    sdf.rotation = Quaternion{0, 0, 0.6f, 0.8f};
    sdf.translation = NdArray<float, 3>{0.5f, 0, -1};
    PerElementSoftMaterialData& material = model.material.emplace();
    material.type = SoftMaterialType::LinearElastic;
    material.psdStrategy = MaterialPsdStrategy::Fast;
    for (int e = 0; e < 5; ++e) {
        // Stiffness differs per element, 1000 to 5000, so reordered elements show up in a
        // comparison.
        material.youngsModulus.emplace_back(1000.0f * float(e + 1));
        material.poissonRatio.emplace_back(0.3f);
    }
    return model;
}

std::string ModelJson(const ModelData& model) {
    return Typlex::detail::SaveToJsonString(&model, *ModelData::GetTypeInfo(), false);
}

void ExpectSameModel(const ModelData& actual, const ModelData& expected) {
    EXPECT_EQ(ModelJson(actual), ModelJson(expected));
}

}  // namespace tavik::test
