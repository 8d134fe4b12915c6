#pragma once
// The parts of a rigid body's stage hooks that callers forming the rest for many bodies at once
// (the stage-end velocity, the frames) run per body.
#include "rigid/tavik_rigid_components.h"
#include "world/tavik_common_components.h"

#include <tavik_core/articulated_body/body_state.h>
#include <tavik_core/contact/prev_rigid_velocity.h>
#include <tavik_core/integration/integration_utils.h>

namespace tavik::rigid {

// Before a stage, the stage-start pose and velocity from the histories: the pre-stage hook but for
// the stage-start frame, which callers that form it for many bodies at once set themselves.
void StageStartState(const CTimeIntegratorState& state, CRigidPoseStep& poses,
                     CRigidVelStep& velocities, CRigidState<TimeStep::StageStart>& stagePose,
                     CRigidVel<TimeStep::StageStart>& stageVelocity);
// After the last stage, the step-end pose and velocity from the histories: the post-last-stage hook
// but for the frame.
void StepEndState(const CTimeIntegratorState& state, CRigidPoseStep& poses, CRigidVelStep& velocities,
                  CRigidState<TimeStep::Current>& pose, CRigidVel<TimeStep::Current>& velocity);
// The step-end velocity kept for the getters, its angular part the rate of the stage's turn where
// the step ends on its one stage's velocity (RateOfTurn), the stages' combined omega elsewhere.
void KeepStepEndVelocity(const CTimeIntegratorState& state, const CRigidVel<TimeStep::Current>& velocity,
                         CPrevRigidVelocity& kept);
// A diverged stage falls back to the previous step's end pose at rest; the pose and `velocity`
// (the stage-end velocity) are stored as this stage's entries of the histories.
void StoreStageEnd(const CConvergenceStatus& status, const CTimeIntegratorState& state,
                   const CRigidBodyInertia& inertia, const CRigidState<TimeStep::Previous>& previousPose,
                   CRootTransform& root, CRigidState<TimeStep::Current>& pose, CRigidVel<TimeStep::Current>& velocity,
                   CRigidPoseStep& poses, CRigidVelStep& velocities);

}  // namespace tavik::rigid
