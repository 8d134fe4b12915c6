#include <tavik_core/fiber/detail/ring_queue.h>

#include <gtest/gtest.h>

#include <deque>
#include <memory>

namespace tavik::fiber::detail {
namespace ring_queue_test {

// pushes and pops in a pattern that wraps the ring and grows it while wrapped, against std::deque
TEST(RingQueueTest, KeepsFirstInFirstOutThroughWrapAndGrowth) {
    RingQueue<std::unique_ptr<int>> queue;
    std::deque<int> reference;
    int next = 0;
    const int pattern[][2] = {{10, 7}, {10, 9}, {30, 20}, {5, 12}, {100, 50}, {0, 57}};
    for (const auto& [numPush, numPop] : pattern) {
        for (int i = 0; i < numPush; ++i) {
            queue.push(std::make_unique<int>(next));
            reference.push_back(next++);
        }
        ASSERT_EQ(queue.size(), reference.size());
        for (int i = 0; i < numPop; ++i) {
            std::unique_ptr<int> value = queue.pop();
            ASSERT_NE(value, nullptr);
            EXPECT_EQ(*value, reference.front());
            reference.pop_front();
        }
        ASSERT_EQ(queue.size(), reference.size());
    }
    EXPECT_TRUE(queue.empty());
}

}  // namespace ring_queue_test
}  // namespace tavik::fiber::detail
