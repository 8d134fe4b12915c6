/*
 * Describes the boundary subsampling, rigid actor and soft actor parameter records to the
 * reflection library, field by field, with physical units on the rigid actor's measured
 * quantities. The included reflection headers supply descriptions for nested parameter types.
 */
#include <world/actor_params_reflection.h>

#include <tavik_core/geometry/grid_sdf_params_reflection.h>
#include <tavik_core/materials/soft_material_params_reflection.h>
#include <tavik_core/utils/state_reflection.h>

// A TX_Attribute belongs to the TX_Field just above it, as kg/m^3 does to density, so a field that
// is moved or inserted must not come between another field and its unit. A member without a
// TX_Field line is absent from the description.
TX_BeginMemberStruct(tavik::BoundarySubsamplingParams, "tavik::BoundarySubsamplingParams", true)
    TX_Field(subsamplingDensity)
    TX_Field(strategy)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::RigidActorParams, "tavik::RigidActorParams", false)
    TX_Field(name)
    TX_Field(layer)
    TX_Field(shape)
    TX_Field(worldFromLocal)
    TX_Field(colliderType)
    TX_Field(isStatic)
    TX_Field(contact)
    TX_Field(sdf)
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
    TX_Field(linearVelocity)
    TX_Attribute(Typlex::Attribute_Units("m/s"))
    TX_Field(angularVelocity)
    TX_Attribute(Typlex::Attribute_Units("rad/s"))
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::SoftActorParams, "tavik::SoftActorParams", false)
    TX_Field(name)
    TX_Field(layer)
    TX_Field(worldFromLocal)
    TX_Field(shape)
    TX_Field(material)
    TX_Field(contact)
    TX_Field(hasGravity)
    TX_Field(hasInertia)
    TX_Field(hasStress)
    TX_Field(boundaryElementType)
TX_EndMemberStruct
