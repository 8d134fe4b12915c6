/*
 * Differentiates a finished step island by island and writes the result into scene-sized matrices.
 * StepJacobianSolve comes first: it assembles the residual's derivatives at the end state, factors
 * H once per island, and leaves in each actor's container the island's response to that actor's
 * derived state. StepJacobianShiftAndProject comes second, with the earlier state restored in the
 * registry, and relies on J and those containers as the first call left them. Between the two, the
 * containers carry the island's layout, since offsets read from the registry may have changed.
 */
#include <step/tavik_step_jacobian.h>

#include <rigid/tavik_rigid_differentiable.h>
#include <step/tavik_backprop_solve.h>
#include <step/tavik_residual_derivative.h>
#include <step/tavik_solve.h>
#include <step/tavik_step.h>
#include <world/tavik_common_components.h>
#include <world/tavik_differentiable_components.h>
#include <world/tavik_integration.h>
#include <world/tavik_island.h>
#include <world/tavik_simulation.h>

#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/linear_algebra/lu.h>
#include <tavik_core/linear_algebra/matrix_operations.h>
#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/vector_component.h>

#include <algorithm>
#include <unordered_set>

namespace tavik {

namespace step_jacobian {

using Dense = Matrix<float, -1, -1>;
using IslandLu = LU<float, -1, -1, PermuteAlg::None, 24, 6>;

// Where each listed entity's DoFs start in its island, -1 for one without.
void IslandOffsets(const entt::registry& reg, Span<const entt::entity> entities, DynamicArray<int32_t>& out) {
    // The result stays index for index beside the entities; the -1 holds the place of an entity
    // without DoFs, and later loops test for it.
    out.resize(entities.size());
    for (size_t i = 0; i < entities.size(); ++i) {
        const auto* o = reg.try_get<CDofOffset>(entities[i]);
        out[i] = o != nullptr ? o->dofsOffset : -1;
    }
}

// An actor's rows lie inside both matrices: anything else is a layout that does not belong to
// these matrices, and would write one body's derivatives into another's rows or drop them.
void CheckBlock(int scene, int island, int count, int sceneSize, int islandSize) {
    // Example: an actor of 6 DoFs at scene row 12 passes in an 18-row scene matrix, as 12 + 6 <=
    // 18, and fails in a 17-row one.
    TAVIK_CHECK(scene >= 0 && scene + count <= sceneSize, "An actor's rows lie outside the step Jacobian");
    TAVIK_CHECK(island >= 0 && island + count <= islandSize, "An actor's rows lie outside its island's layout");
}

// The ordered pairs of listed entities with DoFs, `offsets` their island offsets: scene block
// (s(a), s(b)) <-> island block (o(a), o(b)) of an n x n scene matrix and a w x w island one.
template <typename F>
void ForEachBlockPair(const entt::registry& reg, Span<const entt::entity> entities, Span<const int32_t> offsets, int n,
                      int w, F&& f) {
    TAVIK_CHECK(offsets.size() == entities.size(), "Every listed entity has its island offset");
    // Example: a at scene 6 and island 0, b at scene 12 and island 6, 6 DoFs each: f sees scene
    // rows 6 to 11 and columns 12 to 17 against island rows 0 to 5 and columns 6 to 11. Pairs are
    // taken in both orders and with a equal to b, so the island's diagonal and coupling blocks are
    // all covered. Entities of different islands never meet here.
    for (size_t a = 0; a < entities.size(); ++a) {
        const auto* sa = reg.try_get<CSceneStateOffset>(entities[a]);
        const auto* na = reg.try_get<CActorDofInfo>(entities[a]);
        if (sa == nullptr || na == nullptr || offsets[a] < 0) continue;
        CheckBlock(sa->offset, offsets[a], na->dofsSize, n, w);
        for (size_t b = 0; b < entities.size(); ++b) {
            const auto* sb = reg.try_get<CSceneStateOffset>(entities[b]);
            const auto* nb = reg.try_get<CActorDofInfo>(entities[b]);
            if (sb == nullptr || nb == nullptr || offsets[b] < 0 || nb->dofsSize <= 0) continue;
            CheckBlock(sb->offset, offsets[b], nb->dofsSize, n, w);
            // Columns are the outer loop because the step Jacobian is stored column by column.
            for (int c = 0; c < nb->dofsSize; ++c)
                for (int r = 0; r < na->dofsSize; ++r)
                    f(sa->offset + r, sb->offset + c, offsets[a] + r, offsets[b] + c);
        }
    }
}

// Overwrites the island's blocks in J and leaves the other entries alone, so islands can be
// scattered one after another into the same matrix.
void Scatter(const entt::registry& reg, Span<const entt::entity> entities, Span<const int32_t> offsets, const Dense& M,
             StepJacobianView& J) {
    TAVIK_CHECK(J.Rows() == J.Cols() && M.Rows() == M.Cols(), "Square step and island matrices");
    ForEachBlockPair(reg, entities, offsets, J.Rows(), M.Rows(), [&](int i, int j, int k, int l) { J(i, j) = M(k, l); });
}

// The inverse of Scatter. Entries of M that belong to no listed pair keep their value, so the
// caller fills M beforehand.
void Gather(const entt::registry& reg, Span<const entt::entity> entities, Span<const int32_t> offsets,
            const StepJacobianView& J, Dense& M) {
    TAVIK_CHECK(J.Rows() == J.Cols() && M.Rows() == M.Cols(), "Square step and island matrices");
    ForEachBlockPair(reg, entities, offsets, J.Rows(), M.Rows(), [&](int i, int j, int k, int l) { M(k, l) = J(i, j); });
}

// The exact derivatives: a PSD projection would clip the mixed blocks of targets 1 and 2, which
// are not positive, and change H where it is not.
void AssembleTarget(SnleProblem<float>& problem, entt::registry& reg, entt::entity island, int32_t target) {
    // Target 0 gives H, the derivative by the step's end state, target 1 the one by its start
    // state and target 2 the one by the actors' derived states.
    AssemblyParams request;
    request.assemDRes = true;
    request.psdProjection = false;
    request.gradTarget = target;
    // The callback ignores the parameters it is handed and uses the captured request, so the
    // target and the unprojected derivatives hold however the problem calls it.
    problem.SetAssemblyFunction([&reg, island, request](SnleProblem<float>& p, const AssemblyParams&) {
        solver::AssembleIslandPipeline(reg, island, request, p);
    });
    // The solution is the same from one target to the next, so a cached matrix would still look
    // current; it has to be dropped for the new target to be assembled.
    problem.InvalidateCachedData();
    problem.UpdateObjResDRes(request);
}

// container := -H^-1 Hqx, Hqx the actor's derived-state block placed at its rows; the container
// keeps the island's entities and their offsets.
void ComputeDqDDerivedState(int w, const IslandLu& lu, Span<const entt::entity> entities, Span<const int32_t> offsets,
                            const CActorSnle& snle, const CDofOffset& offset, const CActorDerivedStateInfo& info,
                            CForwardPropContainerDerivedStateJac& container) {
    const int k = info.size, o = offset.dofsOffset;
    container.entities = entities;
    container.dofOffsets = offsets;
    container.islandDofs = w;
    container.value.Resize(w, k);
    // The right-hand side is zero outside the actor's own rows. With w = 12, o = 6 and k = 6 only
    // rows 6 to 11 are filled, but the solve can spread values over all 12, as the actor's derived
    // state moves its neighbours through H.
    std::fill_n(container.value.data(), w * k, 0.0f);
    // Target 2 must be the last one assembled, because the block is read from the actor's own
    // matrix, reduced or full as the actor uses it, and not from the island's.
    const Dense block = ToMatrix(AsConstView(snle.UseReduced() ? snle.reducedDResidual : snle.fullDResidual));
    TAVIK_CHECK(block.Rows() >= k && block.Cols() >= k && o >= 0 && o + k <= w,
                "The derived-state block lies inside the actor's matrix and its island");
    for (int c = 0; c < k; ++c)
        for (int r = 0; r < k; ++r) container.value(o + r, c) = -block(r, c);
    lu.LeftSolveInPlace(container.value);
}

// Whether the island's step equations are differentiable at the scale of float differences:
// one product along the diagonal direction, whose step search (the back-propagation's) finds an
// agreeing step or clears the island's fdStable and converged and warns. It leaves the actors
// perturbed: the restore of the earlier state follows.
void ProbeDifferentiability(entt::registry& reg, entt::entity island, const CIslandDescendants& d,
                            SnleProblem<float>& problem) {
    reg.emplace_or_replace<CIslandBackPropSolverStats>(island);
    const int n = problem.GetDofsSize();
    VectorXf v, out;
    v.Resize(n);
    out.Resize(n);
    // A vector of ones perturbs every DoF of the island in a single product. The product itself is
    // discarded; only the flags it leaves in the stats matter.
    std::fill_n(v.data(), n, 1.0f);
    ResidualDirectionalDerivative(reg, island, 0, problem, SnleProblem<float>::ConstVectorView(v.data(), n),
                                  SnleProblem<float>::VectorView(out.data(), n));
    if (reg.get<CIslandBackPropSolverStats>(island).fdUnresolved) WarnUnresolvedDifferences(reg, island, d, n);
}

// Returns false when H cannot be factored, before this island's blocks of J or its actors'
// containers are written.
bool SolveIsland(entt::registry& reg, entt::entity island, const CIslandDescendants& d, StepJacobianView& J) {
    // Runs before the DoF counts and offsets are read, since the pre-step can change the island's
    // layout.
    PreStepIslandAsync(reg, d);
    TAVIK_ASSERT(!d.actors.empty(), "Empty islands should have been pruned");
    const CIslandDofInfo& dofs = reg.get<CIslandDofInfo>(island);
    const int w = dofs.dofsSize;
    const Span<const entt::entity> entities(d.actors.data(), d.actors.size());
    // the layout this solve is taken in: the derived-state path is added in it as well
    DynamicArray<int32_t> offsets;
    IslandOffsets(reg, entities, offsets);
    SnleProblem<float> problem(w, dofs.posesSize, SnleProblemFunctions<float>{});
    const TimeIntegratorParams& integration = solver::CreateIslandTimeIntegrationParams(
        reg, d, reg.ctx().find<CSimulationParams>()->integrationMethod);
    // No Newton iteration follows: the integrator state and the stage are set up only so that the
    // residual can be differentiated at the end state already held.
    solver::SetTimeIntegratorState(reg, entities, integration, 0);
    solver::PreFirstStageLocalPipeline(reg, d);
    solver::PreStageLocalPipeline(reg, d, problem);
    GetSolutions(problem.GetSolution(), reg, entities, 0);

    AssembleTarget(problem, reg, island, 0);
    // Factored before the next targets are assembled into the same problem; the factors then serve
    // both the start-state and the derived-state solves.
    const IslandLu lu(ToMatrix(problem.GetDResidual()));
    if (lu.Status() != 0) return false;

    AssembleTarget(problem, reg, island, 1);
    Dense M = ToMatrix(problem.GetDResidual());
    // The sign of -H^-1 dR/dq0 is applied before the solve. In one dimension, H = 4 and dR/dq0 =
    // -2 give 2 here and 0.5 after it.
    for (int i = 0; i < M.Rows() * M.Cols(); ++i) M.data()[i] = -M.data()[i];
    lu.LeftSolveInPlace(M);
    Scatter(reg, entities, offsets, M, J);

    AssembleTarget(problem, reg, island, 2);
    for (entt::entity e : d.actors)
        if (reg.all_of<CActorSnle, CDofOffset, CActorDerivedStateInfo, CForwardPropContainerDerivedStateJac>(e))
            ComputeDqDDerivedState(w, lu, entities, offsets, reg.get<CActorSnle>(e), reg.get<CDofOffset>(e),
                                   reg.get<CActorDerivedStateInfo>(e),
                                   reg.get<CForwardPropContainerDerivedStateJac>(e));
    // Stays last, since the assemblies above need the unperturbed state.
    if (reg.ctx().contains<diffsim::BackPropagationSolverParams>()) ProbeDifferentiability(reg, island, d, problem);
    return true;
}

void FillZero(StepJacobianView& M) { std::fill_n(M.data(), M.Rows() * M.Cols(), 0.0f); }

bool IsStandaloneRigid(const entt::registry& reg, entt::entity e) {
    return reg.all_of<TagRigidActor>(e) && !reg.all_of<TagArticulatedLinkActor>(e);
}

}  // namespace step_jacobian

using namespace step_jacobian;

void StepJacobianSolve(entt::registry& reg, StepJacobianView J, Error& error) {
    FillZero(J);
    // Each island starts with fresh stats, including those the loop skips or does not reach after
    // an error.
    for (entt::entity island : reg.view<TagIsland>()) reg.emplace_or_replace<CIslandBackPropSolverStats>(island);
    auto& islands = reg.storage<CIslandDescendants>();
    for (size_t k = islands.size(); k-- > 0;) {
        const entt::entity island = islands.data()[k];
        // Skipped islands keep zero blocks in J, and SolveIsland asserts that it gets at least one
        // actor.
        if (!reg.all_of<CIslandMembers>(island) || islands.get(island).actors.empty()) continue;
        if (!SolveIsland(reg, island, islands.get(island), J)) {
            // Blocks of islands already solved remain in J and the rest stay zero, so after an
            // error J is only partly filled.
            error.SetFirstError("Singular island system in GetStepJacobian", __FILE__, __LINE__);
            return;
        }
    }
}

void StepJacobianShiftAndProject(entt::registry& reg, StepJacobianView J, StepJacobianView P) {
    FillZero(P);
    std::unordered_set<entt::entity> seen;
    auto& containers = reg.storage<CForwardPropContainerDerivedStateJac>();
    for (size_t k = containers.size(); k-- > 0;) {
        const CForwardPropContainerDerivedStateJac& first = containers.get(containers.data()[k]);
        // Containers of one island list the same entities, so the first entity identifies it:
        // three actors with containers still give one pass. Without this, the derived-state path
        // would be added to J once per actor. An empty list means no solve filled the container.
        if (first.entities.size() == 0 || !seen.insert(first.entities[0]).second) continue;
        // the island as the solve laid it out, whatever the pre-step of the earlier state made of it
        const DynamicArray<entt::entity>& entities = first.entities;
        const DynamicArray<int32_t>& offsets = first.dofOffsets;
        const int w = first.islandDofs;
        Dense A, B;
        A.Resize(w, w);
        B.Resize(w, w);
        std::fill_n(A.data(), w * w, 0.0f);
        std::fill_n(B.data(), w * w, 0.0f);
        // A starts from the direct start-state term already in J, so the additions below
        // accumulate on it; B starts from zero.
        Gather(reg, entities, offsets, J, A);
        for (size_t i = 0; i < entities.size(); ++i) {
            const entt::entity e = entities[i];
            if (offsets[i] < 0 || !reg.all_of<CActorDofInfo, CActorDerivedStateInfo, CForwardPropContainerDerivedStateJac,
                                              CDiffContainerDerivedState, CDiffContainerState>(e))
                continue;
            const CForwardPropContainerDerivedStateJac& own = reg.get<CForwardPropContainerDerivedStateJac>(e);
            const auto& dq = own.value;
            // The actor's gradient containers serve as scratch space here, and what derived held
            // before is lost.
            auto& derived = reg.get<CDiffContainerDerivedState>(e);
            auto& state = reg.get<CDiffContainerState>(e);
            const int o = offsets[i], c = reg.get<CActorDofInfo>(e).dofsSize;
            TAVIK_CHECK(own.islandDofs == w && own.entities.size() == entities.size() && own.entities[0] == entities[0],
                        "Every actor of an island holds the island's derivative layout");
            TAVIK_CHECK(dq.Rows() == w && dq.Cols() == derived.Rows() && state.Rows() >= c && o + c <= w,
                        "The derived-state derivative fits its actor and island");
            const bool rigid = IsStandaloneRigid(reg, e);
            const bool shifts = rigid && reg.all_of<CRigidState<TimeStep::Current>, CRigidState<TimeStep::Previous>>(e);
            // Row g of dq is the gradient of island DoF g by this actor's derived state, which
            // lets the helpers for single gradients be applied row by row.
            for (int g = 0; g < w; ++g) {
                for (int j = 0; j < derived.Rows(); ++j) derived(j) = dq(g, j);
                if (rigid) rigid::ProjectDerivedStateGradient(derived, state);
                if (shifts)
                    rigid::ShiftDerivedStateGradient(reg.get<CRigidState<TimeStep::Current>>(e),
                                                     reg.get<CRigidState<TimeStep::Previous>>(e), derived);
                for (int j = 0; j < c; ++j) A(g, o + j) += state(j);
                if (rigid) rigid::ProjectDerivedStateGradient(derived, state);
                for (int j = 0; j < c; ++j) B(g, o + j) = state(j);
            }
        }
        // A holds J's earlier values plus the additions, so overwriting J's blocks loses nothing.
        Scatter(reg, entities, offsets, A, J);
        Scatter(reg, entities, offsets, B, P);
    }
}

}  // namespace tavik
