#pragma once
// The registry context: at most one value of each type, kept beside the component storages
// (scene-wide settings, the component metadata, flags). Values live at fixed addresses until
// erased; the last emplaced is destroyed first.
#include <tavik_core/ecs/type_info.h>

#include <algorithm>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavik::entt {

class context {
public:
    context() = default;
    context(const context&) = delete;
    context& operator=(const context&) = delete;
    ~context() {
        while (!_order.empty()) {
            _values[_order.back()].reset();
            _order.pop_back();
        }
    }

    // The T of the context, first built from `args` (an aggregate is brace-initialised) when
    // the context holds none; an existing value is returned unchanged.
    template <typename T, typename... Args>
    T& emplace(Args&&... args) {
        static_assert(std::is_same_v<T, std::remove_cvref_t<T>>, "context values are plain types");
        if (T* existing = find<T>()) return *existing;
        const id_type id = type_index<T>::value();
        if (id >= _values.size()) _values.resize(id + 1);
        _order.reserve(_order.size() + 1);
        T* value;
        if constexpr (std::is_constructible_v<T, Args...>)
            value = new T(std::forward<Args>(args)...);
        else
            value = new T{std::forward<Args>(args)...};
        _values[id] = Holder(value, Deleter{[](void* p) { delete static_cast<T*>(p); }});
        _order.push_back(id);
        return *value;
    }

    // Stores `value` as the T of the context, replacing an existing one by assignment.
    template <typename T>
    std::remove_cvref_t<T>& insert_or_assign(T&& value) {
        using V = std::remove_cvref_t<T>;
        if (V* existing = find<V>()) return *existing = std::forward<T>(value);
        return emplace<V>(std::forward<T>(value));
    }

    // Destroys the T of the context; false when there is none.
    template <typename T>
    bool erase() {
        const id_type id = type_index<T>::value();
        if (id >= _values.size() || !_values[id]) return false;
        _values[id].reset();
        _order.erase(std::find(_order.begin(), _order.end(), id));
        return true;
    }

    // The T of the context, or null. Never creates anything.
    template <typename T>
    std::remove_cv_t<T>* find() noexcept {
        return static_cast<std::remove_cv_t<T>*>(find_value(type_index<T>::value()));
    }
    template <typename T>
    const std::remove_cv_t<T>* find() const noexcept {
        return static_cast<const std::remove_cv_t<T>*>(find_value(type_index<T>::value()));
    }

    // Whether the context holds a T.
    template <typename T>
    bool contains() const noexcept {
        return find<T>() != nullptr;
    }

private:
    struct Deleter {
        void (*destroy)(void*) = nullptr;
        void operator()(void* p) const { destroy(p); }
    };
    using Holder = std::unique_ptr<void, Deleter>;

    void* find_value(id_type id) const noexcept { return id < _values.size() ? _values[id].get() : nullptr; }

    std::vector<Holder> _values;  // by type index; empty where the context holds none
    std::vector<id_type> _order;    // type indices in emplacement order
};

}  // namespace tavik::entt
