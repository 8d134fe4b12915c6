#pragma once
// A value at a fixed address: held in a block of its own, so moving its owner (as a component
// storage does when it fills the slot of a removed component) leaves the value where it is.
// Used for the few component fields the public interface hands out views of.
#include <memory>
#include <utility>

namespace tavik {

template <typename T>
class Pinned {
public:
    Pinned() : _value(std::make_unique<T>()) {}
    Pinned(T value) : _value(std::make_unique<T>(std::move(value))) {}
    // a copy gets a block of its own
    Pinned(const Pinned& other) : _value(std::make_unique<T>(*other)) {}
    Pinned& operator=(const Pinned& other) { return *this = *other; }
    // a move hands the block over: views of the value follow it
    Pinned(Pinned&&) noexcept = default;
    Pinned& operator=(Pinned&&) noexcept = default;
    // writes in place, or into a new block after a move took the old one
    Pinned& operator=(const T& value) {
        if (_value) *_value = value;
        else _value = std::make_unique<T>(value);
        return *this;
    }

    T& operator*() noexcept { return *_value; }
    const T& operator*() const noexcept { return *_value; }
    T* operator->() noexcept { return _value.get(); }
    const T* operator->() const noexcept { return _value.get(); }
    operator const T&() const noexcept { return *_value; }

private:
    std::unique_ptr<T> _value;  // null only after a move
};

}  // namespace tavik
