#pragma once
// A value kept together with its own mutex and reached only with the mutex held.
#include <mutex>
#include <utility>

namespace tavik {

template <typename Mutex>
struct GuardTraits {
    using MutexType = Mutex;
};

namespace guarded_details {

template <typename T, typename Traits>
class GuardedImpl {
public:
    GuardedImpl() = default;
    explicit GuardedImpl(T value) : _value(std::move(value)) {}
    GuardedImpl(const GuardedImpl&) = delete;
    GuardedImpl& operator=(const GuardedImpl&) = delete;

    // A copy taken under the mutex: callbacks are copied out and called outside the lock.
    operator T() const {
        std::lock_guard lock(_mutex);
        return _value;
    }

    // Runs fn(value) under the mutex; the mutex is released also when fn throws.
    template <typename Fn>
    decltype(auto) Mutate(Fn&& fn) {
        std::lock_guard lock(_mutex);
        return std::forward<Fn>(fn)(_value);
    }
    template <typename Fn>
    decltype(auto) Read(Fn&& fn) const {
        std::lock_guard lock(_mutex);
        return std::forward<Fn>(fn)(static_cast<const T&>(_value));
    }

private:
    mutable typename Traits::MutexType _mutex;
    T _value{};
};

}  // namespace guarded_details

template <typename T, typename Mutex = std::mutex>
using Guarded = guarded_details::GuardedImpl<T, GuardTraits<Mutex>>;

}  // namespace tavik
