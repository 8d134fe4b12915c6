/*
 * Adds linear transmissions and spatial tendons to an articulated actor, attaches actuators to
 * them, and reads displacements, Jacobians and actuator state by index. Input is checked before
 * the actor's list changes, and failures go to the Error argument. The transmissions own their
 * actuators, while a parallel component holds a plain copy of the actuator state for capture.
 * Mirror refreshes that copy after a change, and a callback run after a restore writes it back
 * into the actuators. EmplaceTransmissions must give the actor both components before anything is
 * added.
 */
#include <articulated/tavik_transmission.h>

#include <articulated/tavik_articulated_components.h>
#include <articulated/tavik_articulated_pose.h>
#include <world/tavik_restore_callbacks.h>
#include <ecs/tavik_ecs_register_component.h>
#include <rigid/tavik_rigid_components.h>
#include <world/tavik_actor_kind_text.h>
#include <world/tavik_common_components.h>
#include <world/tavik_entity_handles.h>
#include <shape/tavik_shape.h>

#include <tavik_core/utils/filo_allocator.h>
#include <tavik_core/utils/log.h>
#include <tavik_core/utils/reflection.h>
#include <tavik_core/utils/state_attributes.h>

#include <typlex/declare.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

// Capture works on this plain struct because the actuators themselves sit behind pointers. A field
// added to the struct has to be listed here as well to be reflected.
TX_BeginMemberStruct(tavik::CTransmissionActuatorStates, "tavik::CTransmissionActuatorStates", false)
    TX_Attribute(tavik::attribute::CaptureState())
    TX_Field(values)
    TX_Field(attached)
TX_EndMemberStruct

namespace tavik::transmission {

namespace {

// The file and line recorded are those of this helper, not of its caller, so the message text has
// to identify the failure.
void Fail(Error& error, const char* message) { error.SetFirstError(message, __FILE__, __LINE__); }

// One linear or one angular freedom passes (1 + 0 or 0 + 1). A joint with none or with several
// fails, since a routed joint has just one coefficient.
bool IsSingleDof(const ArticulatedDofInfo& info) { return info.numLinear + info.numAngular == 1; }

// Returns a reference into the shape's own data, valid only while that shape lives; the entity
// must have a CArticulatedBodyShape.
const JointsData& Joints(const entt::registry& registry, entt::entity entity) {
    return *registry.get<CArticulatedBodyShape>(entity).shape->_jointsData;
}

// Appends a transmission and its (empty) captured state; returns its index.
int Append(entt::registry& registry, entt::entity entity, std::unique_ptr<Transmission> transmission) {
    auto& list = registry.get<CTransmissions>(entity).value;
    list.emplace_back(std::move(transmission));
    // Both arrays grow together with the list, because Mirror does nothing while the lengths
    // differ.
    if (auto* states = registry.try_get<CTransmissionActuatorStates>(entity)) {
        states->values.resize(list.size());
        states->attached.resize(list.size());
    }
    // The new entry is the last one, so a third transmission gets index 2.
    return int(list.size()) - 1;
}

// The captured copy of transmission `index`'s actuator state.
void Mirror(entt::registry& registry, entt::entity entity, int index) {
    auto* states = registry.try_get<CTransmissionActuatorStates>(entity);
    const auto& list = registry.get<CTransmissions>(entity).value;
    // A copy whose length differs from the list is left alone, as index could lie outside it.
    if (states == nullptr || states->values.size() != list.size()) return;
    const TransmissionActuator* actuator = list[size_t(index)]->GetActuator();
    states->attached[size_t(index)] = actuator != nullptr ? 1 : 0;
    // One float is kept per transmission, so this storage suits actuators with at most one state
    // variable. It stays 0 when there is no actuator.
    float value = 0;
    if (actuator != nullptr) actuator->GetStateVariables(Span<float>(&value, 1));
    states->values[size_t(index)] = value;
}

Transmission* GetMutableTransmission(entt::registry& registry, entt::entity entity, int index, Error& error) {
    // The const removed here was added only by sharing the lookup with the readers; the registry
    // itself came in as non-const.
    return const_cast<Transmission*>(GetTransmission(registry, entity, index, error));
}

// The actuator of transmission `index` and a span of its state-variable count, or null with the error.
template <typename Registry>
auto* CheckedActuator(Registry& registry, entt::entity entity, int index, size_t count, Error& error) {
    // The const getter and the setter share this path, so the cast only opens the common lookup;
    // nothing is written here.
    auto* transmission = GetMutableTransmission(const_cast<entt::registry&>(registry), entity, index, error);
    TransmissionActuator* actuator = transmission != nullptr ? transmission->GetActuator() : nullptr;
    if (transmission != nullptr && actuator == nullptr) Fail(error, "Transmission has no actuator attached");
    // The caller's span must match the count exactly; a shorter or longer one is refused, not cut.
    if (actuator != nullptr && count != size_t(actuator->GetNumStateVariables())) {
        Fail(error, "Incorrect number of state variables for the transmission's actuator");
        actuator = nullptr;
    }
    // An error that was already set on entry also ends in null, so callers need to test only the
    // pointer.
    return error.IsOK() ? actuator : nullptr;
}

void Install(entt::registry& registry, entt::entity entity, int index, std::unique_ptr<TransmissionActuator> actuator,
             Error& error) {
    // Stops here when building the actuator failed: the unique_ptr frees the new one, and an
    // actuator attached earlier stays in place.
    if (!error.IsOK()) return;
    Transmission* transmission = GetMutableTransmission(registry, entity, index, error);
    if (transmission == nullptr) return;
    // Ownership passes to the transmission. The captured copy is refreshed afterwards, so that it
    // shows the new actuator's starting state.
    transmission->SetActuator(std::move(actuator));
    Mirror(registry, entity, index);
}

// Writes the captured states back into the actuators after a restore.
void RestoreActuatorStates(entt::registry& registry) {
    for (const entt::entity entity : registry.view<CTransmissions, CTransmissionActuatorStates>()) {
        const CTransmissions& list = registry.get<CTransmissions>(entity);
        CTransmissionActuatorStates& states = registry.get<CTransmissionActuatorStates>(entity);
        // The restored arrays can be shorter than the list. With 2 states captured and 3
        // transmissions present, n is 2, and the third is handled by the Mirror loop below.
        const size_t n = std::min({list.value.size(), states.values.size(), states.attached.size()});
        for (size_t i = 0; i < n; ++i) {
            TransmissionActuator* actuator = list.value[i] ? list.value[i]->GetActuator() : nullptr;
            // A slot captured without an actuator holds just the default 0, which must not
            // overwrite the state of an actuator attached since.
            if (actuator == nullptr || states.attached[i] == 0) continue;
            // The callback has no Error argument to report through, so a local one takes the
            // result.
            Error ignored;
            actuator->SetStateVariables(Span<const float>(&states.values[i], 1), ignored);
        }
        // a state captured before later transmissions were added: theirs are taken from the actuators
        states.values.resize(list.value.size());
        // Both resizes must come before the loop, as Mirror returns early on unequal lengths and
        // the copy would stay out of date.
        states.attached.resize(list.value.size());
        for (size_t i = 0; i < list.value.size(); ++i) Mirror(registry, entity, int(i));
    }
}

}  // namespace

// The readers and the actuator functions look up through here and so share its checks, including
// the early null when error is already set. The object is held by unique_ptr, so adding more
// transmissions does not move it and the pointer stays good.
const Transmission* GetTransmission(const entt::registry& registry, entt::entity entity, int index, Error& error) {
    // The kind check comes before any component is fetched, since registry.get requires the
    // component to exist.
    if (!registry.all_of<TagArticulatedActor>(entity))
        RefuseActorKind(registry, entity, "Transmissions are currently only supported for articulated actors.",
                        "an articulated actor", error);
    if (!error.IsOK()) return nullptr;
    const auto& list = registry.get<CTransmissions>(entity).value;
    if (index < 0 || size_t(index) >= list.size()) {
        error.SetFirstError(
            Format("Invalid transmission index. Index %d was given; the actor has %zu transmissions.", index,
                   list.size()),
            __FILE__, __LINE__);
        return nullptr;
    }
    if (!list[size_t(index)]) {
        Fail(error, "Invalid transmission at given index.");
        return nullptr;
    }
    return list[size_t(index)].get();
}

int AddLinearTransmission(entt::registry& registry, entt::entity entity,
                          const experimental::LinearTransmissionParams& params, Error& error) {
    // All checks come before Append, so a refused call returns -1 and leaves the list and its
    // indices as they were.
    if (!registry.all_of<TagArticulatedActor>(entity))
        RefuseActorKind(registry, entity, "AddLinearTransmission is currently only supported for articulated actors.",
                        "an articulated actor", error);
    if (!error.IsOK()) return -1;
    if (params.jointIndices.size() != params.coefficients.size()) {
        Fail(error, "Inconsistent numbers of joints and coefficients in linear transmission parameters");
        return -1;
    }
    // a NaN coefficient would make the displacement, and every force of its actuator, NaN
    for (size_t i = 0; i < params.coefficients.size(); ++i)
        if (!std::isfinite(params.coefficients[i])) {
            // The joint index is quoted as given; its range is tested only further down.
            error.SetFirstError(Format("Linear transmission coefficient %d (of joint index %d) is %g; coefficients "
                                       "must be finite.",
                                       int(i), params.jointIndices[i], double(params.coefficients[i])),
                                __FILE__, __LINE__);
            return -1;
        }
    const ArticulatedShapeInfo info = registry.get<CArticulatedBodyShape>(entity).shape->GetArticulatedShapeInfo();
    const int numJoints = int(info.dofInfos.size());
    // The range test must come first, because IsSingleDof reads dofInfos at j. Repeated joints and
    // an empty list pass these checks.
    for (const int j : params.jointIndices) {
        if (j < 0 || j >= numJoints) {
            Fail(error, "Invalid joint index given in linear transmission parameters");
            return -1;
        }
        if (!IsSingleDof(info.dofInfos[size_t(j)])) {
            Fail(error, "Linear transmission can only be routed through single-DoF joints.");
            return -1;
        }
    }
    const auto& poseInfos = registry.get<CArticulatedJointPoseInfo>(entity).value;
    // The actuator is supplied separately, through one of the Attach functions and the index
    // returned here.
    return Append(registry, entity,
                  std::make_unique<LinearTransmission>(
                      Span<const int>(params.jointIndices.data(), params.jointIndices.size()),
                      Span<const float>(params.coefficients.data(), params.coefficients.size()), info.dofInfos,
                      Span<const ArticulatedPoseInfo>(poseInfos.data(), poseInfos.size()), nullptr));
}

int AddSpatialTendon(entt::registry& registry, entt::entity entity, const experimental::SpatialTendonParams& params,
                     Error& error) {
    if (!registry.all_of<TagArticulatedActor>(entity))
        RefuseActorKind(registry, entity, "AddSpatialTendon is currently only supported for articulated actors.",
                        "an articulated actor", error);
    if (!error.IsOK()) return -1;
    const auto& elements = params.routingElements;
    if (elements.size() == 0) {
        Fail(error, "A spatial tendon must have at least one element");
        return -1;
    }
    const ArticulatedShapeInfo info = registry.get<CArticulatedBodyShape>(entity).shape->GetArticulatedShapeInfo();
    const int numJoints = int(info.dofInfos.size());
    const auto& parents = registry.get<CArticulatedParents>(entity).value;
    const int numLinks = int(parents.size());
    // This pass checks each element on its own. The later passes index the joint's parent and
    // child links with e.index, so they rely on the ranges established here.
    for (const RoutingElement& e : elements) {
        if (e.type == RoutingElementType::LinearJoint) {
            if (e.index < 0 || e.index >= numJoints) {
                Fail(error, "Invalid joint index given in spatial tendon linear-joint element");
                return -1;
            }
            // Reached only with an index in range, as the branch above returns at once.
            if (!IsSingleDof(info.dofInfos[size_t(e.index)]))
                Fail(error, "Spatial tendon linear-joint elements can only be routed through single-DoF joints.");
            else if (!std::isfinite(e.coefficient))
                Fail(error, "Spatial tendon linear-joint coefficient must be finite");
        } else if (e.type == RoutingElementType::Waypoint) {
            if (e.index < 0 || e.index >= numLinks)
                Fail(error, "Invalid waypoint link index given in spatial tendon parameters");
            else if (!std::isfinite(e.localPosition[0]) || !std::isfinite(e.localPosition[1]) ||
                     !std::isfinite(e.localPosition[2]))
                Fail(error, "Spatial tendon waypoint local position must be finite");
        }
        // Stops at the first bad element, so the ones after it are not examined.
        if (!error.IsOK()) return -1;
    }
    const auto isWaypoint = [&](size_t i) { return elements[i].type == RoutingElementType::Waypoint; };
    // A segment needs two neighbouring waypoints, and a joint element breaks the run. The sequence
    // waypoint, waypoint, joint, waypoint is refused because the last one has no waypoint beside
    // it. A tendon made only of joint elements passes.
    for (size_t i = 0; i < elements.size(); ++i) {
        if (!isWaypoint(i)) continue;
        // The bounds tests stand before the lookups, so the first and the last element look to one
        // side only.
        const bool before = i > 0 && isWaypoint(i - 1);
        const bool after = i + 1 < elements.size() && isWaypoint(i + 1);
        if (!before && !after)
            Fail(error, "Each spatial tendon waypoint must be adjacent to another waypoint; an isolated waypoint forms "
                        "no segment");
    }
    if (!error.IsOK()) return -1;
    const JointsData& joints = Joints(registry, entity);
    for (size_t i = 0; i < elements.size(); ++i) {
        if (elements[i].type != RoutingElementType::LinearJoint) continue;
        const int j = elements[i].index;
        const int parent = joints.parentLinks[size_t(j)], child = joints.childLinks[size_t(j)];
        for (const size_t n : {i - 1, i + 1}) {
            if (n >= elements.size() || !isWaypoint(n)) continue;  // i - 1 of the first wraps past the end
            const int link = elements[n].index;
            // For a joint with parent 2 and child 3, a waypoint on link 2 or 3 passes silently and
            // one on link 5 is logged. This is only a warning; the tendon is added either way.
            if (link == parent || link == child) continue;
            TAVIK_LOG(LogChannel::Warning,
                      "Spatial tendon linear-joint element at routing index %d (joint index %d) is adjacent to "
                      "waypoint at routing index %d (link index %d), which is on neither the joint's parent link "
                      "(%d) nor child link (%d).",
                      int(i), j, int(n), link, parent, child);
        }
    }
    const auto& members = registry.get<CGroupMembers>(entity).actors;
    std::vector<NdArray<float, 3>> centers(members.size());
    // centers follows the order of the group members and is handed over together with arrays
    // indexed by link, so the two orders must agree.
    for (size_t l = 0; l < members.size(); ++l) {
        const Simd<float, 4>& c = registry.get<CRigidBodyInertia>(members[l]).centerOfMass;
        // The store writes four floats, so the buffer needs four although only the first three are
        // kept; being a plain float array, it calls for the unaligned store.
        float lanes[4];
        c.StoreUnaligned(lanes);
        centers[l] = {lanes[0], lanes[1], lanes[2]};
    }
    const auto& poseInfos = registry.get<CArticulatedJointPoseInfo>(entity).value;
    const auto& rest = registry.get<CArticulatedRestTransforms>(entity).value;
    // centers is a local that ends with this call, so the span over it is good only while the
    // tendon is being constructed.
    return Append(registry, entity,
                  std::make_unique<SpatialTendon>(
                      Span<const RoutingElement>(elements.data(), elements.size()), info.jointTypes, info.jointAxes,
                      info.dofInfos, Span<const ArticulatedPoseInfo>(poseInfos.data(), poseInfos.size()),
                      Span<const int>(parents.data(), parents.size()),
                      Span<const ArticulatedRestTransform>(rest.data(), rest.size()),
                      Span<const NdArray<float, 3>>(centers.data(), centers.size()), nullptr));
}

void AttachDisplacementControlActuator(entt::registry& registry, entt::entity entity, int index,
                                       const experimental::DisplacementControlActuatorParams& params, Error& error) {
    if (!error.IsOK()) return;
    // The values are checked before the actuator is built; the actor kind and the transmission
    // index are checked afterwards, inside Install.
    CheckActuatorParams(params, error);
    if (!error.IsOK()) return;
    Install(registry, entity, index, std::make_unique<DisplacementControlActuator>(params), error);
}

void AttachForceControlActuator(entt::registry& registry, entt::entity entity, int index,
                                const experimental::ForceControlActuatorParams& params, Error& error) {
    if (!error.IsOK()) return;
    // Here the constructor itself reports bad parameters through error, so an object exists even
    // then. Install sees the error and drops it without touching the transmission.
    auto actuator = std::make_unique<ForceControlActuator>(params, error);
    Install(registry, entity, index, std::move(actuator), error);
}

void AttachMcKibbenActuator(entt::registry& registry, entt::entity entity, int index,
                            const experimental::McKibbenActuatorParams& params, Error& error) {
    if (!error.IsOK()) return;
    // Parameters that fail this check do not reach the constructor, and the current actuator is
    // kept.
    CheckActuatorParams(params, error);
    if (!error.IsOK()) return;
    Install(registry, entity, index, std::make_unique<McKibbenActuator>(params), error);
}

void SetTransmissionActuatorStateVariables(entt::registry& registry, entt::entity entity, int index,
                                           Span<const float> values, Error& error) {
    TransmissionActuator* actuator = CheckedActuator(registry, entity, index, values.size(), error);
    if (actuator == nullptr) return;
    actuator->SetStateVariables(values, error);
    // The copy is read back from the actuator, not taken from values, so it matches what the
    // actuator really holds even if the set was refused.
    Mirror(registry, entity, index);
}

void GetTransmissionActuatorStateVariables(const entt::registry& registry, entt::entity entity, int index,
                                           Span<float> out, Error& error) {
    // On failure out keeps its old contents, so a caller must look at error before using them.
    if (const TransmissionActuator* actuator = CheckedActuator(registry, entity, index, out.size(), error))
        actuator->GetStateVariables(out);
}

int GetNumTransmissionActuatorStateVariables(const entt::registry& registry, entt::entity entity, int index,
                                             Error& error) {
    // The count returned is the exact span length that the state getter and setter accept. A
    // failure also gives 0, so only error tells the two apart.
    const Transmission* transmission = GetTransmission(registry, entity, index, error);
    if (transmission == nullptr) return 0;
    if (transmission->GetActuator() == nullptr) {
        Fail(error, "Transmission has no actuator attached");
        return 0;
    }
    return transmission->GetActuator()->GetNumStateVariables();
}

float GetTransmissionDisplacement(const entt::registry& registry, entt::entity entity, int index, Error& error) {
    const Transmission* transmission = GetTransmission(registry, entity, index, error);
    if (transmission == nullptr) return 0;
    const auto& pose = registry.get<CArticulatedReducedPose<TimeStep::Current>>(entity).value;
    const Span<const float> q(pose.data(), size_t(pose.Rows()));
    // Stack memory backs the temporary link array. The declaration order matters: links is
    // destroyed first, then the allocator, then the buffer beneath them.
    alignas(16) std::byte buffer[8192];
    FiloAllocator scratch(buffer, sizeof(buffer));
    DynamicArray<TransformRT> links(registry.get<CArticulatedParents>(entity).value.size(), &scratch);
    const Span<TransformRT> out(links.data(), links.size());
    // The link transforms are computed afresh from the pose just read, not taken from the stored
    // component, so both arguments of Displacement describe the same pose.
    articulated::compound::GetLinkTransformsComFromPose(registry, entity, q, out);
    return transmission->Displacement(Span<const TransformRT>(links.data(), links.size()), q);
}

void GetTransmissionDisplacementJacobian(const entt::registry& registry, entt::entity entity, int index,
                                         Span<float> out, Error& error) {
    const Transmission* transmission = GetTransmission(registry, entity, index, error);
    if (transmission == nullptr) return;
    // out has one entry per reduced DoF of the whole actor, not per joint the transmission uses.
    // The size is checked before anything is written.
    if (int(out.size()) != registry.get<CArticulatedProps>(entity).value.reducedDofDim)
        return Fail(error, "Transmission displacement Jacobian size must equal Actor::GetNumDofs().");
    // Unlike the displacement, this reads the stored link transforms and the stored Jacobian, so
    // the result matches the current pose only if both were last updated for it.
    const auto& links = registry.get<CArticulatedLinkTransforms<TimeStep::Current>>(entity).value;
    const auto& J = registry.get<CArticulatedJacobian>(entity).value;
    transmission->DisplacementJacobian(Span<const TransformRT>(links.data(), links.size()),
                                       Transmission::JacobianView(J.data(), J.Rows(), J.Cols()), out);
}

void EmplaceTransmissions(entt::registry& registry, entt::entity entity) {
    // Must run once per actor and before any transmission is added: the functions above fetch
    // CTransmissions without testing for it, and entt does not allow a second emplace of a
    // component an entity already has.
    registry.emplace<CTransmissions>(entity);
    registry.emplace<CTransmissionActuatorStates>(entity);
}

void InitializeOnce(entt::registry& registry) {
    ecs::RegisterComponent<CTransmissionActuatorStates>(registry);
    // Without this callback a restore would change only the captured copy, and the actuators would
    // go on with the state they had before.
    capture::details::RegisterPostRestoreCallback(registry, &RestoreActuatorStates);
}

}  // namespace tavik::transmission
