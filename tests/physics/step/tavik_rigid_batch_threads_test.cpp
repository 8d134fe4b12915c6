// The eight-lane solve of free rigid bodies on four workers: against the per-island solve,
// repeated, and the same bits as without workers.
#include "rigid_lane_scenes.h"

namespace tavik::test::tavik_rigid_batch_threads_test {

using namespace rigid_lane_scenes;

TEST(RigidBatchThreadsTest, AgreesWithThePerIslandSolveForEveryMethodAndSpin) { ExpectBatchAgreesWithPerIsland(4); }

TEST(RigidBatchThreadsTest, FastTurnsAndBodiesNearRestAgreeWithThePerIslandSolve) {
    ExpectFastTurnsAndRestAgree(4);
}

TEST(RigidBatchThreadsTest, AContactBodyBesideTheBatchTakesThePerIslandSolve) { ExpectContactBesideBatchAgrees(4); }

TEST(RigidBatchThreadsTest, RepeatsBitForBit) { ExpectBatchRepeats(4); }

TEST(RigidBatchThreadsTest, StageStatisticsFollowAChangeOfMethod) { ExpectStageStatisticsFollowTheMethod(4); }

TEST(RigidBatchThreadsTest, ARemovedBodyLeavesTheOthersBits) { ExpectRemovalLeavesTheOthersBits(4); }

TEST(RigidBatchThreadsTest, ARemovedStaticLeavesTheBoxesBits) { ExpectStaticRemovalLeavesTheBoxesBits(4); }

TEST(RigidBatchThreadsTest, FreeBoxesStepAsBesideAStatic) {
    for (const int count : {19, 300}) ExpectFreeBoxesStepAsBesideAStatic(4, count, 20);
}

TEST(RigidBatchThreadsTest, OneIslandOfFreeBodiesAgreesWithItsPerIslandSolve) {
    ExpectOneIslandAgreesWithPerIsland(4);
}

// the batches of one island spread over the workers, its statistics summed in batch order
TEST(RigidBatchThreadsTest, OneIslandOnFourWorkersGivesTheBitsOfNone) {
    LaneScene serial({IntegrationMethod::BDF2, 0, false, 2.0f, false, true});
    LaneScene parallel({IntegrationMethod::BDF2, 4, false, 2.0f, false, true});
    for (LaneScene* scene : {&serial, &parallel})
        for (int i = 0; i < 37; ++i) scene->Add(i);
    for (int s = 0; s < 50; ++s) {
        serial.Step();
        parallel.Step();
        ASSERT_EQ(serial.StateBits(), parallel.StateBits()) << "step " << s;
        ASSERT_EQ(serial.Statuses(), parallel.Statuses()) << "step " << s;
        ASSERT_EQ(serial.Stats().residualNorm, parallel.Stats().residualNorm) << "step " << s;
    }
}

// a lane's result depends on nothing but its body, so the worker count changes no bit either; with
// enough bodies the per-body passes before and after the solve are cut into chunks over the workers too
TEST(RigidBatchThreadsTest, FourWorkersGiveTheBitsOfNone) {
    const struct {
        int bodies;
        int steps;
    } cases[] = {{37, 50}, {300, 20}};
    for (const auto& c : cases) {
        LaneScene serial({IntegrationMethod::BDF2, 0, false, 2.0f});
        LaneScene parallel({IntegrationMethod::BDF2, 4, false, 2.0f});
        for (LaneScene* scene : {&serial, &parallel})
            for (int i = 0; i < c.bodies; ++i) scene->Add(i);
        for (int s = 0; s < c.steps; ++s) {
            serial.Step();
            parallel.Step();
            ASSERT_EQ(serial.StateBits(), parallel.StateBits()) << c.bodies << " bodies, step " << s;
        }
    }
}

}  // namespace tavik::test::tavik_rigid_batch_threads_test
