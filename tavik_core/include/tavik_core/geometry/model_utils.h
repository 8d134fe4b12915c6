#pragma once
// Operations on model records: loading and saving model files, auto-correction and validation,
// baking transforms, coordinate spaces, signed-distance grids and visual-mesh embeddings. Every
// operation takes the `Error` last, does nothing (returning an empty result) when it already holds
// a message, never throws, and keeps the first message of a chain of calls.
#include <tavik/coordinate_space.h>
#include <tavik/dynamic_string.h>
#include <tavik/error.h>
#include <tavik/grid_sdf_params.h>
#include <tavik/model_utils.h>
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

// Applies a per-axis scale, then the rotation, then the translation to every geometric part of
// the model (meshes, frame axes, implicit shapes, the grid's placement), reversing windings when
// the scale mirrors. A refused bake leaves the model as it was; a grid that cannot take a
// non-uniform scale is dropped without an error.
void BakeTransform(ModelData& model, const NdArray<float, 3>& scale, const TransformRT& transform, Error& error);
void BakeTransform(ModelData& model, const NdArray<float, 3>& scale, const Quaternion& rotation,
                   const NdArray<float, 3>& translation, Error& error);
// Swaps the first two nodes of every triangle or tetrahedron; polylines stay as they are.
void FlipWindingOrder(MeshData& mesh, Error& error);
void FlipWindingOrder(ModelData& model, Error& error);
// Stores a grid signed-distance field of the model's mesh (the boundary of a tetrahedral one) in
// the model's own frame, replacing any grid it had.
void BakeSdf(ModelData& model, const GridSdfParams& params, Error& error);
// Rewrites the model from one coordinate convention into another (axes and length unit).
void BakeCoordinateSpaceTransform(MeshData& mesh, const CoordinateSpace& from, const CoordinateSpace& to, Error& error);
void BakeCoordinateSpaceTransform(ModelData& model, const CoordinateSpace& from, const CoordinateSpace& to,
                                  Error& error);
// Binds every visual node to the four nodes of its nearest tetrahedron by barycentric weights,
// replacing the visual mesh's skinning; warns when a node lies more than one element height
// outside the simulation mesh.
void GenerateVisualMeshEmbedding(ModelData& model, Error& error);
// The largest negated weight, at least 0: how far the embedding reaches outside its elements.
float MaxVisualMeshExtrapolation(const SkinningDataView& skinning);

}  // namespace model

}  // namespace tavik
