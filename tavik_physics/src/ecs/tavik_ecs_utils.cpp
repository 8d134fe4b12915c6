/*
 * Failure path for a system whose required input is null: it reports the entity and traps when the
 * assertion handler returns true. Without TAVIK_ENABLE_CHECKS it does nothing.
 */
#include <ecs/tavik_ecs_invoker.h>
#include <ecs/tavik_ecs_utils.h>

namespace tavik::ecs {

void detail::ReportMissingSystemInput([[maybe_unused]] entt::entity e) {
#if TAVIK_ENABLE_CHECKS
    if (OnAssertionFailure(__FILE__, __LINE__, "input != nullptr",
                           "Entity %u lacks a component or context value that the system requires.",
                           entt::to_integral(e)))
        __builtin_trap();
#endif
}

}  // namespace tavik::ecs
