#pragma once
// A cast to a final class by one comparison of type ids, where a dynamic_cast walks the hierarchy.
#include <type_traits>
#include <typeinfo>

namespace tavik {

// `object` as a T when that is its dynamic type, else null.
template <typename T, typename Base>
const T* ExactCast(const Base* object) {
    static_assert(std::is_final_v<T> && std::is_base_of_v<Base, T>, "only a final class has no subclass to miss");
    return object != nullptr && typeid(*object) == typeid(T) ? static_cast<const T*>(object) : nullptr;
}

}  // namespace tavik
