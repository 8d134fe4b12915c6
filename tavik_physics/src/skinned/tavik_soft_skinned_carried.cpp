// The posed mass soft skinned parts put on their skeleton's links, for the skeleton's scales.
#include <skinned/tavik_soft_skinned.h>

#include <articulated/tavik_articulated_skin.h>
#include <soft/tavik_soft_components.h>
#include <world/tavik_discretization_components.h>
#include <world/tavik_simulation.h>

#include <algorithm>

namespace tavik::skinned {

namespace soft_skinned_carried {
namespace {

using articulated::compound::CArticulatedSkinningData;

// the inputs of one part whose posed terms move or hold the skeleton; null members when it has none
struct Part {
    const DSkinningTransform* transform = nullptr;
    const CLumpedMassMatrix* lumped = nullptr;
    Span<const NdArray<float, 3>> x0;
    const float* s = nullptr;
    int nodes = 0;
};

Part PartOf(const entt::registry& registry, entt::entity e) {
    const auto* energy = registry.try_get<CSkinnedEnergy>(e);
    const bool posed = energy != nullptr && ((registry.all_of<TagUseInertia>(e) && energy->skinnedInertia) ||
                                             (registry.all_of<TagUseGravity>(e) && energy->skinnedGravity));
    const auto* skin = registry.try_get<CArticulatedSkinningData>(e);
    const auto* lumped = registry.try_get<CLumpedMassMatrix>(e);
    const auto* mesh = registry.try_get<CSimplicialMesh>(e);
    const auto* s = registry.try_get<SkinnedDisplacement<TimeStep::Current>>(e);
    if (!posed || skin == nullptr || lumped == nullptr || mesh == nullptr || mesh->mesh == nullptr || s == nullptr)
        return {};
    Part part;
    part.x0 = mesh->mesh->GetCoordinates();
    // the nodes every input covers
    const int64_t nodes = std::min({int64_t(skin->value.transform.perVertexBones.size()), int64_t(part.x0.size()),
                                    int64_t(lumped->size()) / 3, int64_t(s->value.Rows()) / 3});
    part.transform = &skin->value.transform;
    part.lumped = lumped;
    part.s = s->value.data();
    part.nodes = int(nodes);
    return part;
}

// f(link, m, x) over each node's share m of its lumped mass on each of its links, at x = x0 + s
template <typename F>
void ForEachShare(const Part& part, Span<CarriedInertia> out, const F& f) {
    for (int n = 0; n < part.nodes; ++n) {
        const float mass = (*part.lumped)[size_t(3 * n)];
        const NdArray<float, 3>& x0 = part.x0[size_t(n)];
        const NdArray<float, 3> x = {x0[0] + part.s[3 * n], x0[1] + part.s[3 * n + 1], x0[2] + part.s[3 * n + 2]};
        for (const DSkinningTransform::BoneWeight& bw : part.transform->perVertexBones[size_t(n)])
            if (bw.bone >= 0 && size_t(bw.bone) < out.size() && bw.weight > 0) f(out[size_t(bw.bone)], bw.weight * mass, x);
    }
}

}  // namespace
}  // namespace soft_skinned_carried

bool CarriedLinkInertia(const entt::registry& registry, entt::entity skeleton, Span<CarriedInertia> out) {
    using namespace soft_skinned_carried;
    for (CarriedInertia& c : out) c = {};
    const auto* composition = registry.try_get<CBlendedComposition>(skeleton);
    if (composition == nullptr) return false;
    bool any = false;
    // mass and first moment, then the inertia about each link's centre
    for (const entt::entity e : composition->sourceEntities)
        ForEachShare(PartOf(registry, e), out, [&](CarriedInertia& c, float m, const NdArray<float, 3>& x) {
            c.mass += m;
            for (int i = 0; i < 3; ++i) c.centre[i] += m * x[i];
            any = true;
        });
    for (CarriedInertia& c : out)
        if (c.mass > 0)
            for (int i = 0; i < 3; ++i) c.centre[i] /= c.mass;
    for (const entt::entity e : composition->sourceEntities)
        ForEachShare(PartOf(registry, e), out, [](CarriedInertia& c, float m, const NdArray<float, 3>& x) {
            // a point mass about the centre: m (|d|² 1 − d dᵀ)
            const float d[3] = {x[0] - c.centre[0], x[1] - c.centre[1], x[2] - c.centre[2]};
            const float d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) c.inertia[i][j] += m * ((i == j ? d2 : 0.0f) - d[i] * d[j]);
        });
    return any;
}

}  // namespace tavik::skinned
