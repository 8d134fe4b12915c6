#pragma once
// The solve of one island in one step: the island's pose vector gathered from and scattered to its
// actors, the stage pipelines of the actor kinds' hooks, the island's nonlinear problem and its
// assembly, and the Newton loop over the implicit stages of the scene's integration method.
// Everything here runs on the island task's thread; assembly fans out to the scheduler.
#include <world/tavik_island.h>
#include <tavik/solver_params.h>
#include <tavik/span.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/integration/integration_utils.h>
#include <tavik_core/solvers/newton_solver_params.h>
#include <tavik_core/solvers/snle_problem.h>

namespace tavik {

struct CIslandAssemblyInputs;

using SolutionView = SnleProblem<float>::VectorView;
using ConstSolutionView = SnleProblem<float>::ConstVectorView;

// Writes each listed actor's pose into `out` from its pose offset less `baseOffset`; articulated
// links and actors without CDofOffset or CActorDofInfo are skipped.
void GetSolutions(SolutionView out, const entt::registry& registry, Span<const entt::entity> actors, int baseOffset);
// Writes each listed actor's slice of `in` (from its pose offset) into its state, then the links.
// `articulatedCurrent`: the articulated actors' poses and kinematics already follow `in` (its
// slices were last set through their solution hooks), so their kinematics are not recomputed.
void SetSolutions(entt::registry& registry, Span<const entt::entity> actors, ConstSolutionView in,
                  bool articulatedCurrent = false);

namespace solver {

// After the Newton solver replaced the solution: the kinds' hooks, then the solution re-read from
// the actors' states.
void PostNewSolutionLocalPipeline(entt::registry& registry, entt::entity island, SolutionView solution);
// After the solver applied an increment (DOF space): the kinds' increment hooks, then the solution
// re-read; an all-zero increment (a NaN counts as non-zero) runs the new-solution pipeline instead.
void PostNewIncrementLocalPipeline(entt::registry& registry, entt::entity island, ConstSolutionView increment,
                                   SolutionView solution);

// The hooks before the first stage of a step; invalidates the pose-dependent convergence weights.
void PreFirstStageLocalPipeline(entt::registry& registry, const CIslandDescendants& descendants);
// The hooks before every stage; the problem's solution becomes the stage-start state.
void PreStageLocalPipeline(entt::registry& registry, const CIslandDescendants& descendants,
                           SnleProblem<float>& problem);
// The hooks after every stage.
void PostStageLocalPipeline(entt::registry& registry, const CIslandDescendants& descendants);
// The hooks after the last stage: the step-end state from the stage histories.
void PostLastStageLocalPipeline(entt::registry& registry, const CIslandDescendants& descendants);
// While the scene records (TagSceneRecordingEnabled in the registry context): the actors' solved
// state into their CRecordingData, as the context's RecordingParams select.
void RecordingLocalPipeline(entt::registry& registry, const CIslandDescendants& descendants);

// The smallest step history over the actors, plus one for the current step (static and
// history-free actors count 3).
int GetMinNumPreviousSteps(Span<const entt::entity> actors, const entt::registry& registry);
// `method`, with BDF2 and BDF3 lowered to what the island's shortest history allows.
IntegrationMethod GetIslandIntegrationMethod(const entt::registry& registry, const CIslandDescendants& descendants,
                                             IntegrationMethod method);
const TimeIntegratorParams& CreateIslandTimeIntegrationParams(const entt::registry& registry,
                                                              const CIslandDescendants& descendants,
                                                              const IntegrationMethod& method);

// Derived state before an assembly for gradient target `gradTarget`.
void UpdateDerivedStateBeforeAssembly(entt::registry& registry, int32_t gradTarget,
                                      const CIslandDescendants& descendants);
// The assembly callback of an island's problem: every block brought up to date for `params`,
// registered with `problem` and Dirichlet-zeroed.
void AssembleIslandPipeline(entt::registry& registry, entt::entity island, const AssemblyParams& params,
                            SnleProblem<float>& problem);
// One island's assembly in a batch of them.
struct IslandAssembly {
    entt::entity island;
    const CIslandDescendants* descendants;
    AssemblyParams params;
    SnleProblem<float>* problem;
    bool detectionDue = false;  // the pipeline's own
    bool contactIdle = false;   // the pipeline's own
    const CIslandAssemblyInputs* inputs = nullptr;  // the pipeline's own: valid during a solve only
};
// The assembly of each island for its params, as the callback makes it; islands that share no
// actor may come together.
void AssembleIslandsPipeline(entt::registry& registry, Span<IslandAssembly> islands);

// The Newton settings of the island from the scene's solver settings.
NewtonSolverParams CreateIslandNewtonParams(const entt::registry& registry, entt::entity island);
// Constructs the island's problem into `out` (solution callbacks only with `withSolutionCallbacks`),
// gathers the current state and applies the Dirichlet pose values.
void CreateIslandSnleProblem(std::optional<SnleProblem<float>>& out, entt::registry& registry, entt::entity island,
                             const CIslandDescendants& descendants, bool withSolutionCallbacks);
// The problem's solution from the actors' states (entries no actor writes zero), then the
// Dirichlet pose values, which, when there are any, reach the actors through the new-solution
// pipeline.
void SetIslandInitialGuess(SnleProblem<float>& problem, entt::registry& registry, entt::entity island,
                           const CIslandDescendants& descendants);
// One single-stage assembly of the island at its current state, outside a step: the residual when
// `residual` has rows (as many entries as it has) and the DResidual, dense, when `dResidual` has
// rows and columns. The scene's method after the island's fallback must have one stage; an empty
// island or a multi-stage method is a failed check that leaves both outputs as they were.
void AssembleIsland(entt::registry& registry, entt::entity island, const CIslandDescendants& descendants,
                    Matrix<float, -1, 1>& residual, Matrix<float, -1, -1>& dResidual);
// Solves every stage of the step for the island; true when every stage converged.
bool StepIslandNewtonAsync(entt::registry& registry, entt::entity island, const CIslandDescendants& descendants);
// The same for each listed island, with the parts of the islands' steps taken in turn over a few
// islands at a time (the first assemblies of single-stage solves stage by stage over them). The
// islands must share no actor and run single-threaded.
void StepIslandsNewtonAsync(entt::registry& registry, Span<const entt::entity> islands);
// How many islands StepIslandsNewtonAsync takes together: enough for a stage's code to be reused,
// few enough for the islands' data to stay in the caches.
inline constexpr size_t kIslandsSolvedTogether = 16;

// Test switch: an island of one articulated actor and its links takes the passes of every kind, as
// any island, instead of the articulated passes on its actor and links alone.
void SetGeneralChainPasses(entt::registry& registry, bool general);
// Whether the island's step runs the articulated passes on its lone articulated actor and links
// alone: it holds them and nothing else, nothing beyond their kind's own passes acts on them, and
// the test switch is off.
bool IsLoneChainIsland(const entt::registry& registry, const CIslandDescendants& descendants);
// Test switch: with `keep` false, an island's lookups are made anew at every use instead of kept
// from step to step.
void SetKeptIslandLookups(entt::registry& registry, bool keep);
// Counts the changes of the types an island's lookups kept from step to step read (its rigid
// inputs, its lone chain's finding, parts and record), from now on; one thread only.
void WatchKeptIslandLookups(entt::registry& registry);

}  // namespace solver

}  // namespace tavik
