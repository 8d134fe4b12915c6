#pragma once
// Kinds that actor parameter and prefab records name: collider, boundary element and quadrature
// rule, boundary subsampling draw, and articulated joint.
#include <cstdint>

namespace tavik {

// How an actor or link is represented on the collider side of contact.
enum class ColliderType : int32_t {
    None = 0,
    Auto = 1,  // chosen from the shape when the actor is created
    Sphere = 2,
    Box = 3,
    Mesh = 4,
    Plane = 5,
    Sdf = 6,
    PointCloud = 7,
};

// Element and quadrature rule of an actor's boundary: linear faces with 1 to 16 points.
// `Default` is a second name of the 3-point rule; value 1 is written as "P1Q3".
enum class ActorBoundaryElementType : int32_t {
    P1Q1 = 0,
    P1Q3 = 1,
    P1Q6 = 2,
    ExperimentalP1Q7 = 3,
    ExperimentalP1Q12 = 4,
    ExperimentalP1Q16 = 5,
    Default = 1,
};

// Element and quadrature rule of a rod's contact segments: linear segments with 1 to 3 points.
enum class ActorSegmentElementType : int32_t {
    P1Q1 = 0,
    P1Q2 = 1,
    P1Q3 = 2,
};

// How the kept boundary faces are drawn.
enum class BoundarySubsamplingStrategy : int32_t {
    UniformProbability = 0,  // every face equally likely
    AreaProportional = 1,    // faces drawn with probability proportional to their area
};

// Kind of the joint that connects a link to its parent link.
enum class ArticulatedJointType : int32_t {
    Free = 0,       // unconstrained (floating)
    Prismatic = 1,  // translation along the joint's axis
    Revolute = 2,   // rotation about the joint's axis
    Spherical = 3,  // rotation about the joint origin
    Hard = 4,       // passive
    Cycle = 5,      // passive, loop-closing
    Invalid = 6,    // unset
};

}  // namespace tavik
