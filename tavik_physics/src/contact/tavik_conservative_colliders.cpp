#include <contact/tavik_conservative_colliders.h>

#include <contact/tavik_contact_components.h>
#include <contact/tavik_contact_filter.h>
#include <contact/tavik_collider_components.h>
#include <contact/tavik_point_cloud_contact.h>
#include <scene/tavik_common_components.h>
#include <scene/tavik_island.h>
#include <scene/tavik_simulation.h>
#include <tavik/contact_params.h>
#include <tavik_core/geometry/geometry_utils.h>
#include <tavik_core/utils/debug_inl.h>

#include <algorithm>

namespace tavik {

namespace conservative_colliders {
namespace {

constexpr size_t kInitialScratch = 128;

void Grow(Aabb& box, float margin) {
    for (int i = 0; i < 3; ++i) {
        box.min[i] -= margin;
        box.max[i] += margin;
    }
}

float ThresholdPadding(const ContactParams& p) {
    return p.penaltyThresholdDefault + p.penaltyThresholdExtraPadding + p.distanceErrorBound;
}

Aabb BoxOf(const CConservativeStepBounds& bounds) {
    Aabb box;
    for (int i = 0; i < 3; ++i) {
        box.min[i] = bounds.min[i];
        box.max[i] = bounds.max[i];
    }
    return box;
}

ContactLayerId LayerOf(const entt::registry& reg, entt::entity e) {
    const auto* layer = reg.try_get<CContactLayer>(e);
    return layer != nullptr ? layer->id : ContactLayerId::None;
}

bool IsEnabled(const CContactFilterTable* table, entt::entity a, entt::entity b, ContactLayerId la, ContactLayerId lb) {
    return table == nullptr || table->IsContactEnabled(a, b, la, lb);
}

bool HasNoNaN(const Aabb& box) {
    for (int i = 0; i < 3; ++i)
        if (box.min[i] != box.min[i] || box.max[i] != box.max[i]) return false;
    return true;
}

// Every overlapping pair of dynamic boxes, ordered as the all-pairs loop (i < j, by i then j) would
// meet them, so the lists come out in the same order; sorting by lower x keeps the cost near the
// number of pairs whose x ranges meet instead of the square of the actor count.
void FindOverlappingDynamicPairs(ConservativeCollidersScratch& s) {
    s.sweepOrder.clear();
    s.overlappingPairs.clear();
    // a box with a NaN overlaps nothing, and would break the sort's order
    for (uint32_t i = 0; i < uint32_t(s.dynamicBounds.size()); ++i)
        if (HasNoNaN(s.dynamicBounds[i])) s.sweepOrder.emplace_back(i);
    const Aabb* bounds = s.dynamicBounds.data();
    std::sort(s.sweepOrder.begin(), s.sweepOrder.end(), [bounds](uint32_t a, uint32_t b) {
        return bounds[a].min[0] < bounds[b].min[0] || (bounds[a].min[0] == bounds[b].min[0] && a < b);
    });
    const size_t n = s.sweepOrder.size();
    for (size_t p = 0; p < n; ++p) {
        const uint32_t a = s.sweepOrder[p];
        const float reach = bounds[a].max[0];
        for (size_t q = p + 1; q < n && bounds[s.sweepOrder[q]].min[0] <= reach; ++q) {
            const uint32_t b = s.sweepOrder[q];
            if (AabbsOverlap(bounds[a], bounds[b])) s.overlappingPairs.emplace_back(DynamicPair{std::min(a, b), std::max(a, b)});
        }
    }
    std::sort(s.overlappingPairs.begin(), s.overlappingPairs.end(), [](const DynamicPair& x, const DynamicPair& y) {
        return x.first < y.first || (x.first == y.first && x.second < y.second);
    });
}

}  // namespace
}  // namespace conservative_colliders

ConservativeCollidersScratch::ConservativeCollidersScratch() {
    using conservative_colliders::kInitialScratch;
    sweepOrder.reserve(kInitialScratch);
    overlappingPairs.reserve(kInitialScratch);
    staticEntities.reserve(kInitialScratch);
    staticBounds.reserve(kInitialScratch);
    dynamicEntities.reserve(kInitialScratch);
    dynamicBounds.reserve(kInitialScratch);
    dynamicIsCollider.reserve(kInitialScratch);
}

Aabb ExpandConservativeBoundsWithContactPadding(const Aabb& box, const entt::registry& registry, entt::entity entity) {
    Aabb grown = box;
    if (const auto* params = registry.try_get<ContactParams>(entity))
        conservative_colliders::Grow(grown, conservative_colliders::ThresholdPadding(*params));
    if (const auto* cloud = registry.try_get<CPointCloudColliderParams>(entity))
        conservative_colliders::Grow(grown, cloud->radius);
    const auto* far = registry.try_get<CRequiresFarSdfEvaluation>(entity);
    conservative_colliders::Grow(grown, far != nullptr ? far->distance : 0.0f);
    return grown;
}

bool AabbsOverlap(const Aabb& a, const Aabb& b) {
    for (int i = 0; i < 3; ++i)
        if (!(a.min[i] <= b.max[i] && b.min[i] <= a.max[i])) return false;
    return true;
}

namespace contact {

void UpdateConservativePotentialColliders(entt::registry& reg) {
    using namespace conservative_colliders;
    const CContactFilterTable* table = reg.ctx().find<CContactFilterTable>();
    ConservativeCollidersScratch* found = reg.ctx().find<ConservativeCollidersScratch>();
    ConservativeCollidersScratch& s = found != nullptr ? *found : reg.ctx().emplace<ConservativeCollidersScratch>();
    s.staticEntities.clear();
    s.staticBounds.clear();
    s.dynamicEntities.clear();
    s.dynamicBounds.clear();
    s.dynamicIsCollider.clear();
    for (const entt::entity e : reg.view<CConservativePotentialColliders<ContactType::Async>>())
        reg.get<CConservativePotentialColliders<ContactType::Async>>(e).colliders.clear();
    for (const entt::entity e : reg.view<CConservativePotentialColliders<ContactType::Sync>>())
        reg.get<CConservativePotentialColliders<ContactType::Sync>>(e).colliders.clear();

    // static colliders at their previous placement, padded like any collider
    for (const entt::entity e : reg.view<TagStaticActor, CColliderInfo, CRootTransform, CBoundingVolume<TimeStep::Previous>,
                                         ContactParams>()) {
        if (reg.get<CColliderInfo>(e).type == ColliderType::None) continue;
        Aabb box = GetAabb(TransformShape(reg.get<CRootTransform>(e).worldFromLocalPrev,
                                          reg.get<CBoundingVolume<TimeStep::Previous>>(e).localShape));
        Grow(box, ThresholdPadding(reg.get<ContactParams>(e)));
        s.staticEntities.emplace_back(e);
        s.staticBounds.emplace_back(box);
    }
    for (const entt::entity e : reg.view<CConservativeStepBounds, CIslandMemberInfo, CContactLayer>()) {
        if (reg.all_of<TagStaticActor>(e)) continue;
        const auto* info = reg.try_get<CColliderInfo>(e);
        const bool collider = info != nullptr && info->type != ColliderType::None && info->type != ColliderType::PointCloud;
        s.dynamicEntities.emplace_back(e);
        s.dynamicBounds.emplace_back(BoxOf(reg.get<CConservativeStepBounds>(e)));
        s.dynamicIsCollider.emplace_back(uint8_t(collider ? 1 : 0));
    }

    const size_t nd = s.dynamicEntities.size(), ns = s.staticEntities.size();
    for (size_t i = 0; i < nd && ns > 0; ++i) {
        const entt::entity a = s.dynamicEntities[i];
        if (!reg.all_of<TagUseContact>(a)) continue;
        auto* list = reg.try_get<CConservativePotentialColliders<ContactType::Async>>(a);
        if (list == nullptr) continue;
        const ContactLayerId la = LayerOf(reg, a);
        for (size_t k = 0; k < ns; ++k)
            if (AabbsOverlap(s.dynamicBounds[i], s.staticBounds[k]) &&
                IsEnabled(table, a, s.staticEntities[k], la, LayerOf(reg, s.staticEntities[k])))
                list->colliders.emplace_back(s.staticEntities[k]);
    }
    FindOverlappingDynamicPairs(s);
    for (const DynamicPair& pair : s.overlappingPairs) {
        const entt::entity a = s.dynamicEntities[pair.first], b = s.dynamicEntities[pair.second];
        const ContactLayerId la = LayerOf(reg, a), lb = LayerOf(reg, b);
        if (s.dynamicIsCollider[pair.second] == 1 && reg.all_of<TagUseContact>(a) && IsEnabled(table, a, b, la, lb))
            if (auto* list = reg.try_get<CConservativePotentialColliders<ContactType::Sync>>(a))
                list->colliders.emplace_back(b);
        if (s.dynamicIsCollider[pair.first] == 1 && reg.all_of<TagUseContact>(b) && IsEnabled(table, b, a, lb, la))
            if (auto* list = reg.try_get<CConservativePotentialColliders<ContactType::Sync>>(b))
                list->colliders.emplace_back(a);
    }
    // point-cloud actors list each other with their kind
}

}  // namespace contact

}  // namespace tavik
