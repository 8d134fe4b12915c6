/*
 * Declares reflection data for the rigid-body velocity and articulated pose types, where the three
 * integration types also carry the CaptureState attribute, two of them exposing their data through
 * an IntegrationBundle base and the third through its own field.
 */
#include <tavik_core/articulated_body/body_state.h>

// The flag isVSymDirty is listed beside vsym, so code walking the reflected fields meets both.
TX_BeginMemberStruct(tavik::RigidBodyVel, "tavik::RigidBodyVel", true)
    TX_Field(vcom)
    TX_Field(omega)
    TX_Field(vsym)
    TX_Field(isVSymDirty)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::RigidBodyVelContainer, "tavik::RigidBodyVelContainer", true)
    TX_Field(value)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::ArticulatedPose, "tavik::ArticulatedPose", false)
    TX_Field(value)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::CIntegrationRigidVels, "tavik::CIntegrationRigidVels", false)
    TX_Attribute(tavik::attribute::CaptureState())
    TX_Base(tavik::IntegrationBundle<tavik::RigidBodyVelContainer>)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::CIntegrationArticulatedReducedPose, "tavik::CIntegrationArticulatedReducedPose", false)
    TX_Attribute(tavik::attribute::CaptureState())
    TX_Base(tavik::IntegrationBundle<tavik::ArticulatedPose>)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::CIntegrationArticulatedJointVels, "tavik::CIntegrationArticulatedJointVels", false)
    TX_Attribute(tavik::attribute::CaptureState())
    TX_Field(value)
TX_EndMemberStruct
