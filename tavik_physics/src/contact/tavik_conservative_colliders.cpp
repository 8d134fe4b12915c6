#include <contact/tavik_conservative_colliders.h>

#include <contact/tavik_contact_components.h>
#include <contact/tavik_contact_filter.h>
#include <contact/tavik_collider_components.h>
#include <contact/tavik_point_cloud_contact.h>
#include <ecs/tavik_ecs_pools.h>
#include <world/tavik_common_components.h>
#include <world/tavik_island.h>
#include <world/tavik_simulation.h>
#include <tavik/contact_params.h>
#include <tavik_core/geometry/geometry_utils.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/log.h>
#include <tavik_core/utils/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

namespace tavik {

namespace conservative_colliders {
namespace {

constexpr size_t kInitialScratch = 128;
// a dynamic actor's entry costs some 150 instructions and a fetch of bounds another core wrote;
// fewer than a few hundred pay no helper's hand-off (they stay on the calling thread)
constexpr int kMinDynamicBoundsPerChunk = 64;
constexpr int kMinDynamicBoundsToSpread = 256;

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

// Whether no two of the layers the actors with step bounds are in may touch (each with itself
// too): then no dynamic pair is listed, whatever the boxes. Gathers the layers into
// `s.distinctLayers`; false past a few layers, which the sweep sorts out.
bool NoLayersMayTouch(const entt::registry& reg, const CContactFilterTable* table, ConservativeCollidersScratch& s) {
    constexpr size_t kMostLayers = 8;
    const auto* layers = reg.storage<CContactLayer>();
    const auto* bounds = reg.storage<CConservativeStepBounds>();
    if (table == nullptr || table->disabledLayerPairs.empty() || layers == nullptr || bounds == nullptr) return false;
    DynamicArray<ContactLayerId>& seen = s.distinctLayers;
    seen.clear();
    size_t withBounds = 0;
    for (size_t pos = 0; pos < layers->size(); ++pos) {
        if (!bounds->contains(layers->data()[pos])) continue;
        ++withBounds;
        const ContactLayerId id = layers->element_at(pos).id;
        if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
        if (seen.size() == kMostLayers) return false;
        seen.emplace_back(id);
    }
    // an actor outside every layer is filtered by entity alone
    if (withBounds != bounds->size()) return false;
    for (size_t g = 0; g < seen.size(); ++g)
        for (size_t h = g; h < seen.size(); ++h)
            if (LayersMayTouch(table, seen[g], seen[h])) return false;
    return true;
}

// The static actors whose placement the broad phase pads into boxes.
auto StaticColliders(entt::registry& reg) {
    return reg.view<TagStaticActor, CColliderInfo, CRootTransform, CBoundingVolume<TimeStep::Previous>, ContactParams>();
}

bool AnyStaticCollider(entt::registry& reg) {
    for (const entt::entity e : StaticColliders(reg))
        if (reg.get<CColliderInfo>(e).type != ColliderType::None) return true;
    return false;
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

// Boxes on a square grid share each range of any one axis about √n at a time: past this count the
// sweep runs within slabs cut along a second axis.
constexpr size_t kMinBoxesForSlabs = 256;

// The slab of coordinate x among `count` slabs of `width` from `origin`, clamped to the ends
// (infinities included).
uint32_t SlabOf(float x, double origin, double width, uint32_t count) {
    const double t = std::floor((double(x) - origin) / width);
    if (!(t > 0)) return 0;
    return t >= double(count - 1) ? count - 1 : uint32_t(t);
}

// The sweep along `k` within slabs along `k2`: each box enters the slabs its range along k2 spans
// (in sweep order), and a pair is tested only in the slab holding the lower end of the two boxes'
// common range along k2, so it is met once. False when the boxes give no slab width.
bool SweepSlabs(ConservativeCollidersScratch& s, int k, int k2) {
    const Aabb* bounds = s.dynamicBounds.data();
    double lo = INFINITY, hi = -INFINITY;
    for (const uint32_t i : s.sweepOrder) {
        const double c = 0.5 * (double(bounds[i].min[k2]) + double(bounds[i].max[k2]));
        if (!std::isfinite(c)) continue;
        lo = std::min(lo, c);
        hi = std::max(hi, c);
    }
    const size_t n = s.sweepOrder.size();
    const uint32_t count = uint32_t(std::clamp(std::sqrt(double(n)), 1.0, 4096.0));
    const double width = (hi - lo) / double(count);
    if (!(width > 0) || !std::isfinite(width)) return false;
    const auto span = [&](uint32_t i) {
        const float a = bounds[i].min[k2], b = bounds[i].max[k2];
        return std::pair<uint32_t, uint32_t>(SlabOf(std::min(a, b), lo, width, count),
                                             SlabOf(std::max(a, b), lo, width, count));
    };
    s.slabStarts.clear();
    s.slabStarts.resize(size_t(count) + 1, 0u);
    for (const uint32_t i : s.sweepOrder) {
        const auto [first, last] = span(i);
        for (uint32_t j = first; j <= last; ++j) ++s.slabStarts[size_t(j) + 1];
    }
    for (size_t j = 1; j <= count; ++j) s.slabStarts[j] += s.slabStarts[j - 1];
    s.slabEntries.resize(s.slabStarts[count]);
    // the starts move to each slab's end while filling, then back
    for (const uint32_t i : s.sweepOrder) {
        const auto [first, last] = span(i);
        for (uint32_t j = first; j <= last; ++j) s.slabEntries[s.slabStarts[j]++] = i;
    }
    for (size_t j = count; j > 0; --j) s.slabStarts[j] = s.slabStarts[j - 1];
    s.slabStarts[0] = 0;
    for (uint32_t j = 0; j < count; ++j) {
        const uint32_t* run = s.slabEntries.data() + s.slabStarts[j];
        const size_t length = s.slabStarts[size_t(j) + 1] - s.slabStarts[j];
        for (size_t p = 0; p < length; ++p) {
            const uint32_t a = run[p];
            const float reach = bounds[a].max[k];
            for (size_t q = p + 1; q < length && bounds[run[q]].min[k] <= reach; ++q) {
                const uint32_t b = run[q];
                const float commonLow = std::max(std::min(bounds[a].min[k2], bounds[a].max[k2]),
                                                 std::min(bounds[b].min[k2], bounds[b].max[k2]));
                if (SlabOf(commonLow, lo, width, count) == j) EmitIfOverlapping(s, a, b);
            }
        }
    }
    return true;
}

// The axis along which the box centres spread most: sweeping along it leaves the fewest boxes
// sharing each range (a pile on a square grid shares about √n along a grid axis, few along its
// height only if it is tall). Unbounded boxes are left out of the estimate. `second` receives the
// axis of the next widest spread.
int SweepAxis(const ConservativeCollidersScratch& s, int& second) {
    double sum[3] = {0, 0, 0}, squares[3] = {0, 0, 0};
    size_t count = 0;
    // in index order, whatever the sweep order: the sums round alike from step to step
    for (const Aabb& box : s.dynamicBounds) {
        if (!HasNoNaN(box)) continue;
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
    double variance[3] = {0, 0, 0};
    for (int k = 0; k < 3 && count > 0; ++k) {
        const double mean = sum[k] / double(count);
        variance[k] = squares[k] / double(count) - mean * mean;
    }
    int axis = 0;
    for (int k = 1; k < 3; ++k)
        if (variance[k] > variance[axis]) axis = k;
    second = axis == 0 ? 1 : 0;
    for (int k = 0; k < 3; ++k)
        if (k != axis && variance[k] > variance[second]) second = k;
    return axis;
}

// Sorts `order` by insertion when that takes at most `maxMoves` moves (an order sorted the step
// before, its boxes moved a little since); false, with `order` a permutation of what it was,
// otherwise.
template <typename Before>
bool InsertionSortWithin(uint32_t* order, size_t n, size_t maxMoves, const Before& before) {
    size_t moves = 0;
    for (size_t i = 1; i < n; ++i) {
        const uint32_t x = order[i];
        size_t j = i;
        for (; j > 0 && before(x, order[j - 1]); --j) {
            if (++moves > maxMoves) {
                order[j] = x;
                return false;
            }
            order[j] = order[j - 1];
        }
        order[j] = x;
    }
    return true;
}

// Every overlapping pair of dynamic boxes whose layers may touch, ordered as the all-pairs loop
// (i < j, by i then j) would meet them, so the lists come out in the same order; sorting by the
// lower ends along the axis of widest spread keeps the cost near the number of pairs whose ranges
// meet along it instead of the square of the actor count. When the filter disables layer pairs and the layers are few, each layer is swept apart
// and only pairs of layers that may touch are swept together: a layer whose actors never touch
// each other costs nothing.
void FindOverlappingDynamicPairs(ConservativeCollidersScratch& s, const CContactFilterTable* table) {
    s.overlappingPairs.clear();
    // a box with a NaN overlaps nothing, and would break the sort's order
    const bool whole = s.dynamicAllFinite;
    // the last pass's order when it held the same indices, sorted again below
    if (!(whole && s.sweepOrderWhole && s.sweepOrder.size() == s.dynamicBounds.size())) {
        s.sweepOrder.clear();
        for (uint32_t i = 0; i < uint32_t(s.dynamicBounds.size()); ++i)
            if (HasNoNaN(s.dynamicBounds[i])) s.sweepOrder.emplace_back(i);
    }
    s.sweepOrderWhole = whole;
    const size_t n = s.sweepOrder.size();
    const Aabb* bounds = s.dynamicBounds.data();
    const ContactLayerId* layers = s.dynamicLayers.data();
    bool grouped = table != nullptr && !table->disabledLayerPairs.empty();
    if (grouped) {
        DynamicArray<ContactLayerId>& seen = s.distinctLayers;
        seen.clear();
        // boxes of one layer (free bodies, most often) need no look at each box's
        if (s.dynamicOneLayer.has_value() && n > 0) seen.emplace_back(*s.dynamicOneLayer);
        for (size_t p = 0; p < n && !s.dynamicOneLayer.has_value(); ++p) {
            const uint32_t i = s.sweepOrder[p];
            if (std::find(seen.begin(), seen.end(), layers[i]) != seen.end()) continue;
            seen.emplace_back(layers[i]);
            // group pairs grow with the square of the layer count: beyond the box count one sweep is cheaper
            if (seen.size() * seen.size() > n) break;
        }
        grouped = seen.size() * seen.size() <= n;
        // layers none of whose pairs may touch (free bodies in a layer without self-contact) leave
        // nothing to sort or sweep
        bool anyMayTouch = false;
        for (size_t g = 0; grouped && g < seen.size() && !anyMayTouch; ++g)
            for (size_t h = g; h < seen.size() && !anyMayTouch; ++h)
                anyMayTouch = LayersMayTouch(table, seen[g], seen[h]);
        if (grouped && !anyMayTouch) return;
    }
    int k2 = 1;
    const int k = SweepAxis(s, k2);
    // a total order (ties by index): whatever order the sort starts from, it ends in the same one
    const auto before = [&](uint32_t a, uint32_t b) {
        if (grouped && layers[a] != layers[b]) return layers[a] < layers[b];
        return bounds[a].min[k] < bounds[b].min[k] || (bounds[a].min[k] == bounds[b].min[k] && a < b);
    };
    if (!InsertionSortWithin(s.sweepOrder.data(), n, 4 * n, before))
        std::sort(s.sweepOrder.begin(), s.sweepOrder.end(), before);
    if (!grouped) {
        if (n < kMinBoxesForSlabs || !SweepSlabs(s, k, k2)) SweepWithin(s, 0, n, k);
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

// Each dynamic actor's box, layer and collider kind into the scratch lists, in the order of the
// view over the bounds, members and layers.
void GatherDynamicBounds(entt::registry& reg, ConservativeCollidersScratch& s) {
    // the order of the view over the three storages: slot k holds the leading storage's entity
    // at position most - 1 - k, filled over the workers, each entity's values tried first at
    // its position there (the components a body gets when it is made line up); then the slots
    // of the entities the view visits close up, in slot order
    const auto view = reg.view<CConservativeStepBounds, CIslandMemberInfo, CContactLayer>();
    const ecs::Pools<CConservativeStepBounds, CIslandMemberInfo, CContactLayer, TagStaticActor, CColliderInfo>
        pools(reg);
    const entt::basic_sparse_set<entt::entity>* leading = view.handle();
    const size_t most = leading != nullptr ? leading->size() : 0;
    s.dynamicEntities.resize_noinit(most);
    s.dynamicBounds.resize_noinit(most);
    s.dynamicIsCollider.resize_noinit(most);
    s.dynamicLayers.resize_noinit(most);
    s.dynamicVisited.resize_noinit(most);
    // what the sweep asks of all boxes, found as they are gathered: whether any has a NaN,
    // and the layer each chunk's boxes share, merged into the one of all boxes or kMixed
    std::atomic<bool> anyNaN{false};
    constexpr int64_t kNoLayer = std::numeric_limits<int64_t>::min(), kMixed = kNoLayer + 1;
    std::atomic<int64_t> oneLayer{kNoLayer};
    ParallelForRange(
        "DynamicBounds", 0, int(most),
        LoopGrain{kMinDynamicBoundsPerChunk, detail::kNoMaxChunk, kMinDynamicBoundsToSpread},
        [&](int first, int last) {
            bool chunkNaN = false;
            int64_t chunkLayer = kNoLayer;
            // by position, so that a chunk's bodies are those of the per-body passes' chunk
            for (size_t pos = size_t(first); pos < size_t(last); ++pos) {
                const size_t k = most - 1 - pos;
                const entt::entity e = leading->data()[pos];
                const auto* bounds = pools.TryGetAt<CConservativeStepBounds>(e, pos);
                const auto* layer = pools.TryGetAt<CContactLayer>(e, pos);
                const bool visited = bounds != nullptr && layer != nullptr &&
                                     pools.HasAt<CIslandMemberInfo>(e, pos) && !pools.Has<TagStaticActor>(e);
                s.dynamicVisited[k] = uint8_t(visited ? 1 : 0);
                if (!visited) continue;
                const auto* info = pools.TryGetAt<CColliderInfo>(e, pos);
                const bool collider =
                    info != nullptr && info->type != ColliderType::None && info->type != ColliderType::PointCloud;
                s.dynamicEntities[k] = e;
                s.dynamicBounds[k] = BoxOf(*bounds);
                s.dynamicIsCollider[k] = uint8_t(collider ? 1 : 0);
                s.dynamicLayers[k] = layer->id;
                chunkNaN = chunkNaN || !HasNoNaN(s.dynamicBounds[k]);
                const auto id = int64_t(layer->id);
                chunkLayer = chunkLayer == kNoLayer || chunkLayer == id ? id : kMixed;
            }
            if (chunkNaN) anyNaN.store(true, std::memory_order_relaxed);
            if (chunkLayer == kNoLayer) return;
            // the first chunk's layer stands until another chunk's differs
            int64_t expected = kNoLayer;
            if (!oneLayer.compare_exchange_strong(expected, chunkLayer, std::memory_order_relaxed) &&
                expected != chunkLayer)
                oneLayer.store(kMixed, std::memory_order_relaxed);
        });
    s.dynamicAllFinite = !anyNaN.load(std::memory_order_relaxed);
    const int64_t shared = oneLayer.load(std::memory_order_relaxed);
    s.dynamicOneLayer = shared == kNoLayer || shared == kMixed ? std::nullopt
                                                               : std::optional(ContactLayerId(int32_t(shared)));
    size_t count = 0;
    for (size_t k = 0; k < most; ++k) {
        if (s.dynamicVisited[k] == 0) continue;
        if (count != k) {
            s.dynamicEntities[count] = s.dynamicEntities[k];
            s.dynamicBounds[count] = s.dynamicBounds[k];
            s.dynamicIsCollider[count] = s.dynamicIsCollider[k];
            s.dynamicLayers[count] = s.dynamicLayers[k];
        }
        ++count;
    }
    s.dynamicEntities.resize_noinit(count);
    s.dynamicBounds.resize_noinit(count);
    s.dynamicIsCollider.resize_noinit(count);
    s.dynamicLayers.resize_noinit(count);
}

// The gathered dynamic actors' Async lists from the static boxes and Sync lists from the
// overlapping dynamic pairs, through the filter.
void ListOverlappingColliders(entt::registry& reg, const CContactFilterTable* table, ConservativeCollidersScratch& s) {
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
    dynamicVisited.reserve(kInitialScratch);
    distinctLayers.reserve(kInitialScratch);
    layerRunStarts.reserve(kInitialScratch);
}

Aabb ExpandConservativeBoundsWithContactPadding(const Aabb& box, const entt::registry& registry, entt::entity entity) {
    return ExpandConservativeBoundsWithContactPadding(box, registry.try_get<ContactParams>(entity),
                                                      registry.try_get<CPointCloudColliderParams>(entity),
                                                      registry.try_get<CRequiresFarSdfEvaluation>(entity));
}

Aabb ExpandConservativeBoundsWithContactPadding(const Aabb& box, const ContactParams* params,
                                                const CPointCloudColliderParams* cloud,
                                                const CRequiresFarSdfEvaluation* far) {
    Aabb grown = box;
    if (params != nullptr) conservative_colliders::Grow(grown, conservative_colliders::ThresholdPadding(*params));
    if (cloud != nullptr) conservative_colliders::Grow(grown, cloud->radius);
    conservative_colliders::Grow(grown, far != nullptr ? far->distance : 0.0f);
    return grown;
}

bool AabbsOverlap(const Aabb& a, const Aabb& b) {
    for (int i = 0; i < 3; ++i)
        if (!(a.min[i] <= b.max[i] && b.min[i] <= a.max[i])) return false;
    return true;
}

void CheckConservativeStepBounds(const entt::registry& registry, entt::entity entity) {
    if (!IsLogChannelEnabled(LogChannel::Warning)) return;
    // boxes left as they were culled nothing
    if (const CStepBoundsUse* use = registry.ctx().find<CStepBoundsUse>(); use != nullptr && use->skipped) return;
    if (registry.all_of<TagIsland>(entity)) {
        if (const auto* descendants = registry.try_get<CIslandDescendants>(entity))
            for (const entt::entity e : descendants->actors) CheckConservativeStepBounds(registry, e);
        return;
    }
    const auto* bounds = registry.try_get<CConservativeStepBounds>(entity);
    const auto* root = registry.try_get<CRootTransform>(entity);
    const auto* current = registry.try_get<CBoundingVolume<TimeStep::Current>>(entity);
    if (bounds == nullptr || root == nullptr || current == nullptr) return;
    const Aabb grown = ExpandConservativeBoundsWithContactPadding(
        GetAabb(TransformShape(root->worldFromLocal, current->localShape)), registry, entity);
    float distance = -std::numeric_limits<float>::infinity();
    bool inside = true;
    for (int i = 0; i < 3; ++i) {
        inside = inside && bounds->min[i] <= grown.min[i] && grown.max[i] <= bounds->max[i];
        distance = std::max({distance, bounds->min[i] - grown.min[i], grown.max[i] - bounds->max[i]});
    }
    if (inside) return;
    const auto* info = registry.try_get<CActorInfo>(entity);
    TAVIK_LOG(LogChannel::Info,
              "[WARNING] Actor %u (\"%s\") has moved outside of the expected CConservativeStepBounds by a distance of "
              "%g. Island culling may be incorrect.",
              entt::to_integral(entity), info != nullptr ? info->name.c_str() : " no name", double(distance));
}

namespace contact {

void UnboundStepBounds(entt::registry& reg) {
    const float inf = std::numeric_limits<float>::infinity();
    auto& storage = reg.storage<CConservativeStepBounds>();
    for (std::size_t pos = storage.size(); pos-- > 0;) {
        CConservativeStepBounds& bounds = storage.element_at(pos);
        bounds.min = Simd<float, 4>::Set(-inf, -inf, -inf, 1);
        bounds.max = Simd<float, 4>::Set(inf, inf, inf, 1);
    }
}

// The sizes of the layer and step-box storages, which an actor made or destroyed changes.
std::pair<std::size_t, std::size_t> LayeredAndBounded(const entt::registry& reg) {
    const auto* layers = reg.storage<CContactLayer>();
    const auto* bounds = reg.storage<CConservativeStepBounds>();
    return {layers != nullptr ? layers->size() : 0, bounds != nullptr ? bounds->size() : 0};
}

bool StepBoundsUnread(entt::registry& reg, CStepBoundsUse& use) {
    using namespace conservative_colliders;
    if (use.drawn) return false;
    if (!ecs::ConstPools<TagUsePointCloudContact>(reg).AllEmpty() || AnyStaticCollider(reg)) return false;
    ConservativeCollidersScratch* found = reg.ctx().find<ConservativeCollidersScratch>();
    ConservativeCollidersScratch& s = found != nullptr ? *found : reg.ctx().emplace<ConservativeCollidersScratch>();
    if (!NoLayersMayTouch(reg, reg.ctx().find<CContactFilterTable>(), s)) return false;
    std::tie(use.layered, use.bounded) = LayeredAndBounded(reg);
    return true;
}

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
    // by packed position: no lookup per entity; an empty list is left unwritten, so that the line
    // it shares with the body's other values stays in the caches of the threads that read it
    const auto clearLists = [](auto& lists) {
        for (std::size_t pos = lists.size(); pos-- > 0;)
            if (auto& colliders = lists.element_at(pos).colliders; !colliders.empty()) colliders.clear();
    };
    clearLists(reg.storage<CConservativePotentialColliders<ContactType::Async>>());
    clearLists(reg.storage<CConservativePotentialColliders<ContactType::Sync>>());

    // static colliders at their previous placement, padded like any collider
    for (const entt::entity e : StaticColliders(reg)) {
        if (reg.get<CColliderInfo>(e).type == ColliderType::None) continue;
        Aabb box = GetAabb(TransformShape(reg.get<CRootTransform>(e).worldFromLocalPrev,
                                          reg.get<CBoundingVolume<TimeStep::Previous>>(e).localShape));
        Grow(box, ThresholdPadding(reg.get<ContactParams>(e)));
        s.staticEntities.emplace_back(e);
        s.staticBounds.emplace_back(box);
    }
    // without a static collider, and with no layers that may touch, every list stays empty: the
    // dynamic boxes are not gathered (the point clouds below list each other apart). The layers
    // and the filter change between steps alone: with the same actors as when the step bounds
    // found their layers apart, they still are
    CStepBoundsUse* use = reg.ctx().find<CStepBoundsUse>();
    const bool leftAlone = use != nullptr && use->skipped;
    const bool sameActors = leftAlone && LayeredAndBounded(reg) == std::pair{use->layered, use->bounded};
    const bool layersApart = s.staticEntities.empty() && (sameActors || NoLayersMayTouch(reg, table, s));
    // boxes the step bounds left as they were, for want of a reader, that gained one since are
    // unbounded for this step: every pair the filter allows is listed
    if (leftAlone && (!layersApart || use->drawn || !ecs::ConstPools<TagUsePointCloudContact>(reg).AllEmpty())) {
        UnboundStepBounds(reg);
        use->skipped = false;
    }
    if (!layersApart) {
        GatherDynamicBounds(reg, s);
        ListOverlappingColliders(reg, table, s);
    }
    // point-cloud actors list each other (and themselves with self-contact), never through the
    // dynamic pairs above
    for (const entt::entity e : reg.view<TagUsePointCloudContact, CConservativeStepBounds>())
        if (reg.all_of<CConservativePotentialColliders<ContactType::Sync>, CPointCloudColliderParams>(e))
            AddPointCloudPotentialColliders(reg, e, reg.get<CConservativeStepBounds>(e));
}

}  // namespace contact


}  // namespace tavik
