/*
 * Registers tavik::CRigidTransformEval for reflection, exposing its value field and marking it for
 * state capture.
 */
#include <tavik_core/elements/rigid_transform_eval.h>
#include <tavik_core/utils/state_attributes.h>
#include <tavik_core/utils/state_reflection.h>

TX_BeginMemberStruct(tavik::CRigidTransformEval, "tavik::CRigidTransformEval", true)
    TX_Attribute(tavik::attribute::CaptureState())
    TX_Field(value)
TX_EndMemberStruct
