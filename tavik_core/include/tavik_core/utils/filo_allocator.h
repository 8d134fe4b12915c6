#pragma once
// First-in-last-out scratch allocator for the work lists of one call. Blocks are carved
// from a chain of buffers: an optional inline first buffer in the owner's frame, then heap
// buffers of at least the block size, all freed by the destructor.
#include <tavik/allocator.h>

#include <cstddef>

namespace tavik {

class FiloAllocator final : public Allocator {
public:
    // `inlineBuffer` (may be null) is used first and never freed by the allocator.
    explicit FiloAllocator(size_t blockSize, void* inlineBuffer = nullptr, size_t inlineBytes = 0);
    ~FiloAllocator() override;
    FiloAllocator(const FiloAllocator&) = delete;
    FiloAllocator& operator=(const FiloAllocator&) = delete;

    void* do_allocate(size_t bytes, size_t alignment) override;
    // Returning the newest block gives its room back; an older block is reclaimed when
    // every block above it has been returned or when the allocator dies.
    void do_deallocate(void* block, size_t bytes, size_t alignment) override;
    bool do_is_equal(const Allocator& other) const override { return this == &other; }

    // Bytes handed out and not yet given back in stack order.
    size_t BytesInUse() const;

private:
    struct Buffer {
        Buffer* previous;
        std::byte* begin;
        std::byte* top;
        std::byte* end;
        bool onHeap;
    };
    Buffer* NewHeapBuffer(size_t bytes, size_t alignment);

    size_t _blockSize;
    Buffer _inline;
    Buffer* _current;
    Buffer* _spare = nullptr;  // an emptied heap buffer kept for reuse
};

}  // namespace tavik
