/*
 * Registers the fields of tavik::ContactParams for reflection through the typlex macros, with
 * units for those that carry one. Each TX_Attribute line belongs to the TX_Field directly above
 * it, so a field and its unit must be moved together, and a new field must not be inserted between
 * them.
 */
#include <tavik/contact_params.h>

#include <typlex/declare.h>

TX_BeginMemberStruct(tavik::ContactParams, "tavik::ContactParams", true)
    TX_Field(penaltyCoefficient)
    TX_Attribute(Typlex::Attribute_Units("Pa/m"))
    TX_Field(penaltySmoothingHalfDistance)
    TX_Attribute(Typlex::Attribute_Units("m"))
    TX_Field(penaltyThresholdDefault)
    TX_Attribute(Typlex::Attribute_Units("m"))
    TX_Field(penaltyThresholdExtraPadding)
    TX_Attribute(Typlex::Attribute_Units("m"))
    TX_Field(frictionWithColliderNormal)
    TX_Field(maxAlignmentNormals)
    TX_Field(viscousFrictionCoefficient)
    TX_Attribute(Typlex::Attribute_Units("s/m"))
    TX_Field(coulombFrictionCoefficient)
    TX_Field(frictionFalloffVel)
    TX_Attribute(Typlex::Attribute_Units("m/s"))
    TX_Field(normalViscousDampingCoefficient)
    TX_Attribute(Typlex::Attribute_Units("s/m"))
    TX_Field(distanceErrorBound)
    TX_Attribute(Typlex::Attribute_Units("m"))
    TX_Field(objScale)
    TX_Field(collidingPenaltyLengthScale)
    TX_Attribute(Typlex::Attribute_Units("m"))
TX_EndMemberStruct
