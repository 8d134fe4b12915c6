#pragma once
// The reduced-order groups of HDF5 model files ("rom", "sample_meshes", "bsh"), read beside the
// model that was loaded and baked from the same file. Read only: the model saver never writes them.
#include <tavik/error.h>
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>
#include <tavik/span.h>
#include <tavik_core/geometry/model_data.h>
#include <shape/tavik_experimental_model_data.h>

#include <optional>
#include <string_view>
#include <utility>

namespace tavik::hdf5 {

// The three collections of the file at `path`; `model` is the model baked with `scale` and
// `transform`, whose tetrahedral mesh the hierarchies are mapped onto ("bsh" is read only for a
// mesh of 4 nodes per element; the model must have passed validation). Missing groups give empty
// collections. On failure `error` is set and the record holds what was read before it: discard it.
ExperimentalModelData LoadExperimentalModelDataFromFile(std::string_view path, const ModelData& model,
                                                        const NdArray<float, 3>& scale, const TransformRT& transform,
                                                        Error& error);
// The same for an HDF5 file image, read in place: the bytes must stay valid during the call.
ExperimentalModelData LoadExperimentalModelDataFromBytes(Span<const char> bytes, const ModelData& model,
                                                         const NdArray<float, 3>& scale, const TransformRT& transform,
                                                         Error& error);

// The CROM decoder of group `groupPath` of the file at `path` with its output standardization,
// the uniform `scale` baked in; empty on failure.
std::optional<std::pair<ai::Mlp<float>, RomVector>> LoadCromDecoderModel(std::string_view path, std::string_view groupPath,
                                                                         float scale, Error& error);

}  // namespace tavik::hdf5
