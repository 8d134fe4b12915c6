/*
 * Checks the rod shape from its parts up to its export: segment connectivity, the embedding of a
 * visual mesh in the rod's elements, generated frame axes, bounds and model data. StraightRod
 * supplies nodes, axes, mesh and skinning simple enough to work out by hand. Its skinning goes
 * into ComputeRodVisualMeshEmbedding, the embedding goes into a PolylineShape, and the exported
 * model must give the same skinning back. The embedding test also rebuilds the vertices from their
 * local coordinates, so the frame convention is checked in both directions.
 */
#include <shape/tavik_rod_visual_embedding.h>
#include <shape/tavik_shape.h>

#include <tavik_core/geometry/triangular_mesh.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tavik {
namespace tavik_shape_polyline_test {

using V3 = NdArray<float, 3>;

DynamicArray<V3> Points(std::initializer_list<V3> points) { return DynamicArray<V3>(points.begin(), points.end()); }

std::vector<int> Ints(Span<const int> values) { return {values.begin(), values.end()}; }

TEST(SequentialPolylineConnectivity, OpenAndClosed) {
    // An open line of n nodes has n - 1 segments, here 3 pairs; closing it adds one more pair from
    // the last node back to the first, 3 to 0.
    EXPECT_EQ(Ints(MakeSequentialPolylineConnectivity(4, false)), (std::vector<int>{0, 1, 1, 2, 2, 3}));
    EXPECT_EQ(Ints(MakeSequentialPolylineConnectivity(4, true)), (std::vector<int>{0, 1, 1, 2, 2, 3, 3, 0}));
    EXPECT_EQ(Ints(MakeSequentialPolylineConnectivity(2, false)), (std::vector<int>{0, 1}));
}

// A straight rod along +x with nodes at 0, 2, 4, whose Bishop axis is +z, and a visual mesh of one
// triangle skinned one vertex per element and one on both.
struct StraightRod {
    DynamicArray<V3> nodes = Points({{0, 0, 0}, {2, 0, 0}, {4, 0, 0}});
    DynamicArray<V3> axes = Points({{0, 0, 1}, {0, 0, 1}});
    // The elements span x from 0 to 2 and from 2 to 4. Vertex 0 lies beside the first, vertex 1
    // beside the second, and vertex 2 above the node they share.
    std::vector<V3> vertices = {{1.5f, 0.3f, 0.2f}, {3, -1, 0}, {2, 0, 1}};
    std::vector<NdArray<int, 3>> triangle = {{0, 1, 2}};

    std::shared_ptr<const TriangularMesh> Mesh() const { return std::make_shared<const TriangularMesh>(vertices, triangle); }
    static SkinningData Skinning() {
        SkinningData skinning;
        skinning.weightsPerNode = 2;
        // Two slots per vertex, holding element indices rather than node indices: (0, 0), (1, 1),
        // (0, 1). The first two vertices fill their second slot by repeating the element with
        // weight 0.
        for (int i : {0, 0, 1, 1, 0, 1}) skinning.indices.emplace_back(i);
        for (float w : {1.0f, 0.0f, 1.0f, 0.0f, 0.5f, 0.5f}) skinning.weights.emplace_back(w);
        return skinning;
    }
};

TEST(RodVisualMeshEmbedding, VerticesInTheRestFramesOfTheirElements) {
    const StraightRod rod;
    const auto embedding = ComputeRodVisualMeshEmbedding(rod.nodes, rod.axes, *rod.Mesh(), StraightRod::Skinning(), false);
    EXPECT_EQ(embedding->weightsPerVertex, 2);
    EXPECT_EQ(Ints(embedding->elementIndices), (std::vector<int>{0, 0, 1, 1, 0, 1}));
    EXPECT_EQ(embedding->weights[4], 0.5f);
    ASSERT_EQ(embedding->inverseRestLengths.size(), 2u);
    // Both elements are 2 long, so the inverse is 1 / 2.
    EXPECT_EQ(embedding->inverseRestLengths[1], 0.5f);
    // frame of element e: midpoint (1 + 2e, 0, 0), tangent +x, axis +z, third direction -y
    const V3 expected[6] = {{0.5f, 0.2f, -0.3f}, {0.5f, 0.2f, -0.3f}, {0, 0, 1}, {0, 0, 1}, {1, 1, 0}, {-1, 1, 0}};
    // One entry per slot, including slots of weight 0. Vertex 0 minus midpoint (1, 0, 0) is (0.5,
    // 0.3, 0.2), which reads (0.5, 0.2, -0.3) along +x, +z and -y. Vertex 2 lies 1 past the first
    // midpoint and 1 before the second, hence x of 1 and -1.
    ASSERT_EQ(embedding->localCoordinates.size(), 6u);
    for (int k = 0; k < 6; ++k)
        for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(embedding->localCoordinates[k][i], expected[k][i]) << k << "," << i;
    // the rest pose rebuilds each vertex: m + c_x t + c_y u + c_z (t x u)
    for (int j = 0; j < 3; ++j) {
        V3 p{};
        for (int k = 0; k < 2; ++k) {
            const int slot = 2 * j + k;
            const float w = embedding->weights[slot];
            const float mx = 1.0f + 2.0f * static_cast<float>(embedding->elementIndices[slot]);
            const V3& c = embedding->localCoordinates[slot];
            // For vertex 2 the x sum is 0.5 * (1 + 1) + 0.5 * (3 - 1) = 2. The weights of a vertex
            // must add up to 1 for this to give its position back.
            p[0] += w * (mx + c[0]);
            // The third frame direction is -y, so the sign flips; the axis component c[1] goes to
            // z.
            p[1] += w * -c[2];
            p[2] += w * c[1];
        }
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i], rod.vertices[j][i], 1e-6f);
    }
}

TEST(RodVisualMeshEmbedding, NoInfluencesLeaveNoLocalCoordinates) {
    const StraightRod rod;
    // Empty skinning is accepted: the per-vertex data stays empty, while the rest lengths, which
    // depend on the rod alone, are still filled.
    const auto embedding = ComputeRodVisualMeshEmbedding(rod.nodes, rod.axes, *rod.Mesh(), SkinningData{}, false);
    EXPECT_EQ(embedding->weightsPerVertex, 0);
    EXPECT_TRUE(embedding->localCoordinates.empty());
    EXPECT_EQ(embedding->inverseRestLengths.size(), 2u);
}

TEST(PolylineShape, GeneratesAxesAndBounds) {
    // No axes are passed, so the shape generates one for each of the four segments of the closed
    // loop. The first segment runs along +x and gets +z.
    const PolylineShape shape(Points({{0, 0, 0}, {1, 0, 0}, {1, 2, 0}, {0, 2, -1}}), {}, true);
    EXPECT_EQ(Ints(shape._connectivity), (std::vector<int>{0, 1, 1, 2, 2, 3, 3, 0}));
    ASSERT_EQ(shape._elementFrameAxes.size(), 4u);
    EXPECT_EQ(shape._elementFrameAxes[0], (V3{0, 0, 1}));
    EXPECT_EQ(shape._visualMesh, nullptr);
    EXPECT_FALSE(shape.GetVolume().has_value());
    Error error;
    const BoundingVolume volume = shape.GetBoundingVolume(error);
    // Index 2 is the oriented box, as the std::get below relies on. The nodes span (0, 0, -1) to
    // (1, 2, 0), so the centre is (0.5, 1, -0.5) and the half extents are (0.5, 1, 0.5).
    ASSERT_EQ(volume.index(), 2u);
    const Obb& obb = std::get<Obb>(volume);
    EXPECT_EQ(obb.transform.translation[0], 0.5f);
    EXPECT_EQ(obb.transform.translation[1], 1.0f);
    EXPECT_EQ(obb.transform.translation[2], -0.5f);
    EXPECT_EQ(obb.halfExtents[0], 0.5f);
    EXPECT_EQ(obb.halfExtents[1], 1.0f);
    EXPECT_EQ(obb.halfExtents[2], 0.5f);
    EXPECT_EQ(obb.transform.rotation[1][1], 1.0f);
    EXPECT_EQ(obb.transform.rotation[0][1], 0.0f);
    Error earlier;
    earlier.SetFirstError("earlier", "here", 1);
    // With an error already set, the result is the variant's first alternative instead of the box.
    EXPECT_EQ(shape.GetBoundingVolume(earlier).index(), 0u);
    EXPECT_FALSE(shape.GetModelData(earlier).mesh.has_value());
}

TEST(PolylineShape, ModelDataRebuildsTheRodAndItsSkinnedVisualMesh) {
    const StraightRod rod;
    const std::shared_ptr<const TriangularMesh> mesh = rod.Mesh();
    // The embedding is computed from the same nodes, axes and mesh that the shape gets; its
    // element indices and vertex slots refer to them.
    auto embedding = ComputeRodVisualMeshEmbedding(rod.nodes, rod.axes, *mesh, StraightRod::Skinning(), false);
    const PolylineShape shape(rod.nodes, rod.axes, mesh, embedding, false);
    Error error;
    const ModelData model = shape.GetModelData(error);
    ASSERT_TRUE(error.IsOK());
    ASSERT_TRUE(model.mesh.has_value());
    EXPECT_EQ(model.mesh->nodesPerElement, 2);
    EXPECT_EQ(std::vector<float>(model.mesh->coordinates.begin(), model.mesh->coordinates.end()),
              (std::vector<float>{0, 0, 0, 2, 0, 0, 4, 0, 0}));
    EXPECT_EQ(Ints(model.mesh->connectivity), (std::vector<int>{0, 1, 1, 2}));
    // The skinning belongs to the visual mesh, which follows the rod; the rod's own mesh carries
    // none.
    EXPECT_FALSE(model.mesh->skinning.has_value());
    ASSERT_TRUE(model.elementFrameAxes.has_value());
    EXPECT_EQ(std::vector<float>(model.elementFrameAxes->begin(), model.elementFrameAxes->end()),
              (std::vector<float>{0, 0, 1, 0, 0, 1}));
    ASSERT_TRUE(model.visualMesh.has_value());
    EXPECT_EQ(model.visualMesh->nodesPerElement, 3);
    EXPECT_EQ(model.visualMesh->coordinates.size(), 9u);
    // Coordinates are flattened as x, y, z per vertex, so [1] is the y of vertex 0.
    EXPECT_EQ(model.visualMesh->coordinates[1], 0.3f);
    EXPECT_EQ(Ints(model.visualMesh->connectivity), (std::vector<int>{0, 1, 2}));
    ASSERT_TRUE(model.visualMesh->skinning.has_value());
    const SkinningData expected = StraightRod::Skinning();
    EXPECT_EQ(model.visualMesh->skinning->weightsPerNode, 2);
    // The shape was given the embedding and not the skinning, so these values come back out of the
    // embedding, zero-weight slots included.
    EXPECT_EQ(Ints(model.visualMesh->skinning->indices), Ints(expected.indices));
    EXPECT_EQ(std::vector<float>(model.visualMesh->skinning->weights.begin(), model.visualMesh->skinning->weights.end()),
              std::vector<float>(expected.weights.begin(), expected.weights.end()));
    EXPECT_FALSE(model.sdf.has_value());
    EXPECT_FALSE(model.material.has_value());
}

}  // namespace tavik_shape_polyline_test
}  // namespace tavik
