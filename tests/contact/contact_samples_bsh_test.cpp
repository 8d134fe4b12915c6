#include <gtest/gtest.h>
#include <tavik_core/contact/contact_samples_bsh.h>

#include <cmath>
#include <vector>

namespace contact_samples_bsh_test {

using namespace tavik;

std::vector<int> Children(const ContactSamplesBsh& bsh, int node) {
    const Span<const int> c = bsh.GetChildren(node);
    return {c.begin(), c.end()};
}

// file nodes: 0 inner {1, 2}; 1 sample 5; 2 inner {3}; 3 sample 2; 4 sample 0 (a second root)
ContactSamplesBsh TwoRoots() {
    const std::vector<int> children = {1, 2, 3};
    const std::vector<NdArray<int, 2>> ranges = {{0, 2}, {2, 2}, {2, 3}, {3, 3}, {3, 3}};
    std::vector<int> ids = {-4, 5, -1, 2, 0};
    std::vector<int> roots = {4, 0};
    return ContactSamplesBsh::LoadFromNumpyArrays(children, ranges, ids, roots);
}

TEST(ContactSamplesBsh, FileNodesAreAddedDepthFirstBelowANewRoot) {
    const ContactSamplesBsh bsh = TwoRoots();
    ASSERT_EQ(bsh.size(), 6);
    // pre-order: root, file 4, file 0, file 1, file 2, file 3
    const int expectedIds[] = {-1, 0, -1, 5, -1, 2};
    const int expectedParents[] = {-1, 0, 0, 2, 2, 4};
    for (int n = 0; n < 6; ++n) {
        EXPECT_EQ(bsh.GetNodes()[size_t(n)].sampleId, expectedIds[n]) << n;
        EXPECT_EQ(bsh.GetNodes()[size_t(n)].radius, 0.0f);
        EXPECT_EQ(bsh.GetParent(n), expectedParents[n]) << n;
    }
    EXPECT_EQ(Children(bsh, 0), (std::vector<int>{1, 2}));
    EXPECT_EQ(Children(bsh, 2), (std::vector<int>{3, 4}));
    EXPECT_EQ(Children(bsh, 4), (std::vector<int>{5}));
    EXPECT_TRUE(Children(bsh, 3).empty());
    const std::vector<int> sampleToNode(bsh.GetSampleToNode().begin(), bsh.GetSampleToNode().end());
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
    EXPECT_FLOAT_EQ(n[0].radius, std::sqrt(4.0f + 0.5625f) + 1.5f);
    // leaves sit on their samples with radius 0
    EXPECT_EQ(n[1].center, (NdArray<float, 3>{4, 0, 0}));
    EXPECT_EQ(n[1].radius, 0.0f);
}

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
    copy.AddNode({9, 0, {}}, 1);
    EXPECT_FALSE(copy == bsh);
    EXPECT_EQ(bsh.size(), 6);
}

}  // namespace contact_samples_bsh_test
