/*
 * Registers the fields of the owning per-element material struct for reflection and builds that
 * struct from a view by copying each array. A new member needs a line in both the field list and
 * the constructor's initialiser list.
 */
#include <tavik/per_element_material_data.h>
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

namespace tavik {

namespace {

// An empty span gives an empty array, so parameters a material type leaves out stay empty in the
// copy.
DynamicArray<float> Copy(Span<const float> values) { return DynamicArray<float>(values.begin(), values.end()); }

}  // namespace

PerElementSoftMaterialData::PerElementSoftMaterialData(const PerElementSoftMaterialDataView& view)
    : type(view.type), psdStrategy(view.psdStrategy), youngsModulus(Copy(view.youngsModulus)),
      poissonRatio(Copy(view.poissonRatio)), anisoAlpha(Copy(view.anisoAlpha)), anisoLength(Copy(view.anisoLength)),
      anisoTheta(Copy(view.anisoTheta)), anisoPhi(Copy(view.anisoPhi)), arapStiffness(Copy(view.arapStiffness)),
      shapeTargetTensor(Copy(view.shapeTargetTensor)) {}

}  // namespace tavik
