/*
 * Answers whether an ordered pair of actors may touch by looking for it among the disabled pairs,
 * and lists the point clouds an actor may meet in a step. Layer names become ids in the table, the
 * ids go onto actors as CContactLayer, and the gathering reads them back, testing layers, then
 * entities, then boxes. The table lives in the registry context, so InitializeOnce has to run
 * before a layer is emplaced by name or a list is gathered.
 */
#include <contact/tavik_contact_filter.h>

#include <contact/tavik_contact_components.h>
#include <contact/tavik_point_cloud_contact.h>
#include <ecs/tavik_ecs_register_component.h>
#include <world/tavik_common_components.h>
#include <tavik_core/utils/debug_inl.h>

namespace tavik {

// The pair is ordered, so disabling layer 1 against layer 2 leaves 2 against 1 enabled; stopping
// contact both ways takes two calls. The set holds just the disabled pairs, which is why enabling
// erases.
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
    // The set is hashed by the whole ordered pair, so finding one entity on either side means
    // walking the entire set.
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
    // Ids follow the table size, so with two names held the third gets 3, and 0 stays free for
    // None. Distinct ids rest on names staying in the table: with 1, 2 and 3 given and the first
    // name erased, the next new name would get 3 again.
    const auto id = static_cast<ContactLayerId>(table.layerIds.size() + 1);
    table.layerIds.emplace(std::string(name), id);
    return id;
}

CContactLayer& EmplaceContactLayer(entt::registry& registry, entt::entity entity, std::string_view name) {
    CContactFilterTable* table = registry.ctx().find<CContactFilterTable>();
    TAVIK_ASSERT(table != nullptr, "The scene has no contact filter table.");
    return EmplaceContactLayer(registry, entity, name,
                               table != nullptr ? GetOrAddContactLayerId(*table, name) : ContactLayerId::None);
}

CContactLayer& EmplaceContactLayer(entt::registry& registry, entt::entity entity, std::string_view name,
                                   ContactLayerId id) {
    CContactLayer layer;
    layer.id = id;
    layer.name = std::string(name);
    return registry.emplace_or_replace<CContactLayer>(entity, std::move(layer));
}

namespace {

ContactLayerId LayerOf(const entt::registry& registry, entt::entity entity) {
    const CContactLayer* layer = registry.try_get<CContactLayer>(entity);
    return layer != nullptr ? layer->id : ContactLayerId::None;
}

// inclusive on x, y and z, so boxes that only touch overlap
bool BoxesOverlap(const CConservativeStepBounds& a, const CConservativeStepBounds& b) {
    // A NaN bound fails the comparison and so counts as no overlap. On one axis [0, 1] and [1, 2]
    // pass, since 0 <= 2 and 1 <= 1.
    for (int i = 0; i < 3; ++i)
        if (!(a.min[i] <= b.max[i] && b.min[i] <= a.max[i])) return false;
    return true;
}

}  // namespace

void AddPointCloudPotentialColliders(entt::registry& registry, entt::entity entity,
                                     const CConservativeStepBounds& bounds) {
    const CContactFilterTable* table = registry.ctx().find<CContactFilterTable>();
    TAVIK_ASSERT(table != nullptr, "The scene has no contact filter table.");
    auto* list = registry.try_get<CConservativePotentialColliders<ContactType::Sync>>(entity);
    const auto* params = registry.try_get<CPointCloudColliderParams>(entity);
    TAVIK_ASSERT(list != nullptr && params != nullptr, "A point-cloud actor lacks its collider parameters or list.");
    if (table == nullptr || list == nullptr || params == nullptr) return;
    const ContactLayerId layer = LayerOf(registry, entity);
    auto view = registry.view<TagUsePointCloudContact, CConservativeStepBounds>();
    for (const entt::entity other : view) {
        // With self-contact on, the actor still goes through the filter against itself, so
        // disabling its layer against that same layer also keeps it off its own list.
        if (other == entity && !params->enableSelfContact) continue;
        if (!table->IsContactEnabled(entity, other, layer, LayerOf(registry, other))) continue;
        if (!BoxesOverlap(bounds, registry.get<CConservativeStepBounds>(other))) continue;
        // Appends without clearing or looking for duplicates, so a second call lists the accepted
        // actors again unless the list was emptied in between.
        list->colliders.emplace_back(other);
    }
}

namespace contact_filter {

void InitializeOnce(entt::registry& registry) {
    ecs::RegisterComponent<CContactFilterTable>(registry);
    ecs::RegisterComponent<CContactLayer>(registry);
    registry.ctx().emplace<CContactFilterTable>();
}

}  // namespace contact_filter

}  // namespace tavik
