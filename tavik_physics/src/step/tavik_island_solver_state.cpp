#include <world/tavik_island_solver_state.h>

#include <step/tavik_solve.h>

namespace tavik {

IslandSolverObjects::IslandSolverObjects(const NewtonSolverParams& params,
                                         const std::shared_ptr<PreconditionerRecyclingManager<float>>& manager,
                                         int32_t dofs, int32_t poses)
    : newton(params, manager), recyclingManager(manager.get()), dofsSize(dofs), posesSize(poses) {}

namespace solver {

namespace {

bool RebuildEveryStep(const entt::registry& reg) {
    const auto* settings = reg.ctx().find<CRebuildIslandSolversEveryStep>();
    return settings != nullptr && settings->enabled;
}

// Whether objects built for other members, lengths or settings must go.
bool IsStale(const IslandSolverObjects& objects, const CIslandDofInfo& dofs, const CIslandPreconditioner& preconditioner,
             const NewtonSolverParams& params) {
    return objects.recyclingManager != preconditioner.recyclingManager.get() || objects.dofsSize != dofs.dofsSize ||
           objects.posesSize != dofs.posesSize || !(objects.newton.GetParams() == params);
}

}  // namespace

IslandSolverObjects& PrepareIslandSolverObjects(entt::registry& reg, entt::entity island,
                                                const CIslandDescendants& descendants, bool gatherGuess) {
    const CIslandDofInfo& dofs = reg.get<CIslandDofInfo>(island);
    const CIslandPreconditioner& preconditioner = reg.get<CIslandPreconditioner>(island);
    const NewtonSolverParams params = CreateIslandNewtonParams(reg, island);
    // the island's own component: created with the island, so no other task touches its storage
    std::unique_ptr<IslandSolverObjects>& objects = reg.get<CIslandSolverState>(island).objects;
    if (objects == nullptr || RebuildEveryStep(reg) || IsStale(*objects, dofs, preconditioner, params)) {
        objects.reset();
        objects = std::make_unique<IslandSolverObjects>(params, preconditioner.recyclingManager, dofs.dofsSize,
                                                        dofs.posesSize);
        CreateIslandSnleProblem(objects->problem, reg, island, descendants, true);
        return *objects;
    }
    // what a new solver and problem would start with: the settings' linear tolerances, the
    // problem's caches stale and its objective zero, the solution from the actors
    objects->newton.ResetLinearSolverParams();
    SnleProblem<float>& problem = *objects->problem;
    problem.InvalidateCachedData();
    problem.objective = 0;
    if (gatherGuess) SetIslandInitialGuess(problem, reg, island, descendants);
    return *objects;
}

void SetRebuildIslandSolversEveryStep(entt::registry& reg, bool rebuild) {
    reg.ctx().insert_or_assign(CRebuildIslandSolversEveryStep{rebuild});
}

}  // namespace solver

}  // namespace tavik
