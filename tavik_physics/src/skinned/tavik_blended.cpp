// Blended actor set-up and the blends of its skin during the step.
#include <skinned/tavik_blended.h>

#include <articulated/tavik_articulated_skin.h>
#include <articulated/tavik_articulated_skin_contact.h>
#include <constraint/tavik_constraint.h>
#include <ecs/tavik_ecs_register_component.h>
#include <shape/tavik_shape.h>
#include <world/tavik_discretization_components.h>
#include <world/tavik_entity_handles.h>

#include <tavik_core/contact/dmap/dmap_quad.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/parallel_for.h>
#include <tavik_core/utils/string_utils.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <variant>
#include <vector>

namespace tavik::blended {

namespace blended_detail {
namespace {

// Sources and blended skin keep their displacement in the same component type, so one template
// reads the former and writes the latter.
template <TimeStep S>
using SkinnedDisplacement = CTimeSlice<float, DisplacementVectorMetadata<DisplacementLayer::Skinned>, S>;
using articulated::compound::CArticulatedSkinningData;

// Source i's nodes: those feeding the skin's active nodes in active mode with a sampled skin,
// else every blended node.
Span<const int> NodesOf(const entt::registry& registry, entt::entity e, const CBlendingData& data, size_t i,
                        bool activeMode) {
    // InitBlendedActor places the lists exactly when the skin has active nodes, so the two are
    // present or absent together. The returned span points into a component and holds no copy.
    const auto* active = registry.try_get<CActiveUniqueNodes>(e);
    const auto* lists = registry.try_get<CBlendedActiveNodes>(e);
    TAVIK_ASSERT((active == nullptr) == (lists == nullptr), "Inconsistent active nodes");
    if (activeMode && active != nullptr && lists != nullptr && i < lists->size())
        return {(*lists)[i].data(), (*lists)[i].size()};
    return {data[i].blendedNodes.data(), data[i].blendedNodes.size()};
}

// Entry i of the sources and entry i of the blending data belong together. An actor without a skin
// has no blending data and drops out at the first test, so the pipelines can pass such actors too.
// A source that is skipped leaves its share of the skin's values as they were.
template <TimeStep S>
void BlendDisplacement(entt::registry& registry, entt::entity e, bool activeMode) {
    const auto* composition = registry.try_get<CBlendedComposition>(e);
    const auto* data = registry.try_get<CBlendingData>(e);
    auto* out = registry.try_get<SkinnedDisplacement<S>>(e);
    if (composition == nullptr || data == nullptr || out == nullptr) return;
    for (size_t i = 0; i < composition->sourceEntities.size() && i < data->size(); ++i) {
        // a source destroyed on its own blends nothing any more
        if (!registry.valid(composition->sourceEntities[i])) continue;
        const auto* v = registry.try_get<SkinnedDisplacement<S>>(composition->sourceEntities[i]);
        if (v == nullptr) continue;
        const Span<const int> nodes = NodesOf(registry, e, *data, i, activeMode);
        // a node past the source's values would be read outside them
        bool inside = true;
        // Node s fills rows 3s to 3s + 2. With 12 rows, node 3 passes (12 <= 12) and node 4 does
        // not (15 > 12); one such node drops the whole source.
        for (const int s : nodes) inside = inside && 3 * s + 3 <= v->value.Rows();
        TAVIK_ASSERT(inside, "Blended source node outside the source's displacement");
        if (!inside) continue;
        BlendNodeValues((*data)[i], nodes, v->value.data(), out->value.data(), out->value.Rows());
    }
}

// Applies the same blend to the skin's derivative with respect to the skeleton: a node owns three
// rows, as in the displacement, and the columns are the joints' unknowns. It works on active nodes
// whenever the skin has them.
void BlendJacobian(entt::registry& registry, entt::entity e) {
    const auto* composition = registry.try_get<CBlendedComposition>(e);
    const auto* data = registry.try_get<CBlendingData>(e);
    auto* skin = registry.try_get<CArticulatedSkinningData>(e);
    if (composition == nullptr || data == nullptr || skin == nullptr) return;
    articulated::JacobianMatrix& A = skin->value.dJoints;
    for (size_t i = 0; i < composition->sourceEntities.size() && i < data->size(); ++i) {
        if (!registry.valid(composition->sourceEntities[i])) continue;
        const auto* source = registry.try_get<CArticulatedSkinningData>(composition->sourceEntities[i]);
        if (source == nullptr) continue;
        const articulated::JacobianMatrix& B = source->value.dJoints;
        TAVIK_ASSERT(B.Cols() == A.Cols(), "Blended Jacobians must share the skeleton's columns");
        // Rows are blended column by column, which has meaning only if column c is the same joint
        // unknown in both matrices.
        if (B.Cols() != A.Cols()) continue;
        const Span<const int> nodes = NodesOf(registry, e, *data, i, true);
        bool inside = true;
        // The same bound as for displacements, here against the Jacobian's rows.
        for (const int s : nodes) inside = inside && 3 * s + 3 <= B.Rows();
        if (!inside) continue;
        BlendNodeRows((*data)[i], nodes, B.data(), A.data(), A.Rows(), A.Cols());
    }
}

// A source sampled on its boundary refreshes only the nodes of its active sets during the Newton
// iterations, so the first boundary face (by index) holding each blended node it lacks joins its
// active faces; the faces, their interior, weights and the active nodes are then rebuilt. A node
// on no boundary face stays uncovered.
void CoverBlendedNodes(entt::registry& registry, entt::entity source, Span<const int> nodes) {
    auto* faces = registry.try_get<CActiveBoundaryFaces>(source);
    // A source without active boundary faces needs no widening.
    if (faces == nullptr) return;
    TAVIK_ASSERT(faces->_interiorMesh, "An interior mesh was not provided.");
    const auto* boundary = registry.try_get<CFemBoundaryDiscretization>(source);
    if (!faces->_interiorMesh || boundary == nullptr) return;
    // Hash sets make the lookups cheap and collapse repeated nodes, so a node is searched for
    // once.
    const std::unordered_set<int> interior(faces->_interiorNodes.begin(), faces->_interiorNodes.end());
    std::unordered_set<int> missing;
    for (const int n : nodes)
        if (interior.count(n) == 0) missing.insert(n);
    std::visit(
        [&](const auto& d) {
            using E = typename std::remove_cvref_t<decltype(d)>::Element;
            std::vector<int> ids;
            // Erasing a node as soon as a face holds it makes the lowest face index win and ends
            // the scan early. With nodes 4 and 7 missing, face 2 = (4,7,9) is pushed twice, and a
            // later face holding 7 is not added.
            for (size_t f = 0; f < d.femElements.size() && !missing.empty(); ++f)
                for (int j = 0; j < 3; ++j)
                    if (missing.erase(dmap::QuadFamily<E>::Node(d.femElements[f], j)) > 0) ids.push_back(int(f));
            // Faces already active are kept, since the source's own sampling needs them. They and
            // the repeated pushes can overlap, so the list is made unique: {2,2} joined with {1,2}
            // becomes {1,2}.
            ids.insert(ids.end(), faces->_activeFaces.begin(), faces->_activeFaces.end());
            SortAndRemoveDuplicates(ids);
            TAVIK_ASSERT(faces->_numQuadPerFace == E::kNumQuadPoints, "_numQuadPerFace == BoundaryFaceT::kNumQuadPoints");
            faces->UpdateActiveFaces(Span<const int>(ids.data(), ids.size()), ElementsOf(d), Span<const float>());
        },
        boundary->variant);
    auto* unique = registry.try_get<CActiveUniqueNodes>(source);
    const auto* volume = registry.try_get<CActiveVolumeElements>(source);
    // Must follow UpdateActiveFaces, because the unique nodes are gathered from the new faces
    // together with the volume elements.
    if (unique != nullptr && volume != nullptr) unique->Recompute(*volume, *faces);
}

// The key of a source's blending table: its actor name after the last '/'.
std::string_view BlendingKey(const std::string& name) {
    // "robot/arm/skin" gives "skin", and a name without a slash is its own key. The result is a
    // view into name, so that string has to outlive it.
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string_view(name) : std::string_view(name).substr(slash + 1);
}

}  // namespace
}  // namespace blended_detail

void InitializeOnce(entt::registry& registry) {
    ecs::RegisterComponent<CBlendingData>(registry);
    ecs::RegisterComponent<CBlendedActiveNodes>(registry);
    ecs::RegisterComponent<CBlendedComposition>(registry);
}

// The entity must already be an articulated actor, and the sources soft skinned ones. Their order
// is kept in the composition, the blending data and the active lists, which the blends index in
// parallel. A failure returns at once and leaves the components placed so far on the entity.
void InitBlendedActor(entt::registry& registry, entt::entity e, const ArticulatedActorParams& params,
                      Span<const ActorHandle> sources, std::shared_ptr<const Shape> skinShape, Error& error) {
    using namespace blended_detail;
    // An error set by an earlier creation step passes through unchanged.
    if (!error.IsOK()) return;
    TAVIK_ASSERT(registry.all_of<TagArticulatedActor>(e), "Not an articulated actor.");
    if (!registry.all_of<TagArticulatedActor>(e)) {
        error.SetFirstError("Not an articulated actor.", __FILE__, __LINE__);
        return;
    }
    CBlendedComposition& composition = registry.emplace<CBlendedComposition>(e);
    composition.sourceEntities.reserve(sources.size());
    composition.sourceHandles.reserve(sources.size());
    for (const ActorHandle handle : sources) {
        // The lookup has its own error, so an unknown handle and an actor of the wrong kind give
        // the caller the same message.
        Error lookup;
        const entt::entity source = GetEntity(registry, handle, lookup);
        TAVIK_ASSERT(lookup.IsOK(), "%s", lookup.message);
        // The tag is tested only after a successful lookup, since a failed one may not yield a
        // usable entity.
        TAVIK_ASSERT(!lookup.IsOK() || registry.all_of<TagSoftSkinnedActor>(source), "Not a soft skinned actor.");
        if (!lookup.IsOK() || !registry.all_of<TagSoftSkinnedActor>(source)) {
            error.SetFirstError("Not a soft skinned actor.", __FILE__, __LINE__);
            return;
        }
        composition.sourceEntities.push_back(source);
        composition.sourceHandles.push_back(handle);
    }
    // The tags are set once every source has been accepted, so a refused source list does not mark
    // the actor as blended.
    registry.emplace_or_replace<TagBlendedActor>(e);
    registry.emplace_or_replace<TagEnsureEntityInCompound>(e);

    // Without a skin the actor still records its sources, but nothing is blended for it.
    if (skinShape != nullptr && params.skin.has_value()) {
        const ArticulatedSkinParams& skin = *params.skin;
        const int numSamples = InitDiscretizationSkinMesh(registry, e, *skinShape, skin.boundarySubsampling,
                                                          skin.boundaryElementType, error);
        if (!error.IsOK()) return;
        CBlendingData& data = registry.emplace<CBlendingData>(e);
        data.reserve(sources.size());
        const std::shared_ptr<const BlendingDataMap>& blending = skinShape->GetMeshBlending();
        if (blending == nullptr || blending->targetMeshBySource.empty()) {
            error.SetFirstError("Blended skin shape carries no blending data.", __FILE__, __LINE__);
            return;
        }
        for (const entt::entity source : composition.sourceEntities) {
            const auto* info = registry.try_get<CActorInfo>(source);
            // The key is a view, so the fallback name is static and does not vanish before the
            // lookup below.
            static const std::string kUnnamed;
            const std::string_view key = BlendingKey(info != nullptr ? info->name : kUnnamed);
            // The table is keyed by the source's short name, and one source without an entry fails
            // the whole set-up; skipping it would shift the later entries against their sources.
            const auto found = blending->targetMeshBySource.find(DynamicString(key.data(), key.size()));
            if (found == blending->targetMeshBySource.end()) {
                error.SetFirstError("No blending data for this soft actor", __FILE__, __LINE__);
                return;
            }
            const int sourceNodes = int(registry.get<CSimplicialMesh>(source).mesh->GetCoordinates().size());
            data.push_back(found->second.GetSourceBlendingData<1>(sourceNodes));
        }
        // Translates the skin's active nodes into source nodes, one list per source. With
        // sourcePerTargetNode = {5,-1,8} and active nodes 0, 1 and 3, the list is {5}: node 1 has
        // no source here and node 3 lies past the table.
        if (const auto* active = registry.try_get<CActiveUniqueNodes>(e)) {
            CBlendedActiveNodes& lists = registry.emplace<CBlendedActiveNodes>(e);
            lists.reserve(data.size());
            for (const BlendingDataSourceMesh& source : data) {
                std::vector<int>& list = lists.emplace_back();
                for (const int32_t n : active->_nodes)
                    if (n >= 0 && size_t(n) < source.sourcePerTargetNode.size() &&
                        source.sourcePerTargetNode[size_t(n)] >= 0)
                        list.push_back(source.sourcePerTargetNode[size_t(n)]);
            }
        }
        const auto* lists = registry.try_get<CBlendedActiveNodes>(e);
        // The active-mode blends read these nodes from the sources during the step, so the sources
        // must be made to refresh them. A skin without active nodes asks for every blended node
        // instead.
        for (size_t i = 0; i < data.size(); ++i) {
            const DynamicArray<int>& blended = data[i].blendedNodes;
            const Span<const int> nodes = lists != nullptr ? Span<const int>((*lists)[i].data(), (*lists)[i].size())
                                                           : Span<const int>(blended.data(), blended.size());
            CoverBlendedNodes(registry, composition.sourceEntities[i], nodes);
        }
        const ContactPartitionStrategy strategies[] = {ContactPartitionStrategy::Skinning,
                                                       ContactPartitionStrategy::Blending};
        InitCollidingSkinMesh(registry, e, e, *skinShape, Span<const ContactPartitionStrategy>(strategies),
                              skin.contact, numSamples);
    }
    if (!error.IsOK()) return;
    // Every blended node is filled at creation, not just the active ones, so the whole skin starts
    // from its sources' current shape. The samples are updated afterwards because they follow the
    // skin's displacement.
    BlendDisplacement<TimeStep::Current>(registry, e, false);
    articulated::compound::UpdateSkinSamples<TimeStep::Current>(registry, Entities(&e, 1));
}

// Runs after the sources have their stage-start skin displacements, which it reads. Active nodes
// are enough here.
void PreStagePipeline(entt::registry& registry, Entities actors) {
    for (const entt::entity e : actors) blended_detail::BlendDisplacement<TimeStep::StageStart>(registry, e, true);
}

// Active mode keeps the repeated updates cheap. Inactive skin nodes may hold old values until
// PostLastStagePipeline.
void UpdateDerivedStatePipeline(entt::registry& registry, Entities actors) {
    for (const entt::entity e : actors) blended_detail::BlendDisplacement<TimeStep::Current>(registry, e, true);
}

void UpdateJacobiansPipeline(entt::registry& registry, Entities actors) {
    if (actors.empty()) return;
    // An index writes its own actor's Jacobian and reads those of its sources, so actors can run
    // side by side once the sources' Jacobians are finished.
    ParallelForRange("Compute blended Jacobian wrt skeleton", 0, isize(actors), 1, 1, [&](int first, int last) {
        for (int i = first; i < last; ++i) blended_detail::BlendJacobian(registry, actors[size_t(i)]);
    });
}

// Blends all nodes again, because the active-mode updates during the step left the others behind.
void PostLastStagePipeline(entt::registry& registry, Entities actors) {
    for (const entt::entity e : actors) blended_detail::BlendDisplacement<TimeStep::Current>(registry, e, false);
}

}  // namespace tavik::blended
