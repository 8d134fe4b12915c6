#pragma once
// Counts the heap allocations made through operator new (the engine's containers reach it through
// the default allocator) while counting is switched on, on every thread. It replaces the global
// operator new and delete, so exactly one file of a program includes it.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace heap_counter {

inline std::atomic<bool> g_counting{false};
inline std::atomic<long long> g_allocations{0};

inline void Note() {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
}

// The allocations made while `body()` runs.
template <typename Body>
long long AllocationsDuring(Body&& body) {
    const long long before = g_allocations.load();
    g_counting.store(true);
    body();
    g_counting.store(false);
    return g_allocations.load() - before;
}

}  // namespace heap_counter

void* operator new(std::size_t bytes) {
    heap_counter::Note();
    if (void* block = std::malloc(bytes == 0 ? 1 : bytes)) return block;
    throw std::bad_alloc();
}

void* operator new(std::size_t bytes, std::align_val_t alignment) {
    heap_counter::Note();
    const auto a = static_cast<std::size_t>(alignment);
    // aligned_alloc wants a multiple of the alignment
    if (void* block = std::aligned_alloc(a, (bytes + a - 1) / a * a + (bytes == 0 ? a : 0))) return block;
    throw std::bad_alloc();
}

// the nothrow forms too (std::stable_sort's buffer takes one): a block from a sanitizer's own operator new would reach
// the free() below
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
    heap_counter::Note();
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void* operator new(std::size_t bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    heap_counter::Note();
    const auto a = static_cast<std::size_t>(alignment);
    return std::aligned_alloc(a, (bytes + a - 1) / a * a + (bytes == 0 ? a : 0));
}

// g++ takes the free() below, once inlined, for a free() of memory that operator new returned
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
#pragma GCC diagnostic pop
