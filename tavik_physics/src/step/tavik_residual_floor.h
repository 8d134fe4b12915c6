#pragma once
// The magnitudes of the deformable actors' residual entries for the rounding floor of the Newton
// stop test (SnleProblem::actorResidualMagnitudes): estimated from each actor's Hessian when it is
// assembled, and kept for the residual-only assemblies of the same solve.
#include <world/tavik_island.h>

#include <tavik_core/solvers/assembly_params.h>

#include <tavik_core/ecs/registry.h>

namespace tavik {

// For each soft (full-order), shell and rod actor of the island whose Hessian `params` assembled
// at the current state: fullResidualMagnitude = |H| s, s the rounding scale of each DoF: the
// length of the elements around its node (the deformation gradient and the strains are formed to
// float rounding of 1) plus the magnitude of the coordinate the elements read (a soft body's
// displacement, a shell's or rod's node position, a rod's twist over a radian).
void UpdateDeformableResidualMagnitudes(entt::registry& registry, const CIslandDescendants& descendants,
                                        const AssemblyParams& params);

}  // namespace tavik
