#pragma once
// A rigid body in the backward pass of a differentiable scene: its derived state is the step's
// displacement, laid out like its 6 DoFs (translation, then rotation), so that its gradient
// reaches the state at the end of the step unchanged and the state at the start of it negated,
// the rotational part turned back by the rotation over the step.
#include <world/tavik_common_components.h>
#include <world/tavik_differentiable_components.h>

#include <tavik_core/ecs/registry.h>

namespace tavik::rigid {

// state := the first 6 values of the derived-state gradient.
void ProjectDerivedStateGradient(const CDiffContainerDerivedState& derived, CDiffContainerState& state);

// g[0..2] := -g[0..2], g[3..5] := -R^T g[3..5], R the rotation q_c q_p* from the previous to the
// current orientation.
void ShiftDerivedStateGradient(const CRigidState<TimeStep::Current>& current,
                               const CRigidState<TimeStep::Previous>& previous, CDiffContainerDerivedState& derived);

}  // namespace tavik::rigid
