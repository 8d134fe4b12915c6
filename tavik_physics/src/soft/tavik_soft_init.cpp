/*
 * Builds a tetrahedral soft actor on an entity by adding its components in dependency order.
 * Parameters and mesh are checked first, while the entity is still untouched, so a refusal there
 * leaves nothing behind. Then come identity, material, zeroed state, the node and element
 * structures with the actor matrix, the volume and boundary elements, the collider and the contact
 * samples. The mass goes last because it reads the matrix layout, the material and the 4-point
 * elements. The steps hand data to one another through the registry, so moving one above the step
 * that emplaces its input breaks the lookup.
 */
#include "soft/tavik_soft_init.h"

#include "world/tavik_actor_checks.h"
#include "deformable/tavik_deformable.h"
#include "deformable/tavik_element_shape_check.h"
#include "world/tavik_discretization_components.h"
#include "contact/tavik_coll_jacs.h"
#include "contact/tavik_contact_components.h"
#include "contact/tavik_contact_filter.h"
#include "contact/tavik_deformable_async_response.h"
#include "contact/tavik_sdf_collider.h"
#include "ecs/tavik_ecs_invoker.h"
#include "world/tavik_common_components.h"
#include "world/tavik_simulation.h"
#include "shape/tavik_shape.h"
#include "soft/tavik_soft_boundary_data.h"
#include "soft/tavik_soft_components.h"
#include "soft/tavik_soft_contact.h"
#include "soft/tavik_soft_mass.h"
#include "soft/tavik_soft_material.h"
#include "soft/tavik_soft_recentering.h"
#include "soft/tavik_soft_dof_scales.h"

#include <tavik_core/contact/prev_rigid_velocity.h>
#include <tavik_core/elements/tetrahedral_discretization.h>
#include <tavik_core/geometry/tetrahedral_map.h>
#include <tavik_core/geometry/tetrahedral_mesh.h>
#include <tavik_core/integration/integration_bundle.h>
#include <tavik_core/integration/integration_utils.h>
#include <tavik_core/linear_algebra/utils/matrix_conversions.h>
#include <tavik_core/materials/material_params_utils.h>
#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/utils/log.h>
#include <tavik_core/utils/sparsity_utils.h>

#include <cmath>
#include <utility>

namespace tavik {

namespace soft_init_detail {

using Tet1 = tetrahedral::Pk3DElement<1, 1>;
using Tet4 = tetrahedral::Pk3DElement<1, 4>;
template <TimeStep S>
using Displacement = CTimeSlice<float, DisplacementVectorMetadata<DisplacementLayer::Default>, S>;
template <TimeStep S>
using Velocity = CTimeSlice<float, VelocityVectorMetadata<DisplacementLayer::Default>, S>;

// Adds a state vector of n entries as an n x 1 column and clears it entry by entry, so the zeros
// do not depend on what Resize leaves in new storage. The returned reference points into the
// registry; emplacing other component types does not move it, since entt keeps one storage per
// type.
template <typename Slice>
Slice& EmplaceZeros(entt::registry& registry, entt::entity e, int n) {
    Slice& slice = registry.emplace<Slice>(e);
    slice.value.Resize(n, 1);
    for (int i = 0; i < n; ++i) slice.value(i) = 0.0f;
    return slice;
}

// Records the size and raw data pointer of a slice, not a copy of its values. The slice must have
// its final size before this call, and whatever reallocates its storage later has to renew the
// reference.
template <TimeStep S, typename Slice>
void EmplaceFinalRef(entt::registry& registry, entt::entity e, const Slice& slice) {
    CFinalDisplacementRef<S>& ref = registry.emplace<CFinalDisplacementRef<S>>(e);
    ref.size = slice.value.Rows();
    ref.data = slice.value.data();
}

// Creates the boundary elements and the assembly data derived from them, and reports their number
// of quadrature points through numSamples. CNodalBasedStructure must already be on the entity,
// because the boundary data is built against the volume's node graph.
void EmplaceBoundary(entt::registry& registry, entt::entity e, const TetrahedralMesh& mesh,
                     const FemDiscretization<Tet1>& volume, ActorBoundaryElementType type,
                     Span<const NdArray<int, 4>> tetrahedra, int& numSamples) {
    const CFemBoundaryDiscretization& boundary =
        registry.emplace<CFemBoundaryDiscretization>(e, CFemBoundaryDiscretization::Create(mesh, volume, type));
    const Graph<int, int, DynamicArray>& nodeGraph = registry.get<CNodalBasedStructure>(e).structure.nodeToNode;
    // The boundary element type is a runtime choice held in a variant. Visiting it turns that
    // choice into the compile-time type E, whose quadrature count is needed below.
    std::visit(
        [&](const auto& discretization) {
            using E = typename std::remove_cvref_t<decltype(discretization)>::Element;
            const Span<const E> faces = ElementsOf(discretization);
            BoundaryAssemblyData data(faces, tetrahedra, nodeGraph, 3);
            registry.emplace<CBoundaryNodalBasedStructure>(e, std::move(data.nodalStructure));
            static_cast<Local2GlobalMap&>(registry.emplace<CBoundaryLocal2GlobalMap>(e)) = std::move(data.local2Global);
            // Faces times points per face: 200 faces with 3 points each give 600. InitSoftActor
            // passes this number on when it creates the contact components, which are then filled
            // from the same discretization.
            numSamples = int(faces.size()) * E::kNumQuadPoints;
        },
        boundary.variant);
}

}  // namespace soft_init_detail

// Failures gather in `error`, which is tested after groups of steps and not after each call: after
// the parameter checks, the mesh checks, the per-element material and the volume elements. A step
// added between two tests may therefore run with a failure already recorded.
void InitSoftActor(entt::registry& registry, entt::entity e, const SoftActorParams& params,
                   const experimental::ExperimentalSoftActorParams& experimentalParams, bool standalone,
                   bool partOfSkinnedActor, std::shared_ptr<const TetrahedralMeshShape> shape,
                   std::shared_ptr<const ZaduZuruShape>, Error& error) {
    // no learned map reaches here: the scene refuses Zadu Zuru shapes in this build
    using namespace soft_init_detail;
    if (!partOfSkinnedActor && !params.hasInertia && !params.hasGravity && !params.hasStress)
        error.SetFirstError("Soft actors must have at least one of inertia, gravity or stress enabled.", __FILE__,
                            __LINE__);
    ValidateSoftMaterialParams(params.material, error);
    ValidateContactParams(params.contact, error);
    // The unsigned cast lets one comparison cover both ends of the range: -1 becomes 4294967295
    // and is refused just like 6.
    if (static_cast<uint32_t>(params.boundaryElementType) > 5)
        error.SetFirstError(Format("SoftActorParams::boundaryElementType %d is not an ActorBoundaryElementType (0 to 5).",
                                   int(params.boundaryElementType)),
                            __FILE__, __LINE__);
    if (!error.IsOK()) return;
    // a NaN coefficient compares false: no warning
    if (!params.hasInertia && params.material.massDampingCoefficient > 0)
        TAVIK_LOG(LogChannel::Warning, "Nonzero soft mass damping inactive because hasInertia is false.");
    if (!params.hasStress && params.material.stiffnessDampingCoefficient > 0)
        TAVIK_LOG(LogChannel::Warning, "Nonzero soft stiffness damping inactive because hasStress is false.");

    // A reference to the shape's own pointer, not another owner; the `shape` argument keeps the
    // mesh alive during creation, and the components emplaced below take their own shares.
    const std::shared_ptr<const TetrahedralMesh>& mesh = shape->_mesh;
    TAVIK_ASSERT(mesh != nullptr, "mesh");
    if (mesh == nullptr) return;
    soft::CheckStepMass(params.name.c_str(), params.material.density, mesh->GetTotalMeasure(), error);
    // A node outside all tetrahedra would still get three DoFs, but no element would add mass or
    // stiffness to them.
    CheckEveryNodeInAnElement(mesh->GetElementConnectivity(), mesh->GetNumNodes(), "soft", params.name.c_str(),
                              "tetrahedron", error);
    if (!error.IsOK()) return;
    const int numNodes = mesh->GetNumNodes();
    const int numDofs = 3 * numNodes;
    const int numElements = mesh->GetNumElements();
    const Span<const int> flat = mesh->GetElementConnectivity();
    // Views the flat index list as groups of four without copying: element e is made of entries 4e
    // to 4e + 3, so element 2 reads entries 8 to 11. The view points into the mesh and is valid
    // only as long as the mesh is.
    const Span<const NdArray<int, 4>> tetrahedra(reinterpret_cast<const NdArray<int, 4>*>(flat.data()),
                                                 size_t(numElements));

    // identity and frame
    registry.emplace<TagSoftActor>(e);
    registry.emplace<TagDeformableActor>(e);
    registry.emplace<CActorInfo>(e, CActorInfo{params.name.c_str(), ActorType::Soft});
    // emplace_or_replace accepts a component that is already present, whereas plain emplace
    // requires that the entity does not have it yet.
    registry.emplace_or_replace<CDofOffset>(e);
    registry.emplace<CSoftExportParams>(e, CSoftExportParams{params.boundaryElementType});
    EmplaceContactLayer(registry, e, params.layer.c_str());
    CRootTransform& root = registry.emplace<CRootTransform>(e);
    // All three time slices start from the same pose, so the root shows no motion before the first
    // step.
    root.worldFromLocal = root.worldFromLocalPrev = root.worldFromLocalStageStart = params.worldFromLocal;
    registry.emplace<CTimeIntegratorState>(e);
    registry.emplace<CConvergenceStatus>(e);

    // material; per-element data of another kind is left aside with a warning
    CSoftMaterialParams& material = registry.emplace_or_replace<CSoftMaterialParams>(e);
    // The uniform parameters go in first. Matching per-element data is then applied to the same
    // component, and on a type mismatch the uniform values simply remain.
    soft::SetMaterialParams(params.material, material);
    if (const PerElementSoftMaterialData* perElement = shape->_material.get()) {
        if (perElement->type == params.material.type) {
            soft::SetMaterialParamsField(perElement, numElements, material, error);
            if (!error.IsOK()) return;
        } else {
            TAVIK_LOG(LogChannel::Warning,
                      "The shape's per-element material type (%d) differs from the actor's material type (%d); the "
                      "uniform material is used.",
                      int(perElement->type), int(params.material.type));
        }
    }

    // energy tags and meshes
    if (params.hasInertia) registry.emplace<TagUseInertia>(e);
    if (params.hasStress) registry.emplace<TagUseStress>(e);
    if (params.hasGravity) registry.emplace<TagUseGravity>(e);
    registry.emplace<CSkinnedEnergy>(e);
    registry.emplace<CShape>(e).shape = shape;
    registry.emplace<CTetrahedralMesh>(e).mesh = mesh;
    registry.emplace<CSimplicialMesh>(e).mesh = mesh;
    registry.emplace<CSurfaceMesh>(e).mesh = mesh->GetBoundaryMesh();
    // The visual mesh is of use only with the embedding that ties it to the tetrahedra, so it is
    // added when both exist and otherwise left out.
    if (shape->_visualMesh != nullptr && shape->_visualMeshEmbedding != nullptr) {
        CVisualMesh& visual = registry.emplace<CVisualMesh>(e);
        visual.mesh = shape->_visualMesh;
        visual.embedding = shape->_visualMeshEmbedding;
    }
    registry.emplace<CDirichletBC<float>>(e);
    registry.emplace<CPrevRigidVelocity>(e);
    registry.emplace<CExternalForces>(e);

    // state
    registry.emplace<CActorDofInfo>(e, CActorDofInfo{numDofs, numDofs});
    // Zero displacement is the rest shape: the actor starts undeformed and is placed by its root
    // transform alone. x and xs are kept because the references further down need their buffers.
    const auto& x = EmplaceZeros<Displacement<TimeStep::Current>>(registry, e, numDofs);
    EmplaceZeros<Displacement<TimeStep::Previous>>(registry, e, numDofs);
    const auto& xs = EmplaceZeros<Displacement<TimeStep::StageStart>>(registry, e, numDofs);
    registry.emplace<CIntegrationDisplacementSlices>(e);
    registry.emplace<CDisplacementStep>(e);
    EmplaceZeros<Velocity<TimeStep::Current>>(registry, e, numDofs);
    EmplaceZeros<Velocity<TimeStep::Previous>>(registry, e, numDofs);
    EmplaceZeros<Velocity<TimeStep::StageStart>>(registry, e, numDofs);
    registry.emplace<CIntegrationVelocitySlices<DisplacementLayer::Default>>(e);
    registry.emplace<CVelocityStep<DisplacementLayer::Default>>(e);
    // The final displacement aliases the simulated one instead of having a buffer of its own, and
    // so does the stress displacement two lines below. A write to the current displacement is seen
    // through both without any copy.
    EmplaceFinalRef<TimeStep::Current>(registry, e, x);
    EmplaceFinalRef<TimeStep::StageStart>(registry, e, xs);
    registry.emplace<CStressDisplacementRef>(e, CStressDisplacementRef{x.value.Rows(), x.value.data()});

    // structures and the actor matrix
    registry.emplace<CNodalBasedStructure>(e, NodalBasedStructure(Span<const NdArray<int, 4>>(tetrahedra)));
    CLocal2GlobalMap& map = registry.emplace<CLocal2GlobalMap>(e);
    // Four nodes with 3 DoFs each give 12 local DoFs per element, the size of the 12 x 12 element
    // mass matrices scattered through this map.
    map.InitializeFromMeshAndBasis(mesh.get(), tetrahedral::BarycentricBasisTetrahedra<1>{}, 3);
    std::vector<float>& extents = registry.emplace<CRestElementExtents>(e).perDof;
    // One entry per DoF, sized and cleared before RestElementExtents is handed the array; the map
    // it walks must be initialized by then.
    extents.assign(size_t(numDofs), 0.0f);
    RestElementExtents(map, mesh->GetCoordinates(), 3, extents);
    CFullSparsityPattern& pattern = registry.emplace<CFullSparsityPattern>(e);
    // The pattern fixes which DoF pairs the actor matrix stores. The mass later copies that
    // matrix's layout, so the pattern has to be complete before MakeActorMatrix runs.
    static_cast<Graph<int, int, DynamicArray>&>(pattern) = MakeSparsityGraph(map, numDofs);
    registry.emplace<CActorSnle>(e, OwningMatrixVariant<float>(deformable::MakeActorMatrix(pattern, numDofs)));
    registry.emplace<CActorConvergenceWeights>(e);

    // volume elements; a flat tetrahedron is refused here, before any element is evaluated
    const FemDiscretization<Tet1>& low = registry.emplace<FemDiscretization<Tet1>>(
        e, tetrahedral::CreateVolumeDiscretization<1>(*mesh, error));
    // The 4-point elements serve the mass, while the 1-point ones above serve recentering and the
    // boundary. They are distinct component types, so both fit on one entity and `low` stays valid
    // after this emplace.
    registry.emplace<FemDiscretization<Tet4>>(e, tetrahedral::CreateVolumeDiscretization<4>(*mesh, error));
    if (!error.IsOK()) return;

    // Recentering follows the rigid motion of the actor at one pivot inside one tetrahedron,
    // evaluated through that tetrahedron's 1-point element. It therefore has to come after `low`
    // is built.
    if (experimentalParams.useRecentering) {
        int element = -1;
        NdArray<float, 3> pivot{};
        const bool found = mesh->GetRigidPivot(element, pivot);
        TAVIK_ASSERT(found, "No recentering pivot; something went wrong");
        TAVIK_ASSERT(element >= 0);
        TAVIK_ASSERT(element < int(low.femElements.size()));
        // Repeats the asserted conditions as a real test: should the assertions not stop the
        // program, an actor without a usable pivot goes on without recentering instead of indexing
        // out of range.
        if (found && element >= 0 && element < int(low.femElements.size())) {
            const CRigidTransformEvalPoint& point = registry.emplace_or_replace<CRigidTransformEvalPoint>(
                e, CRigidTransformEvalPoint(low.femElements[size_t(element)], pivot));
            TAVIK_ASSERT(point.IsValid(), "The EvalPoint should be valid because the element index is valid");
            registry.emplace_or_replace<CRigidTransformEval>(e);
            const ecs::InvokerImpl<entt::type_list<>> invoker;
            // Runs the update once at creation, so the transform is evaluated for the starting
            // state. The evaluation point and the CRigidTransformEval component are emplaced first
            // because the update works on them.
            invoker.InvokeOnEntity(&soft::UpdateRigidTransformEval, registry, e);
            registry.emplace_or_replace<CMeshPivot>(e).pivot = pivot;
            registry.emplace_or_replace<RecenteringParams>(e, RecenteringParams{true, 0.0f, 0.0f});
        }
    }

    int numSamples = 0;
    EmplaceBoundary(registry, e, *mesh, low, params.boundaryElementType, tetrahedra, numSamples);
    // The box is that of the rest mesh, which fits both time slices because the displacements are
    // still zero.
    const BoundingVolume bounds = mesh->GetObb();
    registry.emplace<CBoundingVolume<TimeStep::Current>>(e).localShape = bounds;
    registry.emplace<CBoundingVolume<TimeStep::Previous>>(e).localShape = bounds;

    CColliderInfo& collider = registry.emplace<CColliderInfo>(e);
    switch (experimentalParams.colliderType) {
        // Without a collider the contact parameters are still stored; what is left out is the SDF
        // grid, its maps and the collider Jacobians.
        case ColliderType::None: registry.emplace<ContactParams>(e, params.contact); break;
        case ColliderType::Sphere:
        case ColliderType::Box:
        case ColliderType::Mesh:
        case ColliderType::Plane:
        case ColliderType::PointCloud: error.SetFirstError("Unsupported ColliderType.", __FILE__, __LINE__); break;
        case ColliderType::Auto:
        case ColliderType::Sdf: {
            // the grid of the rest surface, searched through the deformed-to-rest maps
            collider.type = ColliderType::Sdf;
            if (experimentalParams.rom.has_value()) {
                error.SetFirstError("Tetrahedral map SDF not supported for ROM actors.", __FILE__, __LINE__);
                break;
            }
            // Each time slice gets a map object of its own over the shared mesh, so the
            // stage-start and current deformations can be held side by side.
            registry.emplace<CSdfMapping<TimeStep::StageStart>>(e).map = std::make_shared<TetrahedralMap>(mesh);
            registry.emplace<CSdfMapping<TimeStep::Current>>(e).map = std::make_shared<TetrahedralMap>(mesh);
            registry.emplace<ContactParams>(e, params.contact);
            GridSdfParams sdf = experimentalParams.sdf;
            // Replaces the caller's padding in a local copy, so the grid reaches as far outside
            // the surface as the penalty does: a threshold of 0.01 with 0.005 of extra padding
            // gives 0.015.
            sdf.boundaryPaddingDist = params.contact.penaltyThresholdDefault + params.contact.penaltyThresholdExtraPadding;
            EmplaceSdfCollider(registry, e, shape, sdf, params.name.c_str());
            break;
        }
        default: TAVIK_ASSERT(false, "Invalid ColliderType"); break;
    }

    // Needs numSamples and the boundary from EmplaceBoundary. Both time slices are filled from the
    // same rest boundary, and the trees are built only after that, since they are made over the
    // filled samples.
    if (standalone) {
        deformable::EmplaceContactComponents(registry, e, numSamples);
        const CFemBoundaryDiscretization& boundary = registry.get<CFemBoundaryDiscretization>(e);
        soft::FillContactSamples(boundary, registry.get<CContactSamples<TimeStep::Current>>(e).samples);
        soft::FillContactSamples(boundary, registry.get<CContactSamples<TimeStep::StageStart>>(e).samples);
        deformable::BuildContactSampleTrees(registry, e);
        registry.emplace<CDeformablePointAsyncCollisionsResponse>(e);
    }
    // Tests the type left by the switch, where only the Auto and Sdf cases assign one.
    if (collider.type != ColliderType::None) registry.emplace<CCollJacs<CollRole::Collider>>(e);
    registry.emplace<CActorAsyncContactSemaphore>(e);
    registry.emplace<CConservativeStepBounds>(e);
    soft::EmplaceAndUpdateSoftMass(registry, e);
}

}  // namespace tavik
