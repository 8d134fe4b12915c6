#pragma once
// The content of one model file. Every part is optional; arrays are flat (three floats per point)
// and copies are deep, each array on the allocator of the array it copies.
#include <tavik/dynamic_array.h>
#include <tavik/dynamic_string.h>
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>
#include <tavik_core/geometry/geometry_utils.h>
#include <tavik_core/materials/per_element_material_data.h>

#include <cstdint>
#include <optional>

namespace Typlex {
class TypeInfo;
}

namespace tavik {

// (index, weight) pairs binding each node, node-major.
struct SkinningData {
    int32_t weightsPerNode = 0;
    DynamicArray<int32_t> indices;
    DynamicArray<float> weights;

    static const Typlex::TypeInfo* GetTypeInfo();
};

// A polyline (2 nodes per element), triangle (3) or tetrahedral (4) mesh.
struct MeshData {
    int32_t nodesPerElement = 0;
    DynamicArray<float> coordinates;  // m
    DynamicArray<int32_t> connectivity;
    std::optional<SkinningData> skinning;

    static const Typlex::TypeInfo* GetTypeInfo();
};

// Two source indices and weights per node of the simulation mesh, from the named shape.
struct BlendingData {
    DynamicString sourceShape;
    DynamicArray<int32_t> indices;
    DynamicArray<float> weights;

    static const Typlex::TypeInfo* GetTypeInfo();
};

// An implicit box; memcpy-safe.
struct Box {
    NdArray<float, 3> center{};                 // m
    NdArray<float, 3> halfExtents{1, 1, 1};     // m
    Quaternion rotation;

    static const Typlex::TypeInfo* GetTypeInfo();
};

// The stored form of a grid signed-distance field; an absent scale, rotation or translation is
// (1, 1, 1), the identity and zero.
struct GridSdfData {
    NdArray<int32_t, 3> dims{};
    DynamicArray<float> values;  // m
    Aabb bounds;
    Aabb negativeValueBounds;
    std::optional<NdArray<float, 3>> scale;
    std::optional<Quaternion> rotation;
    std::optional<NdArray<float, 3>> translation;

    static const Typlex::TypeInfo* GetTypeInfo();
};

struct ModelData {
    std::optional<MeshData> mesh;
    std::optional<MeshData> visualMesh;
    std::optional<DynamicArray<BlendingData>> blending;
    std::optional<DynamicArray<int32_t>> constrainedNodes;
    std::optional<DynamicArray<float>> elementFrameAxes;  // one unit axis per polyline element
    std::optional<Box> box;
    std::optional<Plane> plane;
    std::optional<Sphere> sphere;
    std::optional<GridSdfData> sdf;
    std::optional<PerElementSoftMaterialData> material;
    // set by the HDF5 reader when the file holds groups this record does not carry; not in JSON
    bool experimentalDataDetected = false;

    static const Typlex::TypeInfo* GetTypeInfo();
};

}  // namespace tavik
