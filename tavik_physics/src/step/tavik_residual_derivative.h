#pragma once
// Directional derivatives of an island's step equations by central differences: the residual
// that the island assembly produces for one gradient target, differentiated along a vector in
// the island state. The adjoint solve uses target 0 as its Hessian product and targets 1 to 4
// to turn the adjoint vector into gradients; nothing here is differentiated analytically.
#include <tavik_core/ecs/registry.h>
#include <tavik_core/solvers/snle_problem.h>

#include <cstdint>

namespace tavik {

// out := D_k v = (R_k(q + h v) - R_k(q - h v)) / 2h, q the solution of `problem` (the island
// state), + the actors' own increment rule, R_k the residual assembled for gradient target k
// (its first out.Rows() entries, zero past its end), h chosen so that |h v| = sqrt(n) fdEpsilon.
// An all-zero v gives zeros without assembling. The problem's assembly function is replaced and
// its solution restored; the island's actors are left at the last perturbed state. With
// fdCheck, differences at twice and half the step that stray more than 1% clear the island's
// fdStable.
void ResidualDirectionalDerivative(entt::registry& registry, entt::entity island, int32_t gradientTarget,
                                   SnleProblem<float>& problem, SnleProblem<float>::ConstVectorView v,
                                   SnleProblem<float>::VectorView out);

}  // namespace tavik
