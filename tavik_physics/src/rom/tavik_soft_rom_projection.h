#pragma once
// Element-level projection of a reduced-order soft actor: every element's objective, residual and
// Hessian go straight into the reduced system as J_e^T r_e and J_e^T H_e J_e (J_e the 12 rows of the
// reduced-order Jacobian at the element's nodes), so no full-order Hessian is formed. The body
// terms reset and fill the reduced system; one-way contact adds to it.
#include <contact/tavik_active_collisions.h>
#include <contact/tavik_collider_components.h>
#include <contact/tavik_contact_components.h>
#include <contact/tavik_contact_pair_params.h>
#include <contact/tavik_deformable_async_response.h>
#include <ecs/tavik_ecs_system_params.h>
#include <rom/tavik_rom_jacobian.h>
#include <soft/tavik_soft_assembly.h>
#include <soft/tavik_soft_components.h>
#include <soft/tavik_soft_mass.h>
#include <world/tavik_common_components.h>
#include <world/tavik_discretization_components.h>
#include <world/tavik_query_components.h>
#include <world/tavik_scene_components.h>
#include <world/tavik_simulation.h>

#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/solvers/assembly_params.h>

namespace tavik::rom {

// Under element-level projection: the requested parts reset (objective 0, residual 0, Hessian
// 1e-6 I), then stress, gravity and inertia with their damping over the (sampled) tetrahedra. With
// the Hessian (and the rest mesh) it sums the squares of the rounding floor's magnitudes of the
// reduced residual element by element into snle.reducedResidualMagnitude (see
// UpdateDeformableResidualMagnitudes).
void AssembleAndProjectBody(const AssemblyParams& params, entt::get_t<TagSoftActor, TagRomActor>,
                            ecs::CtxGlobal<const CSceneGravity> gravity, ecs::OptionalTag<TagUseGravity> useGravity,
                            ecs::OptionalTag<TagUseInertia> useInertia, ecs::OptionalTag<TagUseStress> useStress,
                            const CSkinnedEnergy& skinned, const CRomProjectionStrategy& strategy,
                            const CLocal2GlobalMap& map, const FemDiscretization<soft::Tet1>& stressElements,
                            const FemDiscretization<soft::Tet4>& massElements, const CRootTransform& root,
                            const CSoftMaterialParams& material, const CTimeIntegratorState& state,
                            const soft::DisplacementSlice<TimeStep::Current>& u,
                            const soft::DisplacementSlice<TimeStep::StageStart>& us,
                            const soft::VelocitySlice<TimeStep::StageStart>& vs,
                            const CSoftPerElementMassMatrix& elementMasses, const CRomJacobian& jacobian,
                            CActorSnle& snle, const CActiveVolumeElements* active, const CSimplicialMesh* mesh,
                            const CRestElementExtents* extents);

// Under element-level projection: the one-way contact response of the samples (as the soft path
// computes it), integrated over the faces that carry one and projected into the reduced system.
void AssembleAndProjectAsyncContact(const AssemblyParams& params, entt::entity entity,
                                    entt::get_t<TagSoftActor, TagRomActor, TagUseContact>,
                                    entt::exclude_t<TagSoftSkinnedActor>,
                                    ecs::OptionalTag<TagQueryActiveContacts> queryActiveContacts,
                                    ecs::CtxGlobal<const CSimulationParams> simulation, ContactResponseRead read,
                                    const CRomProjectionStrategy& strategy, const CFemBoundaryDiscretization& boundary,
                                    const CBoundaryLocal2GlobalMap& map, const CContactSamples<TimeStep::Current>& samples,
                                    const CColliderInfo& collider,
                                    CActiveCollisions<ContactType::Async, TimeStep::Current>& activeCollisions,
                                    const CRootTransform& root, const CTimeIntegratorState& state,
                                    const CRomJacobian& jacobian, CDeformablePointAsyncCollisionsResponse& response,
                                    CActorSnle& snle, const CActiveBoundaryFaces* activeFaces);

}  // namespace tavik::rom
