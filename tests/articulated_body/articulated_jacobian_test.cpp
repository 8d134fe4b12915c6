/*
 * Checks the Jacobian that maps DoF velocities to link velocities, and the functions that carry
 * Jacobians and gradients between rotation parametrisations. Each link has six rows, linear
 * velocity then angular velocity in world axes, and each DoF has one column, stored row by row.
 * JacobianAt runs the forward kinematics first, because the Jacobian reads the joint and link
 * transforms of the same pose. Simple chains are checked against known columns and larger ones
 * against central differences of reference link frames in double precision. Further tests cover
 * which entries get written, the list of DoFs behind each link, and the transports.
 */
#include <gtest/gtest.h>
#include <tavik_core/articulated_body/articulated_jacobian.h>
#include <tavik_core/linear_algebra/matrix_operations.h>

#include "support/articulated_chains.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace tavik {
namespace articulated_jacobian_test {

using articulated::ConstVectorView;
using articulated::JacobianView;
using articulated::VectorView;
using test::ArticulatedChain;

// The rotation comes first, as a quaternion with w last, then the translation, here left at zero.
const TransformRT kIdentity{{0, 0, 0, 1}, {}};

// The library's Jacobian of `chain` at `pose`.
articulated::JacobianMatrix JacobianAt(const ArticulatedChain& chain, const std::vector<float>& pose) {
    std::vector<TransformRT> joints;
    // Returns the link frames and fills joints on the side; Jacobian needs both, and they must
    // belong to the same pose.
    const std::vector<TransformRT> links = test::LinkTransforms(chain, pose, &joints);
    articulated::JacobianMatrix J = articulated::CreateJacobianStorage(6 * int(chain.NumLinks()), chain.NumDofs());
    articulated::Jacobian(chain.types, chain.parents, chain.axes, chain.dofInfos, chain.rest, chain.root, joints, links,
                          JacobianView(J.data(), J.Rows(), J.Cols()));
    return J;
}

// The rotation vector of R: axis times angle, with the angle from 0 to pi. The differences below
// turn by about 0.02 rad, far from the ambiguity at pi.
Eigen::Vector3d LogOfRotation(const Eigen::Matrix3d& R) {
    const Eigen::AngleAxisd aa(R);
    return aa.angle() * aa.axis();
}

TEST(ArticulatedJacobian, RevoluteRootLinkOneMetreAlongX) {
    const ArticulatedChain chain = test::MakeChain(
        {{ArticulatedJointType::Revolute, -1, {0, 0, 1}, kIdentity, {{0, 0, 0, 1}, {1, 0, 0}}, {}}}, kIdentity);
    const articulated::JacobianMatrix J = JacobianAt(chain, {0.0f});
    // The link frame lies one metre along x from an axis along z, so a unit turn moves it with z x
    // x = y and turns it about z.
    const float expected[6] = {0, 1, 0, 0, 0, 1};
    for (int r = 0; r < 6; ++r) EXPECT_NEAR(J(r, 0), expected[r], 1e-7f) << r;
}

TEST(ArticulatedJacobian, PrismaticUnderARotatedParentMovesAlongTheTurnedAxis) {
    // parent revolute about z at pi/2, child prismatic along x: the child column is world y
    const ArticulatedChain chain = test::MakeChain(
        {{ArticulatedJointType::Revolute, -1, {0, 0, 1}, kIdentity, kIdentity, {}},
         {ArticulatedJointType::Prismatic, 0, {1, 0, 0}, {{0, 0, 0, 1}, {1, 0, 0}}, kIdentity, {}}},
        kIdentity);
    const articulated::JacobianMatrix J = JacobianAt(chain, {float(M_PI / 2), 0.3f});
    // Sliding turns nothing, so the angular rows are zero. The quarter turn of the parent carries
    // the child's x axis onto world y, and the 0.3 slide has no influence on this column.
    const float expected[6] = {0, 1, 0, 0, 0, 0};
    for (int r = 0; r < 6; ++r) EXPECT_NEAR(J(6 + r, 1), expected[r], 1e-6f) << r;
    // the parent's rows do not see the child's joint
    for (int r = 0; r < 6; ++r) EXPECT_EQ(J(r, 1), 0.0f) << r;
}

// Every column of the Jacobian equals central differences of the link frames under Lie deltas.
void ExpectCentralDifferences(const ArticulatedChain& chain) {
    const std::vector<float> pose = test::SamplePose(chain);
    const articulated::JacobianMatrix J = JacobianAt(chain, pose);
    const int n = chain.NumDofs();
    // h: the truncation error h^2 |x'''| ~ 1e-4 over lever arms of a few metres, float rounding of
    // the moved pose 6e-8 / h ~ 3e-6; a wrong sign or missing lever arm is of order 0.1
    const float h = 1e-2f;
    for (int c = 0; c < n; ++c) {
        std::vector<float> delta(size_t(n), 0.0f), plus(pose.size()), minus(pose.size());
        delta[size_t(c)] = h;
        // Moves one DoF at a time through the Lie delta. The rotation must be applied on the left,
        // as the Jacobian's angular columns are meant; adding h to quaternion entries would
        // measure another derivative.
        articulated::AddLieDeltaToReducedPose(chain.types, chain.dofInfos, chain.poseInfos,
                                              ConstVectorView(pose.data(), int(pose.size())), ConstVectorView(delta.data(), n),
                                              VectorView(plus.data(), int(plus.size())));
        // Reuses the vector with the opposite sign; its other entries are still zero.
        delta[size_t(c)] = -h;
        articulated::AddLieDeltaToReducedPose(chain.types, chain.dofInfos, chain.poseInfos,
                                              ConstVectorView(pose.data(), int(pose.size())), ConstVectorView(delta.data(), n),
                                              VectorView(minus.data(), int(minus.size())));
        const std::vector<Eigen::Isometry3d> a = test::ReferenceLinkFrames(chain, plus);
        const std::vector<Eigen::Isometry3d> b = test::ReferenceLinkFrames(chain, minus);
        for (size_t i = 0; i < chain.NumLinks(); ++i) {
            // The two frames are 2 h apart in the DoF, so the error of first order cancels.
            const Eigen::Vector3d v = (a[i].translation() - b[i].translation()) / (2.0 * h);
            // a b^T is the rotation from the minus to the plus frame in world axes; b^T a would
            // give it in the link's axes. For a Revolute joint the angle is 0.02 rad, and dividing
            // by 2 h = 0.02 gives a unit rate about the axis.
            const Eigen::Vector3d w = LogOfRotation(a[i].linear() * b[i].linear().transpose()) / (2.0 * h);
            for (int k = 0; k < 3; ++k) {
                // Linear rows of link i start at 6 i and angular rows at 6 i + 3, so link 2 uses
                // rows 12 to 17.
                EXPECT_NEAR(J(6 * int(i) + k, c), v[k], 1e-3) << "link " << i << " dof " << c;
                EXPECT_NEAR(J(6 * int(i) + 3 + k, c), w[k], 1e-3) << "link " << i << " dof " << c;
            }
        }
    }
}

TEST(ArticulatedJacobian, MatchesCentralDifferencesOfTheLinkFrames) { ExpectCentralDifferences(test::MixedChain()); }

// Links on Hard joints have no columns of their own but move with every ancestor.
TEST(ArticulatedJacobian, LinksOnHardJointsMoveWithTheirAncestors) {
    const TransformRT down{{0, 0, 0, 1}, {0, -1, 0}};
    // Four links but two DoFs: link 1 depends on column 0 alone, while link 3 moves with both
    // Revolute joints although its own joint adds no column.
    const ArticulatedChain chain = test::MakeChain(
        {{ArticulatedJointType::Revolute, -1, {0, 0, 1}, kIdentity, down, {0.1f, 0, 0}},
         {ArticulatedJointType::Hard, 0, {}, down, kIdentity, {0, 0.2f, 0}},
         {ArticulatedJointType::Revolute, 1, {1, 0, 0}, {{0, 0, 0, 1}, {0.5f, 0, 0}}, down, {}},
         {ArticulatedJointType::Hard, 2, {}, down, {{0, 0, 0, 1}, {0, 0, 0.3f}}, {0, 0, 0.1f}}},
        kIdentity);
    ExpectCentralDifferences(chain);
}

// Twenty revolute links about turning axes under a free root: 26 columns, past several blocks of eight.
ArticulatedChain LongChain() {
    std::vector<test::ArticulatedLinkSpec> links = {
        {ArticulatedJointType::Free, -1, {}, kIdentity, {{0, 0, 0, 1}, {0.1f, 0, 0}}, {}}};
    const NdArray<float, 3> axes[3] = {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}};
    // The i-th Revolute link gets index i + 1 after the root and hangs on link i, which makes one
    // unbranched chain with axes cycling through z, y and x. The 6 + 20 = 26 columns fill three
    // blocks of eight and leave two over.
    for (int i = 0; i < 20; ++i)
        links.push_back({ArticulatedJointType::Revolute, i, axes[i % 3], {{0, 0, 0, 1}, {0.2f, 0.01f * float(i), 0}},
                         {{0, 0, 0, 1}, {0.1f, 0, 0.05f}}, {}});
    return test::MakeChain(links, kIdentity);
}

TEST(ArticulatedJacobian, LongChainMatchesCentralDifferences) { ExpectCentralDifferences(LongChain()); }

// Every entry is written: storage full of NaNs gives the bits of zeroed storage.
TEST(ArticulatedJacobian, EveryEntryIsWritten) {
    for (const ArticulatedChain& chain : {LongChain(), test::MixedChain()}) {
        const std::vector<float> pose = test::SamplePose(chain);
        std::vector<TransformRT> joints;
        const std::vector<TransformRT> links = test::LinkTransforms(chain, pose, &joints);
        const articulated::JacobianMatrix expected = JacobianAt(chain, pose);
        // A NaN survives both a skipped entry and a sum onto the old content, so it reveals code
        // that relies on zeroed storage.
        std::vector<float> J(size_t(expected.Rows()) * size_t(expected.Cols()), std::nanf(""));
        articulated::Jacobian(chain.types, chain.parents, chain.axes, chain.dofInfos, chain.rest, chain.root, joints,
                              links, JacobianView(J.data(), expected.Rows(), expected.Cols()));
        // Compares the four bytes of each float, since a NaN is never equal to anything and ==
        // would treat -0 and +0 as the same.
        for (int r = 0; r < expected.Rows(); ++r)
            for (int c = 0; c < expected.Cols(); ++c)
                EXPECT_EQ(std::memcmp(&J[size_t(r) * size_t(expected.Cols()) + size_t(c)], &expected(r, c), 4), 0)
                    << r << ", " << c;
    }
}

// A view with rows for only the first links gets those links' rows, and nothing past it is written.
TEST(ArticulatedJacobian, AShortViewHoldsTheFirstLinksRowsAlone) {
    const ArticulatedChain chain = test::MixedChain();
    const std::vector<float> pose = test::SamplePose(chain);
    std::vector<TransformRT> joints;
    const std::vector<TransformRT> links = test::LinkTransforms(chain, pose, &joints);
    const articulated::JacobianMatrix expected = JacobianAt(chain, pose);
    const int cols = expected.Cols(), rows = 6 * 3;
    // The buffer has room for all links, but the view passed below covers only its first 18 rows.
    // The rest holds a marker, so a write past the view is seen.
    std::vector<float> J(size_t(expected.Rows()) * size_t(cols), -7.0f);
    // Parents, joints and links are still given for the whole chain; the row count of the view
    // alone limits the result.
    articulated::Jacobian(chain.types, chain.parents, chain.axes, chain.dofInfos, chain.rest, chain.root, joints, links,
                          JacobianView(J.data(), rows, cols));
    for (int r = 0; r < expected.Rows(); ++r)
        for (int c = 0; c < cols; ++c)
            EXPECT_EQ(J[size_t(r) * size_t(cols) + size_t(c)], r < rows ? expected(r, c) : -7.0f) << r << ", " << c;
}

TEST(ArticulatedJacobian, ChildRowsCarryTheParentsColumnAcrossTheLever) {
    // two revolute links about z and y; the child's rows in the parent's column are
    // v_parent + w_parent x (x_child - x_parent)
    const ArticulatedChain chain = test::MakeChain(
        {{ArticulatedJointType::Revolute, -1, {0, 0, 1}, kIdentity, {{0, 0, 0, 1}, {1, 0, 0}}, {}},
         {ArticulatedJointType::Revolute, 0, {0, 1, 0}, {{0, 0, 0, 1}, {0.5f, 0, 0}}, {{0, 0, 0, 1}, {0, 0, 1}}, {}}},
        kIdentity);
    const std::vector<float> pose = {0.4f, -0.7f};
    const articulated::JacobianMatrix J = JacobianAt(chain, pose);
    const std::vector<TransformRT> links = test::LinkTransforms(chain, pose);
    // Column 0 of the parent's rows: w is its angular part, rows 3 to 5, and v its linear part,
    // rows 0 to 2.
    const Eigen::Vector3d w(J(3, 0), J(4, 0), J(5, 0));
    const Eigen::Vector3d v(J(0, 0), J(1, 0), J(2, 0));
    // The lever between the two link origins in world axes, taken from the same pose as the
    // Jacobian.
    const Eigen::Vector3d d(links[1].translation[0] - links[0].translation[0],
                            links[1].translation[1] - links[0].translation[1],
                            links[1].translation[2] - links[0].translation[2]);
    // Both links move as one rigid body when the parent's joint turns. Here v is about (-0.389,
    // 0.921, 0) and w is (0, 0, 1), so the lever adds its own cross product with z.
    const Eigen::Vector3d expected = v + w.cross(d);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(J(6 + k, 0), expected[k], 1e-6);
        // Angular velocity is the same everywhere on a rigid body, so the child has to hold the
        // parent's values unchanged, without rounding.
        EXPECT_EQ(J(9 + k, 0), w[k]);
    }
}

TEST(ArticulatedJacobian, BonesToDofsListsTheAncestry) {
    // Link 2 sits on link 1, and link 3 branches off at link 0. So link 3 lists the root's DoFs 0
    // to 5 and its own 7 to 9 but not DoF 6 of link 1, while link 2 has no DoFs and repeats its
    // parent's list.
    const std::vector<int> parents = {-1, 0, 1, 0};
    const std::vector<ArticulatedDofInfo> dofs = {{0, 3, 3}, {6, 0, 1}, {7, 0, 0}, {7, 0, 3}};
    const std::vector<std::vector<int>> map = articulated::CreateBonesToReducedDofsMap(parents, dofs);
    const std::vector<std::vector<int>> expected = {
        {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5, 6}, {0, 1, 2, 3, 4, 5, 6}, {0, 1, 2, 3, 4, 5, 7, 8, 9}};
    EXPECT_EQ(map, expected);
    // Storage without rows has no memory behind it; with rows it must start out as zeros.
    EXPECT_EQ(articulated::CreateJacobianStorage(0, 5).data(), nullptr);
    const articulated::JacobianMatrix J = articulated::CreateJacobianStorage(6, 2);
    for (int r = 0; r < 6; ++r) EXPECT_EQ(J(r, 0) + J(r, 1), 0.0f);
}

TEST(ArticulatedJacobian, TransportsActOnRotationalColumnsAndRows) {
    // a Revolute then a Spherical joint: DoFs 0 and 1..3
    const std::vector<ArticulatedJointType> types = {ArticulatedJointType::Revolute, ArticulatedJointType::Spherical};
    const std::vector<ArticulatedDofInfo> dofInfos = {{0, 0, 1}, {1, 0, 3}};
    // The Revolute value 5 is there to have no effect; the other three are the rotation vector
    // that Jl is built from.
    const std::vector<float> dofs = {5.0f, 0.3f, -0.5f, 0.8f};
    // a 2 x 4 block: the input transport leaves column 0 and turns columns 1..3 by Jl
    std::vector<float> rows = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<float> before = rows;
    articulated::TransportInputOfLieJacobian(types, dofInfos, ConstVectorView(dofs.data(), 4), JacobianView(rows.data(), 2, 4));
    for (int r = 0; r < 2; ++r) {
        float g[3] = {before[size_t(4 * r + 1)], before[size_t(4 * r + 2)], before[size_t(4 * r + 3)]};
        // The single-row version, given the same rotation vector, provides the expected values. It
        // changes g in place through the view; the fourth lane is padding.
        TransportInputOfLieJacobian(Simd<float, 4>::Set(0.3f, -0.5f, 0.8f, 0.0f),
                                    Matrix<float, 1, 3, krylov::Direction::RowMajor, krylov::Ownership::View, 0>(g));
        EXPECT_EQ(rows[size_t(4 * r)], before[size_t(4 * r)]);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(rows[size_t(4 * r + 1 + k)], g[k]);
    }
    // on a 4 x 4 identity (one row and column per DoF) the input transport of the columns and the
    // output transport of the rows give Jl^-1 I Jl = I, within float rounding
    std::vector<float> square(16, 0.0f);
    // In a 4 x 4 block stored row by row the diagonal lies at every fifth entry.
    for (int i = 0; i < 4; ++i) square[size_t(5 * i)] = 1.0f;
    // A value other than 1 on the Revolute diagonal shows that both transports leave that DoF
    // alone.
    square[0] = 2.0f;
    // This transport multiplies the columns by Jl from the right, the next one the rows by its
    // inverse from the left; an error in either leaves something other than the identity.
    articulated::TransportInputOfLieJacobian(types, dofInfos, ConstVectorView(dofs.data(), 4),
                                             JacobianView(square.data(), 4, 4));
    articulated::TransportOutputOfLieJacobian(types, dofInfos, ConstVectorView(dofs.data(), 4),
                                              JacobianView(square.data(), 4, 4));
    EXPECT_EQ(square[0], 2.0f);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            // Skips the corner entry, which holds 2 and is checked above.
            if (r + c > 0) {
                EXPECT_NEAR(square[size_t(4 * r + c)], r == c ? 1.0f : 0.0f, 2e-6f) << r << ", " << c;
            }
        }
}

TEST(ArticulatedJacobian, GradientChainsRotateTheRotationalEntries) {
    // a Free joint and a Revolute joint
    const std::vector<ArticulatedJointType> types = {ArticulatedJointType::Free, ArticulatedJointType::Revolute};
    const std::vector<ArticulatedDofInfo> dofInfos = {{0, 3, 3}, {6, 0, 1}};
    const std::vector<ArticulatedPoseInfo> poseInfos = {{0, 3, 4}, {7, 0, 1}};
    const Eigen::Quaterniond qOld(Eigen::AngleAxisd(0.6, Eigen::Vector3d(1, 2, 0).normalized()));
    const Eigen::Quaterniond turn(Eigen::AngleAxisd(0.9, Eigen::Vector3d(0, 1, 1).normalized()));
    const Eigen::Quaterniond qNew = turn * qOld;
    const std::vector<float> oldPose = {0, 0, 0, float(qOld.x()), float(qOld.y()), float(qOld.z()), float(qOld.w()), 0.2f};
    const std::vector<float> newPose = {1, 1, 1, float(qNew.x()), float(qNew.y()), float(qNew.z()), float(qNew.w()), 0.5f};
    // A gradient has one entry per DoF, 3 + 3 + 1 = 7, while the poses have 8 because of the
    // quaternion.
    const std::vector<float> g = {1, 2, 3, 0.4f, -0.6f, 1.1f, 7};
    // A small turn d of the old rotation becomes the turn R d of the new one, since turn * exp(d)
    // = exp(R d) * turn. A gradient is therefore carried back by the transpose of R.
    const Eigen::Vector3d rotated = turn.toRotationMatrix().transpose() * Eigen::Vector3d(0.4, -0.6, 1.1);

    std::vector<float> a = g;
    articulated::ChainArticulatedGradientDNewDOld(types, dofInfos, poseInfos, ConstVectorView(newPose.data(), 8),
                                                  ConstVectorView(oldPose.data(), 8), VectorView(a.data(), 7));
    std::vector<float> b = g;
    // The delta is new relative to old, so moving the old pose shrinks it: the same chain with the
    // opposite sign.
    articulated::ChainArticulatedGradientDDeltaDOld(types, dofInfos, poseInfos, ConstVectorView(newPose.data(), 8),
                                                    ConstVectorView(oldPose.data(), 8), VectorView(b.data(), 7));
    // Translation and Revolute entries pass through without arithmetic other than a sign, so they
    // must match exactly.
    for (size_t i : {0u, 1u, 2u, 6u}) {
        EXPECT_EQ(a[i], g[i]);
        EXPECT_EQ(b[i], -g[i]);
    }
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(a[size_t(3 + k)], rotated[k], 2e-6);
        EXPECT_NEAR(b[size_t(3 + k)], -rotated[k], 2e-6);
    }
    // equal poses: the second chain only negates
    std::vector<float> c = g;
    // With no turn between the poses R is the identity, up to the rounding of the stored
    // quaternion.
    articulated::ChainArticulatedGradientDDeltaDOld(types, dofInfos, poseInfos, ConstVectorView(oldPose.data(), 8),
                                                    ConstVectorView(oldPose.data(), 8), VectorView(c.data(), 7));
    for (size_t i = 0; i < 7; ++i) EXPECT_NEAR(c[i], -g[i], 1e-6f) << i;
}

}  // namespace articulated_jacobian_test
}  // namespace tavik
