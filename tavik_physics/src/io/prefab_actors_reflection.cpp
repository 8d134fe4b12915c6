/*
 * Describes the actor records of a scene description as runtime type infos, so that JSON and byte
 * forms can be derived from one list of keys. Every GetTypeInfo hands a lambda to MakeRecord,
 * which opens the struct info, lets the lambda add keys through a RecordBuilder and finalizes the
 * result. Records that extend a runtime parameter struct start from its keys and swap some of them
 * for members of their own; the others list their keys from nothing. Call order inside a lambda
 * matters: it sets the field order, and an attribute such as Units sticks to the field added just
 * before it.
 */
#include <world/actor_params_reflection.h>
#include <tavik/prefab_actors.h>

#include "io/prefab_record_builder.h"

namespace tavik::prefab {

namespace {

// The four render-model keys that close the records of actors, links and skins.
template <typename S>
void AddRenderModel(detail::RecordBuilder<S>& record) {
    // Units follows the translation, so that key alone is marked as metres; scale and rotation
    // stay without a unit. A key added between the two calls would take the unit away from the
    // translation.
    record.Field("renderModel", &S::renderModel)
        .Field("renderModelScale", &S::renderModelScale)
        .Field("renderModelRotation", &S::renderModelRotation)
        .Field("renderModelTranslation", &S::renderModelTranslation)
        .Units("m");
}

}  // namespace

const Typlex::TypeInfo* RigidActorPrefab::GetTypeInfo() {
    // The function-local static is built on the first call, with concurrent first callers waiting
    // for it, and later calls return the same pointer.
    static const Typlex::TypeInfo* s_typeInfo =
        detail::MakeRecord<RigidActorPrefab>("tavik::prefab::RigidActorPrefab", [](auto& record) {
            // Base has to run first because Remove acts on keys that are already in the info. The
            // shape key is removed and then declared again, which binds it to the prefab's member
            // and places it after the inherited keys. The worldFromLocal key is not declared
            // again; the record carries scale, rotation and translation keys in its place. Both
            // Units calls belong to the translation right before them.
            record.template Base<RigidActorParams>()
                .Remove("worldFromLocal")
                .Remove("shape")
                .Field("_comment", &RigidActorPrefab::_comment)
                .Field("shape", &RigidActorPrefab::shape)
                .Field("shapeRotation", &RigidActorPrefab::shapeRotation)
                .Field("shapeTranslation", &RigidActorPrefab::shapeTranslation)
                .Units("m")
                .Field("scale", &RigidActorPrefab::scale)
                .Field("rotation", &RigidActorPrefab::rotation)
                .Field("translation", &RigidActorPrefab::translation)
                .Units("m");
            // Called last so that the render-model keys come after the record's own.
            AddRenderModel(record);
        });
    return s_typeInfo;
}

const Typlex::TypeInfo* SoftActorPrefab::GetTypeInfo() {
    static const Typlex::TypeInfo* s_typeInfo =
        detail::MakeRecord<SoftActorPrefab>("tavik::prefab::SoftActorPrefab", [](auto& record) {
            // Follows the same pattern as the rigid record: inherited keys first, two of them
            // removed, then the prefab's own. The key "flow" is bound to the member flowFile, so
            // the name in the data and the name in C++ differ here; renaming the member is
            // harmless to stored scenes, while renaming the key is not.
            record.template Base<SoftActorParams>()
                .Remove("worldFromLocal")
                .Remove("shape")
                .Field("_comment", &SoftActorPrefab::_comment)
                .Field("shape", &SoftActorPrefab::shape)
                .Field("colliderType", &SoftActorPrefab::colliderType)
                .Field("sdf", &SoftActorPrefab::sdf)
                .Field("flow", &SoftActorPrefab::flowFile)
                .Field("useRecentering", &SoftActorPrefab::useRecentering)
                .Field("shapeRotation", &SoftActorPrefab::shapeRotation)
                .Field("shapeTranslation", &SoftActorPrefab::shapeTranslation)
                .Units("m")
                .Field("scale", &SoftActorPrefab::scale)
                .Field("rotation", &SoftActorPrefab::rotation)
                .Field("translation", &SoftActorPrefab::translation)
                .Units("m");
            AddRenderModel(record);
        });
    return s_typeInfo;
}

const Typlex::TypeInfo* ArticulatedJointPrefab::GetTypeInfo() {
    // Adds no key of its own: the record has exactly the keys of ArticulatedJointParams, under a
    // separate type name.
    static const Typlex::TypeInfo* s_typeInfo = detail::MakeRecord<ArticulatedJointPrefab>(
        "tavik::prefab::ArticulatedJointPrefab", [](auto& record) { record.template Base<ArticulatedJointParams>(); });
    return s_typeInfo;
}

const Typlex::TypeInfo* ArticulatedLinkPrefab::GetTypeInfo() {
    static const Typlex::TypeInfo* s_typeInfo =
        detail::MakeRecord<ArticulatedLinkPrefab>("tavik::prefab::ArticulatedLinkPrefab", [](auto& record) {
            // Only shape is taken out of the base, so any other key of ArticulatedLinkParams stays
            // readable and writable. The new shape member is followed by its own scale, rotation
            // and translation, of which the translation carries the unit.
            record.template Base<ArticulatedLinkParams>()
                .Remove("shape")
                .Field("shape", &ArticulatedLinkPrefab::shape)
                .Field("shapeScale", &ArticulatedLinkPrefab::shapeScale)
                .Field("shapeRotation", &ArticulatedLinkPrefab::shapeRotation)
                .Field("shapeTranslation", &ArticulatedLinkPrefab::shapeTranslation)
                .Units("m");
            AddRenderModel(record);
        });
    return s_typeInfo;
}

const Typlex::TypeInfo* ArticulatedSkinPrefab::GetTypeInfo() {
    static const Typlex::TypeInfo* s_typeInfo =
        detail::MakeRecord<ArticulatedSkinPrefab>("tavik::prefab::ArticulatedSkinPrefab", [](auto& record) {
            // Remove followed by Field under the same key is what RecordBuilder::Replace does in
            // one call.
            record.template Base<ArticulatedSkinParams>().Remove("shape").Field("shape", &ArticulatedSkinPrefab::shape);
            AddRenderModel(record);
        });
    return s_typeInfo;
}

const Typlex::TypeInfo* ArticulatedActorPrefab::GetTypeInfo() {
    static const Typlex::TypeInfo* s_typeInfo =
        detail::MakeRecord<ArticulatedActorPrefab>("tavik::prefab::ArticulatedActorPrefab", [](auto& record) {
            // There is no Base call, so a member becomes part of the record only by being listed
            // here; one that is added to the struct and not to this chain is left out of the data.
            record.Field("_comment", &ArticulatedActorPrefab::_comment)
                .Field("name", &ArticulatedActorPrefab::name)
                .Field("scale", &ArticulatedActorPrefab::scale)
                .Field("rotation", &ArticulatedActorPrefab::rotation)
                .Field("translation", &ArticulatedActorPrefab::translation)
                .Units("m")
                .Field("cycles", &ArticulatedActorPrefab::cycles)
                .Field("joints", &ArticulatedActorPrefab::joints)
                .Field("links", &ArticulatedActorPrefab::links)
                .Field("skin", &ArticulatedActorPrefab::skin)
                .Field("jointVelocities", &ArticulatedActorPrefab::jointVelocities);
        });
    return s_typeInfo;
}

const Typlex::TypeInfo* SoftSkinnedActorPrefab::GetTypeInfo() {
    static const Typlex::TypeInfo* s_typeInfo =
        detail::MakeRecord<SoftSkinnedActorPrefab>("tavik::prefab::SoftSkinnedActorPrefab", [](auto& record) {
            record.Field("_comment", &SoftSkinnedActorPrefab::_comment)
                .Field("skeletonParams", &SoftSkinnedActorPrefab::skeletonParams)
                .Field("softParams", &SoftSkinnedActorPrefab::softParams)
                .Field("softAttachLinks", &SoftSkinnedActorPrefab::softAttachLinks)
                .Field("enableCollidingLinks", &SoftSkinnedActorPrefab::enableCollidingLinks)
                .Field("hasGravity", &SoftSkinnedActorPrefab::hasGravity)
                .Field("hasInertia", &SoftSkinnedActorPrefab::hasInertia)
                .Field("hasStress", &SoftSkinnedActorPrefab::hasStress);
        });
    return s_typeInfo;
}

const Typlex::TypeInfo* ActorLists::GetTypeInfo() {
    static const Typlex::TypeInfo* s_typeInfo =
        detail::MakeRecord<ActorLists>("tavik::prefab::ActorLists", [](auto& record) {
            // Top-level container of the actor records, with one key for each kind of actor.
            record.Field("_comment", &ActorLists::_comment)
                .Field("articulated", &ActorLists::articulated)
                .Field("rigid", &ActorLists::rigid)
                .Field("soft", &ActorLists::soft)
                .Field("softSkinned", &ActorLists::softSkinned);
        });
    return s_typeInfo;
}

}  // namespace tavik::prefab
