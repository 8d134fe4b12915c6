/*
 * Registers the fields of GridSdfParams with the reflection macros, giving the padding distance
 * metres as unit.
 */
#include <tavik_core/geometry/grid_sdf_params_reflection.h>

TX_BeginMemberStruct(tavik::GridSdfParams, "tavik::GridSdfParams", true)
    TX_Field(resolutionMode)
    TX_Field(resolutionDelta)
    TX_Field(boundaryPaddingDist)
    TX_Attribute(Typlex::Attribute_Units("m"))
    TX_Field(minGridResolution)
TX_EndMemberStruct
