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
#include <cmath>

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

// Whether actors of the two layers may touch in either order at the layer level (entity pairs
// are the caller's to test).
bool LayersMayTouch(const CContactFilterTable* table, ContactLayerId a, ContactLayerId b) {
    if (table == nullptr) return true;
    return !table->disabledLayerPairs.contains({a, b}) || !table->disabledLayerPairs.contains({b, a});
}

void EmitIfOverlapping(ConservativeCollidersScratch& s, uint32_t a, uint32_t b) {
    if (AabbsOverlap(s.dynamicBounds[a], s.dynamicBounds[b]))
        s.overlappingPairs.emplace_back(DynamicPair{std::min(a, b), std::max(a, b)});
}

// The overlapping pairs within one run of the sweep order, along axis `k`.
void SweepWithin(ConservativeCollidersScratch& s, size_t begin, size_t end, int k) {
    const Aabb* bounds = s.dynamicBounds.data();
    for (size_t p = begin; p < end; ++p) {
        const uint32_t a = s.sweepOrder[p];
        const float reach = bounds[a].max[k];
        for (size_t q = p + 1; q < end && bounds[s.sweepOrder[q]].min[k] <= reach; ++q)
            EmitIfOverlapping(s, a, s.sweepOrder[q]);
    }
}

// The overlapping pairs between two runs, each once: from the box whose lower end along axis `k`
// comes first (ties from the first run), over the other run's boxes whose lower end lies within
// its range.
void SweepAcross(ConservativeCollidersScratch& s, size_t aBegin, size_t aEnd, size_t bBegin, size_t bEnd, int k) {
    const Aabb* bounds = s.dynamicBounds.data();
    const uint32_t* order = s.sweepOrder.data();
    auto lower = [bounds, k](uint32_t i, float x) { return bounds[i].min[k] < x; };
    auto upper = [bounds, k](float x, uint32_t i) { return x < bounds[i].min[k]; };
    for (size_t p = aBegin; p < aEnd; ++p) {
        const Aabb& box = bounds[order[p]];
        for (const uint32_t* q = std::lower_bound(order + bBegin, order + bEnd, box.min[k], lower);
             q < order + bEnd && bounds[*q].min[k] <= box.max[k]; ++q)
            EmitIfOverlapping(s, order[p], *q);
    }
    for (size_t p = bBegin; p < bEnd; ++p) {
        const Aabb& box = bounds[order[p]];
        for (const uint32_t* q = std::upper_bound(order + aBegin, order + aEnd, box.min[k], upper);
             q < order + aEnd && bounds[*q].min[k] <= box.max[k]; ++q)
            EmitIfOverlapping(s, *q, order[p]);
    }
}

// The axis along which the box centres spread most: sweeping along it leaves the fewest boxes
// sharing each range (a pile on a square grid shares about √n along a grid axis, few along its
// height only if it is tall). Unbounded boxes are left out of the estimate.
int SweepAxis(const ConservativeCollidersScratch& s) {
    double sum[3] = {0, 0, 0}, squares[3] = {0, 0, 0};
    size_t count = 0;
    for (const uint32_t i : s.sweepOrder) {
        const Aabb& box = s.dynamicBounds[i];
        double c[3];
        bool finite = true;
        for (int k = 0; k < 3; ++k) {
            c[k] = 0.5 * (double(box.min[k]) + double(box.max[k]));
            finite = finite && std::isfinite(c[k]);
        }
        if (!finite) continue;
        for (int k = 0; k < 3; ++k) {
            sum[k] += c[k];
            squares[k] += c[k] * c[k];
        }
        ++count;
    }
    int axis = 0;
    double best = -1;
    for (int k = 0; k < 3 && count > 0; ++k) {
        const double mean = sum[k] / double(count);
        const double variance = squares[k] / double(count) - mean * mean;
        if (variance > best) {
            best = variance;
            axis = k;
        }
    }
    return axis;
}

// Every overlapping pair of dynamic boxes whose layers may touch, ordered as the all-pairs loop
// (i < j, by i then j) would meet them, so the lists come out in the same order; sorting by the
// lower ends along the axis of widest spread keeps the cost near the number of pairs whose ranges
// meet along it instead of the square of the actor count. When the filter disables layer pairs and the layers are few, each layer is swept apart
// and only pairs of layers that may touch are swept together: a layer whose actors never touch
// each other costs nothing.
void FindOverlappingDynamicPairs(ConservativeCollidersScratch& s, const CContactFilterTable* table) {
    s.sweepOrder.clear();
    s.overlappingPairs.clear();
    // a box with a NaN overlaps nothing, and would break the sort's order
    for (uint32_t i = 0; i < uint32_t(s.dynamicBounds.size()); ++i)
        if (HasNoNaN(s.dynamicBounds[i])) s.sweepOrder.emplace_back(i);
    const size_t n = s.sweepOrder.size();
    const Aabb* bounds = s.dynamicBounds.data();
    const ContactLayerId* layers = s.dynamicLayers.data();
    bool grouped = table != nullptr && !table->disabledLayerPairs.empty();
    if (grouped) {
        DynamicArray<ContactLayerId>& seen = s.distinctLayers;
        seen.clear();
        for (const uint32_t i : s.sweepOrder) {
            if (std::find(seen.begin(), seen.end(), layers[i]) != seen.end()) continue;
            seen.emplace_back(layers[i]);
            // group pairs grow with the square of the layer count: beyond the box count one sweep is cheaper
            if (seen.size() * seen.size() > n) break;
        }
        grouped = seen.size() * seen.size() <= n;
    }
    const int k = SweepAxis(s);
    std::sort(s.sweepOrder.begin(), s.sweepOrder.end(), [&](uint32_t a, uint32_t b) {
        if (grouped && layers[a] != layers[b]) return layers[a] < layers[b];
        return bounds[a].min[k] < bounds[b].min[k] || (bounds[a].min[k] == bounds[b].min[k] && a < b);
    });
    if (!grouped) {
        SweepWithin(s, 0, n, k);
    } else {
        DynamicArray<size_t>& starts = s.layerRunStarts;
        starts.clear();
        for (size_t p = 0; p < n; ++p)
            if (p == 0 || layers[s.sweepOrder[p]] != layers[s.sweepOrder[p - 1]]) starts.emplace_back(p);
        starts.emplace_back(n);
        for (size_t g = 0; g + 1 < starts.size(); ++g) {
            const ContactLayerId lg = layers[s.sweepOrder[starts[g]]];
            if (LayersMayTouch(table, lg, lg)) SweepWithin(s, starts[g], starts[g + 1], k);
            for (size_t h = g + 1; h + 1 < starts.size(); ++h)
                if (LayersMayTouch(table, lg, layers[s.sweepOrder[starts[h]]]))
                    SweepAcross(s, starts[g], starts[g + 1], starts[h], starts[h + 1], k);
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
    dynamicLayers.reserve(kInitialScratch);
    distinctLayers.reserve(kInitialScratch);
    layerRunStarts.reserve(kInitialScratch);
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
    s.dynamicLayers.clear();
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
        s.dynamicLayers.emplace_back(reg.get<CContactLayer>(e).id);
    }

    const size_t nd = s.dynamicEntities.size(), ns = s.staticEntities.size();
    for (size_t i = 0; i < nd && ns > 0; ++i) {
        const entt::entity a = s.dynamicEntities[i];
        if (!reg.all_of<TagUseContact>(a)) continue;
        auto* list = reg.try_get<CConservativePotentialColliders<ContactType::Async>>(a);
        if (list == nullptr) continue;
        const ContactLayerId la = s.dynamicLayers[i];
        for (size_t k = 0; k < ns; ++k)
            if (AabbsOverlap(s.dynamicBounds[i], s.staticBounds[k]) &&
                IsEnabled(table, a, s.staticEntities[k], la, LayerOf(reg, s.staticEntities[k])))
                list->colliders.emplace_back(s.staticEntities[k]);
    }
    FindOverlappingDynamicPairs(s, table);
    for (const DynamicPair& pair : s.overlappingPairs) {
        const entt::entity a = s.dynamicEntities[pair.first], b = s.dynamicEntities[pair.second];
        const ContactLayerId la = s.dynamicLayers[pair.first], lb = s.dynamicLayers[pair.second];
        if (s.dynamicIsCollider[pair.second] == 1 && reg.all_of<TagUseContact>(a) && IsEnabled(table, a, b, la, lb))
            if (auto* list = reg.try_get<CConservativePotentialColliders<ContactType::Sync>>(a))
                list->colliders.emplace_back(b);
        if (s.dynamicIsCollider[pair.first] == 1 && reg.all_of<TagUseContact>(b) && IsEnabled(table, b, a, lb, la))
            if (auto* list = reg.try_get<CConservativePotentialColliders<ContactType::Sync>>(b))
                list->colliders.emplace_back(a);
    }
    // point-cloud actors list each other (and themselves with self-contact), never through the
    // dynamic pairs above
    for (const entt::entity e : reg.view<TagUsePointCloudContact, CConservativeStepBounds>())
        if (reg.all_of<CConservativePotentialColliders<ContactType::Sync>, CPointCloudColliderParams>(e))
            AddPointCloudPotentialColliders(reg, e, reg.get<CConservativeStepBounds>(e));
}

}  // namespace contact

}  // namespace tavik
