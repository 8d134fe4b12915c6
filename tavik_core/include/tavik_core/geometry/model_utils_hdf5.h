#pragma once
// The HDF5 form of a model file: groups "mesh", "visual_mesh", "sdf", "material", "box", "sphere"
// and "plane" holding datasets and attributes, read with the deprecated names older files use.
// Reading neither corrects nor validates; the model front does both afterwards.
#include <tavik/error.h>
#include <tavik/span.h>
#include <tavik_core/geometry/model_data.h>

#include <string_view>

namespace tavik::model {

void LoadFromFileUncheckedH5(ModelData& out, std::string_view path, Error& error);
// The image is read in place: `bytes` must stay valid during the call.
void LoadFromBytesUncheckedH5(ModelData& out, Span<const char> bytes, Error& error);
// Writes the model at `path`, replacing any file there.
void SaveToFileH5(const ModelDataView& model, std::string_view path, Error& error);
// Logs a warning when an existing HDF5 file at `path` holds the experimental groups "rom",
// "sample_meshes" or "bsh" that a save would drop; reports nothing else.
void WarnIfOverwritingExperimentalDataH5(std::string_view path);

}  // namespace tavik::model
