#include <step/tavik_step_jacobian.h>

#include <rigid/tavik_rigid_differentiable.h>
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

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace tavik {

namespace step_jacobian {

using Dense = Matrix<float, -1, -1>;
using IslandLu = LU<float, -1, -1, PermuteAlg::None, 24, 6>;

// the ordered pairs of island entities with DoFs: scene block (s(a), s(b)) <-> island block (o(a), o(b))
template <typename F>
void ForEachBlockPair(const entt::registry& reg, const std::vector<entt::entity>& entities, F&& f) {
    for (entt::entity a : entities) {
        const auto* sa = reg.try_get<CSceneStateOffset>(a);
        const auto* oa = reg.try_get<CDofOffset>(a);
        const auto* na = reg.try_get<CActorDofInfo>(a);
        if (sa == nullptr || oa == nullptr || na == nullptr) continue;
        for (entt::entity b : entities) {
            const auto* sb = reg.try_get<CSceneStateOffset>(b);
            const auto* ob = reg.try_get<CDofOffset>(b);
            const auto* nb = reg.try_get<CActorDofInfo>(b);
            if (sb == nullptr || ob == nullptr || nb == nullptr || nb->dofsSize <= 0) continue;
            for (int c = 0; c < nb->dofsSize; ++c)
                for (int r = 0; r < na->dofsSize; ++r)
                    f(sa->offset + r, sb->offset + c, oa->dofsOffset + r, ob->dofsOffset + c);
        }
    }
}

// scene (i, j) inside the n x n buffer and island (k, l) inside the w x w block, else skipped: an
// actor the offset walk skipped must not write through a stale offset
bool Inside(const StepJacobianView& J, const Dense& M, int i, int j, int k, int l) {
    return i >= 0 && j >= 0 && i < J.Rows() && j < J.Cols() && k >= 0 && l >= 0 && k < M.Rows() && l < M.Cols();
}

void Scatter(const entt::registry& reg, const std::vector<entt::entity>& entities, const Dense& M, StepJacobianView& J) {
    ForEachBlockPair(reg, entities, [&](int i, int j, int k, int l) {
        if (Inside(J, M, i, j, k, l)) J(i, j) = M(k, l);
    });
}

void Gather(const entt::registry& reg, const std::vector<entt::entity>& entities, const StepJacobianView& J, Dense& M) {
    ForEachBlockPair(reg, entities, [&](int i, int j, int k, int l) {
        if (Inside(J, M, i, j, k, l)) M(k, l) = J(i, j);
    });
}

// The exact derivatives: a PSD projection would clip the mixed blocks of targets 1 and 2, which
// are not positive, and change H where it is not.
void AssembleTarget(SnleProblem<float>& problem, entt::registry& reg, entt::entity island, int32_t target) {
    AssemblyParams request;
    request.assemDRes = true;
    request.psdProjection = false;
    request.gradTarget = target;
    problem.SetAssemblyFunction([&reg, island, request](SnleProblem<float>& p, const AssemblyParams&) {
        solver::AssembleIslandPipeline(reg, island, request, p);
    });
    problem.InvalidateCachedData();
    problem.UpdateObjResDRes(request);
}

// container := -H^-1 Hqx, Hqx the actor's derived-state block placed at its rows
void ComputeDqDDerivedState(int w, const IslandLu& lu, const std::vector<entt::entity>& entities,
                            const CActorSnle& snle, const CDofOffset& offset, const CActorDerivedStateInfo& info,
                            CForwardPropContainerDerivedStateJac& container) {
    const int k = info.size, o = offset.dofsOffset;
    container.entities.assign(entities.begin(), entities.end());
    container.islandDofs = w;
    if (container.value.Rows() * container.value.Cols() != w * k) container.value.Resize(w, k);
    else container.value.Resize(w, k);
    std::fill_n(container.value.data(), w * k, 0.0f);
    const Dense block = ToMatrix(AsConstView(snle.UseReduced() ? snle.reducedDResidual : snle.fullDResidual));
    for (int c = 0; c < k && c < block.Cols(); ++c)
        for (int r = 0; r < k && r < block.Rows() && o + r < w; ++r) container.value(o + r, c) = -block(r, c);
    lu.LeftSolveInPlace(container.value);
}

bool SolveIsland(entt::registry& reg, entt::entity island, const CIslandDescendants& d, StepJacobianView& J) {
    PreStepIslandAsync(reg, d);
    TAVIK_ASSERT(!d.actors.empty(), "Empty islands should have been pruned");
    const CIslandDofInfo& dofs = reg.get<CIslandDofInfo>(island);
    const int w = dofs.dofsSize;
    SnleProblem<float> problem(w, dofs.posesSize, SnleProblemFunctions<float>{});
    const TimeIntegratorParams& integration = solver::CreateIslandTimeIntegrationParams(
        reg, d, reg.ctx().find<CSimulationParams>()->integrationMethod);
    solver::SetTimeIntegratorState(reg, Span<const entt::entity>(d.actors.data(), d.actors.size()), integration, 0);
    solver::PreFirstStageLocalPipeline(reg, d);
    solver::PreStageLocalPipeline(reg, d, problem);
    GetSolutions(problem.GetSolution(), reg, Span<const entt::entity>(d.actors.data(), d.actors.size()), 0);

    AssembleTarget(problem, reg, island, 0);
    const IslandLu lu(ToMatrix(problem.GetDResidual()));
    if (lu.Status() != 0) return false;

    AssembleTarget(problem, reg, island, 1);
    Dense M = ToMatrix(problem.GetDResidual());
    for (int i = 0; i < M.Rows() * M.Cols(); ++i) M.data()[i] = -M.data()[i];
    lu.LeftSolveInPlace(M);
    Scatter(reg, d.actors, M, J);

    AssembleTarget(problem, reg, island, 2);
    for (entt::entity e : d.actors)
        if (reg.all_of<CActorSnle, CDofOffset, CActorDerivedStateInfo, CForwardPropContainerDerivedStateJac>(e))
            ComputeDqDDerivedState(w, lu, d.actors, reg.get<CActorSnle>(e), reg.get<CDofOffset>(e),
                                   reg.get<CActorDerivedStateInfo>(e),
                                   reg.get<CForwardPropContainerDerivedStateJac>(e));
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
    auto& islands = reg.storage<CIslandDescendants>();
    for (size_t k = islands.size(); k-- > 0;) {
        const entt::entity island = islands.data()[k];
        if (!reg.all_of<CIslandMembers>(island) || islands.get(island).actors.empty()) continue;
        if (!SolveIsland(reg, island, islands.get(island), J)) {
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
        if (first.entities.empty() || !seen.insert(first.entities[0]).second) continue;
        const std::vector<entt::entity> entities(first.entities.begin(), first.entities.end());
        const int w = first.islandDofs;
        Dense A, B;
        A.Resize(w, w);
        B.Resize(w, w);
        std::fill_n(A.data(), w * w, 0.0f);
        std::fill_n(B.data(), w * w, 0.0f);
        Gather(reg, entities, J, A);
        for (entt::entity e : entities) {
            if (!reg.all_of<CDofOffset, CActorDofInfo, CActorDerivedStateInfo, CForwardPropContainerDerivedStateJac,
                            CDiffContainerDerivedState, CDiffContainerState>(e))
                continue;
            const auto& dq = reg.get<CForwardPropContainerDerivedStateJac>(e).value;
            auto& derived = reg.get<CDiffContainerDerivedState>(e);
            auto& state = reg.get<CDiffContainerState>(e);
            const int o = reg.get<CDofOffset>(e).dofsOffset, c = reg.get<CActorDofInfo>(e).dofsSize;
            const bool rigid = IsStandaloneRigid(reg, e);
            const bool shifts = rigid && reg.all_of<CRigidState<TimeStep::Current>, CRigidState<TimeStep::Previous>>(e);
            for (int g = 0; g < w && g < dq.Rows(); ++g) {
                for (int j = 0; j < derived.Rows() && j < dq.Cols(); ++j) derived(j) = dq(g, j);
                if (rigid) rigid::ProjectDerivedStateGradient(derived, state);
                if (shifts)
                    rigid::ShiftDerivedStateGradient(reg.get<CRigidState<TimeStep::Current>>(e),
                                                     reg.get<CRigidState<TimeStep::Previous>>(e), derived);
                for (int j = 0; j < c && j < state.Rows() && o + j < w; ++j) A(g, o + j) += state(j);
                if (rigid) rigid::ProjectDerivedStateGradient(derived, state);
                for (int j = 0; j < c && j < state.Rows() && o + j < w; ++j) B(g, o + j) = state(j);
            }
        }
        Scatter(reg, entities, A, J);
        Scatter(reg, entities, B, P);
    }
}

}  // namespace tavik
