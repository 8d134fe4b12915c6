// Islands of one box each stepped a few together on four workers: the bits of each island stepped
// alone without workers, converged and stopped at one iteration (the serial test has the methods).
#include "ground_boxes_scene.h"

namespace tavik::test::tavik_islands_together_threads_test {

using namespace ground_boxes_scene;

TEST(IslandsTogetherThreadsTest, OnFourWorkersStepBitForBitAsEachIslandAloneWithout) {
    for (const Case& c : {Case{"backward Euler", IntegrationMethod::BackwardEuler},
                          Case{"one iteration", IntegrationMethod::BackwardEuler, 0, 1}}) {
        SCOPED_TRACE(c.name);
        GroundBoxes together(c, false, 4);
        GroundBoxes alone(c, true, 0);
        for (int s = 0; s < 40; ++s) {
            together.Step();
            alone.Step();
            ASSERT_EQ(together.StateBits(), alone.StateBits()) << "step " << s;
        }
    }
}

}  // namespace tavik::test::tavik_islands_together_threads_test
