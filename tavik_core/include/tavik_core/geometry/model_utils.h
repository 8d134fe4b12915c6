#pragma once
// Operations on model records: loading and saving model files, auto-correction and validation,
// baking transforms, coordinate spaces, signed-distance grids and visual-mesh embeddings. Every
// operation takes the `Error` last, does nothing (returning an empty result) when it already holds
// a message, never throws, and keeps the first message of a chain of calls.
#include <tavik/coordinate_space.h>
#include <tavik/dynamic_string.h>
#include <tavik/error.h>
#include <tavik/grid_sdf_params.h>
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>
#include <tavik/span.h>
#include <tavik_core/geometry/model_data.h>

#include <cstdint>
#include <string_view>

namespace picojson {
class value;
}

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

namespace model {

// Loads by the end of the path (".h5" exactly: HDF5; ".obj", ".stl", ".ply", ".off" in any case:
// the mesh importers; anything else: JSON), then auto-corrects and validates. The data read is
// returned even when a step failed: look at the error.
ModelData LoadFromFile(std::string_view path, Error& error);
ModelData LoadFromFileUnchecked(std::string_view path, Error& error);
// The same from bytes of a declared kind.
ModelData LoadFromBytes(Span<const char> bytes, MeshFileType type, Error& error);
ModelData LoadFromBytesUnchecked(Span<const char> bytes, MeshFileType type, Error& error);
// Fills `data` from a parsed JSON model file, reflected or deprecated flat layout.
void LoadFromJsonValue(ModelData& data, const picojson::value& json, Error& error);

// Writes the model as indented reflected JSON or as HDF5, missing parent directories created. The
// file is written beside the target under a temporary name and renamed over it only when complete:
// a failed save leaves an earlier file at `path` as it was.
void SaveToFile(const ModelData& data, std::string_view path, FileFormat format, Error& error);
void SaveToFile(const ModelDataView& data, std::string_view path, FileFormat format, Error& error);
// The indented reflected JSON of the model.
DynamicString SaveToJsonString(const ModelData& data, Error& error);

// Repairs in place what can be repaired without guessing: renormalises skinning weights, frame
// axes, quaternions and plane normals, drops empty optional parts, sorts and dedupes constrained
// nodes, drops identity transforms of the grid.
void AutoCorrect(ModelData& data, Error& error);
// Reports the first problem of the model; never changes it.
void Validate(const ModelDataView& data, Error& error);
// Checks one mesh; skinning indices must lie in [0, maxSkinningIndex].
void ValidateMesh(const MeshDataView& mesh, int32_t maxSkinningIndex, Error& error);
void ValidatePolylineGeometry(Span<const NdArray<float, 3>> points, bool isClosedLoop, Error& error);
void ValidatePolylineElementFrameAxes(Span<const NdArray<float, 3>> axes, Span<const NdArray<float, 3>> points,
                                      bool isClosedLoop, Error& error);
// Renormalises every node's weights to sum to one.
void AutoCorrectSkinning(SkinningData& skinning, Error& error);
// Sorts ascending and drops repeated values.
void SortAndRemoveDuplicates(DynamicArray<int32_t>& values);

}  // namespace model

}  // namespace tavik
