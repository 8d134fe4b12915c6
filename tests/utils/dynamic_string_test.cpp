/*
 * Checks which allocator StlAllocator and DynamicString use and what they ask of it. Each test
 * passes in a CountingAllocator, then compares the list of calls it recorded, or compares
 * allocator and character pointers before and after a copy, a move or an array growth. An
 * unchanged character pointer shows that a heap block changed hands, while an unchanged allocator
 * pointer shows where the block will be returned. The fixture holds two separate allocators so
 * that a mix-up between source and target becomes visible.
 */
#include <gtest/gtest.h>
#include <tavik/dynamic_array.h>
#include <tavik/dynamic_string.h>

#include <string>
#include <vector>

#include "support/counting_allocator.h"

namespace tavik {
namespace dynamic_string_test {

using test::Alloc;
using test::AllocatorCall;
using test::CountingAllocator;
using test::Dealloc;

// The pointer comparisons below rely on this text living in a heap block, so it must stay longer
// than the string's inline storage. As an array its sizeof counts the terminating zero.
const char kLongText[] = "a text too long to be kept inside the string object";

// Records one allocate and deallocate pair, and returns the calls by value because the allocator
// ends with this function.
template <typename T>
std::vector<AllocatorCall> CallsOfOneBlock(size_t count) {
    CountingAllocator allocator;
    StlAllocator<T> adaptor(&allocator);
    adaptor.deallocate(adaptor.allocate(count), count);
    return allocator.Calls();
}

TEST(StlAllocatorTest, RequestsElementBytesWithElementAlignment) {
    EXPECT_EQ(CallsOfOneBlock<char>(5), (std::vector<AllocatorCall>{Alloc(5, 1), Dealloc(5, 1)}));
    // Five ints of 4 bytes make one request for 20 bytes aligned to 4, and the release must repeat
    // both numbers.
    EXPECT_EQ(CallsOfOneBlock<int>(5), (std::vector<AllocatorCall>{Alloc(20, 4), Dealloc(20, 4)}));
    EXPECT_EQ(CallsOfOneBlock<double>(3), (std::vector<AllocatorCall>{Alloc(24, 8), Dealloc(24, 8)}));
}

TEST(StlAllocatorTest, CountsBeyondTheAddressableSizeThrowWithoutRequest) {
    CountingAllocator allocator;
    StlAllocator<int> adaptor(&allocator);
    // With a 64-bit size_t the count is 2^62 + 1, and its byte size would wrap around to 4, so the
    // check has to come before the multiplication.
    EXPECT_THROW(adaptor.allocate(SIZE_MAX / sizeof(int) + 2), std::bad_array_new_length);
    EXPECT_TRUE(allocator.Calls().empty());
}

TEST(StlAllocatorTest, EqualityFollowsTheAllocators) {
    CountingAllocator a;
    CountingAllocator b;
    EXPECT_EQ(StlAllocator<char>().allocator(), GetDefaultAllocator());
    EXPECT_TRUE(StlAllocator<char>(&a) == StlAllocator<char>(&a));
    EXPECT_FALSE(StlAllocator<char>(&a) == StlAllocator<char>(&b));
    EXPECT_TRUE(StlAllocator<char>() != StlAllocator<char>(&a));
    // Converting to another element type keeps the allocator pointer.
    const StlAllocator<int> rebound{StlAllocator<char>(&a)};
    EXPECT_EQ(rebound.allocator(), &a);
}

class DynamicStringTest : public ::testing::Test {
protected:
    CountingAllocator alloc;
    CountingAllocator other;
};

TEST_F(DynamicStringTest, HeapTextIsReturnedWithItsCapacityPlusOne) {
    size_t capacity = 0;
    {
        const DynamicString text(kLongText, &alloc);
        capacity = text.capacity();
        EXPECT_GE(capacity, sizeof(kLongText) - 1);
    }
    // The extra byte holds the terminator. The inner scope has to close first, since the
    // destructor makes the second call.
    EXPECT_EQ(alloc.Calls(), (std::vector<AllocatorCall>{Alloc(capacity + 1, 1), Dealloc(capacity + 1, 1)}));
}

TEST_F(DynamicStringTest, CopiesTakeSourceAllocatorAssignmentsKeepTheirOwn) {
    const DynamicString source(kLongText, &other);
    const DynamicString copy(source);
    EXPECT_EQ(copy.get_allocator().allocator(), &other);

    DynamicString target("x", &alloc);
    target = source;
    EXPECT_EQ(target.get_allocator().allocator(), &alloc);
    EXPECT_EQ(target, kLongText);

    DynamicString moveSource(kLongText, &other);
    DynamicString moveTarget(&alloc);
    moveTarget = std::move(moveSource);
    // unequal allocators: the text is copied into the target's own storage
    EXPECT_EQ(moveTarget.get_allocator().allocator(), &alloc);
    EXPECT_EQ(moveTarget, kLongText);

    DynamicString taken(kLongText, &other);
    const char* text = taken.data();
    // Move construction takes over the source's allocator along with its block, so the character
    // pointer stays the same.
    const DynamicString moved(std::move(taken));
    EXPECT_EQ(moved.get_allocator().allocator(), &other);
    EXPECT_EQ(moved.data(), text);
}

TEST_F(DynamicStringTest, EmplacingStdStringCopiesItOntoDefaultAllocator) {
    DynamicArray<DynamicString> names(&alloc);
    std::string source = kLongText;
    // The move has no effect on the source, because its characters are copied into a new
    // DynamicString. That string uses the default allocator and does not inherit the array's.
    names.emplace_back(std::move(source));
    EXPECT_EQ(source, kLongText);
    EXPECT_EQ(names[0], kLongText);
    EXPECT_EQ(names[0].get_allocator().allocator(), GetDefaultAllocator());
}

TEST_F(DynamicStringTest, ArrayGrowthKeepsEachStringsTextAndAllocator) {
    DynamicArray<DynamicString> names(&alloc);
    std::vector<const char*> texts;
    for (int i = 0; i < 8; ++i) {
        names.emplace_back(kLongText, &other);
        texts.push_back(names.back().data());
    }
    // Only the text of this element is compared later, as short characters may sit inside the
    // object and move with it.
    names.emplace_back("short", &other);
    // Clearing here leaves just the calls made by reserve. The array's own block comes from alloc,
    // so other should see none.
    other.ClearCalls();
    names.reserve(40);
    EXPECT_TRUE(other.Calls().empty());
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(names[i].data(), texts[i]);
        EXPECT_EQ(names[i].get_allocator().allocator(), &other);
    }
    EXPECT_EQ(names[8], "short");
}

}  // namespace dynamic_string_test
}  // namespace tavik
