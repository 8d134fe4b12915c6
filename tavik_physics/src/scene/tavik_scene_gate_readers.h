#pragma once
// The reader slots of the scene gates: each thread marks its read of a gate in a slot of its own
// (the same index in every gate), a cache line apart from the others', so that readers on several
// threads write no shared word; a change scans the slots handed out. The threads beyond the slots
// count their reads in the gate's word instead.
//
// A mark is a store the change's look at the slots must not miss, so it is fenced (a read's
// costliest part) until the thread has read the gate kFencedReadsBeforeLight times; from then on it
// marks without a fence, and the next change by another thread fences every thread of the process
// once (FenceEveryThread) and sends it back to fenced marks. A thread that reads and changes a
// scene alone never pays that fence; one that reads beside another's changes brings at most one
// every kFencedReadsBeforeLight of its reads.
#include <atomic>
#include <cstdint>

namespace tavik::detail {

inline constexpr uint16_t kReaderSlots = 64;
// marks in ReaderThread::slot: not asked for yet, and none left (the thread reads in the word)
inline constexpr uint16_t kSlotNotAsked = 0xFFFF;
inline constexpr uint16_t kNoSlot = 0xFFFE;
inline constexpr uint32_t kFencedReadsBeforeLight = 65536;

struct ReaderThread {
    uint16_t slot = kSlotNotAsked;
};

// The calling thread's, found without a call (a read's fast path reads it).
inline constinit thread_local ReaderThread tReaderThread __attribute__((tls_model("initial-exec")));

// 1 while the thread is inside a read of the gate (its nested reads are held by the outer one)
struct alignas(64) ReaderSlot {
    std::atomic<uint32_t> reads{0};
    uint32_t fencedReads = 0;  // since the thread last marked without a fence; its own
};

// A slot for the calling thread, given back when the thread ends; kNoSlot when all are taken.
uint16_t TakeReaderSlot();
// One past the highest slot handed out so far: a change scans no further.
uint32_t ReaderSlotsInUse();

// Each gate's slots, from its making to its end, so that a thread can learn whether it is inside a
// read of any (only a change that would wait asks: a thread inside a read never waits).
void AddGateSlots(const ReaderSlot* slots);
void RemoveGateSlots(const ReaderSlot* slots);
bool InsideAnySlotRead();

// Whether FenceEveryThread is at hand (the process is registered for it at the first ask).
bool CanFenceEveryThread();
// A full fence on every thread of the process that runs now, as if each made one where it is.
void FenceEveryThread();

}  // namespace tavik::detail
