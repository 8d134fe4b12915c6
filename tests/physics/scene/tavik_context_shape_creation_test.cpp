#include <scene/tavik_context.h>
#include <shape/tavik_shape.h>

#include <support/context_fixtures.h>
#include <support/model_samples.h>

#include <tavik_core/utils/mesh_embedding.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tavik::tavik_context_shape_creation_test {

using V3 = NdArray<float, 3>;

// A unit cube of tetrahedra with a three-node visual mesh, each node embedded at the centroid of
// the first tetrahedron.
ModelData CubeWithVisualMesh() {
    ModelData model = test::FullTetModel();
    model.blending.reset();
    return model;
}

TEST(ContextShapeCreation, AVisualMeshFollowsItsHostNodesThroughTheEmbedding) {
    test::ContextOwner owner(0);
    const ModelData model = CubeWithVisualMesh();
    Error error;
    const ShapeHandle handle = owner.Impl().CreateModelShape(model, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const auto shape = std::dynamic_pointer_cast<const TetrahedralMeshShape>(owner.Impl().GetShapeSharedPtr(handle));
    ASSERT_NE(shape, nullptr);
    const auto* embedding = dynamic_cast<const LinearMeshEmbedding*>(shape->_visualMeshEmbedding.get());
    ASSERT_NE(embedding, nullptr);
    EXPECT_EQ(embedding->weightsPerNode, 4u);
    EXPECT_EQ(embedding->numNodes, 3u);
    // from the rest nodes: each visual node at the first tetrahedron's centroid
    const Span<const int> tet(model.mesh->connectivity.data(), 4);
    const Span<const V3> hosts(reinterpret_cast<const V3*>(model.mesh->coordinates.data()), model.mesh->coordinates.size() / 3);
    V3 centroid{};
    for (int node : tet)
        for (size_t c = 0; c < 3; ++c) centroid[c] += 0.25f * hosts[size_t(node)][c];
    std::vector<V3> visual(3);
    embedding->Update(hosts, Span<V3>(visual));
    for (const V3& p : visual)
        for (size_t c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(p[c], centroid[c]);
}

TEST(ContextShapeCreation, AnEmbeddingIndexOutsideTheHostNodesIsRefusedBeforeAnyEmbeddingIsBuilt) {
    test::ContextOwner owner(0);
    // the cube has 8 nodes: 8 is one past the last, and negative indices are refused as well
    for (int bad : {8, -1, -3}) {
        SCOPED_TRACE(bad);
        ModelData model = CubeWithVisualMesh();
        model.visualMesh->skinning->indices[1] = bad;
        Error error;
        EXPECT_EQ(owner.Impl().CreateModelShape(model, error).value, 0u);
        EXPECT_STREQ(error.message, "Mesh skinning contains one or more out-of-bounds indices.");
    }
    EXPECT_EQ(owner.context->GetNumShapes(), 0);
}

}  // namespace tavik::tavik_context_shape_creation_test
