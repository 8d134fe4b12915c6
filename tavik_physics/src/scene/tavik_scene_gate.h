#pragma once
// One thread at a time in a scene. The thread inside one of the scene's calls (a Step with its
// callbacks, or another call that changes or walks the scene) holds the scene's gate: the calls
// it makes meanwhile nest, and another thread's calls are refused instead of racing it.
#include <tavik/error.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace tavik {

class SceneGate {
public:
    // Who holds the gate, as the calling thread sees it.
    enum class Holder : uint8_t { None, ThisThread, OtherThreadStepping, OtherThread };

    // One admission; it leaves the gate when it took it. False when refused.
    class Entry {
    public:
        Entry(Entry&& other) noexcept
            : _gate(std::exchange(other._gate, nullptr)),
              _admitted(other._admitted),
              _wasStepping(other._wasStepping) {}
        Entry& operator=(Entry&&) = delete;
        ~Entry();
        explicit operator bool() const { return _admitted; }

    private:
        friend class SceneGate;
        Entry(SceneGate* gate, bool admitted, bool wasStepping)
            : _gate(gate), _admitted(admitted), _wasStepping(wasStepping) {}

        SceneGate* _gate;  // set when this entry leaves the gate
        bool _admitted;
        bool _wasStepping;
    };

    // An admission that holds nothing, for a call without a gate.
    static Entry Unguarded() { return Entry(nullptr, true, false); }
    // `sceneName` names the scene in the refusals; it outlives the gate.
    explicit SceneGate(const char* sceneName) : _sceneName(sceneName) {}
    SceneGate(const SceneGate&) = delete;
    SceneGate& operator=(const SceneGate&) = delete;

    // Admits the holding thread again (nested) or takes a free gate. A worker thread of the task
    // scheduler, while another thread holds the gate, is admitted without taking it: the holder's
    // call (a step's tasks, or the tasks a step callback starts) works through it. Refused with a
    // warning, or the same text in `error`, naming `call` ("Scene::CreateRigidActor").
    Entry Enter(const char* call);
    Entry Enter(const char* call, Error& error);
    // The same for a step, which also the holding thread may not start while it steps (from a step
    // callback); workers are not admitted beside another holder.
    Entry EnterStep();
    // A read takes no hold: several threads may read a scene that none holds. True, after the
    // warning, when another thread holds it. A free gate costs one load (an actor's getters check
    // it in the application's loops).
    bool RefusesRead(const char* call) const { return IsHeld() && RefusesHeldRead(call); }
    bool RefusesRead(const char* call, Error& error) const { return IsHeld() && RefusesHeldRead(call, error); }

    Holder GetHolder() const;
    // Whether a Step is under way, on any thread.
    bool IsStepping() const { return _stepping.load(std::memory_order_acquire); }

    // The refusal of `call` under `holder` (another thread's), ending with `consequence`.
    std::string Refusal(std::string_view call, Holder holder, const char* consequence) const;

private:
    Entry Admit(bool step, bool helpers);
    bool IsHeld() const { return _owner.load(std::memory_order_acquire) != std::thread::id{}; }
    bool RefusesHeldRead(const char* call) const;
    bool RefusesHeldRead(const char* call, Error& error) const;
    // The holder that refuses a read of the calling thread, or None.
    Holder RefusingHolder() const;
    void Leave(bool wasStepping);

    const char* _sceneName;
    std::atomic<std::thread::id> _owner{};
    int32_t _depth = 0;  // the owner's nesting; touched by the owner only
    std::atomic<bool> _stepping{false};
};

}  // namespace tavik
