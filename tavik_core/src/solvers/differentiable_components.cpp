/*
 * Registers three gradient components for reflection through typlex, each under its fully
 * qualified name with one field and the same two attributes, CaptureState and HasAdjoint.
 */
#include <tavik_core/linear_algebra/matrix_reflection.h>
#include <tavik_core/solvers/differentiable_components.h>
#include <tavik_core/utils/state_attributes.h>

#include <typlex/declare.h>

// The reflected field here is `propagated`, while the two step and state gradients below expose
// `value`, so a lookup by field name cannot treat all three alike.
TX_BeginMemberStruct(tavik::CDiffTargetPoseGrad, "tavik::CDiffTargetPoseGrad", false)
    TX_Attribute(tavik::attribute::CaptureState())
    TX_Attribute(tavik::attribute::HasAdjoint())
    TX_Field(propagated)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::CDiffStateGrad, "tavik::CDiffStateGrad", false)
    TX_Attribute(tavik::attribute::CaptureState())
    TX_Attribute(tavik::attribute::HasAdjoint())
    TX_Field(value)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::CDiffDerivedStepGrad, "tavik::CDiffDerivedStepGrad", false)
    TX_Attribute(tavik::attribute::CaptureState())
    TX_Attribute(tavik::attribute::HasAdjoint())
    TX_Field(value)
TX_EndMemberStruct
