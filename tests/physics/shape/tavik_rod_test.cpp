#include <gtest/gtest.h>
#include <shape/tavik_rod.h>

#include <Eigen/Geometry>

#include <cmath>
#include <numbers>
#include <vector>

namespace tavik {
namespace tavik_rod_test {

constexpr float kPi = std::numbers::pi_v<float>;

Eigen::Vector3f ToEigen(const NdArray<float, 3>& v) { return {v[0], v[1], v[2]}; }
NdArray<float, 3> FromEigen(const Eigen::Vector3f& v) { return {v.x(), v.y(), v.z()}; }

TEST(RodElementTangent, UnitTangentOfTheDeformedElement) {
    // a closed triangle loop: element 2 joins node 2 back to node 0
    const std::vector<NdArray<float, 3>> rest = {{0, 0, 0}, {2, 0, 0}, {0, 1, 0}};
    std::vector<float> u(12, 0.0f);
    u[4 * 1 + 1] = 2.0f;  // node 1 moves to (2, 2, 0)
    u[4 * 1 + 3] = 9.0f;  // twists are not positions
    const rod::ConstDisplacementView view(u.data(), 12);
    const NdArray<float, 3> t0 = rod::ComputeRodElementTangent(rest, view, 0);
    EXPECT_TRUE(ToEigen(t0).isApprox(Eigen::Vector3f(1, 1, 0).normalized(), 1e-7f));
    const NdArray<float, 3> t2 = rod::ComputeRodElementTangent(rest, view, 2);
    EXPECT_EQ(t2, (NdArray<float, 3>{0, -1, 0}));
    // a zero-length element has a zero tangent, not NaN
    std::vector<float> collapse(12, 0.0f);
    collapse[4 * 1 + 0] = -2.0f;
    EXPECT_EQ(rod::ComputeRodElementTangent(rest, rod::ConstDisplacementView(collapse.data(), 12), 0),
              (NdArray<float, 3>{0, 0, 0}));
}

TEST(RodFrameTransport, TransportThenTwistAboutTheNewTangent) {
    struct Case {
        Eigen::Vector3f axis, oldTangent, newTangent;
        float twist;
    };
    const Case cases[] = {
        {{0, 1, 0}, {1, 0, 0}, {1, 0, 0}, kPi / 2},
        {{0, 0.6f, 0.8f}, {1, 0, 0}, Eigen::Vector3f(1, 1, 0).normalized(), 0},
        {{0, 1, 0}, Eigen::Vector3f(1, 0, 1).normalized(), Eigen::Vector3f(0, 1, 2).normalized(), -0.8f},
        {Eigen::Vector3f(1, -1, 3), Eigen::Vector3f(2, 1, -1).normalized(), Eigen::Vector3f(-1, 0, 1).normalized(), 2.5f},
    };
    for (const Case& c : cases) {
        const NdArray<float, 3> out =
            rod::TransportFrameAxis(FromEigen(c.axis), FromEigen(c.oldTangent), FromEigen(c.newTangent), c.twist);
        // oracle: the shortest rotation between the tangents, then the right-handed turn about the new one
        const Eigen::Vector3f expected = Eigen::AngleAxisf(c.twist, c.newTangent) *
                                         (Eigen::Quaternionf::FromTwoVectors(c.oldTangent, c.newTangent) * c.axis);
        EXPECT_TRUE(ToEigen(out).isApprox(expected, 2e-6f)) << ToEigen(out).transpose() << " vs "
                                                            << expected.transpose();
    }
}

TEST(RodFrameTransport, DegenerateTangents) {
    // unchanged tangent and twist: the very same axis
    const NdArray<float, 3> axis = {0.3f, -0.7f, 0.1f};
    const NdArray<float, 3> t = {0, 0, 1};
    EXPECT_EQ(rod::TransportFrameAxis(axis, t, t, 0.0f), axis);
    // opposite tangents divide by the smallest normal float: finite, no NaN
    const NdArray<float, 3> flipped = rod::TransportFrameAxis(axis, t, {0, 0, -1}, 0.0f);
    for (float x : flipped) EXPECT_TRUE(std::isfinite(x));
}

// The increment moves positions and twists by addition and carries each axis with its element:
// a zero increment keeps the pose exactly, a translation keeps the axes, a turn of the element from
// x to y carries axis y to -x, and a pure twist of pi/2 turns axis z about x to -y.
TEST(RodLieDelta, IncrementsMoveNodesAndCarryFrames) {
    const std::vector<NdArray<float, 3>> rest = {{0, 0, 0}, {1, 0, 0}};
    const std::vector<float> zero(8, 0.0f);
    struct Case {
        std::vector<float> increment;
        NdArray<float, 3> axis, expected;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, {0, 0.6f, 0.8f}, {0, 0.6f, 0.8f}},
        {{0.5f, -2, 3, 0, 0.5f, -2, 3, 0}, {0, 0.6f, 0.8f}, {0, 0.6f, 0.8f}},
        {{0, 0, 0, 0, -1, 1, 0, 0}, {0, 1, 0}, {-1, 0, 0}},
        {{0, 0, 0, 0, -1, 1, 0, 0}, {0, 0, 1}, {0, 0, 1}},
        {{0, 0, 0, kPi / 2, 0, 0, 0, 0}, {0, 0, 1}, {0, -1, 0}},
        {{0, 0, 0, -kPi / 2, 0, 0, 0, 0}, {0, 0, 1}, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        std::vector<float> out(8, -1.0f);
        std::vector<NdArray<float, 3>> axes = {c.axis};
        rod::ApplyLieDeltaToPose(rest, rod::ConstDisplacementView(zero.data(), 8), axes,
                                 rod::ConstDisplacementView(c.increment.data(), 8), rod::DisplacementView(out.data(), 8),
                                 Span<NdArray<float, 3>>(axes.data(), 1));
        for (int i = 0; i < 8; ++i) EXPECT_EQ(out[size_t(i)], c.increment[size_t(i)]);
        for (size_t d = 0; d < 3; ++d) EXPECT_NEAR(axes[0][d], c.expected[d], 1e-6f) << d;
    }
}

// Curvature binormals: zero along a straight rod and at an open rod's ends, 2 (ta x tb) / 1 over
// the Voronoi length at a right-angle corner, and finite where two neighbours coincide.
TEST(RodCurvatureBinormals, CornersEndsAndCoincidentNodes) {
    std::vector<NdArray<float, 3>> out(3);
    const std::vector<NdArray<float, 3>> straight = {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}};
    rod::ComputeRodNodeCurvatureBinormals(straight, false, out);
    for (const auto& k : out) EXPECT_EQ(k, (NdArray<float, 3>{0, 0, 0}));
    const std::vector<NdArray<float, 3>> corner = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    rod::ComputeRodNodeCurvatureBinormals(corner, false, out);
    EXPECT_EQ(out[0], (NdArray<float, 3>{0, 0, 0}));
    EXPECT_NEAR(out[1][2], 2.0f, 1e-6f);
    EXPECT_EQ(out[2], (NdArray<float, 3>{0, 0, 0}));
    // closed: node 0 of the triangle (0,0,0), (2,0,0), (0,2,0) reads its neighbours across the wrap
    // (from node 2, to node 1) and turns by 90 degrees
    rod::ComputeRodNodeCurvatureBinormals(std::vector<NdArray<float, 3>>{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, true, out);
    const float turn = kPi / 2, voronoi = 0.5f * (2 + 2);
    EXPECT_NEAR(out[0][2], 2 * std::tan(turn / 2) / voronoi, 1e-5f);
    // all three nodes at one point: zero edges, no Voronoi length, still finite
    const std::vector<NdArray<float, 3>> collapsed = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
    rod::ComputeRodNodeCurvatureBinormals(collapsed, true, out);
    for (const auto& k : out)
        for (float x : k) EXPECT_TRUE(std::isfinite(x));
}

}  // namespace tavik_rod_test
}  // namespace tavik
