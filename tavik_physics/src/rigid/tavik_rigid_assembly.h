#pragma once
// A rigid actor's block of its island's nonlinear system: gravity, inertia and external forces
// over the stage and one-way contact against static colliders, written once into its CActorSnle;
// two-way contact goes through the island's contact assembly.
#include "world/tavik_query_components.h"
#include "contact/tavik_active_collisions.h"
#include "contact/tavik_contact_pair_params.h"
#include "ecs/tavik_ecs_system_params.h"
#include "rigid/tavik_rigid_components.h"
#include "world/tavik_scene_components.h"
#include "world/tavik_simulation.h"

#include <tavik/nd_array.h>
#include <tavik_core/articulated_body/body_state.h>
#include <tavik_core/integration/integration_bundle.h>
#include <tavik_core/integration/integration_utils.h>
#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/solvers/assembly_params.h>

namespace tavik::rigid {

// One-way contact (targets 0 and 1, with TagUseContact and Async pairs), then gravity, inertia
// and external forces. Gradient target 0 assembles everything; 1 and 2 the inertia derivatives of the backward pass;
// 3 and 4 nothing but an empty residual. The objective is set, not added.
void EntityAssemble(const AssemblyParams& params, entt::get_t<TagRigidActor>, ecs::OptionalTag<TagUseGravity> useGravity,
                    ecs::OptionalTag<TagUseInertia> useInertia,
                    ecs::OptionalTag<TagUseNewtonEulerInertia> useNewtonEuler,
                    ecs::CtxGlobal<const CSceneGravity> gravity, const CTimeIntegratorState& integrator,
                    const CRigidState<TimeStep::Current>& pose, const CRigidState<TimeStep::StageStart>& stagePose,
                    const CRigidVel<TimeStep::StageStart>& stageVelocity, const CRigidBodyInertia& inertia,
                    const CExternalForces& forces, CActorSnle& snle, entt::entity entity,
                    ecs::OptionalTag<TagUseContact> useContact, ecs::OptionalTag<TagQueryActiveContacts> queryContacts,
                    ContactResponseRead read, ecs::CtxGlobal<const CSimulationParams> simulation,
                    const CContactSamples<TimeStep::Current>* samples,
                    CActiveCollisions<ContactType::Async, TimeStep::Current>* activeCollisions);

// Adds the symmetric 3x3 block H at (3, 3) of `hessian`: unchanged when its leading minors are
// positive, else rebuilt from its eigenvalues clamped to at least 2^-23.
void AddProjectedRotationalBlock(const NdArray<float, 6, 6>& block, NdArray<float, 6, 6>& hessian);

}  // namespace tavik::rigid
