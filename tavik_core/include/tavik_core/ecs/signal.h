#pragma once
// A list of listeners called in connection order, and the sink through which they connect.
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace tavik::entt {

// Identifies one connection of a listener.
struct connection {
    std::uint64_t id = 0;
};

template <typename Signature>
class sigh;

template <typename... Args>
class sigh<void(Args...)> {
public:
    using listener_type = std::function<void(Args...)>;

    // Calls every listener, first connected first. Listeners must not connect or disconnect
    // listeners of the same signal while it publishes.
    void publish(Args... args) const {
        for (const auto& [id, listener] : _listeners) listener(args...);
    }
    // Number of connected listeners.
    std::size_t size() const noexcept { return _listeners.size(); }
    bool empty() const noexcept { return _listeners.empty(); }

    // Adds `listener` (not empty) at the end.
    connection connect(listener_type listener) {
        _listeners.emplace_back(++_lastId, std::move(listener));
        return {_lastId};
    }
    // Removes the listener of `c`; false when it is not connected.
    bool disconnect(connection c) {
        for (auto it = _listeners.begin(); it != _listeners.end(); ++it)
            if (it->first == c.id) {
                _listeners.erase(it);
                return true;
            }
        return false;
    }

private:
    std::vector<std::pair<std::uint64_t, listener_type>> _listeners;
    std::uint64_t _lastId = 0;
};

// Connects listeners to one signal without the right to publish it.
template <typename Signature>
class sink {
public:
    explicit sink(sigh<Signature>& signal) noexcept : _signal(&signal) {}

    // Adds `listener` at the end of the signal's list.
    connection connect(typename sigh<Signature>::listener_type listener) {
        return _signal->connect(std::move(listener));
    }
    // Removes the listener of `c`; false when it is not connected.
    bool disconnect(connection c) { return _signal->disconnect(c); }

private:
    sigh<Signature>* _signal;
};

}  // namespace tavik::entt
