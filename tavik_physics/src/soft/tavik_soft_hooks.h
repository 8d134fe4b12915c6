#pragma once
// What a step does to a soft actor's own state: the per-entity hooks the step pipelines call, in
// the order of a step, the transfer of its displacements in and out of the island's solution, and
// its mass. The solution and increment segments of a soft actor are both its displacements x.
#include "world/tavik_discretization_components.h"
#include "world/tavik_common_components.h"
#include "world/tavik_simulation.h"
#include "soft/tavik_soft_material.h"
#include "soft/tavik_soft_recentering.h"

#include <tavik_core/integration/integration_utils.h>

namespace tavik::soft {

using SolutionView = Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
using OwnSoft = entt::get_t<TagSoftActor>;
using NotRom = entt::exclude_t<TagRomActor>;

// Scene pre-step: x_prev = x, v_prev = v, v = 0; x stays the initial guess.
void EntityIncrementStep(OwnSoft, NotRom, const DisplacementSlice<TimeStep::Current>& x,
                         VelocitySlice<TimeStep::Current>& v, DisplacementSlice<TimeStep::Previous>& xPrev,
                         VelocitySlice<TimeStep::Previous>& vPrev);
// Before the first stage: both histories brought to the new step from x_prev and v_prev.
void EntityPreFirstStage(OwnSoft, NotRom, const CTimeIntegratorState& state,
                         const DisplacementSlice<TimeStep::Previous>& xPrev,
                         const VelocitySlice<TimeStep::Previous>& vPrev, CIntegrationDisplacementSlices& displacements,
                         CIntegrationVelocitySlices<DisplacementLayer::Default>& velocities,
                         CDisplacementStep& displacementStep, CVelocityStep<DisplacementLayer::Default>& velocityStep);
// Before each stage: x_s and v_s from the histories.
void EntityPreStage(OwnSoft, NotRom, const CTimeIntegratorState& state, CDisplacementStep& displacements,
                    CVelocityStep<DisplacementLayer::Default>& velocities,
                    DisplacementSlice<TimeStep::StageStart>& xs, VelocitySlice<TimeStep::StageStart>& vs);
// Whether a node of velocity slice v moves at rigid::kRestingSpeed or faster (a NaN does not).
bool CarriesMotion(const VelocitySlice<TimeStep::StageStart>& v);
// Before a stage's solve, the first iterate of a soft body in contact: x = x_s + h v_s, the
// stage-start displacements carried on at the stage-start velocities, as a rigid body's pose is.
// From x_s a sliding body would start every step's solve at rest on its contacts, their friction
// sticking, and the fitted friction Hessian close the slide's gap a part at a time (a soft cube
// sliding down 35 degrees ended 299 of 300 steps NotConverged at the default budget). What each
// node's velocity carries along -`normal` (the unit mean normal of the body's contacts, pointing
// out of what it touches, in the body's frame; zero: none) is left out, so that a landing is not
// carried into what it lands on. Held entries (Dirichlet poses and DoFs) keep their values. The
// caller carries only bodies that CarriesMotion admits: a resting one keeps x, the better guess of
// a resting contact.
void PredictDisplacement(const CTimeIntegratorState& state, const CDirichletBC<float>& dirichlet,
                         const DisplacementSlice<TimeStep::StageStart>& xs,
                         const VelocitySlice<TimeStep::StageStart>& vs, const NdArray<float, 3>& normal,
                         DisplacementSlice<TimeStep::Current>& x);
// Before a stage's solve, the first iterate of a free soft body that turns: x = x_s + (R - I) q,
// each node's place q about the centre of mass (lumped masses) turned by deformable::TurnOverStep.
// Where no turn is due, or some entry is held, x is left; false then.
bool PredictTurn(const CTimeIntegratorState& state, const CDirichletBC<float>& dirichlet,
                 Span<const NdArray<float, 3>> rest, const CLumpedMassMatrix& lumped,
                 const DisplacementSlice<TimeStep::StageStart>& xs, const VelocitySlice<TimeStep::StageStart>& vs,
                 DisplacementSlice<TimeStep::Current>& x);
// A body's consistent mass: its values in the order of its Hessian's block pattern (`pattern`
// null: none known, the lumped masses stand in).
struct ConsistentMass {
    const BlockSparseMatrix<float, 3>* pattern = nullptr;
    const float* values = nullptr;
};
// The same for a body held still at whole nodes (every held entry a node's three coordinates):
// turned about its held point or hinge line by deformable::TurnAboutHold under `gravity` (in the
// body's frame), weighed by its consistent mass where it is known (the lumped masses give a cube
// hinged on an edge a tenth more inertia about it, and a steel cube, whose solve resolves its turn
// only to its elastic rounding, swung 4.8% slow at 1 ms), its held entries kept. False, x left,
// where the held nodes span a plane, some node is held in part, or no turn is due.
bool PredictTurnAboutHold(const CTimeIntegratorState& state, const CDirichletBC<float>& dirichlet,
                          Span<const NdArray<float, 3>> rest, const CLumpedMassMatrix& lumped,
                          const ConsistentMass& consistent, const NdArray<float, 3>& gravity,
                          const DisplacementSlice<TimeStep::StageStart>& xs,
                          const VelocitySlice<TimeStep::StageStart>& vs, DisplacementSlice<TimeStep::Current>& x);
// After each stage: v = (x - x_s) / h (both zero after a diverged stage), stored as the stage's
// entries of the histories.
void EntityPostStage(OwnSoft, NotRom, const CConvergenceStatus& status, const CTimeIntegratorState& state,
                     const DisplacementSlice<TimeStep::StageStart>& xs, DisplacementSlice<TimeStep::Current>& x,
                     VelocitySlice<TimeStep::Current>& v, CDisplacementStep& displacements,
                     CVelocityStep<DisplacementLayer::Default>& velocities);
// After the last stage: the step's end values of x and v from the histories.
void EntityPostLastStage(OwnSoft, NotRom, const CTimeIntegratorState& state,
                         CDisplacementStep& displacements,
                         CVelocityStep<DisplacementLayer::Default>& velocities,
                         DisplacementSlice<TimeStep::Current>& x, VelocitySlice<TimeStep::Current>& v);
// Newton, after a new solution: x = the actor's posesSize values of `solution` from posesOffset.
void EntityPostNewSolution(ConstVectorView solution, OwnSoft, NotRom, const CDofOffset& offset,
                           const CActorDofInfo& info, DisplacementSlice<TimeStep::Current>& x);
// Newton, after an increment: x = solution segment + increment segment.
void EntityPostNewIncrement(ConstVectorView solution, ConstVectorView increment, OwnSoft, NotRom,
                            const CDofOffset& offset, const CActorDofInfo& info,
                            DisplacementSlice<TimeStep::Current>& x);
// Gather: the first segment.Rows() values of x.
void EntityGetSolution(SolutionView segment, const DisplacementSlice<TimeStep::Current>& x);
// Scatter: x = segment.
void EntitySetSolution(ConstVectorView segment, DisplacementSlice<TimeStep::Current>& x);

// density x rest volume; the entity must be a soft actor.
float GetActorMass(const entt::registry& registry, entt::entity e);

}  // namespace tavik::soft
