#pragma once
// The dense step Jacobian of rigid scenes, the forward-mode counterpart of back-propagation: per
// island the implicit-function derivative -H^-1 dR/dq0 of the step's result by its start, and
// per actor the derivative of the island state by the actor's derived state; then the
// derived-state path shifted and projected into the scene-level matrices. Rows and columns are
// indexed by CSceneStateOffset plus the DoF.
#include <tavik/error.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>

namespace tavik {

using StepJacobianView = Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;

// J := 0, then each island's blocks; a singular island system sets "Singular island system in
// GetStepJacobian" and stops. The registry holds the step's end state with its start as history.
// In a differentiable scene each island's CIslandBackPropSolverStats says whether its step
// equations are differentiable at the scale of float differences (one probing product).
void StepJacobianSolve(entt::registry& registry, StepJacobianView J, Error& error);
// P := 0; J gains the shifted derived-state path and P receives the projected one. The registry
// holds the step's start state with the step before as history.
void StepJacobianShiftAndProject(entt::registry& registry, StepJacobianView J, StepJacobianView P);

}  // namespace tavik
