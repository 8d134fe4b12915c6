/*
 * Registers the fields of the model structs for reflection, which the JSON load and save in
 * model_utils run on, and converts between the owning data structs and their views. Going from
 * view to data copies each array, so the result stands alone. Going from data to view only borrows
 * the arrays, so the data must outlive the view and keep its arrays in place. Nested parts convert
 * through their own constructors, and an unset optional stays unset in both directions.
 */
#include <tavik_core/geometry/model_data.h>
#include <tavik_core/utils/reflection.h>

#include <typlex/declare.h>
#include <typlex/optional_type_info.h>

TX_BeginMemberStruct(tavik::SkinningData, "tavik::SkinningData", false)
    TX_Field(weightsPerNode)
    TX_Field(indices)
    TX_Field(weights)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::MeshData, "tavik::MeshData", false)
    TX_Field(nodesPerElement)
    TX_Field(coordinates)
    TX_Attribute(Typlex::Attribute_Units("m"))
    TX_Field(connectivity)
    TX_Field(skinning)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::BlendingData, "tavik::BlendingData", false)
    TX_Field(sourceShape)
    TX_Field(indices)
    TX_Field(weights)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::Box, "tavik::Box", true)
    TX_Field(center)
    TX_Attribute(Typlex::Attribute_Units("m"))
    TX_Field(halfExtents)
    TX_Attribute(Typlex::Attribute_Units("m"))
    TX_Field(rotation)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::GridSdfData, "tavik::GridSdfData", false)
    TX_Field(dims)
    TX_Field(values)
    TX_Attribute(Typlex::Attribute_Units("m"))
    TX_Field(bounds)
    TX_Field(negativeValueBounds)
    TX_Field(scale)
    TX_Field(rotation)
    TX_Field(translation)
TX_EndMemberStruct

TX_BeginMemberStruct(tavik::ModelData, "tavik::ModelData", false)
    TX_Field(mesh)
    TX_Field(visualMesh)
    TX_Field(blending)
    TX_Field(constrainedNodes)
    TX_Field(elementFrameAxes)
    TX_Field(box)
    TX_Field(plane)
    TX_Field(sphere)
    TX_Field(sdf)
    TX_Field(material)
    TX_Field(experimentalDataDetected)
    TX_Attribute(Typlex::Attribute_DoNotSerialize())
TX_EndMemberStruct

namespace tavik {

namespace {

// Deep copy of the viewed elements; an empty span gives an empty array.
template <typename T>
DynamicArray<T> Copy(Span<const T> values) {
    return DynamicArray<T>(values.begin(), values.end());
}

}  // namespace

SkinningData::SkinningData(const SkinningDataView& view)
    : weightsPerNode(view.weightsPerNode), indices(Copy(view.indices)), weights(Copy(view.weights)) {}

MeshData::MeshData(const MeshDataView& view)
    : nodesPerElement(view.nodesPerElement), coordinates(Copy(view.coordinates)), connectivity(Copy(view.connectivity)) {
    // Emplaced only when present, so a mesh without skinning stays distinct from one whose
    // skinning arrays are empty.
    if (view.skinning) skinning.emplace(*view.skinning);
}

MeshDataView::MeshDataView(const MeshData& data)
    : nodesPerElement(data.nodesPerElement), coordinates(data.coordinates), connectivity(data.connectivity) {
    if (data.skinning) skinning.emplace(*data.skinning);
}

// The name is rebuilt character by character in a string that uses the library's default
// allocator.
BlendingData::BlendingData(const BlendingDataView& view)
    : sourceShape(view.sourceShape.begin(), view.sourceShape.end(), StlAllocator<char>(GetDefaultAllocator())),
      indices(Copy(view.indices)), weights(Copy(view.weights)) {}

GridSdfData::GridSdfData(const GridSdfDataView& view)
    : dims(view.dims), values(Copy(view.values)), bounds(view.bounds), negativeValueBounds(view.negativeValueBounds),
      scale(view.scale), rotation(view.rotation), translation(view.translation) {}

ModelData::ModelData(const ModelDataView& view)
    : box(view.box), plane(view.plane), sphere(view.sphere), experimentalDataDetected(view.experimentalDataDetected) {
    if (view.mesh) mesh.emplace(*view.mesh);
    if (view.visualMesh) visualMesh.emplace(*view.visualMesh);
    if (view.blending) {
        // Emplaced before the loop, so a list that is present but empty is still present in the
        // copy.
        blending.emplace();
        blending->reserve(view.blending->size());
        for (const BlendingDataView& entry : *view.blending) blending->emplace_back(entry);
    }
    if (view.constrainedNodes) constrainedNodes = Copy(*view.constrainedNodes);
    if (view.elementFrameAxes) elementFrameAxes = Copy(*view.elementFrameAxes);
    if (view.sdf) sdf.emplace(*view.sdf);
    if (view.material) material.emplace(*view.material);
}

// Mirror of the constructor above. The blending list is built anew, but its entries still span
// arrays held by the data, so changing the data's entries can leave the view dangling.
ModelDataView::ModelDataView(const ModelData& data)
    : box(data.box), plane(data.plane), sphere(data.sphere), experimentalDataDetected(data.experimentalDataDetected) {
    if (data.mesh) mesh.emplace(*data.mesh);
    if (data.visualMesh) visualMesh.emplace(*data.visualMesh);
    if (data.blending) {
        blending.emplace();
        blending->reserve(data.blending->size());
        // The loop variable must be a reference: a view made from a by-value copy would point into
        // arrays that die at the end of the iteration.
        for (const BlendingData& entry : *data.blending) blending->emplace_back(entry);
    }
    if (data.constrainedNodes) constrainedNodes.emplace(*data.constrainedNodes);
    if (data.elementFrameAxes) elementFrameAxes.emplace(*data.elementFrameAxes);
    if (data.sdf) sdf.emplace(*data.sdf);
    if (data.material) material.emplace(*data.material);
}

}  // namespace tavik
