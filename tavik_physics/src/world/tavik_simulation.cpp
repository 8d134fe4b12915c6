/*
 * Writes prescribed pose values into a solution slice, cuts an actor's boundary conditions back to
 * the permanent ones, and registers the components the solve uses. CDofPositionsBC keeps five
 * lists, and a permanent range marks one slice each of the DOF, pose and column-value entries.
 * Clear rebuilds the lists from these slices and then moves the ranges' starts, so positions in
 * the lists taken before it may no longer hold.
 */
#include <world/tavik_simulation.h>

#include <ecs/tavik_ecs_register_component.h>
#include <world/tavik_scene_components.h>
#include <tavik_core/integration/integration_bundle.h>
#include <tavik_core/solvers/actor_snle.h>

namespace tavik {

void SetDirichletBCs(const CDirichletBC<float>& dirichlet,
                     Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0> slice) {
    const size_t n = dirichlet.poseIndices.size();
    // The indices count from the start of the actor's own slice, so the caller must pass that
    // slice and not the island's whole vector. If an index occurs twice, the later value wins.
    for (size_t i = 0; i < n; ++i) slice(dirichlet.poseIndices[i]) = dirichlet.poseValues[i];
}

namespace {

// The slices [start, start + count) of `list` named by each range, in range order.
template <typename T, typename Start, typename Count>
DynamicArray<T> KeepSlices(const DynamicArray<T>& list, const DynamicArray<CDofPositionsBC::PermanentRange>& ranges,
                           Start start, Count count) {
    DynamicArray<T> kept(list.get_allocator());
    for (const auto& range : ranges)
        kept.append(list.begin() + range.*start, list.begin() + range.*start + range.*count);
    return kept;
}

}  // namespace

void CDofPositionsBC::Clear() {
    if (permanentRanges.empty()) {
        dofIndices.clear();
        poseIndices.clear();
        dofValues.clear();
        poseValues.clear();
        colValueIndices.clear();
        return;
    }
    int64_t dofs = 0, poses = 0, colValues = 0;
    for (const PermanentRange& range : permanentRanges) {
        dofs += range.dofCount;
        poses += range.poseCount;
        colValues += range.colValueCount;
    }
    // When the ranges, which must not overlap, already cover all entries, nothing has to move. The
    // value lists need no test of their own, as they are as long as their index lists.
    if (dofs == int64_t(dofIndices.size()) && poses == int64_t(poseIndices.size()) &&
        colValues == int64_t(colValueIndices.size()))
        return;
    using R = PermanentRange;
    // All five lists are cut with the old starts, so this must come before the loop below that
    // changes them.
    dofIndices = KeepSlices(dofIndices, permanentRanges, &R::dofStart, &R::dofCount);
    dofValues = KeepSlices(dofValues, permanentRanges, &R::dofStart, &R::dofCount);
    poseIndices = KeepSlices(poseIndices, permanentRanges, &R::poseStart, &R::poseCount);
    poseValues = KeepSlices(poseValues, permanentRanges, &R::poseStart, &R::poseCount);
    colValueIndices = KeepSlices(colValueIndices, permanentRanges, &R::colValueStart, &R::colValueCount);
    // Ranges at DOF starts 0 and 4 with counts 2 and 1 keep the old entries 0, 1 and 4, and their
    // new starts are 0 and 2.
    int32_t dofStart = 0, poseStart = 0, colValueStart = 0;
    for (PermanentRange& range : permanentRanges) {
        range.dofStart = dofStart;
        range.poseStart = poseStart;
        range.colValueStart = colValueStart;
        dofStart += range.dofCount;
        poseStart += range.poseCount;
        colValueStart += range.colValueCount;
    }
}

namespace simulation {

void InitializeOnce(entt::registry& registry) {
    ecs::RegisterComponent<CActorConvergenceWeights>(registry);
    ecs::RegisterComponent<CActorDofInfo>(registry);
    ecs::RegisterComponent<CDirichletBC<float>>(registry);
    ecs::RegisterComponent<CDofOffset>(registry);
    ecs::RegisterComponent<CDofPositionsBC>(registry);
    ecs::RegisterComponent<CExternalForces>(registry);
    ecs::RegisterComponent<CMassMatrix>(registry);
    ecs::RegisterComponent<CLumpedMassMatrix>(registry);
    ecs::RegisterComponent<CSimulationParams>(registry);
    ecs::RegisterComponent<TagGlobalDofsChanged>(registry);
    ecs::RegisterComponent<TagUseContact>(registry);
    ecs::RegisterComponent<TagUseGravity>(registry);
    ecs::RegisterComponent<TagUseInertia>(registry);
    ecs::RegisterComponent<TagUseNewtonEulerInertia>(registry);
    ecs::RegisterComponent<TagUseStress>(registry);
}

}  // namespace simulation

namespace snle {

void InitializeOnce(entt::registry& registry) {
    ecs::RegisterComponent<CActorSnle>(registry);
    ecs::RegisterComponent<CCompoundConstraintSnle>(registry);
    ecs::RegisterComponent<CIslandContactSnle>(registry);
    ecs::RegisterComponent<CSkinnedContactSnle>(registry);
    ecs::RegisterComponent<CSkinnedInteractionSnle>(registry);
    ecs::RegisterComponent<CSoftSkinnedUnposedSnle>(registry);
}

}  // namespace snle

}  // namespace tavik
