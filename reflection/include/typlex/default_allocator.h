#pragma once
// The reflection library's own memory resource, used when no resource is given.
#include <cstddef>
#include <memory_resource>

namespace Typlex {

// Plain C-heap blocks up to alignment 8; larger alignments get lead bytes and a 16-byte footer
// behind the object: "EndAlloc", then the 64-bit distance from the heap block to the object.
class DefaultAllocator final : public std::pmr::memory_resource {
protected:
    // Throws std::runtime_error for an alignment that is not a power of two, std::bad_alloc for
    // 0 bytes or when the heap is exhausted.
    void* do_allocate(size_t bytes, size_t alignment) override;
    // Null is ignored; throws std::runtime_error (freeing nothing) when the footer was overwritten.
    void do_deallocate(void* address, size_t bytes, size_t alignment) override;
    // True for any other DefaultAllocator.
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override;
};

// The one process-wide DefaultAllocator, made on first call.
std::pmr::memory_resource* GetDefaultAllocator();

}  // namespace Typlex
