#pragma once
// The axis-aligned box, the sphere and the plane that shapes and actor queries take and return.
#include <tavik/nd_array.h>

namespace Typlex {
class TypeInfo;
}

namespace tavik {

// Axis-aligned box of the points min <= p <= max; each corner fills a 16-byte slot whose fourth
// float is 1.
struct alignas(16) Aabb {
    NdArray<float, 3> min{};
    float minW = 1;
    NdArray<float, 3> max{};
    float maxW = 1;
};

// Ball around `center`; "tavik::Sphere", both fields in metres.
struct Sphere {
    NdArray<float, 3> center{};
    float radius = 0;

    static const Typlex::TypeInfo* GetTypeInfo();
};

// Half-space normal · x <= distance; "tavik::Plane", `distance` in metres.
struct Plane {
    NdArray<float, 3> normal{0, 1, 0};
    float distance = 0;

    static const Typlex::TypeInfo* GetTypeInfo();
};

// Oriented box; defined by the library's geometry, declared here for the actor's node selection.
struct Obb;

}  // namespace tavik
