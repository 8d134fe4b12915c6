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

// room reserved while the ring wraps keeps the order, and pushes up to it do not grow the ring
TEST(RingQueueTest, ReservedRoomKeepsTheOrderAndHoldsThatManyElements) {
    RingQueue<std::unique_ptr<int>> queue;
    for (int i = 0; i < 16; ++i) queue.push(std::make_unique<int>(i));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(*queue.pop(), i);
    for (int i = 16; i < 24; ++i) queue.push(std::make_unique<int>(i));
    ASSERT_EQ(queue.capacity(), 16u);
    queue.reserve(100);
    EXPECT_EQ(queue.capacity(), 128u);
    queue.reserve(20);
    EXPECT_EQ(queue.capacity(), 128u);
    for (int i = 24; i < 10 + 128; ++i) queue.push(std::make_unique<int>(i));
    EXPECT_EQ(queue.size(), 128u);
    EXPECT_EQ(queue.capacity(), 128u);
    for (int i = 10; i < 10 + 128; ++i) EXPECT_EQ(*queue.pop(), i);
    EXPECT_TRUE(queue.empty());
}

}  // namespace ring_queue_test
}  // namespace tavik::fiber::detail
