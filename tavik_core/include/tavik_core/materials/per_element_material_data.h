#pragma once
// Soft material values given per element, as a model file carries them.
#include <tavik/dynamic_array.h>
#include <tavik/soft_material_params.h>

namespace Typlex {
class TypeInfo;
}

namespace tavik {

// One value per element in each array the material type uses (six for `shapeTargetTensor`); the
// others stay empty. Both kinds are their value-0 items by default; copies deeply.
struct PerElementSoftMaterialData {
    SoftMaterialType type = SoftMaterialType(0);
    MaterialPsdStrategy psdStrategy = MaterialPsdStrategy(0);
    DynamicArray<float> youngsModulus;
    DynamicArray<float> poissonRatio;
    DynamicArray<float> anisoAlpha;
    DynamicArray<float> anisoLength;
    DynamicArray<float> anisoTheta;
    DynamicArray<float> anisoPhi;
    DynamicArray<float> arapStiffness;
    DynamicArray<float> shapeTargetTensor;

    static const Typlex::TypeInfo* GetTypeInfo();
};

}  // namespace tavik
