#include <tavik_core/utils/state_attributes.h>

#include <typlex/declare.h>

// structs with the base Attribute and no reflected fields, never memcpy-safe

TX_BeginMemberStruct(tavik::attribute::CaptureState, tavik::attribute::CaptureState::kTypeName, false)
    TX_Base(Typlex::Attribute)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::attribute::CaptureStateCtx, tavik::attribute::CaptureStateCtx::kTypeName, false)
    TX_Base(Typlex::Attribute)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::attribute::HasOldTarget, tavik::attribute::HasOldTarget::kTypeName, false)
    TX_Base(Typlex::Attribute)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::attribute::HasAdjoint, tavik::attribute::HasAdjoint::kTypeName, false)
    TX_Base(Typlex::Attribute)
TX_EndMemberStruct
