#pragma once
// The fixed data of the constraint kinds, one component per kind on the constraint entity, filled
// by the kind's initializer. Points are in the body's centre-of-mass frame where said, else as the
// parameters gave them. The range kinds' limits are pinned: the constraint object hands out views
// of them, which must stay valid while other constraints of the kind come and go (removal
// relocates components within a storage).
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>
#include <tavik/state_enums.h>
#include <tavik_core/utils/pinned.h>

#include <cstdint>
#include <optional>

namespace tavik {

// One specialization per kind, filled by the kind's initializer.
template <ConstraintType Kind>
struct CConstraintData;

template <>
struct CConstraintData<ConstraintType::ArticulatedSingleDofRange> {
    int32_t jointIndex = 0;
    int32_t dofIndex = 0;
    Pinned<float> minValue;
    Pinned<float> maxValue;
};

template <>
struct CConstraintData<ConstraintType::Articulated3dRotationRange> {
    int32_t jointIndex = 0;
    Pinned<NdArray<float, 3>> minValues;
    Pinned<NdArray<float, 3>> maxValues;
};

template <>
struct CConstraintData<ConstraintType::ArticulatedSingleDofTarget> {
    int32_t jointIndex = 0;
    int32_t dofIndex = 0;
};

template <>
struct CConstraintData<ConstraintType::Articulated3dRotationTarget> {
    int32_t jointIndex = 0;
};

template <>
struct CConstraintData<ConstraintType::JointRotationRange> {
    Quaternion refFrame;      // the reference frame relative to actor A's body rotation
    Quaternion restRotation;  // B relative to A in the reference frame at creation, or identity
    Pinned<NdArray<float, 3>> minAngles;  // lower ends of the X, Y and Z angle ranges
    Pinned<NdArray<float, 3>> maxAngles;
};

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
struct CConstraintData<ConstraintType::RigidPivotRotation> {
    Quaternion localRotation;  // the body's frame turned by it follows the target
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

template <>
struct CConstraintData<ConstraintType::RodElementRotationToRigid> {
    int32_t elementIndex = 0;
    Quaternion refFrame;  // the reference frame relative to the rigid body's rotation
};

}  // namespace tavik
