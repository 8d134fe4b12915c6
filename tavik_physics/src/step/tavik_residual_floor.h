#pragma once
// The magnitudes of the deformable actors' residual entries for the rounding floor of the Newton
// stop test (SnleProblem::actorResidualMagnitudes): estimated from each actor's Hessian when it is
// assembled, and kept for the residual-only assemblies of the same solve.
#include <world/tavik_island.h>

#include <tavik_core/solvers/assembly_params.h>

#include <tavik_core/ecs/registry.h>

namespace tavik {

// For each soft (full-order), shell and rod actor of the island whose Hessian `params` assembled
// at the current state: fullResidualMagnitude = |H| s (root sum of squares by row), s the rounding
// scale of each DoF, the coordinate the elements read: a shell's node position along that axis, a
// rod's displacement (its twist over a radian), a soft body's displacement plus the extent of the
// elements around its node (its deformation gradient is formed to float rounding of 1). The stop
// test holds these floors entry by entry.
void UpdateDeformableResidualMagnitudes(entt::registry& registry, const CIslandDescendants& descendants,
                                        const AssemblyParams& params);

}  // namespace tavik
