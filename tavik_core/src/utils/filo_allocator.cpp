/*
 * Hands out memory by moving a fill mark up through a chain of blocks, and takes it back only when
 * requests are freed in the reverse of their order. do_allocate carves from _currentBlock and
 * calls TakeBlock when a request does not fit; do_deallocate lowers the mark and steps down to the
 * block below once the current one is empty. Emptied heap blocks wait on _freeBlocks until
 * TakeBlock reuses them or the destructor frees them.
 */
#include <tavik_core/utils/filo_allocator.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace tavik {
namespace {

static_assert(sizeof(FiloAllocator::Block) == FiloAllocator::kHeaderBytes);

constexpr size_t RoundUp8(size_t bytes) { return (bytes + 7) & ~size_t(7); }

// what an aligned request takes besides its padding: bytes + 3 rounded up to 8, room for the
// padding byte stored behind it
constexpr size_t AlignedReserve(size_t bytes) { return (bytes + 10) & ~size_t(7); }

std::byte* AlignUp(std::byte* p, size_t alignment) {
    const auto address = reinterpret_cast<uintptr_t>(p);
    return reinterpret_cast<std::byte*>((address + alignment - 1) & ~(uintptr_t(alignment) - 1));
}

}  // namespace

// firstBlockBytes must be at least kHeaderBytes, or the unsigned capacity wraps.
FiloAllocator::FiloAllocator(void* firstBlock, size_t firstBlockBytes)
    : _currentBlock(new (firstBlock) Block{nullptr, 0, firstBlockBytes - kHeaderBytes}) {
    _nextBlockSize = std::max<size_t>(_currentBlock->capacity, kMinHeapBlockBytes - kHeaderBytes);
}

FiloAllocator::FiloAllocator()
    : _nextBlockSize(kMinHeapBlockBytes - kHeaderBytes), _currentBlock(&_ownFirstBlock) {}

FiloAllocator::~FiloAllocator() {
    while (_freeBlocks != nullptr) {
        Block* next = _freeBlocks->next;
        std::free(_freeBlocks);
        _freeBlocks = next;
    }
    // the first block, the one without a block below, belongs to the owner
    for (Block* block = _currentBlock; block->next != nullptr;) {
        Block* below = block->next;
        std::free(block);
        block = below;
    }
}

void FiloAllocator::TakeBlock(size_t need) {
    Block* link = _currentBlock;
    if (_currentBlock->used == 0 && _currentBlock->next != nullptr) {
        // an emptied block above the first waits on the free list
        link = _currentBlock->next;
        _currentBlock->next = _freeBlocks;
        _freeBlocks = _currentBlock;
    }
    for (Block** slot = &_freeBlocks; *slot != nullptr; slot = &(*slot)->next) {
        Block* free = *slot;
        // Both callers pass a need of at least _nextBlockSize, so a smaller free block is passed
        // over even if the request itself would fit.
        if (free->capacity < need) continue;
        *slot = free->next;
        free->next = link;
        _currentBlock = free;
        return;
    }
    // T = need + header for a block of the next size, else whole units of that size
    const size_t unit = _nextBlockSize + kHeaderBytes;
    if (need > SIZE_MAX / 2 - unit) throw std::bad_alloc();
    // With a unit of 4096, a need plus header of 5000 takes 8192, and the next block then aims at
    // 16384 if the cap allows.
    const size_t total = need == _nextBlockSize ? unit : (need + kHeaderBytes + unit - 1) / unit * unit;
    _nextBlockSize = std::min(2 * total, kMaxHeapBlockBytes) - kHeaderBytes;
    void* raw = std::malloc(total);
    if (raw == nullptr) throw std::bad_alloc();
    _currentBlock = new (raw) Block{link, 0, total - kHeaderBytes};
}

void* FiloAllocator::do_allocate(size_t bytes, size_t alignment) {
    bytes = std::max<size_t>(bytes, 1);
    if (alignment <= 8) {
        const size_t size = RoundUp8(bytes);
        if (_currentBlock->used + size > _currentBlock->capacity) TakeBlock(std::max(size, _nextBlockSize));
        std::byte* result = Data(_currentBlock) + _currentBlock->used;
        _currentBlock->used += size;
        return result;
    }
    const size_t reserved = AlignedReserve(bytes);
    std::byte* top = Data(_currentBlock) + _currentBlock->used;
    std::byte* result = AlignUp(top, alignment);
    if (result + reserved > Data(_currentBlock) + _currentBlock->capacity) {
        // Adding the whole alignment covers the largest padding, wherever the new block's data
        // starts.
        TakeBlock(std::max(reserved + alignment, _nextBlockSize));
        top = Data(_currentBlock) + _currentBlock->used;
        result = AlignUp(top, alignment);
    }
    const size_t padding = size_t(result - top);
    // do_deallocate reads this byte to undo the padding. For 24 bytes aligned to 32 with 24 of
    // padding, reserved is 32, used grows by 56 and byte 25 holds 24.
    result[bytes + 1] = std::byte(padding);
    _currentBlock->used += reserved + padding;
    return result;
}

void FiloAllocator::do_deallocate(void* block, size_t bytes, size_t alignment) {
    bytes = std::max<size_t>(bytes, 1);
    // A block emptied by an earlier call is still current here; without this step a request in the
    // block below would be compared with the wrong top.
    if (_currentBlock->used == 0 && _currentBlock->next != nullptr) {
        Block* emptied = _currentBlock;
        _currentBlock = emptied->next;
        emptied->next = _freeBlocks;
        _freeBlocks = emptied;
    }
    auto* p = static_cast<std::byte*>(block);
    const size_t size = alignment <= 8 ? RoundUp8(bytes) : AlignedReserve(bytes);
    // only the newest request sits right below the top
    if (p + size != Data(_currentBlock) + _currentBlock->used) return;
    // A request passed over above stays counted in used, even after the ones over it are freed.
    _currentBlock->used -= alignment <= 8 ? size : size + size_t(p[bytes + 1]);
}

size_t FiloAllocator::BytesInUse() const {
    size_t total = 0;
    for (const Block* block = _currentBlock; block != nullptr; block = block->next) total += block->used;
    return total;
}

}  // namespace tavik
