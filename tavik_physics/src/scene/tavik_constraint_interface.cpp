// The public constraint object: every operation reads or writes the components of its entity.
#include <constraint/tavik_constraint.h>
#include <constraint/tavik_constraint_data.h>
#include <constraint/tavik_constraint_evaluation.h>
#include <constraint/tavik_constraint_init.h>
#include <constraint/tavik_constraint_sizes.h>
#include <constraint/tavik_constraint_target.h>

#include <world/tavik_query_components.h>
#include <actor/tavik_query_registry.h>
#include <world/tavik_entity_handles.h>
#include <scene/tavik_scene.h>

#include <tavik/span.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/quaternion_ops.h>
#include <tavik_core/utils/state_reflection.h>
#include <typlex/enum_item_name.h>

#include <cmath>
#include <iterator>

namespace tavik {

namespace {

// The target the setters below write. A constraint holds it for the value type that suits its
// kind, so looking up this component for a given T also tells whether the kind has such a target.
template <typename T>
using CurrentTarget = CConstraintTarget<T, TimeStep::Current>;
// The same value as it stood at the start of the stage. It is a component type of its own, so
// writing the current target leaves it unchanged until UpdateOldTarget copies the value over.
template <typename T>
using OldTarget = CConstraintTarget<T, TimeStep::StageStart>;

// +0 and -0 pass, as do subnormals; negative values, infinities and NaN fail
bool IsNonNegativeAndFinite(float v) { return std::isfinite(v) && !(v < 0.0f); }

// One NaN or infinite component is enough to fail the whole quaternion. A zero quaternion passes
// here, which is why SetReferenceRotations also tests for zero length.
bool IsFinite(const Quaternion& q) {
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// The item name of a query type, "(unknown)" outside the enumeration.
const char* QueryTypeName(QueryType type) {
    // The position in this list is the numeric value of the enumerator, so both must keep the same
    // order.
    static constexpr const char* kNames[] = {"NodePositions", "ElementsDeformationGradient", "SurfaceNodePositions",
                                             "SurfaceNodeNormals", "VisualNodePositions", "VisualNodeNormals",
                                             "ContactPoints", "ElasticEnergy", "NodeContactForces", "ConstraintForce",
                                             "ArticulatedControllerForce", "SdfDistances", "TotalContactForce"};
    // The unsigned cast lets one comparison cover both ends: with 13 names, 12 gives
    // "TotalContactForce", 13 gives "(unknown)", and a negative value turns into a huge one and
    // gives "(unknown)" too.
    return uint32_t(type) < std::size(kNames) ? kNames[uint32_t(type)] : "(unknown)";
}

// Stores `value` into `field` unless `error` holds a message (this report or an earlier one).
void StoreIfOK(float& field, float value, const Error& error) {
    if (error.IsOK()) field = value;
}

// A thin handle on one constraint entity. It holds no constraint data of its own, so two of these
// objects on the same entity see each other's changes at once, and deleting one leaves the
// constraint as it is.
class ConstraintInterfaceImpl final : public Constraint {
public:
    ConstraintInterfaceImpl(entt::registry& registry, entt::entity e, SceneImpl* scene)
        : _registry(&registry), _entity(e), _scene(scene), _gate(scene->GetGate()) {}

    ConstraintType GetType() const override {
        // The entry is a named local so that it lasts until the read below is done.
        const SceneGate::Entry entry = _gate.Read("Constraint::GetType");
        // A refused getter answers with a zero or empty value. For the numeric getters that
        // follow, a 0 can therefore be either the stored value or a refusal.
        if (!entry) return {};
        return Info().type;
    }
    // Built from the scene's handle and the entity alone; no component is read.
    ConstraintHandle GetHandle() const override { return MakeHandle<ConstraintHandle>(_scene->GetHandle(), _entity); }

    float GetStiffness() const override {
        const SceneGate::Entry entry = _gate.Read("Constraint::GetStiffness");
        if (!entry) return 0;
        return Info().stiffness;
    }
    void SetStiffness(float stiffness, Error& error) override {
        const SceneGate::Entry entry = _gate.Enter("Constraint::SetStiffness", error);
        if (!entry) return;
        // -1 is reported here and never reaches the component; 0 is a valid stiffness.
        if (!IsNonNegativeAndFinite(stiffness))
            error.SetFirstError("Stiffness must be non-negative and finite.", __FILE__, __LINE__);
        // Also skips the store when the caller passed in an error that already held a message, so
        // a chain of setters sharing one Error stops changing the constraint after the first
        // failure.
        StoreIfOK(Info().stiffness, stiffness, error);
    }
    float GetDamping() const override {
        const SceneGate::Entry entry = _gate.Read("Constraint::GetDamping");
        if (!entry) return 0;
        return Info().damping;
    }
    void SetDamping(float damping, Error& error) override {
        const SceneGate::Entry entry = _gate.Enter("Constraint::SetDamping", error);
        if (!entry) return;
        if (!IsNonNegativeAndFinite(damping))
            error.SetFirstError("Damping must be non-negative and finite.", __FILE__, __LINE__);
        StoreIfOK(Info().damping, damping, error);
    }
    float GetSaturation() const override {
        const SceneGate::Entry entry = _gate.Read("Constraint::GetSaturation");
        if (!entry) return 0;
        return Info().saturation;
    }
    // The sign carries the meaning: a positive value is a limit, a negative one switches the limit
    // off. The negative value is stored as given, so after setting -3 GetSaturation returns -3.
    void SetSaturation(float saturation, Error& error) override {
        const SceneGate::Entry entry = _gate.Enter("Constraint::SetSaturation", error);
        if (!entry) return;
        // NaN has to be caught here, because it compares unequal to zero and would pass the next
        // test.
        if (!std::isfinite(saturation)) error.SetFirstError("Saturation must be finite.", __FILE__, __LINE__);
        if (saturation == 0.0f)
            error.SetFirstError(
                "Saturation must not be zero. Use any negative value to disable saturation or a positive value to "
                "enable it.",
                __FILE__, __LINE__);
        StoreIfOK(Info().saturation, saturation, error);
    }

    DynamicArray<float> Evaluate() const override {
        const SceneGate::Entry entry = _gate.Read("Constraint::Evaluate");
        if (!entry) return {};
        const CConstraintInfo& info = Info();
        const size_t kind = size_t(info.type);
        // The kind indexes the size table, so a kind beyond its end is given size 0 and an empty
        // result instead of a read past the table.
        const size_t size = kind < kConstraintSize.size() ? size_t(kConstraintSize[kind]) : 0;
        DynamicArray<float> values(size, GetDefaultAllocator());
        bool active = false;
        // Fills the array from the current state and the current target. The active flag is an
        // output the call requires; it is dropped, so the caller gets the values without being
        // told whether the constraint is active.
        EvalConstraint<TimeStep::Current>(*_registry, _entity, {values.data(), values.size()}, {}, {}, active);
        return values;
    }

    Span<const float> GetConstraintForce(Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Constraint::GetConstraintForce", error);
        if (!entry) return {};
        if (!error.IsOK()) return {};
        const CQueryConstraintForce* query = _registry->try_get<CQueryConstraintForce>(_entity);
        // Two cases share this answer: no force query is on the entity, or one is there but no
        // result has been written to it yet.
        if (query == nullptr || query->force.empty()) {
            error.SetFirstError(
                "If you registered for the query, then the results should be available after the next simulation "
                "step.",
                __FILE__, __LINE__);
            return {};
        }
        // A view into the query component, not a copy: it must not be kept beyond the life or the
        // next change of that array.
        return {query->force.data(), query->force.size()};
    }

    int GetNumActors() const override {
        const SceneGate::Entry entry = _gate.Read("Constraint::GetNumActors");
        if (!entry) return 0;
        return isize(Info().actors);
    }
    Actor* GetActor(int actorIndex) override {
        const SceneGate::Entry entry = _gate.Read("Constraint::GetActor");
        if (!entry) return nullptr;
        const std::vector<entt::entity>& actors = Info().actors;
        if (!IsActorIndex(actorIndex, "GetActor")) return nullptr;
        // The constraint stores entities, not actor pointers, so the scene looks the actor up anew
        // on each call.
        Actor* actor = _scene->GetActor(MakeHandle<ActorHandle>(_scene->GetHandle(), actors[size_t(actorIndex)]));
        TAVIK_ASSERT(actor, "If the actor was destroyed, then this constraint should have been destroyed too");
        return actor;
    }
    const Actor* GetActor(int actorIndex) const override {
        // The cast is sound because the other overload changes nothing in this object; it also
        // enters the gate, so this one need not.
        return const_cast<ConstraintInterfaceImpl*>(this)->GetActor(actorIndex);
    }
    Span<const int> GetActorDofs(int actorIndex) const override {
        const SceneGate::Entry entry = _gate.Read("Constraint::GetActorDofs");
        if (!entry) return {};
        const std::vector<std::vector<int>>& actorDofs = Info().actorDofs;
        // IsActorIndex must come first: it rejects negative indices before the cast below. The
        // list of DoFs may be shorter than the list of actors; with two actors and one DoF list,
        // index 1 gives an empty span without a warning, while index 2 gives the warning as well.
        if (!IsActorIndex(actorIndex, "GetActorDofs") || actorIndex >= isize(actorDofs)) return {};
        const std::vector<int>& dofs = actorDofs[size_t(actorIndex)];
        return {dofs.data(), dofs.size()};
    }

    void SetTargetPosition(const NdArray<float, 3>& position, Error& error) override {
        const SceneGate::Entry entry = _gate.Enter("Constraint::SetTargetPosition", error);
        if (!entry) return;
        if (!(std::isfinite(position[0]) && std::isfinite(position[1]) && std::isfinite(position[2])))
            error.SetFirstError("Target position must be finite.", __FILE__, __LINE__);
        if (!error.IsOK()) return;
        // A point target is replaced whole. A transform target gets only a new translation and
        // keeps its rotation, so position and rotation can be set by separate calls in either
        // order.
        if (auto* point = _registry->try_get<CurrentTarget<NdArray<float, 3>>>(_entity))
            point->value = position;
        else if (auto* transform = _registry->try_get<CurrentTarget<TransformRT>>(_entity))
            transform->value.translation = position;
        else
            RefuseKind("Constraint type has no position target", error);
    }
    void SetTargetRotation(const Quaternion& rotation, Error& error) override {
        const SceneGate::Entry entry = _gate.Enter("Constraint::SetTargetRotation", error);
        if (!entry) return;
        // Must come before Normalize, since a zero quaternion has no direction to scale to unit
        // length.
        constraint_init::CheckQuaternion(rotation, "Target quaternion must be finite.",
                                         "Target quaternion must be non-zero.", error);
        if (!error.IsOK()) return;
        // Callers may pass any non-zero length: (0, 0, 0, 2) is stored as (0, 0, 0, 1).
        const Quaternion q = Normalize(rotation);
        if (auto* target = _registry->try_get<CurrentTarget<Quaternion>>(_entity))
            target->value = q;
        else if (auto* transform = _registry->try_get<CurrentTarget<TransformRT>>(_entity))
            transform->value.rotation = q;
        else
            RefuseKind("Constraint type has no rotation target", error);
    }
    void SetTargetDofValue(float value, Error& error) override {
        const SceneGate::Entry entry = _gate.Enter("Constraint::SetTargetDofValue", error);
        if (!entry) return;
        if (!std::isfinite(value)) error.SetFirstError("Target DoF value must be finite.", __FILE__, __LINE__);
        if (!error.IsOK()) return;
        if (auto* target = _registry->try_get<CurrentTarget<float>>(_entity))
            target->value = value;
        else
            RefuseKind("Component component not found", error, "an ArticulatedSingleDofTarget constraint");
    }
    // The target setters write the current target only. After a target moves from 0 to 1, the old
    // one stays 0 until this call makes both 1.
    void UpdateOldTarget(Error& error) override {
        const SceneGate::Entry entry = _gate.Enter("Constraint::UpdateOldTarget", error);
        if (!entry) return;
        if (!error.IsOK()) return;
        // The chain stops at the first value type for which the entity holds both targets, so one
        // call copies one pair. The refusal is reached only when all four types fail.
        if (!CopyCurrentToOld<float>() && !CopyCurrentToOld<NdArray<float, 3>>() && !CopyCurrentToOld<Quaternion>() &&
            !CopyCurrentToOld<TransformRT>())
            RefuseKind("Constraint type has no old target", error);
    }
    // Turns two rotations given in a common frame into the single relative one the constraint
    // tracks. With A at 90 degrees and B at 120 degrees about the same axis, the target becomes 30
    // degrees about it; equal rotations give the identity. The old target is not touched.
    void SetReferenceRotations(const Quaternion& rotationA, const Quaternion& rotationB, Error& error) override {
        const SceneGate::Entry entry = _gate.Enter("Constraint::SetReferenceRotations", error);
        if (!entry) return;
        if (!IsFinite(rotationA) || !IsFinite(rotationB))
            error.SetFirstError("Reference rotations must be finite.", __FILE__, __LINE__);
        constraint_init::CheckQuaternion(rotationA, "", "Reference quaternions must be non-zero.", error);
        constraint_init::CheckQuaternion(rotationB, "", "Reference quaternions must be non-zero.", error);
        if (!error.IsOK()) return;
        const ConstraintType type = Info().type;
        // Holding a quaternion target is not enough: the kind is tested too, because a target of
        // this type on another kind need not mean B relative to A.
        auto* target = _registry->try_get<CurrentTarget<Quaternion>>(_entity);
        if ((type != ConstraintType::JointRotationTracking && type != ConstraintType::RodElementRotationToRigid) ||
            target == nullptr) {
            RefuseKind("Constraint must have a relative rotation target", error,
                       "a JointRotationTracking or RodElementRotationToRigid constraint");
            return;
        }
        // B relative to A
        target->value = Normalize(Multiply(Conjugate(Normalize(rotationA)), Normalize(rotationB)));
    }

    // The span is writable and points into the constraint's data, so a value written through it
    // changes the limit directly, without passing a setter's checks. It has one element or three,
    // depending on how the kind stores its limits.
    Span<float> GetMinValues(Error& error) override {
        const SceneGate::Entry entry = _gate.Read("Constraint::GetMinValues", error);
        if (!entry) return {};
        if (!error.IsOK()) return {};
        if (auto* data = Data<ConstraintType::Articulated3dRotationRange>()) return View(data->minValues);
        if (auto* data = Data<ConstraintType::ArticulatedSingleDofRange>()) return View(data->minValue);
        if (auto* data = Data<ConstraintType::JointRotationRange>()) return View(data->minAngles);
        RefuseKind("Constraint type does not support min values", error, kRangeKinds);
        return {};
    }
    // Mirrors GetMinValues, with the same kinds in the same order; a new range kind has to be
    // added to both and to kRangeKinds.
    Span<float> GetMaxValues(Error& error) override {
        const SceneGate::Entry entry = _gate.Read("Constraint::GetMaxValues", error);
        if (!entry) return {};
        if (!error.IsOK()) return {};
        if (auto* data = Data<ConstraintType::Articulated3dRotationRange>()) return View(data->maxValues);
        if (auto* data = Data<ConstraintType::ArticulatedSingleDofRange>()) return View(data->maxValue);
        if (auto* data = Data<ConstraintType::JointRotationRange>()) return View(data->maxAngles);
        RefuseKind("Constraint type does not support max values", error, kRangeKinds);
        return {};
    }

    QueryHandle RegisterQuery(QueryType type, Error& error) override {
        const SceneGate::Entry entry = _gate.Enter("Constraint::RegisterQuery", error);
        if (!entry) return 0;
        if (!error.IsOK()) return 0;
        // the actor kinds' texts of a refused query would leave the caller looking for an actor
        Error refusal;
        // Asked before anything is registered, and into a separate Error, so that its text can be
        // wrapped with the constraint's kind before the caller sees it.
        query::SetErrorIfQueryNotSupported(*_registry, _entity, type, refusal);
        if (!refusal.IsOK()) {
            error.SetFirstError(Format("%s QueryType::%s was registered on a constraint (of kind %s), which answers "
                                       "QueryType::ConstraintForce.",
                                       refusal.message, QueryTypeName(type), Typlex::EnumItemName(Info().type)),
                                __FILE__, __LINE__);
            return 0;
        }
        return query::RegisterQuery(*_registry, _entity, type, false, error);
    }
    void CancelQuery(QueryHandle handle) override {
        const SceneGate::Entry entry = _gate.Enter("Constraint::CancelQuery");
        if (!entry) return;
        query::CancelQuery(*_registry, _entity, handle);
    }
    // Runs the same test as RegisterQuery but keeps the message to itself, so asking never
    // disturbs a caller's Error.
    bool IsQuerySupported(QueryType type) const override {
        const SceneGate::Entry entry = _gate.Read("Constraint::IsQuerySupported");
        if (!entry) return false;
        Error error;
        query::SetErrorIfQueryNotSupported(*_registry, _entity, type, error);
        return error.IsOK();
    }

private:
    // Uses get, not try_get: the entity must still exist and hold its info component, or the call
    // is invalid. The reference is writable even from const methods, and the setters rely on that.
    CConstraintInfo& Info() const { return _registry->get<CConstraintInfo>(_entity); }
    static constexpr const char* kRangeKinds =
        "an Articulated3dRotationRange, ArticulatedSingleDofRange or JointRotationRange constraint";
    // `message` (the call's own text), then the kind this constraint is and, when given, the kind the
    // call needs.
    void RefuseKind(const char* message, Error& error, const char* needs = nullptr) const {
        const char* kind = Typlex::EnumItemName(Info().type);
        const std::string text =
            needs != nullptr ? Format("%s: this constraint is of kind %s; the call needs %s.", message, kind, needs)
                             : Format("%s: this constraint is of kind %s.", message, kind);
        error.SetFirstError(text, __FILE__, __LINE__);
    }
    // An index outside the actors is the caller's slip, not the library's: one warning, no answer.
    bool IsActorIndex(int actorIndex, const char* operation) const {
        // With two actors, 0 and 1 pass, while -1 and 2 log a warning that names the range 0..1.
        const int numActors = isize(Info().actors);
        if (actorIndex >= 0 && actorIndex < numActors) return true;
        TAVIK_LOG(LogChannel::Warning, "Constraint::%s: actor index %d is outside 0..%d of this constraint's actors.",
                  operation, actorIndex, numActors - 1);
        return false;
    }
    template <ConstraintType Kind>
    CConstraintData<Kind>* Data() const {
        // The kind is part of the component's type, so a null result simply means that the
        // constraint is of another kind; the range getters use it as their test.
        return _registry->try_get<CConstraintData<Kind>>(_entity);
    }
    // Takes the address of the value inside the Pinned wrapper, so the span refers to the stored
    // number and not to a temporary.
    static Span<float> View(Pinned<float>& value) { return {&*value, 1}; }
    static Span<float> View(Pinned<NdArray<float, 3>>& values) { return {&(*values)[0], 3}; }
    // old := current when the entity holds both targets of type T
    template <typename T>
    bool CopyCurrentToOld() const {
        const auto* current = _registry->try_get<CurrentTarget<T>>(_entity);
        auto* old = _registry->try_get<OldTarget<T>>(_entity);
        // False changes nothing and tells UpdateOldTarget to try the next value type.
        if (current == nullptr || old == nullptr) return false;
        old->value = current->value;
        return true;
    }

    // None of these are owned: the registry and the scene must outlive this object.
    entt::registry* _registry;
    entt::entity _entity;
    SceneImpl* _scene;
    // every call but GetHandle checks it first (tavik_scene_gate.h): a setter enters it, a getter
    // only looks
    SceneGate& _gate;
};

}  // namespace

// Wraps an entity that already is a constraint; nothing is added to the registry here. The caller
// owns the returned object.
std::unique_ptr<Constraint> CreateConstraintInterface(entt::registry& registry, entt::entity e, SceneImpl* scene) {
    TAVIK_ASSERT(e != entt::null);
    // Checked before the construction, because the constructor asks the scene for its gate
    // straight away.
    TAVIK_ASSERT(scene != nullptr);
    return std::make_unique<ConstraintInterfaceImpl>(registry, e, scene);
}

}  // namespace tavik
