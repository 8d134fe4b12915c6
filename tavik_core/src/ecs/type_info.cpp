#include <tavik_core/ecs/type_info.h>

#include <atomic>

namespace tavik::entt {

id_type detail::NextTypeIndex() noexcept {
    static std::atomic<id_type> s_next{0};
    return s_next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace tavik::entt
