// Room in a scene: what its objects hold at most, so that a creation that would not fit is
// refused before it makes anything and the step never runs out of entities for its islands and
// compounds.
#include <scene/tavik_scene.h>

#include <actor/tavik_actor.h>
#include <constraint/tavik_compound.h>
#include <constraint/tavik_constraint.h>
#include <world/tavik_common_components.h>
#include <world/tavik_island.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace tavik {

static_assert(kMaxSceneEntities == entt::entity_traits::entity_mask, "the header names the registry's limit");

namespace {

template <typename T>
int64_t CountOf(const entt::registry& registry) {
    const auto* storage = registry.storage<T>();
    return storage != nullptr ? int64_t(storage->size()) : 0;
}

}  // namespace

int64_t SceneImpl::EntitiesHeld() const {
    const int64_t compounds = CountOf<CConstraintInterface>(_registry) + CountOf<TagBlendedActor>(_registry);
    // welded links are static actors inside their compound, which holds their island
    const int64_t dynamicActors = CountOf<CActorInterface>(_registry) - CountOf<TagStaticActor>(_registry);
    const int64_t islands = dynamicActors + compounds + 1;
    const int64_t others = int64_t(_registry.alive()) - CountOf<TagIsland>(_registry) -
                           CountOf<compound::TagAutoCompound>(_registry);
    return others + islands + compounds;
}

bool SceneImpl::HasRoomFor(int64_t entities, Error& error) const {
    const int64_t limit = int64_t(_registry.entity_limit());
    // an index retired after its last version is lost to the scene
    const int64_t indices = int64_t(entt::entity_traits::entity_mask) - int64_t(_registry.retired());
    const int64_t left = std::min(limit, indices) - EntitiesHeld();
    if (entities <= left) return true;
    char message[256];
    std::snprintf(message, sizeof(message),
                  "%s: it needs %lld entities, and %lld of the scene's %lld are left; nothing was created.",
                  kNoRoomMessage, static_cast<long long>(entities), static_cast<long long>(left < 0 ? 0 : left),
                  static_cast<long long>(limit));
    if (error.IsOK()) error.SetFirstError(std::string(message), __FILE__, __LINE__);
    return false;
}

}  // namespace tavik
