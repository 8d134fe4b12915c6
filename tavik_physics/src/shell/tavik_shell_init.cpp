/*
 * Places the components of a shell actor on an entity in dependency order: parameters and mesh are
 * checked, then come identity, meshes, zeroed state, stencils with the matrix built on them,
 * elements, contact and last the masses. Later steps lean on earlier ones: the matrix takes its
 * sparsity from the stencil map, the contact structure borrows the stencils' node adjacency, and
 * the mass step fetches matrix, map and elements back from the registry. Reordering the blocks
 * therefore breaks lookups as well as values. Problems are reported through the error argument and
 * end the set-up where they are found.
 */
#include "shell/tavik_shell_init.h"

#include "world/tavik_actor_checks.h"
#include "deformable/tavik_deformable.h"
#include "deformable/tavik_element_shape_check.h"
#include "world/tavik_discretization_components.h"
#include "contact/tavik_coll_jacs.h"
#include "contact/tavik_contact_components.h"
#include "contact/tavik_contact_filter.h"
#include "contact/tavik_deformable_async_response.h"
#include "contact/tavik_point_cloud_contact.h"
#include "world/tavik_common_components.h"
#include "world/tavik_simulation.h"
#include "shape/tavik_shape.h"
#include "shell/tavik_shell_components.h"
#include "shell/tavik_shell_contact.h"
#include "shell/tavik_shell_mass.h"
#include "shell/tavik_shell_material.h"
#include "soft/tavik_soft_dof_scales.h"

#include <tavik_core/element_operations/padded_structures.h>
#include <tavik_core/geometry/triangular_mesh.h>
#include <tavik_core/integration/integration_bundle.h>
#include <tavik_core/integration/integration_utils.h>
#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/utils/log.h>
#include <tavik_core/utils/sparsity_utils.h>

#include <string>

namespace tavik {

namespace shell_init_detail {

// n counts scalars, three per node, held as an n x 1 column. The explicit fill means the rest
// state does not depend on what Resize leaves in new entries. The result refers to the component
// inside the registry, so that its buffer can be handed to EmplaceFinalRef.
template <typename Slice>
const Slice& EmplaceZeros(entt::registry& registry, entt::entity e, int n) {
    Slice& slice = registry.emplace<Slice>(e);
    slice.value.Resize(n, 1);
    for (int i = 0; i < n; ++i) slice.value(i) = 0.0f;
    return slice;
}

// Stores the address and row count of the slice's values, not a copy. The slice must be sized
// before this call, and a later resize that moved its buffer would leave data dangling.
template <TimeStep S, typename Slice>
void EmplaceFinalRef(entt::registry& registry, entt::entity e, const Slice& slice) {
    CFinalDisplacementRef<S>& ref = registry.emplace<CFinalDisplacementRef<S>>(e);
    ref.size = slice.value.Rows();
    ref.data = slice.value.data();
}

// The first triangle whose rest edges span no area in float (Gram determinant |e1|^2 |e2|^2 -
// (e1.e2)^2 not positive), -1 when there is none: its metric could not be inverted by the shell
// work, and every derivative of the shell would be infinite or NaN.
int FirstDegenerateTriangle(Span<const NdArray<float, 3>> X, Span<const NdArray<int, 3>> triangles) {
    for (size_t t = 0; t < triangles.size(); ++t) {
        const NdArray<int, 3>& a = triangles[t];
        float e1[3], e2[3];
        for (int c = 0; c < 3; ++c) {
            // Both edges start at the triangle's first node, so the three dot products below form
            // the 2 x 2 Gram matrix of the rest metric.
            e1[c] = X[size_t(a[1])][size_t(c)] - X[size_t(a[0])][size_t(c)];
            e2[c] = X[size_t(a[2])][size_t(c)] - X[size_t(a[0])][size_t(c)];
        }
        const float g11 = e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2];
        const float g22 = e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2];
        const float g12 = e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2];
        // The negated comparison also catches NaN coordinates, for which a plain <= 0 test would
        // be false. Edges (1,0,0) and (2,0,0) give 1 * 4 - 2 * 2 = 0 and are refused, while
        // (1,0,0) and (0,1,0) give 1. Very small triangles fail too: perpendicular edges of length
        // 1e-12 give a product near 1e-48, which underflows to zero in float.
        if (!(g11 * g22 - g12 * g12 > 0.0f)) return int(t);
    }
    return -1;
}

// The weights are computed from the one-point elements, so those must be filled before this call.
// Failure is left in error, and the caller has to test it afterwards.
void EmplaceShellPointCloud(entt::registry& registry, entt::entity e, const experimental::ShellActorParams& params,
                            const TriangularMesh& mesh, Span<const NdArray<int, 3>> triangles,
                            const FemDiscretization<triangular::Pk2DElement<1, 1>>& onePoint, Error& error) {
    // the element rules pick the discretization below: one outside them is refused first
    ValidatePointCloudColliderParams(params.pointCloudCollider, error);
    if (!error.IsOK()) return;
    registry.emplace<CCollJacs<CollRole::Collider>>(e);
    DynamicArray<float> weights = InitializeNodalWeights(onePoint);
    // The discretization reads the weights here, before they are moved into the collider below;
    // swapping the two would hand it an emptied array.
    CColliderPointCloudDiscretization discretization =
        MakeShellColliderDiscretization(params.pointCloudCollider, mesh.GetCoordinates(), triangles, weights);
    // The extra padding widens the default threshold: 0.01 with a padding of 0.002 gives 0.012.
    const float threshold = params.contact.penaltyThresholdDefault + params.contact.penaltyThresholdExtraPadding;
    EmplacePointCloudCollider(registry, e, params.pointCloudCollider, 2, std::move(discretization), std::move(weights),
                              threshold, error);
}

}  // namespace shell_init_detail

void InitShellActor(entt::registry& registry, entt::entity e, const experimental::ShellActorParams& params,
                    std::shared_ptr<const TriangularMeshShape> shape, Error& error) {
    using namespace shell_init_detail;
    ValidateContactParams(params.contact, error);
    shell::ValidateShellMaterialParams(params.material, error);
    // Contact and material share one error and one test, so a bad contact setting is the one
    // reported when both are wrong.
    if (!error.IsOK()) return;
    TAVIK_ASSERT(shape != nullptr && shape->_mesh != nullptr, "mesh");
    if (shape == nullptr || shape->_mesh == nullptr) return;
    const std::shared_ptr<const TriangularMesh>& mesh = shape->_mesh;
    const int numNodes = mesh->GetNumNodes();
    // Nodes carry displacements alone, so a mesh of 4 nodes has 12 unknowns.
    const int numDofs = 3 * numNodes;
    const Span<const NdArray<int, 3>> triangles = AsTuples<3>(mesh->GetElementConnectivity());
    if (const int t = FirstDegenerateTriangle(mesh->GetCoordinates(), triangles); t >= 0) {
        error.SetFirstError("Cannot create shell actor: triangle " + std::to_string(t) +
                                " is degenerate (its rest edges span no area).",
                            __FILE__, __LINE__);
        return;
    }
    // Mass is gathered from triangles, so a node outside all of them would end up with a zero mass
    // row.
    CheckEveryNodeInAnElement(mesh->GetElementConnectivity(), numNodes, "shell", params.name.c_str(), "triangle", error);
    if (!error.IsOK()) return;

    // identity and frame
    registry.emplace<TagShellActor>(e);
    registry.emplace<TagDeformableActor>(e);
    registry.emplace<CActorInfo>(e, CActorInfo{params.name.c_str(), ActorType::Shell});
    // Unlike a plain emplace, this accepts an entity that already has an offset.
    registry.emplace_or_replace<CDofOffset>(e);
    EmplaceContactLayer(registry, e, params.layer.c_str());
    CRootTransform& root = registry.emplace<CRootTransform>(e);
    // All three times start from the same transform, so the first step sees no root motion.
    root.worldFromLocal = root.worldFromLocalPrev = root.worldFromLocalStageStart = params.worldFromLocal;
    registry.emplace<CTimeIntegratorState>(e);
    registry.emplace<CConvergenceStatus>(e);
    if (!error.IsOK()) return;

    // The assignment goes through the base type because the component adds no fields of its own to
    // the parameters.
    static_cast<experimental::ShellMaterialParams&>(registry.emplace<CShellMaterialParams>(e)) = params.material;
    if (params.hasGravity) registry.emplace<TagUseGravity>(e);

    // meshes
    registry.emplace<CShape>(e).shape = shape;
    // One mesh object is shared under three component types, so queries for a triangular, a
    // simplicial or a surface mesh all find the same nodes and numbering.
    registry.emplace<CTriangularMesh>(e).mesh = mesh;
    registry.emplace<CSimplicialMesh>(e).mesh = mesh;
    registry.emplace<CSurfaceMesh>(e).mesh = mesh;
    if (shape->_visualMesh != nullptr) {
        if (shape->_visualMeshEmbedding != nullptr) {
            CVisualMesh& visual = registry.emplace<CVisualMesh>(e);
            visual.mesh = shape->_visualMesh;
            visual.embedding = shape->_visualMeshEmbedding;
        } else {
            TAVIK_LOG(LogChannel::Warning, "Shell shape has a visual mesh but no embedding. The visual mesh will be ignored.");
        }
    }
    registry.emplace<CDirichletBC<float>>(e);
    registry.emplace<CExternalForces>(e);
    registry.emplace<CActorDofInfo>(e, CActorDofInfo{numDofs, numDofs});

    // state
    const auto& x = EmplaceZeros<shell::DisplacementSlice<TimeStep::Current>>(registry, e, numDofs);
    EmplaceZeros<shell::DisplacementSlice<TimeStep::Previous>>(registry, e, numDofs);
    const auto& xs = EmplaceZeros<shell::DisplacementSlice<TimeStep::StageStart>>(registry, e, numDofs);
    registry.emplace<CIntegrationDisplacementSlices>(e);
    registry.emplace<CDisplacementStep>(e);
    EmplaceZeros<shell::VelocitySlice<TimeStep::Current>>(registry, e, numDofs);
    EmplaceZeros<shell::VelocitySlice<TimeStep::Previous>>(registry, e, numDofs);
    EmplaceZeros<shell::VelocitySlice<TimeStep::StageStart>>(registry, e, numDofs);
    registry.emplace<CIntegrationVelocitySlices<DisplacementLayer::Default>>(e);
    registry.emplace<CVelocityStep<DisplacementLayer::Default>>(e);
    // The slices are bound to x and xs above for these two calls; the previous step's slice gets
    // no such reference.
    EmplaceFinalRef<TimeStep::Current>(registry, e, x);
    EmplaceFinalRef<TimeStep::StageStart>(registry, e, xs);

    // stencils, their padded schedule and index map, and the actor matrix over them
    const auto [stencils, slots] = mesh->GenerateBendingConnectivityAndStencil();
    // A stencil has room for six nodes, the triangle's own three and its neighbours, which is
    // where the 18 padded indices below come from (6 x 3). The same slots go to this structure and
    // to the map, so that both agree on where a node sits.
    const CNodalBasedStructure& structure =
        registry.emplace<CNodalBasedStructure>(e, BuildPaddedNodalBasedStructure<6>(stencils, slots));
    CLocal2GlobalMap& map = registry.emplace<CLocal2GlobalMap>(e);
    map.InitializeFromElementNodeConnectivity(stencils, 3);
    map.InitializeStencilIndices(slots);
    map.InitializePaddedIndices(18);
    std::vector<float>& extents = registry.emplace<CRestElementExtents>(e).perDof;
    // One extent per dof, sized and zeroed before RestElementExtents receives the buffer.
    extents.assign(size_t(numDofs), 0.0f);
    RestElementExtents(map, mesh->GetCoordinates(), 3, extents);
    CFullSparsityPattern& pattern = registry.emplace<CFullSparsityPattern>(e);
    // The pattern comes from the stencils, not from the triangles, because bending couples nodes
    // across an edge. With triangles (0,1,2) and (2,1,3), nodes 0 and 3 share no triangle but do
    // share a stencil, so their 3 x 3 block must exist.
    static_cast<Graph<int, int, DynamicArray>&>(pattern) = MakeSparsityGraph(map, numDofs);
    registry.emplace<CActorSnle>(e, OwningMatrixVariant<float>(deformable::MakeActorMatrix(pattern, numDofs)));
    registry.emplace<CActorConvergenceWeights>(e);

    // triangle elements: one point for gravity and nodal weights, three for mass and inertia
    const Span<const NdArray<float, 3>> X = mesh->GetCoordinates();
    auto& onePoint = registry.emplace<FemDiscretization<shell::Tri1>>(e);
    auto& threePoint = registry.emplace<FemDiscretization<shell::Tri3>>(e);
    onePoint.femElements.reserve(triangles.size());
    threePoint.femElements.reserve(triangles.size());
    for (int t = 0; t < int(triangles.size()); ++t) {
        // Element t is built from triangle t in mesh order. The mass step looks up its matrices by
        // element id, so skipping or sorting triangles here would misplace mass.
        onePoint.femElements.emplace_back(shell::Tri1(t, X, triangles));
        threePoint.femElements.emplace_back(shell::Tri3(t, X, triangles));
    }

    // contact surface and its assembly schedule, over the stencil adjacency
    const CFemSurfaceDiscretization& surface = registry.emplace<CFemSurfaceDiscretization>(
        e, CFemSurfaceDiscretization::Create(params.surfaceElementType, *mesh));
    registry.emplace<CFemSurfaceDiscretizationLite>(e,
                                                    CFemSurfaceDiscretizationLite::Create(params.surfaceElementType, *mesh));
    registry.emplace<CContactLocal2GlobalMap>(e).InitializeFromElementNodeConnectivity(triangles, 3);
    // Elements are plain triangles, but the node adjacency is the one the actor matrix was built
    // for, so contact works on the same neighbour lists.
    registry.emplace<CContactNodalBasedStructure>(
        e, NodalBasedStructure(GraphFromRangeOfRanges<int, int>(triangles), structure.structure.nodeToNode));
    const BoundingVolume bounds = mesh->GetObb();
    // Displacements are still zero, so the rest mesh's oriented box serves for both times.
    registry.emplace<CBoundingVolume<TimeStep::Current>>(e).localShape = bounds;
    registry.emplace<CBoundingVolume<TimeStep::Previous>>(e).localShape = bounds;

    // Auto resolves to a point cloud. None is accepted and skips the collider set-up further down,
    // while the actor still gets its contact samples; other types are an error.
    ColliderType collider = params.colliderType == ColliderType::Auto ? ColliderType::PointCloud : params.colliderType;
    if (collider != ColliderType::None && collider != ColliderType::PointCloud) {
        error.SetFirstError("Collider type not supported for shell actors.", __FILE__, __LINE__);
        return;
    }
    registry.emplace<CColliderInfo>(e).type = collider;
    registry.emplace<ContactParams>(e, params.contact);
    // The element type is known only inside the variant, hence the visit. The count is faces times
    // quadrature points: 200 faces with 3 points make 600 samples.
    const int numSamples = std::visit(
        [](const auto& d) {
            using E = typename std::remove_cvref_t<decltype(d)>::Element;
            return int(d.femElements.size()) * E::kNumQuadPoints;
        },
        surface.variant);
    deformable::EmplaceContactComponents(registry, e, numSamples);
    // An empty displacement stands for the rest shape. The sample arrays must have been placed by
    // EmplaceContactComponents first, and the trees are built after both times are filled.
    shell::UpdateContactSamples(surface, {}, registry.get<CContactSamples<TimeStep::Current>>(e).samples);
    shell::UpdateContactSamples(surface, {}, registry.get<CContactSamples<TimeStep::StageStart>>(e).samples);
    deformable::BuildContactSampleTrees(registry, e);
    registry.emplace<CDeformablePointAsyncCollisionsResponse>(e);
    registry.emplace<CActorAsyncContactSemaphore>(e);
    if (collider == ColliderType::PointCloud) {
        EmplaceShellPointCloud(registry, e, params, *mesh, triangles, onePoint, error);
        if (!error.IsOK()) return;
    }

    registry.emplace<CConservativeStepBounds>(e);
    // Comes after the matrix, maps, elements and material, all of which it reads from the registry
    // without testing that they exist.
    shell::EmplaceAndUpdateShellMass(registry, e);
}

}  // namespace tavik
