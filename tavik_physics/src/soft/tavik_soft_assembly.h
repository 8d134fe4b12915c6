#pragma once
// A soft actor's body terms in its block of the island system: elastic stress, gravity, inertia,
// mass damping and stiffness damping of one implicit stage. The Hessian starts as a multiple of
// the consistent mass (the exact Hessian of the two mass terms); one batched element operation
// adds everything else over the tetrahedra.
#include "world/tavik_discretization_components.h"
#include "ecs/tavik_ecs_system_params.h"
#include "world/tavik_common_components.h"
#include "world/tavik_scene_components.h"
#include "world/tavik_simulation.h"
#include "soft/tavik_soft_components.h"
#include "soft/tavik_soft_material.h"
#include "soft/tavik_soft_recentering.h"
#include "rom/tavik_rom_jacobian.h"

#include <tavik_core/elements/fem_discretization.h>
#include <tavik_core/integration/integration_utils.h>
#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/solvers/assembly_params.h>

namespace tavik::soft {

using Tet1 = tetrahedral::Pk3DElement<1, 1>;
using Tet4 = tetrahedral::Pk3DElement<1, 4>;

// The terms the actor's tags ask for and CSkinnedEnergy does not take over; nothing at all (the
// block left as it is) without any, or for a reduced-order actor projected element by element.
void AssembleBody(const AssemblyParams& params, entt::get_t<TagSoftActor>, ecs::CtxGlobal<const CSceneGravity> gravity,
                  ecs::OptionalTag<TagUseGravity> useGravity, ecs::OptionalTag<TagUseInertia> useInertia,
                  ecs::OptionalTag<TagUseStress> useStress, const CSkinnedEnergy& skinned, const CLocal2GlobalMap& map,
                  const CNodalBasedStructure& structure, const FemDiscretization<Tet1>& stressElements,
                  const FemDiscretization<Tet4>& massElements, const CRootTransform& root,
                  const CSoftMaterialParams& material, const CTimeIntegratorState& state,
                  const DisplacementSlice<TimeStep::Current>& u, const DisplacementSlice<TimeStep::StageStart>& us,
                  const VelocitySlice<TimeStep::StageStart>& vs, const CMassMatrix& mass, CActorSnle& snle,
                  const CActiveVolumeElements* active, ecs::OptionalTag<TagRomActor> rom,
                  const CRomProjectionStrategy* romStrategy);

// The coefficient of the mass in a soft body's Hessian: 1/h^2 + rM (rM = alpha / h, the mass
// damping) with inertia at the stage step h, 0 without.
float InertiaCoefficient(bool useInertia, const CSoftMaterialParams& material, float h);

// The work of AssembleBody for the given terms: objective and residual reset when requested, the
// Hessian set to (1/h^2 + rM) M with inertia (exact zeros without), then the element terms added.
// A residual of the mass terms alone (no stress, no active subset, no objective asked for) is M
// times one vector instead (tavik_soft_mass_terms.h), equal to the element terms within rounding.
// Gravity is turned into the actor frame by the transposed rotation of `worldFromLocal`.
void AssembleBodyImpl(const AssemblyParams& params, const NdArray<float, 3>& gravity, bool useGravity, bool useInertia,
                      bool useStress, const CLocal2GlobalMap& map, const CNodalBasedStructure& structure,
                      const FemDiscretization<Tet1>& stressElements, const FemDiscretization<Tet4>& massElements,
                      const TransformRT& worldFromLocal, const CSoftMaterialParams& material,
                      const CTimeIntegratorState& state, ConstVectorView u, ConstVectorView us, ConstVectorView vs,
                      const CMassMatrix& mass, ActorSnle& snle, const CActiveVolumeElements* active);

}  // namespace tavik::soft
