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

    float subsamplingDensity = 1.0f;  // fraction kept, in [0, 1]
    BoundarySubsamplingStrategy strategy = BoundarySubsamplingStrategy::UniformProbability;
};

// "tavik::RigidActorParams": a rigid or static actor. Mass properties left empty are derived
// from the shape. A dynamic actor is refused, with an Error naming the value, when its mass comes
// from a surface that is open or inconsistently wound (each edge must lie in two triangles that
// run along it in opposite directions; nodes at one position count as one), when its density
// (given, or mass over volume) is below 1e-3 kg/m^3 (the contact then dwarfs its inertia and its
// steps stop converging) or its mass above 1e14 kg, or when a given moment-of-inertia tensor has a
// principal moment that is not positive (one that only breaks the triangle inequality is taken
// with a warning).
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
