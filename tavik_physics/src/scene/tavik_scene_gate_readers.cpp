#include <scene/tavik_scene_gate_readers.h>

#include <tavik_core/utils/log_once.h>

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

namespace tavik::detail {

namespace {

struct SlotPool {
    std::mutex mutex;
    std::vector<uint16_t> free;
    uint16_t next = 0;
};

// never destroyed: threads end after the statics too
SlotPool& ThePool() {
    static SlotPool* pool = new SlotPool;
    return *pool;
}

std::atomic<uint32_t> gSlotsInUse{0};

struct GateSlots {
    std::mutex mutex;
    std::vector<const ReaderSlot*> gates;
};

GateSlots& TheGateSlots() {
    static GateSlots* gates = new GateSlots;
    return *gates;
}

struct SlotLease {
    uint16_t slot;
    ~SlotLease() {
        // a read made later in this thread's end counts in the word
        tReaderThread.slot = kNoSlot;
        SlotPool& pool = ThePool();
        std::lock_guard lock(pool.mutex);
        pool.free.push_back(slot);
    }
};

}  // namespace

uint16_t TakeReaderSlot() {
    SlotPool& pool = ThePool();
    uint16_t slot;
    {
        std::lock_guard lock(pool.mutex);
        if (!pool.free.empty()) {
            slot = pool.free.back();
            pool.free.pop_back();
        } else if (pool.next < kReaderSlots) {
            slot = pool.next++;
            // before this thread's first read in it, so that a change that misses the read sees the slot
            gSlotsInUse.store(pool.next, std::memory_order_seq_cst);
        } else {
            return kNoSlot;
        }
    }
    thread_local const SlotLease lease{slot};
    return lease.slot;
}

uint32_t ReaderSlotsInUse() { return gSlotsInUse.load(std::memory_order_seq_cst); }

void AddGateSlots(const ReaderSlot* slots) {
    GateSlots& gates = TheGateSlots();
    std::lock_guard lock(gates.mutex);
    gates.gates.push_back(slots);
}

void RemoveGateSlots(const ReaderSlot* slots) {
    GateSlots& gates = TheGateSlots();
    std::lock_guard lock(gates.mutex);
    std::erase(gates.gates, slots);
}

namespace {

long Membarrier(int command) { return syscall(__NR_membarrier, command, 0, 0); }

bool RegisterForFences() {
    const long commands = Membarrier(MEMBARRIER_CMD_QUERY);
    if (commands < 0 || (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return false;
    return Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}

}  // namespace

bool CanFenceEveryThread() {
    static const bool can = RegisterForFences();
    return can;
}

void FenceEveryThread() {
    if (Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return;
    // the process is registered (readers mark without a fence only then); the global barrier,
    // slower, orders the same
    if (Membarrier(MEMBARRIER_CMD_GLOBAL) == 0) return;
    LogOnce(LogChannel::Error, [] {
        return std::string(
            "The scene gate could not fence the other threads (membarrier failed): a read beside a change "
            "may see it half made.");
    });
}

bool InsideAnySlotRead() {
    const uint16_t slot = tReaderThread.slot;
    if (slot >= kReaderSlots) return false;
    GateSlots& gates = TheGateSlots();
    std::lock_guard lock(gates.mutex);
    for (const ReaderSlot* slots : gates.gates)
        if (slots[slot].reads.load(std::memory_order_relaxed) != 0) return true;
    return false;
}

}  // namespace tavik::detail
