// The initializers of the rigid kinds, and the steps every initializer shares.
#include <constraint/tavik_constraint_init.h>

#include <rigid/tavik_rigid_components.h>
#include <world/tavik_common_components.h>
#include <world/tavik_actor_checks.h>
#include <world/tavik_entity_handles.h>

#include <tavik_core/utils/log.h>
#include <tavik_core/utils/quaternion_ops.h>
#include <tavik_core/utils/rotation_vector.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace tavik {

namespace constraint_init {

// Holds the number checks that the initializers share and builds the constraints between two rigid
// bodies or between one body and a target. Checks in a row do not stop each other: the first
// message stays, so their order decides what the caller reads, and one test of the error after
// them is enough. Then the actors are resolved, as a distinct pair or as one body with a current
// rigid state. The pair kinds use the bodies' mass centres or frames at creation to express
// pivots, axes and reference rotations in body coordinates. Components are added only once nothing
// can fail.
bool IsFinite(const NdArray<float, 3>& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// The message comes from the caller, so it can name the parameter that failed.
void CheckFinite(const NdArray<float, 3>& v, const char* message, Error& error) {
    if (!IsFinite(v)) error.SetFirstError(message, __FILE__, __LINE__);
}

// Run by every initializer. It never returns early, so with a bad stiffness and a bad damping the
// stiffness is the one reported.
void CheckGains(const ConstraintParams& params, Error& error) {
    // -0 and subnormals pass; a NaN fails both comparisons
    auto nonNegativeFinite = [](float v) { return std::isfinite(v) && !(v < 0.0f); };
    if (!nonNegativeFinite(params.stiffness))
        error.SetFirstError("Constraint stiffness must be non-negative and finite.", __FILE__, __LINE__);
    if (!nonNegativeFinite(params.damping))
        error.SetFirstError("Constraint damping must be non-negative and finite.", __FILE__, __LINE__);
    // Infinity is refused although it might seem to mean no limit; a negative value is the way to
    // ask for that.
    if (!std::isfinite(params.saturation))
        error.SetFirstError("Constraint saturation must be finite.", __FILE__, __LINE__);
    // Negative zero compares equal to zero and is refused as well.
    if (params.saturation == 0.0f)
        error.SetFirstError(
            "Constraint saturation must not be zero. Use any negative value to disable saturation or a positive "
            "value to enable it.",
            __FILE__, __LINE__);
}

// Finds one reason or none. [0.5, 0.5] passes as a single allowed value and [-inf, +inf] as no
// limit at all, while [+inf, +inf] is refused for its lower end.
void CheckRange(float lower, float upper, const char* field, Error& error) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const char* reason = nullptr;
    // NaN is tested first because each comparison below is false for it, which would let the range
    // pass.
    if (std::isnan(lower) || std::isnan(upper)) reason = "an end is NaN";
    else if (lower == kInf || upper == -kInf) reason = "an open end is -inf below or +inf above";
    else if (lower > upper) reason = "the lower end is above the upper";
    if (reason == nullptr) return;
    // a lower end a rounding above the upper is printed with the digits that tell the two apart
    error.SetFirstError(Format("%s [%s, %g] is not a range: %s. Nothing is created.", field,
                               FormatBeside(lower, upper).c_str(), double(upper), reason),
                        __FILE__, __LINE__);
}

// Guards a later normalization. (0, 0, 0, 0.001) passes, since its length is above the bound; all
// zeros does not.
void CheckQuaternion(const Quaternion& q, const char* finite, const char* nonZero, Error& error) {
    if (!(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w))) {
        error.SetFirstError(finite, __FILE__, __LINE__);
        // Returns here so that the length is never computed from NaN or infinite components.
        return;
    }
    const float length = std::sqrt(((q.x * q.x + q.y * q.y) + q.z * q.z) + q.w * q.w);
    if (length <= 1e-6f)
        error.SetFirstError(Format("%s The quaternion (%g, %g, %g, %g) is %g long, at most 1e-06: too short to "
                                   "normalize.",
                                   nonZero, double(q.x), double(q.y), double(q.z), double(q.w), double(length)),
                            __FILE__, __LINE__);
}

}  // namespace constraint_init

namespace constraint_init_rigid {

using Vec3 = NdArray<float, 3>;
namespace init = constraint_init;

// A rigid body's six DoFs, translation 0 to 2 and rotation 3 to 5. Both lists are copied into each
// record, so the constants themselves stay unchanged.
const std::vector<int> kAllRigidDofs{0, 1, 2, 3, 4, 5};
const std::vector<int> kRotationDofs{3, 4, 5};

Vec3 Sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

// the body's centre of mass in its local frame; the origin without mass properties
Vec3 CenterOfMass(const entt::registry& registry, entt::entity body) {
    // Caller positions are in the body's local frame, while the rigid state is placed at the mass
    // centre; subtracting this converts between the two.
    const CRigidBodyInertia* inertia = registry.try_get<CRigidBodyInertia>(body);
    if (inertia == nullptr) return {};
    return {inertia->centerOfMass[0], inertia->centerOfMass[1], inertia->centerOfMass[2]};
}

// the centre-of-mass frame; a static body's is its root frame (it has no mass properties)
const TransformRT& Frame(const entt::registry& registry, entt::entity body) {
    // Tries the rigid state first and falls back to the root transform. The reference points into
    // the registry.
    if (const auto* state = registry.try_get<CRigidState<TimeStep::Current>>(body)) return state->value;
    return registry.get<CRootTransform>(body).worldFromLocal;
}

// Two rigid actors, distinct, static ones included: the entities, or nulls with the error set.
std::pair<entt::entity, entt::entity> ResolvePair(const entt::registry& registry, ActorHandle a, ActorHandle b,
                                                  Error& error) {
    // Both handles are looked up before the error is tested, so the message belongs to the first
    // that fails, A before B.
    const entt::entity A = GetEntity(registry, a, error);
    const entt::entity B = GetEntity(registry, b, error);
    if (!error.IsOK()) return {entt::null, entt::null};
    // Two different handle arguments may name one actor, so the resolved entities are compared.
    if (A == B) {
        error.SetFirstError("Constrained objects cannot be the same", __FILE__, __LINE__);
        return {entt::null, entt::null};
    }
    // Static actors are accepted here, unlike in ResolveFramed, which is why the pair kinds read
    // poses through Frame and CenterOfMass: both handle a body without a rigid state or inertia.
    if (!registry.any_of<TagRigidActor, TagStaticActor>(A))
        error.SetFirstError("Invalid actor A type", __FILE__, __LINE__);
    if (!registry.any_of<TagRigidActor, TagStaticActor>(B))
        error.SetFirstError("Invalid actor B type", __FILE__, __LINE__);
    if (!error.IsOK()) return {entt::null, entt::null};
    return {A, B};
}

// One actor with a centre-of-mass frame (a rigid actor or an articulated link).
entt::entity ResolveFramed(const entt::registry& registry, ActorHandle handle, Error& error) {
    const entt::entity e = GetEntity(registry, handle, error);
    if (!error.IsOK()) return entt::null;
    // The component is tested rather than a tag, so whatever carries a current rigid state is
    // accepted and a body without one is refused.
    if (!registry.all_of<CRigidState<TimeStep::Current>>(e)) {
        error.SetFirstError("Invalid actor type for this handle", __FILE__, __LINE__);
        return entt::null;
    }
    return e;
}

// A world rotation vector at creation as a frame relative to A's rotation.
Quaternion RelativeFrame(const Quaternion& qA, const Vec3& worldRotationVector) {
    // Left-multiplying by the conjugate of A's rotation takes the frame from world axes to A's
    // axes. If the world rotation equals A's own, the result is the identity.
    return Normalize(Multiply(Conjugate(qA), RotationVectorToQuaternion(worldRotationVector)));
}

// The rotation that turns the unit axis n onto +z: about n × z by acos(n_z), a half turn about x
// when n points along −z.
Quaternion AxisToZ(const Vec3& n) {
    // k is n x z, whose length is the sine of the angle between n and +z. For n = (1, 0, 0) it is
    // (0, -1, 0).
    const Vec3 k{n[1], -n[0], 0.0f};
    const float d = n[2];
    const float k2 = k[0] * k[0] + k[1] * k[1];
    Vec3 r = k;
    // The limit corresponds to a sine of about 0.001. Below it the division by |k| loses meaning;
    // near +z, k itself serves as the rotation vector, as sine and angle nearly agree.
    if (k2 > 1e-6f) {
        // Scales k from length sin to length angle. For n = (1, 0, 0) that is (0, -pi/2, 0), a
        // quarter turn which takes +x onto +z. The clamp is needed because rounding can leave n[2]
        // just above 1, where acos gives NaN.
        const float s = std::acos(std::clamp(d, -1.0f, 1.0f)) / std::sqrt(k2);
        r = {k[0] * s, k[1] * s, 0.0f};
    } else if (d < 0.0f) {
        // Near -z, k is almost zero too, but the turn needed is pi. Any axis across z would do; x
        // is taken.
        r = {3.1415927f, 0.0f, 0.0f};
    }
    return RotationVectorToQuaternion(r);
}

}  // namespace constraint_init_rigid

// Joins a point of A to a point of B. The positions are given in each body's own local frame, so
// no pose is read here.
void InitConstraint_RigidSphericalJoint(entt::registry& registry, entt::entity e,
                                        const RigidSphericalJointConstraintParams& params, Error& error) {
    namespace detail = constraint_init_rigid;
    namespace init = constraint_init;
    init::CheckFinite(params.localPosA, "Local position A must be finite.", error);
    init::CheckFinite(params.localPosB, "Local position B must be finite.", error);
    init::CheckGains(params, error);
    if (!error.IsOK()) return;
    const auto [A, B] = detail::ResolvePair(registry, params.actorA, params.actorB, error);
    if (!error.IsOK()) return;
    auto& data = init::Emplace<ConstraintType::RigidSphericalJoint>(
        registry, e, "RigidSphericalJoint", {A, B}, {detail::kAllRigidDofs, detail::kAllRigidDofs}, {{}, {}}, params);
    // With `localPosA` (1, 0, 0) and the mass centre at (0.2, 0, 0) the pivot is (0.8, 0, 0). A
    // body without inertia keeps the caller's position as it is.
    data.pivotA = detail::Sub(params.localPosA, detail::CenterOfMass(registry, A));
    data.pivotB = detail::Sub(params.localPosB, detail::CenterOfMass(registry, B));
}

// Lets B slide along one axis of A. The axis comes in world space, is moved into A's frame and
// turned onto +z, so the offset along it becomes the z component.
void InitConstraint_RigidPrismaticJoint(entt::registry& registry, entt::entity e,
                                        const RigidPrismaticJointConstraintParams& params, Error& error) {
    namespace detail = constraint_init_rigid;
    namespace init = constraint_init;
    const NdArray<float, 3>& axis = params.freeAxis;
    // The length serves the check alone; the axis may have any length above the bound and is
    // normalized further down.
    const float length = std::sqrt((axis[0] * axis[0] + axis[1] * axis[1]) + axis[2] * axis[2]);
    // a short axis that is not zero is refused by the bound its normalization needs, and says so
    if (!init::IsFinite(axis))
        error.SetFirstError("Free axis must be non-zero and finite.", __FILE__, __LINE__);
    else if (!(length > 1e-6f))
        error.SetFirstError(Format("Free axis must be non-zero and finite. The axis (%s, %s, %s) is %s long, at most "
                                   "1e-06: too short to normalize.",
                                   FormatFloat(axis[0]).c_str(), FormatFloat(axis[1]).c_str(),
                                   FormatFloat(axis[2]).c_str(), FormatFloat(length).c_str()),
                            __FILE__, __LINE__);
    init::CheckGains(params, error);
    // Two given limits in the wrong order get a message of their own, ahead of the general one
    // from CheckRange. A NaN limit makes the comparison false and is left to that call.
    if (error.IsOK() && params.max && params.min && *params.min > *params.max) {
        error.SetFirstError("Wrong limits for prismatic joint", __FILE__, __LINE__);
        return;
    }
    // an absent limit is the open side
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // A missing limit stands in as the infinity that CheckRange accepts on that side, so `min`
    // alone or no limit at all passes.
    init::CheckRange(params.min.value_or(-kInf), params.max.value_or(kInf),
                     "RigidPrismaticJointConstraintParams [min, max] (m)", error);
    if (!error.IsOK()) return;
    const auto [A, B] = detail::ResolvePair(registry, params.actorA, params.actorB, error);
    if (!error.IsOK()) return;
    const TransformRT& frameA = detail::Frame(registry, A);
    const TransformRT& frameB = detail::Frame(registry, B);
    const Quaternion toA = Conjugate(frameA.rotation);
    // The inverse of A's rotation makes the axis fixed to A, so it turns with the body afterwards.
    const NdArray<float, 3> n = Rotate(toA, axis);
    // Rotation keeps the length, which was checked above 1e-6; the added smallest normal float
    // only rules out a zero divisor.
    const float nLength = std::sqrt((n[0] * n[0] + n[1] * n[1]) + n[2] * n[2]) + 1.1754944e-38f;
    const Quaternion axisRotation = detail::AxisToZ({n[0] / nLength, n[1] / nLength, n[2] / nLength});
    // A takes part with all six DoFs because its rotation carries the axis; B enters with its
    // translation alone.
    auto& data = init::Emplace<ConstraintType::RigidPrismaticJoint>(
        registry, e, "RigidPrismaticJoint", {A, B}, {detail::kAllRigidDofs, {0, 1, 2}}, {{}, {}}, params);
    data.axisRotation = axisRotation;
    // Offset from A's centre frame to B's, seen in A and with the free axis along z. For an
    // unrotated A at the origin, axis (1, 0, 0) and B at (2, 0, 0), it is (0, 0, 2).
    data.restOffset = Rotate(axisRotation, Rotate(toA, detail::Sub(frameB.translation, frameA.translation)));
    data.max = params.max;
    data.min = params.min;
}

// Limits the rotation between two bodies about three axes, measured in a reference frame fixed to
// A.
void InitConstraint_JointRotationRange(entt::registry& registry, entt::entity e,
                                       const JointRotationRangeConstraintParams& params, Error& error) {
    namespace detail = constraint_init_rigid;
    namespace init = constraint_init;
    // A zero rotation vector is fine: the reference frame then has the world axes at creation.
    init::CheckFinite(params.refFrameRotVec, "Reference frame rotation vector must be finite.", error);
    init::CheckGains(params, error);
    // The field names in these calls are what separates the three axes in the message; the
    // earliest bad one is reported.
    init::CheckRange(params.angleRangeX[0], params.angleRangeX[1],
                     "JointRotationRangeConstraintParams::angleRangeX (rad)", error);
    init::CheckRange(params.angleRangeY[0], params.angleRangeY[1],
                     "JointRotationRangeConstraintParams::angleRangeY (rad)", error);
    init::CheckRange(params.angleRangeZ[0], params.angleRangeZ[1],
                     "JointRotationRangeConstraintParams::angleRangeZ (rad)", error);
    if (!error.IsOK()) return;
    const auto [A, B] = detail::ResolvePair(registry, params.actorA, params.actorB, error);
    if (!error.IsOK()) return;
    // Copied, not referenced, so the values stay those at creation whatever is added to the
    // registry next.
    const Quaternion qA = detail::Frame(registry, A).rotation;
    const Quaternion qB = detail::Frame(registry, B).rotation;
    const Quaternion refFrame = detail::RelativeFrame(qA, params.refFrameRotVec);
    auto& data = init::Emplace<ConstraintType::JointRotationRange>(
        registry, e, "JointRotationRange", {A, B}, {detail::kRotationDofs, detail::kRotationDofs}, {{}, {}}, params);
    data.refFrame = refFrame;
    // With `rangeAroundRest` the present relative rotation is stored as the rest rotation; without
    // it a default quaternion is stored and the present pose has no part in it.
    data.restRotation = params.rangeAroundRest ? Normalize(RelativeRotation_Reference(qA, qB, refFrame)) : Quaternion{};
    *data.minAngles = {params.angleRangeX[0], params.angleRangeY[0], params.angleRangeZ[0]};
    *data.maxAngles = {params.angleRangeX[1], params.angleRangeY[1], params.angleRangeZ[1]};
}

// Tracks a target rotation between two bodies. The target starts as the pose at creation, not as a
// parameter.
void InitConstraint_JointRotationTracking(entt::registry& registry, entt::entity e,
                                          const JointRotationTrackingConstraintParams& params, Error& error) {
    namespace detail = constraint_init_rigid;
    namespace init = constraint_init;
    init::CheckFinite(params.refFrameRotVec, "Reference frame rotation vector must be finite.", error);
    init::CheckGains(params, error);
    if (!error.IsOK()) return;
    const auto [A, B] = detail::ResolvePair(registry, params.actorA, params.actorB, error);
    if (!error.IsOK()) return;
    const Quaternion qA = detail::Frame(registry, A).rotation;
    const Quaternion qB = detail::Frame(registry, B).rotation;
    const Quaternion refFrame = detail::RelativeFrame(qA, params.refFrameRotVec);
    // Only the rotation DoFs of both bodies are listed: where the bodies are does not matter to
    // this kind.
    auto& data = init::Emplace<ConstraintType::JointRotationTracking>(registry, e, "JointRotationTracking", {A, B},
                                                                      {detail::kRotationDofs, detail::kRotationDofs},
                                                                      {{}, {}}, params);
    data.refFrame = refFrame;
    // B's rotation relative to A at creation
    init::EmplaceTargets(registry, e, Normalize(Multiply(Conjugate(qA), qB)));
}

// Pulls a point of one body towards a world position. ResolveFramed is used, so an actor without a
// current rigid state is refused.
void InitConstraint_RigidPivotPosition(entt::registry& registry, entt::entity e,
                                       const RigidPivotPositionConstraintParams& params, Error& error) {
    namespace detail = constraint_init_rigid;
    namespace init = constraint_init;
    init::CheckFinite(params.targetPosition, "Target position must be finite.", error);
    init::CheckFinite(params.localPosition, "Local position must be finite.", error);
    init::CheckGains(params, error);
    if (!error.IsOK()) return;
    const entt::entity body = detail::ResolveFramed(registry, params.actor, error);
    if (!error.IsOK()) return;
    // The body is constrained with all six DoFs, since a point off its centre moves when the body
    // turns; the target list is empty.
    auto& data = init::Emplace<ConstraintType::RigidPivotPosition>(registry, e, "RigidPivotPosition", {body},
                                                                   {detail::kAllRigidDofs}, {{}}, params);
    data.localPosition = params.localPosition;
    init::EmplaceTargets(registry, e, params.targetPosition);
}

// Like the position kind, but the target is a whole transform and the record lists the six rigid
// DoFs a second time as target DoFs.
void InitConstraint_RigidPivotToRigidTarget(entt::registry& registry, entt::entity e,
                                            const RigidPivotToRigidTargetConstraintParams& params, Error& error) {
    namespace detail = constraint_init_rigid;
    namespace init = constraint_init;
    init::CheckFinite(params.localPosition, "Local position must be finite.", error);
    // Reported after a bad local position and before bad gains, following the order of the calls.
    if (!IsFiniteTransform(params.targetTransform))
        error.SetFirstError("Target transform values must be finite.", __FILE__, __LINE__);
    init::CheckGains(params, error);
    if (!error.IsOK()) return;
    const entt::entity body = detail::ResolveFramed(registry, params.actor, error);
    if (!error.IsOK()) return;
    auto& data = init::Emplace<ConstraintType::RigidPivotToRigidTarget>(
        registry, e, "RigidPivotToRigidTarget", {body}, {detail::kAllRigidDofs}, {detail::kAllRigidDofs}, params);
    data.localPosition = params.localPosition;
    init::EmplaceTargets(registry, e, params.targetTransform);
}

// Pulls the orientation of one body towards a target. Both rotations arrive as rotation vectors,
// so a finite check is enough and no length bound is needed.
void InitConstraint_RigidPivotRotation(entt::registry& registry, entt::entity e,
                                       const RigidPivotRotationConstraintParams& params, Error& error) {
    namespace detail = constraint_init_rigid;
    namespace init = constraint_init;
    init::CheckFinite(params.targetRotation, "Target rotation must be finite.", error);
    init::CheckFinite(params.localRotation, "Local rotation must be finite.", error);
    init::CheckGains(params, error);
    if (!error.IsOK()) return;
    const entt::entity body = detail::ResolveFramed(registry, params.actor, error);
    if (!error.IsOK()) return;
    auto& data = init::Emplace<ConstraintType::RigidPivotRotation>(registry, e, "RigidPivotRotation", {body},
                                                                   {detail::kRotationDofs}, {detail::kRotationDofs},
                                                                   params);
    data.localRotation = RotationVectorToQuaternion(params.localRotation);
    // Stored as a quaternion, the type the other rotation targets use. A zero vector gives the
    // identity.
    init::EmplaceTargets(registry, e, RotationVectorToQuaternion(params.targetRotation));
}

}  // namespace tavik
