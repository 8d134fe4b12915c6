/*
 * Adapts the time-stepping hooks of soft bodies to shells. Each function takes the shell's own
 * filter as an unnamed argument and forwards its components unchanged to the soft hook of the same
 * name, so both kinds of actor share one integration scheme. No state is kept here, and a change
 * to a soft hook reaches shells as well.
 */
#include "shell/tavik_shell_hooks.h"

namespace tavik::shell {

void EntityIncrementStep(OwnShell, const DisplacementSlice<TimeStep::Current>& x, VelocitySlice<TimeStep::Current>& v,
                         DisplacementSlice<TimeStep::Previous>& xPrev, VelocitySlice<TimeStep::Previous>& vPrev) {
    // The two empty braces stand in for the soft hook's own filter arguments, whose values carry
    // nothing from the shell.
    soft::EntityIncrementStep({}, {}, x, v, xPrev, vPrev);
}

void EntityPreFirstStage(OwnShell, const CTimeIntegratorState& state, const DisplacementSlice<TimeStep::Previous>& xPrev,
                         const VelocitySlice<TimeStep::Previous>& vPrev, CIntegrationDisplacementSlices& displacements,
                         CIntegrationVelocitySlices<DisplacementLayer::Default>& velocities,
                         CDisplacementStep& displacementStep, CVelocityStep<DisplacementLayer::Default>& velocityStep) {
    // The previous state is read-only here; the integration slices and both step records are open
    // to change.
    soft::EntityPreFirstStage({}, {}, state, xPrev, vPrev, displacements, velocities, displacementStep, velocityStep);
}

void EntityPreStage(OwnShell, const CTimeIntegratorState& state, CDisplacementStep& displacements,
                    CVelocityStep<DisplacementLayer::Default>& velocities,
                    DisplacementSlice<TimeStep::StageStart>& xs, VelocitySlice<TimeStep::StageStart>& vs) {
    // Stage-start displacement and velocity are outputs at this point, and EntityPostStage later
    // receives that displacement as read-only input.
    soft::EntityPreStage({}, {}, state, displacements, velocities, xs, vs);
}

void EntityPostStage(OwnShell, const CConvergenceStatus& status, const CTimeIntegratorState& state,
                     const DisplacementSlice<TimeStep::StageStart>& xs, DisplacementSlice<TimeStep::Current>& x,
                     VelocitySlice<TimeStep::Current>& v, CDisplacementStep& displacements,
                     CVelocityStep<DisplacementLayer::Default>& velocities) {
    soft::EntityPostStage({}, {}, status, state, xs, x, v, displacements, velocities);
}

void EntityPostLastStage(OwnShell, const CTimeIntegratorState& state, CDisplacementStep& displacements,
                         CVelocityStep<DisplacementLayer::Default>& velocities,
                         DisplacementSlice<TimeStep::Current>& x, VelocitySlice<TimeStep::Current>& v) {
    soft::EntityPostLastStage({}, {}, state, displacements, velocities, x, v);
}

void EntityPostNewSolution(ConstVectorView solution, OwnShell, const CDofOffset& offset, const CActorDofInfo& info,
                           DisplacementSlice<TimeStep::Current>& x) {
    // The solver vector comes before the filter placeholders, and the offset and DoF info
    // accompany it. Velocities are not passed, so this hook can update only the displacement.
    soft::EntityPostNewSolution(solution, {}, {}, offset, info, x);
}

void EntityPostNewIncrement(ConstVectorView solution, ConstVectorView increment, OwnShell, const CDofOffset& offset,
                            const CActorDofInfo& info, DisplacementSlice<TimeStep::Current>& x) {
    // Here two solver vectors precede the placeholders; swapping them would still compile, because
    // both have the same type.
    soft::EntityPostNewIncrement(solution, increment, {}, {}, offset, info, x);
}

}  // namespace tavik::shell
