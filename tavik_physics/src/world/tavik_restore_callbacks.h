#pragma once
// The hook through which a module that keeps derived state asks to rebuild it after a captured
// state is restored; the capture, which runs the hooks, stands above every module that adds one.
#include <tavik_core/ecs/registry.h>

#include <functional>

namespace tavik::capture::details {

// Runs after every successful restore, in registration order.
void RegisterPostRestoreCallback(entt::registry& registry, std::function<void(entt::registry&)> callback);

}  // namespace tavik::capture::details
