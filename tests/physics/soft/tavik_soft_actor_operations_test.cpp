/*
 * Checks four soft actor operations through the public Actor interface: centre of mass,
 * recentering parameters, mesh views and selection of nodes in a box. The fixture's Create
 * registers a tetrahedral shape in the context and makes the actor in the scene, and the tests
 * compare what the actor returns with hand-computed values or with the grid that the shape was
 * built from. One test also steps the scene, because it reads node positions through registered
 * queries.
 */
#include <gtest/gtest.h>

#include "physics/soft/soft_fixtures.h"

#include <world/tavik_common_components.h>
#include <tavik/actor.h>
#include <tavik_core/geometry/tetrahedral_mesh.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace tavik {
namespace soft_actor_operations_test {

using test::SceneFixture;

// A null message becomes an empty string, since a std::string must not be constructed from a null
// pointer.
std::string Message(const Error& error) { return error.message != nullptr ? error.message : ""; }

class SoftActorOperationsTest : public SceneFixture {
protected:
    // Goes through the experimental creator because useRecentering is a field of its parameters. A
    // failed creation is recorded as a non-fatal failure and the pointer is still returned, so
    // callers assert that it is not null before using it.
    Actor* Create(std::shared_ptr<const Shape> shape, bool recentering) {
        SoftActorParams params;
        params.shape = test::Register(*static_cast<ContextImpl*>(context), std::move(shape));
        experimental::ExperimentalSoftActorParams experimental;
        experimental.useRecentering = recentering;
        Error error;
        Actor* actor = experimental::CreateSoftActor(scene, params, experimental, error);
        EXPECT_TRUE(error.IsOK()) << Message(error);
        return actor;
    }
};

// Two tetrahedra of volumes 1/6 and 8/6 (the second the first scaled by 2 about (3, 0, 0)): the
// centre of mass is their volume-weighted centroid, not the mean of the nodes.
TEST_F(SoftActorOperationsTest, CenterOfMassIsTheVolumeWeightedCentroid) {
    const std::vector<NdArray<float, 3>> nodes = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                                                  {3, 0, 0}, {5, 0, 0}, {3, 2, 0}, {3, 0, 2}};
    Actor* actor = Create(test::TetShape(nodes, {{0, 1, 2, 3}, {4, 5, 6, 7}}), false);
    ASSERT_NE(actor, nullptr);
    Error error;
    const NdArray<float, 3> c = actor->GetCenterOfMass(error);
    ASSERT_TRUE(error.IsOK()) << Message(error);
    // centroids (1/4, 1/4, 1/4) and (3.5, 0.5, 0.5), weights 1 and 8
    const double expected[3] = {(0.25 + 8 * 3.5) / 9, (0.25 + 8 * 0.5) / 9, (0.25 + 8 * 0.5) / 9};
    // Expected is about (3.139, 0.472, 0.472). The plain mean of the eight nodes would be (1.875,
    // 0.375, 0.375), far outside the tolerance.
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(c[a], expected[a], 1e-5) << a;
}

TEST_F(SoftActorOperationsTest, RecenteringParamsAreReadAndReplaced) {
    Actor* actor = Create(test::ReferenceTetShape(), true);
    ASSERT_NE(actor, nullptr);
    EXPECT_TRUE(actor->GetRecenteringParams().useRecentering);
    Error error;
    actor->SetRecenteringParams(RecenteringParams{false, 2.5f, 0.125f}, error);
    ASSERT_TRUE(error.IsOK()) << Message(error);
    const RecenteringParams params = actor->GetRecenteringParams();
    EXPECT_FALSE(params.useRecentering);
    // 2.5 and 0.125 have exact binary forms, so equality without a tolerance is sound here.
    EXPECT_EQ(params.rotationEpsilonDeg, 2.5f);
    EXPECT_EQ(params.translationEpsilon, 0.125f);
}

// The mesh is the tetrahedral one; the surface mesh spans the boundary; selecting surface nodes
// reports them in the tetrahedral mesh's numbering, so that only boundary nodes appear.
TEST_F(SoftActorOperationsTest, MeshesAndSurfaceNodeSelectionUseTheMeshNumbering) {
    // Built with the same n as the actor's shape, so its nodes and tetrahedra serve as the
    // expected numbering.
    const test::TetGrid grid = test::MakeTetGrid(2);
    Actor* actor = Create(test::CubeShape(2), false);
    ASSERT_NE(actor, nullptr);
    const MeshDataView mesh = actor->GetMesh();
    EXPECT_EQ(mesh.nodesPerElement, 4);
    ASSERT_EQ(mesh.coordinates.size(), 3 * grid.nodes.size());
    ASSERT_EQ(mesh.connectivity.size(), 4 * grid.tets.size());
    // The view is flat, three floats to a node: entry 7 is axis 1 of node 2.
    for (size_t i = 0; i < mesh.coordinates.size(); ++i) EXPECT_EQ(mesh.coordinates[i], grid.nodes[i / 3][i % 3]);
    const MeshDataView surface = actor->GetSurfaceMesh();
    EXPECT_EQ(surface.nodesPerElement, 3);
    // 2 x 2 squares on 6 faces, two triangles each
    EXPECT_EQ(surface.connectivity.size(), 3u * 48u);

    Error error;
    // Both queries are registered before the step whose positions are read below.
    actor->RegisterQuery(QueryType::NodePositions, error);
    actor->RegisterQuery(QueryType::SurfaceNodePositions, error);
    ASSERT_TRUE(error.IsOK()) << Message(error);
    scene->Step(0.01);
    const Span<const float> x = actor->GetNodePositions(error);
    ASSERT_TRUE(error.IsOK()) << Message(error);
    ASSERT_EQ(x.size(), 3 * grid.nodes.size());

    // everything: 26 surface nodes of the 27, never the centre (1/2, 1/2, 1/2)
    Aabb all;
    // The box leaves a margin of 1 around the unit cube, so the small fall during the step cannot
    // carry a node out of it.
    all.min = {-1, -1, -1};
    all.max = {2, 2, 2};
    std::set<int32_t> surfaceNodes;
    // The reported number indexes x directly. A number local to the surface mesh would pick
    // another node's position and fail the comparison. The set drops repeats, so the count below
    // is of distinct nodes.
    actor->ForEachNodeInside(all, true, [&](int32_t node, NdArray<float, 3> p) {
        surfaceNodes.insert(node);
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(p[a], x[3 * size_t(node) + size_t(a)], 1e-6f) << node;
    }, error);
    ASSERT_TRUE(error.IsOK()) << Message(error);
    EXPECT_EQ(surfaceNodes.size(), 26u);
    for (const int32_t node : surfaceNodes) {
        // Uses the rest coordinates, where boundary nodes lie exactly on 0 or 1; the stepped
        // positions have already moved.
        const NdArray<float, 3>& X = grid.nodes[size_t(node)];
        const bool onBoundary = std::any_of(X.begin(), X.end(), [](float c) { return c == 0.0f || c == 1.0f; });
        EXPECT_TRUE(onBoundary) << node;
    }
}

}  // namespace soft_actor_operations_test
}  // namespace tavik
