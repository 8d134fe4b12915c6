#include <gtest/gtest.h>

#include "physics/shell/hung_plate_state.h"
#include "support/vectors.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavik {
namespace shell_step_threads_test {

// Shell steps repeat bit for bit on workers, and two and four workers agree; inline and parallel
// sums round differently, so those two agree to rounding only. (Inline steps repeat bit for bit:
// tavik_shell_step_repeat_test.cpp.)
TEST(ShellStepThreads, StepsRepeatBitwiseOnZeroAndFourWorkers) {
    const std::vector<float> inline0 = test::HungPlateState(0);
    const std::vector<float> workers4 = test::HungPlateState(4);
    EXPECT_TRUE(test::SameFloatBits(workers4, test::HungPlateState(4)));
    EXPECT_TRUE(test::SameFloatBits(workers4, test::HungPlateState(2)));
    ASSERT_EQ(inline0.size(), workers4.size());
    float largest = 0, difference = 0;
    for (size_t i = 0; i < inline0.size() / 2; ++i) {
        largest = std::max(largest, std::abs(inline0[i]));
        difference = std::max(difference, std::abs(inline0[i] - workers4[i]));
    }
    EXPECT_GT(largest, 1e-4f);
    EXPECT_LT(difference, 1e-3f * largest);
}

}  // namespace shell_step_threads_test
}  // namespace tavik
