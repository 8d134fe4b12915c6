#include <scene/tavik_scene_gate.h>

#include <scene/tavik_scene.h>

#include <tavik/actor.h>

#include <tavik_core/utils/log.h>
#include <tavik_core/utils/task_owner.h>

#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace tavik {

namespace {

// the reads the calling thread holds in the gates' words (it has no slot), one row a gate, and
// `walks`, the reads that call back nested in the thread's own hold alone. A read nested in another
// of the same gate (a getter inside ForEachNodeInside's function) is counted, never refused, and a
// thread inside a read never waits for another's (two such waits could wait for each other). A
// change from a thread inside a read is refused: the read under it walks what the change may free.
struct ReadHold {
    const SceneGate* gate;
    uint64_t count;
    uint64_t walks;
};

std::vector<ReadHold>& ThreadReads() {
    thread_local std::vector<ReadHold> reads;
    return reads;
}

ReadHold* FindRead(std::vector<ReadHold>& reads, const SceneGate* gate) {
    for (ReadHold& hold : reads)
        if (hold.gate == gate) return &hold;
    return nullptr;
}

// polls first: a read lasts microseconds; a long one (a function called for each node) lets the
// waiting thread sleep
void Pause(int round) {
    if (round < 64)
        _mm_pause();
    else if (round < 256)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::microseconds(50));
}

bool InsideAnyRead() { return !ThreadReads().empty() || detail::InsideAnySlotRead(); }

}  // namespace

SceneGate::SceneGate(const char* sceneName)
    : _sceneName(sceneName), _slots(std::make_unique<detail::ReaderSlot[]>(detail::kReaderSlots)) {
    detail::AddGateSlots(_slots.get());
    // registers the process for the fences before any read here needs them
    detail::CanFenceEveryThread();
}

SceneGate::~SceneGate() { detail::RemoveGateSlots(_slots.get()); }

SceneGate::Admission SceneGate::Admit(Access access, const char* call, Error* error) const {
    const uint32_t self = CurrentTaskOwner();
    if (access != Access::Read && HoldsRead()) return RefuseInsideRead(call, error);
    // the holder's nested calls (an actor's getters and setters in a step callback, its tasks'
    // calls) only look: the outer entry leaves the gate after them
    if (OwnerOf(_word.load(std::memory_order_acquire)) == self) return Nothing();
    uint64_t seen = 0;
    const Admission entry = access == Access::Read ? AdmitRead(self, seen) : AdmitAlone(access, self, seen);
    if (entry.ticket.admitted) return entry;
    return Refuse(call, error, seen);
}

SceneGate::Holder SceneGate::HolderIn(uint64_t word) {
    // refused beside reads only: a change that could not wait for them
    return (word & kSteppingBit) != 0 ? Holder::OtherThreadStepping : Holder::OtherThread;
}

SceneGate::Admission SceneGate::Refuse(const char* call, Error* error, uint64_t seen) const {
    const Holder holder = HolderIn(seen);
    const std::string text = Refusal(call, holder, "The call is refused.");
    if (error != nullptr)
        error->SetFirstError(text, __FILE__, __LINE__);
    else
        TAVIK_LOG(LogChannel::Warning, "%s", text.c_str());
    return Refused();
}

SceneGate::Admission SceneGate::RefuseInsideRead(const char* call, Error* error) const {
    const std::string text = InsideReadRefusal(call, "The call is refused.");
    if (error != nullptr)
        error->SetFirstError(text, __FILE__, __LINE__);
    else
        TAVIK_LOG(LogChannel::Warning, "%s", text.c_str());
    return Refused();
}

std::string SceneGate::InsideReadRefusal(std::string_view call, const char* consequence) const {
    return Format("%.*s of scene \"%s\" called from inside one of that scene's reads (a function it calls back). %s",
                  static_cast<int>(call.size()), call.data(), _sceneName, consequence);
}

SceneGate::Entry SceneGate::ReadCallingBack(const char* call, Error& error) const {
    if (OwnerOf(_word.load(std::memory_order_acquire)) != CurrentTaskOwner()) return Read(call, error);
    // nested in the thread's own hold: no read is counted, but the changes its function makes are
    // refused all the same
    std::vector<ReadHold>& reads = ThreadReads();
    if (ReadHold* held = FindRead(reads, this))
        ++held->walks;
    else
        reads.push_back({this, 0, 1});
    return Entry(Held(Entry::Hold::Walk));
}

bool SceneGate::HoldsRead() const {
    const detail::ReaderThread& reader = detail::tReaderThread;
    if (reader.slot < detail::kReaderSlots && _slots[reader.slot].reads.load(std::memory_order_relaxed) != 0)
        return true;
    return FindRead(ThreadReads(), this) != nullptr;
}

SceneGate::Admission SceneGate::AdmitRead(uint32_t self, uint64_t& seen) const {
    detail::ReaderThread& reader = detail::tReaderThread;
    if (reader.slot == detail::kSlotNotAsked) reader.slot = detail::TakeReaderSlot();
    if (reader.slot < detail::kReaderSlots) return AdmitSlotRead(reader, self, seen);
    std::vector<ReadHold>& reads = ThreadReads();
    if (ReadHold* held = FindRead(reads, this)) {
        // beside a change waiting for it: the change waits for this one too
        _word.fetch_add(kReadUnit, std::memory_order_acquire);
        ++held->count;
        return Held(Entry::Hold::Shared);
    }
    uint64_t word = _word.load(std::memory_order_relaxed);
    do {
        const uint32_t owner = OwnerOf(word);
        if (owner == self) return Nothing();
        seen = word;
        if (owner != 0 || (word & kReadMask) == kReadMask) return Refused();
    } while (!_word.compare_exchange_weak(word, word + kReadUnit, std::memory_order_acquire));
    reads.push_back({this, 1, 0});
    return Held(Entry::Hold::Shared);
}

SceneGate::Admission SceneGate::AdmitSlotRead(detail::ReaderThread& reader, uint32_t self, uint64_t& seen) const {
    std::atomic<uint32_t>& slot = _slots[reader.slot].reads;
    // a read nested in the thread's own read of this gate: that one holds the gate for both, also
    // beside a change that waits for it
    if (slot.load(std::memory_order_relaxed) != 0) return Nothing();
    slot.store(1, std::memory_order_seq_cst);
    const uint64_t word = _word.load(std::memory_order_seq_cst);
    const uint32_t owner = OwnerOf(word);
    if (owner == 0) return SlotRead(reader.slot);
    slot.store(0, std::memory_order_relaxed);
    if (owner == self) return Nothing();
    seen = word;
    return Refused();
}

SceneGate::Admission SceneGate::AdmitAlone(Access access, uint32_t self, uint64_t& seen) const {
    const uint64_t stepping = access == Access::Step ? kSteppingBit : 0;
    uint64_t word = _word.load(std::memory_order_relaxed);
    for (;;) {
        seen = word;
        const uint32_t owner = OwnerOf(word);
        if (owner == self) {
            if (access != Access::Step) return Nothing();
            // a task does not step the scene its thread holds, nor a step callback its own scene
            if (RunsForAnotherThread() || (word & kSteppingBit) != 0)
                return Refused();
            if (_word.compare_exchange_weak(word, (word + kDepthUnit) | stepping, std::memory_order_acquire)) break;
            continue;
        }
        if (owner != 0) return Refused();
        // in one order with the readers' slot marks: ReadsUnderWay sees those that miss it
        if (_word.compare_exchange_weak(word, (word & kReadMask) | kDepthUnit | stepping | self,
                                        std::memory_order_seq_cst))
            break;
    }
    const bool wasStepping = (word & kSteppingBit) != 0;
    // no read starts now but those nested in the ones under way; the caller is inside none of this
    // gate's (it was refused)
    if (!AwaitReads()) {
        seen = _word.load(std::memory_order_relaxed) & ~kSteppingBit;
        LeaveAlone(wasStepping);
        return Refused();
    }
    return Held(Entry::Hold::Alone, wasStepping);
}

bool SceneGate::ReadsUnderWay() const {
    // after the caller's taking of the word: a read that missed it has its slot seen here
    if ((_word.load(std::memory_order_seq_cst) & kReadMask) != 0) return true;
    const uint32_t slots = detail::ReaderSlotsInUse();
    for (uint32_t i = 0; i < slots; ++i)
        if (_slots[i].reads.load(std::memory_order_seq_cst) != 0) return true;
    return false;
}

void SceneGate::MarkLight(uint16_t slot) const {
    _slots[slot].fencedReads = 0;
    if (detail::CanFenceEveryThread()) _lightReaders.fetch_or(uint64_t(1) << slot, std::memory_order_seq_cst);
}

void SceneGate::RevokeLightReads() const {
    // the caller's own reads do not run beside its change
    const uint16_t slot = detail::tReaderThread.slot;
    const uint64_t own = slot < detail::kReaderSlots ? uint64_t(1) << slot : 0;
    // after the caller's taking of the word: a thread that marks without a fence from later on
    // sees the word taken (its bit is set, and read, in one order with the word)
    const uint64_t others = _lightReaders.load(std::memory_order_seq_cst) & ~own;
    if (others == 0) return;
    _lightReaders.fetch_and(~others, std::memory_order_seq_cst);
    // each of them made its mark before this, which the look at the slots then sees, or it looks
    // at the word after, and sees it taken
    detail::FenceEveryThread();
}

bool SceneGate::AwaitReads() const {
    RevokeLightReads();
    if (!ReadsUnderWay()) return true;
    // a thread inside a read (two could wait for each other), or a task (whose worker may be the
    // one a read waits for), cannot wait
    if (InsideAnyRead() || RunsForAnotherThread()) return false;
    for (int round = 0; ReadsUnderWay(); ++round) Pause(round);
    return true;
}

void SceneGate::Leave(Entry::Hold hold, bool wasStepping) const {
    if (hold == Entry::Hold::Shared) return LeaveRead();
    if (hold == Entry::Hold::Walk) return LeaveWalk();
    LeaveAlone(wasStepping);
}

void SceneGate::LeaveWalk() const {
    std::vector<ReadHold>& reads = ThreadReads();
    ReadHold* held = FindRead(reads, this);
    if (held == nullptr || --held->walks != 0 || held->count != 0) return;
    *held = reads.back();
    reads.pop_back();
}

void SceneGate::LeaveAlone(bool wasStepping) const {
    uint64_t word = _word.load(std::memory_order_relaxed);
    uint64_t left;
    do {
        left = (word & kDepthMask) == kDepthUnit ? word & kReadMask
                                                 : ((word - kDepthUnit) & ~kSteppingBit) | (wasStepping ? kSteppingBit : 0);
    } while (!_word.compare_exchange_weak(word, left, std::memory_order_release));
}

void SceneGate::LeaveRead() const {
    _word.fetch_sub(kReadUnit, std::memory_order_release);
    std::vector<ReadHold>& reads = ThreadReads();
    ReadHold* held = FindRead(reads, this);
    if (held == nullptr || --held->count != 0 || held->walks != 0) return;
    *held = reads.back();
    reads.pop_back();
}

SceneGate::Entry SceneGate::EnterStep() const {
    const uint32_t self = CurrentTaskOwner();
    if (HoldsRead()) {
        TAVIK_LOG(LogChannel::Warning, "%s", InsideReadRefusal("Scene::Step", "No step will be taken.").c_str());
        return Entry(Refused());
    }
    uint64_t seen = 0;
    const Admission entry = AdmitAlone(Access::Step, self, seen);
    if (entry.ticket.admitted) return Entry(entry);
    // a step callback that steps its own scene would advance the time twice in one outer step
    if (GetHolder() == Holder::ThisThread && !RunsForAnotherThread())
        TAVIK_LOG(LogChannel::Warning,
                  "Scene::Step of scene \"%s\" called while that scene steps (from one of its step callbacks). No "
                  "nested step will be taken.",
                  _sceneName);
    else
        TAVIK_LOG(LogChannel::Warning, "%s", Refusal("Scene::Step", HolderIn(seen), "No step will be taken.").c_str());
    return Entry(entry);
}

SceneGate::Holder SceneGate::TakeForTeardown() {
    const uint32_t self = CurrentTaskOwner();
    uint64_t word = _word.load(std::memory_order_relaxed);
    do {
        const uint32_t owner = OwnerOf(word);
        if (owner == self && _closed) return Holder::None;
        if (owner != 0) return GetHolder();
        // a thread inside a read of this scene destroys it under that read
        if (HoldsRead()) return Holder::ThisThread;
    } while (!_word.compare_exchange_weak(word, (word & kReadMask) | kDepthUnit | self, std::memory_order_seq_cst));
    _closed = true;
    return Holder::None;
}

void SceneGate::GiveBack() {
    _closed = false;
    LeaveAlone(false);
}

SceneGate::Holder SceneGate::GetHolder() const {
    const uint64_t word = _word.load(std::memory_order_acquire);
    const uint32_t owner = OwnerOf(word);
    if (owner == 0) return Holder::None;
    if (owner == CurrentTaskOwner()) return Holder::ThisThread;
    return HolderIn(word);
}

std::string SceneGate::Refusal(std::string_view call, Holder holder, const char* consequence) const {
    const char* what = holder == Holder::OtherThreadStepping ? "while that scene steps on another thread"
                                                              : "while another thread is inside a call of that scene";
    return Format("%.*s of scene \"%s\" called %s. %s", static_cast<int>(call.size()), call.data(), _sceneName, what,
                  consequence);
}

namespace {

const SceneGate* GateOf(const Scene* scene) {
    const auto* impl = dynamic_cast<const SceneImpl*>(scene);
    return impl != nullptr ? &impl->GetGate() : nullptr;
}

const Scene* SceneOf(const Actor* actor) { return actor != nullptr ? actor->GetScene() : nullptr; }

}  // namespace

SceneGate::Entry EnterScene(const Scene* scene, const char* call, Error& error) {
    const SceneGate* gate = GateOf(scene);
    return gate != nullptr ? gate->Enter(call, error) : SceneGate::Unguarded();
}

SceneGate::Entry EnterScene(const Scene* scene, const char* call) {
    const SceneGate* gate = GateOf(scene);
    return gate != nullptr ? gate->Enter(call) : SceneGate::Unguarded();
}

SceneGate::Entry ReadScene(const Scene* scene, const char* call, Error& error) {
    const SceneGate* gate = GateOf(scene);
    return gate != nullptr ? gate->Read(call, error) : SceneGate::Unguarded();
}

SceneGate::Entry EnterActorScene(const Actor* actor, const char* call, Error& error) {
    return EnterScene(SceneOf(actor), call, error);
}

SceneGate::Entry ReadActorScene(const Actor* actor, const char* call, Error& error) {
    return ReadScene(SceneOf(actor), call, error);
}

}  // namespace tavik
