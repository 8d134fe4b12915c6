#pragma once
// One thread at a time in a scene. The thread inside one of the scene's calls that change or walk
// it (a Step with its callbacks, a creation, a ForEachActor) holds the scene's gate alone: the
// calls it makes meanwhile nest, and another thread's calls are refused instead of racing it.
// Reads share it: any number of threads read at once, and a call that changes the scene waits
// for the reads under way (or is refused where waiting could never end).
#include <scene/tavik_scene_gate_readers.h>

#include <tavik/error.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tavik {

class SceneGate {
public:
    // Who holds the gate alone, as the calling thread sees it.
    enum class Holder : uint8_t { None, ThisThread, OtherThreadStepping, OtherThread };

private:
    struct Admission;

public:
    // One admission; it leaves the gate when it took a hold. False when refused.
    class Entry {
    public:
        Entry(Entry&& other) noexcept : _gate(std::exchange(other._gate, nullptr)), _ticket(other._ticket) {}
        Entry& operator=(Entry&&) = delete;
        inline ~Entry();
        explicit operator bool() const { return _ticket.admitted; }

    private:
        friend class SceneGate;
        // Slot: a read marked in the thread's slot; Shared: one counted in the gate's word
        enum class Hold : uint8_t { None, Alone, Shared, Slot, Walk };
        struct Ticket {
            Hold hold;
            bool admitted;
            bool wasStepping;
            uint16_t slot;  // a Slot read's
        };
        inline explicit Entry(const Admission& admission);

        const SceneGate* _gate;  // set when this entry leaves the gate
        Ticket _ticket;
    };

    // An admission that holds nothing, for a call without a gate.
    static Entry Unguarded() { return Entry(Nothing()); }
    // `sceneName` names the scene in the refusals; it outlives the gate.
    explicit SceneGate(const char* sceneName);
    ~SceneGate();
    SceneGate(const SceneGate&) = delete;
    SceneGate& operator=(const SceneGate&) = delete;

    // The one gate of every public call of a scene and of its actors, constraints and solvers:
    // `call` names it in the refusal ("Scene::CreateRigidActor"), given as a warning or, with
    // `error`, through it. A call that changes or walks the scene takes the gate alone, waiting for
    // the reads under way; a read shares it. The holder's own calls nest, and so do those of the
    // tasks it queued (a step's, or those a step callback starts); any other thread is refused
    // while a thread holds the gate alone.
    Entry Enter(const char* call) const { return Entry(Admit(Access::Change, call, nullptr)); }
    Entry Enter(const char* call, Error& error) const { return Entry(Admit(Access::Change, call, &error)); }
    [[gnu::always_inline]] Entry Read(const char* call) const { return ReadOrAdmit(call, nullptr); }
    [[gnu::always_inline]] Entry Read(const char* call, Error& error) const { return ReadOrAdmit(call, &error); }
    // The same for a read that calls the caller's function: a change from inside that function (of
    // this scene, on this thread) is refused, also nested in the thread's own hold alone.
    Entry ReadCallingBack(const char* call, Error& error) const;
    // The same for a step, which also the holder may not start while it steps (from a step
    // callback: refused without a warning, which the caller gives), nor its tasks.
    Entry EnterStep() const;

    // The scene's teardown takes the gate for good: None when this thread now holds it alone
    // (also when it took it so before), else the holder that refuses the teardown. No wait.
    Holder TakeForTeardown();
    // Then waits for the reads under way; false, giving nothing back, when the calling thread
    // cannot wait (it is inside a read itself, or a task).
    bool AwaitReads() const;
    // Undoes TakeForTeardown for a teardown given up.
    void GiveBack();

    Holder GetHolder() const;
    // Whether a Step is under way, on any thread.
    bool IsStepping() const { return (_word.load(std::memory_order_acquire) & kSteppingBit) != 0; }

    // The refusal of `call` under `holder` (another thread's), ending with `consequence`.
    std::string Refusal(std::string_view call, Holder holder, const char* consequence) const;

private:
    enum class Access : uint8_t { Read, Change, Step };
    // An entry as the gate's own functions give it: copied as it is, so that it comes back in
    // registers and a read's entry stays in them
    struct Admission {
        const SceneGate* gate;
        Entry::Ticket ticket;
    };
    friend class Entry;
    static Admission Refused() { return {nullptr, {Entry::Hold::None, false, false, 0}}; }
    static Admission Nothing() { return {nullptr, {Entry::Hold::None, true, false, 0}}; }
    Admission Held(Entry::Hold hold, bool wasStepping = false) const { return {this, {hold, true, wasStepping, 0}}; }
    Admission SlotRead(uint16_t slot) const { return {this, {Entry::Hold::Slot, true, false, slot}}; }
    // the gate's word: the owner working alone in its low half (0: none; the number of
    // CurrentTaskOwner), its nesting above, whether it steps, and on top the reads under way of the
    // threads without a slot; one word, so that a refusal names what it met
    static constexpr uint64_t kOwnerMask = 0xFFFFFFFFu;
    static constexpr uint64_t kDepthUnit = uint64_t(1) << 32;
    static constexpr uint64_t kDepthMask = uint64_t(0x7FFF) << 32;
    static constexpr uint64_t kSteppingBit = uint64_t(1) << 47;
    static constexpr uint64_t kReadUnit = uint64_t(1) << 48;
    static constexpr uint64_t kReadMask = uint64_t(0xFFFF) << 48;

    static uint32_t OwnerOf(uint64_t word) { return uint32_t(word & kOwnerMask); }
    // A read beside no holder marks the thread's own slot between two looks at the word (a change
    // that takes the gate meanwhile sees the mark or is seen); one nested in the thread's read of
    // this gate is held by that read. The marks are stores of constants, not counts, so that a loop
    // of reads carries nothing through memory from one to the next, and fenced until the thread
    // marks without a fence (tavik_scene_gate_readers.h). The rest goes through Admit.
    [[gnu::always_inline]] Entry ReadOrAdmit(const char* call, Error* error) const {
        detail::ReaderThread& reader = detail::tReaderThread;
        if (reader.slot < detail::kReaderSlots) [[likely]] {
            detail::ReaderSlot& mine = _slots[reader.slot];
            if (mine.reads.load(std::memory_order_relaxed) != 0) [[unlikely]]
                return Entry(Nothing());
            if (OwnerOf(_word.load(std::memory_order_relaxed)) == 0) [[likely]] {
                if (((_lightReaders.load(std::memory_order_acquire) >> reader.slot) & 1) != 0) [[likely]] {
                    // a change fences this thread before it looks at the mark (RevokeLightReads)
                    mine.reads.store(1, std::memory_order_relaxed);
                    std::atomic_signal_fence(std::memory_order_seq_cst);
                } else {
                    mine.reads.store(1, std::memory_order_seq_cst);
                    if (++mine.fencedReads == detail::kFencedReadsBeforeLight) [[unlikely]]
                        MarkLight(reader.slot);
                }
                if (OwnerOf(_word.load(std::memory_order_seq_cst)) == 0) [[likely]]
                    return Entry(SlotRead(reader.slot));
                mine.reads.store(0, std::memory_order_relaxed);
            }
        }
        return Entry(Admit(Access::Read, call, error));
    }
    // The thread in `slot` marks its reads of this gate without a fence from now on.
    [[gnu::noinline]] void MarkLight(uint16_t slot) const;
    // Sends the threads that mark without a fence, but the caller, back to fenced marks, fencing
    // every thread once: a holder alone calls it before it looks at the marks.
    void RevokeLightReads() const;
    [[gnu::noinline]] Admission Admit(Access access, const char* call, Error* error) const;
    // `seen` is the word that refused the call
    Admission AdmitRead(uint32_t self, uint64_t& seen) const;
    Admission AdmitSlotRead(detail::ReaderThread& reader, uint32_t self, uint64_t& seen) const;
    Admission AdmitAlone(Access access, uint32_t self, uint64_t& seen) const;
    Admission Refuse(const char* call, Error* error, uint64_t seen) const;
    // a change from inside a read of this gate on the calling thread
    Admission RefuseInsideRead(const char* call, Error* error) const;
    std::string InsideReadRefusal(std::string_view call, const char* consequence) const;
    static Holder HolderIn(uint64_t word);
    // Whether the calling thread is inside a read of this gate (a function it calls back included).
    bool HoldsRead() const;
    // Whether any thread is inside a read, in its slot or in the word.
    bool ReadsUnderWay() const;
    [[gnu::always_inline]] void LeaveSlot(uint16_t slot) const {
        _slots[slot].reads.store(0, std::memory_order_release);
    }
    void Leave(Entry::Hold hold, bool wasStepping) const;
    void LeaveAlone(bool wasStepping) const;
    void LeaveRead() const;
    void LeaveWalk() const;

    const char* _sceneName;
    mutable std::atomic<uint64_t> _word{0};
    // a bit a slot: the threads that mark their reads of this gate without a fence
    mutable std::atomic<uint64_t> _lightReaders{0};
    // the reads under way of each thread with a slot, written by that thread only
    std::unique_ptr<detail::ReaderSlot[]> _slots;
    bool _closed = false;  // taken for the teardown; touched by the tearing-down thread only
};

inline SceneGate::Entry::Entry(const Admission& admission) : _gate(admission.gate), _ticket(admission.ticket) {}

inline SceneGate::Entry::~Entry() {
    if (_gate == nullptr) return;
    if (_ticket.hold == Hold::Slot)
        _gate->LeaveSlot(_ticket.slot);
    else
        _gate->Leave(_ticket.hold, _ticket.wasStepping);
}

}  // namespace tavik
