/*
 * Passes each call straight on to the function of the same name in tavik::model, with the
 * arguments in the same order and the caller's error object handed through by reference. No state
 * is kept here, and no check or conversion is added between the caller and that function.
 */
#include <tavik/model_utils.h>
#include <tavik_core/geometry/model_utils.h>

namespace tavik::model_utils {

// The model:: qualifier is essential in these bodies: an unqualified call would find the function
// being defined and recurse without end.
ModelData LoadFromFile(std::string_view path, Error& error) { return model::LoadFromFile(path, error); }
ModelData LoadFromFileUnchecked(std::string_view path, Error& error) { return model::LoadFromFileUnchecked(path, error); }
// The span is handed on as a view, so the caller must keep the bytes alive for the duration of the
// call.
ModelData LoadFromBytes(Span<const char> bytes, MeshFileType type, Error& error) {
    return model::LoadFromBytes(bytes, type, error);
}
ModelData LoadFromBytesUnchecked(Span<const char> bytes, MeshFileType type, Error& error) {
    return model::LoadFromBytesUnchecked(bytes, type, error);
}
void SaveToFile(const ModelData& data, std::string_view path, FileFormat format, Error& error) {
    model::SaveToFile(data, path, format, error);
}
void SaveToFile(const ModelDataView& data, std::string_view path, FileFormat format, Error& error) {
    model::SaveToFile(data, path, format, error);
}
DynamicString SaveToJsonString(const ModelData& data, Error& error) { return model::SaveToJsonString(data, error); }
void Validate(const ModelDataView& data, Error& error) { model::Validate(data, error); }
void AutoCorrect(ModelData& data, Error& error) { model::AutoCorrect(data, error); }
// The parameter named model does not hide the namespace, because a name before :: is looked up
// only among namespaces, types and templates. The same holds for the other functions here with a
// parameter of that name.
void BakeTransform(ModelData& model, const NdArray<float, 3>& scale, const Quaternion& rotation,
                   const NdArray<float, 3>& translation, Error& error) {
    model::BakeTransform(model, scale, rotation, translation, error);
}
void BakeTransform(ModelData& model, const NdArray<float, 3>& scale, const TransformRT& transform, Error& error) {
    model::BakeTransform(model, scale, transform, error);
}
void BakeCoordinateSpaceTransform(MeshData& mesh, const CoordinateSpace& from, const CoordinateSpace& to, Error& error) {
    model::BakeCoordinateSpaceTransform(mesh, from, to, error);
}
void BakeCoordinateSpaceTransform(ModelData& model, const CoordinateSpace& from, const CoordinateSpace& to, Error& error) {
    model::BakeCoordinateSpaceTransform(model, from, to, error);
}
void BakeSdf(ModelData& model, const GridSdfParams& params, Error& error) { model::BakeSdf(model, params, error); }
void GenerateVisualMeshEmbedding(ModelData& model, Error& error) { model::GenerateVisualMeshEmbedding(model, error); }
void FlipWindingOrder(MeshData& mesh, Error& error) { model::FlipWindingOrder(mesh, error); }
void FlipWindingOrder(ModelData& model, Error& error) { model::FlipWindingOrder(model, error); }

}  // namespace tavik::model_utils
