#include <tavik_core/ecs/type_info.h>

#include <atomic>

namespace tavik::entt {

id_type detail::NextTypeIndex() noexcept {
    // from 1: 0 stays free to name no type (a capture attribute without a required component)
    static std::atomic<id_type> s_next{1};
    return s_next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace tavik::entt
