#include <tavik_core/utils/filo_allocator.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace tavik {
namespace filo_allocator_test {

bool IsInside(const void* p, const void* begin, size_t bytes) {
    auto a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(begin);
    return a >= b && a < b + bytes;
}

TEST(FiloAllocator, ServesFromInlineBufferFirstWithAlignment) {
    alignas(16) std::byte buffer[256];
    FiloAllocator filo(4072, buffer, sizeof(buffer));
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
    alignas(16) std::byte buffer[64];
    FiloAllocator filo(128, buffer, sizeof(buffer));
    void* a = filo.do_allocate(48, 4);
    void* big = filo.do_allocate(1024, 64);  // larger than the block size
    EXPECT_FALSE(IsInside(big, buffer, sizeof(buffer)));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(big) % 64, 0u);
    std::memset(big, 0xab, 1024);
    void* small = filo.do_allocate(32, 4);
    EXPECT_FALSE(IsInside(small, buffer, sizeof(buffer)));
    // in use counts the padding that aligned the big block
    EXPECT_GE(filo.BytesInUse(), 48u + 1024u + 32u);
    EXPECT_LT(filo.BytesInUse(), 48u + 1024u + 32u + 64u);
    filo.do_deallocate(small, 32, 4);
    filo.do_deallocate(big, 1024, 64);
    EXPECT_EQ(filo.BytesInUse(), 48u);
    filo.do_deallocate(a, 48, 4);
    EXPECT_EQ(filo.BytesInUse(), 0u);
    EXPECT_EQ(filo.do_allocate(48, 4), a);
}

TEST(FiloAllocator, WithoutInlineBufferAndOutOfOrderReturns) {
    FiloAllocator filo(256);
    void* a = filo.do_allocate(96, 8);
    void* b = filo.do_allocate(96, 8);
    filo.do_deallocate(a, 96, 8);  // not the newest: kept until b goes
    EXPECT_EQ(filo.BytesInUse(), 192u);
    filo.do_deallocate(b, 96, 8);
    EXPECT_EQ(filo.BytesInUse(), 96u);
    EXPECT_TRUE(filo.do_is_equal(filo));
    FiloAllocator other(256);
    EXPECT_FALSE(filo.do_is_equal(other));
}

}  // namespace filo_allocator_test
}  // namespace tavik
