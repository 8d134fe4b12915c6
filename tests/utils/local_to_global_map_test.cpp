/*
 * Tests the map from an element's local entries to global indices, where node n with f fields per
 * node owns the indices n*f to n*f+f-1. A map is filled once, from node lists, a graph, or a mesh
 * with a basis; stencil slots and padded indices are optional steps after that, with the stencil
 * set before the padding that uses it. Calls that cannot be honoured are reported as assertions
 * and leave the map as it was, which the tests check through captured messages.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tavik_core/elements/tetrahedral_rules.h>
#include <tavik_core/geometry/tetrahedral_mesh.h>
#include <tavik_core/utils/local_to_global_map.h>

#include <vector>

#include "support/assert_capture.h"

namespace tavik {
namespace local_to_global_map_test {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::vector<int> ToVector(Span<const int> s) { return {s.begin(), s.end()}; }

// Two triangles that share nodes 1 and 2, with three fields per node, so each element has nine
// entries.
Local2GlobalMap TwoTriangles() {
    const std::vector<NdArray<int, 3>> triangles = {{0, 1, 2}, {2, 1, 3}};
    Local2GlobalMap map;
    map.InitializeFromElementNodeConnectivity(Span<const NdArray<int, 3>>(triangles), 3);
    return map;
}

TEST(Local2GlobalMapTest, TrianglesMapNodesToTheirFields) {
    const Local2GlobalMap map = TwoTriangles();
    EXPECT_EQ(map.GetNumElements(), 2);
    EXPECT_EQ(map.GetNumIndices(), 18);
    EXPECT_EQ(ToVector(map.GetElementSizes()), (std::vector<int>{9, 9}));
    EXPECT_EQ(ToVector(map.GetElementOffsets()), (std::vector<int>{0, 9}));
    // The second triangle starts with node 2, whose fields are 6, 7 and 8. The order follows the
    // element's node list and is not sorted.
    EXPECT_EQ(ToVector(map.GetGlobalIndices()),
              (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 6, 7, 8, 3, 4, 5, 9, 10, 11}));
    EXPECT_EQ(ToVector(map.GetGlobalIndices(1)), (std::vector<int>{6, 7, 8, 3, 4, 5, 9, 10, 11}));
    // Entry 4 of element 1 is field 1 of its second node, node 1: 1*3+1 = 4.
    EXPECT_EQ(map.GetGlobalIndex(1, 4), 4);
    EXPECT_EQ(map.GetGlobalRange(), (NdArray<int, 2>{0, 12}));
    // Ranges exclude their end: nodes 1 to 3 cover the indices 3 to 11, giving {3, 12}.
    EXPECT_EQ(map.GetGlobalRange(1), (NdArray<int, 2>{3, 12}));
    int nodes[3];
    // The nodes are recovered in element order, so the span needs room for one int per node.
    map.GetElementNodes(1, Span<int>(nodes, 3));
    EXPECT_THAT(nodes, ElementsAre(2, 1, 3));
    EXPECT_FALSE(map.HasPaddedIndices());
}

TEST(Local2GlobalMapTest, EveryConnectivityKindGivesTheSameLayout) {
    const std::vector<NdArray<int, 2>> segments = {{4, 1}, {1, 0}};
    Local2GlobalMap fromSegments;
    fromSegments.InitializeFromElementNodeConnectivity(Span<const NdArray<int, 2>>(segments), 4);
    EXPECT_EQ(ToVector(fromSegments.GetGlobalIndices()),
              (std::vector<int>{16, 17, 18, 19, 4, 5, 6, 7, 4, 5, 6, 7, 0, 1, 2, 3}));
    // The highest node is 4, with four fields: (4+1)*4 = 20. Nodes 2 and 3 are in no segment but
    // lie within the range.
    EXPECT_EQ(fromSegments.GetGlobalRange(), (NdArray<int, 2>{0, 20}));

    DynamicArray<NdArray<int, 4>> tets;
    tets.emplace_back(NdArray<int, 4>{3, 0, 2, 1});
    Local2GlobalMap fromTets;
    fromTets.InitializeFromElementNodeConnectivity(tets, 1);
    EXPECT_EQ(ToVector(fromTets.GetGlobalIndices()), (std::vector<int>{3, 0, 2, 1}));
    EXPECT_EQ(fromTets.GetGlobalRange(), (NdArray<int, 2>{0, 4}));

    // The middle element has no nodes: its size is 0, and the next element begins at the same
    // offset.
    const Graph<int, int, DynamicArray> graph = GraphFromRangeOfRanges(std::vector<std::vector<int>>{{2}, {}, {0, 1}});
    Local2GlobalMap fromGraph;
    fromGraph.InitializeFromElementNodeConnectivity(graph, 2);
    EXPECT_EQ(ToVector(fromGraph.GetElementSizes()), (std::vector<int>{2, 0, 4}));
    EXPECT_EQ(ToVector(fromGraph.GetElementOffsets()), (std::vector<int>{0, 2, 2}));
    EXPECT_EQ(ToVector(fromGraph.GetGlobalIndices()), (std::vector<int>{4, 5, 0, 1, 2, 3}));
    // an element without nodes has the empty range
    EXPECT_EQ(fromGraph.GetGlobalRange(1), (NdArray<int, 2>{2147483647, -2147483647}));

    Local2GlobalMap none;
    none.InitializeFromElementNodeConnectivity(Graph<int, int, DynamicArray>(), 3);
    // A map without elements reports {0, 0}, unlike the reversed range of a single empty element.
    EXPECT_EQ(none.GetGlobalRange(), (NdArray<int, 2>{0, 0}));
    EXPECT_EQ(none.GetNumIndices(), 0);
}

TEST(Local2GlobalMapTest, SecondInitializationIsReportedAndChangesNothing) {
    test::AssertCapture capture;
    Local2GlobalMap map = TwoTriangles();
    const std::vector<NdArray<int, 3>> other = {{5, 6, 7}};
    // Both the node list and the graph form are tried, and each must report once. The different
    // node numbers and field count would show in the checks below if anything had been
    // overwritten.
    map.InitializeFromElementNodeConnectivity(Span<const NdArray<int, 3>>(other), 1);
    map.InitializeFromElementNodeConnectivity(Graph<int, int, DynamicArray>(), 1);
    EXPECT_EQ(capture.Messages(), (std::vector<std::string>(2, "Local2GlobalMap has already been initialized.")));
    EXPECT_EQ(capture.Reports()[0].file, "tavik_core/src/utils/local_to_global_map.cpp");
    EXPECT_EQ(map.GetNumIndices(), 18);
    EXPECT_EQ(map.GetGlobalRange(), (NdArray<int, 2>{0, 12}));
    EXPECT_EQ(map.GetNumFields(), 3);
}

// A mesh's tetrahedra in order, every entry's stencil slot its own place, and the range over every
// vertex: vertex 5 belongs to no tetrahedron and still counts.
TEST(Local2GlobalMapTest, MeshAndBasisCoverEveryVertexWithOwnStencilSlots) {
    const std::vector<NdArray<float, 3>> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}, {5, 5, 5}};
    const std::vector<NdArray<int, 4>> tets = {{0, 1, 2, 3}, {1, 2, 3, 4}};
    const TetrahedralMesh mesh(Span<const NdArray<float, 3>>(points), Span<const NdArray<int, 4>>(tets), nullptr,
                               nullptr);
    Local2GlobalMap map;
    // A first-order basis has four nodes per tetrahedron, so two fields give eight entries per
    // element.
    map.InitializeFromMeshAndBasis(&mesh, tetrahedral::BarycentricBasisTetrahedra<1>{}, 2);
    EXPECT_EQ(map.GetNumFields(), 2);
    EXPECT_EQ(ToVector(map.GetElementSizes()), (std::vector<int>{8, 8}));
    EXPECT_EQ(ToVector(map.GetElementOffsets()), (std::vector<int>{0, 8}));
    EXPECT_EQ(ToVector(map.GetGlobalIndices(1)), (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(ToVector(map.GetStencilIndices(1)), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    // Six vertices with two fields give 12, though the highest vertex in use is 4. The node lists
    // know nothing of vertex 5 and end at 10.
    EXPECT_EQ(map.GetGlobalRange(), (NdArray<int, 2>{0, 12}));

    // the same layout as the node lists give, apart from the range
    DynamicArray<NdArray<int, 4>> rows;
    for (const NdArray<int, 4>& t : tets) rows.emplace_back(t);
    Local2GlobalMap fromRows;
    fromRows.InitializeFromElementNodeConnectivity(rows, 2);
    EXPECT_EQ(ToVector(map.GetGlobalIndices()), ToVector(fromRows.GetGlobalIndices()));
    EXPECT_EQ(fromRows.GetGlobalRange(), (NdArray<int, 2>{0, 10}));

    // Capturing starts only after the valid calls, so the two refusals are the whole list.
    test::AssertCapture capture;
    Local2GlobalMap none;
    // Zero fields are refused before anything is stored, so this map stays empty.
    none.InitializeFromMeshAndBasis(&mesh, tetrahedral::BarycentricBasisTetrahedra<1>{}, 0);
    map.InitializeFromMeshAndBasis(&mesh, tetrahedral::BarycentricBasisTetrahedra<1>{}, 3);
    EXPECT_EQ(capture.Messages(),
              (std::vector<std::string>{"At least one mesh field required", "Local2GlobalMap has already been initialized."}));
    EXPECT_EQ(none.GetNumIndices(), 0);
    EXPECT_EQ(map.GetNumFields(), 2);
}

TEST(Local2GlobalMapTest, PaddedIndicesFollowTheElementOrItsStencil) {
    // an element of 6 indices padded to 9: its indices, then its first node's three again
    const std::vector<NdArray<int, 2>> segments = {{2, 0}};
    Local2GlobalMap plain;
    plain.InitializeFromElementNodeConnectivity(Span<const NdArray<int, 2>>(segments), 3);
    // Six entries need three more. The first node is 2, so its indices 6, 7 and 8 are repeated.
    plain.InitializePaddedIndices(9);
    EXPECT_TRUE(plain.HasPaddedIndices());
    EXPECT_EQ(plain.GetPaddedStride(), 9);
    EXPECT_THAT(ToVector(plain.GetPaddedGlobalIndices()), ElementsAre(6, 7, 8, 0, 1, 2, 6, 7, 8));

    // stencil slots (0, 1, 3) of a three-node element: slots 6-8 keep the padding
    const std::vector<NdArray<int, 3>> triangles = {{1, 4, 2}, {0, 1, 2}};
    Local2GlobalMap stencilled;
    stencilled.InitializeFromElementNodeConnectivity(Span<const NdArray<int, 3>>(triangles), 3);
    // Slots are given per node and widened by the three fields: node slot 3 becomes entries 9, 10
    // and 11.
    stencilled.InitializeStencilIndices(GraphFromRangeOfRanges(std::vector<std::vector<int>>{{0, 1, 3}, {2, 0, 1}}));
    EXPECT_THAT(ToVector(stencilled.GetStencilIndices(0)), ElementsAre(0, 1, 2, 3, 4, 5, 9, 10, 11));
    stencilled.InitializePaddedIndices(12);
    // Element 1 has nodes 0, 1, 2 in slots 2, 0, 1. Node 1 therefore fills places 0 to 2, node 2
    // places 3 to 5 and node 0 places 6 to 8. Slot 3 is unused and repeats the first node of the
    // list, node 0, not the node in the first slot.
    EXPECT_THAT(ToVector(stencilled.GetPaddedGlobalIndices()),
                ElementsAreArray({3, 4, 5, 12, 13, 14, 3, 4, 5, 6, 7, 8,     // element 0
                                  3, 4, 5, 6,  7,  8,  0, 1, 2, 0, 1, 2}));  // element 1
}

TEST(Local2GlobalMapTest, PaddedIndicesNeedAStrideThatHoldsEveryElement) {
    struct Case {
        int stride;
        bool withStencil;
        const char* message;
    };
    // A stride of 6 holds the element's six entries, but node slot 3 starts at entry 9, so with a
    // stencil the stride must also reach beyond the highest slot.
    const Case cases[] = {
        {5, false, "Padded stride 5 is below the element size 6"},
        {-3, false, "Padded stride -3 is below the element size 6"},
        {6, true, "Stencil slot 9 lies outside the padded stride 6"},
    };
    for (const Case& c : cases) {
        test::AssertCapture capture;
        const std::vector<NdArray<int, 2>> segments = {{2, 0}, {0, 1}};
        Local2GlobalMap map;
        map.InitializeFromElementNodeConnectivity(Span<const NdArray<int, 2>>(segments), 3);
        if (c.withStencil)
            map.InitializeStencilIndices(GraphFromRangeOfRanges(std::vector<std::vector<int>>{{0, 1}, {3, 0}}));
        map.InitializePaddedIndices(c.stride);
        // Both elements have six entries, yet one message is expected: the check ends at the first
        // element that does not fit.
        EXPECT_EQ(capture.Messages(), std::vector<std::string>{c.message});
        EXPECT_FALSE(map.HasPaddedIndices());
        // A refused padding leaves the stride at 0, as on a map that was never padded.
        EXPECT_EQ(map.GetPaddedStride(), 0);
    }
}

TEST(Local2GlobalMapTest, PaddedIndicesNeedFieldsAndIndicesToPadWith) {
    test::AssertCapture capture;
    Local2GlobalMap empty;
    // A map that was never initialized has zero fields per node, which is reported whatever the
    // stride.
    empty.InitializePaddedIndices(4);
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{"Padded indices need at least one field per node (0)"});
    EXPECT_FALSE(empty.HasPaddedIndices());

    Local2GlobalMap withEmptyElement;
    withEmptyElement.InitializeFromElementNodeConnectivity(
        GraphFromRangeOfRanges(std::vector<std::vector<int>>{{1}, {}}), 2);
    // Padding repeats an element's first node, so an element without nodes has nothing to repeat,
    // even though the stride of 4 is large enough.
    withEmptyElement.InitializePaddedIndices(4);
    EXPECT_EQ(capture.Messages().back(), "Element 1 has no index to pad with");
    EXPECT_FALSE(withEmptyElement.HasPaddedIndices());

    // a stride of 0 on a map without elements pads nothing and is no error
    const size_t reports = capture.Reports().size();
    Local2GlobalMap none;
    none.InitializeFromElementNodeConnectivity(Graph<int, int, DynamicArray>(), 3);
    none.InitializePaddedIndices(0);
    EXPECT_EQ(capture.Reports().size(), reports);
    EXPECT_FALSE(none.HasPaddedIndices());
}

}  // namespace local_to_global_map_test
}  // namespace tavik
