#include <contact/tavik_contact_components.h>

#include <contact/tavik_coll_jacs.h>
#include <contact/tavik_collider_components.h>
#include <contact/tavik_conservative_colliders.h>
#include <contact/tavik_deformable_async_response.h>
#include <contact/tavik_stage_start_collisions.h>
#include <ecs/tavik_ecs_register_component.h>
#include <tavik_core/contact/contact_partition.h>

#include <algorithm>

namespace tavik {

namespace {

// Below this many searched samples no tree is built: a few leaves' worth are searched faster whole
// than through the tree, and a tree is refitted at every position update. A box's 84 (14 on each
// face: corners, inner samples and quadrature points) stay below: through the tree, 1000 boxes
// resting on a plane stepped 1.8 times slower.
constexpr size_t kMinSamplesForTree = 96;

}  // namespace

ContactSamples::ContactSamples(int n) {
    if (n != 0) weights.resize(size_t(n), 0.0f);
    positions.resize(size_t(n), NdArray<float, 3>{0, 0, 0});
}

void ContactSamples::BuildTree(bool overActive) {
    const DynamicArray<NdArray<float, 3>>& points = overActive ? activePositions : positions;
    // a rigid body's cover samples, searched only where its others find nothing, leave the search
    // as it was: they ask for no tree
    if (std::min(points.size(), size_t(firstCoverSample)) < kMinSamplesForTree) {
        bsh.reset();
        return;
    }
    bsh.emplace(Span<const NdArray<float, 3>>(points.data(), points.size()));
}

void ContactSamples::RefitTree() {
    if (!bsh.has_value()) return;
    const DynamicArray<NdArray<float, 3>>& points = activeIndices.empty() ? positions : activePositions;
    bsh->Refit(Span<const NdArray<float, 3>>(points.data(), points.size()));
}

namespace contact {

void InitializeOnce(entt::registry& registry) {
    ecs::RegisterComponent<CActorAsyncContactSemaphore>(registry);
    ecs::RegisterComponent<CColliderInfo>(registry);
    ecs::RegisterComponent<CSphereCollider>(registry);
    ecs::RegisterComponent<CBoxCollider>(registry);
    ecs::RegisterComponent<CPlaneCollider>(registry);
    ecs::RegisterComponent<CMeshCollider>(registry);
    ecs::RegisterComponent<CSdfCollider>(registry);
    ecs::RegisterComponent<CSdfColliderPending>(registry);
    ecs::RegisterComponent<CRequiresFarSdfEvaluation>(registry);
    ecs::RegisterComponent<CSdfMapping<TimeStep::Current>>(registry);
    ecs::RegisterComponent<CSdfMapping<TimeStep::StageStart>>(registry);
    ecs::RegisterComponent<CContactCorrespondence<ContactType::Async>>(registry);
    ecs::RegisterComponent<CContactCorrespondence<ContactType::Sync>>(registry);
    ecs::RegisterComponent<CContactPartitions>(registry);
    ecs::RegisterComponent<CDeformablePointAsyncCollisionsResponse>(registry);
    ecs::RegisterComponent<CContactSamples<TimeStep::Current>>(registry);
    ecs::RegisterComponent<CContactSamples<TimeStep::StageStart>>(registry);
    ecs::RegisterComponent<CConservativePotentialColliders<ContactType::Async>>(registry);
    ecs::RegisterComponent<CConservativePotentialColliders<ContactType::Sync>>(registry);
    ecs::RegisterComponent<CPotentialColliders<ContactType::Async>>(registry);
    ecs::RegisterComponent<CPotentialColliders<ContactType::Sync>>(registry);
    ecs::RegisterComponent<CActiveCollisions<ContactType::Async, TimeStep::Current>>(registry);
    ecs::RegisterComponent<CActiveCollisions<ContactType::Sync, TimeStep::Current>>(registry);
    ecs::RegisterComponent<CActiveCollisions<ContactType::Async, TimeStep::StageStart>>(registry);
    ecs::RegisterComponent<CActiveCollisions<ContactType::Sync, TimeStep::StageStart>>(registry);
    ecs::RegisterComponent<CCollJacs<CollRole::Colliding>>(registry);
    ecs::RegisterComponent<CCollJacs<CollRole::Collider>>(registry);
    if (registry.ctx().find<ConservativeCollidersScratch>() == nullptr)
        registry.ctx().emplace<ConservativeCollidersScratch>();
}

}  // namespace contact

}  // namespace tavik
