#pragma once
// The analytic bounding volumes of shapes and actors. Four-float slots hold points with fourth
// value 1 and directions with fourth value 0; the defaults follow that too.
#include <tavik/bounding_volumes.h>
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>
#include <tavik/span.h>
#include <tavik_core/utils/simd.h>

#include <variant>

namespace Typlex {
class TypeInfo;
}

template <typename T>
struct TyplexTypeTraits;

namespace tavik {

// Rigid transform as the three rows of a rotation matrix (fourth value 0) and a translation
// (fourth value 1); "tavik::MatrixTransformRT". The default is the identity.
struct MatrixTransformRT {
    NdArray<Simd<float, 4>, 3> rotation{
        {Simd<float, 4>::Set(1, 0, 0, 0), Simd<float, 4>::Set(0, 1, 0, 0), Simd<float, 4>::Set(0, 0, 1, 0)}};
    Simd<float, 4> translation = Simd<float, 4>::Set(0, 0, 0, 1);

    static const Typlex::TypeInfo* GetTypeInfo();
};

// Oriented box: box frame to world, and the half sizes along the box axes (fourth value 0);
// "tavik::Obb".
struct alignas(16) Obb {
    MatrixTransformRT transform;
    Simd<float, 4> halfExtents{};

    static const Typlex::TypeInfo* GetTypeInfo();
};

class GridSdf;

// A grid signed-distance field placed in the world, as a query volume of sphere trees: a sphere
// overlaps it when its radius plus `margin` reaches the scaled field value at its centre.
struct alignas(16) SdfBv {
    const GridSdf* sdf = nullptr;  // not owned
    float margin = 0;
    // columns c0..c3 of the world-to-grid map c0 p.x + c1 p.y + c2 p.z + c3
    NdArray<Simd<float, 4>, 4> gridFromWorld{};
};

// The local bounding shape of an actor; a new one is a zero Sphere.
using BoundingVolume = std::variant<Sphere, Aabb, Obb, Plane>;

// The axis-aligned box enclosing the volume. A plane bounds only the axis its normal lies along
// (within 0.99999); any other plane gives the infinite box.
Aabb GetAabb(const BoundingVolume& volume);
// The volume carried by `transform` (rotation, then translation), of the same alternative; an Aabb
// becomes the axis-aligned box of its eight carried corners, so a rotation grows it.
BoundingVolume TransformShape(const TransformRT& transform, const BoundingVolume& volume);

// Bounds of the points; no points give the default box.
Aabb CalcAabb(Span<const NdArray<float, 3>> points);
// Bounds of coordinates[i] + displacements[i]; both spans must have the same length.
Aabb CalcAabbWithDisplacements(Span<const NdArray<float, 3>> coordinates,
                               Span<const NdArray<float, 3>> displacements);
// Bounds of coordinates[i] + displacements[i] over the listed i only; the order of `indices` does
// not matter. Both spans must have the same length.
Aabb CalcAabbWithSortedIndices(Span<const NdArray<float, 3>> coordinates,
                               Span<const NdArray<float, 3>> displacements, Span<const int> indices);
// Oriented box over the points along their principal axes (a proper rotation), padded by
// 1.1920929e-6 on each axis; no points give the identity box with zero half extents.
Obb CalcObb(Span<const NdArray<float, 3>> points);
// The same box over points packed as four floats (the fourth ignored).
Obb CalcObb(Span<const Simd<float, 4>> points);
// Index of the triangle nearest to `point` (ties keep the lower index), or -1 for no triangles.
int ClosestFacePointTriangularMesh(const NdArray<float, 3>& point, Span<const NdArray<float, 3>> coordinates,
                                   Span<const NdArray<int, 3>> triangles);

}  // namespace tavik

// "tavik::Aabb", memcpy-safe: "min", "max" (the fourth floats are not fields).
template <>
struct TyplexTypeTraits<tavik::Aabb> {
    static const Typlex::TypeInfo* GetTypeInfo();
};

// "std::variant<tavik::Sphere,tavik::Aabb,tavik::Obb,tavik::Plane>", memcpy-safe; a new value holds
// a zero Sphere.
template <>
struct TyplexTypeTraits<tavik::BoundingVolume> {
    static const Typlex::TypeInfo* GetTypeInfo();
};
