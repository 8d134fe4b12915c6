/*
 * Finds the samples whose signed distance may lie within an activation distance, from records
 * measured at different times. Update refreshes some records and widens the error margin of the
 * others, and EvaluateSdfLowerBound turns them into a bound at a node's center.
 * ComputeActiveBoundaryFaces walks the tree from its root with that bound, skips spheres that are
 * too far away and thins the result to a weighted subset. The walk works in member buffers, so
 * calls on one object must not overlap.
 */
#include <tavik_core/rom/dynamic_sample_mesh_bsh_manager.h>
#include <tavik_core/utils/debug_inl.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace tavik::rom::hyper {

namespace {

constexpr float kMinusInfinity = -std::numeric_limits<float>::infinity();

// the larger of two bounds; a bound that is not a number tightens nothing
float Tighter(float a, float b) { return std::isnan(b) ? a : std::max(a, b); }

}  // namespace

DynamicSampleMeshBshManager::DynamicSampleMeshBshManager(ContactSamplesBsh bsh,
                                                         experimental::SdfLowerBoundAnchorSelection anchorSelection)
    : _bsh(std::move(bsh)), _anchorSelection(anchorSelection) {
    // ComputeActiveBoundaryFaces starts at node 0 without asking whether it exists.
    TAVIK_CHECK(_bsh.size() > 0, "BSH must not be empty.");
    // one record per sample id the nodes carry (the root's own included)
    size_t numSamples = _bsh.GetSampleToNode().size();
    for (const ContactSamplesBsh::NodeData& node : _bsh.GetNodes())
        numSamples = std::max(numSamples, size_t(std::max(node.sampleId + 1, 0)));
    _sampleData.resize(numSamples);
    _stack.reserve(size_t(_bsh.size()));
    _activeSamples.reserve(_sampleData.size());
    _weights.reserve(_sampleData.size());
}

float DynamicSampleMeshBshManager::SampleBound(int sample, const NdArray<float, 3>& point) const {
    const SampleData& s = _sampleData[size_t(sample)];
    const float dx = point[0] - s.position[0], dy = point[1] - s.position[1], dz = point[2] - s.position[2];
    return s.signedDistance - std::sqrt(dx * dx + dy * dy + dz * dz) - s.shrink;
}

float DynamicSampleMeshBshManager::NodeBound(int node, const NdArray<float, 3>& point) const {
    const int sample = _bsh.GetNodes()[size_t(node)].sampleId;
    return sample >= 0 && sample < NumSamples() ? SampleBound(sample, point) : kMinusInfinity;
}

float DynamicSampleMeshBshManager::EvaluateSdfLowerBound(int node, const NdArray<float, 3>& point) const {
    using experimental::SdfLowerBoundAnchorSelection;
    // Each candidate is a lower bound by itself, so the largest may be taken. Starting from minus
    // infinity keeps the result a number when the node's own bound is not.
    float bound = Tighter(kMinusInfinity, NodeBound(node, point));
    const auto ancestorsFrom = [&](int start) {
        for (int a = start; a >= 0; a = _bsh.GetParent(a)) bound = Tighter(bound, NodeBound(a, point));
    };
    switch (_anchorSelection) {
        case SdfLowerBoundAnchorSelection::SampleOnly:
            break;
        case SdfLowerBoundAnchorSelection::Ancestors:
            ancestorsFrom(_bsh.GetParent(node));
            break;
        case SdfLowerBoundAnchorSelection::SiblingsAndAncestors: {
            const int parent = _bsh.GetParent(node);
            if (parent < 0) break;
            for (int sibling : _bsh.GetChildren(parent)) bound = Tighter(bound, NodeBound(sibling, point));
            ancestorsFrom(parent);
            break;
        }
        default:
            TAVIK_CHECK(false, "Unexpected SdfLowerBoundAnchorSelection.");
    }
    return bound;
}

void DynamicSampleMeshBshManager::Update(Span<const NdArray<float, 3>> samplePositions, Span<const int> updatedSamples,
                                         Span<const float> signedDistances, double time, float maxSdfDecreaseRate,
                                         float maxDistance) {
    const double previous = _lastUpdateTime;
    _lastUpdateTime = time;
    _bsh.Update(samplePositions, 0);
    const float grow = float((time - previous) * double(maxSdfDecreaseRate));
    // Every record ages before the measured ones are reset to 0 below, so fresh values carry no
    // margin. Half a second at a rate of 2 adds 1.
    for (SampleData& s : _sampleData) s.shrink += grow;
    for (int j : updatedSamples) {
        // Distances are indexed by sample id, not by place in updatedSamples. One that is not
        // finite leaves the old record, already aged, in force.
        const float d = signedDistances[size_t(j)];
        if (!std::isfinite(d)) continue;
        SampleData& s = _sampleData[size_t(j)];
        s.time = time;
        s.position = samplePositions[size_t(j)];
        s.signedDistance = std::min(d, maxDistance);
        s.shrink = 0;
    }
}

void DynamicSampleMeshBshManager::ComputeActiveBoundaryFaces(int maxActiveSamples, float activationDistance) {
    TAVIK_CHECK(maxActiveSamples >= 0);
    const int n = std::min(std::max(maxActiveSamples, 0), NumSamples());
    _activeSamples.clear();
    _weights.clear();
    _stack.clear();
    const Span<const ContactSamplesBsh::NodeData> nodes = _bsh.GetNodes();
    _stack.emplace_back(0);
    while (!_stack.empty()) {
        const int d = _stack.back();
        _stack.resize(_stack.size() - 1);
        const ContactSamplesBsh::NodeData& node = nodes[size_t(d)];
        // The bound holds at the center, and points of the sphere can be lower by its radius. With
        // b = 0.5, radius 0.3 and activation distance 0.1 the children are skipped, since 0.2 >
        // 0.1.
        const float b = EvaluateSdfLowerBound(d, node.center);
        // a sample whose own bound is not a number is never active: its record says nothing
        const bool ownBoundKnown = node.sampleId < 0 || !std::isnan(NodeBound(d, node.center));
        if (b <= activationDistance && node.sampleId >= 0 && node.sampleId < NumSamples() && ownBoundKnown)
            _activeSamples.emplace_back(node.sampleId);
        // a sphere whose bound is not a number cannot be ruled out
        if (!(b - node.radius > activationDistance))
            for (int child : _bsh.GetChildren(d)) _stack.emplace_back(child);
    }
    const int found = int(_activeSamples.size());
    if (found > n) {
        // partial Fisher-Yates with xorshift32, seeded afresh so the subset is reproducible
        uint32_t state = 2654435761u;
        for (int j = 0; j < n; ++j) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const uint32_t m = uint32_t(found - j);
            const uint32_t offset = state < m ? state : state % m;
            std::swap(_activeSamples[size_t(j)], _activeSamples[size_t(j) + offset]);
        }
        _activeSamples.resize(size_t(n));
    }
    // The kept samples stand for all found ones: 100 found and 25 kept weigh 4 each, while without
    // thinning the weight is 1.
    const float weight = float(std::max(found, n)) / float(std::max(n, 1));
    _weights.resize(_activeSamples.size(), weight);
}

}  // namespace tavik::rom::hyper
