/*
 * Checks the skinning maps, dense and sparse, by comparing written slices with the source matrices
 * and propagated ones with bone blends computed in Eigen. In the dense map, writing copies
 * skeleton columns into the map's own slice, while propagation multiplies an incoming Jacobian by
 * each node's weighted sum of bone rotations; the <false> form does just the first. One test runs
 * both steps through a DMap chain ending in a deformable body. The sparse map is tested on
 * writing, where nodes of unequal entry counts have to share one block width.
 */
#include "dmap_test_helpers.h"

#include <gtest/gtest.h>
#include <support/assert_capture.h>
#include <tavik_core/contact/dmap/dmap_deformable.h>
#include <tavik_core/contact/dmap/dmap_skinning.h>

#include <vector>

namespace tavik {
namespace dmap_skinning_test {

using namespace dmap_test_helpers;
using dmap::DMapImpl;

std::vector<int> Dofs(const ContactJac& jac) { return {jac.data.dofStorage.begin(), jac.data.dofStorage.end()}; }

// A four-node skin over a skeleton of five DoFs: J(3n + a, c) = 10n + a + c / 10.
struct Skin {
    // Row-major, three rows per node and five columns. The value names its place: node 3,
    // component 1, column 4 is row 10, index 54, and holds 31.4.
    std::vector<float> jacobian = std::vector<float>(12 * 5);
    // Deliberately unsorted; the slice must keep this order, so an offset of 20 gives the DoF row
    // 24, 21, 22.
    std::vector<int> columns = {4, 1, 2};
    dmap::NodeRowsView J;
    Skin() {
        for (int r = 0; r < 12; ++r)
            for (int c = 0; c < 5; ++c) jacobian[size_t(5 * r + c)] = float(10 * (r / 3) + r % 3) + float(c) / 10.0f;
        J.Reset(jacobian.data(), 12, 5);
    }
};

TEST(DMapSkinningTest, WritesTheListedColumnsOfEachContactsNodeOverOneRow) {
    const Skin skin;
    const std::vector<int> nodes = {3, 1, 3};
    // scattered columns, and runs read four at a time with and without a tail
    const std::vector<int> runs[] = {{0, 1, 2, 3, 4}, {1, 2, 3, 4}};
    for (const std::vector<int>& columns : {skin.columns, runs[0], runs[1]}) {
        SCOPED_TRACE(testing::Message() << columns.size() << " columns from " << columns[0]);
        const dmap::DMapSkinning<false> map(1, skin.J, columns, 20);
        ContactJac out[2];
        FillSentinel(out[0]);
        map.WriteJacobianSlice(nodes, out);
        EXPECT_TRUE(IsSentinel(out[0]));
        std::vector<int> dofs;
        for (const int c : columns) dofs.push_back(20 + c);
        EXPECT_EQ(Dofs(out[1]), dofs);
        ASSERT_EQ(out[1].numContacts, 3);
        // The copy changes layout: a node's three components lie a full row apart in the source
        // but side by side in the slice. With columns 4, 1, 2, contact 1 (node 1), first column,
        // component 2 goes from source index 5 · 5 + 4 = 29 to slice index 3 · 3 + 2 = 11, value
        // 12.4.
        ASSERT_EQ(out[1].data.valueStorage.size(), 9 * columns.size());
        // block (i, e) holds the node's three rows at column e, copied
        for (size_t i = 0; i < 3; ++i)
            for (size_t e = 0; e < columns.size(); ++e)
                for (int a = 0; a < 3; ++a)
                    EXPECT_EQ(out[1].data.valueStorage[3 * (i * columns.size() + e) + size_t(a)],
                              skin.jacobian[size_t(5 * (3 * nodes[i] + a) + columns[e])])
                        << i << " " << e << " " << a;
    }
    const dmap::DMapSkinning<false> map(1, skin.J, skin.columns, 20);
    ContactJac out[2];
    map.WriteJacobianSlice(nodes, out);
    // two contacts on one node get the same blocks
    EXPECT_TRUE(DenseContactJacobian(out[1], 0, 25) == DenseContactJacobian(out[1], 2, 25));
    // the plain form propagates nothing, and an empty indsY writes nothing
    ContactJac jacX, jacY;
    jacX.Resize(false, false, 1, 1, 3);
    FillSentinel(jacY);
    DMapImpl::Remapping remap;
    map.PropagateJacobianSlice(remap, nodes, jacX, jacY);
    EXPECT_TRUE(IsSentinel(jacY));
    ContactJac untouched[2];
    FillSentinel(untouched[1]);
    map.WriteJacobianSlice({}, untouched);
    EXPECT_TRUE(IsSentinel(untouched[1]));
}

TEST(DMapSkinningTest, PropagationBlendsTheBoneRotations) {
    const Skin skin;
    // node 0: bones 0, 1 with weights 1 and 1 (sum 2); node 1: bone 1 with weight 0.25 and bone 0 with 0;
    // node 2: bone 0 twice, weights 1 and 0; node 3: bone 1 twice, halves
    SkinningData data;
    data.weightsPerNode = 2;
    // Node n owns entries 2n and 2n + 1 here and in the weights. Repeated bones and zero weights
    // are both valid, and their contributions simply add up.
    data.indices = std::vector<int32_t>{0, 1, 1, 0, 0, 0, 1, 1};
    data.weights = std::vector<float>{1.0f, 1.0f, 0.25f, 0.0f, 1.0f, 0.0f, 0.5f, 0.5f};
    const Eigen::Matrix3d R0 = Eigen::Matrix3d::Identity(), R1 = RotationMatrix({0.2f, 0.1f, -0.3f, 0.9f});
    const std::vector<dmap::Rows3x4> bones = {ToCollider(R0), ToCollider(R1)};
    const dmap::DMapSkinning<true> map(1, skin.J, skin.columns, 0, &data, bones);
    const std::vector<int> nodes = {0, 1, 2, 3};
    DMapImpl::Remapping remap;
    // The remapping has to be filled for the same nodes before propagation, which takes both.
    map.RemapIndices(nodes, remap);
    for (const bool sharedValues : {false, true}) {
        ContactJac jacX;
        // With shared values, the four contacts read one common input block. The output still
        // needs a block per contact, because every node blends its bones differently.
        jacX.Resize(true, sharedValues, 2, 2, 4);
        for (size_t v = 0; v < jacX.data.valueStorage.size(); ++v) jacX.data.valueStorage[v] = float(v % 5) - 1.5f;
        jacX.data.dofStorage[0] = 8;
        jacX.data.dofStorage[1] = 9;
        ContactJac jacY;
        map.PropagateJacobianSlice(remap, nodes, jacX, jacY);
        EXPECT_FALSE(jacY.sharedValues);
        EXPECT_EQ(Dofs(jacY), (std::vector<int>{8, 9}));
        // Weights are applied as given, never normalised: node 0 gets the plain sum R0 + R1 and
        // node 1 a quarter of R1.
        const Eigen::Matrix3d blends[4] = {R0 + R1, 0.25 * R1, R0, R1};
        for (int i = 0; i < 4; ++i)
            EXPECT_LT((DenseContactJacobian(jacY, i, 10) - blends[i] * DenseContactJacobian(jacX, i, 10)).cwiseAbs().maxCoeff(), 1e-5);
    }
}

TEST(DMapSkinningTest, WeightsOfOneAndOneDoubleARestPositionThroughTheChain) {
    // an identity skeleton over a soft body: weights 1 + 1 on identity bones give twice the nodal block
    const Skin skin;
    SkinningData data;
    data.weightsPerNode = 2;
    data.indices = std::vector<int32_t>(8, 0);
    data.weights = std::vector<float>(8, 1.0f);
    const std::vector<dmap::Rows3x4> bones = {ToCollider(Eigen::Matrix3d::Identity())};
    const dmap::DMapSkinning<true> skinning(1, skin.J, skin.columns, 40, &data, bones);
    const dmap::DMapDeformable<3> nodes(0, 0);
    ContactJac out[2];
    const std::vector<int> contacts = {2, 3};
    // One call fills both slices: the skinning map writes slice 1 and passes its scaled Jacobian
    // on to the nodal map, which writes slice 0.
    dmap::DMap(skinning, nodes).GetJac(contacts, out);
    // Contact 0 is node 2, whose DoFs are 6 to 8. The sum 1 + 1 is exact in float, so the block
    // can be compared without a tolerance.
    EXPECT_TRUE(DenseContactJacobian(out[0], 0, 12).middleCols(6, 3) == 2.0 * Eigen::Matrix3d::Identity());
    EXPECT_EQ(Dofs(out[0]), (std::vector<int>{6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(Dofs(out[1]), (std::vector<int>{44, 41, 42}));
}

TEST(DMapSparseSkinningTest, RowsArePaddedToTheWidestNodeAtTheRodsOwnDofs) {
    // node 0: 2 entries, node 1: 5 entries, node 2: none
    const std::vector<int> rowOffsets = {0, 2, 7, 7};
    const std::vector<int> columnNumbers = {3, 1, 0, 1, 2, 3, 4};
    std::vector<NdArray<float, 3>> values;
    // Entry e holds (e + 1, −e, 0.5), so a value read from the wrong entry is recognisable.
    for (int e = 0; e < 7; ++e) values.push_back({float(e + 1), float(-e), 0.5f});
    const dmap::DMapSparseSkinning map(0, 16, {5, rowOffsets, columnNumbers, values});
    ContactJac out[2];
    const std::vector<int> nodes = {0, 1, 2};
    map.WriteJacobianSlice(nodes, out);
    ASSERT_EQ(out[0].numValueCols, 5);
    // Five DoFs per contact. Node 0 has 16 + 3 and 16 + 1, then repeats its first DoF, 19, as
    // padding; node 2 has no entry to repeat and uses the offset 16. Padding columns carry zeros,
    // so adding them into a valid DoF changes nothing.
    EXPECT_EQ(Dofs(out[0]), (std::vector<int>{19, 17, 19, 19, 19, 16, 17, 18, 19, 20, 16, 16, 16, 16, 16}));
    const std::vector<float> v(out[0].data.valueStorage.begin(), out[0].data.valueStorage.end());
    EXPECT_EQ(std::vector<float>(v.begin(), v.begin() + 6), (std::vector<float>{1, 0, 0.5f, 2, -1, 0.5f}));
    // Floats 6 to 14 are node 0's three padding columns; those from 30 on are the whole block of
    // node 2.
    EXPECT_EQ(std::vector<float>(v.begin() + 6, v.begin() + 15), std::vector<float>(9, 0.0f));
    EXPECT_EQ(std::vector<float>(v.begin() + 30, v.end()), std::vector<float>(15, 0.0f));
    // a node outside the rows counts as one without entries; an empty indsY writes nothing
    const std::vector<int> outside = {1, 9};
    map.WriteJacobianSlice(outside, out);
    // Contact 1 starts at position 5 of the DoF storage. Node 9 lies beyond the three rows and
    // gets the same padding as node 2, without reading past the offsets.
    EXPECT_EQ(std::vector<int>(out[0].data.dofStorage.begin() + 5, out[0].data.dofStorage.end()), std::vector<int>(5, 16));
    FillSentinel(out[0]);
    map.WriteJacobianSlice({}, out);
    EXPECT_TRUE(IsSentinel(out[0]));
}

}  // namespace dmap_skinning_test
}  // namespace tavik
