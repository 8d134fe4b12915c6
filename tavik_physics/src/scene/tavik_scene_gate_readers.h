#pragma once
// The reader slots of the scene gates: each thread counts its reads of a gate in a slot of its own
// (the same index in every gate), a cache line apart from the others', so that readers on several
// threads write no shared word; a change scans the slots handed out. The threads beyond the slots
// count their reads in the gate's word instead.
#include <atomic>
#include <cstdint>

namespace tavik::detail {

inline constexpr uint16_t kReaderSlots = 64;
// marks in ReaderThread::slot: not asked for yet, and none left (the thread reads in the word)
inline constexpr uint16_t kSlotNotAsked = 0xFFFF;
inline constexpr uint16_t kNoSlot = 0xFFFE;

struct ReaderThread {
    uint16_t slot = kSlotNotAsked;
    // the reads of any gate this thread is inside through its slot: such a thread never waits
    uint32_t reads = 0;
};

// The calling thread's, found without a call (a read's fast path reads it).
inline constinit thread_local ReaderThread tReaderThread __attribute__((tls_model("initial-exec")));

struct alignas(64) ReaderSlot {
    std::atomic<uint32_t> reads{0};
};

// A slot for the calling thread, given back when the thread ends; kNoSlot when all are taken.
uint16_t TakeReaderSlot();
// One past the highest slot handed out so far: a change scans no further.
uint32_t ReaderSlotsInUse();

}  // namespace tavik::detail
