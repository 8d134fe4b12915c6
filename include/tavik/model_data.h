#pragma once
// The content of one model file, and views of the same records over memory the caller owns. Every
// part is optional; arrays are flat (three floats per point, one index per element node) and copies
// are deep, each array on the allocator of the array it copies.
#include <tavik/bounding_volumes.h>
#include <tavik/dynamic_array.h>
#include <tavik/dynamic_string.h>
#include <tavik/export.h>
#include <tavik/nd_array.h>
#include <tavik/per_element_material_data.h>
#include <tavik/quaternion.h>
#include <tavik/span.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace Typlex {
class TypeInfo;
}

namespace tavik {

struct SkinningDataView;
struct MeshDataView;
struct BlendingDataView;
struct GridSdfDataView;
struct ModelDataView;

// (index, weight) pairs binding each node, node-major.
struct TAVIK_API SkinningData {
    int32_t weightsPerNode = 0;
    DynamicArray<int32_t> indices;
    DynamicArray<float> weights;

    SkinningData() = default;
    explicit SkinningData(const SkinningDataView& view);

    static const Typlex::TypeInfo* GetTypeInfo();
};

// A polyline (2 nodes per element), triangle (3) or tetrahedral (4) mesh.
struct TAVIK_API MeshData {
    int32_t nodesPerElement = 0;
    DynamicArray<float> coordinates;  // m
    DynamicArray<int32_t> connectivity;
    std::optional<SkinningData> skinning;

    MeshData() = default;
    explicit MeshData(const MeshDataView& view);

    static const Typlex::TypeInfo* GetTypeInfo();
};

// Two source indices and weights per node of the simulation mesh, from the named shape.
struct TAVIK_API BlendingData {
    DynamicString sourceShape;
    DynamicArray<int32_t> indices;
    DynamicArray<float> weights;

    BlendingData() = default;
    explicit BlendingData(const BlendingDataView& view);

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
struct TAVIK_API GridSdfData {
    NdArray<int32_t, 3> dims{};
    DynamicArray<float> values;  // m
    Aabb bounds;
    Aabb negativeValueBounds;
    std::optional<NdArray<float, 3>> scale;
    std::optional<Quaternion> rotation;
    std::optional<NdArray<float, 3>> translation;

    GridSdfData() = default;
    explicit GridSdfData(const GridSdfDataView& view);

    static const Typlex::TypeInfo* GetTypeInfo();
};

struct TAVIK_API ModelData {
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

    ModelData() = default;
    // Deep copy of everything the view spans, on the default allocator.
    explicit ModelData(const ModelDataView& view);

    static const Typlex::TypeInfo* GetTypeInfo();
};

// The records above over memory the caller owns; valid while that memory lives unresized.
struct SkinningDataView {
    int32_t weightsPerNode = 0;
    Span<const int32_t> indices;
    Span<const float> weights;

    SkinningDataView() = default;
    explicit SkinningDataView(const SkinningData& data)
        : weightsPerNode(data.weightsPerNode), indices(data.indices), weights(data.weights) {}
};

struct TAVIK_API MeshDataView {
    int32_t nodesPerElement = 0;
    Span<const float> coordinates;  // counted in floats
    Span<const int32_t> connectivity;
    std::optional<SkinningDataView> skinning;

    MeshDataView() = default;
    explicit MeshDataView(const MeshData& data);
};

struct BlendingDataView {
    std::string_view sourceShape;
    Span<const int32_t> indices;
    Span<const float> weights;

    BlendingDataView() = default;
    explicit BlendingDataView(const BlendingData& data)
        : sourceShape(data.sourceShape), indices(data.indices), weights(data.weights) {}
};

struct GridSdfDataView {
    NdArray<int32_t, 3> dims{};
    Span<const float> values;
    Aabb bounds;
    Aabb negativeValueBounds;
    std::optional<NdArray<float, 3>> scale;
    std::optional<Quaternion> rotation;
    std::optional<NdArray<float, 3>> translation;

    GridSdfDataView() = default;
    explicit GridSdfDataView(const GridSdfData& data)
        : dims(data.dims), values(data.values), bounds(data.bounds), negativeValueBounds(data.negativeValueBounds),
          scale(data.scale), rotation(data.rotation), translation(data.translation) {}
};

struct TAVIK_API ModelDataView {
    std::optional<MeshDataView> mesh;
    std::optional<MeshDataView> visualMesh;
    std::optional<DynamicArray<BlendingDataView>> blending;  // the only storage a view owns
    std::optional<Span<const int32_t>> constrainedNodes;
    std::optional<Span<const float>> elementFrameAxes;
    std::optional<Box> box;
    std::optional<Plane> plane;
    std::optional<Sphere> sphere;
    std::optional<GridSdfDataView> sdf;
    std::optional<PerElementSoftMaterialDataView> material;
    bool experimentalDataDetected = false;

    ModelDataView() = default;
    explicit ModelDataView(const ModelData& data);
};

}  // namespace tavik
