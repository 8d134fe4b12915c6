#pragma once
// A rigid actor's block of its island's nonlinear system: gravity, inertia and external forces
// over the stage and one-way contact against static colliders, written once into its CActorSnle;
// two-way contact goes through the island's contact assembly.
#include "world/tavik_query_components.h"
#include "contact/tavik_active_collisions.h"
#include "contact/tavik_contact_pair_params.h"
#include "ecs/tavik_ecs_system_params.h"
#include "rigid/tavik_rigid_components.h"
#include "rigid/tavik_rigid_lanes.h"
#include "world/tavik_scene_components.h"
#include "world/tavik_simulation.h"

#include <tavik/nd_array.h>
#include <tavik_core/articulated_body/body_state.h>
#include <tavik_core/integration/integration_bundle.h>
#include <tavik_core/integration/integration_utils.h>
#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/solvers/assembly_params.h>

#include <tavik/span.h>

#include <array>
#include <vector>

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

// What EntityAssemble reads of one body, looked up once for the assemblies of a
// solve: values stay where they are while no component of these types is added
// or removed, which a solve never does (its islands' tasks share the storages).
struct AssemblyInputs {
    entt::entity entity = entt::null;
    bool useGravity = false;
    bool useInertia = false;
    bool useNewtonEuler = false;
    bool useContact = false;
    bool queryContacts = false;
    const CTimeIntegratorState* integrator = nullptr;
    const CRigidState<TimeStep::Current>* pose = nullptr;
    const CRigidState<TimeStep::StageStart>* stagePose = nullptr;
    const CRigidVel<TimeStep::StageStart>* stageVelocity = nullptr;
    const CRigidBodyInertia* inertia = nullptr;
    const CExternalForces* forces = nullptr;
    CActorSnle* snle = nullptr;
    const CContactSamples<TimeStep::Current>* samples = nullptr;                           // may be null
    CActiveCollisions<ContactType::Async, TimeStep::Current>* activeCollisions = nullptr;  // may be null
    bool operator==(const AssemblyInputs&) const = default;
};

// A solve's bodies, gathered once per stage: the inputs of each listed entity that EntityAssemble
// runs on (a rigid actor with every component it takes by reference), in list order, and those
// whose terms are the lanes' own (the merit inertia with gravity and loads over a stage of finite
// positive length, no contact) in batches of up to eight, each with its stage's terms, which stay
// as they are over the stage's solve.
struct AssemblyGather {
    struct LaneBatch {
        int count = 0;
        std::array<int, lanes::kLanes> bodies{};  // places in `inputs`; spare lanes repeat the first
        lanes::StageTerms terms;
    };
    std::vector<AssemblyInputs> inputs;
    std::vector<LaneBatch> batches;
    std::vector<int> others;  // places in `inputs` of the bodies of no batch
};

// Fills `out` (emptied first) for the listed entities: FindAssemblyInputs, then SetAssemblyBatches.
void GatherAssemblyInputs(entt::registry& registry, Span<const entt::entity> bodies, AssemblyGather& out);
// The inputs of `out` (emptied first) for the listed entities: lookups alone, which stand while no
// component of the types WatchAssemblyInputs watches comes, goes or is replaced.
void FindAssemblyInputs(entt::registry& registry, Span<const entt::entity> bodies, AssemblyGather& out);
// Whether the inputs of `gather` are what FindAssemblyInputs would find now; allocates nothing.
bool AssemblyInputsFound(entt::registry& registry, Span<const entt::entity> bodies, const AssemblyGather& gather);
// The batches and others of `out` (emptied first) from its inputs, with the stage's terms.
void SetAssemblyBatches(const entt::registry& registry, AssemblyGather& out);
// Counts the changes of the types FindAssemblyInputs reads among the island lookups' (see
// ecs::WatchGatherChanges).
void WatchAssemblyInputs(entt::registry& registry);

// EntityAssemble on each gathered body, a long list spread over the workers; a batch's bodies
// through the lanes where the assembly asks for the Newton solve's residual or projected
// derivative without the objective and none of them found contact since the gather, with the same
// bits. False, with nothing assembled, when the registry context lacks the gravity or the
// simulation settings that EntityAssemble reads.
bool AssembleBodies(const AssemblyParams& params, entt::registry& registry, const AssemblyGather& bodies);

// Adds the symmetric 3x3 block H at (3, 3) of `hessian`: unchanged when its leading minors are
// positive, else rebuilt from its eigenvalues clamped to at least 2^-23.
void AddProjectedRotationalBlock(const NdArray<float, 6, 6>& block, NdArray<float, 6, 6>& hessian);

}  // namespace tavik::rigid
