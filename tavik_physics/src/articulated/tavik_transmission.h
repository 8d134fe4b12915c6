#pragma once
// The transmissions of an articulated actor: the component that owns them, the operations that
// add them and drive their actuators (all refusing with a message in the Error record), and their
// part of the actor's assembly.
#include <tavik/error.h>
#include <tavik/span.h>
#include <tavik/transmission_params.h>
#include <tavik_core/articulated_body/transmission.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/solvers/assembly_params.h>

#include <memory>

namespace Typlex {
class TypeInfo;
}

namespace tavik {

class ActorSnle;

// On an articulated actor entity: its transmissions, indexed in the order they were added; none
// is ever removed.
struct CTransmissions {
    DynamicArray<std::unique_ptr<Transmission>> value;

    CTransmissions() = default;
    CTransmissions(CTransmissions&&) = default;
    CTransmissions& operator=(CTransmissions&&) = default;
    CTransmissions(const CTransmissions&) = delete;
    CTransmissions& operator=(const CTransmissions&) = delete;
};

// Beside CTransmissions, the actuators' state variables as scene state captures them: one value per
// transmission, 1 in `attached` where an actuator holds it. The transmission operations keep it
// equal to the actuators; a restore writes it back into them.
struct CTransmissionActuatorStates {
    DynamicArray<float> values;
    DynamicArray<int32_t> attached;

    // "tavik::CTransmissionActuatorStates": the fields in this order; captured with the scene state.
    static const Typlex::TypeInfo* GetTypeInfo();
};

namespace transmission {

// Each takes the actor's registry and entity first and the error record last, and returns its
// failure value (-1, 0 or nothing) when the error is set, on entry or on the way.
int AddLinearTransmission(entt::registry& registry, entt::entity entity,
                          const experimental::LinearTransmissionParams& params, Error& error);
int AddSpatialTendon(entt::registry& registry, entt::entity entity, const experimental::SpatialTendonParams& params,
                     Error& error);
void AttachDisplacementControlActuator(entt::registry& registry, entt::entity entity, int index,
                                       const experimental::DisplacementControlActuatorParams& params, Error& error);
void AttachForceControlActuator(entt::registry& registry, entt::entity entity, int index,
                                const experimental::ForceControlActuatorParams& params, Error& error);
void AttachMcKibbenActuator(entt::registry& registry, entt::entity entity, int index,
                            const experimental::McKibbenActuatorParams& params, Error& error);
void SetTransmissionActuatorStateVariables(entt::registry& registry, entt::entity entity, int index,
                                           Span<const float> values, Error& error);
void GetTransmissionActuatorStateVariables(const entt::registry& registry, entt::entity entity, int index,
                                           Span<float> out, Error& error);
int GetNumTransmissionActuatorStateVariables(const entt::registry& registry, entt::entity entity, int index,
                                             Error& error);
// x at the actor's current reduced pose (the link frames recomputed from it).
float GetTransmissionDisplacement(const entt::registry& registry, entt::entity entity, int index, Error& error);
// dx/dq from the link frames and Jacobian of the last update of the current state; `out` holds
// one value per DoF of the actor.
void GetTransmissionDisplacementJacobian(const entt::registry& registry, entt::entity entity, int index,
                                         Span<float> out, Error& error);

// The transmission at `index`, or null with the error.
const Transmission* GetTransmission(const entt::registry& registry, entt::entity entity, int index, Error& error);

// Gives a new articulated actor its empty transmission list and captured actuator states.
void EmplaceTransmissions(entt::registry& registry, entt::entity entity);
// Registers CTransmissionActuatorStates and the restore of the actuators from it.
void InitializeOnce(entt::registry& registry);

}  // namespace transmission

namespace articulated::compound {

struct ActorComponents;

// Adds every transmission of the actor of components `c` (its transmissions not null), in order,
// to its objective, reduced residual and dense reduced Hessian: for the current state (gradient
// target 0), the residual by the stage-start state (target 1), the objective alone for the other
// targets.
void AssembleTransmissionForces(const AssemblyParams& params, const ActorComponents& c, ActorSnle& snle);

}  // namespace articulated::compound

}  // namespace tavik
