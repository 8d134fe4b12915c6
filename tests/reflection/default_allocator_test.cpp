/*
 * Checks the memory resource returned by Typlex::GetDefaultAllocator() through its std::pmr
 * interface. For larger alignments the tests follow the block to the footer behind the object,
 * which deallocate checks before it accepts the block. The remaining cases cover refused requests,
 * a small alignment and equality between resources.
 */
#include <typlex/default_allocator.h>

#include "support/typlex_io.h"

#include <cstdint>
#include <cstring>

namespace default_allocator_test {

using tavik::test::ExpectThrowText;

TEST(TyplexDefaultAllocator, OverAlignedBlockCarriesFooterBehindObject) {
    std::pmr::memory_resource* resource = Typlex::GetDefaultAllocator();
    for (size_t alignment : {16u, 32u, 64u, 4096u}) {
        // For 24 bytes the footer is the eight characters EndAlloc at offsets 24 to 31, then a
        // 64-bit distance at 32 to 39.
        void* block = resource->allocate(24, alignment);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u) << alignment;
        EXPECT_EQ(std::memcmp(static_cast<char*>(block) + 24, "EndAlloc", 8), 0);
        uint64_t distance;
        std::memcpy(&distance, static_cast<char*>(block) + 32, 8);
        EXPECT_LT(distance, alignment);
        std::memset(block, 0xAB, 24);  // the whole object is usable
        resource->deallocate(block, 24, alignment);
    }
}

TEST(TyplexDefaultAllocator, OverwrittenFooterIsRefused) {
    std::pmr::memory_resource* resource = Typlex::GetDefaultAllocator();
    char* block = static_cast<char*>(resource->allocate(24, 32));
    // the footer lies past the 24 bytes asked for: copied, not stored, so that clang's object-size
    // check (which knows the size asked for) does not take the deliberate overwrite for a fault
    std::memcpy(block + 24, "X", 1);
    ExpectThrowText([&] { resource->deallocate(block, 24, 32); },
                    "Address is invalid or allocation footer was overwritten");
    // The refusal must leave the block allocated, because the same pointer is freed once the first
    // footer byte is E again.
    std::memcpy(block + 24, "E", 1);
    resource->deallocate(block, 24, 32);
}

TEST(TyplexDefaultAllocator, RefusesBadRequests) {
    std::pmr::memory_resource* resource = Typlex::GetDefaultAllocator();
    // 0 needs its own care, since the usual bit test x & (x - 1) gives 0 for it as for a power of
    // two.
    for (const size_t alignment : {0u, 3u, 12u, 24u}) {
        SCOPED_TRACE(alignment);
        ExpectThrowText([&] { static_cast<void>(resource->allocate(16, alignment)); },
                        "Alignment must be a power of two");
    }
    EXPECT_THROW(static_cast<void>(resource->allocate(0, 8)), std::bad_alloc);
    EXPECT_THROW(static_cast<void>(resource->allocate(0, 64)), std::bad_alloc);
}

TEST(TyplexDefaultAllocator, SmallAlignmentIsPlainHeapBlock) {
    std::pmr::memory_resource* resource = Typlex::GetDefaultAllocator();
    void* block = resource->allocate(3, 8);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u);
    resource->deallocate(block, 3, 8);
}

TEST(TyplexDefaultAllocator, EqualToEveryDefaultAllocatorOnly) {
    Typlex::DefaultAllocator other;
    EXPECT_TRUE(Typlex::GetDefaultAllocator()->is_equal(other));
    // Pointers are compared here, so repeated calls must return one instance, while is_equal also
    // accepts a separate DefaultAllocator.
    EXPECT_EQ(Typlex::GetDefaultAllocator(), Typlex::GetDefaultAllocator());
    EXPECT_FALSE(Typlex::GetDefaultAllocator()->is_equal(*std::pmr::new_delete_resource()));
}

}  // namespace default_allocator_test
