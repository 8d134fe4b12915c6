// Islands of one box each in contact with the ground are stepped a few together, part by part
// (their first assemblies stage by stage over all of them): bit for bit what each island's own
// step gives, for boxes landing, resting, rocking and still falling, over more islands than one
// group holds, for single- and multi-stage methods, settings that keep the first assembly in the
// solve and a budget too small to converge in.
#include "ground_boxes_scene.h"

namespace tavik::test::tavik_islands_together_test {

using namespace ground_boxes_scene;

TEST(IslandsTogetherTest, StepBitForBitAsEachIslandAlone) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GroundBoxes together(c, false);
        GroundBoxes alone(c, true);
        for (int s = 0; s < 40; ++s) {
            together.Step();
            alone.Step();
            ASSERT_EQ(together.StateBits(), alone.StateBits()) << "step " << s;
        }
        // the low boxes came to rest on the ground, the high ones are still falling
        EXPECT_NEAR(together.Height(0), 0.15f, 5e-3f);
        EXPECT_GT(together.Height(6), 20.0f);
        if (c.maxIter == 1) { EXPECT_GT(together.StepsNotConverged(), 0); }
    }
}

}  // namespace tavik::test::tavik_islands_together_test
