/*
 * Describes the outermost records of a scene description: the scene itself, its global parameters,
 * references to other prefabs and pose controllers. ScenePrefab ties them together with the actor,
 * constraint and contact filter records. None of them has a base, so the keys listed here are
 * complete.
 */
#include <tavik/prefab.h>

#include "io/prefab_record_builder.h"

namespace tavik::prefab {

const Typlex::TypeInfo* PoseControllerPrefab::GetTypeInfo() {
    static const Typlex::TypeInfo* s_typeInfo =
        detail::MakeRecord<PoseControllerPrefab>("tavik::prefab::PoseControllerPrefab", [](auto& record) {
            // articulatedActor names the controlled actor; the three tracking keys follow it as
            // separate fields.
            record.Field("_comment", &PoseControllerPrefab::_comment)
                .Field("articulatedActor", &PoseControllerPrefab::articulatedActor)
                .Field("linkPosTracking", &PoseControllerPrefab::linkPosTracking)
                .Field("linkRotTracking", &PoseControllerPrefab::linkRotTracking)
                .Field("jointTracking", &PoseControllerPrefab::jointTracking);
        });
    return s_typeInfo;
}

const Typlex::TypeInfo* PrefabReference::GetTypeInfo() {
    static const Typlex::TypeInfo* s_typeInfo =
        detail::MakeRecord<PrefabReference>("tavik::prefab::PrefabReference", [](auto& record) {
            // A reference carries its own scale, rotation and translation beside name and path;
            // only the translation is marked with a unit.
            record.Field("_comment", &PrefabReference::_comment)
                .Field("name", &PrefabReference::name)
                .Field("path", &PrefabReference::path)
                .Field("scale", &PrefabReference::scale)
                .Field("rotation", &PrefabReference::rotation)
                .Field("translation", &PrefabReference::translation)
                .Units("m");
        });
    return s_typeInfo;
}

const Typlex::TypeInfo* SceneParams::GetTypeInfo() {
    static const Typlex::TypeInfo* s_typeInfo =
        detail::MakeRecord<SceneParams>("tavik::prefab::SceneParams", [](auto& record) {
            // The unit is attached to gravity because Units comes right after it; moving solver or
            // another field in between would label that field instead.
            record.Field("_comment", &SceneParams::_comment)
                .Field("description", &SceneParams::description)
                .Field("gravity", &SceneParams::gravity)
                .Units("m/s^2")
                .Field("solver", &SceneParams::solver);
        });
    return s_typeInfo;
}

const Typlex::TypeInfo* ScenePrefab::GetTypeInfo() {
    static const Typlex::TypeInfo* s_typeInfo =
        detail::MakeRecord<ScenePrefab>("tavik::prefab::ScenePrefab", [](auto& record) {
            // The attribute has to be repeated after each field it is meant for, as it reaches
            // only the one added last. It covers actors, constraints, controllers, prefabs and
            // scene, but neither _comment nor contactFilter.
            record.Field("_comment", &ScenePrefab::_comment)
                .Field("actors", &ScenePrefab::actors)
                .DoNotSerializeDefaults()
                .Field("constraints", &ScenePrefab::constraints)
                .DoNotSerializeDefaults()
                .Field("controllers", &ScenePrefab::controllers)
                .DoNotSerializeDefaults()
                .Field("prefabs", &ScenePrefab::prefabs)
                .DoNotSerializeDefaults()
                .Field("scene", &ScenePrefab::scene)
                .DoNotSerializeDefaults()
                .Field("contactFilter", &ScenePrefab::contactFilter);
        });
    return s_typeInfo;
}

}  // namespace tavik::prefab
