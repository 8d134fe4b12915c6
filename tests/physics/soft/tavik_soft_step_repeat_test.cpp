#include <gtest/gtest.h>

#include "physics/soft/hung_cube_state.h"
#include "support/vectors.h"

#include <vector>

namespace tavik {
namespace soft_step_repeat_test {

// Inline soft steps repeat bit for bit (on workers: tavik_soft_step_threads_test.cpp).
TEST(SoftStepRepeat, InlineStepsRepeatBitwise) {
    const std::vector<float> first = test::HungCubeState(0);
    EXPECT_TRUE(test::SameFloatBits(first, test::HungCubeState(0)));
}

}  // namespace soft_step_repeat_test
}  // namespace tavik
