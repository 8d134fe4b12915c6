// The bounds on what one instantiation makes: nested references multiply what their files hold,
// so a few small files that each name the next twice would ask for 2^depth actors. The counts of
// objects and of the scene's room they take are taken over the loaded tree before anything is
// created, one visit per description object.
#include <tavik/prefab_import.h>

#include <tavik_core/utils/log.h>

#include "prefab/tavik_prefab_load.h"
#include "scene/tavik_scene.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace tavik::prefab::detail {

namespace {

constexpr int64_t kOverBound = kMaxInstantiatedObjects + 1;
// far beyond any scene's room, and the sum of two never overflows
constexpr int64_t kOverRoom = int64_t(1) << 40;

int64_t NumConstraints(const ConstraintLists& c) {
    int64_t n = 0;
    for (const size_t size :
         {c.articulated3dRotationRange.size(), c.articulatedSingleDofRange.size(), c.articulated3dRotationTarget.size(),
          c.articulatedSingleDofTarget.size(), c.jointRotationRange.size(), c.jointRotationTracking.size(),
          c.rigidPivotPosition.size(), c.rigidPivotToRigidTarget.size(), c.rigidPivotRotation.size(),
          c.rigidPrismaticJoint.size(), c.rigidSphericalJoint.size(), c.deformableNodePosition.size(),
          c.deformableNodeToRigid.size(), c.deformableNodeToDeformableNode.size()})
        n += int64_t(size);
    return n;
}

int64_t OwnObjects(const ScenePrefab& prefab) {
    const ActorLists& actors = prefab.actors;
    int64_t n = int64_t(actors.rigid.size()) + int64_t(actors.soft.size());
    for (const ArticulatedActorPrefab& articulated : actors.articulated) n += 1 + int64_t(articulated.links.size());
    for (const SoftSkinnedActorPrefab& skinned : actors.softSkinned)
        n += 1 + int64_t(skinned.skeletonParams.links.size()) + int64_t(skinned.softParams.size());
    return std::min(n + NumConstraints(prefab.constraints) + int64_t(prefab.controllers.size()), kOverBound);
}

// The room in a scene (SceneImpl::HasRoomFor) that the description's own objects take at most;
// with `controlled`, each articulated actor keeps room for a pose controller (three constraints a
// link at most), as a controller of the tree may name any of them.
template <bool controlled>
int64_t OwnEntities(const ScenePrefab& prefab) {
    const auto articulatedEntities = [](const ArticulatedActorPrefab& articulated) {
        const int64_t links = int64_t(articulated.links.size());
        const int64_t constraints =
            int64_t(articulated.joints.size()) + int64_t(articulated.cycles.size()) + (controlled ? 3 * links : 0);
        return kActorEntities * (1 + links) + kConstraintEntities * constraints;
    };
    const ActorLists& actors = prefab.actors;
    int64_t n = kActorEntities * int64_t(actors.soft.size());
    for (const RigidActorPrefab& rigid : actors.rigid) n += rigid.isStatic ? 1 : kActorEntities;
    for (const ArticulatedActorPrefab& articulated : actors.articulated) n += articulatedEntities(articulated);
    // the blend takes room as an actor does
    for (const SoftSkinnedActorPrefab& skinned : actors.softSkinned)
        n += articulatedEntities(skinned.skeletonParams) + kActorEntities * (int64_t(skinned.softParams.size()) + 1);
    return std::min(n + kConstraintEntities * NumConstraints(prefab.constraints), kOverRoom);
}

int64_t OwnControllers(const ScenePrefab& prefab) { return int64_t(prefab.controllers.size()); }

// The sum over the tree of `own`, every nested description counted once per reference to it, and
// `perReference` for each reference; `over` for anything beyond `over` - 1.
class TreeCount {
public:
    TreeCount(int64_t (*own)(const ScenePrefab&), int64_t perReference, int64_t over)
        : _own(own), _perReference(perReference), _over(over) {}

    int64_t Of(const ScenePrefab& prefab) {
        if (const auto it = _counts.find(&prefab); it != _counts.end()) return it->second;
        // a loop or a chain too deep is refused by the instantiation itself, before it creates
        if (std::find(_visiting.begin(), _visiting.end(), &prefab) != _visiting.end() ||
            int(_visiting.size()) > kMaxNestingDepth)
            return 0;
        _visiting.push_back(&prefab);
        int64_t n = _own(prefab);
        for (const PrefabReference& reference : prefab.prefabs)
            if (reference.loadedPrefab) n = Add(n, Add(_perReference, Of(*reference.loadedPrefab)));
        _visiting.pop_back();
        _counts.emplace(&prefab, n);
        return n;
    }

private:
    int64_t Add(int64_t a, int64_t b) const { return std::min(a + b, _over); }

    int64_t (*_own)(const ScenePrefab&);
    int64_t _perReference;
    int64_t _over;
    std::unordered_map<const ScenePrefab*, int64_t> _counts;
    std::vector<const ScenePrefab*> _visiting;
};

}  // namespace

int64_t CountInstantiatedObjects(const ScenePrefab& prefab) { return TreeCount(OwnObjects, 1, kOverBound).Of(prefab); }

int64_t CountInstantiatedEntities(const ScenePrefab& prefab) {
    const bool controlled = TreeCount(OwnControllers, 0, kOverRoom).Of(prefab) > 0;
    return TreeCount(controlled ? OwnEntities<true> : OwnEntities<false>, 0, kOverRoom).Of(prefab);
}

bool CheckInstantiationBound(const ScenePrefab& prefab, Error& error) {
    if (!error.IsOK()) return false;
    if (CountInstantiatedObjects(prefab) <= kMaxInstantiatedObjects) return true;
    error.SetFirstError(kTooManyObjectsMessage, __FILE__, __LINE__);
    return false;
}

}  // namespace tavik::prefab::detail
