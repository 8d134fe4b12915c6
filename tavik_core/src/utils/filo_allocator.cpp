#include <tavik_core/utils/filo_allocator.h>

#include <algorithm>
#include <cstdint>

#include <new>

namespace tavik {
namespace {

std::byte* AlignUp(std::byte* p, size_t alignment) {
    const auto address = reinterpret_cast<uintptr_t>(p);
    return reinterpret_cast<std::byte*>((address + alignment - 1) & ~(uintptr_t(alignment) - 1));
}

}  // namespace

FiloAllocator::FiloAllocator(size_t blockSize, void* inlineBuffer, size_t inlineBytes)
    : _blockSize(blockSize), _current(&_inline) {
    auto* begin = static_cast<std::byte*>(inlineBuffer);
    _inline = {nullptr, begin, begin, begin + (inlineBuffer ? inlineBytes : 0), false};
}

FiloAllocator::~FiloAllocator() {
    for (Buffer* b = _current; b;) {
        Buffer* previous = b->previous;
        if (b->onHeap) ::operator delete(b);
        b = previous;
    }
    if (_spare) ::operator delete(_spare);
}

FiloAllocator::Buffer* FiloAllocator::NewHeapBuffer(size_t bytes, size_t alignment) {
    const size_t header = (sizeof(Buffer) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    if (bytes > SIZE_MAX / 2 - header - alignment) throw std::bad_alloc();
    const size_t payload = std::max(_blockSize, bytes + alignment);
    if (_spare && static_cast<size_t>(_spare->end - _spare->begin) >= payload) {
        Buffer* b = _spare;
        _spare = nullptr;
        b->top = b->begin;
        return b;
    }
    auto* raw = static_cast<std::byte*>(::operator new(header + payload));
    auto* b = reinterpret_cast<Buffer*>(raw);
    *b = {nullptr, raw + header, raw + header, raw + header + payload, true};
    return b;
}

void* FiloAllocator::do_allocate(size_t bytes, size_t alignment) {
    std::byte* p = _current->begin ? AlignUp(_current->top, alignment) : nullptr;
    if (!p || p + bytes > _current->end) {
        Buffer* b = NewHeapBuffer(bytes, alignment);
        b->previous = _current;
        _current = b;
        p = AlignUp(b->top, alignment);
    }
    _current->top = p + bytes;
    return p;
}

void FiloAllocator::do_deallocate(void* block, size_t bytes, size_t alignment) {
    auto* p = static_cast<std::byte*>(block);
    if (p + bytes != _current->top) return;
    // the first block of a buffer also gives back the padding before it
    _current->top = p == AlignUp(_current->begin, alignment) ? _current->begin : p;
    // an emptied heap buffer is kept as the spare, and the one below becomes current
    while (_current->onHeap && _current->top == _current->begin && _current->previous) {
        Buffer* emptied = _current;
        _current = emptied->previous;
        if (_spare) ::operator delete(_spare);
        _spare = emptied;
    }
}

size_t FiloAllocator::BytesInUse() const {
    size_t total = 0;
    for (const Buffer* b = _current; b; b = b->previous) total += static_cast<size_t>(b->top - b->begin);
    return total;
}

}  // namespace tavik
