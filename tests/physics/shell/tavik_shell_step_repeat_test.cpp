#include <gtest/gtest.h>

#include "physics/shell/hung_plate_state.h"
#include "support/vectors.h"

#include <vector>

namespace tavik {
namespace shell_step_repeat_test {

// Inline shell steps repeat bit for bit (on workers: tavik_shell_step_threads_test.cpp).
TEST(ShellStepRepeat, InlineStepsRepeatBitwise) {
    const std::vector<float> first = test::HungPlateState(0);
    EXPECT_TRUE(test::SameFloatBits(first, test::HungPlateState(0)));
}

}  // namespace shell_step_repeat_test
}  // namespace tavik
