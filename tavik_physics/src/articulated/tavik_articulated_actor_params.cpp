/*
 * Repairs and then checks the parameters of an articulated actor. AutoCorrect brings them into one
 * canonical form: unit rotations and axes, a name for every link and joint, ordered limits with
 * open sides left out. Validate changes nothing and refuses what does not have that form, so it
 * belongs after AutoCorrect: an axis of length 2 is repaired by the first and refused by the
 * second. All checks report through one Error that keeps its first message, and the public
 * functions return at once when it is already set. GetArticulatedShape builds the shared shape
 * from the parameters.
 */
#include <articulated/tavik_articulated_actor_params.h>

#include <world/tavik_actor_checks.h>
#include <shape/tavik_shape.h>
#include <tavik_core/utils/filo_allocator.h>
#include <tavik_core/utils/log.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

namespace tavik {

namespace articulated_params_checks {

// Added to a length before dividing by it, so a zero vector gives 0 and not NaN. At ordinary
// lengths the addition is lost in rounding and changes nothing.
constexpr float kSmallestNormal = 1.17549435e-38f;
constexpr float kLargest = 3.40282347e+38f;
constexpr float kNegInf = -std::numeric_limits<float>::infinity();
constexpr float kPosInf = std::numeric_limits<float>::infinity();

// The file and line recorded are those of this function, so the message alone has to tell one
// failure from another.
void Reject(Error& error, const char* message) { error.SetFirstError(message, __FILE__, __LINE__); }

// q / (|q| + the smallest normal float): a zero quaternion stays zero for Validate to catch
void NormalizeRotation(TransformRT& T) {
    Quaternion& q = T.rotation;
    const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w) + kSmallestNormal;
    q = {q.x / n, q.y / n, q.z / n, q.w / n};
}

bool IsFinite(const NdArray<float, 3>& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// An absent limit counts as free of NaN. Infinite components pass, since they stand for an open
// end.
bool HasNaN(const std::optional<NdArray<float, 3>>& v) {
    return v && (std::isnan((*v)[0]) || std::isnan((*v)[1]) || std::isnan((*v)[2]));
}

bool LimitHasNaN(const ArticulatedJointParams& joint) { return HasNaN(joint.minLimit) || HasNaN(joint.maxLimit); }

float Dot(const NdArray<float, 3>& a, const NdArray<float, 3>& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

bool IsUnitLength(const Quaternion& q) {
    // A NaN length makes the comparison false and is refused. The tolerance leaves room for float
    // rounding after normalization: a length of 1.000004 passes, 1.00001 does not.
    return std::fabs(1.0f - std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w)) <= 5e-6f;
}

// Whether limit L of a joint moving along or about the unit axis a is t a for t = a . L, the only
// part the joint uses; an open limit (t infinite) may be open along the axis only.
bool IsOnAxis(const NdArray<float, 3>& a, const NdArray<float, 3>& L) {
    // Projected in double, so that rounding in the projection itself does not use up the tolerance
    // below.
    const double t = double(a[0]) * L[0] + double(a[1]) * L[1] + double(a[2]) * L[2];
    // Zero times infinity is NaN, so a limit whose infinite component lies off the axis lands here
    // too. For a = (0, 0, 1) the limit (0, 0, inf) is accepted and (inf, 0, 0) is refused.
    if (!std::isfinite(t)) {
        for (size_t k = 0; k < 3; ++k)
            if (std::fabs(a[k]) <= 1e-6f && L[k] != 0.0f) return false;
        return true;
    }
    // float rounding of a given t a: a few ulps of the larger of |t| and 1
    const double tolerance = 1e-4 * std::max(1.0, std::fabs(t));
    // With a = (0, 0, 1) and L = (0.1, 0, 1.5), t is 1.5 and the tolerance 0.00015; x is off by
    // 0.1, so the limit is refused.
    for (size_t k = 0; k < 3; ++k)
        if (!(std::fabs(L[k] - t * a[k]) <= tolerance)) return false;
    return true;
}

void RejectOffAxisLimit(const ArticulatedJointParams& joint, const char* which, const NdArray<float, 3>& L,
                        Error& error) {
    // The axis has been normalized by now, so one given as (0, 0, 2) appears in the message as (0,
    // 0, 1).
    const NdArray<float, 3>& a = joint.axis;
    error.SetFirstError(Format("Joint \"%s\" has %s (%g, %g, %g) off its axis (%g, %g, %g): a prismatic or revolute "
                               "joint moves along or about its axis only, so its limits are the distance or angle "
                               "along that axis times the axis.",
                               joint.name.c_str(), which, double(L[0]), double(L[1]), double(L[2]), double(a[0]),
                               double(a[1]), double(a[2])),
                        __FILE__, __LINE__);
}

// One lower and one upper end of a limit in canonical form: an infinite end leaves its side open
// (also when it lies on the wrong side: +inf below or -inf above bounds nothing), and two finite
// ends given the wrong way round are exchanged.
struct LimitPair {
    float lower, upper;  // -inf and +inf where open
    // Tells the caller to swap its own limit vectors, which this struct does not hold.
    bool exchanged;
};

// (2, -1) becomes (-1, 2) with `exchanged` set, and (+inf, 3) becomes (-inf, 3) without it. NaN
// would pass for an open end, so callers must refuse it beforehand.
LimitPair CanonicalLimits(float lower, float upper) {
    if (!std::isfinite(lower)) return {kNegInf, std::isfinite(upper) ? upper : kPosInf, false};
    if (!std::isfinite(upper)) return {lower, kPosInf, false};
    return lower > upper ? LimitPair{upper, lower, true} : LimitPair{lower, upper, false};
}

bool CorrectOneValueJoint(ArticulatedJointParams& joint, Error& error) {
    NdArray<float, 3>& a = joint.axis;
    // Checked before the division below, which would turn a zero axis into another zero axis and
    // an infinite one into NaN.
    if (!IsFinite(a) || (a[0] == 0.0f && a[1] == 0.0f && a[2] == 0.0f)) Reject(error, "Joint axis must be non-zero and finite.");
    if (LimitHasNaN(joint)) Reject(error, "NaN value detected in joint limits.");
    if (!error.IsOK()) return false;
    // Only the direction of the axis counts; limits are not rescaled with it. Axis (0, 0, 2) with
    // maxLimit (0, 0, 3) still means a limit of 3.
    const float n = std::sqrt(Dot(a, a)) + kSmallestNormal;
    a = {a[0] / n, a[1] / n, a[2] / n};
    // a limit off the axis would be cut to its projection, silently locking or freeing the joint
    if (joint.minLimit && !IsOnAxis(a, *joint.minLimit)) RejectOffAxisLimit(joint, "minLimit", *joint.minLimit, error);
    if (joint.maxLimit && !IsOnAxis(a, *joint.maxLimit)) RejectOffAxisLimit(joint, "maxLimit", *joint.maxLimit, error);
    if (!error.IsOK()) return false;
    // the scalar limits are the projections on the axis; the vectors keep their three components
    const float t = joint.minLimit ? Dot(a, *joint.minLimit) : kNegInf;
    // An absent limit enters as an infinite projection, so given and missing ends take the same
    // path through CanonicalLimits.
    const float u = joint.maxLimit ? Dot(a, *joint.maxLimit) : kPosInf;
    // The ends are ordered by projection, not by component. For axis (0, 0, -1) with minLimit (0,
    // 0, 0.5) and maxLimit (0, 0, 1) the projections are -0.5 and -1, so the vectors are exchanged
    // although 0.5 is the smaller component.
    const LimitPair pair = CanonicalLimits(t, u);
    // An open side is stored as an absent limit, so a limit given as infinite and one not given at
    // all end up the same.
    if (pair.lower == kNegInf) joint.minLimit.reset();
    if (pair.upper == kPosInf) joint.maxLimit.reset();
    // only two finite ends can be reversed; the vectors are exchanged whole
    if (pair.exchanged) std::swap(*joint.minLimit, *joint.maxLimit);
    return true;
}

bool CorrectSphericalJoint(ArticulatedJointParams& joint, Error& error) {
    if (LimitHasNaN(joint)) Reject(error, "NaN value detected in joint limits.");
    if (!error.IsOK()) return false;
    // A spherical joint has no single axis; clearing it drops whatever was given, so a stray
    // non-finite value does not fail the later check.
    joint.axis = {};
    const NdArray<float, 3> lo = joint.minLimit.value_or(NdArray<float, 3>{kNegInf, kNegInf, kNegInf});
    const NdArray<float, 3> hi = joint.maxLimit.value_or(kInf3);
    NdArray<float, 3> lower, upper;
    // Each component is a limit pair of its own. From lo = (-1, +inf, 2) and hi = (1, 3, -2) come
    // the pairs (-1, 1), (-inf, 3) and (-2, 2), so lower is (-1, -inf, -2) and upper is (1, 3, 2).
    for (size_t k = 0; k < 3; ++k) {
        const LimitPair pair = CanonicalLimits(lo[k], hi[k]);
        lower[k] = pair.lower;
        upper[k] = pair.upper;
    }
    joint.minLimit.reset();
    joint.maxLimit.reset();
    // a present limit keeps its open components as the largest finite floats
    const auto closed = [](NdArray<float, 3> v) {
        for (float& x : v)
            if (std::isinf(x)) x = x > 0.0f ? kLargest : -kLargest;
        return v;
    };
    // Compared before closing, because `closed` replaces the infinities that mark a side as open
    // in all three components. Such a side stays absent; one closed component is enough to keep
    // the whole vector.
    if (lower != NdArray<float, 3>{kNegInf, kNegInf, kNegInf}) joint.minLimit = closed(lower);
    if (upper != kInf3) joint.maxLimit = closed(upper);
    return true;
}

// The first candidate prefix + k (k counting up from `next`) that no record of `items` carries.
template <typename Items>
void NameUnnamed(Items& items, const char* prefix) {
    // Not reset between items, so numbers already tried are not tried again. The names "",
    // "link_0", "" become "link_1", "link_0", "link_2".
    int next = 0;
    for (auto& item : items) {
        if (!item.name.empty()) continue;
        for (;;) {
            const std::string candidate = prefix + std::to_string(next++);
            // Looks through all items, later ones included, so a generated name cannot collide
            // with a given name further down the list.
            const bool taken = std::any_of(items.begin(), items.end(),
                                           [&](const auto& other) { return std::string_view(other.name.data(), other.name.size()) == candidate; });
            if (!taken) {
                item.name.assign(candidate.data(), candidate.size());
                break;
            }
        }
    }
}

// Whether two records share a name: indices sorted by name in stack scratch, neighbours compared.
template <typename Items>
bool HasDuplicateName(const Items& items) {
    // Buffer, allocator and array are declared in this order because they are destroyed in
    // reverse: the array returns its memory while the allocator and the buffer still exist.
    alignas(16) std::byte buffer[512];
    FiloAllocator scratch(buffer, sizeof(buffer));
    DynamicArray<int> order(&scratch);
    order.resize(items.size());
    for (size_t i = 0; i < items.size(); ++i) order[i] = int(i);
    const auto name = [&](int i) { return std::string_view(items[size_t(i)].name.data(), items[size_t(i)].name.size()); };
    std::sort(order.begin(), order.end(), [&](int a, int b) { return name(a) < name(b); });
    for (size_t i = 1; i < order.size(); ++i)
        if (name(order[i - 1]) == name(order[i])) return true;
    return false;
}

void ValidateNonNegative(float value, const char* notFinite, const char* negative, Error& error) {
    // Finiteness is tested first because NaN < 0 is false and would pass the second test. Zero is
    // allowed.
    if (!std::isfinite(value)) Reject(error, notFinite);
    else if (value < 0.0f) Reject(error, negative);
}

void ValidateJoint(const ArticulatedJointParams& joint, Error& error) {
    if (joint.name.empty()) Reject(error, "Joint has an empty name.");
    // A range test, so it relies on Free being the first joint type and Hard the last.
    if (!(joint.type >= ArticulatedJointType::Free && joint.type <= ArticulatedJointType::Hard))
        Reject(error, "Invalid joint type.");
    if (!IsFiniteTransform(joint.parentLinkFromJoint)) Reject(error, "Parent-link-from-joint transform values must be finite.");
    if (!IsUnitLength(joint.parentLinkFromJoint.rotation))
        Reject(error, "Parent-link-from-joint quaternion should be unit length.");
    if (!IsFinite(joint.axis)) Reject(error, "Joint axis is not finite.");
    // Unit length is asked only of the two types that move along or about an axis; AutoCorrect
    // sets the axis of the others to zero.
    if ((joint.type == ArticulatedJointType::Prismatic || joint.type == ArticulatedJointType::Revolute) &&
        !(std::fabs(1.0f - std::sqrt(Dot(joint.axis, joint.axis))) <= 5e-6f))
        Reject(error, "Joint axis should be a unit vector.");
    if (LimitHasNaN(joint)) Reject(error, "NaN value detected in joint limits.");
    ValidateFriction(joint.friction, error);
    if (joint.inertia && error.IsOK()) ValidateInertia(*joint.inertia, error);
    ValidateNonNegative(joint.limitStiffness, "Joint limitStiffness is not finite.", "Joint limitStiffness is negative.", error);
    ValidateNonNegative(joint.limitDamping, "Joint limitDamping is not finite.", "Joint limitDamping is negative.", error);
}

void ValidateLinkMass(const ArticulatedLinkParams& link, Error& error) {
    // Zero is refused here, unlike in ValidateNonNegative, and so are NaN and infinity.
    const auto positive = [](float v) { return std::isfinite(v) && v > 0.0f; };
    if (link.density && !positive(*link.density)) Reject(error, "Link density must be positive and finite.");
    if (link.mass && !positive(*link.mass)) Reject(error, "Link mass must be positive and finite.");
    // Each would fix the mass by itself, and the two could contradict each other. Giving neither
    // is allowed.
    if (link.density && link.mass) Reject(error, "Link may specify density or mass, but not both.");
    if (link.centerOfMass && !IsFinite(*link.centerOfMass)) Reject(error, "Link center-of-mass is not finite.");
    if (!link.momentOfInertia) return;
    const NdArray<float, 6>& I = *link.momentOfInertia;
    // Comes before the tests of the moments, so those only see finite numbers.
    if (!std::all_of(I.begin(), I.end(), [](float v) { return std::isfinite(v); })) {
        Reject(error, "Link moment-of-inertia tensor must be finite.");
        return;
    }
    // refused here by the rigid body's own rule, before a warning for the same tensor
    const std::string what = Format("Link \"%s\" moment-of-inertia tensor", link.name.c_str());
    if (error.IsOK() && !ValidateMomentsPositive(I, what.c_str(), error)) return;
    // Only warns, so the link is still accepted. Principal moments 1, 1 and 3 are such a case: 3
    // is larger than 1 + 1, which no real body can have.
    if (error.IsOK() && !IsMomentOfInertiaValid(I, kMomentOfInertiaTolerance))
        TAVIK_LOG(LogChannel::Warning,
                  "Moment-of-inertia tensor of link \"%s\" is not physically valid: principal moments must be "
                  "non-negative and satisfy the triangle inequality.",
                  link.name.c_str());
}

void ValidateLink(const ArticulatedLinkParams& link, int index, Error& error) {
    if (link.name.empty()) Reject(error, "Link has an empty name.");
    const std::string_view name(link.name.data(), link.name.size());
    // The length 3 is given explicitly because a view made from the plain literal would end at the
    // NUL and not search for it.
    if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
        Reject(error, "Link name must not contain '/', '\\', or embedded NUL characters.");
    if (index == 0 && link.parentLink != -1) Reject(error, "Root link must have parent index of -1.");
    // A parent has to come before its child: link 2 may name -1, 0 or 1. This rules out loops
    // among the links and lets a single pass in index order meet each parent first.
    if (index > 0 && !(link.parentLink == -1 || (link.parentLink >= 0 && link.parentLink < index)))
        Reject(error, "Parent link index out-of-range.");
    if (!IsFiniteTransform(link.parentJointFromLink)) Reject(error, "Parent-joint-from-link transform values must be finite.");
    if (!IsUnitLength(link.parentJointFromLink.rotation))
        Reject(error, "Parent-joint-from-link quaternion should be unit length.");
    // Without a shape the mass values are not checked at all, so even a NaN density leads to the
    // warning and not to an error.
    if (link.shape.value != 0) {
        ValidateLinkMass(link, error);
    } else if (link.density || link.mass || link.centerOfMass || link.momentOfInertia) {
        // a link without a shape has no mass: a value given for it would otherwise vanish unseen
        TAVIK_LOG(LogChannel::Warning,
                  "Link \"%s\" has no shape: its mass, density, center of mass and moment of inertia are ignored.",
                  link.name.c_str());
    }
}

void ValidateCycle(const ArticulatedCycleJointParams& cycle, int numLinks, Error& error) {
    // Both ends must be existing links; the -1 that a link may give as its parent is not accepted
    // here.
    if (!(cycle.childLink >= 0 && cycle.childLink < numLinks)) Reject(error, "Cycle joint child index is out of range.");
    if (!(cycle.parentLink >= 0 && cycle.parentLink < numLinks)) Reject(error, "Cycle joint parent index is out of range.");
    if (cycle.childLink == cycle.parentLink) Reject(error, "Cycle joint child and parent must differ.");
    if (!IsFiniteTransform(cycle.jointFromChildLink)) Reject(error, "Cycle joint-from-child-link transform values must be finite.");
    if (!IsUnitLength(cycle.jointFromChildLink.rotation))
        Reject(error, "Cycle joint-from-child-link quaternion should be unit length.");
    if (!(std::isfinite(cycle.stiffness) && cycle.stiffness >= 0.0f))
        Reject(error, "Cycle joint stiffness must be non-negative and finite.");
}

// Refuses, naming it, the first initial joint speed beyond what anything real reaches: the DoFs in
// joint order, a free joint's three linear ones before its three angular ones. The length is the
// creation's to check.
void ValidateJointSpeeds(const ArticulatedActorParams& params, const DynamicArray<float>& velocities, Error& error) {
    // Runs on across the joints. With a free joint followed by a revolute one, DoFs 0 to 2 are
    // linear, 3 to 5 angular, and 6 is the angular DoF of the second joint; a hard joint adds
    // none.
    size_t dof = 0;
    for (const ArticulatedJointParams& joint : params.joints) {
        int linear = 0, angular = 0;
        switch (joint.type) {
            case ArticulatedJointType::Free: linear = 3, angular = 3; break;
            case ArticulatedJointType::Prismatic: linear = 1; break;
            case ArticulatedJointType::Revolute: angular = 1; break;
            case ArticulatedJointType::Spherical: angular = 3; break;
            default: break;
        }
        // The test against the size keeps a short array from being read past its end.
        for (int k = 0; k < linear + angular && dof < velocities.size(); ++k, ++dof) {
            const bool isLinear = k < linear;
            const float bound = isLinear ? kMaxJointSpeed : kMaxJointAngularSpeed;
            // A speed equal to the bound is accepted. NaN would slip through this comparison,
            // which is why Validate checks for finite values before calling.
            if (!(std::fabs(velocities[dof]) > bound)) continue;
            const char* unit = isLinear ? "m/s" : "rad/s";
            error.SetFirstError(Format("Joint velocity %zu (joint \"%s\") is %s %s, beyond the largest %s velocity "
                                       "taken, %g %s.",
                                       dof, joint.name.c_str(),
                                       FormatBeside(velocities[dof], std::copysign(bound, velocities[dof])).c_str(),
                                       unit,
                                       isLinear ? "linear" : "angular", double(bound), unit),
                                __FILE__, __LINE__);
            return;
        }
    }
}

}  // namespace articulated_params_checks

void AutoCorrect(ArticulatedJointParams& joint, Error& error) {
    using namespace articulated_params_checks;
    if (!error.IsOK()) return;
    NormalizeRotation(joint.parentLinkFromJoint);
    switch (joint.type) {
        // These types have no axis, limits, friction or inertia of their own, so given values are
        // dropped and replaced by defaults before Validate could object to them.
        case ArticulatedJointType::Free:
        case ArticulatedJointType::Hard:
            joint.axis = {};
            joint.minLimit.reset();
            joint.maxLimit.reset();
            joint.inertia.reset();
            joint.friction = ArticulatedJointFrictionParams{};
            break;
        case ArticulatedJointType::Prismatic:
        case ArticulatedJointType::Revolute:
            if (!CorrectOneValueJoint(joint, error)) return;
            break;
        case ArticulatedJointType::Spherical:
            if (!CorrectSphericalJoint(joint, error)) return;
            break;
        default: Reject(error, "Invalid joint type."); break;
    }
    // Without a limit on either side these two values are set to fixed ones, so a value given for
    // them, even NaN, does not reach ValidateJoint. Runs after the switch because the corrections
    // above may have removed an open limit.
    if (!joint.minLimit && !joint.maxLimit) {
        joint.limitStiffness = 100.0f;
        joint.limitDamping = 0.0f;
    }
}

void AutoCorrect(ArticulatedLinkParams& link, Error& error) {
    using namespace articulated_params_checks;
    if (!error.IsOK()) return;
    // Touches the transform only; names are filled in by the overload for the whole actor, which
    // can see the other links.
    NormalizeRotation(link.parentJointFromLink);
}

void AutoCorrect(ArticulatedCycleJointParams& cycle, Error& error) {
    using namespace articulated_params_checks;
    if (!error.IsOK()) return;
    NormalizeRotation(cycle.jointFromChildLink);
}

void AutoCorrect(ArticulatedActorParams& params, Error& error) {
    using namespace articulated_params_checks;
    if (!error.IsOK()) return;
    NormalizeRotation(params.worldFromRoot);
    // Names are filled in before the joints are corrected, because the message about an off-axis
    // limit quotes the joint's name.
    NameUnnamed(params.links, "link_");
    NameUnnamed(params.joints, "joint_");
    // After a joint fails, the remaining calls return at once, so later records stay uncorrected
    // and the first message stands.
    for (ArticulatedJointParams& joint : params.joints) AutoCorrect(joint, error);
    for (ArticulatedLinkParams& link : params.links) AutoCorrect(link, error);
    for (ArticulatedCycleJointParams& cycle : params.cycles) AutoCorrect(cycle, error);
}

void Validate(const ArticulatedActorParams& params, Error& error) {
    using namespace articulated_params_checks;
    if (!error.IsOK()) return;
    const int n = int(params.links.size());
    if (n == 0) Reject(error, "Expected at least one link.");
    if (params.joints.size() != params.links.size()) Reject(error, "Expected an equal number of joints and links.");
    // Stops before the checks of single records when the counts are wrong, so everything below can
    // rely on one joint per link and at least one link.
    if (!error.IsOK()) return;
    if (!IsFiniteTransform(params.worldFromRoot)) Reject(error, "World-from-root transform values must be finite.");
    if (!IsUnitLength(params.worldFromRoot.rotation)) Reject(error, "World-from-root quaternion should be unit length.");
    // Links and joints are compared separately, so a link and a joint may carry the same name.
    if (HasDuplicateName(params.links)) Reject(error, "Duplicate link name.");
    if (HasDuplicateName(params.joints)) Reject(error, "Duplicate joint name.");
    for (const ArticulatedJointParams& joint : params.joints)
        if (error.IsOK()) ValidateJoint(joint, error);
    for (int i = 0; i < n && error.IsOK(); ++i) ValidateLink(params.links[size_t(i)], i, error);
    for (const ArticulatedCycleJointParams& cycle : params.cycles)
        if (error.IsOK()) ValidateCycle(cycle, n, error);
    if (error.IsOK() && params.jointVelocities &&
        !std::all_of(params.jointVelocities->begin(), params.jointVelocities->end(), [](float v) { return std::isfinite(v); }))
        Reject(error, "Joint velocity values must be finite.");
    // Relies on the checks above: the joint types are known to be valid, which the DoF count
    // needs, and the speeds are finite.
    if (error.IsOK() && params.jointVelocities) ValidateJointSpeeds(params, *params.jointVelocities, error);
}

void ValidateFriction(const ArticulatedJointFrictionParams& friction, Error& error) {
    using namespace articulated_params_checks;
    if (!error.IsOK()) return;
    // The fields are checked in a fixed order, so of several wrong values the first in that order
    // is reported.
    ValidateNonNegative(friction.viscous, "Joint friction viscous is not finite.", "Joint friction viscous is negative.", error);
    ValidateNonNegative(friction.coulomb, "Joint friction coulomb is not finite.", "Joint friction coulomb is negative.", error);
    ValidateNonNegative(friction.falloffVel, "Joint friction falloffVel is not finite.",
                        "Joint friction falloffVel is negative.", error);
    ValidateNonNegative(friction.stictionExtra, "Joint friction stictionExtra is not finite.",
                        "Joint friction stictionExtra is negative.", error);
    ValidateNonNegative(friction.stribeckVel, "Joint friction stribeckVel is not finite.",
                        "Joint friction stribeckVel is negative.", error);
}

void ValidateInertia(float inertia, Error& error) {
    using namespace articulated_params_checks;
    if (!error.IsOK()) return;
    ValidateNonNegative(inertia, "Joint inertia is not finite.", "Joint inertia is negative.", error);
}

std::shared_ptr<const ArticulatedBodyShape> GetArticulatedShape(const ArticulatedActorParams& params, Error& error) {
    if (!error.IsOK()) return nullptr;
    // The constructor reports failure through `error`, and a shape left half built is discarded
    // below. The result is therefore non-null exactly when `error` is still OK, and it is const
    // because several owners may share it.
    auto shape = std::make_shared<ArticulatedBodyShape>(params, error);
    if (!error.IsOK()) return nullptr;
    return shape;
}

}  // namespace tavik
