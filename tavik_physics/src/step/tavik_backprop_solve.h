#pragma once
// The adjoint solve of back-propagation through one backward-Euler step: per island, the
// gradient g of the loss with respect to the step's result gives b = -g, H a = b is solved with
// the central-difference Hessian product as operator and the assembled PSD-projected Hessian as
// preconditioner (PCG, MINRES when PCG breaks down, or the Newton solver), and a becomes the
// gradients with respect to the start-of-step state, the derived state, the external forces and
// the pose-controller targets.
#include <tavik_core/ecs/registry.h>
#include <tavik_core/solvers/snle_problem.h>

namespace tavik {

struct CIslandDescendants;

// One task per island, joined before returning; needs a prepared differentiable scene. Each
// island's CIslandBackPropSolverStats is reset first and then written by its solve.
void BackPropagationSolve(entt::registry& registry);

// The per-island body of BackPropagationSolve.
void SolveIslandAdjoint(entt::registry& registry, entt::entity island, const CIslandDescendants& descendants);

// H a = b by PCG with MINRES as fallback, `linearisation` holding the island state the products
// are taken at; writes a and the island's statistics.
void SolveAdjointKrylov(entt::registry& registry, entt::entity island, SnleProblem<float>& linearisation,
                        SnleProblem<float>::ConstVectorView b, SnleProblem<float>::VectorView a);
// The same by the scene's Newton solver on F(a) = H a - b, H applied by central differences and
// the assembled Hessian as its system matrix.
void SolveAdjointNewton(entt::registry& registry, entt::entity island, SnleProblem<float>& linearisation,
                        SnleProblem<float>::ConstVectorView b, SnleProblem<float>::VectorView a);

// The one warning of an island whose finite differences found no agreeing step (its statistics
// say so); n its DoF count.
void WarnUnresolvedDifferences(const entt::registry& registry, entt::entity island, const CIslandDescendants& d, int n);

// The assembled Hessian request of the adjoint solves: DResidual only, PSD-projected, the
// fitted saturation Hessian for contact friction and constraints, gradient target 0.
AssemblyParams AdjointHessianRequest();

}  // namespace tavik
