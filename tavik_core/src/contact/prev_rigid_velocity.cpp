/*
 * Declares the component's type with the state-capture attribute and fails the build unless it
 * stays 48 bytes, aligned to 16.
 */
#include <tavik_core/contact/prev_rigid_velocity.h>
#include <tavik_core/utils/state_attributes.h>

#include <typlex/declare.h>

static_assert(sizeof(tavik::CPrevRigidVelocity) == 48 && alignof(tavik::CPrevRigidVelocity) == 16);

TX_BeginMemberStruct(tavik::CPrevRigidVelocity, "tavik::CPrevRigidVelocity", true)
    TX_Attribute(tavik::attribute::CaptureState())
TX_EndMemberStruct
