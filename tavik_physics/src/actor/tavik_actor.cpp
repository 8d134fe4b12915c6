/*
 * Implements the Actor interface over one entity of the scene's registry, by reading and writing
 * that entity's components or by passing the call to helpers that take the registry and the
 * entity. Methods that touch components first ask the scene's gate for an entry and return a
 * default value when it is refused. Setters that validate here do so before they write, and then
 * invalidate what depended on the old values, such as the step history or the convergence weights.
 * Query getters hand out results that a registered query has stored. CreateActorInterface builds
 * the object, and the experimental functions and GetActorEntity get back to it from a plain Actor
 * pointer by dynamic_cast.
 */
#include <actor/tavik_actor.h>
#include <world/tavik_rod_components.h>

#include <actor/tavik_actor_articulated.h>
#include <deformable/tavik_actor_boundary_conditions.h>
#include <deformable/tavik_element_shape_check.h>
#include <actor/tavik_actor_meshes.h>
#include <world/tavik_actor_checks.h>
#include <actor/tavik_actor_pose.h>
#include <actor/tavik_actor_spatial.h>
#include <actor/tavik_actor_convergence.h>
#include <world/tavik_query_components.h>
#include <actor/tavik_query_registry.h>
#include <articulated/tavik_articulated_components.h>
#include <world/tavik_common_components.h>
#include <contact/tavik_contact_components.h>
#include <contact/tavik_contact_filter.h>
#include <ecs/tavik_ecs_register_component.h>
#include <scene/tavik_context.h>
#include <scene/tavik_scene.h>
#include <world/tavik_differentiable_components.h>
#include <world/tavik_entity_handles.h>
#include <world/tavik_integration.h>
#include <rod/tavik_rod_hooks.h>
#include <shell/tavik_shell_mass.h>
#include <soft/tavik_soft_hooks.h>
#include <soft/tavik_soft_mass.h>
#include <soft/tavik_soft_setters.h>
#include <tavik_core/materials/material_params_utils.h>
#include <rigid/tavik_rigid_components.h>
#include <rigid/tavik_rigid_mass.h>
#include <shape/tavik_shape.h>
#include <world/tavik_simulation.h>
#include <step/tavik_solve.h>

#include <tavik/scene.h>
#include <tavik_core/contact/prev_rigid_velocity.h>
#include <tavik_core/integration/integration_bundle.h>
#include <tavik_core/utils/all_finite.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/log.h>
#include <tavik_core/utils/log_once.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <cmath>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tavik {

// The application's pointer for an actor; registered without reflection, so never captured.
struct CUserData {
    // Stored and handed back as it is; it is neither dereferenced nor freed here, so the
    // application keeps ownership and must keep the target alive as long as it means to use it.
    void* data = nullptr;
};

namespace {

// Copies the first three lanes; the fourth is dropped, and the code that builds such vectors here
// sets it to 0.
NdArray<float, 3> ToNdArray3(const Simd<float, 4>& v) { return {v[0], v[1], v[2]}; }

// Used by NodeResults when the query component exists but its result array is still empty; a
// component that is absent gets a message of its own that names the query to register.
constexpr const char* kDataNotAvailable =
    "The data is not available. If you registered the query, then the results should be available after the next "
    "simulation step.";
// Used where a missing query and one without results yet share a message, hence its "if you
// registered".
constexpr const char* kQueryNotReady =
    "If you registered the query, then the results should be available after the next simulation step.";

// Rotation vector of a unit quaternion, its w made non-negative.
NdArray<float, 3> RotationVector(Quaternion q) {
    // The added term is the smallest normal float. It vanishes in rounding for a length near 1,
    // but keeps an all-zero quaternion from dividing 0 by 0: all four parts stay 0, the angle
    // comes out as 0 and the result is the zero vector.
    const float length = std::sqrt(((q.x * q.x + q.y * q.y) + q.z * q.z) + q.w * q.w) + 1.1754943508222875e-38f;
    q = Quaternion{q.x / length, q.y / length, q.z / length, q.w / length};
    // q and -q are the same rotation. Taking the one with w >= 0 keeps the angle between 0 and a
    // half turn: w = -0.5 would stand for 240 degrees and becomes 120 degrees about the opposite
    // axis.
    if (q.w < 0) q = Quaternion{-q.x, -q.y, -q.z, -q.w};
    // For a unit quaternion s is the sine of half the angle and w its cosine. At 60 degrees s =
    // 0.5 and w = 0.866, so the asin branch gives 2 * 0.5236 = 1.0472; at 120 degrees the two swap
    // and the acos branch gives 2 * 1.0472 = 2.0944.
    const float s = std::sqrt((q.x * q.x + q.y * q.y) + q.z * q.z);
    // asin is the accurate one near the identity, acos near a half turn
    const float angle = s <= q.w ? 2 * std::asin(s) : 2 * std::acos(q.w);
    // With s this small the axis cannot be divided out reliably. The x axis is an arbitrary
    // stand-by that does no harm, since the angle it is multiplied by is then about 2e-9 at most.
    const NdArray<float, 3> axis = s > 1e-9f ? NdArray<float, 3>{q.x / s, q.y / s, q.z / s} : NdArray<float, 3>{1, 0, 0};
    return {axis[0] * angle, axis[1] * angle, axis[2] * angle};
}

// Refuses, naming the value and `cause`, mass properties beyond what a step resolves (as creation does).
bool WithinStepRange(float mass, const NdArray<float, 3>& diagonal, const char* cause, const char* name,
                     Error& error) {
    // The mass is tested before the inertia, so a body that breaks both limits is reported for its
    // mass. The function writes nothing but the error, which is why callers must run it before
    // they store new values.
    if (!MeetsUpperBound(mass, kMaxStepMass)) {
        error.SetFirstError(Format("%s gives rigid actor \"%s\" a mass of %s kg, above %g kg, beyond which the step's "
                                   "quantities overflow single precision. Nothing is changed.",
                                   cause, name, FormatBeside(mass, kMaxStepMass).c_str(), double(kMaxStepMass)),
                            __FILE__, __LINE__);
        return false;
    }
    // The three diagonal entries are enough to bound the tensor: in a positive semi-definite
    // matrix no off-diagonal entry is larger in magnitude than the largest diagonal one. For a
    // diagonal of 2, 5 and 3 the value tested is 5.
    const float largest = std::max({std::fabs(diagonal[0]), std::fabs(diagonal[1]), std::fabs(diagonal[2])});
    if (!MeetsUpperBound(largest, kMaxStepInertia)) {
        error.SetFirstError(Format("%s gives rigid actor \"%s\" a moment of inertia of %s kg m^2, above %g kg m^2, "
                                   "beyond which the step's quantities overflow single precision. Nothing is changed.",
                                   cause, name, FormatBeside(largest, kMaxStepInertia).c_str(), double(kMaxStepInertia)),
                            __FILE__, __LINE__);
        return false;
    }
    return true;
}

// Holds no state of its own: every operation reads the entity's components.
class ActorInterfaceImpl final : public Actor {
public:
    // Takes non-owning pointers to the registry and the scene, so both must outlive this object.
    // The scene is dereferenced here for its gate and must not be null. Asking the mutable
    // registry for the CRootTransform storage yields a pointer that GetRootTransform reuses on
    // later calls.
    ActorInterfaceImpl(entt::registry& registry, entt::entity e, SceneImpl* scene)
        : _registry(&registry),
          _entity(e),
          _scene(scene),
          _gate(scene->GetGate()),
          _roots(&registry.storage<CRootTransform>()) {}

    ActorHandle GetHandle() const override { return MakeHandle<ActorHandle>(_scene->GetHandle(), _entity); }
    Context* GetContext() override { return _scene->GetContext(); }
    const Context* GetContext() const override { return _scene->GetContext(); }
    Scene* GetScene() override { return _scene; }
    const Scene* GetScene() const override { return _scene; }
    const char* GetName() const override {
        // The entry is kept in a named local so that it lives until the method returns and spans
        // the component reads below. The same two-line opening recurs in the methods that follow:
        // Read for a look, Enter for a change, with the error passed along where the method has
        // one.
        const SceneGate::Entry entry = _gate.Read("Actor::GetName");
        if (!entry) return "";
        const CActorInfo* info = Find<CActorInfo>();
        // The pointer leads into the component's own string, so it is good only while that
        // component and its name stay as they are; copy the text to keep it longer.
        return info != nullptr ? info->name.c_str() : "";
    }
    ActorType GetType() const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetType");
        if (!entry) return {};
        const CActorInfo* info = Find<CActorInfo>();
        // An entity without CActorInfo reports None, while a refused entry above returns the
        // value-initialized enum.
        return info != nullptr ? info->type : ActorType::None;
    }
    ConvergenceStatus GetConvergenceStatus() const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetConvergenceStatus");
        if (!entry) return {};
        const CConvergenceStatus* status = Find<CConvergenceStatus>();
        // Reports the stepStatus field as last stored; nothing is computed here, and an actor
        // without the component answers None and not an error.
        return status != nullptr ? status->stepStatus : ConvergenceStatus::None;
    }
    bool IsStatic() const override {
        const SceneGate::Entry entry = _gate.Read("Actor::IsStatic");
        if (!entry) return false;
        return Has<TagStaticActor>();
    }

    ContactParams GetContactParams(Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetContactParams", error);
        if (!entry) return {};
        // An error that is already set on entry makes the call do nothing. Callers can thus run
        // several calls with one Error and test it once at the end: after the first failure the
        // ones that check it like this are skipped.
        if (!error.IsOK()) return {};
        const ContactParams* params = Require<ContactParams>("ContactParams component not found", error);
        return params != nullptr ? *params : ContactParams{};
    }
    void SetContactParams(ContactParams const& params, Error& error) override {
        const SceneGate::Entry entry = _gate.Enter("Actor::SetContactParams", error);
        if (!entry) return;
        if (!error.IsOK()) return;
        // Require may return null here and the code still goes on to validate. The write below is
        // guarded by error.IsOK(), which is false when the component was not found, so the null
        // pointer is not dereferenced.
        ContactParams* current = Require<ContactParams>("ContactParams component not found", error);
        ValidateContactParams(params, error);
        // The parameters are replaced as a whole and only after validation, so a refused set
        // leaves the old ones in force.
        if (error.IsOK()) *current = params;
    }
    ColliderType GetColliderType() const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetColliderType");
        if (!entry) return {};
        const CColliderInfo* info = Find<CColliderInfo>();
        // An actor without CColliderInfo is reported as having no collider, without an error.
        return info != nullptr ? info->type : ColliderType::None;
    }
    bool HasRootTransform() const override {
        const SceneGate::Entry entry = _gate.Read("Actor::HasRootTransform");
        if (!entry) return false;
        return Has<CRootTransform>();
    }
    TransformRT GetRootTransform() const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetRootTransform");
        if (!entry) return {};
        // Reads through the storage pointer cached at construction instead of going through the
        // registry. An entity without a pose gives null, and the method then returns the same
        // default TransformRT as for a refused entry; HasRootTransform tells an actor with a pose
        // from one without.
        const CRootTransform* root = _roots->try_get(_entity);
        return root != nullptr ? root->worldFromLocal : TransformRT{};
    }
    void SetRootTransform(TransformRT const& transform, Error& error) override {
        const SceneGate::Entry entry = _gate.Enter("Actor::SetRootTransform", error);
        if (!entry) return;
        // The error is handed on as it came in, without a test here, so the helper sees whatever
        // an earlier call left in it.
        SetActorRootTransform(*_registry, _entity, transform, error);
    }

    NdArray<float, 3> GetCenterOfMass(Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetCenterOfMass", error);
        if (!entry) return {};
        if (!error.IsOK()) return {};
        // The rigid centre is returned in the body's local frame, as stored;
        // GetCenterOfMassTransform is the one that carries it into the world through the root
        // pose.
        if (const CRigidBodyInertia* inertia = Find<CRigidBodyInertia>()) return ToNdArray3(inertia->centerOfMass);
        if (const auto* tets = Find<FemDiscretization<tetrahedral::Pk3DElement<1, 4>>>()) {
            // the rest volume's centre: the rule's points, weighted by their volume weights
            double sum[3] = {0, 0, 0}, weight = 0;
            // Sums in double over four quadrature points per element, so many small contributions
            // lose little to rounding. As an example, two points at x = 0 and x = 4 with weights 1
            // and 3 give a sum of 12 and a weight of 4, hence a centre at x = 3.
            for (const auto& element : tets->femElements)
                for (int q = 0; q < 4; ++q) {
                    const double w = element.integrationWeights[q];
                    for (int a = 0; a < 3; ++a) sum[a] += w * element.quadraturePoints[q][a];
                    weight += w;
                }
            // With no elements the weight is 0; the division is then skipped and the call falls
            // through to the "not supported" error below.
            if (weight > 0) return {float(sum[0] / weight), float(sum[1] / weight), float(sum[2] / weight)};
        }
        error.SetFirstError("Center of mass not supported for this type of actor.", __FILE__, __LINE__);
        return {};
    }
    TransformRT GetCenterOfMassTransform(Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetCenterOfMassTransform", error);
        if (!entry) return {};
        if (!error.IsOK()) return {};
        const CRigidBodyInertia* inertia = Require<CRigidBodyInertia>("CRigidBodyInertia const component not found", error);
        if (inertia == nullptr) return {};
        const TransformRT root = GetRootTransform();
        // The rotation is that of the root and just the origin moves. With an unrotated root at
        // (1, 0, 0) and a local centre of (0, 0.5, 0), the result sits at (1, 0.5, 0).
        return TransformRT{root.rotation, TransformPoint(root, ToNdArray3(inertia->centerOfMass))};
    }
    void SetCenterOfMassTransform(TransformRT const& transform, Error& error) override {
        const SceneGate::Entry entry = _gate.Enter("Actor::SetCenterOfMassTransform", error);
        if (!entry) return;
        if (!error.IsOK()) return;
        // Looked up by the inertia component and not by a tag, so what decides is whether the
        // entity carries CRigidBodyInertia. A pose alone is not enough, since the offset between
        // root and centre comes from that component.
        const CRigidBodyInertia* inertia = Find<CRigidBodyInertia>();
        if (inertia == nullptr) {
            error.SetFirstError("This is not a dynamic rigid actor", __FILE__, __LINE__);
            return;
        }
        // Checked before the conversion, so the root pose is not computed from a transform that
        // was refused.
        if (!ValidateTransform(transform, "Center-of-mass transform", error)) return;
        TransformRT root;
        // The reverse of GetCenterOfMassTransform: from the wanted pose of the centre it works out
        // the root pose that puts the centre there. The write then goes through SetRootTransform,
        // so a move by the centre has the same checks and effects as a move by the root.
        rigid::RigidStateToRootTransform(inertia->centerOfMass, transform, root);
        SetRootTransform(root, error);
    }
    NdArray<float, 6> GetMomentOfInertia(Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetMomentOfInertia", error);
        if (!entry) return {};
        const CRigidBodyInertia* inertia = Find<CRigidBodyInertia>();
        if (inertia == nullptr) {
            error.SetFirstError("Not a dynamic rigid actor", __FILE__, __LINE__);
            return {};
        }
        const NdArray<Simd<float, 4>, 3>& I = inertia->inertia;
        // The order is xx, xy, xz, yy, yz, zz: the upper triangle, row by row. The tensor is
        // symmetric, so the other three entries add nothing. SetInertiaProperties takes its six
        // values in this same order, so a result can be passed straight back.
        return {I[0][0], I[0][1], I[0][2], I[1][1], I[1][2], I[2][2]};
    }
    // Sets the velocity of a static, rigid or soft actor. The checks come first and gather into
    // one error, then a single branch writes the form that fits the actor: node velocities for a
    // soft body, equal poses for a static one, centre velocity and spin for a rigid one. The
    // stored previous velocity and the step history are brought into line at the end.
    void SetVelocity(NdArray<float, 3> const& linear, NdArray<float, 3> const& angular, Error& error) override {
        const SceneGate::Entry entry = _gate.Enter("Actor::SetVelocity", error);
        if (!entry) return;
        if (!error.IsOK()) return;
        const bool isStatic = Has<TagStaticActor>();
        const auto nonZero = [](const NdArray<float, 3>& v) {
            // Written as a negated equality so that NaN counts as non-zero; on a static actor a
            // NaN is thus refused like any other motion. Minus zero compares equal to 0 and is
            // accepted.
            return std::any_of(v.begin(), v.end(), [](float c) { return !(c == 0); });
        };
        const char* staticMessage = "Cannot set the velocity of a static actor to any value other than zero.";
        if (isStatic && nonZero(linear)) error.SetFirstError(staticMessage, __FILE__, __LINE__);
        if (isStatic && nonZero(angular)) error.SetFirstError(staticMessage, __FILE__, __LINE__);
        // Two tests in one: the entity must have one of the supported kinds and must not be a part
        // of, or reduced by, something else. A link of an articulated actor is refused even if it
        // also carries the rigid tag.
        const bool supported = _registry->any_of<TagStaticActor, TagRigidActor, TagSoftActor>(_entity) &&
                               !_registry->any_of<TagArticulatedLinkActor, TagRomActor, TagSoftSkinnedActor>(_entity);
        if (!supported) error.SetFirstError("SetVelocity is not supported for this actor type.", __FILE__, __LINE__);
        if (!AllFinite(linear)) error.SetFirstError("Linear velocity must be finite.", __FILE__, __LINE__);
        if (!AllFinite(angular)) error.SetFirstError("Angular velocity must be finite.", __FILE__, __LINE__);
        // The speed limits are for rigid bodies and are tested only once the inputs are known to
        // be finite and the actor supported, so the message about speed does not hide a more basic
        // one.
        if (error.IsOK() && Has<TagRigidActor>()) {
            ValidateSpeed(linear, kMaxRigidSpeed, "SetVelocity: the linear velocity", "m/s", error);
            ValidateSpeed(angular, kMaxRigidAngularSpeed, "SetVelocity: the angular velocity", "rad/s", error);
        }
        // Fetched ahead of the branches because the size check needs it as well as the write. It
        // may be null for an actor that is not soft, and it is read only under the soft flag.
        auto* nodeVelocity = _registry->try_get<soft::VelocitySlice<TimeStep::Current>>(_entity);
        const bool soft = supported && Has<TagSoftActor>();
        if (soft) {
            if (nonZero(angular))
                error.SetFirstError("Soft actors do not support setting angular velocity.", __FILE__, __LINE__);
            const CSimplicialMesh* mesh = Find<CSimplicialMesh>();
            const CActorDofInfo* info = Find<CActorDofInfo>();
            // A missing mesh counts as 0 nodes, so the size test below fails for an actor that
            // does have DoFs instead of following a null mesh.
            const int nodes = mesh != nullptr && mesh->mesh != nullptr ? mesh->mesh->GetNumNodes() : 0;
            // Three DoFs per node are expected, both in the DoF info and in the velocity slice: a
            // mesh of 10 nodes needs 30 rows in each. The loop further down relies on this when it
            // deals out x, y and z by index.
            if (info == nullptr || nodeVelocity == nullptr || info->dofsSize != 3 * nodes ||
                nodeVelocity->value.Rows() != 3 * nodes)
                error.SetFirstError("Number of DOFs does not match number of nodes.", __FILE__, __LINE__);
        }
        // The last exit before the first write: a call refused for any reason above leaves the
        // actor as it was.
        if (!error.IsOK()) return;
        if (soft) {
            // every node moves with the body, in its local frame
            const Quaternion& q = _registry->get<CRootTransform>(_entity).worldFromLocal.rotation;
            // Node velocities are kept in the body's local frame while the argument is in world
            // axes, so it is turned by the inverse of the root rotation. The conjugate is that
            // inverse for a unit quaternion.
            const NdArray<float, 3> local = Rotate(Conjugate(q), linear);
            // The rows run x, y, z per node, so i % 3 picks the axis: rows 12, 13 and 14, the ones
            // of node 4, take local[0], local[1] and local[2].
            for (int i = 0; i < nodeVelocity->value.Rows(); ++i) nodeVelocity->value(i) = local[size_t(i % 3)];
        } else if (isStatic) {
            CRootTransform& root = _registry->get<CRootTransform>(_entity);
            // A static actor can only be given zero velocity, and here that means making the
            // previous pose equal to the current one, so that no motion can be read from the
            // difference between the two.
            root.worldFromLocalPrev = root.worldFromLocal;
        } else {
            RigidBodyVel& velocity = _registry->get<CRigidVel<TimeStep::Current>>(_entity).value;
            // The linear part is the velocity of the centre of mass and not of the root origin,
            // which matters for a spinning body whose centre lies away from its origin.
            velocity.vcom = Simd<float, 4>::Set(linear[0], linear[1], linear[2], 0);
            velocity.omega = Simd<float, 4>::Set(angular[0], angular[1], angular[2], 0);
            // Raised together with the new vcom and omega, so that a value derived from the old
            // pair is not taken as current. Other code that writes these two fields needs to raise
            // it too.
            velocity.isVSymDirty = true;
        }
        // GetLinearVelocity and GetAngularVelocity read this component and not the one written
        // above. Without this copy they would still return the old velocity right after a
        // successful SetVelocity.
        if (CPrevRigidVelocity* previous = _registry->try_get<CPrevRigidVelocity>(_entity)) {
            previous->linearVelocity = Simd<float, 4>::Set(linear[0], linear[1], linear[2], 0);
            previous->angularVelocity = Simd<float, 4>::Set(angular[0], angular[1], angular[2], 0);
        }
        // The stored history belongs to the motion before this call, so it must not carry over.
        // SetDisplacements ends the same way after it has changed the state directly.
        InvalidateActorStepHistory(*_registry, _entity);
    }
    NdArray<float, 3> GetLinearVelocity(Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetLinearVelocity", error);
        if (!entry) return {};
        if (!error.IsOK()) return {};
        // The value comes from CPrevRigidVelocity, so an actor without that component gets an
        // error and a zero vector, even if SetVelocity accepted it.
        const auto* velocity = Require<CPrevRigidVelocity>("CPrevRigidVelocity const component not found", error);
        return velocity != nullptr ? ToNdArray3(velocity->linearVelocity) : NdArray<float, 3>{};
    }
    NdArray<float, 3> GetAngularVelocity(Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetAngularVelocity", error);
        if (!entry) return {};
        if (!error.IsOK()) return {};
        const auto* velocity = Require<CPrevRigidVelocity>("CPrevRigidVelocity const component not found", error);
        return velocity != nullptr ? ToNdArray3(velocity->angularVelocity) : NdArray<float, 3>{};
    }
    float GetMass(Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetMass", error);
        if (!entry) return 0;
        if (!error.IsOK()) return 0;
        // Static is tested ahead of the kind tags, so a static actor gets this error whichever
        // kind it also has.
        if (Has<TagStaticActor>()) {
            error.SetFirstError("Cannot get mass of static actor", __FILE__, __LINE__);
            return 0;
        }
        // The first matching tag decides which helper computes the mass. The tests run in a fixed
        // order, so for an entity with more than one of these tags the order is part of the
        // result.
        if (Has<TagRigidActor>()) return rigid::GetActorMass(*_registry, _entity);
        if (Has<TagArticulatedActor>()) return articulated::GetActorMass(*_registry, _entity);
        if (Has<TagSoftActor>()) return soft::GetActorMass(*_registry, _entity);
        if (Has<TagShellActor>()) return shell::GetActorMass(*_registry, _entity);
        if (Has<TagRodActor>()) return rod::GetActorMass(*_registry, _entity);
        error.SetFirstError("Unsupported actor type", __FILE__, __LINE__);
        return 0;
    }
    float GetDensity(Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetDensity", error);
        if (!entry) return 0;
        if (!error.IsOK()) return 0;
        if (Has<TagStaticActor>()) {
            error.SetFirstError("GetDensity not supported for static actors.", __FILE__, __LINE__);
            return 0;
        }
        // A rigid density is read from the inertia component, where SetInertiaProperties also
        // stores mass / volume. After that call the number returned is this mean value and not
        // necessarily one passed to SetDensity.
        if (const CRigidBodyInertia* inertia = Find<CRigidBodyInertia>()) return inertia->density;
        if (const CSoftMaterialParams* material = Find<CSoftMaterialParams>()) return material->density;
        error.SetFirstError("GetDensity not supported for this actor type.", __FILE__, __LINE__);
        return 0;
    }
    // Changes the density of a rigid or soft actor. A rigid body has its mass and inertia
    // recomputed on a copy and checked before the copy is stored; a soft body has its material
    // density changed and its mass matrices updated when the value really differs.
    void SetDensity(float density, Error& error) override {
        const SceneGate::Entry entry = _gate.Enter("Actor::SetDensity", error);
        if (!entry) return;
        if (!error.IsOK()) return;
        // The condition is negated as a whole so that NaN, for which density > 0 is false, is
        // refused along with zero, negative and infinite values.
        if (!(density > 0 && std::isfinite(density)))
            error.SetFirstError("Density must be positive and finite.", __FILE__, __LINE__);
        if (Has<TagStaticActor>()) error.SetFirstError("SetDensity not supported for static actors.", __FILE__, __LINE__);
        if (!error.IsOK()) return;
        CRigidBodyInertia* inertia = _registry->try_get<CRigidBodyInertia>(_entity);
        if (inertia != nullptr) {
            // This floor applies to rigid bodies, and the upper limits on mass and inertia follow
            // on the trial copy. A value that is positive and finite can therefore still be
            // refused here.
            if (!MeetsLowerBound(density, kMinRigidDensity)) {
                error.SetFirstError(Format("Density (%s kg/m^3) of rigid actor \"%s\" is below %g kg/m^3, under which "
                                           "the contact's stiffness dwarfs the body's inertia and its steps stop converging.",
                                           FormatBeside(density, kMinRigidDensity).c_str(), GetName(),
                                           double(kMinRigidDensity)),
                                    __FILE__, __LINE__);
                return;
            }
            // The new density is tried on a copy, because the limits apply to the mass and the
            // tensor that result from it and these are known only after SetDensity has run. A
            // refusal drops the copy and the actor keeps its old properties.
            CRigidBodyInertia trial = *inertia;
            trial.SetDensity(density);
            const std::string cause = Format("Density %g kg/m^3", double(density));
            // Passes the recomputed diagonal of the tensor; the density is put into the cause text
            // so the message names what the caller actually set, not just the mass that came out
            // of it.
            if (!WithinStepRange(trial.mass, {trial.inertia[0][0], trial.inertia[1][1], trial.inertia[2][2]},
                                 cause.c_str(), GetName(), error))
                return;
            *inertia = trial;
        } else if (CSoftMaterialParams* material = _registry->try_get<CSoftMaterialParams>(_entity)) {
            // The check comes before the material is touched, as with the rigid trial copy, so a
            // density that makes the body too heavy leaves the old one in place.
            CheckSoftStepMass(density, error);
            if (!error.IsOK()) return;
            // Compared before the assignment, since afterwards the old value is gone. Setting the
            // same density again skips the update of the mass matrices.
            const bool changed = !(material->density == density);
            material->density = density;
            if (changed) UpdateSoftMassIfComplete();
        } else {
            error.SetFirstError("SetDensity not supported for this actor type.", __FILE__, __LINE__);
            return;
        }
        // Reached by the rigid and the soft branch alike once the density is accepted; refusals
        // have returned before this. The weights are rebuilt from the actor's mass properties only
        // if they are marked invalid first.
        InvalidateConvergenceWeights();
    }
    void SetInertiaProperties(float mass, NdArray<float, 3> const& centerOfMass,
                              NdArray<float, 6> const& momentOfInertia, Error& error) override {
        // Replaces mass, centre and tensor together. The checks run from cheap to specific: finite
        // input, the right component, the centre near the shape, positive moments, the density
        // floor and the upper limits. The component is overwritten only after the last of them, so
        // a refused call changes nothing.
        const SceneGate::Entry entry = _gate.Enter("Actor::SetInertiaProperties", error);
        if (!entry) return;
        if (!error.IsOK()) return;
        if (Has<TagStaticActor>())
            error.SetFirstError("SetInertiaProperties is not supported for static actors.", __FILE__, __LINE__);
        // A link has its own message because it may also carry an inertia component and would
        // otherwise pass the lookup below.
        if (Has<TagArticulatedLinkActor>())
            error.SetFirstError("SetInertiaProperties is not supported for articulated links. It is only supported "
                                "for standalone dynamic rigid actors.",
                                __FILE__, __LINE__);
        if (!(mass > 0 && std::isfinite(mass)))
            error.SetFirstError("Mass must be positive and finite.", __FILE__, __LINE__);
        if (!AllFinite(centerOfMass)) error.SetFirstError("Center of mass must be finite.", __FILE__, __LINE__);
        if (!AllFinite(momentOfInertia))
            error.SetFirstError("Moment of inertia tensor must be finite.", __FILE__, __LINE__);
        if (!error.IsOK()) return;
        CRigidBodyInertia* inertia = _registry->try_get<CRigidBodyInertia>(_entity);
        if (inertia == nullptr) {
            error.SetFirstError("SetInertiaProperties is only supported for rigid actors.", __FILE__, __LINE__);
            return;
        }
        // bounded as at creation
        const auto* bounds = _registry->try_get<CBoundingVolume<TimeStep::Current>>(_entity);
        // The centre is compared with the local box of the shape, so the test needs both a
        // bounding volume and a shape. An actor that lacks either is let through with any finite
        // centre.
        if (bounds != nullptr && Find<CShape>() != nullptr &&
            !ValidateCenterOfMassNear(centerOfMass, GetAabb(bounds->localShape),
                                      Format("SetInertiaProperties: the centre of mass of rigid actor \"%s\"", GetName())
                                          .c_str(),
                                      error))
            return;
        const std::string what = Format("New moment-of-inertia tensor for actor \"%s\"", GetName());
        // Must pass before the range test further down, which looks at the diagonal alone and
        // relies on the tensor being well behaved for that to be enough.
        if (!ValidateMomentsPositive(momentOfInertia, what.c_str(), error)) return;
        // The mass is judged through the density it implies over the unchanged volume: 2 kg in
        // 0.001 m^3 is 2000 kg/m^3. The floor is the one SetDensity uses, so this call is no way
        // to reach a lighter body than that one allows.
        if (!MeetsLowerBound(mass / inertia->volume, kMinRigidDensity)) {
            error.SetFirstError(Format("Mass %g kg of rigid actor \"%s\" over its volume %g m^3 is a density (%s kg/m^3) below %g "
                                       "kg/m^3, under which the contact's stiffness dwarfs the body's inertia and its "
                                       "steps stop converging.",
                                       double(mass), GetName(), double(inertia->volume),
                                       FormatBeside(mass / inertia->volume, kMinRigidDensity).c_str(),
                                       double(kMinRigidDensity)),
                                __FILE__, __LINE__);
            return;
        }
        const std::string cause = Format("SetInertiaProperties (mass %g kg)", double(mass));
        // Entries 0, 3 and 5 of the six are xx, yy and zz, the diagonal in the packed order.
        if (!WithinStepRange(mass, {momentOfInertia[0], momentOfInertia[3], momentOfInertia[5]}, cause.c_str(),
                             GetName(), error))
            return;
        // This only warns, and the tensor is still stored. Principal moments of 1, 1 and 3 are
        // positive and pass the earlier test, yet no real body has them, since 1 + 1 is less than
        // 3.
        if (!IsMomentOfInertiaValid(momentOfInertia, kMomentOfInertiaTolerance))
            TAVIK_LOG(LogChannel::Warning,
                      "New moment-of-inertia tensor for actor \"%s\" is not physically valid: principal moments must "
                      "be non-negative and satisfy the triangle inequality.",
                      GetName());
        const NdArray<float, 6>& m = momentOfInertia;
        // Unpacks the six values into three full rows. The off-diagonal ones, m[1], m[2] and m[4],
        // appear twice so that the tensor is symmetric, and the fourth lane is set to 0.
        const NdArray<Simd<float, 4>, 3> tensor{Simd<float, 4>::Set(m[0], m[1], m[2], 0),
                                                Simd<float, 4>::Set(m[1], m[3], m[4], 0),
                                                Simd<float, 4>::Set(m[2], m[4], m[5], 0)};
        // The volume is carried over from the old component: the caller gives mass and tensor, the
        // shape's volume stays, and the density becomes their quotient.
        const float volume = inertia->volume;
        *inertia = CRigidBodyInertia(Simd<float, 4>::Set(centerOfMass[0], centerOfMass[1], centerOfMass[2], 0), volume,
                                     tensor, mass / volume);
        // Stores the caller's mass exactly. The component was just built from mass / volume, and
        // multiplying that rounded quotient by the volume again need not give the same float.
        inertia->mass = mass;
        // The weights in use were made for the old mass and tensor.
        InvalidateConvergenceWeights();
    }

    ShapeHandle GetShape(Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetShape", error);
        if (!entry) return {};
        if (!error.IsOK()) return {};
        const CShape* shape = Find<CShape>();
        // Two cases share one message: no shape component at all, and a component whose pointer is
        // empty.
        if (shape == nullptr || shape->shape == nullptr) {
            error.SetFirstError("Actor has no shape.", __FILE__, __LINE__);
            return {};
        }
        // Asking for the shape registers it with the context, so this getter is const for the
        // actor but does change the context, which is why the mutable interface is needed. The
        // static_cast relies on the scene's context being a ContextImpl.
        auto* context = static_cast<ContextImpl*>(const_cast<Scene*>(_scene)->GetContext());
        return context->RegisterShape(shape->shape, error);
    }
    std::string_view GetContactLayer() const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetContactLayer");
        if (!entry) return {};
        const CContactLayer* layer = Find<CContactLayer>();
        // The view refers to the name held in the component and does not copy it, so it must not
        // be kept past a change of the layer. No layer component gives an empty view.
        return layer != nullptr ? std::string_view(layer->name) : std::string_view();
    }
    void SetContactLayer(std::string_view name) override {
        const SceneGate::Entry entry = _gate.Enter("Actor::SetContactLayer");
        if (!entry) return;
        // There is no Error parameter here, so a refused entry simply leaves the layer as it was
        // and the caller is not told through this call.
        EmplaceContactLayer(*_registry, _entity, name);
    }
    int32_t GetNumDofs() const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetNumDofs");
        if (!entry) return 0;
        const CActorDofInfo* info = Find<CActorDofInfo>();
        // An actor without DoF info counts as having 0 DoFs. SetExternalForcesOnDofs builds on
        // this: with 0 any index is out of range.
        return info != nullptr ? info->dofsSize : 0;
    }
    // Writes the actor's positions as one number per DoF. An empty index list means all DoFs in
    // order, otherwise out[i] receives the DoF named by dofIndices[i]. The pose is gathered first
    // and then reduced to DoFs, because a pose can hold more numbers than there are DoFs: a
    // rotation is four numbers in the pose but three here.
    void GetDofPositions(Span<const int32_t> dofIndices, Span<float> out, Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetDofPositions", error);
        if (!entry) return;
        if (!error.IsOK()) return;
        // Only a non-empty list has to match out; an empty one is compared with the DoF count
        // below, once that is known.
        if (!dofIndices.empty() && dofIndices.size() != out.size())
            error.SetFirstError("Invalid sizes", __FILE__, __LINE__);
        const CActorDofInfo* info = Require<CActorDofInfo>("CActorDofInfo component not found", error);
        if (!error.IsOK()) return;
        const int32_t n = info->dofsSize;
        if (!dofIndices.empty()) {
            // One pass for the smallest and largest index is enough to bound the whole list. It
            // runs only on a non-empty list, as the iterators could not be dereferenced otherwise.
            // Repeated indices are allowed and just copy the same value twice.
            const auto [lo, hi] = std::minmax_element(dofIndices.begin(), dofIndices.end());
            if (*lo < 0 || *hi >= n) error.SetFirstError("DoF index out-of-range.", __FILE__, __LINE__);
        } else if (out.size() != size_t(n)) {
            error.SetFirstError("Invalid sizes", __FILE__, __LINE__);
        }
        if (!error.IsOK()) return;
        // The clamp keeps a negative size from turning into a huge one in the conversion to
        // size_t.
        std::vector<float> pose(size_t(std::max(info->posesSize, 0)));
        const CDofOffset* offset = Find<CDofOffset>();
        const entt::entity self = _entity;
        // The buffer holds this one actor's pose, so the span has a single entity, and the actor's
        // own posesOffset is handed over with it, or 0 when it has no CDofOffset.
        GetSolutions(SolutionView(pose.data(), int(pose.size()), 1), *_registry, Span<const entt::entity>(&self, 1),
                     offset != nullptr ? offset->posesOffset : 0);
        std::vector<float> dofs(static_cast<size_t>(n));
        if (Has<TagArticulatedActor>()) {
            // Relies on an actor with TagArticulatedActor also having its body shape and its joint
            // pose info: neither lookup is tested for null here. The joint types are needed
            // because how many pose numbers a joint has, and how they turn into DoFs, depends on
            // the type.
            const ArticulatedShapeInfo shape = Find<CArticulatedBodyShape>()->shape->GetArticulatedShapeInfo();
            articulated::ConvertPoseToDofs(shape.jointTypes, shape.dofInfos,
                                           Span<const ArticulatedPoseInfo>(Find<CArticulatedJointPoseInfo>()->value),
                                           articulated::ConstVectorView(pose.data(), int(pose.size())),
                                           articulated::VectorView(dofs.data(), n));
        } else if (info->posesSize == n) {
            // With equally many pose values and DoFs there is nothing to convert and the pose is
            // the answer. This is tested before the rod and rigid branches, so those see only
            // actors whose two sizes differ.
            dofs = pose;
        } else if (Has<TagRodActor>()) {
            // displacements and twists first, the frame axes after them
            std::copy(pose.begin(), pose.begin() + std::min(pose.size(), dofs.size()), dofs.begin());
        } else if (pose.size() >= 7 && n >= 6) {
            // a rigid frame (translation, quaternion) first, then the remaining pose values
            const NdArray<float, 3> phi = RotationVector(Quaternion{pose[3], pose[4], pose[5], pose[6]});
            // The seven frame numbers become six: the translation is copied and the quaternion in
            // pose[3] to pose[6] becomes a rotation vector. For a translation of (1, 2, 3) and no
            // rotation this is 1, 2, 3, 0, 0, 0.
            const float frame[6] = {pose[0], pose[1], pose[2], phi[0], phi[1], phi[2]};
            std::copy(frame, frame + 6, dofs.begin());
            // The frame is one number shorter in DoFs than in the pose, so what follows moves down
            // by one: with 10 pose values and 9 DoFs, pose[7] goes to dofs[6] and pose[9] to
            // dofs[8]. Both bounds are tested in case the sizes do not differ by exactly one.
            for (size_t i = 7; i < pose.size() && i - 1 < dofs.size(); ++i) dofs[i - 1] = pose[i];
        }
        // An actor that matched none of the branches above reports zeros, since dofs was
        // zero-filled when it was made.
        if (dofIndices.empty())
            std::copy(dofs.begin(), dofs.end(), out.begin());
        else
            for (size_t i = 0; i < dofIndices.size(); ++i) out[i] = dofs[size_t(dofIndices[i])];
    }

    void ForEachNodeInside(Aabb const& region, bool surfaceNodesOnly,
                           std::function<void(int32_t, NdArray<float, 3>)> const& callback,
                           Error& error) const override {
        // Uses ReadCallingBack and not Read because the caller's function runs inside this call,
        // while the entry is still held. The box, oriented box and sphere overloads differ only in
        // the region they pass on.
        const SceneGate::Entry entry = _gate.ReadCallingBack("Actor::ForEachNodeInside", error);
        if (!entry) return;
        actor::ForEachNodeInside(*_registry, _entity, region, surfaceNodesOnly, callback, error);
    }
    void ForEachNodeInside(Obb const& region, bool surfaceNodesOnly,
                           std::function<void(int32_t, NdArray<float, 3>)> const& callback,
                           Error& error) const override {
        const SceneGate::Entry entry = _gate.ReadCallingBack("Actor::ForEachNodeInside", error);
        if (!entry) return;
        actor::ForEachNodeInside(*_registry, _entity, region, surfaceNodesOnly, callback, error);
    }
    void ForEachNodeInside(Sphere const& region, bool surfaceNodesOnly,
                           std::function<void(int32_t, NdArray<float, 3>)> const& callback,
                           Error& error) const override {
        const SceneGate::Entry entry = _gate.ReadCallingBack("Actor::ForEachNodeInside", error);
        if (!entry) return;
        actor::ForEachNodeInside(*_registry, _entity, region, surfaceNodesOnly, callback, error);
    }
    void ComputePointDistances(Span<const NdArray<float, 3>> points, Span<float> outDistances,
                               Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::ComputePointDistances", error);
        if (!entry) return;
        // The root pose is fetched here and passed in, so the helper measures against the pose of
        // this moment. GetRootTransform takes its own look at the gate while this entry is held.
        actor::ComputePointDistances(*_registry, _entity, GetRootTransform(), points, outDistances, error);
    }
    Aabb GetLocalAabb(Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetLocalAabb", error);
        if (!entry) return {};
        // The false selects bounds in the local frame; GetWorldAabb makes the same call with true.
        return actor::GetBounds(*_registry, _entity, false, error);
    }
    Aabb GetWorldAabb(Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetWorldAabb", error);
        if (!entry) return {};
        return actor::GetBounds(*_registry, _entity, true, error);
    }

    // Replaces the actor's whole set of external forces; it does not add to the earlier one. The
    // checks cover sizes, finite values, index range, duplicates and a rod's padding DoF, and the
    // stored lists are touched only when these have passed.
    void SetExternalForcesOnDofs(Span<const int32_t> dofs, Span<const float> forces, Error& error) override {
        const SceneGate::Entry entry = _gate.Enter("Actor::SetExternalForcesOnDofs", error);
        if (!entry) return;
        if (!error.IsOK()) return;
        if (dofs.size() != forces.size()) error.SetFirstError("Sizes do not match.", __FILE__, __LINE__);
        if (!std::all_of(forces.begin(), forces.end(), [](float f) { return std::isfinite(f); }))
            error.SetFirstError("External forces must be finite.", __FILE__, __LINE__);
        CExternalForces* stored = _registry->try_get<CExternalForces>(_entity);
        if (stored == nullptr) error.SetFirstError("This actor does not support external forces.", __FILE__, __LINE__);
        if (!error.IsOK()) return;
        // Empty lists are a valid request that removes the forces. Handling it here also keeps the
        // range check below from dereferencing the iterators of an empty list.
        if (dofs.empty()) {
            stored->dofs.clear();
            stored->forces.clear();
            return;
        }
        const auto [lo, hi] = std::minmax_element(dofs.begin(), dofs.end());
        // Stored indices are later used directly as positions, as in GetExternalForcesOnDofs, so
        // nothing outside 0 to GetNumDofs() - 1 may get in.
        if (*lo < 0 || *hi >= GetNumDofs()) {
            error.SetFirstError("External force DoFs out of range.", __FILE__, __LINE__);
            return;
        }
        // Duplicates are refused because the list has one force per DoF. For DoFs {3, 3} with
        // forces {1, 2}, GetExternalForcesOnDofs would write both to the same place and show just
        // the 2.
        std::unordered_set<int> seen;
        for (int32_t dof : dofs)
            if (!seen.insert(dof).second) {
                error.SetFirstError("External force DoF indices must be unique.", __FILE__, __LINE__);
                return;
            }
        // an open rod's last node has no element to twist: its fourth DoF only pads the layout
        const CPolylineMesh* polyline = _registry->try_get<CPolylineMesh>(_entity);
        if (_registry->all_of<TagRodActor>(_entity) && polyline != nullptr && !polyline->closed) {
            // The padding is the very last DoF: with four per node, an open rod of 5 nodes has
            // DoFs 0 to 19 and 19 is the padding. A closed rod has no such DoF and skips the test.
            const int32_t padding = GetNumDofs() - 1;
            // A zero on the padding DoF is accepted, so a caller can pass a full list over all
            // DoFs of the rod without leaving that one out.
            for (size_t i = 0; i < dofs.size(); ++i)
                if (dofs[i] == padding && forces[i] != 0) {
                    error.SetFirstError("Attempting to apply external torque to non-physical padding DoF.", __FILE__,
                                        __LINE__);
                    return;
                }
        }
        // Both lists are written together and stay equally long; readers walk them in parallel
        // with a single index.
        stored->dofs.assign(dofs.begin(), dofs.end());
        stored->forces.assign(forces.begin(), forces.end());
    }
    void ClearExternalForces() override {
        const SceneGate::Entry entry = _gate.Enter("Actor::ClearExternalForces");
        if (!entry) return;
        // Has the effect of an empty SetExternalForcesOnDofs, but an actor without the component
        // is passed over in silence, as there is no error to set.
        if (CExternalForces* stored = _registry->try_get<CExternalForces>(_entity)) {
            stored->dofs.clear();
            stored->forces.clear();
        }
    }
    float GetElasticEnergy(Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetElasticEnergy", error);
        if (!entry) return 0;
        if (!error.IsOK()) return 0;
        const CQueryElasticEnergy* query = Find<CQueryElasticEnergy>();
        // Not registered and not ready are kept apart, since the caller must act differently:
        // register the query in one case, take a step in the other.
        if (query == nullptr) {
            error.SetFirstError("Elastic energy query not registered.", __FILE__, __LINE__);
            return 0;
        }
        // A change of the soft material also clears ready, so this error can come back after the
        // energy has been readable before.
        if (!query->ready) {
            error.SetFirstError("Wait one step before querying the energy.", __FILE__, __LINE__);
            return 0;
        }
        // Energy is reported relative to the stored rest energy: with 7 stored and 5 at rest the
        // result is 2.
        return query->energy - query->restEnergy;
    }
    Span<const float> GetDisplacements(Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetDisplacements", error);
        if (!entry) return {};
        if (!error.IsOK()) return {};
        const auto* ref = Require<CFinalDisplacementRef<TimeStep::Current>>("CurrentDisplacement component not found", error);
        // The span looks into the actor's own displacement storage and does not copy it, so its
        // contents follow the actor's state and should be copied if an old state is to be kept.
        return ref != nullptr ? ref->View() : Span<const float>();
    }
    // Overwrites the displacements of the whole actor. The new state is checked for size, finite
    // values and the shape of the mesh's elements before it is copied in, so a refused call leaves
    // the old displacements.
    void SetDisplacements(Span<const float> displacements, Error& error) override {
        const SceneGate::Entry entry = _gate.Enter("Actor::SetDisplacements", error);
        if (!entry) return;
        if (!error.IsOK()) return;
        auto* slice = _registry->try_get<soft::DisplacementSlice<TimeStep::Current>>(_entity);
        if (slice == nullptr) {
            error.SetFirstError("CurrentDisplacement component not found", __FILE__, __LINE__);
            return;
        }
        if (isize(displacements) != slice->value.Rows())
            error.SetFirstError("Incorrect displacements size.", __FILE__, __LINE__);
        if (!std::all_of(displacements.begin(), displacements.end(), [](float v) { return std::isfinite(v); }))
            error.SetFirstError("Displacements must be finite.", __FILE__, __LINE__);
        // The shape check needs a mesh to work on; an actor without one is tested for size and
        // finite values alone.
        if (const CSimplicialMesh* mesh = Find<CSimplicialMesh>(); mesh != nullptr && mesh->mesh != nullptr)
            CheckElementsKeepShape(*mesh->mesh, displacements, true, error);
        if (!error.IsOK()) return;
        // Copies element by element into the existing slice, which is why the size had to match:
        // the slice is not resized here.
        std::copy(displacements.begin(), displacements.end(), slice->value.data());
        // The displacements have jumped without a step, so the history that led to the old ones no
        // longer fits.
        InvalidateActorStepHistory(*_registry, _entity);
    }
    SoftMaterialParams GetSoftMaterialParams(Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetSoftMaterialParams", error);
        if (!entry) return {};
        SoftMaterialParams params;
        if (!error.IsOK()) return params;
        // The material counts only together with the soft tag; an entity that has the component
        // but not the tag gets the same error as one that has neither.
        const CSoftMaterialParams* material = Has<TagSoftActor>() ? Find<CSoftMaterialParams>() : nullptr;
        if (material == nullptr) {
            error.SetFirstError("GetSoftMaterialParams is only supported for soft actors.", __FILE__, __LINE__);
            return params;
        }
        soft::GetMaterialParams(*material, params);
        return params;
    }
    // Replaces a soft actor's material. After validation the material is written, and then three
    // dependants are handled: the mass matrices if the density changed, the convergence weights,
    // and the elastic energy query's result.
    void SetSoftMaterialParams(SoftMaterialParams const& params, Error& error) override {
        const SceneGate::Entry entry = _gate.Enter("Actor::SetSoftMaterialParams", error);
        if (!entry) return;
        if (!error.IsOK()) return;
        CSoftMaterialParams* material =
            Has<TagSoftActor>() ? _registry->try_get<CSoftMaterialParams>(_entity) : nullptr;
        if (material == nullptr)
            error.SetFirstError("SetSoftMaterialParams is only supported for soft actors.", __FILE__, __LINE__);
        ValidateSoftMaterialParams(params, error);
        if (!error.IsOK()) return;
        // The general validation knows nothing of this actor, whereas the mass check combines the
        // density with the volume of its mesh. It therefore comes as a second stage, still before
        // the first write.
        CheckSoftStepMass(params.density, error);
        if (!error.IsOK()) return;
        // Remembered before the material is overwritten, to tell afterwards whether the mass must
        // be updated. A change of stiffness alone skips that work.
        const float density = material->density;
        soft::SetMaterialParams(params, *material);
        if (!(material->density == density)) UpdateSoftMassIfComplete();
        InvalidateConvergenceWeights();
        // The stored energy was computed with the old material. Clearing ready makes
        // GetElasticEnergy refuse it instead of returning a number that no longer matches.
        if (auto* energy = _registry->try_get<CQueryElasticEnergy>(_entity)) energy->ready = false;
    }
    void Reset(Error& error) override {
        const SceneGate::Entry entry = _gate.Enter("Actor::Reset", error);
        if (!entry) return;
        // Both helpers are called one after the other with the same error, and no test between
        // them, so the second sees a failure of the first only through that error.
        SetZeroDisplacements(*_registry, _entity, error);
        SetZeroVelocities(*_registry, _entity, error);
    }
    void SetNodePositionsLocal(Span<const float> positions, Error& error) override {
        const SceneGate::Entry entry = _gate.Enter("Actor::SetNodePositionsLocal", error);
        if (!entry) return;
        // The namespace must be spelled out: inside the class the plain name finds this member,
        // which hides the free function of the same name. The velocity setter below needs it for
        // the same reason.
        tavik::SetNodePositionsLocal(*_registry, _entity, positions, error);
    }
    void SetNodeVelocitiesLocal(Span<const float> velocities, Error& error) override {
        const SceneGate::Entry entry = _gate.Enter("Actor::SetNodeVelocitiesLocal", error);
        if (!entry) return;
        tavik::SetNodeVelocitiesLocal(*_registry, _entity, velocities, error);
    }
    Span<const float> GetElementsDeformationGradient(Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetElementsDeformationGradient", error);
        if (!entry) return {};
        // Names the query's result array by a pointer to member, from which NodeResults deduces
        // both the component type and the number of floats per entry. The other node getters work
        // the same way and differ only in that pointer and the message.
        return NodeResults(&CQueryElementsDeformationGradient::gradients,

                           "CQueryElementsDeformationGradient component not found: register QueryType::ElementsDeformationGradient on the actor (RegisterQuery) "
                           "before reading its results.", error);
    }

    RecenteringParams GetRecenteringParams() const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetRecenteringParams");
        // A refused entry and an actor without the component both return these values, with the
        // feature off and both thresholds 0. There is no error to tell them apart.
        if (!entry) return RecenteringParams{false, 0, 0};
        const RecenteringParams* params = Find<RecenteringParams>();
        return params != nullptr ? *params : RecenteringParams{false, 0, 0};
    }
    void SetRecenteringParams(RecenteringParams const& params, Error& error) override {
        const SceneGate::Entry entry = _gate.Enter("Actor::SetRecenteringParams", error);
        if (!entry) return;
        if (!error.IsOK()) return;
        // a NaN epsilon compares false: the frame would then move on every step, or never
        for (const auto& [value, field] : {std::pair{params.rotationEpsilonDeg, "rotationEpsilonDeg (deg)"},
                                           std::pair{params.translationEpsilon, "translationEpsilon (m)"}})
            if (!(std::isfinite(value) && value >= 0))
                error.SetFirstError(Format("RecenteringParams::%s is %g; it must be finite and not negative. Nothing "
                                           "is changed.",
                                           field, double(value)),
                                    __FILE__, __LINE__);
        // Both fields are tested before this exit. The parameters are then replaced as one, so a
        // bad value in one field does not let the other through.
        if (!error.IsOK()) return;
        if (RecenteringParams* current = Require<RecenteringParams>("CRecenteringParams component not found", error))
            *current = params;
    }
    MeshDataView GetMesh() const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetMesh");
        if (!entry) return {};
        // The three mesh getters have no Error parameter; a refused entry shows as an empty view.
        // NumMeshElements builds on this one and takes an empty view as 0 elements.
        return actor::MeshView(*_registry, _entity);
    }
    MeshDataView GetSurfaceMesh() const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetSurfaceMesh");
        if (!entry) return {};
        return actor::SurfaceMeshView(*_registry, _entity);
    }
    MeshDataView GetVisualMesh() const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetVisualMesh");
        if (!entry) return {};
        return actor::VisualMeshView(*_registry, _entity);
    }
    Span<const float> GetNodePositions(Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetNodePositions", error);
        if (!entry) return {};
        return NodeResults(&CQueryNodePositions::positions,
                           "CQueryNodePositions component not found: register QueryType::NodePositions on the actor (RegisterQuery) "
                           "before reading its results.", error);
    }
    Span<const float> GetSurfaceNodePositions(Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetSurfaceNodePositions", error);
        if (!entry) return {};
        return NodeResults(&CQuerySurfaceNodePositions::positions,
                           "CQuerySurfaceNodePositions component not found: register QueryType::SurfaceNodePositions on the actor (RegisterQuery) "
                           "before reading its results.",
                           error);
    }
    Span<const float> GetSurfaceNodeNormals(Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetSurfaceNodeNormals", error);
        if (!entry) return {};
        return NodeResults(&CQuerySurfaceNodeNormals::normals,
                           "CQuerySurfaceNodeNormals component not found: register QueryType::SurfaceNodeNormals on the actor (RegisterQuery) "
                           "before reading its results.", error);
    }
    Span<const float> GetVisualNodePositions(Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetVisualNodePositions", error);
        if (!entry) return {};
        return NodeResults(&CQueryVisualNodePositions::positions,
                           "CQueryVisualNodePositions component not found: register QueryType::VisualNodePositions on the actor (RegisterQuery) "
                           "before reading its results.",
                           error);
    }
    Span<const float> GetVisualNodeNormals(Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetVisualNodeNormals", error);
        if (!entry) return {};
        return NodeResults(&CQueryVisualNodeNormals::normals,
                           "CQueryVisualNodeNormals component not found: register QueryType::VisualNodeNormals on the actor (RegisterQuery) "
                           "before reading its results.", error);
    }

    Span<const int32_t> GetBoundaryConditionDofs() const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetBoundaryConditionDofs");
        if (!entry) return {};
        const CDofPositionsBC* bc = Find<CDofPositionsBC>();
        // The indices here and the values from GetBoundaryConditionValues are two views of one
        // component and belong together by position. Both are empty without the component, and
        // neither survives a change of the conditions.
        return bc != nullptr ? Span<const int32_t>(bc->dofIndices.data(), bc->dofIndices.size()) : Span<const int32_t>();
    }
    Span<const float> GetBoundaryConditionValues() const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetBoundaryConditionValues");
        if (!entry) return {};
        const CDofPositionsBC* bc = Find<CDofPositionsBC>();
        return bc != nullptr ? Span<const float>(bc->dofValues.data(), bc->dofValues.size()) : Span<const float>();
    }
    void AddBoundaryConditionDofsWorld(Span<const int32_t> dofs, Span<const float> values, Error& error) override {
        const SceneGate::Entry entry = _gate.Enter("Actor::AddBoundaryConditionDofsWorld", error);
        if (!entry) return;
        // The false marks conditions that are not permanent. The permanent variant makes the same
        // call with true, and the node versions follow the same pattern.
        AddDofBoundaryConditions(*_registry, _entity, dofs, values, false, error);
    }
    void AddPermanentBoundaryConditionDofsWorld(Span<const int32_t> dofs, Span<const float> values,
                                                Error& error) override {
        const SceneGate::Entry entry = _gate.Enter("Actor::AddPermanentBoundaryConditionDofsWorld", error);
        if (!entry) return;
        AddDofBoundaryConditions(*_registry, _entity, dofs, values, true, error);
    }
    void AddBoundaryConditionNodesWorld(Span<const int32_t> nodes, Span<const float> positions, Error& error) override {
        const SceneGate::Entry entry = _gate.Enter("Actor::AddBoundaryConditionNodesWorld", error);
        if (!entry) return;
        // Differs from the DoF version in naming whole nodes and giving positions for them; which
        // DoFs these stand for is left to the helper, as it depends on the actor.
        AddNodeBoundaryConditions(*_registry, _entity, nodes, positions, false, error);
    }
    void AddPermanentBoundaryConditionNodesWorld(Span<const int32_t> nodes, Span<const float> positions,
                                                 Error& error) override {
        const SceneGate::Entry entry = _gate.Enter("Actor::AddPermanentBoundaryConditionNodesWorld", error);
        if (!entry) return;
        AddNodeBoundaryConditions(*_registry, _entity, nodes, positions, true, error);
    }
    void AddBoundaryConditionsOnConstrainedNodes(Error& error) override {
        const SceneGate::Entry entry = _gate.Enter("Actor::AddBoundaryConditionsOnConstrainedNodes", error);
        if (!entry) return;
        // Takes neither nodes nor values: both have to come from what the actor already stores
        // about its constrained nodes.
        AddConstrainedNodeBoundaryConditions(*_registry, _entity, false, error);
    }
    void AddPermanentBoundaryConditionsOnConstrainedNodes(Error& error) override {
        const SceneGate::Entry entry = _gate.Enter("Actor::AddPermanentBoundaryConditionsOnConstrainedNodes", error);
        if (!entry) return;
        AddConstrainedNodeBoundaryConditions(*_registry, _entity, true, error);
    }
    void ClearBoundaryConditions() override {
        const SceneGate::Entry entry = _gate.Enter("Actor::ClearBoundaryConditions");
        if (!entry) return;
        // Clears the contents and leaves the component on the entity, so conditions can be added
        // again. An actor without it is passed over in silence.
        if (CDofPositionsBC* bc = _registry->try_get<CDofPositionsBC>(_entity)) bc->Clear();
    }

    void GetExternalForcesOnDofs(Span<float> outForces, Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetExternalForcesOnDofs", error);
        if (!entry) return;
        if (!error.IsOK()) return;
        // Requires a place for each DoF of the actor, not just for the loaded ones; the stored
        // indices are used below without a further range test and rely on this size.
        if (int32_t(outForces.size()) != GetNumDofs()) {
            error.SetFirstError("outForces size must equal number of DOFs.", __FILE__, __LINE__);
            return;
        }
        // Turns the sparse list into a dense one. Zeros come first because the list names only
        // loaded DoFs: with 4 DoFs and a force of 5 on DoF 2 the output is 0, 0, 5, 0. Without the
        // fill the caller's old numbers would remain in the gaps.
        std::fill(outForces.begin(), outForces.end(), 0.0f);
        if (const CExternalForces* stored = Find<CExternalForces>())
            for (size_t i = 0; i < stored->dofs.size(); ++i) outForces[size_t(stored->dofs[i])] = stored->forces[i];
    }
    Span<const QueryContactPoint> GetContactPoints(Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetContactPoints", error);
        if (!entry) return {};
        const auto* query = Results<CQueryContactPoints>(error);
        // No points after a valid query is a proper answer and sets no error. The same empty span
        // comes with an error when there are no results, so the error has to be read to tell them
        // apart.
        return query != nullptr ? Span<const QueryContactPoint>(query->points.data(), query->points.size())
                                : Span<const QueryContactPoint>();
    }
    Span<const NodeContactForce> GetNodeContactForces(Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetNodeContactForces", error);
        if (!entry) return {};
        const auto* query = Results<CQueryNodeContactForces>(error);
        return query != nullptr ? Span<const NodeContactForce>(query->forces.data(), query->forces.size())
                                : Span<const NodeContactForce>();
    }
    NdArray<float, 3> GetContactForceWorld(Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetContactForceWorld", error);
        if (!entry) return {};
        // The same sum serves force and torque; the pointer to member picks which vector of each
        // entry is added.
        return SumOf(&CQueryActorContactForces::ForceAndTorque::force, error);
    }
    NdArray<float, 3> GetContactTorqueWorld(Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetContactTorqueWorld", error);
        if (!entry) return {};
        if (!error.IsOK()) return {};
        // Tested before the query is looked at, so a non-rigid actor learns that torque is not
        // supported and is not told to wait for a step.
        if (!Has<TagRigidActor>()) {
            error.SetFirstError("GetContactTorqueWorld only supported for rigid actors.", __FILE__, __LINE__);
            return {};
        }
        return SumOf(&CQueryActorContactForces::ForceAndTorque::torque, error);
    }
    NdArray<float, 3> GetContactForceFromActorWorld(Actor const* other, Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetContactForceFromActorWorld", error);
        if (!entry) return {};
        // May be null, but then Results has set the error, or it was set already, and the return
        // two lines below is taken before the pointer is used.
        const auto* query = Results<CQueryActorContactForces>(error);
        if (other == nullptr) error.SetFirstError("Invalid actor", __FILE__, __LINE__);
        if (!error.IsOK()) return {};
        // Entries name the other body by entity, so the actor passed in is first translated
        // through its handle.
        const entt::entity e = GetEntity(*_registry, other->GetHandle(), error);
        if (!error.IsOK()) return {};
        // Stops at the first entry for that actor. If there is none the result is a zero vector
        // without an error: the two are simply not in contact, as far as the stored results go.
        for (const auto& entry : query->forces)
            if (entry.other == e) return ToNdArray3(entry.force);
        return {};
    }
    SdfDistancesResult GetSdfDistances(Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetSdfDistances", error);
        if (!entry) return {};
        if (!error.IsOK()) return {};
        const auto* query = Find<CQuerySdfDistances>();
        if (query == nullptr) {
            error.SetFirstError(kQueryNotReady, __FILE__, __LINE__);
            return {};
        }
        // These are views over the query component's own arrays together with one plain distance
        // value; copy what must outlast the component's next change.
        return {{query->sampleIndices.data(), query->sampleIndices.size()},
                {query->worldPositions.data(), query->worldPositions.size()},
                {query->distances.data(), query->distances.size()},
                {query->gradients.data(), query->gradients.size()},
                query->farEvaluationDistance};
    }
    QueryHandle RegisterQuery(QueryType type, Error& error) override {
        const SceneGate::Entry entry = _gate.Enter("Actor::RegisterQuery", error);
        // A refused entry returns handle 0, with the reason in the error.
        if (!entry) return 0;
        // The false leaves the results to a later step. RegisterQueryComputeImmediately makes the
        // same call with true.
        return query::RegisterQuery(*_registry, _entity, type, false, error);
    }
    QueryHandle RegisterQueryComputeImmediately(QueryType type, Error& error) override {
        const SceneGate::Entry entry = _gate.Enter("Actor::RegisterQueryComputeImmediately", error);
        if (!entry) return 0;
        return query::RegisterQuery(*_registry, _entity, type, true, error);
    }
    void CancelQuery(QueryHandle handle) override {
        const SceneGate::Entry entry = _gate.Enter("Actor::CancelQuery");
        if (!entry) return;
        query::CancelQuery(*_registry, _entity, handle);
    }
    bool IsQuerySupported(QueryType type) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::IsQuerySupported");
        if (!entry) return false;
        // A local error turns the check, which reports by error, into a yes or no. The reason for
        // a no is dropped with it.
        Error error;
        query::SetErrorIfQueryNotSupported(*_registry, _entity, type, error);
        return error.IsOK();
    }
    void SetUserData(void* data) override {
        const SceneGate::Entry entry = _gate.Enter("Actor::SetUserData");
        if (!entry) return;
        // Works for the first call and for later ones: the component is created or overwritten.
        // Passing null stores a null pointer, which GetUserData returns just as it does when
        // nothing was set.
        _registry->emplace_or_replace<CUserData>(_entity, CUserData{data});
    }

    // Newton-Euler inertia terms of a rigid or articulated actor (its own entity tells).
    void EnableNewtonEulerInertia(bool enable, Error& error) {
        const SceneGate::Entry entry = _gate.Enter("experimental::EnableNewtonEulerInertia", error);
        if (!entry) return;
        if (!Has<TagRigidActor>() && !Has<TagArticulatedActor>()) {
            error.SetFirstError("EnableNewtonEulerInertia is only supported for rigid and articulated actors.", __FILE__,
                                __LINE__);
            return;
        }
        // Only a warning: the terms are still switched on below. It goes through LogOnce, so a
        // loop over many actors does not flood the log.
        if (enable && Has<CActorDerivedStateInfo>())
            LogOnce(LogChannel::Warning, [] { return std::string("\nNewton-Euler inertia is not supported with differentiability."); });
        // Makes the call repeatable. In EnTT, remove accepts an entity that lacks the component,
        // but emplace requires that it is not there yet, hence the test before adding the tag.
        const auto apply = [&](entt::entity e) {
            if (!enable)
                _registry->remove<TagUseNewtonEulerInertia>(e);
            else if (!_registry->all_of<TagUseNewtonEulerInertia>(e))
                _registry->emplace<TagUseNewtonEulerInertia>(e);
        };
        apply(_entity);
        // an articulated actor's links assemble their own inertia
        if (const CBoneHandles* bones = Find<CBoneHandles>())
            for (const ActorHandle bone : bones->value) {
                // Looking up one of the actor's own links is expected to succeed, so a failure
                // goes to this local error object and not to the caller's.
                ErrorAssert lookup;
                apply(GetEntity(*_registry, bone, lookup));
            }
    }
    bool IsNewtonEulerInertiaEnabled(Error& error) const {
        const SceneGate::Entry entry = _gate.Read("experimental::IsNewtonEulerInertiaEnabled", error);
        if (!entry) return false;
        if (!Has<TagRigidActor>() && !Has<TagArticulatedActor>()) {
            error.SetFirstError("IsNewtonEulerInertiaEnabled is only supported for rigid and articulated actors.",
                                __FILE__, __LINE__);
            return false;
        }
        // Looks at the tag on this entity alone. For an articulated actor it does not check the
        // links, which the setter above switches together with it.
        return Has<TagUseNewtonEulerInertia>();
    }
    // The element count of the actor's simulation mesh, as GetMesh numbers it; 0 without one.
    int32_t NumMeshElements() const {
        const MeshDataView mesh = GetMesh();
        // Guards the division below, as an empty mesh view may have 0 nodes per element. A
        // connectivity of 40 indices with 4 per element gives 10 elements.
        if (mesh.nodesPerElement <= 0 || mesh.connectivity.size() == 0) return 0;
        return int32_t(mesh.connectivity.size() / size_t(mesh.nodesPerElement));
    }
    // the element checks of the experimental field functions
    SoftMaterialParams GetSoftMaterialParamsField(int32_t element, Error& error) const {
        const SceneGate::Entry entry = _gate.Read("experimental::GetSoftMaterialParamsField", error);
        if (!entry) return {};
        SoftMaterialParams params;
        const CSoftMaterialParams* material = Has<TagSoftActor>() ? Find<CSoftMaterialParams>() : nullptr;
        if (material == nullptr) {
            error.SetFirstError("GetSoftMaterialParamsField is only supported for soft actors.", __FILE__, __LINE__);
            return params;
        }
        // Valid indices run from 0 to the count minus 1. An actor without a mesh has a count of 0,
        // so any index is refused.
        if (element < 0 || element >= NumMeshElements()) {
            error.SetFirstError(
                "Element index should be greater than or equal to zero and smaller than the number of elements.",
                __FILE__, __LINE__);
            return params;
        }
        // Reads the parameters as they hold for this one element, where GetSoftMaterialParams
        // reads them for the actor.
        soft::GetMaterialParamsField(*material, element, params);
        return params;
    }
    void SetSoftMaterialParamsField(SoftMaterialParams const& params, int32_t element, Error& error) {
        const SceneGate::Entry entry = _gate.Enter("experimental::SetSoftMaterialParamsField", error);
        if (!entry) return;
        CSoftMaterialParams* material =
            Has<TagSoftActor>() ? _registry->try_get<CSoftMaterialParams>(_entity) : nullptr;
        if (material == nullptr) {
            error.SetFirstError("SetSoftMaterialParamsField is only supported for soft actors.", __FILE__, __LINE__);
            return;
        }
        // Unlike the getter, this passes the element count along and leaves the checks to the
        // helper, which reports through the error tested on the next line.
        soft::SetMaterialParamsField(params, element, NumMeshElements(), *material, error);
        if (!error.IsOK()) return;
        InvalidateConvergenceWeights();
        // Even one element with a new material makes the stored total energy outdated, so it is
        // refused until it has been computed again.
        if (auto* energy = _registry->try_get<CQueryElasticEnergy>(_entity)) energy->ready = false;
    }
    void* GetUserData() const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetUserData");
        if (!entry) return {};
        const CUserData* user = Find<CUserData>();
        // Null has two meanings that cannot be told apart here: no pointer was ever set, or a null
        // one was.
        return user != nullptr ? user->data : nullptr;
    }

    Span<const ActorHandle> GetNestedLinkActors(Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetNestedLinkActors", error);
        if (!entry) return {};
        // From here on the articulated calls hold the gate entry and leave the rest to a helper of
        // the same name in the actor namespace. That qualifier is needed, as the plain name would
        // find the member itself. Checks of the actor's kind and of span sizes are left to the
        // helper.
        return actor::GetNestedLinkActors(*_registry, _entity, error);
    }
    Span<const ActorHandle> GetNestedSoftActors(Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetNestedSoftActors", error);
        if (!entry) return {};
        return actor::GetNestedSoftActors(*_registry, _entity, error);
    }
    ArticulatedShapeInfo GetArticulatedShapeInfo(Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetArticulatedShapeInfo", error);
        if (!entry) return {};
        return actor::GetArticulatedShapeInfo(*_registry, _entity, error);
    }
    Span<Constraint* const> GetArticulatedJointLimitConstraints(Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetArticulatedJointLimitConstraints", error);
        if (!entry) return {};
        return actor::GetArticulatedJointLimitConstraints(*_registry, _entity, error);
    }
    Span<const ArticulatedJointFrictionParams> GetArticulatedJointFrictionParams(Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetArticulatedJointFrictionParams", error);
        if (!entry) return {};
        return actor::GetArticulatedJointFrictionParams(*_registry, _entity, error);
    }
    void SetArticulatedJointFrictionParams(Span<const ArticulatedJointFrictionParams> params, Error& error) override {
        const SceneGate::Entry entry = _gate.Enter("Actor::SetArticulatedJointFrictionParams", error);
        if (!entry) return;
        actor::SetArticulatedJointFrictionParams(*_registry, _entity, params, error);
    }
    Span<const float> GetArticulatedJointInertiaParams(Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetArticulatedJointInertiaParams", error);
        if (!entry) return {};
        return actor::GetArticulatedJointInertiaParams(*_registry, _entity, error);
    }
    void SetArticulatedJointInertiaParams(Span<const float> inertias, Error& error) override {
        const SceneGate::Entry entry = _gate.Enter("Actor::SetArticulatedJointInertiaParams", error);
        if (!entry) return;
        actor::SetArticulatedJointInertiaParams(*_registry, _entity, inertias, error);
    }
    void GetArticulatedJointLimits(Span<NdArray<float, 2>> outLimits, Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetArticulatedJointLimits", error);
        if (!entry) return;
        actor::GetArticulatedJointLimits(*_registry, _entity, outLimits, error);
    }

    void GetArticulatedPose(Span<float> outPose, Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetArticulatedPose", error);
        if (!entry) return;
        // Also hands over this object, so the helper can go through the public interface besides
        // the registry.
        actor::GetArticulatedPose(*this, *_registry, _entity, outPose, error);
    }
    void GetLinkTransforms(Span<TransformRT> out, Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetLinkTransforms", error);
        if (!entry) return;
        actor::GetLinkTransforms(*_registry, _entity, out, error);
    }
    void GetArticulatedJointVelocities(Span<float> out, Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetArticulatedJointVelocities", error);
        if (!entry) return;
        actor::GetArticulatedJointVelocities(*_registry, _entity, out, error);
    }
    void SetArticulatedPoseFromLinks(Span<const TransformRT> linkTransforms, Error& error) override {
        const SceneGate::Entry entry = _gate.Enter("Actor::SetArticulatedPoseFromLinks", error);
        if (!entry) return;
        actor::SetArticulatedPoseFromLinks(*_registry, _entity, linkTransforms, error);
    }
    void SetArticulatedPoseFromJoints(Span<const float> pose, Error& error) override {
        const SceneGate::Entry entry = _gate.Enter("Actor::SetArticulatedPoseFromJoints", error);
        if (!entry) return;
        actor::SetArticulatedPoseFromJoints(*_registry, _entity, pose, error);
    }
    void SetArticulatedJointVelocities(Span<const float> velocities, Error& error) override {
        const SceneGate::Entry entry = _gate.Enter("Actor::SetArticulatedJointVelocities", error);
        if (!entry) return;
        actor::SetArticulatedJointVelocities(*_registry, _entity, velocities, error);
    }
    void AddArticulatedPoseLieDelta(Span<const float> pose, Span<const float> deltaDofs, Span<float> outPose,
                                    Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::AddArticulatedPoseLieDelta", error);
        if (!entry) return;
        // A const calculation: the result goes to outPose, and the poses come from the caller. The
        // gate is therefore only read, as in the two calls that compare poses.
        actor::AddArticulatedPoseLieDelta(*_registry, _entity, pose, deltaDofs, outPose, error);
    }
    void ComputeArticulatedPoseLieDelta(Span<const float> poseA, Span<const float> poseB, Span<float> outDelta,
                                        Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::ComputeArticulatedPoseLieDelta", error);
        if (!entry) return;
        actor::ComputeArticulatedPoseLieDelta(*_registry, _entity, poseA, poseB, outDelta, error);
    }
    void ComputeArticulatedPoseDistance(Span<const float> poseA, Span<const float> poseB, Span<float> outLinear,
                                        Span<float> outAngular, Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::ComputeArticulatedPoseDistance", error);
        if (!entry) return;
        actor::ComputeArticulatedPoseDistance(*_registry, _entity, poseA, poseB, outLinear, outAngular, error);
    }

    bool HasPoseController(Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::HasPoseController", error);
        if (!entry) return false;
        return actor::HasPoseController(*_registry, _entity, error);
    }
    void AddPoseController(PoseControllerParams const& params, Error& error) override {
        const SceneGate::Entry entry = _gate.Enter("Actor::AddPoseController", error);
        if (!entry) return;
        // The scene is passed along here and on removal, in contrast to the setters for targets,
        // which work with the registry and the entity.
        actor::AddPoseController(*_registry, _entity, _scene, params, error);
    }
    void RemovePoseController(Error& error) override {
        const SceneGate::Entry entry = _gate.Enter("Actor::RemovePoseController", error);
        if (!entry) return;
        actor::RemovePoseController(*_registry, _entity, _scene, error);
    }
    void SetArticulatedTargetLinkTransforms(Span<const TransformRT> linkTransforms, Error& error) override {
        const SceneGate::Entry entry = _gate.Enter("Actor::SetArticulatedTargetLinkTransforms", error);
        if (!entry) return;
        actor::SetArticulatedTargetLinkTransforms(*_registry, _entity, linkTransforms, error);
    }
    void SetArticulatedTargetPose(Span<const float> pose, Error& error) override {
        const SceneGate::Entry entry = _gate.Enter("Actor::SetArticulatedTargetPose", error);
        if (!entry) return;
        actor::SetArticulatedTargetPose(*_registry, _entity, pose, error);
    }
    void ResetArticulatedTargetLinkTransforms(Span<const TransformRT> linkTransforms, Error& error) override {
        const SceneGate::Entry entry = _gate.Enter("Actor::ResetArticulatedTargetLinkTransforms", error);
        if (!entry) return;
        actor::ResetArticulatedTargetLinkTransforms(*_registry, _entity, linkTransforms, error);
    }
    void ResetArticulatedTargetPose(Span<const float> pose, Error& error) override {
        const SceneGate::Entry entry = _gate.Enter("Actor::ResetArticulatedTargetPose", error);
        if (!entry) return;
        actor::ResetArticulatedTargetPose(*_registry, _entity, pose, error);
    }
    void SetArticulatedTargetVelocity(Span<const float> velocities, Error& error) override {
        const SceneGate::Entry entry = _gate.Enter("Actor::SetArticulatedTargetVelocity", error);
        if (!entry) return;
        actor::SetArticulatedTargetVelocity(*_registry, _entity, velocities, error);
    }
    Span<const PoseConstraintInfo> GetPoseControllerConstraints(Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetPoseControllerConstraints", error);
        if (!entry) return {};
        return actor::GetPoseControllerConstraints(*_registry, _entity, error);
    }
    void GetPoseControllerParams(PoseControllerParams& out, Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetPoseControllerParams", error);
        if (!entry) return;
        actor::GetPoseControllerParams(*_registry, _entity, out, error);
    }
    void SetPoseControllerParams(PoseControllerParams const& params, Error& error) override {
        const SceneGate::Entry entry = _gate.Enter("Actor::SetPoseControllerParams", error);
        if (!entry) return;
        actor::SetPoseControllerParams(*_registry, _entity, params, error);
    }
    void GetArticulatedTargetPose(Span<float> outPose, Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetArticulatedTargetPose", error);
        if (!entry) return;
        actor::GetArticulatedTargetPose(*_registry, _entity, outPose, error);
    }
    void GetArticulatedTargetLinkTransforms(Span<TransformRT> out, Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetArticulatedTargetLinkTransforms", error);
        if (!entry) return;
        actor::GetArticulatedTargetLinkTransforms(*_registry, _entity, out, error);
    }
    Span<const float> GetPoseControllerForce(Error& error) override {
        // A getter by name, yet it is not const and enters the gate as a setter does, with the
        // scene passed to the helper. Do not treat it as a plain read.
        const SceneGate::Entry entry = _gate.Enter("Actor::GetPoseControllerForce", error);
        if (!entry) return {};
        return actor::GetPoseControllerForce(*_registry, _entity, _scene, error);
    }

    bool IsNestedLinkActor() const override {
        const SceneGate::Entry entry = _gate.Read("Actor::IsNestedLinkActor");
        if (!entry) return false;
        return Has<TagArticulatedLinkActor>();
    }
    bool IsNestedSoftActor() const override {
        const SceneGate::Entry entry = _gate.Read("Actor::IsNestedSoftActor");
        if (!entry) return false;
        return Has<TagSoftSkinnedActor>();
    }
    ActorHandle GetArticulatedActor(Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetArticulatedActor", error);
        if (!entry) return {};
        // Needs the scene because the answer is a handle, and handles in this class are made from
        // the scene's handle and an entity.
        return actor::GetArticulatedActor(*_registry, _entity, _scene, error);
    }
    Span<const float> GetArticulatedLinkJacobian(Error& error) const override {
        const SceneGate::Entry entry = _gate.Read("Actor::GetArticulatedLinkJacobian", error);
        if (!entry) return {};
        return actor::GetArticulatedLinkJacobian(*_registry, _entity, error);
    }

    // Gives out the three raw pointers and values for code that works on the entity directly. It
    // does not ask the gate, so the caller has to see to that.
    actor::ActorEntity EntityRef() { return {_registry, _entity, _scene}; }

private:
    template <typename T>
    bool Has() const {
        // Tag components are tested this way and not through Find, as in EnTT an empty type has no
        // instance to point to.
        return _registry->all_of<T>(_entity);
    }
    template <typename T>
    const T* Find() const {
        // std::as_const selects the registry's const lookup, so a read leaves the registry
        // unchanged and yields a pointer to const. An absent component gives null and sets no
        // error; Require is the variant that reports it.
        return std::as_const(*_registry).try_get<T>(_entity);
    }
    // The component, or null with `message` in the error.
    template <typename T>
    T* Require(const char* message, Error& error) const {
        // Returns a mutable pointer although the method is const, since the registry is reached
        // through a pointer. Getters bind the result to a pointer to const, setters write through
        // it.
        T* component = _registry->try_get<T>(_entity);
        if (component == nullptr) error.SetFirstError(message, __FILE__, __LINE__);
        return component;
    }
    // A query's results once a step filled them; null, with the message, before that or when the
    // error is set.
    template <typename Query>
    const Query* Results(Error& error) const {
        if (!error.IsOK()) return nullptr;
        const Query* query = Find<Query>();
        // Being registered is not enough: valid must also be set, so results are withheld until
        // the query has been filled. Both failures end in the same message.
        if (query != nullptr && query->valid) return query;
        error.SetFirstError(kQueryNotReady, __FILE__, __LINE__);
        return nullptr;
    }
    // The whole result vector of a node or element query, flat; empty, with the message, when the
    // query is not registered or has not run yet.
    template <typename Query, size_t N>
    Span<const float> NodeResults(DynamicArray<NdArray<float, N>> Query::*results, const char* missing,
                                  Error& error) const {
        if (!error.IsOK()) return {};
        const Query* query = Find<Query>();
        // Not registered is reported with the text of the calling getter, which names the query
        // type to register; the empty case below has the common text.
        if (query == nullptr) {
            error.SetFirstError(missing, __FILE__, __LINE__);
            return {};
        }
        const DynamicArray<NdArray<float, N>>& values = query->*results;
        // There is no separate flag here: an empty array stands for "not run yet". A query that
        // ran and produced no entries would be reported in the same way.
        if (values.empty()) {
            error.SetFirstError(kDataNotAvailable, __FILE__, __LINE__);
            return {};
        }
        // Presents the array of N-vectors as one run of floats: 5 nodes with N = 3 give a span of
        // 15, and node 2 starts at index 6. It relies on the small arrays being packed without
        // gaps, and it stays good only while the query's array is unchanged.
        return {values.data()->data(), N * values.size()};
    }
    // The sum over the other actors of one vector of their contact-force entries.
    NdArray<float, 3> SumOf(Simd<float, 4> CQueryActorContactForces::ForceAndTorque::*vector, Error& error) const {
        const auto* query = Results<CQueryActorContactForces>(error);
        if (query == nullptr) return {};
        // Starts from zero, so an actor that touches nothing has a total of zero and no error.
        // Entries of (1, 0, 0) and (0, 2, 0) add up to (1, 2, 0).
        NdArray<float, 3> sum{};
        for (const auto& entry : query->forces) {
            const NdArray<float, 3> v = ToNdArray3(entry.*vector);
            for (int i = 0; i < 3; ++i) sum[i] += v[i];
        }
        return sum;
    }
    // a new density of a soft body against the step's bound on its mass
    void CheckSoftStepMass(float density, Error& error) const {
        const CSimplicialMesh* mesh = Find<CSimplicialMesh>();
        // An actor that is not soft or has no mesh is passed without a check, as there is no
        // volume to multiply the density by.
        if (Has<TagSoftActor>() && mesh != nullptr && mesh->mesh != nullptr)
            soft::CheckStepMass(GetName(), density, mesh->mesh->GetTotalMeasure(), error);
    }
    // the three mass forms follow the density when the actor has all their components
    void UpdateSoftMassIfComplete() {
        // Does nothing unless the whole set is there, so a density can also be changed on an actor
        // that has no assembled mass; the new density is then stored in the material alone.
        if (_registry->all_of<CActorSnle, CLocal2GlobalMap, CNodalBasedStructure, CSoftMaterialParams,
                              FemDiscretization<tetrahedral::Pk3DElement<1, 4>>, CFullSparsityPattern, CMassMatrix,
                              CSoftPerElementMassMatrix, CLumpedMassMatrix>(_entity))
            soft::UpdateSoftMassOf(*_registry, _entity);
    }
    void InvalidateConvergenceWeights() {
        // Only marks the weights, so several property changes in a row cost a single rebuild at
        // most. An actor without the component has nothing to invalidate.
        if (auto* weights = _registry->try_get<CActorConvergenceWeights>(_entity)) weights->isValid = false;
    }

    // Neither the registry nor the scene is owned. The class stays a thin view: two objects for
    // the same entity would see the same state, since it lives in the components.
    entt::registry* _registry;
    entt::entity _entity;
    Scene* _scene;
    // every call but GetHandle, GetContext and GetScene checks it first (tavik_scene_gate.h): a
    // setter enters it, a getter only looks
    SceneGate& _gate;
    // the pose storage, which the scene makes before any actor and keeps to its end: the pose read,
    // the hottest getter, looks up no storage
    const entt::storage_for_t<CRootTransform>* _roots;
};

}  // namespace

namespace {

// The actor object behind `actor`: "Invalid actor" for null, "Invalid actor implementation" for
// an object of another class; null then, and when `error` was set on entry.
template <typename A>
auto* ActorImplOf(A* actor, Error& error) {
    using Impl = std::conditional_t<std::is_const_v<A>, const ActorInterfaceImpl, ActorInterfaceImpl>;
    // The null test comes before the test of the error, so one exit covers both a null actor and
    // an error that was set by an earlier call.
    if (actor == nullptr) error.SetFirstError("Invalid actor", __FILE__, __LINE__);
    if (!error.IsOK()) return static_cast<Impl*>(nullptr);
    // The cast is checked at run time, because any class derived from Actor can be passed in by
    // the public functions. The const version of the type is chosen when the argument is const, so
    // a const actor cannot be changed through the result.
    auto* impl = dynamic_cast<Impl*>(actor);
    if (impl == nullptr) error.SetFirstError("Invalid actor implementation", __FILE__, __LINE__);
    return impl;
}

}  // namespace

void experimental::EnableNewtonEulerInertia(Actor* actor, bool enable, Error& error) {
    // The impl pointer is null whenever ActorImplOf has seen an error, so the member function can
    // start from a valid object and a clean error; that is why it does not test the error on entry
    // itself.
    if (ActorInterfaceImpl* impl = ActorImplOf(actor, error)) impl->EnableNewtonEulerInertia(enable, error);
}

bool experimental::IsNewtonEulerInertiaEnabled(Actor const* actor, Error& error) {
    const ActorInterfaceImpl* impl = ActorImplOf(actor, error);
    // The && keeps the call from being made on a null impl. False therefore means either "off" or
    // "failed", and the error tells which.
    return impl != nullptr && impl->IsNewtonEulerInertiaEnabled(error);
}

SoftMaterialParams experimental::GetSoftMaterialParamsField(Actor const* actor, int32_t element, Error& error) {
    const ActorInterfaceImpl* impl = ActorImplOf(actor, error);
    // On failure the caller gets default parameters; they say nothing about the actor, so the
    // error has to be read first.
    return impl != nullptr ? impl->GetSoftMaterialParamsField(element, error) : SoftMaterialParams{};
}

void experimental::SetSoftMaterialParamsField(Actor* actor, SoftMaterialParams const& params, int32_t element,
                                              Error& error) {
    if (ActorInterfaceImpl* impl = ActorImplOf(actor, error)) impl->SetSoftMaterialParamsField(params, element, error);
}

// The way to obtain an Actor for an entity. The returned object is owned by the caller, but it
// refers to the registry and the scene without owning them and must not be used after they are
// gone. The entity has to be a real one and the scene not null, as the constructor uses the scene
// at once.
std::unique_ptr<Actor> CreateActorInterface(entt::registry& registry, entt::entity e, SceneImpl* scene) {
    TAVIK_ASSERT(e != entt::null);
    TAVIK_ASSERT(scene != nullptr);
    return std::make_unique<ActorInterfaceImpl>(registry, e, scene);
}

namespace actor {

// Gets from the public interface to the registry, entity and scene behind it. A null actor or one
// of another class gives false, since dynamic_cast yields null for both, and out is then left
// untouched. No error is set and the gate is not asked.
bool GetActorEntity(Actor* actor, ActorEntity& out) {
    auto* impl = dynamic_cast<ActorInterfaceImpl*>(actor);
    if (impl == nullptr) return false;
    out = impl->EntityRef();
    return true;
}

// Registers the component type defined at the top of this source, which other sources cannot name.
// As the name says it is meant to run once per registry, before user data is used.
void InitializeOnce(entt::registry& registry) { ecs::RegisterComponent<CUserData>(registry); }

// Of the actor types only Articulated gives true. A new type that holds other actors has to be
// added here.
bool CanOwnNestedActors(ActorType type) { return type == ActorType::Articulated; }

}  // namespace actor

}  // namespace tavik
