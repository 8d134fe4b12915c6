/*
 * Registers the rod pose, its container and the integration bundle over that container for
 * reflection; only the bundle carries the state-capture attribute.
 */
#include <tavik_core/elements/rod_pose.h>

TX_BeginMemberStruct(tavik::RodPose, "tavik::RodPose", false)
    TX_Field(displacements)
    TX_Field(frameAxes)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::RodPoseContainer, "tavik::RodPoseContainer", false)
    TX_Field(value)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::CIntegrationRodPoses, "tavik::CIntegrationRodPoses", false)
    TX_Attribute(tavik::attribute::CaptureState())
    TX_Base(tavik::IntegrationBundle<tavik::RodPoseContainer>)
TX_EndMemberStruct
