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

namespace detail {
// one address per free function, naming it where a function pointer cannot be compared as data
template <auto Candidate>
inline constexpr char candidate_tag = 0;
}  // namespace detail

template <typename Signature>
class sigh;

template <typename... Args>
class sigh<void(Args...)> {
public:
    using listener_type = std::function<void(Args...)>;

    // Calls every listener, first connected first. Listeners must not connect or disconnect
    // listeners of the same signal while it publishes.
    void publish(Args... args) const {
        for (const entry& e : _listeners) e.listener(args...);
    }
    // Number of connected listeners.
    std::size_t size() const noexcept { return _listeners.size(); }
    bool empty() const noexcept { return _listeners.empty(); }

    // Adds `listener` (not empty) at the end.
    connection connect(listener_type listener) {
        _listeners.push_back({++_lastId, {}, std::move(listener)});
        return {_lastId};
    }
    // Adds Candidate(payload, args...) at the end, first removing an earlier connection of the
    // same function with the same payload, so that a pair is connected at most once.
    template <auto Candidate, typename Type>
    connection connect(Type& payload) {
        disconnect<Candidate>(payload);
        _listeners.push_back({++_lastId, key_of<Candidate>(payload),
                              [instance = &payload](Args... args) { Candidate(*instance, args...); }});
        return {_lastId};
    }
    // Removes the listener of `c`; false when it is not connected.
    bool disconnect(connection c) {
        for (auto it = _listeners.begin(); it != _listeners.end(); ++it)
            if (it->id == c.id) {
                _listeners.erase(it);
                return true;
            }
        return false;
    }
    // Removes the connection of Candidate with `payload`; false when there is none.
    template <auto Candidate, typename Type>
    bool disconnect(Type& payload) {
        const key k = key_of<Candidate>(payload);
        for (auto it = _listeners.begin(); it != _listeners.end(); ++it)
            if (it->owner.candidate == k.candidate && it->owner.payload == k.payload) {
                _listeners.erase(it);
                return true;
            }
        return false;
    }

private:
    // the function and payload of a listener connected by them; null for a plain listener
    struct key {
        const void* candidate = nullptr;
        const void* payload = nullptr;
    };
    struct entry {
        std::uint64_t id;
        key owner;
        listener_type listener;
    };
    template <auto Candidate, typename Type>
    static key key_of(Type& payload) noexcept {
        return {&detail::candidate_tag<Candidate>, static_cast<const void*>(&payload)};
    }

    std::vector<entry> _listeners;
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
    // Candidate(payload, args...) at the end, replacing an earlier connection of the same pair.
    template <auto Candidate, typename Type>
    connection connect(Type& payload) {
        return _signal->template connect<Candidate>(payload);
    }
    // Removes the listener of `c`; false when it is not connected.
    bool disconnect(connection c) { return _signal->disconnect(c); }
    // Removes the connection of Candidate with `payload`; false when there is none.
    template <auto Candidate, typename Type>
    bool disconnect(Type& payload) {
        return _signal->template disconnect<Candidate>(payload);
    }

private:
    sigh<Signature>* _signal;
};

}  // namespace tavik::entt
