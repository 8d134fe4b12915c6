#include <contact/tavik_contact_filter.h>

#include <ecs/tavik_ecs_register_component.h>
#include <tavik_core/utils/debug_inl.h>

namespace tavik {

void CContactFilterTable::EnableLayerContact(ContactLayerId collidingLayer, ContactLayerId colliderLayer,
                                             bool enable) {
    TAVIK_ASSERT(collidingLayer != ContactLayerId::None);
    TAVIK_ASSERT(colliderLayer != ContactLayerId::None);
    if (enable)
        disabledLayerPairs.erase({collidingLayer, colliderLayer});
    else
        disabledLayerPairs.insert({collidingLayer, colliderLayer});
}

void CContactFilterTable::EnableEntityContact(entt::entity collidingEntity, entt::entity colliderEntity,
                                              bool enable) {
    TAVIK_ASSERT(collidingEntity != entt::null);
    TAVIK_ASSERT(colliderEntity != entt::null);
    if (enable)
        disabledEntityPairs.erase({collidingEntity, colliderEntity});
    else
        disabledEntityPairs.insert({collidingEntity, colliderEntity});
}

void CContactFilterTable::RemoveEntity(entt::entity entity) {
    std::erase_if(disabledEntityPairs,
                  [entity](const EntityPair& pair) { return pair.first == entity || pair.second == entity; });
}

bool CContactFilterTable::IsContactEnabled(entt::entity collidingEntity, entt::entity colliderEntity,
                                           ContactLayerId collidingLayer, ContactLayerId colliderLayer) const {
    if (disabledLayerPairs.contains({collidingLayer, colliderLayer})) return false;
    return !disabledEntityPairs.contains({collidingEntity, colliderEntity});
}

ContactLayerId GetContactLayerId(const CContactFilterTable& table, std::string_view name) {
    auto it = table.layerIds.find(name);
    return it == table.layerIds.end() ? ContactLayerId::None : it->second;
}

ContactLayerId GetOrAddContactLayerId(CContactFilterTable& table, std::string_view name) {
    if (name.empty()) return ContactLayerId::None;
    const ContactLayerId known = GetContactLayerId(table, name);
    if (known != ContactLayerId::None) return known;
    const auto id = static_cast<ContactLayerId>(table.layerIds.size() + 1);
    table.layerIds.emplace(std::string(name), id);
    return id;
}

CContactLayer& EmplaceContactLayer(entt::registry& registry, entt::entity entity, std::string_view name) {
    CContactFilterTable* table = registry.ctx().find<CContactFilterTable>();
    TAVIK_ASSERT(table != nullptr, "The scene has no contact filter table.");
    CContactLayer layer;
    layer.id = table != nullptr ? GetOrAddContactLayerId(*table, name) : ContactLayerId::None;
    layer.name = std::string(name);
    return registry.emplace_or_replace<CContactLayer>(entity, std::move(layer));
}

namespace contact_filter {

void InitializeOnce(entt::registry& registry) {
    ecs::RegisterComponent<CContactFilterTable>(registry);
    ecs::RegisterComponent<CContactLayer>(registry);
    registry.ctx().emplace<CContactFilterTable>();
}

}  // namespace contact_filter

}  // namespace tavik
