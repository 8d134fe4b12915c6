#pragma once
// A process-wide allocator of small blocks carved in order from a few large chunks: many small
// per-actor buffers then lie side by side instead of across the heap, so a walk over all of them
// (a capture, a restore) reads a few pages rather than one page per buffer.
#include <tavik/allocator.h>

namespace tavik {

// Thread-safe; lives as long as the program, so blocks may be returned at any time. Returned
// blocks serve later requests; the chunks stay with the pool.
Allocator* GetPooledAllocator();

}  // namespace tavik
