/*
 * Describes two structs field by field through the TX macros, and tags both with the CaptureState
 * attribute.
 */
#include <tavik_core/integration/integration_bundle.h>

TX_BeginMemberStruct(tavik::CActorConvergenceWeights, "tavik::CActorConvergenceWeights", false)
    TX_Attribute(tavik::attribute::CaptureState())
    TX_Field(values)
    TX_Field(isValid)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::CExternalForces, "tavik::CExternalForces", false)
    TX_Attribute(tavik::attribute::CaptureState())
    TX_Field(dofs)
    TX_Field(forces)
TX_EndMemberStruct
