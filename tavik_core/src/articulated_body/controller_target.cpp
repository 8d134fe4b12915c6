/*
 * Declares reflection data for the controller's targets, their velocity and the record of which
 * owner and step set them. The target fields are described once, on ControllerTarget, and both
 * time-step specializations of CControllerTarget reach them through that base. The Previous one
 * differs by the extra HasOldTarget attribute. CaptureState sits on the four component
 * declarations, not on the shared base or the enumeration.
 */
#include <tavik_core/articulated_body/controller_target.h>
#include <tavik_core/linear_algebra/matrix_reflection.h>
#include <tavik_core/utils/reflection.h>
#include <tavik_core/utils/state_attributes.h>
#include <tavik_core/utils/state_reflection.h>

#include <typlex/declare.h>

#include <string>

namespace {

// "tavik::CControllerTarget<tavik::TimeStep::...>", the step qualified by its enumeration.
template <tavik::TimeStep S>
const char* ControllerTargetName() {
    // The step's text comes from the template argument itself, so each specialization gets its own
    // name from one function.
    std::string args;
    Typlex::detail::AppendTemplateArgStr<Typlex::TemplateValue<S>>(args);
    return Typlex::detail::MakeTemplateTypeName("tavik::CControllerTarget", args.c_str());
}

}  // namespace

// The lambda runs once, on the first call, and initialization of a local static is thread-safe in
// C++. Later calls return the same pointer.
const Typlex::TypeInfo* TyplexTypeTraits<tavik::TargetOwner>::GetTypeInfo() {
    static const Typlex::TypeInfo* s_typeInfo = [] {
        using TX_Type = tavik::TargetOwner;
        Typlex::EnumTypeInfo* tx_info = Typlex::detail::BeginEnumDeclaration<TX_Type>("tavik::TargetOwner");
        TX_EnumItem(ControllerInit)
        TX_EnumItem(PoseFromJoints)
        TX_EnumItem(PoseFromLinks)
        TX_EnumItem(JointVelocities)
        TX_EnumItem(ResetTargetPose)
        TX_EnumItem(ResetTargetLinkTransforms)
        TX_EnumItem(TargetPose)
        TX_EnumItem(TargetLinkTransforms)
        TX_EnumItem(TargetVelocity)
        return tx_info;
    }();
    return s_typeInfo;
}

// A field added to the target has to be listed here just once to show up for both steps.
TX_BeginMemberStruct(tavik::ControllerTarget, "tavik::ControllerTarget", false)
    TX_Field(_jointPose)
    TX_Field(_linkTransformsCom)
TX_EndMemberStruct

template <>
TX_BeginMemberStruct(tavik::CControllerTarget<tavik::TimeStep::Current>,
                     ControllerTargetName<tavik::TimeStep::Current>(), false)
    TX_Attribute(tavik::attribute::CaptureState())
    TX_Base(tavik::ControllerTarget)
TX_EndMemberStruct

template <>
TX_BeginMemberStruct(tavik::CControllerTarget<tavik::TimeStep::Previous>,
                     ControllerTargetName<tavik::TimeStep::Previous>(), false)
    TX_Attribute(tavik::attribute::CaptureState())
    TX_Attribute(tavik::attribute::HasOldTarget())
    TX_Base(tavik::ControllerTarget)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::CControllerTargetVelocity, "tavik::CControllerTargetVelocity", false)
    TX_Attribute(tavik::attribute::CaptureState())
    TX_Field(use)
    TX_Field(value)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::CTargetOwners, "tavik::CTargetOwners", true)
    TX_Attribute(tavik::attribute::CaptureState())
    TX_Field(newPoseOwner)
    TX_Field(oldPoseOwner)
    TX_Field(velOwner)
    TX_Field(newPoseStep)
    TX_Field(oldPoseStep)
    TX_Field(velStep)
TX_EndMemberStruct
