#pragma once
// Which ordered pairs of actors may touch: named contact layers with a set of disabled ordered
// layer pairs, and a set of disabled ordered actor pairs. Every pair neither set names is enabled.
// The first member of a pair is the colliding side, the second the collider.
#include <tavik/dynamic_array.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/utils/no_copy.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace tavik {

struct CConservativeStepBounds;

// 0: no layer; named layers get 1, 2, 3, ... in the order their names are first added.
enum class ContactLayerId : int32_t { None = 0 };

// Hash of an ordered pair of 32-bit values: the second in the upper half, the first in the lower.
template <typename First, typename Second>
struct PairHash {
    size_t operator()(const std::pair<First, Second>& pair) const noexcept {
        return static_cast<size_t>((uint64_t{static_cast<uint32_t>(pair.second)} << 32) |
                                   uint64_t{static_cast<uint32_t>(pair.first)});
    }
};

// The standard string hash, also over views, so a name is looked up without a copy.
struct LayerNameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
};

// The scene's filter, kept in its registry context.
struct CContactFilterTable : NoCopy {
    using LayerPair = std::pair<ContactLayerId, ContactLayerId>;
    using EntityPair = std::pair<entt::entity, entt::entity>;

    // Disables (enable false) or enables again contact of `collidingLayer` against
    // `colliderLayer`; neither may be None. One enable undoes any number of disables.
    void EnableLayerContact(ContactLayerId collidingLayer, ContactLayerId colliderLayer, bool enable);
    // The same for an ordered pair of entities, compared with their versions; neither may be null.
    void EnableEntityContact(entt::entity collidingEntity, entt::entity colliderEntity, bool enable);
    // Forgets every disabled entity pair that names `entity` (called when an actor is destroyed).
    void RemoveEntity(entt::entity entity);
    // False when the layer pair or the entity pair is disabled; the layer pair is tested first.
    bool IsContactEnabled(entt::entity collidingEntity, entt::entity colliderEntity, ContactLayerId collidingLayer,
                          ContactLayerId colliderLayer) const;

    // never holds the empty name
    std::unordered_map<std::string, ContactLayerId, LayerNameHash, std::equal_to<>> layerIds;
    std::unordered_set<LayerPair, PairHash<ContactLayerId, ContactLayerId>> disabledLayerPairs;
    std::unordered_set<EntityPair, PairHash<entt::entity, entt::entity>> disabledEntityPairs;
};

// An actor's contact layer: its id and the name it was given (also when empty).
struct CContactLayer : NoCopy {
    ContactLayerId id = ContactLayerId::None;
    std::string name;
};

// The deformed positions of a rod's visual-mesh nodes used for visual-mesh contact, x, y, z per
// node; the array goes back to the allocator it was made with.
struct CRodDeformedVisualNodes : NoCopy {
    DynamicArray<float> positions;
};

// The id of `name`, or None when the table does not hold it; never adds.
ContactLayerId GetContactLayerId(const CContactFilterTable& table, std::string_view name);
// The id of `name`, adding a new name with the next id; the empty name gives None and is not added.
ContactLayerId GetOrAddContactLayerId(CContactFilterTable& table, std::string_view name);
// Gives `entity` a fresh CContactLayer for `name` (replacing one it has), adding a new name to the
// scene's table; returns it.
CContactLayer& EmplaceContactLayer(entt::registry& registry, entt::entity entity, std::string_view name);
// The same for a name whose id the table gave already.
CContactLayer& EmplaceContactLayer(entt::registry& registry, entt::entity entity, std::string_view name,
                                   ContactLayerId id);

// The point-cloud branch of the conservative potential-collider gathering: appends to
// `entity`'s synchronous conservative list every point-cloud actor (TagUsePointCloudContact with
// CConservativeStepBounds, in view order) whose box overlaps `bounds` (touching counts) and
// whose ordered pair (entity, other) the scene's filter enables; itself only with self-contact.
// An actor without a layer counts as layer None.
void AddPointCloudPotentialColliders(entt::registry& registry, entt::entity entity,
                                     const CConservativeStepBounds& bounds);

namespace contact_filter {

// Registers CContactFilterTable and CContactLayer with the scene registry's component registry
// and makes sure the registry context holds a table.
void InitializeOnce(entt::registry& registry);

}  // namespace contact_filter

}  // namespace tavik
