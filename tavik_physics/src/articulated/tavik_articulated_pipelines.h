#pragma once
// Where a step meets articulated actors: the scene pre-step, the island's pre-step, solution
// gather and scatter, the stage pipelines, the Newton updates, the Jacobian update and the
// assembly. `actors` lists compound entities of an island (those without TagArticulatedActor are
// skipped), `links` its rigid entities (those without TagArticulatedLinkActor are skipped); the
// link systems run after the actor systems of the same moment, since they read the full pose.
#include <articulated/tavik_articulated_step.h>
#include <tavik/span.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/solvers/assembly_params.h>

#include <vector>

namespace tavik {
struct CRigidBodyInertia;
}  // namespace tavik

namespace tavik::articulated {

using Entities = Span<const entt::entity>;

// What a link's move with its owner's full pose reads and writes, looked up once.
struct LinkPoseRecord {
    CRigidState<TimeStep::Current>* state = nullptr;  // null for a link welded to the world
    const CArticulatedFullPoseRef* fullPose = nullptr;
    const CDofOffset* offset = nullptr;
    const CRigidBodyInertia* inertia = nullptr;
    CRootTransform* root = nullptr;
    bool operator==(const LinkPoseRecord&) const = default;
};

// Scene pre-step, before the step increments: vsym of joint velocities set from outside.
void UpdateVSymPipeline(entt::registry& registry);
// Scene pre-step, after the other kinds' increments: actors' previous := current, velocities
// zero; the same on the links.
void PreStepPipeline(entt::registry& registry);
// Island pre-step, one per actor: the user's pose conditions become the step's Dirichlet set.
void PreStepArticulatedBodyActorAsync(entt::registry& registry, entt::entity actor);

// The actor's pose slice of the island solution, gathered and scattered.
void GetSolution(const entt::registry& registry, entt::entity actor, PoseView slice);
void SetSolution(entt::registry& registry, entt::entity actor, ConstPoseView slice);

// Before the first stage: the histories brought to the new step.
void PreFirstStagePipeline(entt::registry& registry, Entities actors, Entities links);
// Before each stage: stage-start pose, transforms, full pose and velocities; then the links'.
void PreStagePipeline(entt::registry& registry, Entities actors, Entities links);
// The first iterate of a stage's solve: each actor's stage-start pose carried on by its
// stage-start joint velocities over the stage (on the joints' Lie groups), the Dirichlet entries
// put back, and its kinematics; an actor whose joints all move slower than a rigid body at rest
// keeps its pose, as does one with neither link masses nor joint inertias. Then the links'.
void PredictPosePipeline(entt::registry& registry, Entities actors, Entities links);
// After each stage: stage-end joint velocities, divergence rollback, histories; then the links'.
void PostStagePipeline(entt::registry& registry, Entities actors, Entities links);
// After the last stage: step-end pose and velocities, Jacobian; then the links'.
void PostLastStagePipeline(entt::registry& registry, Entities actors, Entities links);
// Newton: a new island solution, or a new increment from the previous solution.
void PostNewSolutionPipeline(entt::registry& registry, Entities actors, Entities links,
                             ConstPoseView solution);
void PostNewIncrementPipeline(entt::registry& registry, Entities actors, Entities links,
                              ConstPoseView previous, ConstPoseView increment);
// The links' states and frames from their owners' full poses, as the pipelines after a Newton move.
void LinksFromFullPose(Span<const LinkPoseRecord> links);
// Whether `records` are the listed links' (those with TagArticulatedLinkActor, in order, each with
// the components a record names) as found now; allocates nothing.
bool LinkPoseRecordsCurrent(entt::registry& registry, Entities links, Span<const LinkPoseRecord> records);

// Before an assembly of target `gradTarget`: the actors' Jacobians (stage start for 1, current
// otherwise), then the links' columns of them.
void UpdateJacobiansPipeline(entt::registry& registry, int32_t gradTarget, Entities actors, Entities links);
// Every actor's reduced equations, after its links' own assembly.
void AssemblePipeline(entt::registry& registry, const AssemblyParams& params, Entities actors);

}  // namespace tavik::articulated
