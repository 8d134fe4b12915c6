// The blending tables turned around per source node, and the blending rule on node values and on
// Jacobian rows, with hand values.
#include <gtest/gtest.h>
#include <support/assert_capture.h>
#include <tavik_core/utils/blending.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace tavik {
namespace blending_test {

// Column 1 of each target node is (source node, weight); column 0 carries junk it must ignore.
BlendingDataTargetMesh Table(const std::vector<std::pair<int, float>>& column1) {
    BlendingDataTargetMesh table;
    for (const auto& [node, weight] : column1) {
        table.indices.push_back(-7);
        table.weights.push_back(0.9f);
        table.indices.push_back(node);
        table.weights.push_back(weight);
    }
    return table;
}

std::vector<int> Ints(const DynamicArray<int>& a) { return {a.begin(), a.end()}; }
std::vector<float> Floats(const DynamicArray<float>& a) { return {a.begin(), a.end()}; }

TEST(BlendingData, TurnsColumnOneAroundPerSourceNode) {
    // targets 3 and 8 both name source node 1 (0.2, then 0.7); target 5 has weight 0, 6 NaN
    std::vector<std::pair<int, float>> column(10, {0, 0.0f});
    column[3] = {1, 0.2f};
    column[8] = {1, 0.7f};
    column[2] = {0, 1.0f};
    column[6] = {2, std::numeric_limits<float>::quiet_NaN()};
    BlendingDataTargetMesh table = Table(column);
    table.indices.push_back(2);  // an odd last entry is ignored
    const BlendingDataSourceMesh source = table.GetSourceBlendingData<1>(3);
    EXPECT_EQ(Ints(source.blendedNodes), (std::vector<int>{0, 1, 1}));
    EXPECT_EQ(Floats(source.weightPerSourceNode), (std::vector<float>{1.0f, 0.7f, 0.0f}));
    EXPECT_EQ(Ints(source.targetPerSourceNode), (std::vector<int>{2, 8, -1}));
    EXPECT_EQ(Ints(source.sourcePerTargetNode), (std::vector<int>{-1, -1, 0, 1, -1, -1, -1, -1, 1, -1}));
    // blending moves target 8 twice by 0.7 and leaves target 3 alone
    std::vector<float> u(30, 0.0f), v = {5, 5, 5, 1, 2, 3, 9, 9, 9};
    BlendNodeValues(source, Span<const int>(source.blendedNodes.data(), source.blendedNodes.size()), v.data(),
                    u.data(), 30);
    const float twice = 0.7f + 0.3f * 0.7f;
    EXPECT_FLOAT_EQ(u[24], twice * 1);
    EXPECT_FLOAT_EQ(u[26], twice * 3);
    EXPECT_EQ(u[9], 0.0f);
    EXPECT_EQ(u[6], 5.0f);
}

TEST(BlendingData, NoPositiveWeightGivesEmptyTablesAndFewerThanTwoEntriesNone) {
    const BlendingDataSourceMesh none = Table({{0, 0.0f}, {1, -1.0f}}).GetSourceBlendingData<1>(2);
    EXPECT_TRUE(none.blendedNodes.empty());
    EXPECT_EQ(Ints(none.targetPerSourceNode), (std::vector<int>{-1, -1}));
    EXPECT_EQ(Ints(none.sourcePerTargetNode), (std::vector<int>{-1, -1}));
    BlendingDataTargetMesh single;
    single.indices.push_back(0);
    single.weights.push_back(1.0f);
    const BlendingDataSourceMesh empty = single.GetSourceBlendingData<1>(2);
    EXPECT_TRUE(empty.sourcePerTargetNode.empty());
    EXPECT_EQ(Floats(empty.weightPerSourceNode), (std::vector<float>{0.0f, 0.0f}));
}

TEST(BlendingData, AnOutOfRangeSourceNodeIsAFailedCheckAndSkipped) {
    test::AssertCapture capture;
    const BlendingDataSourceMesh source = Table({{4, 1.0f}, {1, 1.0f}}).GetSourceBlendingData<1>(2);
    EXPECT_EQ(capture.Messages(), (std::vector<std::string>{"Wrong node index"}));
    EXPECT_EQ(Ints(source.blendedNodes), (std::vector<int>{1}));
}

TEST(BlendingRule, WeightsAreUsedAsStored) {
    // target nodes 0, 1, 2 take source nodes 0, 1, 2 with weights 1, 0.5 and 1.5
    const BlendingDataSourceMesh source = Table({{0, 1.0f}, {1, 0.5f}, {2, 1.5f}}).GetSourceBlendingData<1>(3);
    const std::vector<float> u0 = {1, 2, 3, 4, 5, 6, -1, 0, 1};
    const std::vector<float> v = {7, 8, 9, 0, 1, 2, 3, 4, 5};
    std::vector<float> u = u0;
    const Span<const int> nodes(source.blendedNodes.data(), source.blendedNodes.size());
    BlendNodeValues(source, nodes, v.data(), u.data(), 9);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(u[size_t(c)], v[size_t(c)]);
        EXPECT_FLOAT_EQ(u[size_t(3 + c)], 0.5f * (u0[size_t(3 + c)] + v[size_t(3 + c)]));
        EXPECT_FLOAT_EQ(u[size_t(6 + c)], u0[size_t(6 + c)] + 1.5f * (v[size_t(6 + c)] - u0[size_t(6 + c)]));
    }
    // the same on two-column Jacobian rows: each node's three rows move together
    std::vector<float> A(18), B(18);
    for (size_t i = 0; i < 18; ++i) {
        A[i] = float(i) - 4;
        B[i] = 2 * float(i) + 1;
    }
    const std::vector<float> A0 = A;
    BlendNodeRows(source, nodes, B.data(), A.data(), 9, 2);
    const float w[3] = {1.0f, 0.5f, 1.5f};
    for (size_t i = 0; i < 18; ++i) EXPECT_FLOAT_EQ(A[i], A0[i] + w[i / 6] * (B[i] - A0[i])) << i;
}

TEST(BlendingRule, SourcesApplyOneAfterAnother) {
    // both sources move target node 0: (1 - w2)((1 - w1) u + w1 p) + w2 q
    const BlendingDataSourceMesh first = Table({{0, 0.25f}}).GetSourceBlendingData<1>(1);
    const BlendingDataSourceMesh second = Table({{0, 0.5f}}).GetSourceBlendingData<1>(1);
    std::vector<float> u = {4, 4, 4};
    const std::vector<float> p = {8, 0, 4}, q = {0, 2, 6};
    BlendNodeValues(first, Span<const int>(first.blendedNodes.data(), 1), p.data(), u.data(), 3);
    BlendNodeValues(second, Span<const int>(second.blendedNodes.data(), 1), q.data(), u.data(), 3);
    for (int c = 0; c < 3; ++c)
        EXPECT_FLOAT_EQ(u[size_t(c)], 0.5f * (0.75f * 4 + 0.25f * p[size_t(c)]) + 0.5f * q[size_t(c)]);
}

}  // namespace blending_test
}  // namespace tavik
