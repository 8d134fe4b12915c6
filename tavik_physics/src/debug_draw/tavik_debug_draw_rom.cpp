// Draw callbacks of a reduced-order actor's sample hierarchy: the distances stored at its samples,
// the signed-distance lower bounds at its leaves, and the links between leaves.
#include <debug_draw/tavik_debug_draw_callbacks.h>

#include <rom/tavik_soft_rom_components.h>
#include <world/tavik_common_components.h>

#include <tavik_core/utils/quaternion_ops.h>

#include <cmath>
#include <limits>

namespace tavik::debug_draw_callbacks {

namespace {

using rom::hyper::DynamicSampleMeshBshManager;

constexpr float kBshSphereRadius = 0.01f;

// The hierarchy's world positions in the actor's local frame, which the collector carries back.
struct LocalPlacement {
    TransformRT localFromWorld;
    NdArray<float, 3> operator()(const NdArray<float, 3>& p) const { return TransformPoint(localFromWorld, p); }
};

LocalPlacement PlacementOf(const Registry& registry, Entity e) {
    const auto* root = registry.try_get<CRootTransform>(e);
    return {root != nullptr ? Inverse(root->worldFromLocal) : TransformRT{}};
}

// The manager of a non-empty hierarchy, or null.
const DynamicSampleMeshBshManager* Manager(const Registry& registry, Entity e) {
    const auto* component = registry.try_get<rom::hyper::CDynamicSampleMeshBshManager>(e);
    return component != nullptr && component->manager.GetBsh().size() > 0 ? &component->manager : nullptr;
}

bool IsLeaf(const ContactSamplesBsh::NodeData& node) { return node.sampleId >= 0; }

// The ramp's range over the finite values that `value(i)` gives for the leaves; the others are
// coloured without it.
template <typename Value>
void FiniteRange(Span<const ContactSamplesBsh::NodeData> nodes, Value&& value, float& minVal, float& maxVal) {
    minVal = std::numeric_limits<float>::infinity();
    maxVal = -std::numeric_limits<float>::infinity();
    for (int i = 0; i < isize(nodes); ++i) {
        if (!IsLeaf(nodes[size_t(i)])) continue;
        const float v = value(i);
        if (!std::isfinite(v)) continue;
        if (v < minVal) minVal = v;
        if (v > maxVal) maxVal = v;
    }
}

}  // namespace

void DrawBshDistanceSamples(Registry& registry, Entity e, Collector& out) {
    const DynamicSampleMeshBshManager* manager = Manager(registry, e);
    if (manager == nullptr) return;
    const Span<const ContactSamplesBsh::NodeData> nodes = manager->GetBsh().GetNodes();
    const auto samples = manager->GetSampleData();
    // a leaf naming no sample of the list is skipped
    const auto sampleOf = [&](int i) -> const DynamicSampleMeshBshManager::SampleData* {
        const int m = nodes[size_t(i)].sampleId;
        return m < isize(samples) ? &samples[size_t(m)] : nullptr;
    };
    const auto value = [&](int i) {
        const auto* sample = sampleOf(i);
        return sample != nullptr ? sample->signedDistance : -std::numeric_limits<float>::infinity();
    };
    float minVal, maxVal;
    FiniteRange(nodes, value, minVal, maxVal);
    const LocalPlacement local = PlacementOf(registry, e);
    for (int i = 0; i < isize(nodes); ++i) {
        if (!IsLeaf(nodes[size_t(i)])) continue;
        const auto* sample = sampleOf(i);
        if (sample == nullptr) continue;
        out.AddSphere({local(sample->position), kBshSphereRadius, DivergingColorMap(sample->signedDistance, minVal, maxVal)});
    }
}

void DrawBshProxyValues(Registry& registry, Entity e, Collector& out) {
    const DynamicSampleMeshBshManager* manager = Manager(registry, e);
    if (manager == nullptr || registry.ctx().find<CSceneTime>() == nullptr) return;
    const Span<const ContactSamplesBsh::NodeData> nodes = manager->GetBsh().GetNodes();
    const auto bound = [&](int i) { return manager->EvaluateSdfLowerBound(i, nodes[size_t(i)].center); };
    float minVal, maxVal;
    FiniteRange(nodes, bound, minVal, maxVal);
    const LocalPlacement local = PlacementOf(registry, e);
    for (int i = 0; i < isize(nodes); ++i)
        if (IsLeaf(nodes[size_t(i)]))
            out.AddSphere({local(nodes[size_t(i)].center), kBshSphereRadius, DivergingColorMap(bound(i), minVal, maxVal)});
}

void DrawBshStructure(Registry& registry, Entity e, Collector& out) {
    const DynamicSampleMeshBshManager* manager = Manager(registry, e);
    if (manager == nullptr) return;
    const ContactSamplesBsh& bsh = manager->GetBsh();
    const Span<const ContactSamplesBsh::NodeData> nodes = bsh.GetNodes();
    const LocalPlacement local = PlacementOf(registry, e);
    for (int i = 0; i < isize(nodes); ++i) {
        // each node's link is its parent in the hierarchy
        const int j = bsh.GetParent(i);
        if (j < 0 || j >= isize(nodes) || !IsLeaf(nodes[size_t(i)]) || !IsLeaf(nodes[size_t(j)])) continue;
        AddSegment(out, local(nodes[size_t(i)].center), local(nodes[size_t(j)].center), kWhite);
    }
}

}  // namespace tavik::debug_draw_callbacks
