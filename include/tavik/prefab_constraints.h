#pragma once
// Constraint section of a scene description: one record per constraint kind, the kind's parameter
// record with its actor handles replaced by actor names, since a description names its actors.
// The handles stay in the base, out of the JSON and byte forms; the prefab import fills them.
// Each record is reflected as "tavik::prefab::" + its name: the base's keys without its handles,
// then its name keys in member order.
#include <tavik/constraint_params.h>
#include <tavik/dynamic_array.h>
#include <tavik/dynamic_string.h>

#include <optional>

namespace Typlex {
class TypeInfo;
}

namespace tavik::prefab {

// Ball joint between two rigid actors; names "actorA", "actorB".
struct RigidSphericalJointConstraintPrefab : RigidSphericalJointConstraintParams {
    static const Typlex::TypeInfo* GetTypeInfo();

    DynamicString actorA;  // actor name
    DynamicString actorB;  // actor name
};

// Sliding joint between two rigid actors; names "actorA", "actorB".
struct RigidPrismaticJointConstraintPrefab : RigidPrismaticJointConstraintParams {
    static const Typlex::TypeInfo* GetTypeInfo();

    DynamicString actorA;  // actor name
    DynamicString actorB;  // actor name
};

// Ties a node of one deformable actor to a node of another; names "actorA", "actorB".
struct DeformableNodeToDeformableNodeConstraintPrefab : DeformableNodeToDeformableNodeConstraintParams {
    static const Typlex::TypeInfo* GetTypeInfo();

    DynamicString actorA;  // actor name
    DynamicString actorB;  // actor name
};

// Ties a deformable node to a point of a rigid actor; names "rigidActor", "deformableActor".
struct DeformableNodeToRigidConstraintPrefab : DeformableNodeToRigidConstraintParams {
    static const Typlex::TypeInfo* GetTypeInfo();

    DynamicString rigidActor;       // actor name
    DynamicString deformableActor;  // actor name
};

// Keeps the relative rotation of two rigid actors within angle ranges; names "actorA", "actorB".
struct JointRotationRangeConstraintPrefab : JointRotationRangeConstraintParams {
    static const Typlex::TypeInfo* GetTypeInfo();

    DynamicString actorA;  // actor name
    DynamicString actorB;  // actor name
};

// Pulls a point of a rigid actor to a world position; names "actor".
struct RigidPivotPositionConstraintPrefab : RigidPivotPositionConstraintParams {
    static const Typlex::TypeInfo* GetTypeInfo();

    DynamicString actor;  // actor name
};

// Pulls a point of a rigid actor to a target transform; names "actor".
struct RigidPivotToRigidTargetConstraintPrefab : RigidPivotToRigidTargetConstraintParams {
    static const Typlex::TypeInfo* GetTypeInfo();

    DynamicString actor;  // actor name
};

// Pulls the orientation of a rigid actor to a target rotation; names "actor".
struct RigidPivotRotationConstraintPrefab : RigidPivotRotationConstraintParams {
    static const Typlex::TypeInfo* GetTypeInfo();

    DynamicString actor;  // actor name
};

// Pulls a deformable node to a world position; names "actor".
struct DeformableNodePositionConstraintPrefab : DeformableNodePositionConstraintParams {
    static const Typlex::TypeInfo* GetTypeInfo();

    DynamicString actor;  // actor name
};

// Makes the relative rotation of two rigid actors track a reference frame; names "actorA", "actorB".
struct JointRotationTrackingConstraintPrefab : JointRotationTrackingConstraintParams {
    static const Typlex::TypeInfo* GetTypeInfo();

    DynamicString actorA;  // actor name
    DynamicString actorB;  // actor name
};

// Drives one degree of freedom of an articulated joint to a target value; names "actor".
struct ArticulatedSingleDofTargetConstraintPrefab : ArticulatedSingleDofTargetConstraintParams {
    static const Typlex::TypeInfo* GetTypeInfo();

    DynamicString actor;  // actor name
};

// Drives the rotation of an articulated joint to a target orientation; names "actor".
struct Articulated3dRotationTargetConstraintPrefab : Articulated3dRotationTargetConstraintParams {
    static const Typlex::TypeInfo* GetTypeInfo();

    DynamicString actor;  // actor name
};

// Keeps one degree of freedom of an articulated joint within a range; names "actor".
struct ArticulatedSingleDofRangeConstraintPrefab : ArticulatedSingleDofRangeConstraintParams {
    static const Typlex::TypeInfo* GetTypeInfo();

    DynamicString actor;  // actor name
};

// Keeps the rotation of an articulated joint within per-axis bounds; names "actor".
struct Articulated3dRotationRangeConstraintPrefab : Articulated3dRotationRangeConstraintParams {
    static const Typlex::TypeInfo* GetTypeInfo();

    DynamicString actor;  // actor name
};

// The constraints of a description, one list per kind.
// "tavik::prefab::ConstraintLists": "_comment", then the lists in the order of the records above
// (rigidSphericalJoint first); every list defaults to empty.
struct ConstraintLists {
    static const Typlex::TypeInfo* GetTypeInfo();

    std::optional<DynamicString> _comment;
    DynamicArray<Articulated3dRotationRangeConstraintPrefab> articulated3dRotationRange;
    DynamicArray<ArticulatedSingleDofRangeConstraintPrefab> articulatedSingleDofRange;
    DynamicArray<Articulated3dRotationTargetConstraintPrefab> articulated3dRotationTarget;
    DynamicArray<ArticulatedSingleDofTargetConstraintPrefab> articulatedSingleDofTarget;
    DynamicArray<JointRotationRangeConstraintPrefab> jointRotationRange;
    DynamicArray<JointRotationTrackingConstraintPrefab> jointRotationTracking;
    DynamicArray<RigidPivotPositionConstraintPrefab> rigidPivotPosition;
    DynamicArray<RigidPivotToRigidTargetConstraintPrefab> rigidPivotToRigidTarget;
    DynamicArray<RigidPivotRotationConstraintPrefab> rigidPivotRotation;
    DynamicArray<RigidPrismaticJointConstraintPrefab> rigidPrismaticJoint;
    DynamicArray<RigidSphericalJointConstraintPrefab> rigidSphericalJoint;
    DynamicArray<DeformableNodePositionConstraintPrefab> deformableNodePosition;
    DynamicArray<DeformableNodeToRigidConstraintPrefab> deformableNodeToRigid;
    DynamicArray<DeformableNodeToDeformableNodeConstraintPrefab> deformableNodeToDeformableNode;
};

}  // namespace tavik::prefab
