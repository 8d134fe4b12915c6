#pragma once
// The magnitudes of the deformable actors' residual entries for the rounding floor of the Newton
// stop test (SnleProblem::actorResidualMagnitudes): estimated from each actor's Hessian when it is
// assembled, and kept for the residual-only assemblies of the same solve.
#include <soft/tavik_soft_components.h>
#include <world/tavik_discretization_components.h>
#include <world/tavik_island.h>

#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/solvers/assembly_params.h>

#include <tavik_core/ecs/registry.h>

#include <vector>

namespace tavik {

// For each soft (full-order), shell and rod actor of the island whose Hessian `params` assembled at
// the current state: fullResidualMagnitude = |H| s (root sum of squares by row), s the rounding
// scale of each DoF, the coordinate the elements read: a shell's node position along that axis, a
// rod's displacement plus its rest edges' extent along that axis (its twist over a radian), a soft
// body's displacement plus the extent of the elements around its node (its deformation gradient is
// formed to float rounding of 1). The stop test holds these floors entry by entry. A reduced-order
// soft body's reduced magnitudes are the state's rounding moved through its Hessian and projected
// onto the modes, with the projection's own terms, sqrt(sum_i (H J)_ij^2 s_i^2 + J_ij^2 r_i^2) for
// mode j; under element-level projection its assembly sums those squares element by element into
// reducedResidualMagnitude, and this takes their roots. On every residual assembly, a soft skinned
// actor's posed terms give its coupling block the magnitudes of their projections onto the soft
// unknowns and the skeleton's coordinates, from the posed Hessian as last assembled (its |H| s
// spread when it is assembled).
void UpdateDeformableResidualMagnitudes(entt::registry& registry, const CIslandDescendants& descendants,
                                        const AssemblyParams& params);

}  // namespace tavik
