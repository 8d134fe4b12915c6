#pragma once
// Memory resources: every engine container takes its blocks from an Allocator.
#include <tavik/export.h>

#include <cstddef>
#include <memory_resource>

namespace tavik {

// Abstract memory resource. Blocks go back to the allocator that gave them, with the
// same byte length and alignment.
class Allocator {
public:
    virtual ~Allocator() = default;
    // Returns a block of `bytes` bytes aligned to `alignment`; throws on failure.
    virtual void* do_allocate(size_t bytes, size_t alignment) = 0;
    // Takes back a block of `do_allocate`, with its exact length (also 0) and alignment.
    virtual void do_deallocate(void* block, size_t bytes, size_t alignment) = 0;
    // Whether a block of one allocator may be returned to the other.
    virtual bool do_is_equal(const Allocator& other) const = 0;
};

// Forwards to the standard new/delete resource: a failed request raises std::bad_alloc
// and a 0-byte request yields a distinct block.
class DefaultAllocator final : public Allocator {
public:
    constexpr DefaultAllocator() = default;
    void* do_allocate(size_t bytes, size_t alignment) override {
        return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    }
    void do_deallocate(void* block, size_t bytes, size_t alignment) override {
        std::pmr::new_delete_resource()->deallocate(block, bytes, alignment);
    }
    bool do_is_equal(const Allocator& other) const override { return this == &other; }
};

// The one process-wide default allocator; constant-initialised, usable before main. Exported so
// that the library and its users share the one instance.
TAVIK_API inline Allocator* GetDefaultAllocator() {
    static constinit DefaultAllocator s_allocator;
    return &s_allocator;
}

}  // namespace tavik
