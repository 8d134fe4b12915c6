#include <tavik_core/fiber/task_function.h>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <utility>

namespace tavik::fiber {
namespace task_function_test {

// Counts live copies of itself through a shared counter, and calls of itself.
struct Tracked {
    std::shared_ptr<int> live;
    int* calls;
    Tracked(std::shared_ptr<int> counter, int* c) : live(std::move(counter)), calls(c) { ++*live; }
    Tracked(const Tracked& o) : live(o.live), calls(o.calls) { ++*live; }
    Tracked(Tracked&& o) noexcept : live(o.live), calls(o.calls) { ++*live; }
    ~Tracked() { --*live; }
    void operator()() const { ++*calls; }
};

// The same with a payload too big for the buffer.
struct BigTracked : Tracked {
    using Tracked::Tracked;
    std::array<char, TaskFunction::kInlineSize> payload{};
};

static_assert(TaskFunction::kStoredInline<Tracked>);
static_assert(!TaskFunction::kStoredInline<BigTracked>);

template <typename T>
class TaskFunctionTest : public testing::Test {};
using Callables = testing::Types<Tracked, BigTracked>;
TYPED_TEST_SUITE(TaskFunctionTest, Callables);

// Copies, moves, assignments and destruction keep exactly one live callable per non-empty
// TaskFunction, in the buffer and on the heap alike, and each call reaches the callable.
TYPED_TEST(TaskFunctionTest, KeepsOneLiveCallablePerFunction) {
    auto live = std::make_shared<int>(0);
    int calls = 0;
    {
        TaskFunction a{TypeParam(live, &calls)};
        EXPECT_EQ(*live, 1);
        TaskFunction b = a;
        EXPECT_EQ(*live, 2);
        TaskFunction c = std::move(a);
        EXPECT_FALSE(a);
        EXPECT_EQ(*live, 2);
        b();
        c();
        EXPECT_EQ(calls, 2);
        b = std::move(c);
        EXPECT_FALSE(c);
        EXPECT_EQ(*live, 1);
        c = b;
        EXPECT_EQ(*live, 2);
        const TaskFunction& self = c;
        c = self;
        EXPECT_EQ(*live, 2);
        c = TaskFunction();
        EXPECT_EQ(*live, 1);
        b();
        EXPECT_EQ(calls, 3);
    }
    EXPECT_EQ(*live, 0);
}

TEST(TaskFunctionTest, EmptyCallablesGiveAnEmptyFunction) {
    EXPECT_FALSE(TaskFunction());
    EXPECT_FALSE(TaskFunction(std::function<void()>()));
    void (*none)() = nullptr;
    EXPECT_FALSE(TaskFunction(none));
    int calls = 0;
    TaskFunction wrapped(std::function<void()>([&calls] { ++calls; }));
    ASSERT_TRUE(wrapped);
    wrapped();
    EXPECT_EQ(calls, 1);
}

// A mutable callable keeps its state between calls, and a copy starts from the state copied.
TEST(TaskFunctionTest, MutableStateStaysWithItsFunction) {
    int seen = 0;
    TaskFunction f([n = 0, &seen]() mutable { seen = ++n; });
    f();
    f();
    EXPECT_EQ(seen, 2);
    TaskFunction g = f;
    g();
    EXPECT_EQ(seen, 3);
    f();
    EXPECT_EQ(seen, 3);
}

}  // namespace task_function_test
}  // namespace tavik::fiber
