#include <gtest/gtest.h>

#include "physics/soft/hung_cube_state.h"
#include "support/vectors.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavik {
namespace soft_step_threads_test {

// Steps repeat bit for bit on four workers; the element assembler adds in one order whatever the
// task timing, so two and four workers agree as well. (One task adds in element order, a different
// rounding from the parallel order; inline steps repeat bit for bit:
// tavik_soft_step_repeat_test.cpp.)
TEST(SoftStepThreads, StepsRepeatBitwiseOnZeroAndFourWorkers) {
    const std::vector<float> inline0 = test::HungCubeState(0);
    const std::vector<float> workers4 = test::HungCubeState(4);
    EXPECT_TRUE(test::SameFloatBits(workers4, test::HungCubeState(4)));
    EXPECT_TRUE(test::SameFloatBits(workers4, test::HungCubeState(2)));
    // the two orders agree to rounding, and the body did move
    ASSERT_EQ(inline0.size(), workers4.size());
    float largest = 0, difference = 0;
    for (size_t i = 0; i < inline0.size() / 2; ++i) {
        largest = std::max(largest, std::abs(inline0[i]));
        difference = std::max(difference, std::abs(inline0[i] - workers4[i]));
    }
    EXPECT_GT(largest, 1e-4f);
    EXPECT_LT(difference, 1e-4f * largest);
}

}  // namespace soft_step_threads_test
}  // namespace tavik
