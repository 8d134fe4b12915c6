#include <tavik/constraint_params.h>
#include <tavik_core/utils/reflection.h>
#include <tavik_core/utils/state_reflection.h>

#include <typlex/declare.h>
#include <typlex/optional_type_info.h>

// every record derives the shared gains first; the units are read by tools through the schema

TX_BeginMemberStruct(tavik::ConstraintParams, "tavik::ConstraintParams", true)
    TX_Field(stiffness)
    TX_Field(damping)
    TX_Field(saturation)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::RigidSphericalJointConstraintParams, "tavik::RigidSphericalJointConstraintParams", true)
    TX_Base(tavik::ConstraintParams)
    TX_Field(localPosA)
    TX_Attribute(Typlex::Attribute_Units("m"))
    TX_Field(localPosB)
    TX_Attribute(Typlex::Attribute_Units("m"))
    TX_Field(actorA)
    TX_Field(actorB)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::RigidPrismaticJointConstraintParams, "tavik::RigidPrismaticJointConstraintParams", true)
    TX_Base(tavik::ConstraintParams)
    TX_Field(freeAxis)
    TX_Field(actorA)
    TX_Field(actorB)
    TX_Field(max)
    TX_Attribute(Typlex::Attribute_Units("m"))
    TX_Field(min)
    TX_Attribute(Typlex::Attribute_Units("m"))
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::DeformableNodeToDeformableNodeConstraintParams,
                     "tavik::DeformableNodeToDeformableNodeConstraintParams", true)
    TX_Base(tavik::ConstraintParams)
    TX_Field(nodeIndexA)
    TX_Field(nodeIndexB)
    TX_Field(actorA)
    TX_Field(actorB)
    TX_Field(findClosest)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::DeformableNodeToRigidConstraintParams, "tavik::DeformableNodeToRigidConstraintParams",
                     true)
    TX_Base(tavik::ConstraintParams)
    TX_Field(rigidLocalPos)
    TX_Attribute(Typlex::Attribute_Units("m"))
    TX_Field(deformableNodeIndex)
    TX_Field(rigidActor)
    TX_Field(deformableActor)
    TX_Field(findClosest)
    TX_Field(fixToDeformablePos)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::JointRotationRangeConstraintParams, "tavik::JointRotationRangeConstraintParams", true)
    TX_Base(tavik::ConstraintParams)
    TX_Field(refFrameRotVec)
    TX_Attribute(Typlex::Attribute_Units("rad"))
    TX_Field(angleRangeX)
    TX_Attribute(Typlex::Attribute_Units("rad"))
    TX_Field(angleRangeY)
    TX_Attribute(Typlex::Attribute_Units("rad"))
    TX_Field(angleRangeZ)
    TX_Attribute(Typlex::Attribute_Units("rad"))
    TX_Field(actorA)
    TX_Field(actorB)
    TX_Field(rangeAroundRest)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::RigidPivotPositionConstraintParams, "tavik::RigidPivotPositionConstraintParams", true)
    TX_Base(tavik::ConstraintParams)
    TX_Field(targetPosition)
    TX_Attribute(Typlex::Attribute_Units("m"))
    TX_Field(localPosition)
    TX_Attribute(Typlex::Attribute_Units("m"))
    TX_Field(actor)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::RigidPivotToRigidTargetConstraintParams, "tavik::RigidPivotToRigidTargetConstraintParams",
                     true)
    TX_Base(tavik::ConstraintParams)
    TX_Field(targetTransform)
    TX_Field(localPosition)
    TX_Attribute(Typlex::Attribute_Units("m"))
    TX_Field(actor)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::RigidPivotRotationConstraintParams, "tavik::RigidPivotRotationConstraintParams", true)
    TX_Base(tavik::ConstraintParams)
    TX_Field(targetRotation)
    TX_Attribute(Typlex::Attribute_Units("rad"))
    TX_Field(localRotation)
    TX_Attribute(Typlex::Attribute_Units("rad"))
    TX_Field(actor)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::DeformableNodePositionConstraintParams, "tavik::DeformableNodePositionConstraintParams",
                     true)
    TX_Base(tavik::ConstraintParams)
    TX_Field(nodeIndex)
    TX_Field(position)
    TX_Attribute(Typlex::Attribute_Units("m"))
    TX_Field(actor)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::JointRotationTrackingConstraintParams, "tavik::JointRotationTrackingConstraintParams",
                     true)
    TX_Base(tavik::ConstraintParams)
    TX_Field(refFrameRotVec)
    TX_Attribute(Typlex::Attribute_Units("rad"))
    TX_Field(actorA)
    TX_Field(actorB)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::ArticulatedSingleDofTargetConstraintParams,
                     "tavik::ArticulatedSingleDofTargetConstraintParams", true)
    TX_Base(tavik::ConstraintParams)
    TX_Field(actor)
    TX_Field(jointIndex)
    TX_Field(dofIndex)
    TX_Field(targetValue)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::Articulated3dRotationTargetConstraintParams,
                     "tavik::Articulated3dRotationTargetConstraintParams", true)
    TX_Base(tavik::ConstraintParams)
    TX_Field(actor)
    TX_Field(jointIndex)
    TX_Field(target)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::ArticulatedSingleDofRangeConstraintParams,
                     "tavik::ArticulatedSingleDofRangeConstraintParams", true)
    TX_Base(tavik::ConstraintParams)
    TX_Field(actor)
    TX_Field(jointIndex)
    TX_Field(dofIndex)
    TX_Field(minValue)
    TX_Field(maxValue)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::Articulated3dRotationRangeConstraintParams,
                     "tavik::Articulated3dRotationRangeConstraintParams", true)
    TX_Base(tavik::ConstraintParams)
    TX_Field(actor)
    TX_Field(jointIndex)
    TX_Field(minValues)
    TX_Attribute(Typlex::Attribute_Units("rad"))
    TX_Field(maxValues)
    TX_Attribute(Typlex::Attribute_Units("rad"))
TX_EndMemberStruct
