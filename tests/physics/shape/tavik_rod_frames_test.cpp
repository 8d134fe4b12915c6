/*
 * Checks GenerateDiscreteBishopFrame, which gives one unit axis per rod element, perpendicular to
 * that element. The expected axes come from an independent calculation in double precision, where
 * Eigen's FromTwoVectors supplies the smallest rotation between neighbouring tangents. Helix
 * supplies a curve with real holonomy, while the straight rod and the square are the cases where
 * the axis must not change at all.
 */
#include <shape/tavik_rod_frames.h>

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <vector>

namespace tavik {
namespace tavik_rod_frames_test {

using V3 = NdArray<float, 3>;

Eigen::Vector3d E(const V3& v) { return {v[0], v[1], v[2]}; }

// The index wraps, so on a closed loop of 6 nodes element 5 runs from node 5 back to node 0.
Eigen::Vector3d Tangent(const std::vector<V3>& nodes, int j) {
    return (E(nodes[(j + 1) % nodes.size()]) - E(nodes[j])).normalized();
}

// A bent, non-planar centre line.
std::vector<V3> Helix(int n) {
    std::vector<V3> nodes;
    for (int i = 0; i < n; ++i) {
        const float a = 0.7f * static_cast<float>(i);
        nodes.push_back({std::cos(a), std::sin(a), 0.3f * static_cast<float>(i)});
    }
    return nodes;
}

TEST(DiscreteBishopFrame, FirstAxisLeansOnTheLeastAlignedCoordinateAxis) {
    struct Case {
        V3 direction;
        V3 axis;
    };
    // Each expected axis is the unit direction crossed with the coordinate axis of its smallest
    // component, the lower index winning a tie: +x gives x cross y = +z, +y gives y cross x = -z.
    // The length of 2 in the last case must not scale the result.
    const Case cases[] = {{{1, 0, 0}, {0, 0, 1}}, {{0, 1, 0}, {0, 0, -1}}, {{0, 0, 1}, {0, 1, 0}}, {{0, 0, -2}, {0, -1, 0}}};
    for (const Case& c : cases) {
        const std::vector<V3> nodes = {{1, 1, 1}, {1 + c.direction[0], 1 + c.direction[1], 1 + c.direction[2]}};
        const DynamicArray<V3> axes = GenerateDiscreteBishopFrame(nodes, false);
        ASSERT_EQ(axes.size(), 1u);
        EXPECT_EQ(axes[0], c.axis);
    }
}

TEST(DiscreteBishopFrame, AStraightRodKeepsItsFirstAxis) {
    const std::vector<V3> nodes = {{0, 0, 0}, {1, 2, 3}, {2, 4, 6}, {3.5f, 7, 10.5f}};
    const DynamicArray<V3> axes = GenerateDiscreteBishopFrame(nodes, false);
    ASSERT_EQ(axes.size(), 3u);
    for (size_t j = 1; j < axes.size(); ++j)
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(axes[j][i], axes[0][i], 1e-6f);
}

TEST(DiscreteBishopFrame, OpenRodsTransportByTheSmallestRotation) {
    const std::vector<V3> nodes = Helix(8);
    const DynamicArray<V3> axes = GenerateDiscreteBishopFrame(nodes, false);
    ASSERT_EQ(axes.size(), 7u);
    for (int j = 0; j < 7; ++j) {
        SCOPED_TRACE(j);
        // unit and perpendicular to the element, to float rounding accumulated along the rod
        EXPECT_NEAR(E(axes[j]).norm(), 1.0, 1e-5);
        EXPECT_NEAR(E(axes[j]).dot(Tangent(nodes, j)), 0.0, 1e-5);
        if (j == 0) continue;
        const Eigen::Vector3d expected =
            Eigen::Quaterniond::FromTwoVectors(Tangent(nodes, j - 1), Tangent(nodes, j)) * E(axes[j - 1]);
        EXPECT_LT((E(axes[j]) - expected).norm(), 1e-5);
    }
}

TEST(DiscreteBishopFrame, ClosedLoopsCloseWithoutAJump) {
    const std::vector<V3> nodes = Helix(6);
    const DynamicArray<V3> axes = GenerateDiscreteBishopFrame(nodes, true);
    ASSERT_EQ(axes.size(), 6u);
    const DynamicArray<V3> open = GenerateDiscreteBishopFrame(nodes, false);
    // Closing the loop must leave the first axis alone and correct only the later ones.
    EXPECT_EQ(axes[0], open[0]);
    for (int j = 0; j < 6; ++j) {
        SCOPED_TRACE(j);
        EXPECT_NEAR(E(axes[j]).norm(), 1.0, 1e-5);
        EXPECT_NEAR(E(axes[j]).dot(Tangent(nodes, j)), 0.0, 1e-5);
    }
    // the last axis carried back onto element 0 is the first axis again
    const Eigen::Vector3d back = Eigen::Quaterniond::FromTwoVectors(Tangent(nodes, 5), Tangent(nodes, 0)) * E(axes[5]);
    EXPECT_LT((back - E(axes[0])).norm(), 1e-5);
    // without the correction the loop would not close: the helix has holonomy
    const Eigen::Vector3d plain = Eigen::Quaterniond::FromTwoVectors(Tangent(nodes, 4), Tangent(nodes, 5)) * E(open[4]);
    // The open frame has axes for elements 0 to 4 only, so axis 4 is first carried onto element 5
    // and then onto element 0, the same way round as the closed loop.
    const Eigen::Vector3d plainBack = Eigen::Quaterniond::FromTwoVectors(Tangent(nodes, 5), Tangent(nodes, 0)) * plain;
    EXPECT_GT((plainBack - E(axes[0])).norm(), 1e-2);
}

TEST(DiscreteBishopFrame, APlanarPolygonHasNoHolonomy) {
    // The square lies in the xy plane, so each turn is about z and leaves the axis +z exactly as
    // it was.
    const std::vector<V3> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const DynamicArray<V3> axes = GenerateDiscreteBishopFrame(square, true);
    ASSERT_EQ(axes.size(), 4u);
    for (const V3& axis : axes) EXPECT_EQ(axis, (V3{0, 0, 1}));
}

}  // namespace tavik_rod_frames_test
}  // namespace tavik
