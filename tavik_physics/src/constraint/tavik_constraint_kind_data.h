#pragma once
// The fixed data of the rigid and deformable kinds, one component per kind on the constraint
// entity, filled by the kind's initializer. Points are in the body's centre-of-mass frame where
// said, else as the parameters gave them.
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>
#include <tavik/state_enums.h>

#include <optional>

namespace tavik {

// One specialization per kind.
template <ConstraintType Kind>
struct CConstraintData;

template <>
struct CConstraintData<ConstraintType::JointRotationTracking> {
    Quaternion refFrame;
};

template <>
struct CConstraintData<ConstraintType::RigidPivotPosition> {
    NdArray<float, 3> localPosition{};  // in the actor frame; the reference point is taken off when evaluated
};

template <>
struct CConstraintData<ConstraintType::RigidPivotToRigidTarget> {
    NdArray<float, 3> localPosition{};  // in the actor frame; the centre of mass is taken off when evaluated
};

template <>
struct CConstraintData<ConstraintType::RigidPrismaticJoint> {
    Quaternion axisRotation;  // turns the free axis, in A's centre-of-mass frame, onto +z
    NdArray<float, 3> restOffset{};
    std::optional<float> max;
    std::optional<float> min;
};

template <>
struct CConstraintData<ConstraintType::RigidSphericalJoint> {
    NdArray<float, 3> pivotA{};  // relative to A's centre of mass
    NdArray<float, 3> pivotB{};  // relative to B's centre of mass
};

template <>
struct CConstraintData<ConstraintType::DeformableNodePosition> {
    NdArray<float, 3> nodeRestPos{};
};

template <>
struct CConstraintData<ConstraintType::DeformableNodeToRigid> {
    NdArray<float, 3> rigidPivot{};  // relative to the rigid body's centre of mass
    NdArray<float, 3> nodeRestPos{};
};

template <>
struct CConstraintData<ConstraintType::DeformableNodeToDeformableNode> {
    NdArray<float, 3> restPosA{};
    NdArray<float, 3> restPosB{};
};

}  // namespace tavik
