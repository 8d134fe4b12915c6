/*
 * Counts each change to a storage first, then publishes it with the owning registry and the entity
 * to the construction, update or destruction listeners.
 */
#include <tavik_core/ecs/sigh_storage_mixin.h>

namespace tavik::entt {

storage_signals::storage_signals(registry_type& owner) noexcept : _owner(&owner) {}

storage_signals::~storage_signals() = default;

void storage_signals::constructed(entity e) const {
    count_change();
    _construction.publish(*_owner, e);
}

void storage_signals::updated(entity e) const {
    count_change();
    _update.publish(*_owner, e);
}

void storage_signals::destroying(entity e) const {
    count_change();
    _destruction.publish(*_owner, e);
}

}  // namespace tavik::entt
