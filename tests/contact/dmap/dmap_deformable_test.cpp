/*
 * Pins down single contact maps on inputs small enough to work out by hand. The deformable and
 * reduced-basis maps write a slice straight from node indices. The blending map works in two
 * steps: RemapIndices finds the source nodes, then PropagateJacobianSlice scales a slice of those
 * sources, using the same remapping and targets. Failed preconditions are caught by an
 * AssertCapture, which lets the test go on and read the reports.
 */
#include "dmap_test_helpers.h"

#include <gtest/gtest.h>
#include <support/assert_capture.h>
#include <tavik_core/contact/dmap/dmap_deformable.h>

#include <vector>

namespace tavik {
namespace dmap_deformable_test {

using namespace dmap_test_helpers;
using dmap::DMapImpl;

std::vector<int> Dofs(const ContactJac& jac) { return {jac.data.dofStorage.begin(), jac.data.dofStorage.end()}; }

TEST(DMapDeformableTest, NodesMapToTheirFirstThreeDofs) {
    struct Case {
        int dofsPerNode;
        std::vector<int> expected;
    };
    // The first DoF is offset + DoFs per node * node: 100 + 3 * 5 = 115, or 100 + 4 * 5 = 120,
    // where the fourth DoF of each node is left out. Contacts keep the order of the request.
    for (const Case& c : {Case{3, {115, 116, 117, 100, 101, 102}}, Case{4, {120, 121, 122, 100, 101, 102}}}) {
        ContactJac out[2];
        const std::vector<int> nodes = {5, 0};
        if (c.dofsPerNode == 3) dmap::DMapDeformable<3>(0, 100).WriteJacobianSlice(nodes, out);
        else dmap::DMapDeformable<4>(0, 100).WriteJacobianSlice(nodes, out);
        EXPECT_EQ(Dofs(out[0]), c.expected);
        EXPECT_TRUE(out[0].sharedValues);
        EXPECT_FALSE(out[0].sharedDofs);
        EXPECT_EQ(std::vector<float>(out[0].data.valueStorage.begin(), out[0].data.valueStorage.end()),
                  (std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    }
}

TEST(DMapDeformableTest, EmptyIndicesLeaveTheSliceAndAMissingSliceIsReported) {
    ContactJac out[2];
    FillSentinel(out[0]);
    dmap::DMapDeformable<3>(0, 0).WriteJacobianSlice({}, out);
    const std::vector<float> basis(12, 1.0f);
    const dmap::NodeRowsView B(basis.data(), 6, 2);
    dmap::DMapRom(0, &B, 0).WriteJacobianSlice({}, out);
    EXPECT_TRUE(IsSentinel(out[0]));
    // Slice 2 is past the end of the two in out. It is reported even for empty indices, so having
    // nothing to write must not skip the slice check.
    test::AssertCapture capture;
    dmap::DMapDeformable<3>(2, 0).WriteJacobianSlice({}, out);
    dmap::DMapRom(2, &B, 0).WriteJacobianSlice({}, out);
    EXPECT_EQ(capture.Messages(), (std::vector<std::string>{"Insufficient Jacobian slices", "Insufficient Jacobian slices"}));
}

TEST(DMapRomTest, ContactsCarryTheirNodesBasisRowsOverOneSharedDofRow) {
    // three nodes, r = 4 reduced coordinates
    std::vector<float> basis(36);
    // Steps of 0.5 from -3 to 14.5 are exact in float, so the comparison below can ask for
    // equality.
    for (size_t v = 0; v < basis.size(); ++v) basis[v] = float(v) * 0.5f - 3.0f;
    const dmap::NodeRowsView B(basis.data(), 9, 4);
    ContactJac out[2];
    const std::vector<int> nodes = {2, 0, 2};
    dmap::DMapRom(0, &B, 30).WriteJacobianSlice(nodes, out);
    EXPECT_EQ(Dofs(out[0]), (std::vector<int>{30, 31, 32, 33}));
    ASSERT_EQ(out[0].numContacts, 3);
    Eigen::Map<const Eigen::Matrix<float, 9, 4, Eigen::RowMajor>> dense(basis.data());
    // Node 2 owns basis rows 6 to 8. Width 34 is the offset 30 plus 4 coordinates, so the last
    // four columns are the reduced ones.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(DenseContactJacobian(out[0], i, 34).rightCols(4) == dense.middleRows(3 * nodes[size_t(i)], 3).cast<double>());
}

// Skin nodes 0..4 follow source nodes 3, none, 1, 3, none with weights per source node.
struct Blend {
    // Both vectors stand before map because members are initialised in declaration order and map's
    // initialiser reads them.
    std::vector<float> weights = {0.0f, 0.25f, 0.0f, 0.5f};
    std::vector<int> sourceOfTarget = {3, -1, 1, 3, -1};
    dmap::DMapBlending map{weights, sourceOfTarget};
};

TEST(DMapBlendingTest, RemapKeepsContactsWithASourceOnceEach) {
    const Blend blend;
    DMapImpl::Remapping remap;
    const std::vector<int> targets = {3, 1, 0, 2};
    blend.map.RemapIndices(targets, remap);
    // Targets 3 and 0 share source 3, which is listed twice, once per contact; target 1 has no
    // source and gets slot -1.
    EXPECT_EQ(std::vector<int>(remap.indsX.begin(), remap.indsX.end()), (std::vector<int>{3, 3, 1}));
    EXPECT_EQ(std::vector<int>(remap.nodeSlots.begin(), remap.nodeSlots.end()), (std::vector<int>{0, -1, 1, 2}));
}

TEST(DMapBlendingTest, BlocksAreTheSourcesScaledByTheirWeight) {
    const Blend blend;
    const std::vector<int> targets = {3, 1, 0, 2};
    DMapImpl::Remapping remap;
    blend.map.RemapIndices(targets, remap);
    for (const bool sharedDofs : {false, true}) {
        ContactJac jacX;
        jacX.Resize(sharedDofs, false, 2, 2, 3);
        for (size_t v = 0; v < jacX.data.valueStorage.size(); ++v) jacX.data.valueStorage[v] = float(v + 1);
        for (size_t d = 0; d < jacX.data.dofStorage.size(); ++d) jacX.data.dofStorage[d] = int(50 + d);
        ContactJac jacY;
        blend.map.PropagateJacobianSlice(remap, targets, jacX, jacY);
        ASSERT_EQ(jacY.numContacts, 4);
        const double w[4] = {0.5, 0.0, 0.5, 0.25};
        // Contact 1 has no source; its slot 0 is a placeholder that the weight 0 cancels. The
        // other weights are powers of two, so the scaled values compare exactly.
        const int slot[4] = {0, 0, 1, 2};
        for (int j = 0; j < 4; ++j)
            EXPECT_TRUE(DenseContactJacobian(jacY, j, 60) == w[j] * DenseContactJacobian(jacX, slot[j], 60)) << j;
        // a contact without source node: zero values on the first DoF row of jacX
        if (!sharedDofs) {
            EXPECT_EQ(std::vector<int>(jacY.data.dofStorage.begin() + 2, jacY.data.dofStorage.begin() + 4), (std::vector<int>{50, 51}));
        }
    }
    test::AssertCapture capture;
    ContactJac jacX, jacY;
    jacX.Resize(false, false, 1, 1, 3);
    // The remapping was built for four targets and is now paired with three.
    blend.map.PropagateJacobianSlice(remap, Span<const int>(targets.data(), 3), jacX, jacY);
    ASSERT_EQ(capture.Reports().size(), 1u);
    EXPECT_EQ(capture.Reports()[0].message, "Sizes of indices don't match");
    EXPECT_EQ(capture.Reports()[0].expression, "indsX.size() == indsY.size()");
}

}  // namespace dmap_deformable_test
}  // namespace tavik
