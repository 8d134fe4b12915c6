// JSON model files (the reflected and the deprecated flat layout) through the loading front:
// parsing, auto-correction and validation. HDF5 images are left out: their bytes are parsed by the
// HDF5 library itself. A model that loads and validates has exactly one shape, in-range mesh
// indices, saves to JSON text that loads back to the same text, and saves as an HDF5 file that
// loads back to that text too.
#include "fuzz_records.h"

#include <tavik/error.h>
#include <tavik/span.h>
#include <tavik_core/geometry/model_utils.h>
#include <tavik_core/utils/hdf5_utils.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

using namespace tavik::fuzz;

namespace {

void CheckMesh(const tavik::MeshData& mesh) {
    const size_t nodes = mesh.coordinates.size() / 3;
    for (const int32_t index : mesh.connectivity)
        Require(index >= 0 && static_cast<size_t>(index) < nodes, "a valid mesh names a node it lacks");
}

// one file per process, replaced by every save and removed at exit
struct ScratchFile {
    std::string path;
    ~ScratchFile() {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};

const std::string& Hdf5Path() {
    static const ScratchFile file{
        (std::filesystem::temp_directory_path() / ("tavik_fuzz_model_" + std::to_string(getpid()) + ".h5")).string()};
    return file.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const tavik::Span<const char> bytes(reinterpret_cast<const char*>(data), size);
    if (tavik::hdf5::LooksLikeHDF5(bytes)) return 0;
    tavik::Error error;
    const tavik::ModelData model = tavik::model::LoadFromBytes(bytes, tavik::MeshFileType::Native, error);
    if (!error.IsOK()) return 0;
    const int shapes = int(model.mesh.has_value()) + int(model.box.has_value()) + int(model.plane.has_value()) +
                       int(model.sphere.has_value());
    Require(shapes == 1, "a valid model holds other than one shape");
    if (model.mesh) CheckMesh(*model.mesh);
    if (model.visualMesh) CheckMesh(*model.visualMesh);

    const tavik::DynamicString text = tavik::model::SaveToJsonString(model, error);
    Require(error.IsOK(), "a valid model has no JSON text");
    const tavik::ModelData back =
        tavik::model::LoadFromBytes(tavik::Span<const char>(text.data(), text.size()), tavik::MeshFileType::Native, error);
    Require(error.IsOK(), "the JSON text of a valid model does not load");
    Require(tavik::model::SaveToJsonString(back, error) == text, "a valid model changes on a JSON round trip");

    const std::string& path = Hdf5Path();
    tavik::model::SaveToFile(model, path, tavik::FileFormat::Hdf5, error);
    Require(error.IsOK(), "a valid model does not save as HDF5");
    const tavik::ModelData reloaded = tavik::model::LoadFromFile(path, error);
    Require(error.IsOK(), "the HDF5 file of a valid model does not load");
    Require(tavik::model::SaveToJsonString(reloaded, error) == text, "a valid model changes on an HDF5 round trip");
    return 0;
}
