// Creation of a soft skinned actor's components on an existing soft actor entity.
#include <skinned/tavik_soft_skinned.h>

#include <articulated/tavik_articulated_skin.h>
#include <articulated/tavik_articulated_skin_contact.h>
#include <ecs/tavik_ecs_register_component.h>
#include <rom/tavik_rom_jacobian.h>
#include <shape/tavik_shape.h>
#include <soft/tavik_soft_components.h>
#include <world/tavik_discretization_components.h>
#include <world/tavik_entity_handles.h>
#include <world/tavik_simulation.h>

#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/utils/debug_inl.h>

#include <algorithm>
#include <type_traits>
#include <variant>

namespace tavik::skinned {

namespace soft_skinned_init {
namespace {

// n counts scalars, three for each node. The values are filled explicitly, so the slice starts at
// zero whatever Resize leaves in it.
template <TimeStep S>
void EmplaceZeroVelocity(entt::registry& registry, entt::entity e, int n) {
    auto& slice = registry.emplace_or_replace<SkinnedVelocity<S>>(e);
    slice.value.Resize(n, 1);
    std::fill_n(slice.value.data(), n, 0.0f);
}

// Boundary quadrature points: faces times the rule's points.
int NumBoundarySamples(const CFemBoundaryDiscretization& boundary) {
    // The number of points is a compile-time constant of the element type, hence the visit. With
    // 200 faces and a three-point rule the result is 600.
    return std::visit(
        [](const auto& d) {
            using E = typename std::remove_cvref_t<decltype(d)>::Element;
            return int(d.femElements.size()) * E::kNumQuadPoints;
        },
        boundary.variant);
}

using DenseColMajor = Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>;

DenseColMajor ZeroDense(int rows, int cols) {
    DenseColMajor m;
    m.Resize(rows, cols);
    // The product is formed in 64 bits: 50000 x 50000 is 2.5 billion entries, more than a 32-bit
    // int can hold.
    std::fill_n(m.data(), int64_t(rows) * cols, 0.0f);
    return m;
}

// An entity without DoF info counts as having none, which gives the coupling blocks below a zero
// dimension rather than failing.
int NumDofs(const entt::registry& registry, entt::entity e) {
    const auto* info = registry.try_get<CActorDofInfo>(e);
    return info != nullptr ? info->dofsSize : 0;
}

// Allocates what the posed terms are assembled into. It reads CActorSnle and the skinning data
// with get, so both must exist before the call.
void EmplacePosedBlocks(entt::registry& registry, entt::entity e, entt::entity skeleton, int numNodes) {
    const CActorSnle& own = registry.get<CActorSnle>(e);
    TAVIK_ASSERT((std::holds_alternative<BlockSparseMatrix<float, 3>>(own.fullDResidual)),
                 "A soft skinned actor's Hessian must be 3 x 3 block-sparse");
    // Starting from a copy of the actor's own Hessian gives the unposed system the same
    // block-sparse type and size, while the original stays in CActorSnle.
    CSoftSkinnedUnposedSnle& unposed =
        registry.emplace_or_replace<CSoftSkinnedUnposedSnle>(e, OwningMatrixVariant<float>(own.fullDResidual));
    if (unposed.UseReduced()) unposed.DisableReduced();

    const int r = NumDofs(registry, e);
    const int nq = NumDofs(registry, skeleton);
    // The coupling is sized by the two sides' DoFs. With r = 30 soft and nq = 12 skeleton DoFs the
    // residuals have 30 and 12 rows, and the derivative blocks are 30 x 12 and 12 x 30. Entry 0 is
    // the soft side and entry 1 the skeleton's; code that fills them has to keep this order.
    CSkinnedInteractionSnle& coupling = registry.emplace_or_replace<CSkinnedInteractionSnle>(e);
    coupling.residuals.resize(2);
    coupling.residuals[0].first = 0;
    coupling.residuals[0].second.Resize(r, 1);
    std::fill_n(coupling.residuals[0].second.data(), r, 0.0f);
    coupling.residuals[1].first = 0;
    coupling.residuals[1].second.Resize(nq, 1);
    std::fill_n(coupling.residuals[1].second.data(), nq, 0.0f);
    coupling.dresiduals.clear();
    coupling.dresiduals.emplace_back(0, 0, OwningMatrixVariant<float>(ZeroDense(r, nq)), std::nullopt);
    coupling.dresiduals.emplace_back(0, 0, OwningMatrixVariant<float>(ZeroDense(nq, r)), std::nullopt);

    CSoftSkinnedJacobianRest& rest = registry.emplace_or_replace<CSoftSkinnedJacobianRest>(e);
    rest.value.Resize(3 * numNodes, 3);
    std::fill_n(rest.value.data(), 9 * int64_t(numNodes), 0.0f);
    // Stacks one 3 x 3 identity per node: row 7, the second coordinate of node 2, gets its one in
    // column 1. ResolveJacobianBySoft passes these rows through the bone transforms and also uses
    // them as the value of a node without bones.
    for (int k = 0; k < 3 * numNodes; ++k) rest.value(k, k % 3) = 1.0f;

    const auto* rom = registry.try_get<rom::CRomJacobian>(e);
    const int columns = rom != nullptr ? int(std::get<0>(rom->variant).Cols()) : 3;
    // Full order needs only a 3 x 3 block per node, while a reduced body needs a dense row across
    // all modes. ResolveJacobianBySoft replaces the matrix if the form or size no longer fits.
    registry.emplace_or_replace<CSoftSkinnedJacobianDynamic>(e, rom == nullptr, 3 * numNodes, columns);

    CSoftSkinnedAssemblyScratchMemory& scratch = registry.emplace_or_replace<CSoftSkinnedAssemblyScratchMemory>(e);
    const auto& skin = registry.get<articulated::compound::CArticulatedSkinningData>(e).value;
    // The products have a row for each Hessian row, and hJq a column for each column of dJoints.
    // hJs is sized for a reduced body only.
    const int rows = std::get<BlockSparseMatrix<float, 3>>(unposed.fullDResidual).Rows();
    scratch.hJq.Resize(rows, skin.dJoints.Cols());
    if (rom != nullptr) scratch.hJs.Resize(rows, columns);
}

}  // namespace
}  // namespace soft_skinned_init

void InitializeOnce(entt::registry& registry) {
    ecs::RegisterComponent<CSkinnedComposition>(registry);
    ecs::RegisterComponent<CNodePositions>(registry);
    ecs::RegisterComponent<CSoftSkinnedAssemblyScratchMemory>(registry);
    ecs::RegisterComponent<CSoftSkinnedJacobianDynamic>(registry);
    ecs::RegisterComponent<CSoftSkinnedJacobianRest>(registry);
    ecs::RegisterComponent<CSoftAttachmentLinks>(registry);
}

// Failures are reported through error, and a call that arrives with an error already set does
// nothing. CSkinnedComposition and both tags below are added with emplace, which requires them to
// be absent, so this runs once per entity.
void InitSkinnedActor(entt::registry& registry, entt::entity e, const SoftSkinnedActorParams& params, bool collides,
                      ActorHandle articulated, Error& error) {
    using namespace soft_skinned_init;
    if (!error.IsOK()) return;
    TAVIK_ASSERT(registry.all_of<TagSoftActor>(e), "Not a soft actor.");
    TAVIK_ASSERT(registry.any_of<CDofPositionsBC>(e) || registry.all_of<TagRomActorFixRigidTransformInSolve>(e),
                 "Soft skinned actor must have Dirichlet boundary conditions or it must be a ROM with no rigid dofs");
    TAVIK_ASSERT(!registry.all_of<RecenteringParams>(e), "Soft skinned actor must have recentering disabled");

    // At this point the TagUse tags stand for the unposed terms. The same tags are added further
    // down for the posed ones, so these tests have to come first. Unposed gravity is refused
    // whatever params asks for; inertia and stress are refused only when both kinds are wanted.
    if (registry.all_of<TagUseGravity>(e))
        error.SetFirstError("Soft skinned actor cannot use unposed gravity", __FILE__, __LINE__);
    if (registry.all_of<TagUseInertia>(e) && params.hasInertia)
        error.SetFirstError("Soft skinned actor cannot use both posed and unposed inertia", __FILE__, __LINE__);
    if (registry.all_of<TagUseStress>(e) && params.hasStress)
        error.SetFirstError("Soft skinned actor cannot use both posed and unposed stress", __FILE__, __LINE__);
    // the posed terms are projected onto a reduced-order body's modes as a whole only
    const auto* projection = registry.try_get<CRomProjectionStrategy>(e);
    // Applies only if at least one posed term is requested; an actor without a projection
    // component passes.
    if ((params.hasGravity || params.hasInertia || params.hasStress) && registry.all_of<TagRomActor>(e) &&
        projection != nullptr && projection->value != experimental::RomProjectionStrategy::ActorLevelProjection)
        error.SetFirstError("The dedicated assembly logic for soft skinned actors requires actor-level projection for "
                            "ROMs.",
                            __FILE__, __LINE__);
    // All the tests above run before this return, and none of them has changed the registry yet.
    if (!error.IsOK()) return;

    CSkinnedComposition& composition = registry.emplace<CSkinnedComposition>(e);
    // The lookup has its own Error, so the caller receives the message set below and not the one
    // from the handle lookup.
    Error lookup;
    const entt::entity skeleton = GetEntity(registry, articulated, lookup);
    TAVIK_ASSERT(lookup.IsOK(), "%s", lookup.message);
    TAVIK_ASSERT(lookup.IsOK() && registry.all_of<TagArticulatedActor>(skeleton), "Not an articulated actor.");
    // Repeats the asserted condition as an ordinary branch, so that a wrong handle is also
    // reported through error.
    if (!lookup.IsOK() || !registry.all_of<TagArticulatedActor>(skeleton)) {
        error.SetFirstError("Not an articulated actor.", __FILE__, __LINE__);
        return;
    }
    // The systems look up the skeleton's components by this entity on every update.
    composition.articulatedEntity = skeleton;
    composition.articulatedHandle = articulated;
    registry.emplace<TagSoftSkinnedActor>(e);

    const std::shared_ptr<const Shape> shape = registry.get<CShape>(e).shape;
    // Has to precede the size check, which fetches the tetrahedral mesh and the skinning data with
    // get and so needs both to exist.
    InitSkinnedMesh(registry, e, skeleton, shape, error);
    if (!error.IsOK()) return;
    const int numNodes = registry.get<CTetrahedralMesh>(e).mesh->GetNumNodes();
    // every node moves with the skeleton: J_s and the posed terms have a row for each
    if (registry.get<articulated::compound::CArticulatedSkinningData>(e).value.restPositions.Rows() != 3 * numNodes) {
        error.SetFirstError("Skinning data does not match the skin mesh.", __FILE__, __LINE__);
        return;
    }
    // ResolveSkinning skips an actor without this component and rejects one whose buffer is
    // shorter than the rest positions, so it is created at full length here.
    registry.emplace<CNodePositions>(e).value.resize(3 * size_t(numNodes), 0.0f);

    if (collides) {
        const auto* boundary = registry.try_get<CFemBoundaryDiscretization>(e);
        TAVIK_ASSERT(boundary != nullptr, "Soft skinned actor with contact must have a boundary discretization");
        if (boundary == nullptr) return;
        const ContactPartitionStrategy strategies[] = {ContactPartitionStrategy(0)};
        InitCollidingSkinMesh(registry, e, skeleton, *shape, strategies, registry.get<ContactParams>(e),
                              NumBoundarySamples(*boundary));
        if (!error.IsOK()) return;
    }

    if (params.hasGravity || params.hasInertia || params.hasStress) {
        // Only posed inertia needs a skinned velocity. Without these components the velocity
        // functions of the step return early, so other actors don't pay for them.
        if (params.hasInertia) {
            EmplaceZeroVelocity<TimeStep::Current>(registry, e, 3 * numNodes);
            EmplaceZeroVelocity<TimeStep::Previous>(registry, e, 3 * numNodes);
            EmplaceZeroVelocity<TimeStep::StageStart>(registry, e, 3 * numNodes);
            registry.emplace_or_replace<CIntegrationVelocitySlices<DisplacementLayer::Skinned>>(e);
            registry.emplace_or_replace<CVelocityStep<DisplacementLayer::Skinned>>(e);
        }
        // A tag says that a term is active and the matching flag that it acts on the skinned
        // state; readers such as PartOf test the two together. The energy component must already
        // exist.
        CSkinnedEnergy& energy = registry.get<CSkinnedEnergy>(e);
        if (params.hasGravity) {
            registry.emplace_or_replace<TagUseGravity>(e);
            energy.skinnedGravity = true;
        }
        if (params.hasInertia) {
            registry.emplace_or_replace<TagUseInertia>(e);
            energy.skinnedInertia = true;
        }
        if (params.hasStress) {
            registry.emplace_or_replace<TagUseStress>(e);
            energy.skinnedStress = true;
            const auto& s = registry.get<SkinnedDisplacement<TimeStep::Current>>(e);
            // Hands over a raw pointer into the current skinned displacement, so that slice must
            // not be reallocated afterwards without renewing the reference.
            registry.emplace_or_replace<CStressDisplacementRef>(e, CStressDisplacementRef{int32_t(s.value.Rows()),
                                                                                          s.value.data()});
        }
        // One set of blocks serves all the posed terms, so it is created once, whichever of them
        // are on.
        EmplacePosedBlocks(registry, e, skeleton, numNodes);
    }
    // the skinned state of the creation pose, before any step reads it
    ResolveWholeMesh(registry, e);
}

}  // namespace tavik::skinned
