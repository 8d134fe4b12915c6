#pragma once
// The part of a rigid body's post-stage hook after its stage-end velocity: callers that form the
// velocity of many bodies at once run it per body.
#include "rigid/tavik_rigid_components.h"
#include "world/tavik_common_components.h"

#include <tavik_core/articulated_body/body_state.h>
#include <tavik_core/integration/integration_utils.h>

namespace tavik::rigid {

// A diverged stage falls back to the previous step's end pose at rest; the pose and `velocity`
// (the stage-end velocity) are stored as this stage's entries of the histories.
void StoreStageEnd(const CConvergenceStatus& status, const CTimeIntegratorState& state,
                   const CRigidBodyInertia& inertia, const CRigidState<TimeStep::Previous>& previousPose,
                   CRootTransform& root, CRigidState<TimeStep::Current>& pose, CRigidVel<TimeStep::Current>& velocity,
                   CIntegrationRigidStates& poses, CIntegrationRigidVels& velocities);

}  // namespace tavik::rigid
