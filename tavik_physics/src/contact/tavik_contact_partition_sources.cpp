/*
 * Gathers what the partition strategies read from the components of a skin entity and its owner,
 * then hands it to the InitializeContactPartitions overload that takes the sources. Face nodes,
 * link DoFs and blending maps get their outer lists in local vectors, while skinning indices and
 * weights are viewed directly in their component. A missing component leaves its part of the
 * sources empty or at its default. The sources hold views into the locals and the registry, so
 * both must stay unchanged until the last call returns.
 */
#include <contact/tavik_contact_partition_sources.h>

#include <world/tavik_discretization_components.h>
#include <articulated/tavik_articulated_components.h>
#include <articulated/tavik_articulated_skin.h>
#include <world/tavik_common_components.h>
#include <world/tavik_skinned_components.h>

#include <tavik_core/contact/dmap/dmap_quad.h>

#include <variant>

namespace tavik {

namespace contact_partition_sources {

// Per sample (element s / k, point s mod k) the three skin nodes of its element.
template <typename Disc>
void AppendFaceNodes(const Disc& discretization, std::vector<NdArray<int, 3>>& out) {
    std::visit(
        [&out](const auto& alternative) {
            using E = typename std::remove_cvref_t<decltype(alternative)>::Element;
            using Family = dmap::QuadFamily<E>;
            for (const E& element : alternative.femElements) {
                const NdArray<int, 3> nodes{Family::Node(element, 0), Family::Node(element, 1),
                                            Family::Node(element, 2)};
                // The nodes are repeated once per quadrature point so that a sample number indexes
                // the list directly: with 3 points per element, sample 7 is point 1 of element 2,
                // and entry 7 holds the nodes of element 2.
                for (int q = 0; q < E::kNumQuadPoints; ++q) out.push_back(nodes);
            }
        },
        discretization.variant);
}

}  // namespace contact_partition_sources

std::vector<ContactPartition> InitializeContactPartitions(const entt::registry& registry, entt::entity skin,
                                                          entt::entity owner,
                                                          Span<const ContactPartitionStrategy> strategies) {
    using namespace contact_partition_sources;
    std::vector<NdArray<int, 3>> faceNodes;
    // The boundary discretization wins if the skin has both kinds; with neither, the list stays
    // empty.
    if (const auto* boundary = registry.try_get<CFemBoundaryDiscretization>(skin))
        AppendFaceNodes(*boundary, faceNodes);
    else if (const auto* surface = registry.try_get<CFemSurfaceDiscretization>(skin))
        AppendFaceNodes(*surface, faceNodes);

    ContactPartitionSources sources;
    sources.sampleFaceNodes = Span<const NdArray<int, 3>>(faceNodes.data(), faceNodes.size());
    // Declared outside the branch that fills it, because the sources keep a span over it up to the
    // final call.
    std::vector<Span<const int32_t>> linkDofs;
    if (const auto* data = registry.try_get<articulated::compound::CArticulatedSkinningData>(skin)) {
        const SkinningData& skinning = data->value.skinningData;
        sources.skinning.numInfluences = skinning.weightsPerNode;
        sources.skinning.bones = Span<const int32_t>(skinning.indices.data(), skinning.indices.size());
        sources.skinning.weights = Span<const float>(skinning.weights.data(), skinning.weights.size());
    }
    if (const auto* members = registry.try_get<CGroupMembers>(owner)) {
        linkDofs.reserve(members->actors.size());
        for (const entt::entity link : members->actors) {
            const auto* jacobian = registry.try_get<CArticulatedRigidJacobian>(link);
            // A link without a rigid Jacobian still gets an entry, an empty one, since bone i is
            // looked up at position i. If the second of three links has none, the third must still
            // sit at index 2.
            linkDofs.push_back(jacobian != nullptr
                                   ? Span<const int32_t>(jacobian->dofs.data(), jacobian->dofs.size())
                                   : Span<const int32_t>());
        }
    }
    sources.skinning.linkDofs = Span<const Span<const int32_t>>(linkDofs.data(), linkDofs.size());
    if (const auto* props = registry.try_get<CArticulatedProps>(owner))
        sources.skinning.numDofs = props->value.reducedDofDim;
    std::vector<Span<const int32_t>> blending;
    if (const auto* data = registry.try_get<CBlendingData>(skin)) {
        blending.reserve(data->size());
        for (const BlendingDataSourceMesh& source : *data)
            blending.emplace_back(source.sourcePerTargetNode.data(), source.sourcePerTargetNode.size());
    }
    sources.blendingSources = Span<const Span<const int32_t>>(blending.data(), blending.size());
    return InitializeContactPartitions(sources, strategies);
}

}  // namespace tavik
