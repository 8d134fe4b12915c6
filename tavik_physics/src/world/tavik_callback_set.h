#pragma once
// A thread-safe set of callbacks kept by 64-bit id and called in priority order. Callbacks may
// register, deregister or clear callbacks of the same set while it is being called, and other
// threads may do so at any time: a deregistration during a call only disables the entry, which is
// erased when the outermost call ends.
#include <tavik_core/utils/debug_inl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavik {

// The id that is never registered.
inline constexpr uint64_t kInvalidCallbackId = 0;

namespace details {

template <typename Signature>
class CallbackSetBase;

template <typename... Args>
class CallbackSetBase<void(Args...)> {
public:
    using Function = std::function<void(Args...)>;

    CallbackSetBase() = default;
    CallbackSetBase(const CallbackSetBase&) = delete;
    CallbackSetBase& operator=(const CallbackSetBase&) = delete;
    // Destroying a set while it is being called is a failed check.
    virtual ~CallbackSetBase();

    // Adds a callback under a new, nonzero id; it is first called by the next Call.
    void Register(uint64_t id, Function function, int32_t priority);
    // Removes the callback of `id` (during a call: disables it) and sets `id` to 0; an unknown id
    // is left as it is.
    void Deregister(uint64_t& id);
    // Calls every active callback in ascending priority; equal priorities come in no set order.
    void Call(Args... args);
    // Removes (during a call: disables) every callback.
    void Clear();

    // Whether no entry is stored (Call then runs nothing); takes no lock.
    bool IsEmpty() const { return _numStored.load() == 0; }
    // Number of stored entries, disabled ones that still wait for erasure included.
    size_t GetNumStored() const {
        std::lock_guard lock(_dataMutex);
        return _callbacks.size();
    }

private:
    struct Callback {
        Callback(Function f, int32_t p) : function(std::move(f)), priority(p) {}
        Function function;
        int32_t priority;
        std::atomic<bool> active{true};
    };
    using CallLock = std::unique_lock<std::recursive_mutex>;
    using DataLock = std::unique_lock<std::mutex>;

    // Both take the two locks as proof that the caller holds them.
    void RebuildOrderedArray(const CallLock& callLock, const DataLock& dataLock);
    void EraseDeregisteredCallbacks(const CallLock& callLock, const DataLock& dataLock);

    std::recursive_mutex _callMutex;  // held by the calling thread for a whole call sequence
    mutable std::mutex _dataMutex;    // guards the map and the ordered list
    std::atomic<int32_t> _callDepth{0};
    std::atomic<bool> _pendingErase{false};
    std::vector<Callback*> _ordered;
    std::deque<std::vector<Callback*>> _orderedCopies;  // per nesting depth; used under the call mutex
    std::unordered_map<uint64_t, Callback> _callbacks;  // nodes keep their addresses
    std::atomic<bool> _dirty{false};
    // the map's size, kept beside it so that a call of an empty set (most scenes register no step
    // callback) takes neither lock
    std::atomic<size_t> _numStored{0};
};

template <typename... Args>
CallbackSetBase<void(Args...)>::~CallbackSetBase() {
    TAVIK_ASSERT(_callDepth == 0);
    _ordered.clear();
    _callbacks.clear();
}

template <typename... Args>
void CallbackSetBase<void(Args...)>::Register(uint64_t newId, Function function, int32_t priority) {
    std::lock_guard dataLock(_dataMutex);
    TAVIK_ASSERT(newId != kInvalidCallbackId);
    TAVIK_ASSERT(_callbacks.find(newId) == _callbacks.end());
    _callbacks.try_emplace(newId, std::move(function), priority);
    _numStored = _callbacks.size();
    _dirty = true;
}

template <typename... Args>
void CallbackSetBase<void(Args...)>::Deregister(uint64_t& id) {
    if (id == kInvalidCallbackId) return;
    CallLock callLock(_callMutex, std::defer_lock);
    DataLock dataLock(_dataMutex, std::defer_lock);
    std::lock(callLock, dataLock);
    auto it = _callbacks.find(id);
    if (it == _callbacks.end()) return;
    if (_callDepth <= 0) {
        _callbacks.erase(it);
        _numStored = _callbacks.size();
    } else {
        it->second.active = false;
        _pendingErase = true;
    }
    _dirty = true;
    id = kInvalidCallbackId;
}

template <typename... Args>
void CallbackSetBase<void(Args...)>::Clear() {
    CallLock callLock(_callMutex, std::defer_lock);
    DataLock dataLock(_dataMutex, std::defer_lock);
    std::lock(callLock, dataLock);
    if (_callDepth <= 0) {
        _ordered.clear();
        _callbacks.clear();
        _numStored = 0;
        _pendingErase = false;
    } else {
        for (auto& entry : _callbacks) entry.second.active = false;
        _pendingErase = true;
    }
    _dirty = true;
}

template <typename... Args>
void CallbackSetBase<void(Args...)>::Call(Args... args) {
    // nothing to call and, with no entry stored, nothing disabled left to erase
    if (_numStored.load() == 0) return;
    CallLock callLock(_callMutex, std::defer_lock);
    DataLock dataLock(_dataMutex, std::defer_lock);
    std::lock(callLock, dataLock);
    RebuildOrderedArray(callLock, dataLock);
    // callbacks may register more while we run, so walk a copy of the order; each nesting depth
    // keeps its own copy buffer, so a warm call allocates nothing
    const auto depth = static_cast<size_t>(_callDepth.load());
    if (_orderedCopies.size() <= depth) _orderedCopies.resize(depth + 1);
    std::vector<Callback*>& ordered = _orderedCopies[depth];
    ordered.assign(_ordered.begin(), _ordered.end());
    dataLock.unlock();

    ++_callDepth;
    struct Leave {
        CallbackSetBase* set;
        CallLock& callLock;
        DataLock& dataLock;
        ~Leave() {
            if (--set->_callDepth == 0 && set->_pendingErase) {
                dataLock.lock();
                set->EraseDeregisteredCallbacks(callLock, dataLock);
                dataLock.unlock();
            }
        }
    } leave{this, callLock, dataLock};
    for (Callback* callback : ordered) {
        if (callback->active) callback->function(args...);
    }
}

template <typename... Args>
void CallbackSetBase<void(Args...)>::RebuildOrderedArray(const CallLock& callLock, const DataLock& dataLock) {
    if (!_dirty) return;
    if (_pendingErase && _callDepth <= 0) EraseDeregisteredCallbacks(callLock, dataLock);
    _ordered.clear();
    _ordered.reserve(_callbacks.size());
    for (auto& entry : _callbacks) _ordered.push_back(&entry.second);
    std::sort(_ordered.begin(), _ordered.end(),
              [](const Callback* a, const Callback* b) { return a->priority < b->priority; });
    _dirty = false;
}

template <typename... Args>
void CallbackSetBase<void(Args...)>::EraseDeregisteredCallbacks(const CallLock&, const DataLock&) {
    if (!_pendingErase) return;
    TAVIK_ASSERT(_callDepth == 0, "Can't erase deregistered callbacks while calling!");
    std::erase_if(_callbacks, [](const auto& entry) { return !entry.second.active; });
    _numStored = _callbacks.size();
    _pendingErase = false;
    _dirty = true;
}

}  // namespace details

// The callback set a scene keeps per step-callback kind.
template <typename Signature>
class CallbackSet : public details::CallbackSetBase<Signature> {
public:
    ~CallbackSet() override = default;
};

}  // namespace tavik
