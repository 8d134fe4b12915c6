#pragma once
// What a step does to a rigid actor's own state: the velocity formulas and the per-entity hooks
// that the step pipelines call, in the order of the step. The solver works on the centre-of-mass
// pose (CRigidState); the actor frame (CRootTransform) follows it through the centre of mass.
#include "world/tavik_common_components.h"
#include "ecs/tavik_ecs_system_params.h"
#include "world/tavik_recording_data.h"
#include "rigid/tavik_rigid_components.h"
#include "world/tavik_simulation.h"

#include <tavik_core/articulated_body/body_state.h>
#include <tavik_core/integration/integration_utils.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>
#include <tavik/span.h>
#include <cstring>
#include <numbers>

namespace tavik::rigid {

// The largest turn a stage carries, rad: the inertia sees a stage's turn through its rotation
// alone (step/tavik_turn_bound.h), and a Newton increment turns a body no further.
inline constexpr double kMaxTurnPerStage = std::numbers::pi / 2;

using PoseView = Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
using ConstPoseView = Matrix<const float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
// The filter of the hooks: rigid actors that are not links of an articulated actor.
using OwnRigid = entt::get_t<TagRigidActor>;
using NotLink = entt::exclude_t<TagArticulatedLinkActor>;

// ---- velocities -----------------------------------------------------------------------------

// Brings the velocity history to the new step, from the previous step's velocity, and writes the
// step's start velocity and sizes its stages.
void ComputeVelocityAtStepStart(const CTimeIntegratorState& state, const CRigidVel<TimeStep::Previous>& previous,
                                CIntegrationRigidVels& history, CRigidVelStep& step);
// The stage-start weights over the step start and the stages solved.
void ComputeVelocityAtStageStart(const CTimeIntegratorState& state, const CRigidVelStep& step,
                                 CRigidVel<TimeStep::StageStart>& out);
// Finite difference over the stage: vcom = (t - t0)/h, and with M = R(q)·R(q0)^T, omega = ax(M)/h
// and vsym = (I - (M + M^T)/2)/h, the antisymmetric and symmetric parts of (R - R0)·R^T/h, M read
// in double (ReadStageTurn). What `rounded` holds of the stage's move is put back: lost / h into
// vcom, and M taken from its lost turn on the left of R(q): the move the solve made, not its
// rounded trace.
void ComputeVelocityAtStageEnd(const CTimeIntegratorState& state, const CRigidState<TimeStep::StageStart>& stageStart,
                               const CRigidState<TimeStep::Current>& current, CRigidVel<TimeStep::Current>& out,
                               const CRigidRoundedMove& rounded = {});
// The step-end weights over the step start and the stages.
void ComputeVelocityAtTimeStepEnd(const CTimeIntegratorState& state, const CRigidVelStep& step,
                                  CRigidVel<TimeStep::Current>& out);
// vsym = e·(I - n n^T) with e = (sqrt(max(1 - |omega|²h², 0)) - 1)/h and n along omega: the
// symmetric part that makes I + h·V a rotation. Clears the flag; vcom and omega are kept.
void RebuildVSym(float h, RigidBodyVel& velocity);
// The velocity of a turn at the rate omega over h, as the stage end would find it: with θ = |omega| h
// and n along omega, omega := sin(θ)/h n and vsym := -(1 - cos θ)/h (I - n n^T), so that I + h·V is
// that turn. RebuildVSym reads omega as sin(θ)/h instead, which holds no turn past a right angle
// (|omega| h above 1 is clamped to one). Clears the flag; vcom is kept.
void RebuildVSymOfRate(float h, RigidBodyVel& velocity);
// The rate of the turn a velocity holds over h: omega is sin(θ)/h along the axis and the trace of
// vsym ±2 (1 - cos θ)/h (a stage end's positive, a rebuilt one's negative), so the turn θ is read
// whole up to half a turn; omega scaled to θ/h.
NdArray<float, 3> RateOfTurn(float h, const RigidBodyVel& velocity);
// Whether a step of `state`'s method ends on its one stage's velocity, whose angular part is then
// the sine of the stage's turn over h.
bool EndsOnItsStage(const CTimeIntegratorState& state);
// Before a step of `h`: a clean velocity that a backward Euler step of `hBefore` ended on (`state`,
// as that step left it, tells the method), carried to h as a turn at the rate it held (RateOfTurn
// over hBefore), held as a stage end holds its turn over h. Read over another h as it stood, the
// sine of the last turn is another rate, and the inertia term keeps that: a spin under Newton-Euler
// inertia on steps alternating 15 and 5 ms lost 0.33% of its rate in 1 s at 10 rad/s and 32% at
// 100; steps drawn from 4 to 20 ms gained 0.06% at 10. Other methods, a flag of 1 and equal steps
// are left alone.
void CarryTurnToStep(const CTimeIntegratorState& state, float hBefore, float h, RigidBodyVel& velocity);
// The angular velocity the getters read of a step-end `velocity`: the rate of the stage's turn
// (RateOfTurn) where the step ends on its one stage's velocity and vsym is clean, omega itself
// elsewhere (the stages' combined omega, or a rate set from outside).
NdArray<float, 3> StepEndRate(const CTimeIntegratorState& state, const RigidBodyVel& velocity);
// Whether that turn is past a right angle (its cosine negative), or not a number; no arc function.
bool TurnsPastRightAngle(float h, const RigidBodyVel& velocity);
// Whether vsym is to be rebuilt: the flag byte is exactly 1 (read as a byte, so that any other
// value a caller left in it counts as clean).
inline bool IsVSymDirty(const RigidBodyVel& velocity) {
    unsigned char flag;
    static_assert(sizeof(flag) == sizeof(velocity.isVSymDirty));
    std::memcpy(&flag, &velocity.isVSymDirty, 1);
    return flag == 1;
}

// ---- hooks, in the order of a step ----------------------------------------------------------

// Scene pre-step: rebuilds vsym of a velocity set from outside the step (flag byte exactly 1).
void UpdateVSym(entt::get_t<TagRigidActor>, ecs::CtxGlobal<const CSceneTime> time, CRigidVel<TimeStep::Current>& velocity);
// Scene pre-step: the current state becomes the previous one; the current velocity starts at zero.
void EntityIncrementStep(OwnRigid, NotLink, const CRigidState<TimeStep::Current>& pose,
                         CRigidVel<TimeStep::Current>& velocity,
                         CRigidState<TimeStep::Previous>& previousPose,
                         CRigidVel<TimeStep::Previous>& previousVelocity);
// Island pre-step of its rigid actors: the user's pose conditions (CDofPositionsBC) become each
// one's step Dirichlet set, which is emptied (storage kept) when there are none.
void PreStepRigidActors(entt::registry& registry, Span<const entt::entity> actors);
// The same for any actor with a CDirichletBC<float>, whatever its kind.
void ApplyDofPositionsBC(entt::registry& registry, entt::entity e);
// The same from the actor's components at hand: `positions` null when it has none.
void ApplyDofPositionsBC(const CDofPositionsBC* positions, CDirichletBC<float>& dirichlet);
// Solution gather: translation, then the quaternion (x, y, z, w), into the actor's 7 entries.
void EntityGetSolution(PoseView solution, const CRigidState<TimeStep::Current>& pose);
// Before the first stage: both histories brought to the new step.
void EntityPreFirstStage(OwnRigid, NotLink, const CTimeIntegratorState& state,
                         const CRigidState<TimeStep::Previous>& previousPose,
                         const CRigidVel<TimeStep::Previous>& previousVelocity, CIntegrationRigidStates& poses,
                         CIntegrationRigidVels& velocities, CRigidPoseStep& poseStep,
                         CRigidVelStep& velocityStep);
// Newton, after a new solution: the pose from the actor's 7 entries of the island's `solution`.
void EntityPostNewSolution(ConstPoseView solution, OwnRigid, NotLink, const CDofOffset& offset,
                           const CRigidBodyInertia& inertia, CRigidState<TimeStep::Current>& pose, CRootTransform& root,
                           CRigidRoundedMove& rounded);
// Newton, after an increment: t += dt, q = normalise(exp(dphi) ⊗ q) from the previous `solution`,
// the whole increment shortened to a turn of kMaxTurnPerStage where it turns further, then the
// Dirichlet pose entries are put back.
void EntityPostNewIncrement(ConstPoseView solution, ConstPoseView increment, OwnRigid, NotLink,
                            const CDofOffset& offset, const CRigidBodyInertia& inertia,
                            const CDirichletBC<float>& dirichlet, CRigidState<TimeStep::Current>& pose,
                            CRootTransform& root, CRigidRoundedMove& rounded);
// sin and cos of half of a rotation angle, in double and rounded to float: by their series up to a
// half angle of 1/8 (the increments and stage turns of a step), whose error is far below a double's
// rounding, so the floats are those std::sin and std::cos give; beyond it by those.
void HalfAngleSinCos(float theta, float& sine, float& cosine);
// The series of HalfAngleSinCos at the half angle x (|x| <= 1/8), in double or in lanes of doubles.
template <typename T>
void HalfAngleSeries(T x, T& sine, T& cosine) {
    // the first omitted terms, x^13/13! and x^14/14!, stay below 1e-21 of the value
    const T x2 = x * x;
    const T s5 = T(1.0 / 362880) + x2 * T(-1.0 / 39916800);
    const T s = T(1.0) + x2 * (T(-1.0 / 6) + x2 * (T(1.0 / 120) + x2 * (T(-1.0 / 5040) + x2 * s5)));
    const T c5 = T(1.0 / 40320) + x2 * (T(-1.0 / 3628800) + x2 * T(1.0 / 479001600));
    const T c = T(1.0) + x2 * (T(-0.5) + x2 * (T(1.0 / 24) + x2 * (T(-1.0 / 720) + x2 * c5)));
    sine = x * s;
    cosine = c;
}
// The pose p = (t, q) moved by d: (t + d[0..2], normalise(exp(d[3..5]) ⊗ q)), the Dirichlet pose
// entries put back, into the current pose and frame; what the pose's rounding left out of d into
// `rounded` (nothing for the entries a pose condition set).
void MoveTo(const float* p, const float* d, const CRigidBodyInertia& inertia, const CDirichletBC<float>& dirichlet,
            CRigidState<TimeStep::Current>& pose, CRootTransform& root, CRigidRoundedMove& rounded);
// What the first iterate carries the stage-start pose by, into d: the stage-start velocity over
// the stage (v h, then omega h); false for a body slower than 1 mm/s and 0.01 rad/s, or a stage of
// no length.
// m/s and rad/s below which a body's stage starts from its stage-start pose
inline constexpr float kRestingSpeed = 0.001f;
inline constexpr float kRestingTurn = 0.01f;
bool CarriedDisplacement(const CTimeIntegratorState& state, const CRigidVel<TimeStep::StageStart>& stageVelocity,
                         float d[6]);
// Before each stage: the stage-start pose, frame and velocity from the histories.
// The first iterate of a stage's solve: the stage-start pose carried on by the stage-start
// velocity over the stage (t += v h, q = exp(omega h) ⊗ q), the Dirichlet pose entries put back;
// a body slower than 1 mm/s and 0.01 rad/s keeps its pose.
// Started from the stage-start pose instead, a sliding contact's regularized friction is linearized
// where it sticks, and the first Newton steps turn the body about its contact instead of sliding it.
void EntityPredictPose(OwnRigid, NotLink, const CTimeIntegratorState& state, const CRigidBodyInertia& inertia,
                       const CDirichletBC<float>& dirichlet, const CRigidState<TimeStep::StageStart>& stagePose,
                       const CRigidVel<TimeStep::StageStart>& stageVelocity, CRigidState<TimeStep::Current>& pose,
                       CRootTransform& root, CRigidRoundedMove& rounded);
void EntityPreStage(OwnRigid, NotLink, const CRigidBodyInertia& inertia, const CTimeIntegratorState& state,
                    CRigidPoseStep& poses, CRigidVelStep& velocities,
                    CRigidState<TimeStep::StageStart>& stagePose, CRigidVel<TimeStep::StageStart>& stageVelocity,
                    CRootTransform& root);
// After each stage: the stage-end velocity; a diverged stage falls back to the previous step's
// end pose at rest; the pose and velocity are stored as this stage's entries of the histories.
void EntityPostStage(OwnRigid, NotLink, const CConvergenceStatus& status, const CTimeIntegratorState& state,
                     const CRigidBodyInertia& inertia, const CRigidState<TimeStep::Previous>& previousPose,
                     const CRigidState<TimeStep::StageStart>& stagePose, CRootTransform& root,
                     CRigidState<TimeStep::Current>& pose, CRigidVel<TimeStep::Current>& velocity,
                     CRigidPoseStep& poses, CRigidVelStep& velocities, CRigidRoundedMove& rounded);
// After the last stage: the step-end pose, frame and velocity from the histories.
void EntityPostLastStage(OwnRigid, NotLink, const CRigidBodyInertia& inertia, const CTimeIntegratorState& state,
                         CRigidPoseStep& poses, CRigidVelStep& velocities,
                         CRigidState<TimeStep::Current>& pose, CRigidVel<TimeStep::Current>& velocity,
                         CRootTransform& root);
// While recording, after the step: "translationCom" (3), "rotationCom" (x, y, z, w), "vcom" (3),
// "omega" (3) and "vsym" (the full symmetric 3 x 3, row by row) as float attributes.
void RecordState(entt::get_t<TagRigidActor>, const CRigidState<TimeStep::Current>& pose,
                 const CRigidVel<TimeStep::Current>& velocity, CRecordingData& record);

// Backward pass: the rotational gradient g at the actor's DOFs becomes g^T·J(phi), J the left
// Jacobian of the rotation at the rotation vector phi of `input`; translations are untouched.
void TransportGradient(ConstPoseView input, PoseView gradient, const CDofOffset& offset);

}  // namespace tavik::rigid
