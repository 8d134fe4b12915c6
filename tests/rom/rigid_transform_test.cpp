/*
 * Checks rigid motions about a pivot, applied to mesh displacements and to the Jacobian rows that
 * go with them. TransformDisplacementsAndJacobianImpl overwrites the displacements in place, fills
 * the positions buffer, and writes the rotated input Jacobian, preceded by six rigid columns when
 * its last argument is true. The batch functions underneath are tested against scalar formulas,
 * and then serve as the reference for the combined call. Node k owns entries and rows 3k to 3k + 2
 * throughout, and an empty node subset means all nodes. Buffers are prefilled with sentinel values
 * to expose writes outside the requested nodes or columns.
 */
#include <gtest/gtest.h>
#include <tavik_core/rom/rigid_transform.h>
#include <tavik_core/utils/quaternion_ops.h>
#include <tavik_core/utils/rotation_vector.h>

#include "support/assert_capture.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace rigid_transform_test {

using namespace tavik;
using namespace tavik::rom;
using namespace tavik::rom::rigid_transform::details;

// one tetrahedron whose node 1 sits at (2, 0, 0)
TetrahedralMesh OneTet() {
    const std::vector<NdArray<float, 3>> x = {{0, 0, 0}, {2, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const std::vector<NdArray<int, 4>> t = {{0, 1, 2, 3}};
    return TetrahedralMesh(x, t, nullptr, nullptr);
}

// Maps (x, y, z) to (-y, x, z), up to the rounding of pi / 2 to float, which is why tests using it
// compare with a tolerance. The translation keeps its default.
TransformRT QuarterTurnAboutZ() {
    TransformRT T;
    T.rotation = RotationVectorToQuaternion({0, 0, float(M_PI / 2)});
    return T;
}

// Output entry (3p + i, c) is ((0 + L_i0 in_0) + L_i1 in_1) + L_i2 in_2 fused over the point's
// input rows, L = R for identity pre and post transforms: bit for bit, for widths inside one row
// block and across blocks, with strided rows; a listed point changes only its own rows.
TEST(RomRigidTransform, DTransformRowsAreTheFusedChainOverEachPointsRows) {
    std::mt19937 engine(4);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    TransformRT T;
    T.rotation = RotationVectorToQuaternion({0.3f, -0.7f, 1.1f});
    const NdArray<float, 3, 3> L = QuaternionToMatrix(T.rotation);
    const TransformSRT identity;
    constexpr int kPoints = 3;
    for (const int cols : {1, 5, 16, 33, 47}) {
        // Strides exceed the width and differ from each other, so mixing them up or assuming
        // packed rows shows. The spare output column at c = cols has to keep its sentinel.
        const int ldIn = cols + 2, ldOut = cols + 1;
        std::vector<float> in(size_t(3 * kPoints * ldIn)), out(size_t(3 * kPoints * ldOut), -7.0f);
        for (float& x : in) x = value(engine);
        const int32_t listed[] = {1};
        for (const bool subset : {false, true}) {
            // Refilled for both runs; otherwise correct values left by the run over all points
            // would hide what the subset run writes.
            std::fill(out.begin(), out.end(), -7.0f);
            DTransformBatch(T, ConstJacobianView(in.data(), 3 * kPoints, cols, ldIn),
                            JacobianView(out.data(), 3 * kPoints, cols, ldOut), identity, identity,
                            subset ? NodeSubset(listed, 1) : NodeSubset());
            for (int p = 0; p < kPoints; ++p)
                for (int i = 0; i < 3; ++i)
                    for (int c = 0; c < ldOut; ++c) {
                        // Points at the x row of point p; the y and z rows lie one and two strides
                        // further. At c = cols this reads input padding, which exists because ldIn
                        // is cols + 2, and the result is then ignored.
                        const float* x = in.data() + size_t(3 * p) * size_t(ldIn) + size_t(c);
                        // The nesting order matters: each fma rounds once, so adding the three
                        // products in another order could change the last bit and fail the exact
                        // comparison.
                        const float e = std::fma(L[i][2], x[2 * ldIn],
                                                 std::fma(L[i][1], x[ldIn], std::fma(L[i][0], x[0], 0.0f)));
                        const bool written = c < cols && (!subset || p == 1);
                        ASSERT_EQ(out[size_t(3 * p + i) * size_t(ldOut) + size_t(c)], written ? e : -7.0f)
                            << cols << (subset ? " subset " : " all ") << p << ", " << i << ", " << c;
                    }
        }
    }
}

TEST(RomRigidTransform, QuarterTurnAboutZWithAPivotMatchesTheHandValues) {
    const TetrahedralMesh mesh = OneTet();
    std::vector<float> u(12, 0.0f), positions(12, 0.0f), in(12 * 2, 0.0f), out(12 * 8, -7.0f);
    // input Jacobian: two columns, node 1's x row = (1, 2)
    in[3 * 2 + 0] = 1;
    in[3 * 2 + 1] = 2;
    const ConstJacobianView J(in.data(), 12, 2, 2);
    DenseMatrix outJ;
    // Eight columns: three translations, three rotations, then the two rotated input columns.
    outJ.Resize(12, 8);
    // Node 1 goes from (2, 0, 0) to (1, 0, 0) relative to the pivot, turns to (0, 1, 0), and
    // returns to (1, 1, 0) when the pivot is added back.
    TransformDisplacementsAndJacobianImpl(mesh, {}, NdArray<float, 3>{1, 0, 0}, QuarterTurnAboutZ(),
                                          VectorView(positions.data(), 12), VectorView(u.data(), 12), &J, &outJ, true);
    // node 1 at X = (2, 0, 0) moves to (1, 1, 0): displacement (-1, 1, 0)
    const float tol = 1e-6f;  // rounding of the rotation's sine and cosine
    EXPECT_NEAR(u[3], -1.0f, tol);
    EXPECT_NEAR(u[4], 1.0f, tol);
    EXPECT_NEAR(u[5], 0.0f, tol);
    // node 0 at the origin: R (0 - p) + p = (1, -1, 0)
    EXPECT_NEAR(u[0], 1.0f, tol);
    EXPECT_NEAR(u[1], -1.0f, tol);
    EXPECT_NEAR(u[2], 0.0f, tol);
    // The rotation columns are e_j x v with the turned arm v = (0, 1, 0); for example e_z x v =
    // (-1, 0, 0). The input row (1, 2) sits in x, and the quarter turn moves it to the y row.
    const float expected[3][8] = {
        // translations, rotations (0,0,1) (0,0,0) (-1,0,0) as columns, then R times (1, 2) in x
        {1, 0, 0, 0, 0, -1, 0, 0},
        {0, 1, 0, 0, 0, 0, 1, 2},
        {0, 0, 1, 1, 0, 0, 0, 0},
    };
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 8; ++j) EXPECT_NEAR(outJ(3 + i, j), expected[i][j], tol) << i << " " << j;
}

TEST(RomRigidTransform, TheIdentityLeavesDisplacementsAndJacobiansAsTheyAre) {
    const TetrahedralMesh mesh = OneTet();
    std::vector<float> u = {0.1f, 0.2f, 0.3f, -0.4f, 0.5f, 0.6f, 0.7f, -0.8f, 0.9f, 1.0f, 1.1f, -1.2f};
    const std::vector<float> u0 = u;
    std::vector<float> positions(12), in(12 * 3);
    // Multiples of 0.25 between -3 and 5.75 are exact in float, so the rotated basis can be
    // compared without a tolerance.
    for (size_t i = 0; i < in.size(); ++i) in[i] = 0.25f * float(i) - 3;
    const ConstJacobianView J(in.data(), 12, 3, 3);
    DenseMatrix outJ;
    outJ.Resize(12, 9);
    // The pivot is nonzero on purpose: under the identity it has to cancel out of the
    // displacements.
    TransformDisplacementsAndJacobianImpl(mesh, {}, NdArray<float, 3>{3, -2, 5}, TransformRT{},
                                          VectorView(positions.data(), 12), VectorView(u.data(), 12), &J, &outJ, true);
    // exact but for X + u - p + p - X
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(u[size_t(i)], u0[size_t(i)], 1e-6f);
    for (int i = 0; i < 12; ++i) {
        // Columns 3 to 5 are left out here, since they depend on the arm from the pivot even when
        // the rotation is the identity.
        for (int j = 0; j < 3; ++j) EXPECT_EQ(outJ(i, j), i % 3 == j ? 1.0f : 0.0f);
        for (int j = 0; j < 3; ++j) EXPECT_EQ(outJ(i, 6 + j), in[size_t(3 * i + j)]);
    }
}

TEST(RomRigidTransform, NodesOutsideASubsetKeepTheirEntriesAndRows) {
    const TetrahedralMesh mesh = OneTet();
    std::vector<float> u(12, 0.5f), positions(12, 9.0f), in(12 * 2, 1.0f);
    const ConstJacobianView J(in.data(), 12, 2, 2);
    std::vector<float> outStorage(12 * 2, -3.0f);
    JacobianView outJ(outStorage.data(), 12, 2, 2);
    const std::vector<int32_t> subset = {2};
    // With the last argument false no rigid columns are written, so the output is as wide as the
    // input, two columns.
    TransformDisplacementsAndJacobianImpl(mesh, subset, NdArray<float, 3>{}, QuarterTurnAboutZ(),
                                          VectorView(positions.data(), 12), VectorView(u.data(), 12), &J, &outJ, false);
    for (int k : {0, 1, 3})
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(u[size_t(3 * k + c)], 0.5f);
            EXPECT_EQ(positions[size_t(3 * k + c)], 9.0f);
            for (int j = 0; j < 2; ++j) EXPECT_EQ(outJ(3 * k + c, j), -3.0f);
        }
    // node 2 at (0, 1, 0) + 0.5: R (0.5, 1.5, 0.5) = (-1.5, 0.5, 0.5), minus X
    EXPECT_NEAR(u[6], -1.5f, 1e-6f);
    EXPECT_NEAR(u[7], -0.5f, 1e-6f);
    EXPECT_NEAR(u[8], 0.5f, 1e-6f);
    // The input rows of node 2 are all ones, and R (1, 1, 1) = (-1, 1, 1).
    EXPECT_NEAR(outJ(6, 0), -1.0f, 1e-6f);
    EXPECT_NEAR(outJ(7, 0), 1.0f, 1e-6f);
}

// The scales 2 and 0.5 cancel on the points themselves but not on the translations: those of pre
// and T end up halved, while that of post is added unscaled. Composing in a wrong order therefore
// shows in the results.
TEST(RomRigidTransform, BatchesComposeScaledPreAndPostTransforms) {
    // out = post(T(pre(x))) against the point map applied step by step
    TransformRT T;
    T.rotation = RotationVectorToQuaternion({0.3f, -0.2f, 0.5f});
    T.translation = {0.5f, -1, 2};
    TransformSRT pre, post;
    pre.rotation = RotationVectorToQuaternion({-0.1f, 0.4f, 0.2f});
    pre.translation = {1, 2, 3};
    pre.scale = 2;
    post.rotation = RotationVectorToQuaternion({0.2f, 0.1f, -0.3f});
    post.translation = {-1, 0.5f, 0};
    post.scale = 0.5f;
    const std::vector<float> x = {1, 2, 3, -1, 0.5f, 2, 0, 0, 1};
    std::vector<float> y(9);
    TransformBatch(T, ConstVectorView(x.data(), 9), VectorView(y.data(), 9), pre, post, {});
    // Rotates, then scales, then translates. Scaling after the translation would multiply t by s
    // as well.
    const auto apply = [](const Quaternion& q, float s, const NdArray<float, 3>& t, NdArray<float, 3> p) {
        const NdArray<float, 3, 3> R = RotationVectorToMatrix(QuaternionToRotationVector(q));
        NdArray<float, 3> out{};
        for (int i = 0; i < 3; ++i) out[i] = s * (R[i][0] * p[0] + R[i][1] * p[1] + R[i][2] * p[2]) + t[i];
        return out;
    };
    for (int k = 0; k < 3; ++k) {
        NdArray<float, 3> p = {x[size_t(3 * k)], x[size_t(3 * k + 1)], x[size_t(3 * k + 2)]};
        p = apply(pre.rotation, pre.scale, pre.translation, p);
        p = apply(T.rotation, 1, T.translation, p);
        p = apply(post.rotation, post.scale, post.translation, p);
        // rounding of two compositions of values of size ~10
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(y[size_t(3 * k + c)], p[c], 2e-5f) << k << " " << c;
    }
}

TEST(RomRigidTransform, ManyNodesEqualTheBatchesOverTheWholeMatrix) {
    // 600 nodes, each node's rigid columns and rotated basis made together: the Jacobian equals,
    // bit for bit, the rigid columns of DTransformDParametersBatch and the rotated basis of
    // DTransformBatch each made over all rows at once; over a subset of 400 nodes, every other row
    // keeps its values. Basis widths of 5 (a partial register of lanes) and 20 (two whole ones and
    // half of one)
    constexpr int kNodes = 600, kRows = 3 * kNodes;
    // 150 separate tetrahedra shaped as OneTet's, side by side
    std::vector<NdArray<float, 3>> x;
    std::vector<NdArray<int, 4>> t;
    for (int m = 0; 4 * m < kNodes; ++m) {
        // Tetrahedra are 2 wide and start 3 apart in x, so they don't overlap. For m = 2 the nodes
        // are 8 to 11, shifted by 6 in x and 0.2 in y.
        const float b = 3.0f * float(m);
        for (const NdArray<float, 3>& corner : {NdArray<float, 3>{0, 0, 0}, NdArray<float, 3>{2, 0, 0},
                                                NdArray<float, 3>{0, 1, 0}, NdArray<float, 3>{0, 0, 1}})
            x.push_back({b + corner[0], corner[1] + 0.1f * float(m % 3), corner[2]});
        t.push_back({4 * m, 4 * m + 1, 4 * m + 2, 4 * m + 3});
    }
    const TetrahedralMesh mesh(x, t, nullptr, nullptr);
    std::vector<float> u0(kRows);
    // Gives k / 64 with k from -14 to 14: varied values that float holds exactly.
    for (size_t i = 0; i < u0.size(); ++i) u0[i] = float(int(i * 13 % 29) - 14) / 64.0f;
    TransformRT T;
    T.rotation = RotationVectorToQuaternion({0.3f, -0.5f, 0.2f});
    T.translation = {0.1f, 0.2f, -0.3f};
    const NdArray<float, 3> pivot = {0.5f, 1.5f, 0.25f};
    std::vector<int32_t> subset;
    // Drops nodes 1, 4, 7 and so on, which leaves 400 of 600 with gaps all along the index range.
    for (int k = 0; k < kNodes; ++k)
        if (k % 3 != 1) subset.push_back(k);
    for (const auto& [cols, withSubset] :
         {std::pair{5, false}, std::pair{5, true}, std::pair{20, false}, std::pair{20, true}}) {
        SCOPED_TRACE(testing::Message() << cols << " basis columns, " << (withSubset ? "subset" : "every node"));
        std::vector<float> in(size_t(kRows) * size_t(cols));
        for (size_t i = 0; i < in.size(); ++i) in[i] = float(int(i * 37 % 101) - 50) / 16.0f;
        const ConstJacobianView J(in.data(), kRows, cols, cols);
        const NodeSubset nodes = withSubset ? NodeSubset(subset) : NodeSubset();
        std::vector<float> u = u0, positions(kRows, 0.0f), out(size_t(kRows) * (cols + 6), -9.0f);
        JacobianView outJ(out.data(), kRows, cols + 6, cols + 6);
        TransformDisplacementsAndJacobianImpl(mesh, nodes, pivot, T, VectorView(positions.data(), kRows),
                                              VectorView(u.data(), kRows), &J, &outJ, true);
        // Starts from the same sentinel as the output, so rows of unlisted nodes are compared too
        // and have to be untouched in both.
        std::vector<float> expected(out.size(), -9.0f);
        const TransformSRT identity;
        // Has to follow the combined call, which fills the positions read here. They are the
        // points before the rigid motion, X + u, so pivot and rotation come in through the pre and
        // post transforms.
        DTransformDParametersBatch(T, ConstVectorView(positions.data(), kRows),
                                   JacobianView(expected.data(), kRows, 6, cols + 6), PivotPreTransform(pivot),
                                   PivotPostTransform(pivot), nodes);
        // Starting six entries in with the full row stride places the rotated basis directly
        // behind the rigid columns.
        DTransformBatch(T, J, JacobianView(expected.data() + 6, kRows, cols, cols + 6), identity, identity, nodes);
        // Comparing bit patterns is stricter than comparing floats, where 0.0f and -0.0f count as
        // equal.
        for (size_t e = 0; e < out.size(); ++e)
            ASSERT_EQ(std::bit_cast<uint32_t>(out[e]), std::bit_cast<uint32_t>(expected[e])) << "entry " << e;
        // Node 1 is the first one outside the subset. Its x row starts at 3 * 11 = 33 when there
        // are 5 basis columns.
        if (withSubset)
            for (int c = 0; c < cols + 6; ++c) EXPECT_EQ(out[size_t(3 * 1 * (cols + 6) + c)], -9.0f);
        // the rigid columns by the scalar formulas: I, then e_j x v with v = R (x_k - p)
        const NdArray<float, 3, 3> R = QuaternionToMatrix(T.rotation);
        for (int k = 0; k < kNodes; ++k) {
            if (withSubset && k % 3 == 1) continue;
            float p[3], v[3];
            for (int i = 0; i < 3; ++i) p[i] = positions[size_t(3 * k + i)] + -pivot[i];
            // Summed in a fixed order, because the rotation columns below are compared exactly and
            // another order may round differently.
            for (int i = 0; i < 3; ++i) v[i] = (R[i][0] * p[0] + R[i][1] * p[1]) + R[i][2] * p[2];
            // Entry [i][j] is component i of e_j x v. Column 0, for instance, is e_x x v = (0,
            // -v[2], v[1]).
            const float rotation[3][3] = {{0.0f, v[2], -v[1]}, {-v[2], 0.0f, v[0]}, {v[1], -v[0], 0.0f}};
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    const float* row = out.data() + size_t(3 * k + i) * (cols + 6);
                    EXPECT_EQ(row[j], i == j ? 1.0f : 0.0f) << k << " " << i << " " << j;
                    EXPECT_EQ(row[3 + j], rotation[i][j]) << k << " " << i << " " << j;
                }
        }
    }
}

TEST(RomRigidTransform, MissingJacobiansAreReported) {
    const TetrahedralMesh mesh = OneTet();
    std::vector<float> u(12), positions(12);
    test::AssertCapture capture;
    // The output Jacobian type is spelled out because it cannot be deduced from nullptr.
    TransformDisplacementsAndJacobianImpl<DenseMatrix>(mesh, {}, NdArray<float, 3>{}, TransformRT{},
                                                       VectorView(positions.data(), 12), VectorView(u.data(), 12),
                                                       nullptr, nullptr, false);
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{"Missing Jacobians."});
}

}  // namespace rigid_transform_test
