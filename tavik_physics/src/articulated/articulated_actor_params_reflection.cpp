/*
 * Describes the parameter structs of articulated actors to the reflection macros, member by
 * member, so that generic code can go through them by name. Each struct is one block between its
 * begin and end macro. A TX_Attribute line belongs to the TX_Field just above it, here to give the
 * unit of a physical quantity, so the two have to be moved together.
 */
#include <world/actor_params_reflection.h>
#include <tavik/articulated_actor_params.h>

#include <tavik_core/utils/state_reflection.h>

// The fields are given by their member names, so renaming a member in the struct means renaming it
// here as well. A member without a line here stays unknown to reflection.
TX_BeginMemberStruct(tavik::ArticulatedJointFrictionParams, "tavik::ArticulatedJointFrictionParams", true)
    TX_Field(viscous)
    TX_Field(coulomb)
    TX_Field(falloffVel)
    TX_Field(stictionExtra)
    TX_Field(stribeckVel)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::ArticulatedLinkParams, "tavik::ArticulatedLinkParams", false)
    TX_Field(name)
    TX_Field(parentLink)
    TX_Field(parentJointFromLink)
    TX_Field(shape)
    TX_Field(layer)
    TX_Field(colliderType)
    TX_Field(contact)
    TX_Field(hasGravity)
    TX_Field(density)
    TX_Attribute(Typlex::Attribute_Units("kg/m^3"))
    TX_Field(mass)
    TX_Attribute(Typlex::Attribute_Units("kg"))
    TX_Field(centerOfMass)
    TX_Attribute(Typlex::Attribute_Units("m"))
    TX_Field(momentOfInertia)
    TX_Attribute(Typlex::Attribute_Units("kg*m^2"))
    TX_Field(boundaryElementType)
    TX_Field(boundarySubsampling)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::ArticulatedJointParams, "tavik::ArticulatedJointParams", false)
    TX_Field(name)
    TX_Field(type)
    TX_Field(parentLinkFromJoint)
    TX_Field(axis)
    TX_Field(friction)
    TX_Field(inertia)
    TX_Field(minLimit)
    TX_Field(maxLimit)
    TX_Field(limitStiffness)
    TX_Field(limitDamping)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::ArticulatedCycleJointParams, "tavik::ArticulatedCycleJointParams", true)
    TX_Field(parentLink)
    TX_Field(childLink)
    TX_Field(jointFromChildLink)
    TX_Field(stiffness)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::ArticulatedSkinParams, "tavik::ArticulatedSkinParams", false)
    TX_Field(shape)
    TX_Field(layer)
    TX_Field(contact)
    TX_Field(boundaryElementType)
    TX_Field(boundarySubsampling)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::PoseTrackingParams, "tavik::PoseTrackingParams", true)
    TX_Field(stiffness)
    TX_Field(damping)
    TX_Field(saturation)
TX_EndMemberStruct
