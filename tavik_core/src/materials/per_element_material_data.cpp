#include <tavik_core/materials/per_element_material_data.h>
#include <tavik_core/materials/soft_material_params_reflection.h>
#include <tavik_core/utils/reflection.h>

#include <typlex/declare.h>

TX_BeginMemberStruct(tavik::PerElementSoftMaterialData, "tavik::PerElementSoftMaterialData", false)
    TX_Field(type)
    TX_Field(psdStrategy)
    TX_Field(youngsModulus)
    TX_Field(poissonRatio)
    TX_Field(anisoAlpha)
    TX_Field(anisoLength)
    TX_Field(anisoTheta)
    TX_Field(anisoPhi)
    TX_Field(arapStiffness)
    TX_Field(shapeTargetTensor)
TX_EndMemberStruct
