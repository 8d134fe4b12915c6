#pragma once
// Parameter records of an articulated actor: its links, the joints that connect them,
// loop-closing cycle joints, an optional skin and the gains of pose tracking.
#include <tavik/actor_params.h>
#include <tavik/contact_params.h>
#include <tavik/dynamic_array.h>
#include <tavik/dynamic_string.h>
#include <tavik/error.h>
#include <tavik/export.h>
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>
#include <tavik/shape_handle.h>
#include <tavik/span.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace Typlex {
class TypeInfo;
}

namespace tavik {

// Three positive infinities: the bound of a joint without a limit.
inline constexpr NdArray<float, 3> kInf3 = {std::numeric_limits<float>::infinity(),
                                            std::numeric_limits<float>::infinity(),
                                            std::numeric_limits<float>::infinity()};

// "tavik::ArticulatedJointFrictionParams": friction of one joint; copied and written as one raw
// block.
struct ArticulatedJointFrictionParams {
    static const Typlex::TypeInfo* GetTypeInfo();

    float viscous = 0.0f;
    float coulomb = 0.0f;
    float falloffVel = 0.001f;
    float stictionExtra = 0.0f;
    float stribeckVel = 0.0f;
};

// "tavik::ArticulatedLinkParams": one link; index -1 as parent marks the root.
struct ArticulatedLinkParams {
    static const Typlex::TypeInfo* GetTypeInfo();

    DynamicString name;
    int32_t parentLink = -1;
    TransformRT parentJointFromLink;
    // A link's mass comes with its shape: a link without one has none, whatever density, mass,
    // centre of mass or inertia it is given (they are ignored with a warning naming the link), so a
    // frame-only link of a robot file weighs nothing; give it a shape to carry its inertia.
    ShapeHandle shape;
    DynamicString layer;  // contact layer name
    ColliderType colliderType = ColliderType::Auto;
    ContactParams contact;
    bool hasGravity = true;
    std::optional<float> density;                      // kg/m^3
    std::optional<float> mass;                         // kg
    std::optional<NdArray<float, 3>> centerOfMass;     // m
    std::optional<NdArray<float, 6>> momentOfInertia;  // kg*m^2
    ActorBoundaryElementType boundaryElementType = ActorBoundaryElementType::Default;
    std::optional<BoundarySubsamplingParams> boundarySubsampling;
};

// "tavik::ArticulatedJointParams": the joint that connects a link to its parent.
struct ArticulatedJointParams {
    static const Typlex::TypeInfo* GetTypeInfo();

    DynamicString name;
    ArticulatedJointType type = ArticulatedJointType::Invalid;
    TransformRT parentLinkFromJoint;
    NdArray<float, 3> axis{};
    ArticulatedJointFrictionParams friction;
    std::optional<float> inertia;
    // Limits by joint kind; an absent limit, or an infinite value, leaves that side open:
    // - Prismatic: the displacement d (m) along the axis, given as d * axis (limit (0, 0, -0.2) for
    //   axis (0, 0, 1) is d >= -0.2); Revolute: the right-handed angle (rad) about the axis, as
    //   angle * axis. A component off the axis means nothing to the joint and is refused.
    // - Spherical: component k bounds component k of the joint's rotation vector (axis times
    //   angle, rad, in the joint frame), each on its own.
    // - Free and Hard: ignored (cleared by AutoCorrect).
    // A lower limit above the upper one (per component for Spherical) is exchanged with it; an
    // infinite limit leaves its side open, also on the wrong side (+inf below, -inf above). NaN is
    // refused.
    std::optional<NdArray<float, 3>> minLimit;
    std::optional<NdArray<float, 3>> maxLimit;
    // Of the limit penalty, per metre or radian past the limit. The default 100 is soft: a 1 kg slider
    // hanging on its limit rests m g / 100 = 0.098 m past it (let go 0.3 m above it, undamped, it
    // first swings 0.33 m past), a 5 kg arm of 0.5 m (its centre of mass 0.25 m out) held level by
    // a lower limit 6.7 degrees past it; 1e6 (the scene constraints' default stiffness) holds both
    // within 1e-4.
    float limitStiffness = 100.0f;
    float limitDamping = 0.0f;
};

// "tavik::ArticulatedCycleJointParams": a loop-closing joint between two links.
struct ArticulatedCycleJointParams {
    static const Typlex::TypeInfo* GetTypeInfo();

    int32_t parentLink = -1;
    int32_t childLink = -1;
    TransformRT jointFromChildLink;
    float stiffness = 50000.0f;  // of the closure
};

// "tavik::ArticulatedSkinParams": the skin shape of an articulated actor and its contact.
struct ArticulatedSkinParams {
    static const Typlex::TypeInfo* GetTypeInfo();

    ShapeHandle shape;
    DynamicString layer;
    ContactParams contact;
    ActorBoundaryElementType boundaryElementType = ActorBoundaryElementType::Default;
    std::optional<BoundarySubsamplingParams> boundarySubsampling;
};

// An articulated actor: a tree of links, joint i connecting link i to its parent link (joint 0 to
// the root frame), plus loop-closing cycle joints between any two links.
struct ArticulatedActorParams {
    DynamicString name;
    TransformRT worldFromRoot;  // the root's joint frame in the world
    DynamicArray<ArticulatedCycleJointParams> cycles;
    DynamicArray<ArticulatedJointParams> joints;  // one per link, in link order
    DynamicArray<ArticulatedLinkParams> links;    // root first
    std::optional<ArticulatedSkinParams> skin;
    std::optional<DynamicArray<float>> jointVelocities;  // initial, in reduced coordinates
};

// "tavik::PoseTrackingParams": gains of one pose-controller tracking term.
struct PoseTrackingParams {
    static const Typlex::TypeInfo* GetTypeInfo();

    float stiffness = 0.0f;
    float damping = 0.0f;
    // A bound on the tracking error (m or rad), not on the force: below it the stiffness force is
    // stiffness e (2 - |e| / saturation), twice stiffness e near e = 0, capped at stiffness
    // saturation beyond it. A negative value disables it; zero is refused by the controller.
    float saturation = -1.0f;
};

class Context;

// The articulated body of the HDF5 shape file at `path` (".tavik.h5" by convention; the extension
// is not looked at): one link per body, link i made of linkShapes[i] (one handle per body, in body
// order), one joint per link with its limits and names where the file has them, and the file's
// cycle joints. `context` is not used. Nothing is validated beyond the file's layout: the record
// is meant for AutoCorrect and Validate before creation. On failure the error is set and the
// record has no links.
TAVIK_API ArticulatedActorParams LoadArticulatedActorParams(Context* context, std::string_view path,
                                                            Span<const ShapeHandle> linkShapes, Error& error);

}  // namespace tavik
