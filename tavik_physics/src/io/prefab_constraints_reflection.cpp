/*
 * Describes the constraint records of a scene description as runtime type infos. A constraint
 * prefab takes over the keys of its runtime parameter struct and rebinds just those that name
 * actors to members of the prefab, so the other parameters need no second listing here.
 * ConstraintLists then gathers the constraint kinds under one key per kind. A new kind therefore
 * needs both its own GetTypeInfo and a key in ConstraintLists before a scene can hold it.
 */
#include <tavik/prefab_constraints.h>

#include "io/prefab_record_builder.h"

namespace tavik::prefab {

const Typlex::TypeInfo* RigidSphericalJointConstraintPrefab::GetTypeInfo() {
    // Each GetTypeInfo has its own static, filled by the first call and shared by later ones; the
    // returned info lives on, and callers do not own it.
    static const Typlex::TypeInfo* s_typeInfo = detail::MakeRecord<RigidSphericalJointConstraintPrefab>(
        "tavik::prefab::RigidSphericalJointConstraintPrefab", [](auto& record) {
            // Replace removes the inherited key and adds it again for the prefab's member, so the
            // key moves behind the remaining base keys. If a base had the keys actorA, actorB and
            // k, the result would be k, actorA, actorB. The base's member still exists in memory
            // but is no longer reached through the key: code that turns a prefab into runtime
            // parameters has to work from the prefab's member.
            record.template Base<RigidSphericalJointConstraintParams>()
                .Replace("actorA", &RigidSphericalJointConstraintPrefab::actorA)
                .Replace("actorB", &RigidSphericalJointConstraintPrefab::actorB);
        });
    return s_typeInfo;
}

const Typlex::TypeInfo* RigidPrismaticJointConstraintPrefab::GetTypeInfo() {
    static const Typlex::TypeInfo* s_typeInfo = detail::MakeRecord<RigidPrismaticJointConstraintPrefab>(
        "tavik::prefab::RigidPrismaticJointConstraintPrefab", [](auto& record) {
            // Base must precede both Replace calls, since these look for keys that the base brings
            // in.
            record.template Base<RigidPrismaticJointConstraintParams>()
                .Replace("actorA", &RigidPrismaticJointConstraintPrefab::actorA)
                .Replace("actorB", &RigidPrismaticJointConstraintPrefab::actorB);
        });
    return s_typeInfo;
}

const Typlex::TypeInfo* DeformableNodeToDeformableNodeConstraintPrefab::GetTypeInfo() {
    static const Typlex::TypeInfo* s_typeInfo = detail::MakeRecord<DeformableNodeToDeformableNodeConstraintPrefab>(
        "tavik::prefab::DeformableNodeToDeformableNodeConstraintPrefab", [](auto& record) {
            // Both ends are deformable nodes, yet the keys are the plain actorA and actorB; the
            // other parameters of the two ends come with the base.
            record.template Base<DeformableNodeToDeformableNodeConstraintParams>()
                .Replace("actorA", &DeformableNodeToDeformableNodeConstraintPrefab::actorA)
                .Replace("actorB", &DeformableNodeToDeformableNodeConstraintPrefab::actorB);
        });
    return s_typeInfo;
}

const Typlex::TypeInfo* DeformableNodeToRigidConstraintPrefab::GetTypeInfo() {
    static const Typlex::TypeInfo* s_typeInfo = detail::MakeRecord<DeformableNodeToRigidConstraintPrefab>(
        "tavik::prefab::DeformableNodeToRigidConstraintPrefab", [](auto& record) {
            // The two ends differ in kind here, so the keys say which is which, rigidActor and
            // deformableActor, instead of actorA and actorB. The strings must match the base's
            // keys exactly, because Replace first removes by that name.
            record.template Base<DeformableNodeToRigidConstraintParams>()
                .Replace("rigidActor", &DeformableNodeToRigidConstraintPrefab::rigidActor)
                .Replace("deformableActor", &DeformableNodeToRigidConstraintPrefab::deformableActor);
        });
    return s_typeInfo;
}

const Typlex::TypeInfo* JointRotationRangeConstraintPrefab::GetTypeInfo() {
    static const Typlex::TypeInfo* s_typeInfo = detail::MakeRecord<JointRotationRangeConstraintPrefab>(
        "tavik::prefab::JointRotationRangeConstraintPrefab", [](auto& record) {
            // Limits and other settings of the range are not listed because they arrive through
            // Base; a parameter added to the base's type info shows up in this record without a
            // change here.
            record.template Base<JointRotationRangeConstraintParams>()
                .Replace("actorA", &JointRotationRangeConstraintPrefab::actorA)
                .Replace("actorB", &JointRotationRangeConstraintPrefab::actorB);
        });
    return s_typeInfo;
}

const Typlex::TypeInfo* RigidPivotPositionConstraintPrefab::GetTypeInfo() {
    static const Typlex::TypeInfo* s_typeInfo = detail::MakeRecord<RigidPivotPositionConstraintPrefab>(
        "tavik::prefab::RigidPivotPositionConstraintPrefab", [](auto& record) {
            // Constraints on a single actor have one key to rebind, named actor. The rest of the
            // record is the base's.
            record.template Base<RigidPivotPositionConstraintParams>().Replace(
                "actor", &RigidPivotPositionConstraintPrefab::actor);
        });
    return s_typeInfo;
}

const Typlex::TypeInfo* RigidPivotToRigidTargetConstraintPrefab::GetTypeInfo() {
    static const Typlex::TypeInfo* s_typeInfo = detail::MakeRecord<RigidPivotToRigidTargetConstraintPrefab>(
        "tavik::prefab::RigidPivotToRigidTargetConstraintPrefab", [](auto& record) {
            // Only the actor key is rebound, although the constraint's name speaks of a second
            // rigid body; whatever describes the target keeps the form it has in the base.
            record.template Base<RigidPivotToRigidTargetConstraintParams>().Replace(
                "actor", &RigidPivotToRigidTargetConstraintPrefab::actor);
        });
    return s_typeInfo;
}

const Typlex::TypeInfo* RigidPivotRotationConstraintPrefab::GetTypeInfo() {
    static const Typlex::TypeInfo* s_typeInfo = detail::MakeRecord<RigidPivotRotationConstraintPrefab>(
        "tavik::prefab::RigidPivotRotationConstraintPrefab", [](auto& record) {
            // Same shape as the position variant, but built on its own parameter struct, so the
            // two records can change independently.
            record.template Base<RigidPivotRotationConstraintParams>().Replace(
                "actor", &RigidPivotRotationConstraintPrefab::actor);
        });
    return s_typeInfo;
}

const Typlex::TypeInfo* DeformableNodePositionConstraintPrefab::GetTypeInfo() {
    static const Typlex::TypeInfo* s_typeInfo = detail::MakeRecord<DeformableNodePositionConstraintPrefab>(
        "tavik::prefab::DeformableNodePositionConstraintPrefab", [](auto& record) {
            // The single-actor form again, this time for a node of a deformable actor; the key is
            // still actor, not deformableActor as in the node-to-rigid record.
            record.template Base<DeformableNodePositionConstraintParams>().Replace(
                "actor", &DeformableNodePositionConstraintPrefab::actor);
        });
    return s_typeInfo;
}

const Typlex::TypeInfo* JointRotationTrackingConstraintPrefab::GetTypeInfo() {
    static const Typlex::TypeInfo* s_typeInfo = detail::MakeRecord<JointRotationTrackingConstraintPrefab>(
        "tavik::prefab::JointRotationTrackingConstraintPrefab", [](auto& record) {
            // Two actors are rebound, as in the rotation range record; the member pointers must be
            // those of this prefab, because the builder adds the fields to this type's info.
            record.template Base<JointRotationTrackingConstraintParams>()
                .Replace("actorA", &JointRotationTrackingConstraintPrefab::actorA)
                .Replace("actorB", &JointRotationTrackingConstraintPrefab::actorB);
        });
    return s_typeInfo;
}

const Typlex::TypeInfo* ArticulatedSingleDofTargetConstraintPrefab::GetTypeInfo() {
    static const Typlex::TypeInfo* s_typeInfo = detail::MakeRecord<ArticulatedSingleDofTargetConstraintPrefab>(
        "tavik::prefab::ArticulatedSingleDofTargetConstraintPrefab", [](auto& record) {
            // The articulated constraints name one actor, the articulation as a whole; what else
            // they need to pick out a part of it is left to the base's keys.
            record.template Base<ArticulatedSingleDofTargetConstraintParams>().Replace(
                "actor", &ArticulatedSingleDofTargetConstraintPrefab::actor);
        });
    return s_typeInfo;
}

const Typlex::TypeInfo* Articulated3dRotationTargetConstraintPrefab::GetTypeInfo() {
    static const Typlex::TypeInfo* s_typeInfo = detail::MakeRecord<Articulated3dRotationTargetConstraintPrefab>(
        "tavik::prefab::Articulated3dRotationTargetConstraintPrefab", [](auto& record) {
            // Differs from the single-degree-of-freedom target in its base, and with it in the
            // inherited keys.
            record.template Base<Articulated3dRotationTargetConstraintParams>().Replace(
                "actor", &Articulated3dRotationTargetConstraintPrefab::actor);
        });
    return s_typeInfo;
}

const Typlex::TypeInfo* ArticulatedSingleDofRangeConstraintPrefab::GetTypeInfo() {
    static const Typlex::TypeInfo* s_typeInfo = detail::MakeRecord<ArticulatedSingleDofRangeConstraintPrefab>(
        "tavik::prefab::ArticulatedSingleDofRangeConstraintPrefab", [](auto& record) {
            // Range counterpart of the target record above it, with the same rebinding of actor.
            record.template Base<ArticulatedSingleDofRangeConstraintParams>().Replace(
                "actor", &ArticulatedSingleDofRangeConstraintPrefab::actor);
        });
    return s_typeInfo;
}

const Typlex::TypeInfo* Articulated3dRotationRangeConstraintPrefab::GetTypeInfo() {
    static const Typlex::TypeInfo* s_typeInfo = detail::MakeRecord<Articulated3dRotationRangeConstraintPrefab>(
        "tavik::prefab::Articulated3dRotationRangeConstraintPrefab", [](auto& record) {
            // The lambda runs once, during the first call; the builder it receives lives only
            // until MakeRecord returns and must not be kept.
            record.template Base<Articulated3dRotationRangeConstraintParams>().Replace(
                "actor", &Articulated3dRotationRangeConstraintPrefab::actor);
        });
    return s_typeInfo;
}

const Typlex::TypeInfo* ConstraintLists::GetTypeInfo() {
    static const Typlex::TypeInfo* s_typeInfo =
        detail::MakeRecord<ConstraintLists>("tavik::prefab::ConstraintLists", [](auto& record) {
            // These keys are the names under which a scene groups its constraints, so changing one
            // breaks scenes that already use it. Fields stand in the order of the calls, and none
            // carries DoNotSerializeDefaults at this level. The record has no base, so a list
            // missing from this chain is absent from the data even when the struct has it.
            record.Field("_comment", &ConstraintLists::_comment)
                .Field("rigidSphericalJoint", &ConstraintLists::rigidSphericalJoint)
                .Field("rigidPrismaticJoint", &ConstraintLists::rigidPrismaticJoint)
                .Field("deformableNodeToDeformableNode", &ConstraintLists::deformableNodeToDeformableNode)
                .Field("deformableNodeToRigid", &ConstraintLists::deformableNodeToRigid)
                .Field("jointRotationRange", &ConstraintLists::jointRotationRange)
                .Field("rigidPivotPosition", &ConstraintLists::rigidPivotPosition)
                .Field("rigidPivotToRigidTarget", &ConstraintLists::rigidPivotToRigidTarget)
                .Field("rigidPivotRotation", &ConstraintLists::rigidPivotRotation)
                .Field("deformableNodePosition", &ConstraintLists::deformableNodePosition)
                .Field("jointRotationTracking", &ConstraintLists::jointRotationTracking)
                .Field("articulatedSingleDofTarget", &ConstraintLists::articulatedSingleDofTarget)
                .Field("articulated3dRotationTarget", &ConstraintLists::articulated3dRotationTarget)
                .Field("articulatedSingleDofRange", &ConstraintLists::articulatedSingleDofRange)
                .Field("articulated3dRotationRange", &ConstraintLists::articulated3dRotationRange);
        });
    return s_typeInfo;
}

}  // namespace tavik::prefab
