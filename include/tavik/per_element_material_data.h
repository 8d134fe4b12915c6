#pragma once
// Soft material values given per element, as a model file carries them.
#include <tavik/dynamic_array.h>
#include <tavik/export.h>
#include <tavik/soft_material_params.h>
#include <tavik/span.h>

namespace Typlex {
class TypeInfo;
}

namespace tavik {

struct PerElementSoftMaterialDataView;

// One value per element in each array the material type uses (six for `shapeTargetTensor`); the
// others stay empty. Both kinds are their value-0 items by default; copies deeply.
struct TAVIK_API PerElementSoftMaterialData {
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

    PerElementSoftMaterialData() = default;
    // Deep copy of the viewed arrays on the default allocator.
    explicit PerElementSoftMaterialData(const PerElementSoftMaterialDataView& view);

    static const Typlex::TypeInfo* GetTypeInfo();
};

// The same record over arrays the caller owns.
struct PerElementSoftMaterialDataView {
    SoftMaterialType type = SoftMaterialType(0);
    MaterialPsdStrategy psdStrategy = MaterialPsdStrategy(0);
    Span<const float> youngsModulus;
    Span<const float> poissonRatio;
    Span<const float> anisoAlpha;
    Span<const float> anisoLength;
    Span<const float> anisoTheta;
    Span<const float> anisoPhi;
    Span<const float> arapStiffness;
    Span<const float> shapeTargetTensor;

    PerElementSoftMaterialDataView() = default;
    explicit PerElementSoftMaterialDataView(const PerElementSoftMaterialData& data)
        : type(data.type), psdStrategy(data.psdStrategy), youngsModulus(data.youngsModulus),
          poissonRatio(data.poissonRatio), anisoAlpha(data.anisoAlpha), anisoLength(data.anisoLength),
          anisoTheta(data.anisoTheta), anisoPhi(data.anisoPhi), arapStiffness(data.arapStiffness),
          shapeTargetTensor(data.shapeTargetTensor) {}
};

}  // namespace tavik
