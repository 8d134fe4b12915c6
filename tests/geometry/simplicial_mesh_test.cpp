/*
 * Builds small meshes by hand and compares the derived tables (active nodes, packed
 * node-to-element lists, centroids, bounds) with values worked out on paper. A mesh takes
 * coordinates, a flat connectivity array and the number of nodes per element. The bounds follow
 * the coordinates, the other tables the connectivity, so the cases leave one or both empty or let
 * them disagree.
 */
#include <gtest/gtest.h>
#include <tavik_core/geometry/simplicial_mesh.h>

#include <vector>

namespace tavik {
namespace simplicial_mesh_test {

using V3 = NdArray<float, 3>;

TEST(SimplicialMesh, EmptyConnectivityAndNoCoordinates) {
    const std::vector<V3> x{{0, 0, 0}, {2, 4, 6}, {-1, 1, 1}};
    const SimplicialMesh mesh(x, Span<const int>{}, 3);
    EXPECT_EQ(mesh.GetNumElements(), 0);
    EXPECT_TRUE(mesh.GetActiveNodes().empty());
    EXPECT_TRUE(mesh.GetNodeToActiveNode().empty());
    // Three nodes need four positions, so lists would start at index 4; equal neighbours mean an
    // empty list.
    EXPECT_EQ(mesh.GetNodeElements(), (std::vector<int>{4, 4, 4, 4}));
    EXPECT_EQ(mesh.GetAabb().min, (V3{-1, 0, 0}));
    EXPECT_EQ(mesh.GetAabb().max, (V3{2, 4, 6}));

    const SimplicialMesh none(Span<const V3>{}, Span<const int>{}, 4);
    EXPECT_EQ(none.GetNodeElements(), (std::vector<int>{1}));
    EXPECT_EQ(none.GetAabb().max, (V3{0, 0, 0}));
    EXPECT_EQ(none.GetTotalMeasure(), 0.0f);
}

TEST(SimplicialMesh, ActiveNodesAdjacencyAndCentroids) {
    // node 1 unused but far out; the second element names node 4 twice
    const std::vector<V3> x{{0, 0, 0}, {10, 10, 10}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    const std::vector<int> c{0, 2, 3, 2, 4, 4, 3};  // the trailing entry is in no element
    const SimplicialMesh mesh(x, c, 3);
    EXPECT_EQ(mesh.GetNumElements(), 2);
    // Active nodes ascend, so global 0, 2, 3, 4 become active 0, 1, 2, 3; node 1 has no active
    // number.
    EXPECT_EQ(std::vector<int>(mesh.GetActiveNodes().begin(), mesh.GetActiveNodes().end()), (std::vector<int>{0, 2, 3, 4}));
    EXPECT_EQ(mesh.GetActiveNodeCoordinates().size(), 4u);
    EXPECT_EQ(mesh.GetActiveNodeCoordinates()[1], (V3{1, 0, 0}));
    EXPECT_EQ(mesh.GetNodeToActiveNode().count(1), 0u);
    EXPECT_EQ(std::vector<int>(mesh.GetElementConnectivityActiveNodes().begin(), mesh.GetElementConnectivityActiveNodes().end()),
              (std::vector<int>{0, 1, 2, 1, 3, 3, 2}));
    EXPECT_EQ(mesh.GetAabb().max, (V3{10, 10, 10}));
    // packed: 6 positions, then the lists of nodes 0..4
    EXPECT_EQ(mesh.GetNodeElements(), (std::vector<int>{6, 7, 7, 9, 10, 11, 0, 0, 1, 0, 1}));
    // Element 1 is (2, 4, 4), and the repeated node counts twice: x is (1 + 1 + 1) / 3, y is (0 +
    // 1 + 1) / 3.
    EXPECT_EQ(mesh.GetElementCentroids()[1], (V3{3.0f / 3, 2.0f / 3, 0}));
    // The old content 99 must vanish, since the call replaces the output. Nodes come in first-seen
    // order: element 1 gives 2, 4, then element 0 adds 0 and 3.
    std::vector<int> nodes{99};
    mesh.UniqueNodesInElements(std::vector<int>{1, 0}, nodes);
    EXPECT_EQ(nodes, (std::vector<int>{2, 4, 0, 3}));
    mesh.UniqueNodesInElements({}, nodes);
    EXPECT_TRUE(nodes.empty());
    // the same input gives the same lists, whatever the hash order
    EXPECT_EQ(SimplicialMesh(x, c, 3).GetNodeElements(), mesh.GetNodeElements());
    const SimplicialMesh copy(mesh);
    EXPECT_EQ(copy.GetNodeToActiveNode(), mesh.GetNodeToActiveNode());
}

TEST(SimplicialMesh, BoundaryNodesAndObb) {
    const std::vector<NdArray<int, 2>> edges{{5, 2}, {2, 7}};
    // Node 2 ends both edges but is listed once, and the result is ascending.
    EXPECT_EQ(SimplicialMesh::FindBoundaryNodes(10, edges), (std::vector<int>{2, 5, 7}));
    const std::vector<V3> x{{0, 0, 0}, {2, 4, 6}};
    const Obb box = SimplicialMesh(x, std::vector<int>{0, 1}, 2).GetObb();
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(box.transform.translation[k], float(k + 1));
        EXPECT_EQ(box.halfExtents[k], float(k + 1));
    }
    EXPECT_EQ(box.transform.translation[3], 1.0f);
    EXPECT_EQ(box.halfExtents[3], 0.0f);
}

}  // namespace simplicial_mesh_test
}  // namespace tavik
