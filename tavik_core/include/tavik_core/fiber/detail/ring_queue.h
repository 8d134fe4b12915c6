#pragma once
// A first-in first-out queue over a ring of slots that grows by doubling and never shrinks, so a
// queue in steady use allocates nothing.
#include <cstddef>
#include <utility>
#include <vector>

namespace tavik::fiber::detail {

template <typename T>
class RingQueue {
public:
    bool empty() const { return _count == 0; }
    size_t size() const { return _count; }
    // Elements it holds before it grows.
    size_t capacity() const { return _slots.size(); }

    // Room for at least `capacity` elements (a power of two at or above it), kept in order.
    void reserve(size_t capacity) {
        while (_slots.size() < capacity) grow();
    }

    void push(T&& value) {
        if (_count == _slots.size()) grow();
        _slots[(_head + _count) & (_slots.size() - 1)] = std::move(value);
        ++_count;
    }

    // The oldest element; the queue must not be empty.
    const T& front() const { return _slots[_head]; }

    // Takes the oldest element; the queue must not be empty.
    T pop() {
        T value = std::move(_slots[_head]);
        _head = (_head + 1) & (_slots.size() - 1);
        --_count;
        return value;
    }

private:
    void grow() {
        // capacity stays a power of two so positions wrap with a mask
        std::vector<T> slots(_slots.empty() ? 16 : 2 * _slots.size());
        for (size_t i = 0; i < _count; ++i) slots[i] = std::move(_slots[(_head + i) & (_slots.size() - 1)]);
        _slots.swap(slots);
        _head = 0;
    }

    std::vector<T> _slots;
    size_t _head = 0;
    size_t _count = 0;
};

}  // namespace tavik::fiber::detail
