#pragma once
// Scene descriptions ("prefabs"): the records of the JSON document that names a scene's actors,
// constraints, pose controllers, nested descriptions, scene settings and contact filter. Every
// JSON key is the name of a reflected field; a missing key keeps the default. A float or double
// value is a JSON number, or for an infinity (such as an absDivTol that turns a divergence test
// off) the string "inf" or "-inf", which only those keys take; a NaN has no form, and saving a
// record that holds one fails.
#include <tavik/articulated_actor_params.h>
#include <tavik/dynamic_array.h>
#include <tavik/dynamic_string.h>
#include <tavik/nd_array.h>
#include <tavik/prefab_actors.h>
#include <tavik/prefab_constraints.h>
#include <tavik/prefab_contact_filter.h>
#include <tavik/quaternion.h>
#include <tavik/solver_params.h>

#include <memory>
#include <optional>

namespace Typlex {
class TypeInfo;
}

namespace tavik::prefab {

struct ScenePrefab;

// A pose controller attached to one articulated actor.
struct PoseControllerPrefab {
    // "tavik::prefab::PoseControllerPrefab": the members below, in order.
    static const Typlex::TypeInfo* GetTypeInfo();

    std::optional<DynamicString> _comment;
    DynamicString articulatedActor;  // name of the controlled articulated actor
    DynamicArray<PoseTrackingParams> linkPosTracking;
    DynamicArray<PoseTrackingParams> linkRotTracking;
    DynamicArray<PoseTrackingParams> jointTracking;
};

// A nested description placed into this one.
struct PrefabReference {
    // "tavik::prefab::PrefabReference": the members below up to `translation`, in order.
    static const Typlex::TypeInfo* GetTypeInfo();

    std::optional<DynamicString> _comment;
    DynamicString name;  // of the nested instance
    DynamicString path;  // of the nested description file
    float scale = 1;     // uniform scale of the nested description
    Quaternion rotation;
    NdArray<float, 3> translation{};  // m
    // not reflected: the nested description once loaded, shared by every copy of the reference
    std::shared_ptr<ScenePrefab> loadedPrefab;
};

// Scene-wide settings of a description.
struct SceneParams {
    // "tavik::prefab::SceneParams": the members below, in order.
    static const Typlex::TypeInfo* GetTypeInfo();

    std::optional<DynamicString> _comment;
    DynamicString description;                 // free text
    std::optional<NdArray<float, 3>> gravity;  // m/s^2
    // applied with Scene::SetSolverParams before the gravity: refused, neither is applied
    std::optional<SolverParams> solver;
};

// The document root. A default description is written as {}.
struct ScenePrefab {
    // "tavik::prefab::ScenePrefab": "_comment", "actors", "constraints", "controllers", "prefabs",
    // "scene", "contactFilter"; the four lists and the scene settings are left out of JSON while
    // they equal their defaults.
    static const Typlex::TypeInfo* GetTypeInfo();

    std::optional<DynamicString> _comment;
    ActorLists actors;
    ConstraintLists constraints;
    DynamicArray<PoseControllerPrefab> controllers;
    DynamicArray<PrefabReference> prefabs;  // nested descriptions
    std::optional<SceneParams> scene;
    // not reflected: the file the description was read from, for resolving its relative paths
    std::optional<DynamicString> sourcePath;
    std::optional<ContactFilter> contactFilter;
};

}  // namespace tavik::prefab
