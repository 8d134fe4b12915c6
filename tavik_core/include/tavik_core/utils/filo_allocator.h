#pragma once
// First-in-last-out scratch allocator for the short-lived arrays of one call: a bump pointer in a
// first block the owner supplies (as a rule a buffer in its frame), then heap blocks that double
// from 4096 bytes up to 4 MiB, emptied ones kept on a free list until the allocator dies.
#include <tavik/allocator.h>

#include <cstddef>
#include <cstdint>

namespace tavik {

class FiloAllocator final : public Allocator {
public:
    // A block: this header, then `capacity` bytes of data.
    struct Block {
        Block* next;        // in the chain the block below (null for the first); in the free list the next free
        uint64_t used;      // bytes of the data taken, from its start
        uint64_t capacity;  // bytes of the data
    };
    static constexpr size_t kHeaderBytes = 24;
    static constexpr size_t kMinHeapBlockBytes = 4096;
    static constexpr size_t kMaxHeapBlockBytes = 4194304;

    // Over the first block `firstBlock` of `firstBlockBytes` (16-byte aligned, header included, so
    // at least kHeaderBytes); the allocator never frees it.
    FiloAllocator(void* firstBlock, size_t firstBlockBytes);
    // With an empty first block of its own: every request is served from heap blocks.
    FiloAllocator();
    ~FiloAllocator() override;
    FiloAllocator(const FiloAllocator&) = delete;
    FiloAllocator& operator=(const FiloAllocator&) = delete;

    void* do_allocate(size_t bytes, size_t alignment) override;
    // Releases come in the reverse order of the requests, with their size and alignment; a release
    // of anything but the newest request is ignored, its room coming back with the block.
    void do_deallocate(void* block, size_t bytes, size_t alignment) override;
    bool do_is_equal(const Allocator& other) const override { return this == &other; }

    // Bytes taken in the blocks of the chain (alignment padding included).
    size_t BytesInUse() const;
    // Capacity of the next heap block to be made.
    size_t GetNextBlockSize() const { return _nextBlockSize; }

private:
    static std::byte* Data(Block* block) { return reinterpret_cast<std::byte*>(block) + kHeaderBytes; }
    // Makes a block of at least `need` bytes current, from the free list or the heap.
    void TakeBlock(size_t need);

    size_t _nextBlockSize;
    Block* _currentBlock;
    Block* _freeBlocks = nullptr;
    Block _ownFirstBlock{nullptr, 0, 0};  // the first block of the default form
};

}  // namespace tavik
