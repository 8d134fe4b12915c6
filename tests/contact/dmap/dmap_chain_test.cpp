/*
 * Runs whole chains of contact maps from the shared scene and checks the Jacobian slices they
 * write. For each chain kind the slices are made dense and compared with finite differences of the
 * scene's contact points; then the same Evaluate call is tried with no indices and repeated, and
 * one kind is scaled up to thousands of contacts. One test needs no scene: it sets a chain of a
 * single map beside a direct call of that map.
 */
#include "dmap_chain_scene.h"
#include "dmap_test_helpers.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavik {
namespace dmap_chain_test {

using namespace dmap_test_helpers;
using namespace dmap_chain_scene;

TEST(DMapChainTest, EveryChainEqualsFiniteDifferencesOfItsContactPoints) {
    const ChainScene scene;
    for (const ChainKind kind : kAllChainKinds) {
        ContactJac out[2];
        scene.Evaluate(kind, out);
        EXPECT_LT((scene.Dense(kind, out) - scene.Differences(kind)).cwiseAbs().maxCoeff(), 2e-4) << ChainName(kind);
        // A chain need not write both slices; one it leaves alone keeps its zero contact count and
        // is passed over.
        for (const ContactJac& slice : out)
            if (slice.numContacts != 0) {
                EXPECT_EQ(slice.numContacts, int(scene.samples.size())) << ChainName(kind);
            }
    }
}

TEST(DMapChainTest, EmptyIndicesChangeNoSlice) {
    const ChainScene scene;
    for (const ChainKind kind : kAllChainKinds) {
        ContactJac out[2];
        FillSentinel(out[0]);
        FillSentinel(out[1]);
        // Sentinel content reveals an untouched slice, which a zero contact count could not tell
        // from one resized to nothing.
        scene.Evaluate(kind, out, {});
        EXPECT_TRUE(IsSentinel(out[0]) && IsSentinel(out[1])) << ChainName(kind);
    }
}

TEST(DMapChainTest, TheSameCallTwiceGivesTheSameSlices) {
    const ChainScene scene;
    for (const ChainKind kind : kAllChainKinds) {
        ContactJac first[2], second[2];
        scene.Evaluate(kind, first);
        scene.Evaluate(kind, second);
        // Exact float equality, not a tolerance: nothing left over from the first call may reach
        // the second result.
        for (int s = 0; s < 2; ++s) {
            EXPECT_EQ(std::vector<float>(first[s].data.valueStorage.begin(), first[s].data.valueStorage.end()),
                      std::vector<float>(second[s].data.valueStorage.begin(), second[s].data.valueStorage.end()));
            EXPECT_EQ(std::vector<int>(first[s].data.dofStorage.begin(), first[s].data.dofStorage.end()),
                      std::vector<int>(second[s].data.dofStorage.begin(), second[s].data.dofStorage.end()));
        }
    }
}

TEST(DMapChainTest, AOneMapChainIsThatMap) {
    // Four DoFs per node from offset 7: node 3 gives 19, 20, 21 and node 1 gives 11, 12, 13.
    const dmap::DMapDeformable<4> nodes(0, 7);
    const std::vector<int> indsY = {3, 1};
    ContactJac direct[2], chained[2];
    nodes.WriteJacobianSlice(indsY, direct);
    dmap::DMap(nodes).GetJac(indsY, chained);
    EXPECT_EQ(std::vector<int>(direct[0].data.dofStorage.begin(), direct[0].data.dofStorage.end()),
              std::vector<int>(chained[0].data.dofStorage.begin(), chained[0].data.dofStorage.end()));
    EXPECT_EQ(chained[1].numContacts, 0);
}

TEST(DMapChainTest, ManyContactsSpillTheScratchToTheHeapAndStillAgree) {
    // 3000 contacts on a strip: the temporaries outgrow the stack block of every level
    ChainScene scene;
    scene.samples.clear();
    for (int i = 0; i < 3000; ++i) scene.samples.push_back(i % int(3 * scene.triangles.size()));
    scene.toCollider.assign(scene.samples.size(), scene.toCollider[0]);
    ContactJac out[2];
    scene.Evaluate(ChainKind::BlendedSoft, out);
    ASSERT_EQ(out[0].numContacts, 3000);
    // contacts with the same sample index get identical blocks
    const Eigen::MatrixXd J = scene.Dense(ChainKind::BlendedSoft, out);
    // Rows 27 to 29 are contact 9, whose sample is 9 modulo three times the triangle count: 0,
    // like contact 0, if that count is 3.
    EXPECT_TRUE(J.middleRows(0, 3) == J.middleRows(3 * 9, 3));
}

}  // namespace dmap_chain_test
}  // namespace tavik
