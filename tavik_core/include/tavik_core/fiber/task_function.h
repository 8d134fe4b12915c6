#pragma once
// The callable of a queued task: a copyable void() function that keeps callables of up to
// kInlineSize bytes in its own buffer, so queueing the usual small task (a few pointers and a
// semaphore handle) takes no heap block, where std::function's buffer only holds trivially
// copyable callables of two pointers. Larger or over-aligned callables get one heap block.
#include <cstddef>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

namespace tavik::fiber {

class TaskFunction {
public:
    static constexpr size_t kInlineSize = 64;

    // Whether a callable of type F is kept in the buffer.
    template <typename F>
    static constexpr bool kStoredInline = sizeof(F) <= kInlineSize && alignof(F) <= alignof(std::max_align_t) &&
                                          std::is_nothrow_move_constructible_v<F>;

    TaskFunction() noexcept = default;
    // An empty callable (an empty std::function, a null function pointer) gives an empty TaskFunction.
    template <typename F, typename D = std::decay_t<F>,
              typename = std::enable_if_t<!std::is_same_v<D, TaskFunction> && std::is_invocable_r_v<void, D&>>>
    TaskFunction(F&& f) {
        if constexpr (std::is_pointer_v<D> || std::is_member_pointer_v<D> || IsFunctionWrapper<D>::value) {
            if (!f) return;
        }
        if constexpr (kStoredInline<D>) {
            ::new (static_cast<void*>(_storage)) D(std::forward<F>(f));
            _ops = &kInlineOps<D>;
        } else {
            *reinterpret_cast<D**>(_storage) = new D(std::forward<F>(f));
            _ops = &kHeapOps<D>;
        }
    }

    TaskFunction(const TaskFunction& other) {
        if (other._ops == nullptr) return;
        other._ops->copy(other._storage, _storage);
        _ops = other._ops;
    }
    TaskFunction(TaskFunction&& other) noexcept {
        if (other._ops == nullptr) return;
        other._ops->move(other._storage, _storage);
        _ops = std::exchange(other._ops, nullptr);
    }
    TaskFunction& operator=(const TaskFunction& other) {
        if (this != &other) *this = TaskFunction(other);
        return *this;
    }
    TaskFunction& operator=(TaskFunction&& other) noexcept {
        if (this == &other) return *this;
        reset();
        if (other._ops != nullptr) {
            other._ops->move(other._storage, _storage);
            _ops = std::exchange(other._ops, nullptr);
        }
        return *this;
    }
    ~TaskFunction() { reset(); }

    explicit operator bool() const noexcept { return _ops != nullptr; }
    // Calls the callable; it must not be empty.
    void operator()() { _ops->invoke(_storage); }

private:
    template <typename T>
    struct IsFunctionWrapper : std::false_type {};
    template <typename R, typename... A>
    struct IsFunctionWrapper<std::function<R(A...)>> : std::true_type {};

    struct Ops {
        void (*invoke)(void* storage);
        void (*copy)(const void* from, void* to);
        // moves into `to` and destroys what is left in `from`
        void (*move)(void* from, void* to) noexcept;
        void (*destroy)(void* storage) noexcept;
    };

    template <typename D>
    static constexpr Ops kInlineOps{
        [](void* s) { (*std::launder(static_cast<D*>(s)))(); },
        [](const void* from, void* to) { ::new (to) D(*std::launder(static_cast<const D*>(from))); },
        [](void* from, void* to) noexcept {
            D* source = std::launder(static_cast<D*>(from));
            ::new (to) D(std::move(*source));
            source->~D();
        },
        [](void* s) noexcept { std::launder(static_cast<D*>(s))->~D(); }};

    template <typename D>
    static constexpr Ops kHeapOps{
        [](void* s) { (**static_cast<D**>(s))(); },
        [](const void* from, void* to) { *static_cast<D**>(to) = new D(**static_cast<D* const*>(from)); },
        [](void* from, void* to) noexcept { *static_cast<D**>(to) = *static_cast<D**>(from); },
        [](void* s) noexcept { delete *static_cast<D**>(s); }};

    void reset() noexcept {
        if (_ops != nullptr) std::exchange(_ops, nullptr)->destroy(_storage);
    }

    alignas(std::max_align_t) unsigned char _storage[kInlineSize];
    const Ops* _ops = nullptr;
};

}  // namespace tavik::fiber
