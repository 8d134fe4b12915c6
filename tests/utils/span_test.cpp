/*
 * Checks a non-owning view made of a pointer and a length. The static assertions fix which
 * conversions must not compile: gaining write access, viewing derived objects as bases, or writing
 * to a temporary container. The tests then build views over each kind of contiguous storage and
 * compare addresses as well as values, so a view that copied its elements would fail.
 */
#include <gtest/gtest.h>
#include <tavik/dynamic_array.h>
#include <tavik/nd_array.h>
#include <tavik/span.h>

#include <array>
#include <numeric>
#include <vector>

namespace tavik {
namespace span_test {

static_assert(std::is_trivially_copyable_v<Span<const float>>);
static_assert(sizeof(Span<int>) == 2 * sizeof(void*));
// views never add write access, and never view an element array through a base type
static_assert(!std::is_constructible_v<Span<int>, const std::vector<int>&>);
static_assert(!std::is_constructible_v<Span<int>, const DynamicArray<int>&>);
static_assert(!std::is_convertible_v<Span<const int>, Span<int>>);
struct Base {
    int a;
};
struct Derived : Base {
    int b;
};
// Stepping through Derived objects by sizeof(Base) would go astray: Derived holds two ints and
// Base one, so element 1 of such a view would read b of element 0.
static_assert(!std::is_constructible_v<Span<Base>, std::vector<Derived>&>);
// a temporary container may only back a view of const elements
static_assert(!std::is_constructible_v<Span<int>, std::vector<int>&&>);
static_assert(std::is_constructible_v<Span<const int>, std::vector<int>&&>);
// A temporary Span owns no elements, so a view taken from it stays valid and may keep write
// access.
static_assert(std::is_constructible_v<Span<int>, Span<int>&&>);

template <typename T, typename C>
void ExpectViews(Span<T> span, const C& container) {
    EXPECT_EQ(span.data(), std::data(container));
    EXPECT_EQ(span.size(), std::size(container));
    EXPECT_EQ(span.end() - span.begin(), static_cast<ptrdiff_t>(std::size(container)));
}

TEST(SpanTest, ViewsEveryContiguousContainer) {
    DynamicArray<int> array(4);
    std::vector<int> vector(3);
    std::array<int, 5> fixed{};
    int cArray[2] = {};
    NdArray<int, 6> nd{};
    ExpectViews(Span<int>(array), array);
    ExpectViews(Span<int>(vector), vector);
    ExpectViews(Span<int>(fixed), fixed);
    ExpectViews(Span<int>(cArray), cArray);
    ExpectViews(Span<int>(nd), nd);
    ExpectViews(Span<const int>(std::as_const(array)), array);
    // The const here covers the view object only, so a Span<const int> is built from a const view
    // of mutable elements.
    const Span<int> mutableView(vector);
    ExpectViews(Span<const int>(mutableView), vector);
    const Span<int> tail(vector.data() + 1, 2);
    EXPECT_EQ(tail.data(), vector.data() + 1);
    EXPECT_EQ(tail.size(), 2u);
}

TEST(SpanTest, DefaultIsEmpty) {
    const Span<float> span;
    EXPECT_TRUE(span.empty());
    EXPECT_EQ(span.size(), 0u);
    EXPECT_EQ(span.begin(), span.end());
}

TEST(SpanTest, WritesGoToTheViewedElements) {
    std::vector<int> values(4);
    const Span<int> span(values);
    span[2] = 7;
    // With four values, subspan(3) covers index 3 alone.
    for (int& v : span.subspan(3)) v = 9;
    EXPECT_EQ(values, (std::vector<int>{0, 0, 7, 9}));
}

TEST(SpanTest, SubspanSelectsRange) {
    struct Case {
        size_t offset;
        size_t count;  // SIZE_MAX: to the end
        std::vector<int> expected;
    };
    const Case kCases[] = {
        {0, SIZE_MAX, {0, 1, 2, 3, 4}}, {2, SIZE_MAX, {2, 3, 4}}, {5, SIZE_MAX, {}},
        {1, 3, {1, 2, 3}},              {4, 1, {4}},              {3, 0, {}},
    };
    std::array<int, 5> values;
    std::iota(values.begin(), values.end(), 0);
    const Span<const int> span(values);
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.offset << ", " << c.count);
        // Without a count, the one-argument call is used, so both forms of subspan are exercised.
        const Span<const int> sub = c.count == SIZE_MAX ? span.subspan(c.offset) : span.subspan(c.offset, c.count);
        EXPECT_EQ(std::vector<int>(sub.begin(), sub.end()), c.expected);
        // Empty results keep their position too: offset 5 must point one past the last element.
        EXPECT_EQ(sub.data(), values.data() + c.offset);
    }
}

TEST(SpanTest, IsizeGivesCountAsInt) {
    const std::vector<double> vector(7);
    const float cArray[3] = {};
    const DynamicArray<char> array(11);
    static_assert(std::is_same_v<decltype(isize(vector)), int>);
    EXPECT_EQ(isize(vector), 7);
    EXPECT_EQ(isize(cArray), 3);
    EXPECT_EQ(isize(array), 11);
    EXPECT_EQ(isize(Span<const char>(array).subspan(4)), 7);
    // A static_assert needs a constant expression, so isize must also stay constexpr.
    static_assert(isize(std::array<int, 4>{}) == 4);
}

}  // namespace span_test
}  // namespace tavik
