#pragma once
// Parameter records that describe a rigid or a tetrahedral soft actor to create, and the boundary
// subsampling settings they hold.
#include <tavik/actor_enums.h>
#include <tavik/contact_params.h>
#include <tavik/dynamic_string.h>
#include <tavik/grid_sdf_params.h>
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>
#include <tavik/shape_handle.h>
#include <tavik/soft_material_params.h>

#include <optional>

namespace Typlex {
class TypeInfo;
}

namespace tavik {

// "tavik::BoundarySubsamplingParams": which share of the boundary faces takes part in contact.
struct BoundarySubsamplingParams {
    static const Typlex::TypeInfo* GetTypeInfo();

    float subsamplingDensity = 1.0f;  // fraction kept, in [0, 1]; a dynamic rigid body must keep one sample
    BoundarySubsamplingStrategy strategy = BoundarySubsamplingStrategy::UniformProbability;
};

// "tavik::RigidActorParams": a rigid or static actor. Mass properties left empty are derived
// from the shape. Any rigid actor is refused, with an Error naming the value, when its shape
// reaches farther than 1e6 m from its own origin (the contact's single-precision distances lose
// the bodies touching it there). A dynamic actor is refused when a mass property it is not given
// would come from a surface that does not bound a solid (its edges, nodes within 1e-6 m welded,
// do not pair up in opposite directions and its boundary integrals do not close; a body given mass,
// centerOfMass and momentOfInertia takes any surface), when its density (given, or mass over
// volume) is below 1e-3 kg/m^3 (the contact then dwarfs its inertia and its steps stop converging)
// or its mass above 1e14 kg, when a given moment-of-inertia tensor has a principal moment below
// zero by more than 2^-17 of the largest (one that only breaks the triangle inequality is taken
// with a warning), when centerOfMass lies farther outside the shape's bounds than their longest
// side, when a velocity exceeds 1e6 m/s or 1e6 rad/s, or when its subsampling keeps no contact
// sample. A value within four float roundings of a bound meets it.
struct RigidActorParams {
    static const Typlex::TypeInfo* GetTypeInfo();

    DynamicString name;   // used in messages
    DynamicString layer;  // contact layer name
    ShapeHandle shape;
    TransformRT worldFromLocal;
    ColliderType colliderType = ColliderType::Auto;
    bool isStatic = false;
    ContactParams contact;
    GridSdfParams sdf;  // grid baked for the shape
    bool hasGravity = true;
    std::optional<float> density;                      // kg/m^3
    std::optional<float> mass;                         // kg
    std::optional<NdArray<float, 3>> centerOfMass;     // m
    std::optional<NdArray<float, 6>> momentOfInertia;  // kg*m^2
    ActorBoundaryElementType boundaryElementType = ActorBoundaryElementType::Default;
    std::optional<BoundarySubsamplingParams> boundarySubsampling;
    std::optional<NdArray<float, 3>> linearVelocity;   // m/s
    std::optional<NdArray<float, 3>> angularVelocity;  // rad/s
};

// "tavik::SoftActorParams": a tetrahedral soft actor. Unlike the rigid record, the pose comes
// before the shape.
struct SoftActorParams {
    static const Typlex::TypeInfo* GetTypeInfo();

    DynamicString name;
    DynamicString layer;
    TransformRT worldFromLocal;
    ShapeHandle shape;  // the tetrahedral shape
    SoftMaterialParams material;
    ContactParams contact;
    bool hasGravity = true;
    bool hasInertia = true;
    bool hasStress = true;
    ActorBoundaryElementType boundaryElementType = ActorBoundaryElementType::Default;
};

}  // namespace tavik
