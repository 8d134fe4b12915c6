// HDF5 images of model files through the loading front: the group reader over the image (the
// HDF5 library parses its bytes), auto-correction and validation. No declared shape may size
// storage beyond what the image can hold, and a model that loads and validates saves as a JSON
// text that loads back to the same text.
#include "fuzz_records.h"

#include <tavik/span.h>
#include <tavik_core/geometry/model_utils.h>
#include <tavik_core/utils/hdf5_utils.h>

#include <cstddef>
#include <cstdint>

namespace {

// the library's own error stacks of refused images would drown the fuzzer's output
[[maybe_unused]] const bool g_quiet = [] {
    H5::Exception::dontPrint();
    return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const tavik::Span<const char> bytes(reinterpret_cast<const char*>(data), size);
    if (!tavik::hdf5::LooksLikeHDF5(bytes)) return 0;
    tavik::Error error;
    const tavik::ModelData model = tavik::model::LoadFromBytes(bytes, tavik::MeshFileType::Native, error);
    if (!error.IsOK()) return 0;
    const tavik::DynamicString text = tavik::model::SaveToJsonString(model, error);
    tavik::fuzz::Require(error.IsOK(), "a valid model has no JSON text");
    const tavik::ModelData back =
        tavik::model::LoadFromBytes(tavik::Span<const char>(text.data(), text.size()), tavik::MeshFileType::Native, error);
    tavik::fuzz::Require(error.IsOK(), "the JSON text of a valid model does not load");
    tavik::fuzz::Require(tavik::model::SaveToJsonString(back, error) == text, "a valid model changes on a JSON round trip");
    return 0;
}
