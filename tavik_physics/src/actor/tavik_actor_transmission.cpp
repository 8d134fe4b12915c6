// The experimental transmission functions of the actor interface: each resolves the actor object
// to its registry and entity and forwards to the transmission operation of the same name.
#include <articulated/tavik_transmission.h>

#include <actor/tavik_actor_articulated.h>
#include <scene/tavik_scene.h>

#include <tavik/actor.h>

namespace tavik {

namespace {

// The registry and entity behind `actor`, or false with "Invalid actor" (null) or "Invalid actor
// implementation"; false without a message when the error was set on entry.
bool Resolve(const Actor* actor, actor::ActorEntity& out, Error& error) {
    // A null actor and an error already set on entry share the exit below: the null case records
    // its message first, then the IsOK test stops both before GetActorEntity sees the pointer.
    if (actor == nullptr) error.SetFirstError("Invalid actor", __FILE__, __LINE__);
    if (!error.IsOK()) return false;
    // GetActorEntity takes a mutable pointer, so the const is cast away here; that lets the const
    // getters and the mutating calls share one Resolve.
    if (!actor::GetActorEntity(const_cast<Actor*>(actor), out)) {
        error.SetFirstError("Invalid actor implementation", __FILE__, __LINE__);
        return false;
    }
    // Only on this path may a caller dereference the registry in `out`, so the result has to be
    // tested before `a.registry` is used.
    return true;
}

}  // namespace

// The pattern of the functions below: enter the scene's gate, resolve the actor, forward. `entry`
// is a local, so it is destroyed only after the forwarded call has produced its value. A refused
// entry and a failed Resolve both give -1 without reaching the transmission operation.
int experimental::AddLinearTransmission(Actor* actor, LinearTransmissionParams const& params, Error& error) {
    // The gate comes before Resolve, so a null actor meets EnterActorScene first and Resolve's own
    // null check second.
    const SceneGate::Entry entry = EnterActorScene(actor, "experimental::AddLinearTransmission", error);
    if (!entry) return -1;
    actor::ActorEntity a;
    return Resolve(actor, a, error) ? transmission::AddLinearTransmission(*a.registry, a.entity, params, error) : -1;
}

int experimental::AddSpatialTendon(Actor* actor, SpatialTendonParams const& params, Error& error) {
    const SceneGate::Entry entry = EnterActorScene(actor, "experimental::AddSpatialTendon", error);
    if (!entry) return -1;
    actor::ActorEntity a;
    return Resolve(actor, a, error) ? transmission::AddSpatialTendon(*a.registry, a.entity, params, error) : -1;
}

// With no return value, a refused entry or a failed Resolve can show only in `error`. `index` and
// `params` go on as given; judging them is left to the forwarded operation.
void experimental::AttachDisplacementControlActuator(Actor* actor, int index,
                                                     DisplacementControlActuatorParams const& params, Error& error) {
    const SceneGate::Entry entry = EnterActorScene(actor, "experimental::AttachDisplacementControlActuator", error);
    if (!entry) return;
    actor::ActorEntity a;
    if (Resolve(actor, a, error))
        transmission::AttachDisplacementControlActuator(*a.registry, a.entity, index, params, error);
}

void experimental::AttachForceControlActuator(Actor* actor, int index, ForceControlActuatorParams const& params,
                                              Error& error) {
    const SceneGate::Entry entry = EnterActorScene(actor, "experimental::AttachForceControlActuator", error);
    if (!entry) return;
    actor::ActorEntity a;
    if (Resolve(actor, a, error)) transmission::AttachForceControlActuator(*a.registry, a.entity, index, params, error);
}

void experimental::AttachMcKibbenActuator(Actor* actor, int index, McKibbenActuatorParams const& params,
                                          Error& error) {
    const SceneGate::Entry entry = EnterActorScene(actor, "experimental::AttachMcKibbenActuator", error);
    if (!entry) return;
    actor::ActorEntity a;
    if (Resolve(actor, a, error)) transmission::AttachMcKibbenActuator(*a.registry, a.entity, index, params, error);
}

// `values` is handed on as a span, so the caller's memory must stay alive and unchanged until the
// call returns.
void experimental::SetTransmissionActuatorStateVariables(Actor* actor, int index, Span<const float> values,
                                                         Error& error) {
    const SceneGate::Entry entry = EnterActorScene(actor, "experimental::SetTransmissionActuatorStateVariables", error);
    if (!entry) return;
    actor::ActorEntity a;
    if (Resolve(actor, a, error))
        transmission::SetTransmissionActuatorStateVariables(*a.registry, a.entity, index, values, error);
}

// The functions that take a const actor use ReadActorScene where the others use EnterActorScene; a
// new getter must keep to that. On an early return nothing in this body writes to `out`.
void experimental::GetTransmissionActuatorStateVariables(Actor const* actor, int index, Span<float> out,
                                                         Error& error) {
    const SceneGate::Entry entry = ReadActorScene(actor, "experimental::GetTransmissionActuatorStateVariables", error);
    if (!entry) return;
    actor::ActorEntity a;
    if (Resolve(actor, a, error))
        transmission::GetTransmissionActuatorStateVariables(*a.registry, a.entity, index, out, error);
}

// The 0 returned on failure could pass for a count, so a caller has to look at `error` before
// sizing a buffer from it.
int experimental::GetNumTransmissionActuatorStateVariables(Actor const* actor, int index, Error& error) {
    const SceneGate::Entry entry = ReadActorScene(actor, "experimental::GetNumTransmissionActuatorStateVariables", error);
    if (!entry) return 0;
    actor::ActorEntity a;
    return Resolve(actor, a, error)
               ? transmission::GetNumTransmissionActuatorStateVariables(*a.registry, a.entity, index, error)
               : 0;
}

// 0.0f on failure looks like an ordinary displacement; only `error` tells the two apart.
float experimental::GetTransmissionDisplacement(Actor const* actor, int index, Error& error) {
    const SceneGate::Entry entry = ReadActorScene(actor, "experimental::GetTransmissionDisplacement", error);
    if (!entry) return 0.0f;
    actor::ActorEntity a;
    return Resolve(actor, a, error) ? transmission::GetTransmissionDisplacement(*a.registry, a.entity, index, error)
                                    : 0.0f;
}

// The read entry stays held while the forwarded call fills `out`, so the values are written before
// the gate is released.
void experimental::GetTransmissionDisplacementJacobian(Actor const* actor, int index, Span<float> out,
                                                       Error& error) {
    const SceneGate::Entry entry = ReadActorScene(actor, "experimental::GetTransmissionDisplacementJacobian", error);
    if (!entry) return;
    actor::ActorEntity a;
    if (Resolve(actor, a, error))
        transmission::GetTransmissionDisplacementJacobian(*a.registry, a.entity, index, out, error);
}

}  // namespace tavik
