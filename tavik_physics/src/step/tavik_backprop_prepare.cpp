/*
 * Visits the stored islands, runs PrepareIsland on each one that has actors, either as a scheduler
 * task or inline, and waits for all of them. Only then does the calling thread reset the force
 * adjoints in the contact records. The wait separates the two phases, because the second sizes its
 * arrays by the samples the records hold at that moment.
 */
#include <step/tavik_backprop_prepare.h>

#include <contact/tavik_active_collisions.h>
#include <step/tavik_solve.h>
#include <step/tavik_step.h>
#include <world/tavik_integration.h>
#include <world/tavik_island.h>
#include <world/tavik_query_components.h>
#include <world/tavik_simulation.h>

#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/task_scheduler.h>
#include <tavik_core/utils/task_semaphore.h>

namespace tavik {

namespace backprop_prepare {

void PrepareIsland(entt::registry& reg, entt::entity island, const CIslandDescendants& d) {
    PreStepIslandAsync(reg, d);
    const CSimulationParams& simParams = *reg.ctx().find<CSimulationParams>();
    TAVIK_ASSERT(simParams.integrationMethod == IntegrationMethod::BackwardEuler, "Only Backward Euler is supported");
    const TimeIntegratorParams& integrationParams =
        solver::CreateIslandTimeIntegrationParams(reg, d, simParams.integrationMethod);
    TAVIK_ASSERT(integrationParams.numStages == 1);
    // Stage 0 is the only stage, as the assertion above demands a single one.
    solver::SetTimeIntegratorState(reg, Span<const entt::entity>(d.actors.data(), d.actors.size()), integrationParams, 0);
    const CIslandDofInfo& dofs = reg.get<CIslandDofInfo>(island);
    // The problem carries no assembly functions: it only gives the pre-stage pipeline a place for
    // its state, and nothing is solved with it here.
    SnleProblem<float> problem(dofs.dofsSize, dofs.posesSize, SnleProblemFunctions<float>{});
    solver::PreFirstStageLocalPipeline(reg, d);
    solver::PreStageLocalPipeline(reg, d, problem);
    // the forces the queries reported came from the detection at the end state
    for (entt::entity e : d.actors)
        if (reg.all_of<CQueryActorContactForces>(e)) {
            // One call takes the whole island, so the first actor with a force query is enough to
            // trigger it and the loop ends there.
            solver::UpdateDerivedStateBeforeAssembly(reg, 0, d);
            break;
        }
}

template <typename Records>
void ZeroForceAdjoints(Records& records) {
    for (ActiveCollision& record : records) {
        ContactDetectionResult& r = record.result;
        // Emptying first makes every entry a newly added one, so all get the zero. With resize
        // alone, entries kept from an earlier pass would retain their old adjoints.
        r.forceAdjoints.clear();
        r.forceAdjoints.resize(r.sampleIndices.size(), NdArray<float, 3>{0, 0, 0});
    }
}

// The collider side of a synchronous pair writes into the colliding actor's record (through its
// Jacobian entry), so zeroing the colliding records covers both sides.
void PrepareContactForceAdjoints(entt::registry& reg) {
    // An actor must have the query and both record components to be in this view; the records of
    // others are left as they are.
    auto view = reg.view<CQueryActorContactForces, CActiveCollisions<ContactType::Async, TimeStep::Current>,
                         CActiveCollisions<ContactType::Sync, TimeStep::Current>>();
    for (entt::entity e : view) {
        ZeroForceAdjoints(view.template get<CActiveCollisions<ContactType::Async, TimeStep::Current>>(e));
        ZeroForceAdjoints(view.template get<CActiveCollisions<ContactType::Sync, TimeStep::Current>>(e));
    }
}

}  // namespace backprop_prepare

using namespace backprop_prepare;

void PrepareBackPropagation(entt::registry& reg) {
    const TaskSemaphore semaphore(0);
    TaskScheduler* scheduler = TaskScheduler::TryGet();
    auto& islands = reg.storage<CIslandDescendants>();
    for (size_t k = islands.size(); k-- > 0;) {
        const entt::entity island = islands.data()[k];
        const CIslandDescendants& d = islands.get(island);
        // the global island of a forced scene may have no actors: nothing was solved
        if (d.actors.empty()) continue;
        // The task holds d by reference, so the island storage must stay unchanged until the wait
        // below returns.
        if (scheduler != nullptr)
            scheduler->AddTask(semaphore, "PrepareBackPropagation", [&reg, island, &d] { PrepareIsland(reg, island, d); });
        else
            PrepareIsland(reg, island, d);
    }
    semaphore.Wait();
    PrepareContactForceAdjoints(reg);
}

}  // namespace tavik
