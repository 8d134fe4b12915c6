#include <tavik_core/utils/filo_allocator.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>
#include <algorithm>

namespace tavik {
namespace filo_allocator_test {

bool IsInside(const void* p, const void* begin, size_t bytes) {
    auto a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(begin);
    return a >= b && a < b + bytes;
}

TEST(FiloAllocator, ServesFromInlineBufferFirstWithAlignment) {
    alignas(16) std::byte buffer[256];
    FiloAllocator filo(buffer, sizeof(buffer));
    void* a = filo.do_allocate(3, 1);
    void* b = filo.do_allocate(16, 16);
    void* c = filo.do_allocate(8, 8);
    for (void* p : {a, b, c}) EXPECT_TRUE(IsInside(p, buffer, sizeof(buffer)));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % 8, 0u);
    // stack order gives the room back
    filo.do_deallocate(c, 8, 8);
    filo.do_deallocate(b, 16, 16);
    EXPECT_EQ(filo.do_allocate(16, 16), b);
}

TEST(FiloAllocator, SpillsToHeapAndReturnsToInlineBuffer) {
    alignas(16) std::byte buffer[64 + FiloAllocator::kHeaderBytes];
    FiloAllocator filo(buffer, sizeof(buffer));
    void* a = filo.do_allocate(48, 4);
    void* big = filo.do_allocate(1024, 64);  // larger than the first block
    EXPECT_FALSE(IsInside(big, buffer, sizeof(buffer)));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(big) % 64, 0u);
    std::memset(big, 0xab, 1024);
    void* small = filo.do_allocate(32, 4);
    EXPECT_FALSE(IsInside(small, buffer, sizeof(buffer)));
    // in use counts the padding that aligned the big block (less than 64) and its padding byte
    EXPECT_GE(filo.BytesInUse(), 48u + 1024u + 32u);
    EXPECT_LT(filo.BytesInUse(), 48u + 1024u + 32u + 64u + 8u);
    filo.do_deallocate(small, 32, 4);
    filo.do_deallocate(big, 1024, 64);
    EXPECT_EQ(filo.BytesInUse(), 48u);
    filo.do_deallocate(a, 48, 4);
    EXPECT_EQ(filo.BytesInUse(), 0u);
    EXPECT_EQ(filo.do_allocate(48, 4), a);
}

TEST(FiloAllocator, WithoutInlineBufferAndOutOfOrderReturns) {
    FiloAllocator filo;
    void* a = filo.do_allocate(96, 8);
    void* b = filo.do_allocate(96, 8);
    filo.do_deallocate(a, 96, 8);  // not the newest: kept until b goes
    EXPECT_EQ(filo.BytesInUse(), 192u);
    filo.do_deallocate(b, 96, 8);
    EXPECT_EQ(filo.BytesInUse(), 96u);
    EXPECT_TRUE(filo.do_is_equal(filo));
    FiloAllocator other;
    EXPECT_FALSE(filo.do_is_equal(other));
}

// heap blocks double from 4096 bytes in total (capacity 4072 after the 24-byte header) up to 4 MiB
TEST(FiloAllocator, HeapBlocksDoubleUpToTheCap) {
    alignas(16) std::byte buffer[1024];
    FiloAllocator filo(buffer, sizeof(buffer));
    EXPECT_EQ(filo.GetNextBlockSize(), 4072u);
    std::vector<std::pair<void*, size_t>> taken;
    const auto take = [&](size_t bytes) {
        taken.emplace_back(filo.do_allocate(bytes, 8), bytes);
        return filo.GetNextBlockSize();
    };
    take(1000);  // the whole first block
    EXPECT_EQ(take(8), 8168u);   // first overflow: a block of 4096 in total
    EXPECT_EQ(take(4072), 16360u);  // does not fit behind the 8 bytes: a block of 8192
    size_t expected = 16360;
    while (expected < FiloAllocator::kMaxHeapBlockBytes - FiloAllocator::kHeaderBytes) {
        const size_t next = std::min<size_t>(2 * (expected + 24), FiloAllocator::kMaxHeapBlockBytes) - 24;
        EXPECT_EQ(take(expected), next);
        expected = next;
    }
    EXPECT_EQ(take(expected), 4194280u);  // capped
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) filo.do_deallocate(it->first, it->second, 8);
    EXPECT_EQ(filo.BytesInUse(), 0u);
}

TEST(FiloAllocator, ARequestTooLargeForTheNextSizeTakesWholeUnits) {
    FiloAllocator filo;
    void* p = filo.do_allocate(10000, 8);
    // three units of 4096 in total: the next size is twice that, less the header
    EXPECT_EQ(filo.GetNextBlockSize(), 24552u);
    EXPECT_EQ(filo.BytesInUse(), 10000u);
    // the block holds exactly 12288 - 24 bytes: what is left fits, one byte more does not
    void* rest = filo.do_allocate(12264 - 10000, 8);
    EXPECT_EQ(static_cast<std::byte*>(rest), static_cast<std::byte*>(p) + 10000);
    EXPECT_EQ(filo.GetNextBlockSize(), 24552u);
    filo.do_deallocate(rest, 12264 - 10000, 8);
    filo.do_deallocate(p, 10000, 8);
}

TEST(FiloAllocator, EmptiedBlocksWaitOnTheFreeListUntilLargeEnough) {
    FiloAllocator filo;
    std::byte* a = static_cast<std::byte*>(filo.do_allocate(100, 8));  // block A, 4096 in total
    filo.do_deallocate(a, 100, 8);
    // A is still current and serves the next request that fits
    EXPECT_EQ(filo.do_allocate(100, 8), a);
    filo.do_deallocate(a, 100, 8);
    // one that does not fit moves A to the free list; A (4072) is smaller than the next size (8168)
    std::byte* b = static_cast<std::byte*>(filo.do_allocate(5000, 8));
    EXPECT_TRUE(b < a || b >= a + 4072);
    filo.do_deallocate(b, 5000, 8);
    // nor is B (8168) large enough for the size after it (16360): a new block again
    std::byte* c = static_cast<std::byte*>(filo.do_allocate(9000, 8));  // C: 16360 next
    filo.do_deallocate(c, 9000, 8);
    EXPECT_EQ(filo.GetNextBlockSize(), 32744u);
    EXPECT_EQ(filo.BytesInUse(), 0u);
}

TEST(FiloAllocator, SizesOfSmallAndAlignedRequests) {
    alignas(32) std::byte buffer[24 + 96];
    FiloAllocator filo(buffer, sizeof(buffer));
    void* zero = filo.do_allocate(0, 8);
    EXPECT_EQ(filo.BytesInUse(), 8u);
    void* one = filo.do_allocate(1, 8);
    EXPECT_EQ(filo.BytesInUse(), 16u);
    // the top is now 8 bytes past a 32-byte boundary (the data starts 24 bytes into the block)
    void* aligned = filo.do_allocate(8, 32);
    EXPECT_EQ(static_cast<std::byte*>(aligned), buffer + 64);
    EXPECT_EQ(filo.BytesInUse(), 16u + 24u + 16u);  // padding 24, then 8 + 3 rounded up to 16
    filo.do_deallocate(aligned, 8, 32);
    EXPECT_EQ(filo.BytesInUse(), 16u);
    // a request that ends exactly at the end of the block is served from it
    void* last = filo.do_allocate(80, 8);
    EXPECT_EQ(static_cast<std::byte*>(last), buffer + 40);
    EXPECT_EQ(filo.GetNextBlockSize(), 4072u);  // no heap block made
    filo.do_deallocate(last, 80, 8);
    filo.do_deallocate(one, 1, 8);
    filo.do_deallocate(zero, 0, 8);
    EXPECT_EQ(filo.BytesInUse(), 0u);
}

}  // namespace filo_allocator_test
}  // namespace tavik
