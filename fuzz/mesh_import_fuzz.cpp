// The surface-mesh importers (OBJ, STL, PLY, OFF) on bytes. Input: a format byte, then the file.
// A mesh that imports is a triangle mesh whose indices name its own nodes.
#include "fuzz_records.h"

#include <tavik/error.h>
#include <tavik/span.h>
#include <tavik_core/geometry/model_data.h>
#include <tavik_core/geometry/model_utils_meshio.h>

#include <cstddef>
#include <cstdint>

using namespace tavik::fuzz;

namespace {

using Importer = void (*)(tavik::ModelData&, tavik::Span<const char>, tavik::Error&);
constexpr Importer kImporters[] = {tavik::model::LoadObjFromBytes, tavik::model::LoadStlFromBytes,
                                   tavik::model::LoadPlyFromBytes, tavik::model::LoadOffFromBytes};

void CheckMesh(const tavik::ModelData& model) {
    Require(model.mesh.has_value(), "an imported model holds no mesh");
    const tavik::MeshData& mesh = *model.mesh;
    Require(mesh.nodesPerElement == 3, "an imported mesh is not a triangle mesh");
    Require(mesh.coordinates.size() % 3 == 0, "coordinates are not whole points");
    Require(mesh.connectivity.size() % 3 == 0, "connectivity is not whole triangles");
    const size_t nodes = mesh.coordinates.size() / 3;
    for (const int32_t index : mesh.connectivity)
        Require(index >= 0 && static_cast<size_t>(index) < nodes, "a triangle names a node the mesh lacks");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const tavik::Span<const char> bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    tavik::ModelData model;
    tavik::Error error;
    kImporters[data[0] % 4](model, bytes, error);
    if (error.IsOK()) CheckMesh(model);
    return 0;
}
