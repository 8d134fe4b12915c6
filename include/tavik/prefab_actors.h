#pragma once
// Actor section of a scene description. The rigid, soft, link, joint and skin records build on the
// parameter records the scene's creation calls take, hiding the members that only make sense at
// run time (shape handles, world transforms) and naming shape files and placements instead. A
// hidden base member stays in memory, out of the JSON and byte forms; the prefab import fills it.
#include <tavik/actor_enums.h>
#include <tavik/actor_params.h>
#include <tavik/articulated_actor_params.h>
#include <tavik/dynamic_array.h>
#include <tavik/dynamic_string.h>
#include <tavik/grid_sdf_params.h>
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>
#include <tavik/shape_handle.h>

#include <optional>

namespace Typlex {
class TypeInfo;
}

namespace tavik::prefab {

// A rigid actor made from a shape file.
struct RigidActorPrefab : RigidActorParams {
    // "tavik::prefab::RigidActorPrefab": the base's keys without "worldFromLocal" and "shape", then
    // "_comment", "shape", "shapeRotation", "shapeTranslation", "scale", "rotation", "translation"
    // and the four render-model keys.
    static const Typlex::TypeInfo* GetTypeInfo();

    std::optional<DynamicString> _comment;
    DynamicString shape;                   // path of the shape file; hides the base's handle
    // Per axis, applied to the loaded shape and to the mass properties given beside it, which are
    // read at scale 1: a given mass is multiplied by |sx sy sz| (3 kg at scale 2 is 24 kg), a
    // centre of mass by the scale, an inertia as that of the scaled body. The articulated links'
    // shapeScale and an articulated actor's scale do the same.
    NdArray<float, 3> scale{1, 1, 1};
    Quaternion shapeRotation;              // applied to the loaded shape
    NdArray<float, 3> shapeTranslation{};  // m, applied to the loaded shape
    Quaternion rotation;                   // placement in the description's frame
    NdArray<float, 3> translation{};       // m
    DynamicString renderModel;             // path of a model used for rendering only
    NdArray<float, 3> renderModelScale{1, 1, 1};
    Quaternion renderModelRotation;
    NdArray<float, 3> renderModelTranslation{};  // m
};

// A tetrahedral soft actor made from a shape file.
struct SoftActorPrefab : SoftActorParams {
    // "tavik::prefab::SoftActorPrefab": the base's keys without "worldFromLocal" and "shape", then
    // "_comment", "shape", "colliderType", "sdf", "flow", "useRecentering", "shapeRotation",
    // "shapeTranslation", "scale", "rotation", "translation" and the four render-model keys.
    static const Typlex::TypeInfo* GetTypeInfo();

    std::optional<DynamicString> _comment;
    DynamicString shape;  // path of the tetrahedral shape file; hides the base's handle
    ColliderType colliderType = ColliderType::None;
    GridSdfParams sdf;
    DynamicString flowFile;  // key "flow": path of a Zadu Zuru file
    ShapeHandle flowShape;   // not reflected: the shape the import loads from `flowFile`
    bool useRecentering = true;
    NdArray<float, 3> scale{1, 1, 1};
    Quaternion shapeRotation;
    NdArray<float, 3> shapeTranslation{};  // m
    Quaternion rotation;
    NdArray<float, 3> translation{};  // m
    DynamicString renderModel;
    NdArray<float, 3> renderModelScale{1, 1, 1};
    Quaternion renderModelRotation;
    NdArray<float, 3> renderModelTranslation{};  // m
};

// "tavik::prefab::ArticulatedJointPrefab": the keys and defaults of the base, nothing hidden.
struct ArticulatedJointPrefab : ArticulatedJointParams {
    static const Typlex::TypeInfo* GetTypeInfo();
};

// One link of an articulated actor, its shape named by a file.
struct ArticulatedLinkPrefab : ArticulatedLinkParams {
    // "tavik::prefab::ArticulatedLinkPrefab": the base's keys without "shape", then "shape",
    // "shapeScale", "shapeRotation", "shapeTranslation" and the four render-model keys.
    static const Typlex::TypeInfo* GetTypeInfo();

    DynamicString shape;  // path of the link's shape file; hides the base's handle
    NdArray<float, 3> shapeScale{1, 1, 1};
    Quaternion shapeRotation;
    NdArray<float, 3> shapeTranslation{};  // m
    DynamicString renderModel;
    NdArray<float, 3> renderModelScale{1, 1, 1};
    Quaternion renderModelRotation;
    NdArray<float, 3> renderModelTranslation{};  // m
};

// The skin of an articulated actor, its shape named by a file.
struct ArticulatedSkinPrefab : ArticulatedSkinParams {
    // "tavik::prefab::ArticulatedSkinPrefab": the base's keys without "shape", then "shape" and the
    // four render-model keys.
    static const Typlex::TypeInfo* GetTypeInfo();

    DynamicString shape;  // path of the skin's shape file; hides the base's handle
    DynamicString renderModel;
    NdArray<float, 3> renderModelScale{1, 1, 1};
    Quaternion renderModelRotation;
    NdArray<float, 3> renderModelTranslation{};  // m
};

// An articulated actor with its links, joints and optional skin.
struct ArticulatedActorPrefab {
    // "tavik::prefab::ArticulatedActorPrefab": the members below, in order.
    static const Typlex::TypeInfo* GetTypeInfo();

    std::optional<DynamicString> _comment;
    DynamicString name;  // by which constraints, controllers and contact filters refer to it
    float scale = 1;     // one uniform scale for the whole actor
    Quaternion rotation;
    NdArray<float, 3> translation{};                   // m
    DynamicArray<ArticulatedCycleJointParams> cycles;  // loop-closing joints
    DynamicArray<ArticulatedJointPrefab> joints;
    DynamicArray<ArticulatedLinkPrefab> links;
    std::optional<ArticulatedSkinPrefab> skin;
    std::optional<DynamicArray<float>> jointVelocities;
};

// Soft actors skinned to an articulated skeleton.
struct SoftSkinnedActorPrefab {
    // "tavik::prefab::SoftSkinnedActorPrefab": the members below, in order.
    static const Typlex::TypeInfo* GetTypeInfo();

    std::optional<DynamicString> _comment;
    ArticulatedActorPrefab skeletonParams;
    DynamicArray<SoftActorPrefab> softParams;     // the skinned soft parts
    DynamicArray<DynamicString> softAttachLinks;  // skeleton links the soft parts attach to
    bool enableCollidingLinks = false;
    bool hasGravity = false;
    bool hasInertia = false;
    bool hasStress = false;
};

// The actors of a description, by kind.
struct ActorLists {
    // "tavik::prefab::ActorLists": "_comment", "articulated", "rigid", "soft", "softSkinned".
    static const Typlex::TypeInfo* GetTypeInfo();

    std::optional<DynamicString> _comment;
    DynamicArray<ArticulatedActorPrefab> articulated;
    DynamicArray<RigidActorPrefab> rigid;
    DynamicArray<SoftActorPrefab> soft;
    DynamicArray<SoftSkinnedActorPrefab> softSkinned;
};

}  // namespace tavik::prefab
