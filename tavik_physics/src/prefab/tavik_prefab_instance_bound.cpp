// The bound on what one instantiation makes: nested references multiply what their files hold,
// so a few small files that each name the next twice would ask for 2^depth actors. The count is
// taken over the loaded tree before anything is created, one visit per description object.
#include <tavik/prefab_import.h>

#include <tavik_core/utils/log.h>

#include "prefab/tavik_prefab_load.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace tavik::prefab::detail {

namespace {

constexpr int64_t kOverBound = kMaxInstantiatedObjects + 1;

int64_t Add(int64_t a, int64_t b) { return std::min(a + b, kOverBound); }

int64_t OwnObjects(const ScenePrefab& prefab) {
    const ActorLists& actors = prefab.actors;
    int64_t n = int64_t(actors.rigid.size()) + int64_t(actors.soft.size());
    for (const ArticulatedActorPrefab& articulated : actors.articulated) n += 1 + int64_t(articulated.links.size());
    for (const SoftSkinnedActorPrefab& skinned : actors.softSkinned)
        n += 1 + int64_t(skinned.skeletonParams.links.size()) + int64_t(skinned.softParams.size());
    const ConstraintLists& c = prefab.constraints;
    for (const size_t size :
         {c.articulated3dRotationRange.size(), c.articulatedSingleDofRange.size(), c.articulated3dRotationTarget.size(),
          c.articulatedSingleDofTarget.size(), c.jointRotationRange.size(), c.jointRotationTracking.size(),
          c.rigidPivotPosition.size(), c.rigidPivotToRigidTarget.size(), c.rigidPivotRotation.size(),
          c.rigidPrismaticJoint.size(), c.rigidSphericalJoint.size(), c.deformableNodePosition.size(),
          c.deformableNodeToRigid.size(), c.deformableNodeToDeformableNode.size()})
        n += int64_t(size);
    return std::min(n + int64_t(prefab.controllers.size()), kOverBound);
}

class ObjectCount {
public:
    int64_t Of(const ScenePrefab& prefab) {
        if (const auto it = _counts.find(&prefab); it != _counts.end()) return it->second;
        // a loop or a chain too deep is refused by the instantiation itself, before it creates
        if (std::find(_visiting.begin(), _visiting.end(), &prefab) != _visiting.end() ||
            int(_visiting.size()) > kMaxNestingDepth)
            return 0;
        _visiting.push_back(&prefab);
        int64_t n = OwnObjects(prefab);
        for (const PrefabReference& reference : prefab.prefabs)
            if (reference.loadedPrefab) n = Add(n, Add(1, Of(*reference.loadedPrefab)));
        _visiting.pop_back();
        _counts.emplace(&prefab, n);
        return n;
    }

private:
    std::unordered_map<const ScenePrefab*, int64_t> _counts;
    std::vector<const ScenePrefab*> _visiting;
};

}  // namespace

int64_t CountInstantiatedObjects(const ScenePrefab& prefab) { return ObjectCount().Of(prefab); }

bool CheckInstantiationBound(const ScenePrefab& prefab, Error& error) {
    if (!error.IsOK()) return false;
    if (CountInstantiatedObjects(prefab) <= kMaxInstantiatedObjects) return true;
    error.SetFirstError(kTooManyObjectsMessage, __FILE__, __LINE__);
    return false;
}

}  // namespace tavik::prefab::detail
