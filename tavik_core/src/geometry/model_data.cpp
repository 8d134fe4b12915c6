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
