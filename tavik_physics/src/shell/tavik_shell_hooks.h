#pragma once
// What a step does to a shell's own state. A shell's displacements and velocities move through a
// step exactly as a soft body's do (three values per node, in the actor's frame), so each hook is
// the soft one run on a shell entity.
#include "shell/tavik_shell_components.h"
#include "soft/tavik_soft_hooks.h"

namespace tavik::shell {

using OwnShell = entt::get_t<TagShellActor>;
using SolutionView = soft::SolutionView;

void EntityIncrementStep(OwnShell, const DisplacementSlice<TimeStep::Current>& x, VelocitySlice<TimeStep::Current>& v,
                         DisplacementSlice<TimeStep::Previous>& xPrev, VelocitySlice<TimeStep::Previous>& vPrev);
void EntityPreFirstStage(OwnShell, const CTimeIntegratorState& state, const DisplacementSlice<TimeStep::Previous>& xPrev,
                         const VelocitySlice<TimeStep::Previous>& vPrev, CIntegrationDisplacementSlices& displacements,
                         CIntegrationVelocitySlices<DisplacementLayer::Default>& velocities,
                         CDisplacementStep& displacementStep, CVelocityStep<DisplacementLayer::Default>& velocityStep);
void EntityPreStage(OwnShell, const CTimeIntegratorState& state, CDisplacementStep& displacements,
                    CVelocityStep<DisplacementLayer::Default>& velocities,
                    DisplacementSlice<TimeStep::StageStart>& xs, VelocitySlice<TimeStep::StageStart>& vs);
void EntityPostStage(OwnShell, const CConvergenceStatus& status, const CTimeIntegratorState& state,
                     const DisplacementSlice<TimeStep::StageStart>& xs, DisplacementSlice<TimeStep::Current>& x,
                     VelocitySlice<TimeStep::Current>& v, CDisplacementStep& displacements,
                     CVelocityStep<DisplacementLayer::Default>& velocities);
void EntityPostLastStage(OwnShell, const CTimeIntegratorState& state, CDisplacementStep& displacements,
                         CVelocityStep<DisplacementLayer::Default>& velocities,
                         DisplacementSlice<TimeStep::Current>& x, VelocitySlice<TimeStep::Current>& v);
void EntityPostNewSolution(ConstVectorView solution, OwnShell, const CDofOffset& offset, const CActorDofInfo& info,
                           DisplacementSlice<TimeStep::Current>& x);
void EntityPostNewIncrement(ConstVectorView solution, ConstVectorView increment, OwnShell, const CDofOffset& offset,
                            const CActorDofInfo& info, DisplacementSlice<TimeStep::Current>& x);

}  // namespace tavik::shell
