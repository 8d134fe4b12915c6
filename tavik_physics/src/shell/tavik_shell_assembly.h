#pragma once
// A shell's body terms in its block of the island system: inertia, mass damping, gravity,
// membrane and bending energy with stiffness damping, and external forces, for one implicit
// stage. The Hessian starts as (1 / h^2 + cm) times the consistent mass (the exact Hessian of
// the two mass terms); one batched element operation over the stencils adds the rest.
#include "ecs/tavik_ecs_system_params.h"
#include "world/tavik_common_components.h"
#include "world/tavik_scene_components.h"
#include "world/tavik_simulation.h"
#include "shell/tavik_shell_components.h"
#include "shell/tavik_shell_material.h"

#include <tavik_core/elements/fem_discretization.h>
#include <tavik_core/integration/integration_bundle.h>
#include <tavik_core/integration/integration_utils.h>
#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/solvers/assembly_params.h>

namespace tavik::shell {

using ResidualView = Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;

// Resets the requested objective and residual, overwrites the Hessian with the scaled mass, then
// adds the element terms and the external forces.
void AssembleBody(const AssemblyParams& params, entt::get_t<TagShellActor>, ecs::CtxGlobal<const CSceneGravity> gravity,
                  ecs::OptionalTag<TagUseGravity> useGravity, const CLocal2GlobalMap& map,
                  const CNodalBasedStructure& structure, const FemDiscretization<Tri1>& gravityElements,
                  const FemDiscretization<Tri3>& inertiaElements, const CTriangularMesh& mesh,
                  const CRootTransform& root, const CShellMaterialParams& material, const CTimeIntegratorState& state,
                  const DisplacementSlice<TimeStep::Current>& u, const DisplacementSlice<TimeStep::StageStart>& us,
                  const VelocitySlice<TimeStep::StageStart>& vs, const CMassMatrix& mass,
                  const CExternalForces& forces, CActorSnle& snle);

// World forces on single DoFs, applied in the actor frame of `worldFromLocal`: a run of the DoFs
// 3k, 3k + 1, 3k + 2 is one vector on node k, any other DoF a vector along its own axis. The
// objective drops by u_k . f and node k's residual by f (f = R^T times the vector). Either output
// may be null. Every DoF must lie inside `u`.
void AddExternalForces(const CExternalForces& forces, const TransformRT& worldFromLocal, ConstVectorView u,
                       double* objective, ResidualView* residual);

}  // namespace tavik::shell
