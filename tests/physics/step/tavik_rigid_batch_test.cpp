// The eight-lane solve of free rigid bodies without workers: against the per-island solve, and
// repeated.
#include "rigid_lane_scenes.h"

namespace tavik::test::tavik_rigid_batch_test {

using namespace rigid_lane_scenes;

TEST(RigidBatchTest, AgreesWithThePerIslandSolveForEveryMethodAndSpin) { ExpectBatchAgreesWithPerIsland(0); }

TEST(RigidBatchTest, BodiesWhoseInertiaHasProductsAgreeWithThePerIslandSolve) {
    ExpectBatchAgreesWithPerIsland(0, true);
}

TEST(RigidBatchTest, FastTurnsAndBodiesNearRestAgreeWithThePerIslandSolve) { ExpectFastTurnsAndRestAgree(0); }

TEST(RigidBatchTest, AContactBodyBesideTheBatchTakesThePerIslandSolve) { ExpectContactBesideBatchAgrees(0); }

TEST(RigidBatchTest, RepeatsBitForBit) { ExpectBatchRepeats(0); }

TEST(RigidBatchTest, StageStatisticsFollowAChangeOfMethod) { ExpectStageStatisticsFollowTheMethod(0); }

TEST(RigidBatchTest, ARemovedBodyLeavesTheOthersBits) { ExpectRemovalLeavesTheOthersBits(0); }

TEST(RigidBatchTest, ARemovedStaticLeavesTheBoxesBits) { ExpectStaticRemovalLeavesTheBoxesBits(0); }

TEST(RigidBatchTest, OneIslandOfFreeBodiesAgreesWithItsPerIslandSolve) {
    ExpectOneIslandAgreesWithPerIsland(0);
}

}  // namespace tavik::test::tavik_rigid_batch_test
