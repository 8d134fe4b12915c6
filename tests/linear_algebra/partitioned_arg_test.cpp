// The row blocks of the blocked factorizations: full blocks and the one partial block, forward
// from the top and backward from the bottom.
#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/partitioned_arg.h>

#include <string>
#include <vector>

namespace tavik::test {
namespace partitioned_arg_test {

// "start:end" of every block visited, a partial block marked with '*'.
template <int B, bool Forward>
std::vector<std::string> Blocks(int n) {
    std::vector<std::string> visited;
    int arg = 0;
    const auto step = [&](auto block) {
        EXPECT_EQ(&block.arg, &arg);
        EXPECT_EQ(block.total, n);
        if constexpr (decltype(block)::kBlockSize != -1) {
            EXPECT_EQ(block.size, B);
        }
        visited.push_back(std::to_string(block.start) + ":" + std::to_string(block.End()) +
                          (decltype(block)::kBlockSize == -1 ? "*" : ""));
    };
    if constexpr (Forward) {
        blocking::ForwardPartition<B>(n, step, arg);
    } else {
        blocking::BackwardPartition<B>(n, step, arg);
    }
    return visited;
}

using Strings = std::vector<std::string>;

TEST(PartitionedArg, ForwardTakesFullBlocksThenTheRest) {
    EXPECT_EQ((Blocks<24, true>(0)), Strings{});
    EXPECT_EQ((Blocks<24, true>(3)), Strings{"0:3*"});
    EXPECT_EQ((Blocks<24, true>(24)), Strings{"0:24"});
    EXPECT_EQ((Blocks<24, true>(25)), (Strings{"0:24", "24:25*"}));
    EXPECT_EQ((Blocks<24, true>(49)), (Strings{"0:24", "24:48", "48:49*"}));
    EXPECT_EQ((Blocks<4, true>(9)), (Strings{"0:4", "4:8", "8:9*"}));
}

TEST(PartitionedArg, BackwardTakesFullBlocksFromTheEndThenTheTop) {
    EXPECT_EQ((Blocks<24, false>(0)), Strings{});
    EXPECT_EQ((Blocks<24, false>(3)), Strings{"0:3*"});
    EXPECT_EQ((Blocks<24, false>(48)), (Strings{"24:48", "0:24"}));
    EXPECT_EQ((Blocks<24, false>(25)), (Strings{"1:25", "0:1*"}));
    EXPECT_EQ((Blocks<4, false>(9)), (Strings{"5:9", "1:5", "0:1*"}));
}

}  // namespace partitioned_arg_test
}  // namespace tavik::test
