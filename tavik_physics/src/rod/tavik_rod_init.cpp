/*
 * Turns an entity into a rod actor by emplacing its components in one pass, from the parameters
 * and the polyline shape. Validation comes first, then rest geometry and state, then the node
 * stencils that shape the actor matrix, then contact, and masses and material last. Later steps
 * read back from the registry what earlier ones placed, so the order matters. Contact samples sit
 * either on the centre line or on the visual mesh; the two paths split after the masses and meet
 * again in the same finishing function.
 */
#include "rod/tavik_rod_init.h"

#include "world/tavik_actor_checks.h"
#include "deformable/tavik_deformable.h"
#include "world/tavik_discretization_components.h"
#include "contact/tavik_coll_jacs.h"
#include "contact/tavik_contact_components.h"
#include "contact/tavik_contact_filter.h"
#include "contact/tavik_deformable_async_response.h"
#include "contact/tavik_point_cloud_contact.h"
#include "ecs/tavik_ecs_invoker.h"
#include "shape/tavik_rod.h"
#include "world/tavik_rod_components.h"
#include "rod/tavik_rod_contact.h"
#include "rod/tavik_rod_visual_mesh.h"
#include "world/tavik_common_components.h"
#include "world/tavik_simulation.h"
#include "shape/tavik_shape.h"

#include <tavik_core/element_operations/padded_structures.h>
#include <tavik_core/integration/integration_bundle.h>
#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/utils/sparsity_utils.h>

#include <algorithm>
#include <cmath>

namespace tavik {

namespace rod_init_detail {

// Places a column vector of n values and writes the zeros itself, so the start state does not
// depend on what Resize leaves in new storage.
template <typename Slice>
void EmplaceZeros(entt::registry& registry, entt::entity e, int n) {
    Slice& slice = registry.emplace<Slice>(e);
    slice.value.Resize(n, 1);
    for (int i = 0; i < n; ++i) slice.value(i) = 0.0f;
}

// A pose holds four floats per node, three displacements and a twist, and one frame axis per
// element. The axes are copied, so each pose can change its own while the shape's reference axes
// stay as they are.
template <TimeStep S>
void EmplacePose(entt::registry& registry, entt::entity e, int numNodes, Span<const NdArray<float, 3>> axes) {
    RodPose& pose = registry.emplace<CRodPose<S>>(e).value;
    pose.displacements.Resize(4 * numNodes, 1);
    for (int i = 0; i < 4 * numNodes; ++i) pose.displacements(i) = 0.0f;
    pose.frameAxes.assign(axes.begin(), axes.end());
}

// Stores a raw pointer and a length, not a copy. The pose of the same time step must already be on
// the entity, and its displacement vector must keep its storage for as long as the reference is
// used; resizing it would leave the pointer stale.
template <TimeStep S>
void EmplaceFinalRef(entt::registry& registry, entt::entity e) {
    const VectorXf& u = registry.get<CRodPose<S>>(e).value.displacements;
    CFinalDisplacementRef<S>& ref = registry.emplace<CFinalDisplacementRef<S>>(e);
    ref.size = u.Rows();
    ref.data = u.data();
}

// Lumps the rod's mass at its nodes and its rotational inertia at its elements. With density 2 and
// an open rod whose elements are 1 and 3 long, the node masses come out as 1, 4 and 3, which sum
// to density times total length, 8.
void EmplaceMasses(entt::registry& registry, entt::entity e, Span<const NdArray<float, 3>> X, bool closed,
                   const experimental::RodMaterialParams& material) {
    const int n = int(X.size());
    const int m = rod::NumElements(n, closed);
    DynamicArray<float>& masses = registry.emplace<CNodalMasses>(e).values;
    DynamicArray<float>& inertias = registry.emplace<CElementRotationalInertias>(e).values;
    masses.resize(size_t(n), 0.0f);
    inertias.resize(size_t(m), 0.0f);
    for (int i = 0; i < m; ++i) {
        // The wrap serves a closed rod, whose last element runs from node n - 1 back to node 0.
        const int j = (i + 1) % n;
        float d2 = 0.0f;
        for (size_t c = 0; c < 3; ++c) {
            const float d = X[size_t(j)][c] - X[size_t(i)][c];
            d2 += d * d;
        }
        const float L = std::sqrt(d2);
        // Half of the element's mass goes to each end, so an inner node collects from two elements
        // and an open rod's end node from one. Hence the += here, while the inertia below is
        // written once per element.
        masses[size_t(i)] += 0.5f * material.linearDensity * L;
        masses[size_t(j)] += 0.5f * material.linearDensity * L;
        inertias[size_t(i)] = material.rotationalInertia * L;
    }
}

// Counts the quadrature points over all elements. The number per element is a compile-time
// constant of the element type held in the variant, so it has to be read inside the visitor: 10
// elements with 2 points each give 20 samples.
template <typename Discretization>
int NumSamples(const Discretization& discretization) {
    return std::visit(
        [](const auto& d) {
            using E = typename std::remove_cvref_t<decltype(d)>::Element;
            return int(d.femElements.size()) * E::kNumQuadPoints;
        },
        discretization.variant);
}

// Masses done: the curvature binormals, material, gravity, and the visual mesh with its skinning.
void FinishRodActor(entt::registry& registry, entt::entity e, const experimental::RodActorParams& params,
                    const PolylineShape& shape);

}  // namespace rod_init_detail

void ValidateRodMaterialParams(const experimental::RodMaterialParams& p, Error& error) {
    // A failed check does not stop the later ones, so with several bad values the order of the
    // calls below decides which message is reported.
    const auto check = [&error](bool ok, const char* message) {
        if (!ok) error.SetFirstError(message, __FILE__, __LINE__);
    };
    // a comparison alone lets NaN through: every value must also be finite
    const auto finite = [](float v) { return std::isfinite(v); };
    // Strictly positive, unlike the torsional and flexural stiffnesses, which may be zero.
    check(finite(p.axialStiffness) && p.axialStiffness > 0, "Invalid axial stiffness");
    check(finite(p.torsionalStiffness) && p.torsionalStiffness >= 0, "Invalid torsional stiffness");
    check(finite(p.flexuralStiffness[0]) && p.flexuralStiffness[0] >= 0, "Invalid flexural stiffness");
    check(finite(p.flexuralStiffness[1]) && p.flexuralStiffness[1] >= 0, "Invalid flexural stiffness");
    check(finite(p.linearDensity) && p.linearDensity > 0, "Invalid linear density");
    check(finite(p.rotationalInertia) && p.rotationalInertia >= 0, "Invalid rotational inertia");
    // Each may be zero alone, but with both zero neither inertia nor torsional stiffness would
    // resist a twist.
    check(!(p.rotationalInertia == 0 && p.torsionalStiffness == 0),
          "Rotational inertia and torsional stiffness cannot both be zero.");
    check(finite(p.massDampingCoefficient) && p.massDampingCoefficient >= 0, "Invalid mass damping coefficient");
    check(finite(p.stiffnessDampingCoefficient) && p.stiffnessDampingCoefficient >= 0,
          "Invalid stiffness damping coefficient");
}

// Builds one row per node, including an open rod's last two nodes, so stencil index and first node
// are the same number. For n = 5 an open rod gives {0,1,2}, {1,2,3}, {2,3,4}, {3,4}, {4}; a closed
// one ends with {3,4,0} and {4,0,1} instead. A closed rod needs at least three nodes for the
// entries of a row to be distinct.
std::pair<Graph<int, int, DynamicArray>, Graph<int, int, DynamicArray>> GenerateRodConnectivityAndStencil(int numNodes,
                                                                                                          bool closed) {
    const int n = numNodes;
    // Three entries per row is the upper bound, reached exactly by a closed rod.
    GraphBuilder<int, int> nodes(n, 3 * n), slots(n, 3 * n);
    for (int a = 0; a < n; ++a) {
        // k is the last slot in use, not a count. In an open rod, node n - 2 gets k = 1 and node n
        // - 1 gets k = 0, so the modulo below never wraps there.
        const int k = closed || a <= n - 3 ? 2 : n - 1 - a;
        int row[3], slot[3];
        for (int i = 0; i <= k; ++i) {
            row[i] = (a + i) % n;
            slot[i] = i;
        }
        nodes.append(row, row + k + 1);
        slots.append(slot, slot + k + 1);
    }
    return {Graph<int, int, DynamicArray>(std::move(nodes)), Graph<int, int, DynamicArray>(std::move(slots))};
}

void InitRodActor(entt::registry& registry, entt::entity e, const experimental::RodActorParams& params,
                  std::shared_ptr<const PolylineShape> shape, Error& error) {
    using namespace rod_init_detail;
    // Both validators run before the test, and nothing has been placed on the entity at that
    // point.
    ValidateContactParams(params.contact, error);
    ValidateRodMaterialParams(params.material, error);
    if (!error.IsOK()) return;
    TAVIK_ASSERT(shape != nullptr, "A rod needs its polyline shape.");
    if (shape == nullptr) return;
    const bool closed = shape->_isClosedLoop;
    // Both spans point into the shape's own arrays. They stay valid after this function because
    // CShape, placed below, holds a shared pointer to the shape.
    const Span<const NdArray<float, 3>> X(shape->_nodes.data(), shape->_nodes.size());
    const Span<const NdArray<float, 3>> axes(shape->_elementFrameAxes.data(), shape->_elementFrameAxes.size());
    const int n = int(X.size());
    const int m = rod::NumElements(n, closed);
    // Three translations and one twist per node. This layout fixes the factor 4 used for the maps
    // and matrix blocks below.
    const int numDofs = 4 * n;

    // identity and frame
    registry.emplace<TagRodActor>(e);
    registry.emplace<TagDeformableActor>(e);
    registry.emplace<CActorInfo>(e, CActorInfo{params.name.c_str(), ActorType::Rod});
    // Replaces an offset that is already there, since a plain emplace requires that the entity has
    // none.
    registry.emplace_or_replace<CDofOffset>(e);
    EmplaceContactLayer(registry, e, params.layer.c_str());
    CRootTransform& root = registry.emplace<CRootTransform>(e);
    // All three transforms start equal, so the root shows no motion between them before the first
    // step.
    root.worldFromLocal = root.worldFromLocalPrev = root.worldFromLocalStageStart = params.worldFromLocal;
    registry.emplace<CTimeIntegratorState>(e);
    registry.emplace<CConvergenceStatus>(e);

    // rest geometry, borrowed from the shape
    CPolylineMesh& polyline = registry.emplace<CPolylineMesh>(e);
    polyline.nodes = X;
    polyline.connectivity = Span<const int>(shape->_connectivity.data(), shape->_connectivity.size());
    polyline.closed = closed;
    registry.emplace<CReferenceElementFrameAxes>(e).axes = axes;
    registry.emplace<CShape>(e).shape = shape;
    // The second count adds the three components of each element's frame axis to the degrees of
    // freedom. An open rod of 5 nodes has 4 elements, giving 20 and 32.
    registry.emplace<CActorDofInfo>(e, CActorDofInfo{numDofs, numDofs + 3 * m});

    // state: poses start at rest with the shape's frames; the step start is zero
    EmplacePose<TimeStep::Current>(registry, e, n, axes);
    EmplacePose<TimeStep::StageStart>(registry, e, n, axes);
    EmplacePose<TimeStep::Previous>(registry, e, n, axes);
    registry.emplace<CIntegrationRodPoses>(e);
    RodPose& stepStart = registry.emplace<CRodPoseStep>(e).stepStart.value;
    stepStart.displacements.Resize(numDofs, 1);
    for (int i = 0; i < numDofs; ++i) stepStart.displacements(i) = 0.0f;
    // One entry per element, but zero vectors, not the rest axes the three poses above receive.
    // This pose describes no usable frame until something writes it.
    stepStart.frameAxes.resize(size_t(m), NdArray<float, 3>{0, 0, 0});
    EmplaceZeros<rod::VelocitySlice<TimeStep::Current>>(registry, e, numDofs);
    EmplaceZeros<rod::VelocitySlice<TimeStep::Previous>>(registry, e, numDofs);
    EmplaceZeros<rod::VelocitySlice<TimeStep::StageStart>>(registry, e, numDofs);
    registry.emplace<CIntegrationVelocitySlices<DisplacementLayer::Default>>(e);
    registry.emplace<CVelocityStep<DisplacementLayer::Default>>(e);
    // Has to come after EmplacePose for the same time step, whose displacement vector it points
    // into.
    EmplaceFinalRef<TimeStep::Current>(registry, e);
    EmplaceFinalRef<TimeStep::StageStart>(registry, e);
    registry.emplace<CDirichletBC<float>>(e);
    registry.emplace<CExternalForces>(e);

    // stencils, their padded schedule and index map, and the 4 x 4 block actor matrix over them
    const auto [stencils, slots] = GenerateRodConnectivityAndStencil(n, closed);
    // The map is filled in steps: global indices from the stencils at four per node, then the slot
    // each node occupies, then padding to 12, which is three slots of four. An open rod's last two
    // stencils have only 8 and 4 real entries, and the slots tell which part of the padded block
    // they fill.
    CLocal2GlobalMap& map = registry.emplace<CLocal2GlobalMap>(e);
    map.InitializeFromElementNodeConnectivity(stencils, 4);
    map.InitializeStencilIndices(slots);
    map.InitializePaddedIndices(12);
    CFullSparsityPattern& pattern = registry.emplace<CFullSparsityPattern>(e);
    // Needs the finished map. The actor matrix below is allocated over this pattern, so a coupling
    // absent from the stencils has no place in it.
    static_cast<Graph<int, int, DynamicArray>&>(pattern) = MakeSparsityGraph(map, numDofs);
    // The reference is used again near the end for the contact structure. It stays valid because
    // only other component types, each with its own pool, are emplaced in between.
    const CNodalBasedStructure& structure =
        registry.emplace<CNodalBasedStructure>(e, BuildPaddedNodalBasedStructure<3>(stencils, slots));
    registry.emplace<CActorSnle>(e, OwningMatrixVariant<float>(deformable::MakeActorMatrix<4>(pattern, numDofs)),
                                 PreconditionerType::ILU0);
    registry.emplace<CActorConvergenceWeights>(e);

    // Kept as a local because both contact paths may need it for the collider, while only the
    // centre-line path hands it to the entity at the end.
    CFemSegmentDiscretization segments = CFemSegmentDiscretization::Create(params.segmentElementType, shape->_nodes,
                                                                           closed);
    int numSamples = NumSamples(segments);
    if (params.useVisualMeshContact) {
        if (shape->_visualMesh == nullptr || shape->_rodVisualEmbedding == nullptr) {
            error.SetFirstError("useVisualMeshContact requires a rod shape with visual mesh and embedding data.",
                                __FILE__, __LINE__);
            return;
        }
        // contact samples on the visual mesh, moved by the rod through its skinning Jacobian
        const CFemSurfaceDiscretization& surface = registry.emplace<CFemSurfaceDiscretization>(
            e, CFemSurfaceDiscretization::Create(params.surfaceElementType, *shape->_visualMesh));
        // Replaces the centre-line count, so the contact components below are sized for the
        // surface samples.
        numSamples = NumSamples(surface);
        registry.emplace<CRodSkinningData>(e);
        registry.emplace<TagUseVisualMeshContact>(e);
        registry.emplace<CSkinnedContactSnle>(e);
        registry.emplace<TagSkinnedContact>(e);
        registry.emplace<CRodDeformedVisualNodes>(e).positions.resize(3 * size_t(shape->_visualMesh->GetNumNodes()),
                                                                      0.0f);
    }
    Error noError;
    const BoundingVolume bounds = shape->GetBoundingVolume(noError);
    // Both boxes start from the shape's own bounds. With visual-mesh contact, FinishRodActor
    // overwrites them with bounds of the deformed mesh.
    registry.emplace<CBoundingVolume<TimeStep::Current>>(e).localShape = bounds;
    registry.emplace<CBoundingVolume<TimeStep::Previous>>(e).localShape = bounds;
    const ColliderType collider =
        params.colliderType == ColliderType::Auto ? ColliderType::PointCloud : params.colliderType;
    registry.emplace<CColliderInfo>(e).type = collider;
    registry.emplace<ContactParams>(e, params.contact);
    // Creates the sample components that the calls below fetch and fill, so it must run first and
    // with the final sample count.
    deformable::EmplaceContactComponents(registry, e, numSamples);
    if (!params.useVisualMeshContact) {
        // The rod is at rest, so no displacements are passed. The trees are built only after both
        // sample sets are filled. The visual-mesh path skips this because its mesh and embedding
        // components are not on the entity yet; FinishRodActor does the same work later.
        rod::UpdateContactSamples(segments, {}, registry.get<CContactSamples<TimeStep::Current>>(e).samples);
        rod::UpdateContactSamples(segments, {}, registry.get<CContactSamples<TimeStep::StageStart>>(e).samples);
        deformable::BuildContactSampleTrees(registry, e);
    }
    registry.emplace<CDeformablePointAsyncCollisionsResponse>(e);
    registry.emplace<CActorAsyncContactSemaphore>(e);
    registry.emplace<CConservativeStepBounds>(e);
    if (collider != ColliderType::None && collider != ColliderType::PointCloud) {
        error.SetFirstError("Collider type not supported for rod actors.", __FILE__, __LINE__);
        return;
    }
    if (collider == ColliderType::PointCloud) {
        // the element rules pick the discretization below: one outside them is refused first
        ValidatePointCloudColliderParams(params.pointCloudCollider, error);
        if (!error.IsOK()) return;
        registry.emplace<CCollJacs<CollRole::Collider>>(e);
        CColliderPointCloudDiscretization points =
            MakeRodColliderDiscretization(params.pointCloudCollider, shape->_nodes, closed, segments);
        // Reads the segments, so it has to happen before they are moved into the registry.
        DynamicArray<float> weights =
            std::visit([](const auto& d) { return InitializeNodalWeights(d); }, segments.variant);
        const float threshold = params.contact.penaltyThresholdDefault + params.contact.penaltyThresholdExtraPadding;
        EmplacePointCloudCollider(registry, e, params.pointCloudCollider, 1, std::move(points), std::move(weights),
                                  threshold, error);
    }
    // Catches a failure reported by EmplacePointCloudCollider, before masses and material are
    // added.
    if (!error.IsOK()) return;

    EmplaceMasses(registry, e, X, closed, params.material);
    if (params.useVisualMeshContact) {
        FinishRodActor(registry, e, params, *shape);
        return;
    }
    // contact on the centre line: the polyline elements as node pairs, over the stencil adjacency
    std::vector<NdArray<int, 2>> pairs(static_cast<size_t>(m));
    // For a closed rod of 4 nodes the pairs are (0,1), (1,2), (2,3), (3,0). Both nodes of pair i
    // lie in stencil i, so the stencil adjacency passed below already holds each coupling that
    // contact needs.
    for (int i = 0; i < m; ++i) pairs[size_t(i)] = {i, (i + 1) % n};
    registry.emplace<CContactLocal2GlobalMap>(e).InitializeFromElementNodeConnectivity(
        Span<const NdArray<int, 2>>(pairs.data(), pairs.size()), 4);
    registry.emplace<CContactNodalBasedStructure>(
        e, NodalBasedStructure(GraphFromRangeOfRanges<int, int>(pairs), structure.structure.nodeToNode));
    // Moved last, after samples, collider and weights have read it.
    registry.emplace<CFemSegmentDiscretization>(e, std::move(segments));
    FinishRodActor(registry, e, params, *shape);
}

namespace rod_init_detail {

void FinishRodActor(entt::registry& registry, entt::entity e, const experimental::RodActorParams& params,
                    const PolylineShape& shape) {
    const CPolylineMesh& polyline = registry.get<CPolylineMesh>(e);
    const Span<const NdArray<float, 3>> X = polyline.nodes;
    const bool closed = polyline.closed;
    const int n = int(X.size());
    DynamicArray<NdArray<float, 3>>& binormals = registry.emplace<CReferenceNodeCurvatureBinormal>(e).values;
    binormals.resize(size_t(n));
    rod::ComputeRodNodeCurvatureBinormals(X, closed, Span<NdArray<float, 3>>(binormals.data(), binormals.size()));
    // Assigns only the base part of the component, which is the parameter struct itself.
    static_cast<experimental::RodMaterialParams&>(registry.emplace<CRodMaterialParams>(e)) = params.material;
    if (params.hasGravity) registry.emplace<TagUseGravity>(e);
    // A visual mesh is optional, and without one the rod is complete here. When visual-mesh
    // contact is requested, InitRodActor has already checked that both pointers are set.
    if (shape._visualMesh == nullptr || shape._rodVisualEmbedding == nullptr) return;
    CVisualMesh& visual = registry.emplace<CVisualMesh>(e);
    visual.mesh = shape._visualMesh;
    CRodVisualMeshEmbedding& embedding = registry.emplace<CRodVisualMeshEmbedding>(e);
    embedding.embedding = shape._rodVisualEmbedding;
    // InitRodActor places the skinning data only for visual-mesh contact, so its presence serves
    // as the flag. Mesh and embedding had to be emplaced first, because the updates below take
    // them as arguments.
    if (auto* skinning = registry.try_get<CRodSkinningData>(e)) {
        rod::InitializeRodSkinningJacobian(visual, embedding, polyline, *skinning);
        // samples and bounds start on the rest tube, not the centre line
        ecs::TryInvokeOnEntity(&rod::UpdateRodVisualMeshContactPositions<TimeStep::Current>, registry, e);
        // Writes the same deformed-node buffer as the call above. The order is harmless since both
        // poses are still the rest pose, and the bounds below are read from that buffer.
        ecs::TryInvokeOnEntity(&rod::UpdateRodVisualMeshContactPositions<TimeStep::StageStart>, registry, e);
        deformable::BuildContactSampleTrees(registry, e);
        const CRodDeformedVisualNodes& deformed = registry.get<CRodDeformedVisualNodes>(e);
        rod::WriteDeformedBounds(deformed, registry.get<CBoundingVolume<TimeStep::Current>>(e));
        registry.get<CBoundingVolume<TimeStep::Previous>>(e).localShape =
            registry.get<CBoundingVolume<TimeStep::Current>>(e).localShape;
    }
}

}  // namespace rod_init_detail

}  // namespace tavik
