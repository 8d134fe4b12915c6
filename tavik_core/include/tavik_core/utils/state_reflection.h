#pragma once
// Reflection of the step-slice and kind enumerations and of the rigid transform, which the state
// records of every subsystem are built from.
#include <tavik/quaternion.h>
#include <tavik/state_enums.h>

#include <typlex/declare.h>

// "Current" is listed first, but a new value is StageStart (value 0).
TX_BeginEnum(tavik::TimeStep, "tavik::TimeStep")
    TX_EnumItem(Current)
    TX_EnumItem(StageStart)
    TX_EnumItem(Previous)
TX_EndEnum

TX_BeginEnum(tavik::ActorType, "tavik::ActorType")
    TX_EnumItem(None)
    TX_EnumItem(Rigid)
    TX_EnumItem(Soft)
    TX_EnumItem(Articulated)
    TX_EnumItem(Shell)
    TX_EnumItem(Rod)
TX_EndEnum

TX_BeginEnum(tavik::ConstraintType, "tavik::ConstraintType")
    TX_EnumItem(None)
    TX_EnumItem(ArticulatedSingleDofRange)
    TX_EnumItem(Articulated3dRotationRange)
    TX_EnumItem(ArticulatedSingleDofTarget)
    TX_EnumItem(Articulated3dRotationTarget)
    TX_EnumItem(JointRotationRange)
    TX_EnumItem(JointRotationTracking)
    TX_EnumItem(RigidPivotPosition)
    TX_EnumItem(RigidPivotToRigidTarget)
    TX_EnumItem(RigidPivotRotation)
    TX_EnumItem(RigidPrismaticJoint)
    TX_EnumItem(RigidSphericalJoint)
    TX_EnumItem(DeformableNodePosition)
    TX_EnumItem(DeformableNodeToRigid)
    TX_EnumItem(DeformableNodeToDeformableNode)
    TX_EnumItem(RodElementRotationToRigid)
TX_EndEnum

TX_BeginEnum(tavik::ConvergenceStatus, "tavik::ConvergenceStatus")
    TX_EnumItem(None)
    TX_EnumItem(Converged)
    TX_EnumItem(Stopped)
    TX_EnumItem(Diverged)
    TX_EnumItem(NotConverged)
TX_EndEnum

// "tavik::TransformRT", memcpy-safe: "rotation" (the quaternion's four floats), "translation".
// A new one is the identity.
template <>
struct TyplexTypeTraits<tavik::TransformRT> {
    static const Typlex::TypeInfo* GetTypeInfo();
};
