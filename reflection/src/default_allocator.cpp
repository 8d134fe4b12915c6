/*
 * Serves memory requests from malloc in two layouts, chosen by alignment: up to 8 the block
 * itself, above that an aligned address inside a larger block. The second layout puts a footer
 * right behind the object, with a tag and the distance back to the block's start. Deallocation
 * finds the footer from the size, so it must get the size and alignment of the allocation.
 */
#include <typlex/default_allocator.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace Typlex {

namespace {

constexpr char kFooterTag[8] = {'E', 'n', 'd', 'A', 'l', 'l', 'o', 'c'};
constexpr size_t kFooterBytes = 16;

}  // namespace

void* DefaultAllocator::do_allocate(size_t bytes, size_t alignment) {
    if (alignment == 0 || (alignment & (alignment - 1)) != 0)
        throw std::runtime_error("Alignment must be a power of two");
    if (bytes == 0) throw std::bad_alloc();
    if (alignment <= 8) {
        void* block = std::malloc(bytes);
        if (!block) throw std::bad_alloc();
        return block;
    }
    if (bytes > SIZE_MAX - alignment - kFooterBytes) throw std::bad_alloc();
    char* block = static_cast<char*>(std::malloc(bytes + alignment + kFooterBytes - 1));
    if (!block) throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    // With alignment 32 and start % 32 == 16 the object moves up 16 bytes; the most is alignment -
    // 1, which the malloc size allows for.
    char* object = block + ((alignment - start % alignment) % alignment);
    const uint64_t distance = uint64_t(object - block);
    std::memcpy(object + bytes, kFooterTag, 8);
    std::memcpy(object + bytes + 8, &distance, 8);
    return object;
}

void DefaultAllocator::do_deallocate(void* address, size_t bytes, size_t alignment) {
    if (!address) return;
    if (alignment <= 8) {
        std::free(address);
        return;
    }
    char* object = static_cast<char*>(address);
    if (std::memcmp(object + bytes, kFooterTag, 8) != 0)
        throw std::runtime_error("Address is invalid or allocation footer was overwritten");
    uint64_t distance;
    std::memcpy(&distance, object + bytes + 8, 8);
    std::free(object - distance);
}

// The allocator keeps no state, so one instance can free what another allocated.
bool DefaultAllocator::do_is_equal(const std::pmr::memory_resource& other) const noexcept {
    return dynamic_cast<const DefaultAllocator*>(&other) != nullptr;
}

std::pmr::memory_resource* GetDefaultAllocator() {
    static DefaultAllocator s_allocator;
    return &s_allocator;
}

}  // namespace Typlex
