#include <tavik_core/materials/soft_material_params_reflection.h>

// The per-model records are declared memcpy-safe like the record that holds them, so that
// SoftMaterialParams stays one raw block.

TX_BeginMemberStruct(tavik::SmithNeoHookeanMaterialParams, "tavik::SmithNeoHookeanMaterialParams", true)
    TX_Field(youngsModulus)
    TX_Attribute(Typlex::Attribute_Units("Pa"))
    TX_Field(poissonRatio)
    TX_Field(psdStrategy)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::StVenantKirchhoffMaterialParams, "tavik::StVenantKirchhoffMaterialParams", true)
    TX_Field(youngsModulus)
    TX_Attribute(Typlex::Attribute_Units("Pa"))
    TX_Field(poissonRatio)
    TX_Field(psdStrategy)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::LinearElasticMaterialParams, "tavik::LinearElasticMaterialParams", true)
    TX_Field(youngsModulus)
    TX_Attribute(Typlex::Attribute_Units("Pa"))
    TX_Field(poissonRatio)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::ActiveAnisoArapMaterialParams, "tavik::ActiveAnisoArapMaterialParams", true)
    TX_Field(alpha)
    TX_Attribute(Typlex::Attribute_Units("Pa"))
    TX_Field(length)
    TX_Field(anisoDir)
    TX_Field(psdStrategy)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::ActiveNeoHookeanMaterialParams, "tavik::ActiveNeoHookeanMaterialParams", true)
    TX_Field(passiveIsotropic)
    TX_Field(activeAnisotropic)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::ActiveShapeTargetingArapMaterialParams, "tavik::ActiveShapeTargetingArapMaterialParams",
                     true)
    TX_Field(stiffness)
    TX_Attribute(Typlex::Attribute_Units("Pa"))
    TX_Field(shapeTargetTensor)
    TX_Field(psdStrategy)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::ArapMaterialParams, "tavik::ArapMaterialParams", true)
    TX_Field(stiffness)
    TX_Attribute(Typlex::Attribute_Units("Pa"))
    TX_Field(psdStrategy)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::SoftMaterialParams, "tavik::SoftMaterialParams", true)
    TX_Field(type)
    TX_Field(neoHookean)
    TX_Attribute(Typlex::Attribute_PreviouslyKnownAs("stableNeoHookean"))
    TX_Field(stVenantKirchhoff)
    TX_Field(linearElastic)
    TX_Field(activeNeoHookean)
    TX_Attribute(Typlex::Attribute_PreviouslyKnownAs("activeStableNeoHookean"))
    TX_Field(activeShapeTargetingArap)
    TX_Field(arap)
    TX_Field(density)
    TX_Attribute(Typlex::Attribute_Units("kg/m^3"))
    TX_Field(massDampingCoefficient)
    TX_Attribute(Typlex::Attribute_Units("1/s"))
    TX_Field(stiffnessDampingCoefficient)
    TX_Attribute(Typlex::Attribute_Units("s"))
    TX_Field(stiffnessDampingIncludeGeometricTerm)
TX_EndMemberStruct
