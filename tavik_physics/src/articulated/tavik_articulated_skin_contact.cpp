/*
 * Sets up contact on a mesh that follows a skeleton's links and keeps its samples, bounds and
 * contact Jacobians in step with them. At set-up the skinning data must already be on the skin:
 * the discretization is checked against it, and the sample count this returns is then handed to
 * the step that creates the contact components. During a step, skinned displacements become node
 * positions in the actor's frame, and these are blended into samples and boxed into bounds. The
 * Jacobians read the skin's dJoints instead, so that matrix has to be refreshed for the same bones
 * before they are assembled.
 */
#include <articulated/tavik_articulated_skin_contact.h>
#include <articulated/tavik_skin_contact_records.h>

#include <deformable/tavik_collision_sample_positions.h>
#include <deformable/tavik_deformable.h>
#include <deformable/tavik_discretization_functions.h>
#include <world/tavik_query_components.h>
#include <contact/tavik_contact_components.h>
#include <contact/tavik_contact_filter.h>
#include <contact/tavik_contact_partition_sources.h>
#include <contact/tavik_skinned_contact.h>
#include <world/tavik_entity_handles.h>
#include <world/tavik_island.h>
#include <shape/tavik_shape.h>

#include <tavik_core/contact/dmap/dmap_quad.h>
#include <tavik_core/contact/dmap/dmap_skinning.h>
#include <tavik_core/elements/tetrahedral_discretization.h>
#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/filo_allocator.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <type_traits>
#include <variant>
#include <vector>

namespace tavik {

namespace articulated_skin_contact {

using Vec3 = NdArray<float, 3>;

// Points per element of the rule: 1, 3 (also Default), 6, 7, 12, 16.
template <typename Disc>
int NumSamples(const Disc& discretization) {
    // The element type held by the variant fixes the rule size at compile time, so the count needs
    // no per-element query: 200 faces under a 3-point rule give 600 samples.
    return std::visit(
        [](const auto& alternative) {
            using E = typename std::remove_cvref_t<decltype(alternative)>::Element;
            return int(alternative.femElements.size()) * E::kNumQuadPoints;
        },
        discretization.variant);
}

// No parameters means no subsampling and passes at once. Otherwise both fields are checked, even
// at density 1 where the strategy ends up unused.
bool CheckSubsampling(const std::optional<BoundarySubsamplingParams>& subsampling, Error& error) {
    if (!subsampling.has_value()) return true;
    const float density = subsampling->subsamplingDensity;
    // Written as a negated range test so that NaN is rejected too, since every comparison with NaN
    // is false. Both ends, 0 and 1, are accepted.
    if (!(density >= 0 && density <= 1))
        error.SetFirstError("Boundary subsampling density must be between 0 and 1.", __FILE__, __LINE__);
    if (subsampling->strategy != BoundarySubsamplingStrategy::UniformProbability &&
        subsampling->strategy != BoundarySubsamplingStrategy::AreaProportional)
        error.SetFirstError("Invalid boundary subsampling strategy.", __FILE__, __LINE__);
    // Reports the whole error state, so an error already set on entry also gives false here.
    return error.IsOK();
}

// Samples of element e at rule point q: the element's nodes blended by the same basis values the
// quadrature map of its Jacobian uses, so positions and Jacobians agree. With active faces only
// theirs move (an inactive face's nodes are not resolved within a step).
template <typename Disc>
void InterpolateSamples(const Disc& discretization, Span<const Vec3> nodes, const CActiveBoundaryFaces* active,
                        ContactSamples& samples) {
    // Writes one position per rule point to `out`, which needs room for kNumQuadPoints entries.
    // For example, a three-node element with basis values of 1/3 each and node x of 0, 3 and 6
    // puts the sample at x = 3.
    const auto pointsOf = [nodes](const auto& element, Vec3* out) {
        using E = std::remove_cvref_t<decltype(element)>;
        using Family = dmap::QuadFamily<E>;
        for (int q = 0; q < E::kNumQuadPoints; ++q) {
            Vec3 x{};
            for (int j = 0; j < Family::kNumNodes; ++j) {
                const float N = Family::Basis(element, q, j);
                // Family::Node gives an index into the whole mesh, so `nodes` has to hold every
                // mesh node, not a compacted list of active ones.
                const Vec3& p = nodes[size_t(Family::Node(element, j))];
                for (int c = 0; c < 3; ++c) x[c] += N * p[c];
            }
            out[q] = x;
        }
    };
    const auto weightOf = [](const auto& element, int q) { return element.integrationWeights[q]; };
    deformable::UpdateCollisionSamplePositions(discretization, active, pointsOf, weightOf, samples);
}

// The skinned node positions (rest + displacement, in the world) brought into the actor's frame.
void SkinnedNodesInActorFrame(Span<const Vec3> rest, const float* u, const TransformRT& worldFromLocal,
                              std::vector<Vec3>& out) {
    // Inverted once, as the same root transform applies to every node.
    const TransformRT localFromWorld = Inverse(worldFromLocal);
    // Resizing lets a caller pass the same vector for skin after skin and keep its capacity; every
    // entry is overwritten below.
    out.resize(rest.size());
    // `u` is a bare pointer to three floats per node, so callers compare its length with the rest
    // positions first. With rest x = 1, displacement 0.5 and a root moved by 2 along x without
    // rotation, the result is x = 1.5 - 2 = -0.5.
    for (size_t k = 0; k < rest.size(); ++k)
        out[k] = TransformPoint(localFromWorld,
                                {rest[k][0] + u[3 * k], rest[k][1] + u[3 * k + 1], rest[k][2] + u[3 * k + 2]});
}

// Starts from an inverted box that the first point collapses onto itself. Without points the box
// stays inverted, with min above max.
Aabb BoxOf(const std::vector<Vec3>& points) {
    Aabb box;
    box.min = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
    // The negated maximum is the lowest finite float. numeric_limits<float>::min() would be a tiny
    // positive number and would give a wrong upper bound when all coordinates are negative.
    box.max = {-box.min[0], -box.min[1], -box.min[2]};
    for (const Vec3& p : points)
        for (int c = 0; c < 3; ++c) {
            box.min[c] = std::min(box.min[c], p[c]);
            box.max[c] = std::max(box.max[c], p[c]);
        }
    return box;
}

// The box of the skinned nodes in the actor's frame.
void SkinBounds(const CSimplicialMesh& mesh, Span<const float> u, const CRootTransform& root, std::vector<Vec3>& nodes,
                CBoundingVolume<TimeStep::Current>& bounds) {
    const Span<const Vec3> rest = mesh.mesh->GetCoordinates();
    // On a length mismatch the bounds keep their former value, and `u` is not read past its end.
    if (u.size() != 3 * rest.size()) return;
    SkinnedNodesInActorFrame(rest, u.data(), root.worldFromLocal, nodes);
    bounds.localShape = BoxOf(nodes);
}

// Refreshes one skin from its displacement slice at S, without resolving that slice itself. An
// entity lacking the samples, displacement, mesh or root transform is left untouched, so callers
// may pass mixed lists.
template <TimeStep S>
void UpdateOne(entt::registry& registry, entt::entity e, std::vector<Vec3>& nodes) {
    auto* samples = registry.try_get<CContactSamples<S>>(e);
    const auto* u = registry.try_get<CSkinnedDisplacement<S>>(e);
    const auto* mesh = registry.try_get<CSimplicialMesh>(e);
    const auto* root = registry.try_get<CRootTransform>(e);
    if (samples == nullptr || u == nullptr || mesh == nullptr || root == nullptr) return;
    const Span<const Vec3> rest = mesh->mesh->GetCoordinates();
    // The displacement must have three rows per mesh node, because the loop over the nodes indexes
    // its raw data. If not, samples and bounds stay as they were.
    if (size_t(u->value.Rows()) != 3 * rest.size()) return;
    SkinnedNodesInActorFrame(rest, u->value.data(), root->worldFromLocal, nodes);
    const Span<const Vec3> view(nodes.data(), nodes.size());
    // Null when the skin is not subsampled.
    const auto* active = registry.try_get<CActiveBoundaryFaces>(e);
    // A tetrahedral skin carries the boundary discretization and a triangle skin the surface one,
    // so one branch applies to each.
    if (const auto* boundary = registry.try_get<CFemBoundaryDiscretization>(e))
        InterpolateSamples(*boundary, view, active, samples->samples);
    else if (const auto* surface = registry.try_get<CFemSurfaceDiscretization>(e))
        InterpolateSamples(*surface, view, active, samples->samples);
    // The box is taken over the nodes, not the samples. A stage-start update moves its own samples
    // only and leaves the current bounds alone.
    if constexpr (S == TimeStep::Current)
        if (auto* bounds = registry.try_get<CBoundingVolume<TimeStep::Current>>(e)) bounds->localShape = BoxOf(nodes);
}

}  // namespace articulated_skin_contact

namespace articulated::compound {

// TS picks only the displacement that is read; the box goes to the current bounds for either
// value.
template <TimeStep TS>
void UpdateBounds(entt::get_t<TagCompoundActor>, const CSimplicialMesh& mesh, const CFinalDisplacementRef<TS>& u,
                  const CRootTransform& root, CBoundingVolume<TimeStep::Current>& bounds) {
    std::vector<articulated_skin_contact::Vec3> nodes;
    articulated_skin_contact::SkinBounds(mesh, u.View(), root, nodes, bounds);
}

// The template body is visible in this source only, so each time step used elsewhere needs its own
// instantiation here.
template void UpdateBounds<TimeStep::Current>(entt::get_t<TagCompoundActor>, const CSimplicialMesh&,
                                              const CFinalDisplacementRef<TimeStep::Current>&, const CRootTransform&,
                                              CBoundingVolume<TimeStep::Current>&);
template void UpdateBounds<TimeStep::StageStart>(entt::get_t<TagCompoundActor>, const CSimplicialMesh&,
                                                 const CFinalDisplacementRef<TimeStep::StageStart>&,
                                                 const CRootTransform&, CBoundingVolume<TimeStep::Current>&);

}  // namespace articulated::compound

// Chooses the discretization by the shape's dynamic type and stores it on the skin. Subsampling
// and skinning data are checked first, so a failure there returns 0 before any component is added.
int InitDiscretizationSkinMesh(entt::registry& registry, entt::entity skin, const Shape& shape,
                               std::optional<BoundarySubsamplingParams> subsampling,
                               ActorBoundaryElementType elementType, Error& error) {
    using namespace articulated_skin_contact;
    if (!error.IsOK() || !CheckSubsampling(subsampling, error)) return 0;
    // a contact on a node no skinning row covers would read past the skin's derivative
    const auto* data = registry.try_get<articulated::compound::CArticulatedSkinningData>(skin);
    const auto* simplicial = registry.try_get<CSimplicialMesh>(skin);
    // dJoints has three rows per node: a skin of 100 nodes needs exactly 300.
    if (data == nullptr || simplicial == nullptr ||
        data->value.dJoints.Rows() != 3 * simplicial->mesh->GetNumNodes()) {
        error.SetFirstError("Skinning data does not match the skin mesh.", __FILE__, __LINE__);
        return 0;
    }
    // Density 1 keeps every face, so it is treated like no subsampling and no active-face
    // component is made.
    const bool subsampled = subsampling.has_value() && subsampling->subsamplingDensity < 1;
    if (const auto* tetrahedral = dynamic_cast<const TetrahedralMeshShape*>(&shape)) {
        const TetrahedralMesh& mesh = *tetrahedral->_mesh;
        auto volume = tetrahedral::CreateVolumeDiscretization<1>(mesh, error);
        if (!error.IsOK()) return 0;
        using Volume = FemDiscretization<tetrahedral::Pk3DElement<1, 1>>;
        // The volume is moved into the registry first and the boundary is built from the stored
        // component, as the local `volume` is moved-from after this line.
        const Volume& stored = registry.emplace_or_replace<Volume>(skin, std::move(volume));
        const CFemBoundaryDiscretization& boundary = registry.emplace_or_replace<CFemBoundaryDiscretization>(
            skin, CFemBoundaryDiscretization::Create(mesh, stored, elementType));
        if (subsampled) {
            const CActiveBoundaryFaces& faces = registry.emplace_or_replace<CActiveBoundaryFaces>(
                skin, CreateActiveBoundaryFaces(*subsampling, *tetrahedral, boundary));
            // No volume element is listed as active, so the node list comes from the active faces
            // alone. Skinning within a step then moves just those nodes.
            const CActiveVolumeElements none(tetrahedral->_mesh, {}, {});
            registry.emplace_or_replace<CActiveUniqueNodes>(skin, tetrahedral->_mesh, none, faces);
        }
        return NumSamples(boundary);
    }
    const auto* triangular = dynamic_cast<const TriangularMeshShape*>(&shape);
    TAVIK_ASSERT(triangular != nullptr, "A skin is a tetrahedral or a triangle mesh");
    if (triangular == nullptr) return 0;
    const CFemSurfaceDiscretization& surface = registry.emplace_or_replace<CFemSurfaceDiscretization>(
        skin, CFemSurfaceDiscretization::Create(elementType, *triangular->_mesh));
    registry.emplace_or_replace<CFemSurfaceDiscretizationLite>(
        skin, CFemSurfaceDiscretizationLite::Create(elementType, *triangular->_mesh));
    // Only the faces are listed here, with no active-node list, so this set-up leaves a triangle
    // skin to be skinned at every node.
    if (subsampled)
        registry.emplace_or_replace<CActiveBoundaryFaces>(
            skin, CreateActiveBoundaryFaces(*subsampling, triangular->_mesh, surface));
    return NumSamples(surface);
}

// `numSamples` should be the count returned by InitDiscretizationSkinMesh for the same skin, since
// the contact components are created for that many samples.
void InitCollidingSkinMesh(entt::registry& registry, entt::entity skin, entt::entity owner, const Shape& shape,
                           Span<const ContactPartitionStrategy> strategies, const ContactParams& contactParams,
                           int numSamples) {
    using namespace articulated_skin_contact;
    registry.emplace_or_replace<ContactParams>(skin, contactParams);
    registry.emplace_or_replace<CSkinnedContactSnle>(skin);
    // The update and Jacobian functions below test for this tag; a skin without it is passed over.
    registry.emplace_or_replace<TagSkinnedContact>(skin);
    {
        // Both bounds slices start from the shape's own box, so they are filled before the first
        // geometry update, which rewrites the current one.
        ErrorAssert current;
        registry.emplace_or_replace<CBoundingVolume<TimeStep::Current>>(skin).localShape =
            shape.GetBoundingVolume(current);
    }
    {
        ErrorAssert previous;
        registry.emplace_or_replace<CBoundingVolume<TimeStep::Previous>>(skin).localShape =
            shape.GetBoundingVolume(previous);
    }
    deformable::EmplaceContactComponents(registry, skin, numSamples);
    registry.emplace_or_replace<CConservativeStepBounds>(skin);
    registry.emplace_or_replace<CContactPartitions>(
        skin, CContactPartitions(InitializeContactPartitions(registry, skin, owner, strategies)));
    // the skin follows its own links: touching them is no contact
    if (auto* table = registry.ctx().find<CContactFilterTable>())
        if (const auto* members = registry.try_get<CGroupMembers>(owner))
            for (const entt::entity link : members->actors) table->EnableEntityContact(skin, link, false);
}

namespace articulated::compound {

// Works record by record: the columns of a record's partition select which reduced DoFs its
// samples depend on, and the quadrature map combines the node rows of dJoints over those columns.
template <typename Disc>
void SetupCollidingJacobians(entt::get_t<TagArticulatedActor>, entt::exclude_t<TagBlendedActor>,
                             const Disc& discretization, const CDofOffset& offset,
                             const CArticulatedSkinningData& skin, const CContactPartitions& partitions,
                             CCollJacs<CollRole::Colliding>& jacs) {
    // Stack storage for the short list of record pointers. `blocks` takes its memory from
    // `scratch`, so it must not outlive this call.
    alignas(16) std::byte inlineBlock[2048];
    FiloAllocator scratch(inlineBlock, sizeof(inlineBlock));
    const DynamicArray<JacData*> blocks = jacs.GetPtrsNonEmpty(&scratch);
    if (blocks.empty()) return;
    const JacobianMatrix& dJoints = skin.value.dJoints;
    // A view, not a copy: dJoints must stay alive and unchanged until the records are done.
    const dmap::NodeRowsView rows(dJoints.data(), dJoints.Rows(), dJoints.Cols());
    ForEachSkinContactRecord(
        "SetupCollidingJacobiansArticulatedCompound", discretization, partitions, blocks,
        [&](JacData& entry, const DynamicArray<int>* columns, const auto& evaluate) {
            ContactJac& out = (*entry.jacs)[0];
            // samples skinned only to links without DoFs move with nothing solved
            if (columns == nullptr || columns->empty()) {
                out.Resize(true, false, 0, 0, 0);
                return;
            }
            // Columns count within the actor's own reduced DoFs and the offset shifts them to the
            // solver's numbering: column 4 of an actor at offset 12 becomes 16.
            evaluate(dmap::DMapSkinning<false>(0, rows, Span<const int>(columns->data(), columns->size()),
                                               offset.dofsOffset));
            out.CompressIndices();
        });
}

template void SetupCollidingJacobians<CFemBoundaryDiscretization>(
    entt::get_t<TagArticulatedActor>, entt::exclude_t<TagBlendedActor>, const CFemBoundaryDiscretization&,
    const CDofOffset&, const CArticulatedSkinningData&, const CContactPartitions&, CCollJacs<CollRole::Colliding>&);
template void SetupCollidingJacobians<CFemSurfaceDiscretization>(
    entt::get_t<TagArticulatedActor>, entt::exclude_t<TagBlendedActor>, const CFemSurfaceDiscretization&,
    const CDofOffset&, const CArticulatedSkinningData&, const CContactPartitions&, CCollJacs<CollRole::Colliding>&);

// For the current step the displacements are resolved before the samples are taken; in the other
// order the samples would lag one iterate behind the links.
template <TimeStep S>
void UpdateSkinContactGeometry(entt::registry& registry, Span<const entt::entity> actors) {
    // One scratch buffer shared by all listed actors.
    std::vector<articulated_skin_contact::Vec3> nodes;
    for (const entt::entity e : actors) {
        if (!registry.all_of<TagArticulatedActor, TagSkinnedContact>(e)) continue;
        // the Newton iterate's skin; the stage-start skin is resolved by the pre-stage pipeline
        if constexpr (S == TimeStep::Current) ResolveSkinningOf<TimeStep::Current, false>(registry, e);
        articulated_skin_contact::UpdateOne<S>(registry, e, nodes);
    }
}

template void UpdateSkinContactGeometry<TimeStep::Current>(entt::registry&, Span<const entt::entity>);
template void UpdateSkinContactGeometry<TimeStep::StageStart>(entt::registry&, Span<const entt::entity>);

// Unlike UpdateSkinContactGeometry, this resolves no skinning and asks for no articulated tag, so
// the displacement at S must already be up to date.
template <TimeStep S>
void UpdateSkinSamples(entt::registry& registry, Span<const entt::entity> skins) {
    std::vector<articulated_skin_contact::Vec3> nodes;
    for (const entt::entity e : skins)
        if (registry.all_of<TagSkinnedContact>(e)) articulated_skin_contact::UpdateOne<S>(registry, e, nodes);
}

template void UpdateSkinSamples<TimeStep::Current>(entt::registry&, Span<const entt::entity>);
template void UpdateSkinSamples<TimeStep::StageStart>(entt::registry&, Span<const entt::entity>);

// Call it once the contact records and dJoints are current, as both are read as they stand.
void SetUpSkinContactJacobians(entt::registry& registry, Span<const entt::entity> actors) {
    for (const entt::entity e : actors) {
        // The tag parameters of SetupCollidingJacobians filter nothing when it is called directly,
        // so the required and excluded tags are tested here.
        if (!registry.all_of<TagArticulatedActor, TagSkinnedContact>(e) || registry.all_of<TagBlendedActor>(e))
            continue;
        const auto* offset = registry.try_get<CDofOffset>(e);
        const auto* skin = registry.try_get<CArticulatedSkinningData>(e);
        const auto* partitions = registry.try_get<CContactPartitions>(e);
        auto* jacs = registry.try_get<CCollJacs<CollRole::Colliding>>(e);
        if (offset == nullptr || skin == nullptr || partitions == nullptr || jacs == nullptr) continue;
        // The empty braces fill those tag parameters; the discretization type selects the
        // instantiation.
        if (const auto* boundary = registry.try_get<CFemBoundaryDiscretization>(e))
            SetupCollidingJacobians({}, {}, *boundary, *offset, *skin, *partitions, *jacs);
        else if (const auto* surface = registry.try_get<CFemSurfaceDiscretization>(e))
            SetupCollidingJacobians({}, {}, *surface, *offset, *skin, *partitions, *jacs);
    }
}

}  // namespace articulated::compound

}  // namespace tavik
