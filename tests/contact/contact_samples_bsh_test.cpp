/*
 * Builds small sphere hierarchies over sample points, either node by node with AddNode or from
 * index arrays with LoadFromNumpyArrays, and checks layout, refitting and error reports against
 * values worked out by hand. TwoRoots supplies the six-node tree that several tests share, and
 * Children turns a node's child span into a comparable vector. Loading or adding fixes the tree's
 * shape and the table from sample id to node; Update, called afterwards with positions indexed by
 * sample id, fits centres and radii. Calls with a bad index or sample run while an AssertCapture
 * is alive, so that their reports can be compared.
 */
#include <gtest/gtest.h>
#include <tavik_core/contact/contact_samples_bsh.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/assert_capture.h"

namespace contact_samples_bsh_test {

using namespace tavik;

std::vector<int> Children(const ContactSamplesBsh& bsh, int node) {
    const Span<const int> c = bsh.GetChildren(node);
    return {c.begin(), c.end()};
}

// file nodes: 0 inner {1, 2}; 1 sample 5; 2 inner {3}; 3 sample 2; 4 sample 0 (a second root)
ContactSamplesBsh TwoRoots() {
    // Ranges are half-open and index into children: node 0 has {0, 2}, so it owns children[0] and
    // children[1], nodes 1 and 2, while node 2 has {2, 3}, which is node 3 alone. An empty range
    // such as {3, 3} marks a leaf.
    const std::vector<int> children = {1, 2, 3};
    const std::vector<NdArray<int, 2>> ranges = {{0, 2}, {2, 2}, {2, 3}, {3, 3}, {3, 3}};
    // Node 0 carries -4 rather than -1, yet the loaded tree shows -1 for it.
    std::vector<int> ids = {-4, 5, -1, 2, 0};
    // The order counts: file node 4 is listed first and so becomes node 1, ahead of the whole
    // subtree of file node 0.
    std::vector<int> roots = {4, 0};
    return ContactSamplesBsh::LoadFromNumpyArrays(children, ranges, ids, roots);
}

TEST(ContactSamplesBsh, FileNodesAreAddedDepthFirstBelowANewRoot) {
    const ContactSamplesBsh bsh = TwoRoots();
    ASSERT_EQ(bsh.size(), 6);
    // pre-order: root, file 4, file 0, file 1, file 2, file 3
    const int expectedIds[] = {-1, 0, -1, 5, -1, 2};
    // Parents are indices in the loaded tree, not in the file: file node 3 hangs below file node
    // 2, which was placed at index 4, so its entry is 4.
    const int expectedParents[] = {-1, 0, 0, 2, 2, 4};
    for (int n = 0; n < 6; ++n) {
        EXPECT_EQ(bsh.GetNodes()[size_t(n)].sampleId, expectedIds[n]) << n;
        // Loading gives the shape only; radii stay 0 until Update.
        EXPECT_EQ(bsh.GetNodes()[size_t(n)].radius, 0.0f);
        EXPECT_EQ(bsh.GetParent(n), expectedParents[n]) << n;
    }
    EXPECT_EQ(Children(bsh, 0), (std::vector<int>{1, 2}));
    EXPECT_EQ(Children(bsh, 2), (std::vector<int>{3, 4}));
    EXPECT_EQ(Children(bsh, 4), (std::vector<int>{5}));
    EXPECT_TRUE(Children(bsh, 3).empty());
    const std::vector<int> sampleToNode(bsh.GetSampleToNode().begin(), bsh.GetSampleToNode().end());
    // The table is as long as the largest sample id plus one, here 5 + 1 = 6. Ids 1, 3 and 4 have
    // no node and read -1; id 5 leads to node 3.
    EXPECT_EQ(sampleToNode, (std::vector<int>{1, -1, 5, -1, -1, 3}));
}

TEST(ContactSamplesBsh, NoRootsGiveTheSingleRoot) {
    std::vector<int> none;
    const ContactSamplesBsh bsh = ContactSamplesBsh::LoadFromNumpyArrays({}, {}, none, none);
    EXPECT_EQ(bsh.size(), 1);
    EXPECT_EQ(bsh.GetNodes()[0].sampleId, -1);
    EXPECT_EQ(bsh.GetParent(0), -1);
    EXPECT_TRUE(bsh.GetSampleToNode().empty());
}

TEST(ContactSamplesBsh, UpdateCentresInnerNodesOnTheirChildrenAndBoundsThem) {
    ContactSamplesBsh bsh = TwoRoots();
    // Six positions, because the largest sample id is 5. Entries 1, 3 and 4 are filler that no
    // node refers to.
    std::vector<NdArray<float, 3>> positions(6, NdArray<float, 3>{});
    positions[0] = {4, 0, 0};
    positions[2] = {0, 3, 0};
    positions[5] = {0, 0, 0};
    bsh.Update(positions, 0);
    const Span<const ContactSamplesBsh::NodeData> n = bsh.GetNodes();
    // node 4 (inner, one child at sample 2): centre (0, 3, 0), radius 0
    EXPECT_EQ(n[4].center, (NdArray<float, 3>{0, 3, 0}));
    EXPECT_EQ(n[4].radius, 0.0f);
    // node 2 (inner, children at (0, 0, 0) and (0, 3, 0)): centre (0, 1.5, 0), radius 1.5
    EXPECT_EQ(n[2].center, (NdArray<float, 3>{0, 1.5f, 0}));
    EXPECT_EQ(n[2].radius, 1.5f);
    // root: mean of (4, 0, 0) and (0, 1.5, 0); radius max(|(2, -0.75)|, |(-2, 0.75)| + 1.5)
    EXPECT_EQ(n[0].center, (NdArray<float, 3>{2, 0.75f, 0}));
    // Both children lie sqrt(4.5625) = 2.136 from the mean, so the one with radius 1.5 decides and
    // gives 3.636: a node encloses its children's spheres, not just their centres.
    EXPECT_FLOAT_EQ(n[0].radius, std::sqrt(4.0f + 0.5625f) + 1.5f);
    // leaves sit on their samples with radius 0
    EXPECT_EQ(n[1].center, (NdArray<float, 3>{4, 0, 0}));
    EXPECT_EQ(n[1].radius, 0.0f);
}

// A node may hold a sample and children at once. Node 1 stays on sample 0 at (1, 0, 0) and its
// radius grows to 2 to reach the child at (1, 2, 0). The root has node 1 as its only child, so it
// takes over that centre and the radius 0 + 2.
TEST(ContactSamplesBsh, ANodeWithASampleKeepsItsCentreOnTheSample) {
    ContactSamplesBsh bsh(ContactSamplesBsh::NodeData{});
    const int a = bsh.AddNode({0, 0, {}}, 0);
    bsh.AddNode({1, 0, {}}, a);
    const std::vector<NdArray<float, 3>> positions = {{1, 0, 0}, {1, 2, 0}};
    bsh.Update(positions, 0);
    EXPECT_EQ(bsh.GetNodes()[1].center, (NdArray<float, 3>{1, 0, 0}));
    EXPECT_EQ(bsh.GetNodes()[1].radius, 2.0f);
    EXPECT_EQ(bsh.GetNodes()[0].center, (NdArray<float, 3>{1, 0, 0}));
    EXPECT_EQ(bsh.GetNodes()[0].radius, 2.0f);
}

TEST(ContactSamplesBsh, CopiesAreDeepAndEqual) {
    const ContactSamplesBsh bsh = TwoRoots();
    ContactSamplesBsh copy = bsh;
    EXPECT_TRUE(copy == bsh);
    // The node goes into the copy alone; shared storage would show up as a seventh node in the
    // original.
    copy.AddNode({9, 0, {}}, 1);
    EXPECT_FALSE(copy == bsh);
    EXPECT_EQ(bsh.size(), 6);
}

TEST(ContactSamplesBsh, AFileRootWithTwoLeavesGivesFourNodes) {
    const std::vector<int> children = {1, 2};
    const std::vector<NdArray<int, 2>> ranges = {{0, 2}, {2, 2}, {2, 2}};
    std::vector<int> ids = {-1, 4, 7};
    std::vector<int> roots = {0};
    const ContactSamplesBsh bsh = ContactSamplesBsh::LoadFromNumpyArrays(children, ranges, ids, roots);
    ASSERT_EQ(bsh.size(), 4);
    EXPECT_EQ(bsh.GetNodes()[1].sampleId, -1);
    EXPECT_EQ(bsh.GetNodes()[2].sampleId, 4);
    EXPECT_EQ(bsh.GetNodes()[3].sampleId, 7);
    EXPECT_EQ(Children(bsh, 1), (std::vector<int>{2, 3}));
    const std::vector<int> sampleToNode(bsh.GetSampleToNode().begin(), bsh.GetSampleToNode().end());
    // The largest id, 7, gives eight entries. File nodes 1 and 2 became nodes 2 and 3, shifted by
    // the root that loading puts above them.
    EXPECT_EQ(sampleToNode, (std::vector<int>{-1, -1, -1, -1, 2, -1, -1, 3}));
}

TEST(ContactSamplesBsh, AddNodeChecksTheParentAndSkipsNegativeSamples) {
    ContactSamplesBsh bsh(ContactSamplesBsh::NodeData{});
    // A negative sample id is accepted: the node is added, but the sample table gets no entry for
    // it.
    EXPECT_EQ(bsh.AddNode({-3, 0, {}}, 0), 1);
    EXPECT_TRUE(bsh.GetSampleToNode().empty());
    test::AssertCapture capture;
    // Both ends of the index range are tried, one past the last node and one before the first. A
    // refused node returns -1 and leaves nodes, child lists and sample table as they were,
    // although its own sample id is valid.
    EXPECT_EQ(bsh.AddNode({0, 0, {}}, bsh.size()), -1);
    EXPECT_EQ(bsh.AddNode({0, 0, {}}, -1), -1);
    EXPECT_EQ(bsh.size(), 2);
    EXPECT_TRUE(bsh.GetChildren(1).empty());
    EXPECT_TRUE(bsh.GetSampleToNode().empty());
    ASSERT_EQ(capture.Reports().size(), 2u);
    EXPECT_EQ(capture.Reports()[0].expression, "parentIdx >= 0 && parentIdx < isize(_nodesData)");
    EXPECT_EQ(capture.Reports()[0].message, "Invalid parent index.");
}

TEST(ContactSamplesBsh, AnInnerNodeOverTwoLeavesSitsBetweenThem) {
    ContactSamplesBsh bsh(ContactSamplesBsh::NodeData{});
    bsh.AddNode({0, 0, {}}, 0);
    bsh.AddNode({1, 0, {}}, 0);
    const std::vector<NdArray<float, 3>> positions = {{0, 0, 0}, {2, 0, 0}};
    bsh.Update(positions, 0);
    EXPECT_EQ(bsh.GetNodes()[0].center, (NdArray<float, 3>{1, 0, 0}));
    EXPECT_EQ(bsh.GetNodes()[0].radius, 1.0f);
    EXPECT_EQ(bsh.GetNodes()[2].center, (NdArray<float, 3>{2, 0, 0}));
    EXPECT_EQ(bsh.GetNodes()[2].radius, 0.0f);
}

TEST(ContactSamplesBsh, UpdateOfASubtreeLeavesTheRestAlone) {
    ContactSamplesBsh bsh = TwoRoots();
    std::vector<NdArray<float, 3>> positions(6, NdArray<float, 3>{});
    positions[2] = {0, 3, 0};
    positions[5] = {0, 1, 0};
    // Node 2 has its children at (0, 1, 0) and (0, 3, 0), hence centre (0, 2, 0) and radius 1. Its
    // ancestors keep their old spheres, which need not enclose it until a refit starts from the
    // root.
    bsh.Update(positions, 2);
    const Span<const ContactSamplesBsh::NodeData> n = bsh.GetNodes();
    EXPECT_EQ(n[2].center, (NdArray<float, 3>{0, 2, 0}));
    EXPECT_EQ(n[2].radius, 1.0f);
    // the root and the other file root were not refitted
    EXPECT_EQ(n[0].radius, 0.0f);
    EXPECT_EQ(n[1].center, (NdArray<float, 3>{}));
}

TEST(ContactSamplesBsh, AChainDeeperThanTheCallStackRefits) {
    const int depth = 100000;
    ContactSamplesBsh bsh(ContactSamplesBsh::NodeData{});
    int parent = 0;
    // Each node is added below the one before, so index equals depth: the chain ends at 100000 and
    // the leaf gets 100001. A refit using one call frame per level could exhaust the stack here.
    for (int k = 0; k < depth; ++k) parent = bsh.AddNode({-1, 0, {}}, parent);
    bsh.AddNode({0, 0, {}}, parent);
    const std::vector<NdArray<float, 3>> positions = {{1, 2, 3}};
    bsh.Update(positions, 0);
    // every inner node of the chain sits on the single leaf
    for (int node : {0, 1, depth / 2, depth, depth + 1}) {
        EXPECT_EQ(bsh.GetNodes()[size_t(node)].center, (NdArray<float, 3>{1, 2, 3})) << node;
        EXPECT_EQ(bsh.GetNodes()[size_t(node)].radius, 0.0f) << node;
    }
}

TEST(ContactSamplesBsh, ASampleBeyondThePositionsIsReportedAndTakenAsInner) {
    ContactSamplesBsh bsh(ContactSamplesBsh::NodeData{});
    const int a = bsh.AddNode({5, 0, {}}, 0);
    bsh.AddNode({0, 0, {}}, a);
    bsh.AddNode({1, 0, {}}, a);
    const std::vector<NdArray<float, 3>> positions = {{0, 0, 0}, {0, 4, 0}};
    test::AssertCapture capture;
    bsh.Update(positions, 0);
    // The missing sample is reported once and does not stop the refit: node 1 and then the root
    // are still fitted from the two leaves.
    ASSERT_EQ(capture.Messages().size(), 1u);
    EXPECT_EQ(capture.Messages()[0], "Sample 5 of node 1 outside the 2 sample positions");
    // node 1 falls back to the mean of its children
    EXPECT_EQ(bsh.GetNodes()[1].center, (NdArray<float, 3>{0, 2, 0}));
    EXPECT_EQ(bsh.GetNodes()[1].radius, 2.0f);
    EXPECT_EQ(bsh.GetNodes()[0].center, (NdArray<float, 3>{0, 2, 0}));
    EXPECT_EQ(bsh.GetNodes()[0].radius, 2.0f);
}

TEST(ContactSamplesBsh, UpdateOfANodeOutsideTheHierarchyIsReported) {
    ContactSamplesBsh bsh = TwoRoots();
    const ContactSamplesBsh before = bsh;
    test::AssertCapture capture;
    // Index 6 equals size(), the first one outside. The empty positions would leave the tree's
    // samples out of range as well, so a single message per call shows that the index is checked
    // first and ends the call.
    bsh.Update({}, 6);
    bsh.Update({}, -1);
    EXPECT_EQ(capture.Messages(), (std::vector<std::string>{"Invalid node index.", "Invalid node index."}));
    EXPECT_TRUE(bsh == before);
}

}  // namespace contact_samples_bsh_test
