#pragma once
// Model files without a context: load, check, correct, transform and save model records. Every
// function takes the `Error` last, does nothing when it already holds a message, and reports the
// first failure in the words of the model-file layer.
#include <tavik/coordinate_space.h>
#include <tavik/dynamic_string.h>
#include <tavik/error.h>
#include <tavik/export.h>
#include <tavik/grid_sdf_params.h>
#include <tavik/model_data.h>
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>
#include <tavik/span.h>

#include <cstdint>
#include <string_view>

namespace tavik {

// The declared kind of model bytes.
enum class MeshFileType : int32_t {
    Native = 0,  // an HDF5 model image when it looks like one, else a JSON model file
    Ply = 1,
    Off = 2,
    Stl = 3,
    Obj = 4,
};

// The format of a saved model file.
enum class FileFormat : int32_t {
    Json = 0,
    Hdf5 = 1,
};

namespace model_utils {

// The model of a file, chosen by the end of the path (".h5": HDF5; ".obj", ".stl", ".ply", ".off":
// the mesh importers; anything else: JSON), auto-corrected and validated; the data read comes back
// even when a check failed, so look at the error.
TAVIK_API ModelData LoadFromFile(std::string_view path, Error& error);
// The same without correction and validation.
TAVIK_API ModelData LoadFromFileUnchecked(std::string_view path, Error& error);
// The model of in-memory file bytes of the declared kind, auto-corrected and validated.
TAVIK_API ModelData LoadFromBytes(Span<const char> bytes, MeshFileType type, Error& error);
// The same without correction and validation.
TAVIK_API ModelData LoadFromBytesUnchecked(Span<const char> bytes, MeshFileType type, Error& error);
// Writes the model as indented JSON or as HDF5; a failed save leaves an earlier file at `path` as it was.
TAVIK_API void SaveToFile(const ModelData& data, std::string_view path, FileFormat format, Error& error);
TAVIK_API void SaveToFile(const ModelDataView& data, std::string_view path, FileFormat format, Error& error);
// The indented JSON text of the model; empty on failure.
TAVIK_API DynamicString SaveToJsonString(const ModelData& data, Error& error);
// Reports the first problem of the model; changes nothing.
TAVIK_API void Validate(const ModelDataView& data, Error& error);
// Repairs what can be repaired without guessing (weights, axes, quaternions and plane normals
// renormalised, empty parts dropped, constrained nodes sorted and deduplicated).
TAVIK_API void AutoCorrect(ModelData& data, Error& error);
// Applies the per-axis scale, then the rotation, then the translation to all geometry of the model;
// a refused bake leaves the model as it was.
TAVIK_API void BakeTransform(ModelData& model, const NdArray<float, 3>& scale, const Quaternion& rotation,
                             const NdArray<float, 3>& translation, Error& error);
TAVIK_API void BakeTransform(ModelData& model, const NdArray<float, 3>& scale, const TransformRT& transform,
                             Error& error);
// Rewrites a mesh or a model from the coordinate convention `from` into `to`.
TAVIK_API void BakeCoordinateSpaceTransform(MeshData& mesh, const CoordinateSpace& from, const CoordinateSpace& to,
                                            Error& error);
TAVIK_API void BakeCoordinateSpaceTransform(ModelData& model, const CoordinateSpace& from,
                                            const CoordinateSpace& to, Error& error);
// Stores a grid signed-distance field of the model's mesh, replacing any grid it had.
TAVIK_API void BakeSdf(ModelData& model, const GridSdfParams& params, Error& error);
// Binds every visual node to its nearest tetrahedron of the simulation mesh by barycentric weights.
TAVIK_API void GenerateVisualMeshEmbedding(ModelData& model, Error& error);
// Reverses every triangle and tetrahedron; polylines stay as they are.
TAVIK_API void FlipWindingOrder(MeshData& mesh, Error& error);
TAVIK_API void FlipWindingOrder(ModelData& model, Error& error);

}  // namespace model_utils

}  // namespace tavik
