/*
 * Checks the two steps that turn per-query contact lists into contact data.
 * ComputePointCloudContactIndices flattens the lists into pairs of indices, and
 * ComputePointCloudContactDetectionFields computes offsets, distances, directions, weights,
 * rotations and jacobians for such pairs. Tests of the second step go through Fields, which
 * requests every output at once and keeps its contents between calls, so a test can also see what
 * a call left alone. Expected values come from hand-worked numbers, central differences or a
 * second route through world space.
 */
#include <contact/tavik_point_cloud_fields.h>

#include <physics/contact/point_cloud_fixtures.h>

#include <tavik_core/utils/quaternion_ops.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tavik {
namespace tavik_point_cloud_fields_test {

DynamicArray<int> List(std::initializer_list<int> values) {
    DynamicArray<int> list;
    for (int v : values) list.emplace_back(v);
    return list;
}

// Each entry of list i becomes one pair (i, entry). List 0 holds 2 and 5, list 1 is empty and adds
// no pair, list 2 holds 5, so the point indices are 0, 0, 2: an empty list still uses up its
// index.
TEST(ComputePointCloudContactIndices, FlattensTheListsInOrder) {
    DynamicArray<DynamicArray<int>> lists;
    lists.emplace_back(List({2, 5}));
    lists.emplace_back(List({}));
    lists.emplace_back(List({5}));
    // The five stale sevens outnumber the three pairs, so a call that appended to its output or
    // failed to shrink it would show.
    DynamicArray<int> points = List({7, 7, 7, 7, 7}), colliderPoints;
    ComputePointCloudContactIndices(lists, points, colliderPoints);
    EXPECT_EQ(std::vector<int>(points.begin(), points.end()), (std::vector<int>{0, 0, 2}));
    EXPECT_EQ(std::vector<int>(colliderPoints.begin(), colliderPoints.end()), (std::vector<int>{2, 5, 5}));

    DynamicArray<DynamicArray<int>> empty;
    // Three lists without entries must also clear the three pairs left by the call above.
    empty.resize(3);
    ComputePointCloudContactIndices(empty, points, colliderPoints);
    EXPECT_EQ(points.size(), 0u);
    EXPECT_EQ(colliderPoints.size(), 0u);
}

// Every output of one call, pre-filled with marks so untouched entries show.
struct Fields {
    DynamicArray<NdArray<float, 3>> positions;
    SdfInfo sdf;
    // No dof count can be -1, so this value surviving a call means the count was not written.
    int ndofs = -1;
    DynamicArray<float> weights;
    DynamicArray<NdArray<Simd<float, 4>, 3>> rotations;
    DynamicArray<ColliderJacDofs> jacobians;

    // Nothing is reset here, so marks set by a test reach the call, and a second call on the same
    // object starts from the first one's results.
    void Compute(const CColliderPointCloudDiscretization& d, const std::vector<float>& u, const TransformRT& colliderT,
                 const std::vector<NdArray<float, 3>>& points, const TransformRT& collidingT,
                 const std::vector<int>& pointIndices, const std::vector<int>& colliderPointIndices, float radius) {
        ComputePointCloudContactDetectionFields(d, {u.data(), u.size()}, colliderT, {points.data(), points.size()},
                                                collidingT, {pointIndices.data(), pointIndices.size()},
                                                {colliderPointIndices.data(), colliderPointIndices.size()}, radius,
                                                positions, &sdf, &ndofs, &weights, &rotations, &jacobians);
    }
};

TEST(ComputePointCloudContactDetectionFields, NoContactWritesNothing) {
    const auto nodes = test::RodNodes(4);
    const auto d = test::SegmentCollider(nodes, ActorSegmentElementType::P1Q1);
    Fields f;
    // The sizes 2 and 3 match neither zero contacts nor the single rotation a call with contacts
    // stores, so clearing and resizing would both be noticed.
    f.positions.resize(2);
    f.rotations.resize(3);
    f.Compute(d, test::ZeroDisplacements(4, 4), {}, {{0, 0, 0}}, {}, {}, {}, 0.1f);
    EXPECT_EQ(f.ndofs, -1);
    EXPECT_EQ(f.positions.size(), 2u);
    EXPECT_EQ(f.rotations.size(), 3u);
    EXPECT_EQ(f.sdf.distances.size(), 0u);
}

// The pair (0, 0) points at an element that does not exist, so the call has to stop before it
// looks the element up. The dof count is still known from the element type: 3 corners with 3
// values each give 9.
TEST(ComputePointCloudContactDetectionFields, NoElementWritesOnlyTheDofCount) {
    CColliderPointCloudDiscretization empty;
    empty.collider = CFemSurfaceDiscretization{};
    Fields f;
    f.positions.resize(4);
    f.Compute(empty, {}, {}, {{0, 0, 0}}, {}, {0}, {0}, 0.1f);
    EXPECT_EQ(f.ndofs, 9);
    EXPECT_EQ(f.positions.size(), 4u);
    EXPECT_EQ(f.sdf.distances.size(), 0u);
    EXPECT_EQ(f.rotations.size(), 0u);
}

TEST(ComputePointCloudContactDetectionFields, DistancesAndDirectionsFromTheColliderPoint) {
    // nodal collider with identical frames: d is the point minus the collider point
    const auto nodes = test::RodNodes(3);
    DynamicArray<float> w;
    for (float x : {0.5f, 1.0f, 0.5f}) w.emplace_back(x);
    const auto d = test::NodalCollider(nodes, w, 3);
    const float radius = 0.25f;
    const std::vector<NdArray<float, 3>> points = {{1, 0, 0}, {1, 0.5f, 0}, {2.3f, 0.4f, 0}};
    Fields f;
    // The pairs are (0, 1), (1, 1) and (2, 2). Two points share collider point 1, so its weight
    // 1.0 must appear twice, followed by 0.5 for point 2.
    f.Compute(d, test::ZeroDisplacements(3, 3), {}, points, {}, {0, 1, 2}, {1, 1, 2}, radius);
    EXPECT_EQ(f.ndofs, 3);
    ASSERT_EQ(f.positions.size(), 3u);
    // coincident: the distance is -radius and the direction zero, not NaN
    EXPECT_EQ(f.sdf.distances[0], -radius);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(f.sdf.gradients[0][i], 0.0f);
    // 2 radius away: distance radius, unit direction from the collider point towards the point
    EXPECT_EQ(f.sdf.distances[1], radius);
    EXPECT_EQ(f.sdf.gradients[1][1], 1.0f);
    // (0.3, 0.4) away: |d| = 0.5
    EXPECT_NEAR(f.sdf.distances[2], 0.25f, 1e-6f);
    // The direction is the offset over its length: 0.3 / 0.5 = 0.6 and 0.4 / 0.5 = 0.8.
    EXPECT_NEAR(f.sdf.gradients[2][0], 0.6f, 1e-6f);
    EXPECT_NEAR(f.sdf.gradients[2][1], 0.8f, 1e-6f);
    // The position output is the raw offset, neither normalised nor shortened by the radius.
    EXPECT_NEAR(f.positions[2][0], 0.3f, 1e-6f);
    EXPECT_EQ(std::vector<float>(f.weights.begin(), f.weights.end()), (std::vector<float>{1.0f, 1.0f, 0.5f}));
    // one rotation, the identity columns
    ASSERT_EQ(f.rotations.size(), 1u);
    // The first index is the column and the second the SIMD lane; the fourth lane is padding and
    // must be 0.
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 4; ++r) EXPECT_EQ(f.rotations[0][c][r], c == r ? 1.0f : 0.0f);
}

TEST(ComputePointCloudContactDetectionFields, RodSegmentDofsSkipTheFourthValue) {
    const auto nodes = test::RodNodes(10);
    const auto open = test::SegmentCollider(nodes, ActorSegmentElementType::P1Q2);
    Fields f;
    // collider point 2·5 + 1: element 5, point 1, nodes 5 and 6
    f.Compute(open, test::ZeroDisplacements(10, 4), {}, {{5.5f, 1, 0}}, {}, {0}, {11}, 0.1f);
    EXPECT_EQ(f.ndofs, 6);
    const auto& dofs = f.jacobians[0].dofs;
    // With four values per node, the dof is 4 · node + axis: node 5 gives 20 to 22 and node 6
    // gives 24 to 26, while 23, the fourth value of node 5, is left out.
    EXPECT_EQ(std::vector<int>(dofs.begin(), dofs.begin() + 6), (std::vector<int>{20, 21, 22, 24, 25, 26}));
    // the weight is the element's second point weight: half its unit length
    EXPECT_NEAR(f.weights[0], 0.5f, 1e-7f);

    // Closing the rod adds element 9 from node 9 back to node 0, so the dofs run 36 to 38 and then
    // wrap to 0 to 2.
    const auto closed = test::SegmentCollider(nodes, ActorSegmentElementType::P1Q1, true);
    f.Compute(closed, test::ZeroDisplacements(10, 4), {}, {{4.5f, 1, 0}}, {}, {0}, {9}, 0.1f);
    EXPECT_EQ(std::vector<int>(f.jacobians[0].dofs.begin(), f.jacobians[0].dofs.begin() + 6),
              (std::vector<int>{36, 37, 38, 0, 1, 2}));
}

TEST(ComputePointCloudContactDetectionFields, TriangleContactsLeaveTheUnusedColumnsAlone) {
    const test::GridMesh mesh(2);
    const auto d = test::SurfaceCollider(mesh, ActorBoundaryElementType::P1Q3);
    Fields f;
    // The entry must exist before the call, so that the marks sit in the very element the call
    // fills and its columns from 9 on can be checked.
    f.jacobians.resize(1);
    for (int& dof : f.jacobians[0].dofs) dof = -7;
    // Three points per triangle make index 17 the last point of triangle 5.
    f.Compute(d, test::ZeroDisplacements(9, 3), {}, {{0.5f, 0.5f, 1}}, {}, {0}, {3 * 5 + 2}, 0.1f);
    EXPECT_EQ(f.ndofs, 9);
    for (int i = 9; i < ColliderJacDofs::kMaxDoFs; ++i) EXPECT_EQ(f.jacobians[0].dofs[size_t(i)], -7) << i;
    // triangle 5 is (3, 7, 6)
    EXPECT_EQ(std::vector<int>(f.jacobians[0].dofs.begin(), f.jacobians[0].dofs.begin() + 9),
              (std::vector<int>{9, 10, 11, 21, 22, 23, 18, 19, 20}));
}

// World position of the contact's collider point for displacement u: colliderT(c(u)).
NdArray<float, 3> WorldColliderPoint(const CColliderPointCloudDiscretization& d, const std::vector<float>& u,
                                     const TransformRT& colliderT, int colliderPoint) {
    // d = M x - c, so the collider point is M x - d with x at the collider's origin
    Fields f;
    const TransformRT identity{};
    // The radius is 0 because only the offset is read, and the radius does not enter it.
    f.Compute(d, u, colliderT, {colliderT.translation}, identity, {0}, {colliderPoint}, 0);
    const NdArray<float, 3> local = {-f.positions[0][0], -f.positions[0][1], -f.positions[0][2]};
    return TransformPoint(colliderT, local);
}

TEST(ComputePointCloudContactDetectionFields, JacobianColumnsMatchFiniteDifferences) {
    const test::GridMesh mesh(2);
    const auto d = test::SurfaceCollider(mesh, ActorBoundaryElementType::P1Q6);
    const TransformRT colliderT{Normalize(Quaternion{0.3f, -0.2f, 0.5f, 0.8f}), {1, 2, 3}};
    const TransformRT collidingT{Normalize(Quaternion{0.1f, 0.7f, 0.0f, 0.7f}), {-1, 0, 2}};
    std::vector<float> u(27);
    // Values from -0.03 to 0.03 in a cycle of 7 differ between the corners of a triangle, so the
    // jacobian is tested on a deformed mesh.
    for (size_t i = 0; i < u.size(); ++i) u[i] = 0.01f * float(int(i % 7) - 3);
    // Six points per triangle make index 27 point 3 of triangle 4.
    const int colliderPoint = 6 * 4 + 3;
    Fields f;
    f.Compute(d, u, colliderT, {{0.2f, 0.1f, 0.3f}}, collidingT, {0}, {colliderPoint}, 0.1f);
    ASSERT_EQ(f.ndofs, 9);
    // the collider point is affine in u, so central differences are exact up to rounding (h = 1e-2)
    const float h = 1e-2f;
    for (int col = 0; col < 9; ++col) {
        // The dof list tells which displacement value a column belongs to, so a wrong dof fails
        // here as surely as a wrong column.
        const int dof = f.jacobians[0].dofs[size_t(col)];
        std::vector<float> up = u, down = u;
        up[size_t(dof)] += h;
        down[size_t(dof)] -= h;
        const NdArray<float, 3> a = WorldColliderPoint(d, up, colliderT, colliderPoint);
        const NdArray<float, 3> b = WorldColliderPoint(d, down, colliderT, colliderPoint);
        // Both positions are in the world frame, so the stored columns must include the collider's
        // rotation.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR((a[i] - b[i]) / (2 * h), f.jacobians[0].jacobian[size_t(col)][i], 2e-3f)
                << "column " << col << " axis " << i;
        EXPECT_EQ(f.jacobians[0].jacobian[size_t(col)][3], 0.0f);
    }
}

TEST(ComputePointCloudContactDetectionFields, OffsetsAreTakenInTheColliderFrame) {
    const auto nodes = test::RodNodes(3);
    const DynamicArray<float> w(3);
    const auto d = test::NodalCollider(nodes, w, 3);
    // The quaternion is ordered x, y, z, w and holds the half angle: sin 22.5° = 0.3826834 and cos
    // 22.5° = 0.9238795.
    const TransformRT colliderT{Normalize(Quaternion{0, 0, 0.3826834f, 0.9238795f}), {5, 0, 0}};  // 45° about z
    const TransformRT collidingT{Normalize(Quaternion{0.2f, 0, 0, 0.98f}), {0, 1, 0}};
    std::vector<float> u = test::ZeroDisplacements(3, 3);
    u[3] = 0.25f;  // node 1 moved along x
    const NdArray<float, 3> x = {0.3f, -0.2f, 0.9f};
    Fields f;
    f.Compute(d, u, colliderT, {x}, collidingT, {0}, {1}, 0.1f);
    // independent path: both points into the world
    const NdArray<float, 3> world = TransformPoint(collidingT, x);
    // Node 1 rests at x = 1 and is displaced by 0.25, hence 1.25 in the collider's own frame.
    const NdArray<float, 3> c = TransformPoint(colliderT, {1.25f, 0, 0});
    const NdArray<float, 3> dWorld = {world[0] - c[0], world[1] - c[1], world[2] - c[2]};
    // The conjugate undoes the collider's rotation, which turns the world offset into the collider
    // frame.
    const NdArray<float, 3> expected = Rotate(Conjugate(colliderT.rotation), dWorld);
    // two rounding paths over coordinates up to 5: a few ulps of 5
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(f.positions[0][i], expected[i], 1e-5f) << i;
    // the stored rotation holds the collider's x axis turned 45° about z
    EXPECT_NEAR(f.rotations[0][0][0], 0.70710678f, 1e-6f);
    // Lanes 0 and 1 of column 0 are cos 45° and sin 45°; the transposed matrix would give a
    // negative value here.
    EXPECT_NEAR(f.rotations[0][0][1], 0.70710678f, 1e-6f);
}

}  // namespace tavik_point_cloud_fields_test
}  // namespace tavik
