#include <gtest/gtest.h>

#include "physics/rod/rod_fixtures.h"

#include <tavik/polyline_shape.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tavik {
namespace rod_tube_test {

using V3 = NdArray<float, 3>;

std::string Message(const Error& error) { return error.message != nullptr ? error.message : ""; }

V3 Vertex(const MeshData& mesh, int i) {
    return {mesh.coordinates[3 * size_t(i)], mesh.coordinates[3 * size_t(i) + 1], mesh.coordinates[3 * size_t(i) + 2]};
}

// Counts of the tube layouts: a closed square of S = 3 has 4 rings (12 vertices) and 24 side
// triangles; an open rod of two nodes has 3 rings and two cap centres (11 vertices), 12 side and 6
// cap triangles, all skinned to element 0 with weight 1.
TEST(TubularRodModel, SizesAndSkinning) {
    struct Case {
        std::vector<V3> nodes;
        bool closed;
        size_t vertices, triangles;
    };
    const Case cases[] = {
        {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, true, 12, 24},
        {{{0, 0, 0}, {1, 0, 0}}, false, 11, 18},
    };
    for (const Case& c : cases) {
        Error error;
        const ModelData model = experimental::GenerateTubularRodModelData(c.nodes, {}, 0.1f, 3, c.closed, error);
        ASSERT_TRUE(error.IsOK()) << Message(error);
        ASSERT_TRUE(model.mesh && model.visualMesh && model.elementFrameAxes);
        EXPECT_EQ(model.mesh->nodesPerElement, 2);
        EXPECT_EQ(model.mesh->coordinates.size(), 3 * c.nodes.size());
        EXPECT_EQ(model.mesh->connectivity.size(), 2 * (c.closed ? c.nodes.size() : c.nodes.size() - 1));
        EXPECT_EQ(model.visualMesh->coordinates.size(), 3 * c.vertices);
        EXPECT_EQ(model.visualMesh->connectivity.size(), 3 * c.triangles);
        ASSERT_TRUE(model.visualMesh->skinning);
        const SkinningData& skin = *model.visualMesh->skinning;
        EXPECT_EQ(skin.weightsPerNode, 1);
        ASSERT_EQ(skin.indices.size(), c.vertices);
        for (float w : skin.weights) EXPECT_EQ(w, 1.0f);
        if (!c.closed)
            for (int32_t i : skin.indices) EXPECT_EQ(i, 0);
        else
            for (size_t v = 0; v < c.vertices; ++v) EXPECT_EQ(skin.indices[v], int32_t(v / 3));
    }
}

// Every vertex of a ring lies at the radius from its centre, and every triangle of an open
// straight tube faces outward (its normal points away from the axis, caps along it).
TEST(TubularRodModel, RingsAtTheRadiusAndOutwardTriangles) {
    const std::vector<V3> nodes = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    Error error;
    const ModelData model = experimental::GenerateTubularRodModelData(nodes, {}, 0.25f, 6, false, error);
    ASSERT_TRUE(error.IsOK()) << Message(error);
    const MeshData& tube = *model.visualMesh;
    const int rings = 4, S = 6;
    const float centres[] = {0, 0.5f, 1.5f, 2};
    for (int j = 0; j < rings; ++j)
        for (int k = 0; k < S; ++k) {
            const V3 p = Vertex(tube, j * S + k);
            EXPECT_NEAR(p[0], centres[j], 1e-6f);
            EXPECT_NEAR(std::hypot(p[1], p[2]), 0.25f, 1e-6f);
        }
    const size_t numTriangles = tube.connectivity.size() / 3;
    for (size_t t = 0; t < numTriangles; ++t) {
        const V3 a = Vertex(tube, tube.connectivity[3 * t]), b = Vertex(tube, tube.connectivity[3 * t + 1]),
                 c = Vertex(tube, tube.connectivity[3 * t + 2]);
        const V3 e1{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e2{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const V3 normal{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        const V3 centroid{(a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3, (a[2] + b[2] + c[2]) / 3};
        // outward: away from the axis point at the same x, or past the ends for the caps
        const V3 out{centroid[0] < 0.01f ? -1.0f : centroid[0] > 1.99f ? 1.0f : 0.0f, centroid[1], centroid[2]};
        EXPECT_GT(normal[0] * out[0] + normal[1] * out[1] + normal[2] * out[2], 0.0f) << t;
    }
}

// Given axes are kept as the model's frame; the rings still follow the Bishop frame, and the
// model makes a rod whose visual mesh is embedded in it.
TEST(TubularRodModel, GivenAxesAreKeptAndTheModelMakesARod) {
    const std::vector<V3> nodes = {{0, 0, 0}, {1, 0, 0}};
    const std::vector<V3> axes = {{0, 1, 0}};
    Error error;
    const ModelData model = experimental::GenerateTubularRodModelData(nodes, axes, 0.1f, 4, false, error);
    ASSERT_TRUE(error.IsOK()) << Message(error);
    ASSERT_EQ(model.elementFrameAxes->size(), 3u);
    EXPECT_EQ((*model.elementFrameAxes)[0], 0.0f);
    EXPECT_EQ((*model.elementFrameAxes)[1], 1.0f);
    // the Bishop axis of an element along +x is +z: ring vertex 0 sits at the radius along z
    const V3 first = Vertex(*model.visualMesh, 0);
    EXPECT_NEAR(first[2], 0.1f, 1e-7f);
    EXPECT_NEAR(first[1], 0.0f, 1e-7f);

    test::ContextOwner owner(0);
    const ShapeHandle shape = owner.context->CreateModelShape(model, error);
    ASSERT_TRUE(error.IsOK()) << Message(error);
    Scene* scene = owner.context->CreateScene("tube");
    experimental::RodActorParams params;
    params.shape = shape;
    Actor* rod = experimental::CreateRodActor(scene, params, error);
    ASSERT_NE(rod, nullptr) << Message(error);
    EXPECT_TRUE(static_cast<SceneImpl*>(scene)->GetRegistry().all_of<CRodVisualMeshEmbedding>(test::EntityOf(rod)));
}

TEST(TubularRodModel, Refusals) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<V3> nodes;
        bool closed;
        float radius;
        int segments;
        const char* message;
    };
    const std::vector<V3> two = {{0, 0, 0}, {1, 0, 0}};
    const Case cases[] = {
        {two, true, 0.1f, 3, "Must have at least 3 nodes for a closed loop."},
        {{{0, 0, 0}}, false, 0.1f, 3, "Must have at least 2 nodes."},
        {{{0, 0, 0}}, false, -1, 3, "Must have at least 2 nodes."},
        {two, false, 0, 3, "Radius must be positive and finite."},
        {two, false, -0.1f, 3, "Radius must be positive and finite."},
        {two, false, inf, 3, "Radius must be positive and finite."},
        {two, false, nan, 3, "Radius must be positive and finite."},
        {two, false, 0.1f, 2, "numCrossSectionSegments must be at least 3."},
    };
    for (const Case& c : cases) {
        Error error;
        const ModelData model =
            experimental::GenerateTubularRodModelData(c.nodes, {}, c.radius, c.segments, c.closed, error);
        EXPECT_EQ(Message(error), c.message);
        EXPECT_FALSE(model.mesh.has_value());
        EXPECT_FALSE(model.visualMesh.has_value());
    }
    // a coincident pair of nodes is the model checks' refusal
    Error error;
    const ModelData model =
        experimental::GenerateTubularRodModelData(std::vector<V3>{{0, 0, 0}, {0, 0, 0}}, {}, 0.1f, 3, false, error);
    EXPECT_FALSE(error.IsOK());
    EXPECT_FALSE(model.mesh.has_value());
}

}  // namespace rod_tube_test
}  // namespace tavik
