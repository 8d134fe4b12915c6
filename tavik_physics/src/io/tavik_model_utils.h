/*
 * Declares free functions that load, save, check and transform model data, with the error object
 * as the last parameter throughout. Loads return a new model by value, while the operations taking
 * a non-const ModelData or MeshData change the caller's object in place and return nothing.
 */
#pragma once
// Model-file utilities without a context: each forwards unchanged to the operation of the same
// name in tavik::model and returns its result, failures reported in that operation's own words.
#include <tavik_core/geometry/model_utils.h>

namespace tavik::model_utils {

ModelData LoadFromFile(std::string_view path, Error& error);
ModelData LoadFromFileUnchecked(std::string_view path, Error& error);
ModelData LoadFromBytes(Span<const char> bytes, MeshFileType type, Error& error);
ModelData LoadFromBytesUnchecked(Span<const char> bytes, MeshFileType type, Error& error);
// The two overloads differ only in whether the data comes as an owning model type or as a view;
// neither may change it through this parameter.
void SaveToFile(const ModelData& data, std::string_view path, FileFormat format, Error& error);
void SaveToFile(const ModelDataView& data, std::string_view path, FileFormat format, Error& error);
DynamicString SaveToJsonString(const ModelData& data, Error& error);
// Takes a const view and so can only report through the error, whereas AutoCorrect takes the model
// by mutable reference.
void Validate(const ModelDataView& data, Error& error);
void AutoCorrect(ModelData& data, Error& error);
void BakeTransform(ModelData& model, const NdArray<float, 3>& scale, const Quaternion& rotation,
                   const NdArray<float, 3>& translation, Error& error);
void BakeTransform(ModelData& model, const NdArray<float, 3>& scale, const TransformRT& transform, Error& error);
void BakeCoordinateSpaceTransform(MeshData& mesh, const CoordinateSpace& from, const CoordinateSpace& to, Error& error);
void BakeCoordinateSpaceTransform(ModelData& model, const CoordinateSpace& from, const CoordinateSpace& to, Error& error);
void BakeSdf(ModelData& model, const GridSdfParams& params, Error& error);
void GenerateVisualMeshEmbedding(ModelData& model, Error& error);
void FlipWindingOrder(MeshData& mesh, Error& error);
void FlipWindingOrder(ModelData& model, Error& error);

}  // namespace tavik::model_utils
