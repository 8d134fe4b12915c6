/*
 * Checks straight two-node elements taken from a node list, under the one-, two- and three-point
 * Gauss rules. Three tests build an element from its index and the nodes, then compare its fields
 * with values worked out by hand; the last reads the static basis table without an instance. The
 * weights already contain the element length, so they sum to it: 1 + 1 = 2 for the first element.
 */
#include <tavik_core/elements/segment_element.h>

#include <gtest/gtest.h>

#include <vector>

namespace tavik {
namespace segment_element_test {

TEST(SegmentElement, TwoPointRuleOnAnAxisAlignedElement) {
    const std::vector<NdArray<float, 3>> nodes = {{1, 2, 3}, {3, 2, 3}};
    const segment::Pk1DElement<1, 2> el(0, {nodes.data(), nodes.size()});
    EXPECT_EQ(el.numNodes, 2);
    // X_q = (1 - ξ_q) xa + ξ_q xb with ξ = (1 ∓ 1/√3) / 2
    EXPECT_NEAR(el.quadraturePoints[0][0], 1.42265f, 1e-5f);
    EXPECT_NEAR(el.quadraturePoints[1][0], 2.57735f, 1e-5f);
    for (int q = 0; q < 2; ++q) {
        EXPECT_EQ(el.quadraturePoints[q][1], 2.0f);
        // The tangent is xb - xa = (2, 0, 0), not a unit vector, and its norm is the length.
        EXPECT_EQ(el.tangents[q][0], 2.0f);
        EXPECT_EQ(el.lengths[q], 2.0f);
        EXPECT_EQ(el.weights[q], 1.0f);
    }
}

TEST(SegmentElement, ThreePointRuleWeightsAreFiveEighteenthsAndFourNinths) {
    const std::vector<NdArray<float, 3>> nodes = {{0, 0, 0}, {0, 3, 4}};
    const segment::Pk1DElement<1, 3> el(0, {nodes.data(), nodes.size()});
    EXPECT_NEAR(el.weights[0], 5.0f * 5.0f / 18.0f, 1e-6f);
    EXPECT_NEAR(el.weights[1], 5.0f * 4.0f / 9.0f, 1e-6f);
    EXPECT_NEAR(el.weights[2], 5.0f * 5.0f / 18.0f, 1e-6f);
    EXPECT_EQ(el.lengths[1], 5.0f);
    EXPECT_EQ(el.quadraturePoints[1][1], 1.5f);
    EXPECT_EQ(el.quadraturePoints[1][2], 2.0f);
}

TEST(SegmentElement, TheLastElementOfAClosedPolylineEndsAtNodeZero) {
    const std::vector<NdArray<float, 3>> nodes = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    const segment::Pk1DElement<1, 1> el(2, {nodes.data(), nodes.size()});
    // Element 2 starts at node 2, (1, 1, 0); its end index 3 wraps round to node 0.
    EXPECT_EQ(el.xa[1], 1.0f);
    EXPECT_EQ(el.xb[0], 0.0f);
    EXPECT_EQ(el.xb[1], 0.0f);
    EXPECT_NEAR(el.weights[0], 1.41421356f, 1e-6f);  // the midpoint rule's weight is the length
}

TEST(SegmentElement, BasisRowsAreTheHatFunctionsAtThePoints) {
    using One = segment::Pk1DElement<1, 1>;
    using Two = segment::Pk1DElement<1, 2>;
    using Three = segment::Pk1DElement<1, 3>;
    EXPECT_EQ(One::kBasisEvaluated[0][0], 0.5f);
    EXPECT_NEAR(Two::kBasisEvaluated[0][0], 0.78867513f, 1e-7f);
    // The second hat function equals ξ itself, here (1 + √(3/5)) / 2 at the last point.
    EXPECT_NEAR(Three::kBasisEvaluated[2][1], 0.88729835f, 1e-7f);
    for (const auto& row : Three::kBasisEvaluated) EXPECT_EQ(row[0] + row[1], 1.0f);
}

}  // namespace segment_element_test
}  // namespace tavik
