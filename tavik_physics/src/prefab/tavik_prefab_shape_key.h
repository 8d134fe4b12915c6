#pragma once
// The identity of one shape a description loads: the file and the placement baked into it. Its
// compact JSON text keys the shape cache of one description's shape stage.
#include <tavik/dynamic_string.h>
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>

namespace Typlex {
class TypeInfo;
}

namespace tavik::prefab::detail {

struct TavikShapeKey {
    // "TavikShapeKey", without namespace: the members below, in order.
    static const Typlex::TypeInfo* GetTypeInfo();

    DynamicString fullPath;
    NdArray<float, 3> shapeScale{};
    Quaternion shapeRotation;
    NdArray<float, 3> shapeTranslation{};  // m
};

}  // namespace tavik::prefab::detail
