#pragma once
// Parameter records from which constraints are created, one per constraint kind, over the
// penalty gains every kind shares. Plain values with their defaults; each record loads from and
// saves to JSON through its type info, the shared gains as part of the record's own object.
// Every value must be finite, but for range ends: a range is refused, naming it and its ends, when
// an end is NaN, the lower end is above the upper, or an end is infinite on the wrong side (-inf
// as the lower or +inf as the upper end leaves that side open).
#include <tavik/handle.h>
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>

#include <cstdint>
#include <optional>

namespace Typlex {
class TypeInfo;
}

namespace tavik {

// Penalty gains shared by every constraint kind.
struct ConstraintParams {
    float stiffness = 1000000;
    float damping = 0;
    float saturation = -1;  // force saturation; negative disables it, zero is refused

    // "tavik::ConstraintParams", memcpy-safe: stiffness, damping, saturation.
    static const Typlex::TypeInfo* GetTypeInfo();
    friend bool operator==(const ConstraintParams&, const ConstraintParams&) = default;
};

// Ball joint between two rigid actors.
struct RigidSphericalJointConstraintParams : ConstraintParams {
    NdArray<float, 3> localPosA{};  // m, in actor A's frame
    NdArray<float, 3> localPosB{};  // m, in actor B's frame
    ActorHandle actorA;
    ActorHandle actorB;

    static const Typlex::TypeInfo* GetTypeInfo();
    friend bool operator==(const RigidSphericalJointConstraintParams&,
                           const RigidSphericalJointConstraintParams&) = default;
};

// Sliding joint between two rigid actors; the travel limits are optional.
struct RigidPrismaticJointConstraintParams : ConstraintParams {
    NdArray<float, 3> freeAxis{};  // must be non-zero when the constraint is created
    ActorHandle actorA;
    ActorHandle actorB;
    std::optional<float> max;  // m
    std::optional<float> min;  // m

    static const Typlex::TypeInfo* GetTypeInfo();
    friend bool operator==(const RigidPrismaticJointConstraintParams&,
                           const RigidPrismaticJointConstraintParams&) = default;
};

// Ties a node of one deformable actor to a node of another.
struct DeformableNodeToDeformableNodeConstraintParams : ConstraintParams {
    int32_t nodeIndexA = -1;
    int32_t nodeIndexB = -1;
    ActorHandle actorA;
    ActorHandle actorB;
    bool findClosest = false;  // choose the nodes by proximity instead of by index

    static const Typlex::TypeInfo* GetTypeInfo();
    friend bool operator==(const DeformableNodeToDeformableNodeConstraintParams&,
                           const DeformableNodeToDeformableNodeConstraintParams&) = default;
};

// Ties a deformable node to a point of a rigid actor.
struct DeformableNodeToRigidConstraintParams : ConstraintParams {
    NdArray<float, 3> rigidLocalPos{};  // m, in the rigid actor's frame
    int32_t deformableNodeIndex = -1;
    ActorHandle rigidActor;
    ActorHandle deformableActor;
    bool findClosest = false;  // the node nearest to the attachment point at creation
    bool fixToDeformablePos = true;

    static const Typlex::TypeInfo* GetTypeInfo();
    friend bool operator==(const DeformableNodeToRigidConstraintParams&,
                           const DeformableNodeToRigidConstraintParams&) = default;
};

// Keeps the relative rotation of two rigid actors within per-axis angle ranges (minimum, maximum);
// the default ranges are ±2π in single precision.
struct JointRotationRangeConstraintParams : ConstraintParams {
    NdArray<float, 3> refFrameRotVec{};  // rad
    NdArray<float, 2> angleRangeX{-6.2831855f, 6.2831855f};  // rad
    NdArray<float, 2> angleRangeY{-6.2831855f, 6.2831855f};  // rad
    NdArray<float, 2> angleRangeZ{-6.2831855f, 6.2831855f};  // rad
    ActorHandle actorA;
    ActorHandle actorB;
    bool rangeAroundRest = true;  // ranges from the relative rotation at creation, else from the frame

    static const Typlex::TypeInfo* GetTypeInfo();
    friend bool operator==(const JointRotationRangeConstraintParams&,
                           const JointRotationRangeConstraintParams&) = default;
};

// Pulls a point of a rigid actor to a world position.
struct RigidPivotPositionConstraintParams : ConstraintParams {
    NdArray<float, 3> targetPosition{};  // m, world space
    NdArray<float, 3> localPosition{};   // m, actor frame
    ActorHandle actor;

    static const Typlex::TypeInfo* GetTypeInfo();
    friend bool operator==(const RigidPivotPositionConstraintParams&,
                           const RigidPivotPositionConstraintParams&) = default;
};

// Pulls a point of a rigid actor to a target transform.
struct RigidPivotToRigidTargetConstraintParams : ConstraintParams {
    TransformRT targetTransform;
    NdArray<float, 3> localPosition{};  // m, actor frame
    ActorHandle actor;

    static const Typlex::TypeInfo* GetTypeInfo();
    friend bool operator==(const RigidPivotToRigidTargetConstraintParams&,
                           const RigidPivotToRigidTargetConstraintParams&) = default;
};

// Pulls the orientation of a rigid actor to a target rotation.
struct RigidPivotRotationConstraintParams : ConstraintParams {
    NdArray<float, 3> targetRotation{};  // rad, rotation vector
    NdArray<float, 3> localRotation{};   // rad, rotation vector
    ActorHandle actor;

    static const Typlex::TypeInfo* GetTypeInfo();
    friend bool operator==(const RigidPivotRotationConstraintParams&,
                           const RigidPivotRotationConstraintParams&) = default;
};

// Pulls a deformable node to a world position.
struct DeformableNodePositionConstraintParams : ConstraintParams {
    int32_t nodeIndex = -1;
    NdArray<float, 3> position{};  // m, world space
    ActorHandle actor;

    static const Typlex::TypeInfo* GetTypeInfo();
    friend bool operator==(const DeformableNodePositionConstraintParams&,
                           const DeformableNodePositionConstraintParams&) = default;
};

// Makes the relative rotation of two rigid actors track a reference frame.
struct JointRotationTrackingConstraintParams : ConstraintParams {
    NdArray<float, 3> refFrameRotVec{};  // rad
    ActorHandle actorA;
    ActorHandle actorB;

    static const Typlex::TypeInfo* GetTypeInfo();
    friend bool operator==(const JointRotationTrackingConstraintParams&,
                           const JointRotationTrackingConstraintParams&) = default;
};

// Drives one degree of freedom of an articulated joint to a target value.
struct ArticulatedSingleDofTargetConstraintParams : ConstraintParams {
    ActorHandle actor;
    int32_t jointIndex = 0;
    int32_t dofIndex = 0;
    float targetValue = 0;

    static const Typlex::TypeInfo* GetTypeInfo();
    friend bool operator==(const ArticulatedSingleDofTargetConstraintParams&,
                           const ArticulatedSingleDofTargetConstraintParams&) = default;
};

// Drives the rotation of an articulated joint to a target orientation.
struct Articulated3dRotationTargetConstraintParams : ConstraintParams {
    ActorHandle actor;
    int32_t jointIndex = 0;
    Quaternion target;

    static const Typlex::TypeInfo* GetTypeInfo();
    friend bool operator==(const Articulated3dRotationTargetConstraintParams&,
                           const Articulated3dRotationTargetConstraintParams&) = default;
};

// Keeps one degree of freedom of an articulated joint within [minValue, maxValue].
struct ArticulatedSingleDofRangeConstraintParams : ConstraintParams {
    ActorHandle actor;
    int32_t jointIndex = 0;
    int32_t dofIndex = 0;
    float minValue = 0;
    float maxValue = 0;

    static const Typlex::TypeInfo* GetTypeInfo();
    friend bool operator==(const ArticulatedSingleDofRangeConstraintParams&,
                           const ArticulatedSingleDofRangeConstraintParams&) = default;
};

// Keeps the rotation of an articulated joint within per-axis bounds.
struct Articulated3dRotationRangeConstraintParams : ConstraintParams {
    ActorHandle actor;
    int32_t jointIndex = 0;
    NdArray<float, 3> minValues{};  // rad
    NdArray<float, 3> maxValues{};  // rad

    static const Typlex::TypeInfo* GetTypeInfo();
    friend bool operator==(const Articulated3dRotationRangeConstraintParams&,
                           const Articulated3dRotationRangeConstraintParams&) = default;
};

// Makes the rotation of a rod element track a rigid actor's frame; not reflected.
struct RodElementRotationToRigidConstraintParams : ConstraintParams {
    NdArray<float, 3> refFrameRotVec{};  // rad
    ActorHandle rigidActor;
    ActorHandle rodActor;
    int32_t elementIndex = 0;

    friend bool operator==(const RodElementRotationToRigidConstraintParams&,
                           const RodElementRotationToRigidConstraintParams&) = default;
};

}  // namespace tavik
