/*
 * Embeds visual meshes in a tetrahedral simulation mesh and checks the resulting skinning, where
 * each visual node gets four node indices with barycentric weights. A negative weight tells how
 * far a node lies outside, and MaxVisualMeshExtrapolation reduces all weights to the largest such
 * distance, which decides whether a warning is logged. Unsuitable models must be refused with a
 * message.
 */
#include <gtest/gtest.h>
#include <tavik_core/geometry/model_utils.h>

#include "support/log_capture.h"
#include "support/model_samples.h"

#include <string>
#include <vector>

namespace model_embedding_test {

using namespace tavik;

// the unit tetrahedron and a visual mesh of the given nodes (one triangle over the first three)
ModelData WithVisualNodes(std::initializer_list<float> nodes) {
    // The triangle uses nodes 0 to 2, so callers have to pass at least nine floats.
    ModelData model;
    model.mesh = test::OneTetrahedron();
    MeshData& visual = model.visualMesh.emplace();
    visual.nodesPerElement = 3;
    visual.coordinates = nodes;
    visual.connectivity = test::MakeArray<int32_t>({0, 1, 2});
    return model;
}

TEST(GenerateVisualMeshEmbedding, BarycentricWeightsInTheNearestTetrahedron) {
    // centroid, a vertex, and 2 heights beyond the face x = 0 opposite node 1
    ModelData model = WithVisualNodes({0.25f, 0.25f, 0.25f, 1, 0, 0, -2, 0.1f, 0.1f});
    test::LogCapture log;
    Error error;
    model::GenerateVisualMeshEmbedding(model, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const SkinningData& skin = *model.visualMesh->skinning;
    EXPECT_EQ(skin.weightsPerNode, 4);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(skin.indices[size_t(k)], k);
        EXPECT_NEAR(skin.weights[size_t(k)], 0.25f, 1e-6f);
        EXPECT_NEAR(skin.weights[size_t(4 + k)], k == 1 ? 1.0f : 0.0f, 1e-6f);
    }
    // Entry 9 is 2 * 4 + 1, the weight of visual node 2 for tetrahedron node 1. In the unit
    // tetrahedron that weight equals x, hence -2, two heights beyond the face.
    EXPECT_NEAR(skin.weights[9], -2.0f, 1e-5f);
    EXPECT_NEAR(model::MaxVisualMeshExtrapolation(SkinningDataView(skin)), 2.0f, 1e-5f);
    const std::vector<std::string> warnings = log.Texts(LogChannel::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Some visual nodes lie up to 2.00 element-heights outside the tetrahedral mesh.\n");
}

TEST(GenerateVisualMeshEmbedding, OneHeightOutsideIsNoWarning) {
    // The first node has x = -1 and so a weight of -1: exactly one height outside is still
    // accepted silently.
    ModelData model = WithVisualNodes({-1, 0, 0, 0, 0, 0, 0, 0, 1});
    test::LogCapture log;
    Error error;
    model::GenerateVisualMeshEmbedding(model, error);
    EXPECT_TRUE(error.IsOK());
    EXPECT_TRUE(log.Texts(LogChannel::Warning).empty());
}

TEST(GenerateVisualMeshEmbedding, RefusesWithoutTetrahedraOrVisualNodes) {
    ModelData triangles = WithVisualNodes({0, 0, 0, 1, 0, 0, 0, 1, 0});
    // Copying the visual mesh gives a simulation mesh with three nodes per element, which is not
    // tetrahedral.
    triangles.mesh = triangles.visualMesh;
    const std::string before = test::ModelJson(triangles);
    Error error;
    model::GenerateVisualMeshEmbedding(triangles, error);
    EXPECT_STREQ(error.message, "GenerateVisualMeshEmbedding requires a tetrahedral simulation mesh.");
    EXPECT_EQ(test::ModelJson(triangles), before);

    // Now both requirements are broken, and the simulation mesh has to be the one reported. A new
    // Error is used because the first already holds a failure.
    triangles.visualMesh.reset();
    Error both;
    model::GenerateVisualMeshEmbedding(triangles, both);
    EXPECT_STREQ(both.message, "GenerateVisualMeshEmbedding requires a tetrahedral simulation mesh.");

    ModelData noVisual;
    noVisual.mesh = test::OneTetrahedron();
    Error visual;
    model::GenerateVisualMeshEmbedding(noVisual, visual);
    EXPECT_STREQ(visual.message, "GenerateVisualMeshEmbedding requires a visual mesh with coordinates.");
}

TEST(MaxVisualMeshExtrapolation, LargestNegatedWeight) {
    const float mixed[] = {0.5f, 0.5f, 0, 0, 1.2f, -0.3f, 0.1f, 0};
    SkinningDataView view;
    view.weights = mixed;
    // Only negative weights count: -0.3 gives 0.3, and 1.2 is ignored although it is larger.
    // Without negative weights, or without any weights, the result is 0.
    EXPECT_FLOAT_EQ(model::MaxVisualMeshExtrapolation(view), 0.3f);
    const float positive[] = {0.5f, 0.5f};
    view.weights = positive;
    EXPECT_EQ(model::MaxVisualMeshExtrapolation(view), 0.0f);
    EXPECT_EQ(model::MaxVisualMeshExtrapolation(SkinningDataView()), 0.0f);
}

}  // namespace model_embedding_test
