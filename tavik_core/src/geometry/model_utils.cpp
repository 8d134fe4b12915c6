/*
 * Loads models from files or memory and saves them as HDF5 or JSON. The loaders choose a reader by
 * file extension or by the given type, and the checked variants then run AutoCorrect and Validate
 * on the result. JSON has two layouts: the current one is read through the reflection data of
 * ModelData, the older flat one through a private struct whose arrays are then moved into place.
 * Saving validates first, writes to a temporary file beside the target and renames it over the
 * target only on success. Errors travel through the Error argument, so a returned model counts
 * only if that is still OK.
 */
#include <tavik_core/geometry/model_utils.h>
#include <tavik_core/geometry/model_utils_hdf5.h>
#include <tavik_core/geometry/model_utils_meshio.h>
#include <tavik_core/utils/file_utils.h>
#include <tavik_core/utils/hdf5_utils.h>
#include <tavik_core/utils/json_utils.h>
#include <tavik_core/utils/reflection.h>
#include <tavik_core/utils/string_utils.h>

#include <typlex/declare.h>
#include <typlex/json.h>

#include <atomic>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace tavik::model {

namespace {

// The flat layout of older JSON model files, told apart by a top-level "coordinates" key.
struct BlendingDataDeprecated {
    std::string boneSubset;
    DynamicArray<float> weights;
    DynamicArray<int32_t> indices;
};

// Everything sits at one level here, and LoadDeprecatedJson regroups it: the embedding arrays, for
// example, become the skinning of the visual mesh. The initial values hold for whatever the
// deserialiser does not set.
struct JsonModelDataDeprecated {
    int32_t elementSize = 4;
    DynamicArray<float> coordinates;
    DynamicArray<int32_t> connectivity;
    int32_t visualElementSize = 3;
    DynamicArray<float> visualCoordinates;
    DynamicArray<int32_t> visualConnectivity;
    DynamicArray<float> embeddingWeights;
    DynamicArray<int32_t> embeddingIndices;
    int32_t numSkinNodes = 0;
    DynamicArray<float> weights;
    DynamicArray<int32_t> indices;
    DynamicArray<BlendingDataDeprecated> blendingData;
    int32_t numConstrainedNodes = 0;
    DynamicArray<int32_t> constrainedNodes;
};

}  // namespace

}  // namespace tavik::model

// The old files use snake_case keys that differ from the member names, so such fields are
// registered with an explicit key. TX_Field serves where the two are the same.
TX_BeginStruct(tavik::model::BlendingDataDeprecated, "BlendingDataDeprecated", false)
    ::Typlex::detail::AddFieldOf<TX_Type>(*tx_info, "bone_subset", &TX_Type::boneSubset);
    TX_Field(weights)
    TX_Field(indices)
TX_EndStruct

TX_BeginStruct(tavik::model::JsonModelDataDeprecated, "JsonModelDataDeprecated", false)
    ::Typlex::detail::AddFieldOf<TX_Type>(*tx_info, "element_size", &TX_Type::elementSize);
    TX_Field(coordinates)
    TX_Field(connectivity)
    ::Typlex::detail::AddFieldOf<TX_Type>(*tx_info, "visual_element_size", &TX_Type::visualElementSize);
    ::Typlex::detail::AddFieldOf<TX_Type>(*tx_info, "visual_coordinates", &TX_Type::visualCoordinates);
    ::Typlex::detail::AddFieldOf<TX_Type>(*tx_info, "visual_connectivity", &TX_Type::visualConnectivity);
    ::Typlex::detail::AddFieldOf<TX_Type>(*tx_info, "embedding_weights", &TX_Type::embeddingWeights);
    ::Typlex::detail::AddFieldOf<TX_Type>(*tx_info, "embedding_indices", &TX_Type::embeddingIndices);
    ::Typlex::detail::AddFieldOf<TX_Type>(*tx_info, "num_skin_nodes", &TX_Type::numSkinNodes);
    TX_Field(weights)
    TX_Field(indices)
    ::Typlex::detail::AddFieldOf<TX_Type>(*tx_info, "blending_data", &TX_Type::blendingData);
    ::Typlex::detail::AddFieldOf<TX_Type>(*tx_info, "num_constrained_nodes", &TX_Type::numConstrainedNodes);
    ::Typlex::detail::AddFieldOf<TX_Type>(*tx_info, "constrained_nodes", &TX_Type::constrainedNodes);
TX_EndStruct

namespace tavik::model {

namespace fs = std::filesystem;

namespace {

// Uses the error_code overload, so a failed query does not throw. A status that cannot be
// determined also counts as missing, and SaveModel then tries to create the directory, which
// reports the failure.
bool IsMissing(const fs::path& path) {
    std::error_code ec;
    const fs::file_type type = fs::status(path, ec).type();
    return type == fs::file_type::none || type == fs::file_type::not_found;
}

// Reads the flat layout into a scratch struct, checks it, and only then moves its arrays into the
// model. Finer checks, such as index ranges, are not made here.
void LoadDeprecatedJson(ModelData& data, const picojson::value& json, Error& error) {
    JsonModelDataDeprecated old;
    int issues = 0;
    TyplexTypeTraits<JsonModelDataDeprecated>::GetTypeInfo()->Deserialize(json, &old, Typlex::DeserializeFlags::None, issues);
    if (issues != 0) error.SetFirstError("Failed to parse JSON model file", __FILE__, __LINE__);
    if (old.elementSize != 3 && old.elementSize != 4) error.SetFirstError("Invalid element size.", __FILE__, __LINE__);
    // The element size is a divisor below, so the length checks run only once it is known to be 3
    // or 4. Of several failed checks, the error keeps the first.
    if (error.IsOK()) {
        if (old.connectivity.empty() || old.coordinates.empty())
            error.SetFirstError("Connectivity and coordinates arrays must not be empty.", __FILE__, __LINE__);
        if (static_cast<int32_t>(old.coordinates.size()) % 3 != 0)
            error.SetFirstError("Coordinates array must have 3 values per node.", __FILE__, __LINE__);
        if (static_cast<int32_t>(old.connectivity.size()) % old.elementSize != 0)
            error.SetFirstError("Connectivity array length must be a multiple of the element size.", __FILE__, __LINE__);
    }
    if (!error.IsOK()) return;

    data = ModelData();
    // Counted before the coordinates are moved out, because the skinning width below depends on
    // it.
    const int32_t numNodes = static_cast<int32_t>(old.coordinates.size()) / 3;
    MeshData& mesh = data.mesh.emplace();
    mesh.nodesPerElement = old.elementSize;
    mesh.coordinates = std::move(old.coordinates);
    mesh.connectivity = std::move(old.connectivity);
    if (!old.weights.empty()) {
        SkinningData& skinning = mesh.skinning.emplace();
        // The width is inferred from the lengths: 32 indices over 8 nodes give 4 weights per node.
        // It has to be computed before the indices are moved away.
        skinning.weightsPerNode = static_cast<int32_t>(old.indices.size()) / numNodes;
        skinning.indices = std::move(old.indices);
        skinning.weights = std::move(old.weights);
    }
    if (!old.blendingData.empty()) {
        DynamicArray<BlendingData>& blending = data.blending.emplace();
        blending.reserve(old.blendingData.size());
        for (BlendingDataDeprecated& entry : old.blendingData) {
            blending.emplace_back();
            BlendingData& out = blending.back();
            // The two string types differ in allocator, so the characters are copied, while the
            // arrays below can simply be moved.
            out.sourceShape.assign(entry.boneSubset.begin(), entry.boneSubset.end());
            out.indices = std::move(entry.indices);
            out.weights = std::move(entry.weights);
        }
    }
    if (!old.constrainedNodes.empty()) data.constrainedNodes = std::move(old.constrainedNodes);
    if (!old.visualCoordinates.empty()) {
        MeshData& visual = data.visualMesh.emplace();
        visual.nodesPerElement = 3;
        visual.coordinates = std::move(old.visualCoordinates);
        visual.connectivity = std::move(old.visualConnectivity);
        SkinningData& embedding = visual.skinning.emplace();
        // Four weights per visual node, one for each corner of a tetrahedron, the same form that
        // GenerateVisualMeshEmbedding produces.
        embedding.weightsPerNode = 4;
        embedding.weights = std::move(old.embeddingWeights);
        embedding.indices = std::move(old.embeddingIndices);
    }
}

// Beside the target, so the final rename stays on one file system; unique per process and call.
std::string TemporaryPathBeside(std::string_view path) {
    // Atomic, so threads saving to the same path get different names. For "a.json" in process 42
    // the first call gives "a.json.42.0.tmp" and the next "a.json.42.1.tmp".
    static std::atomic<uint64_t> s_counter{0};
    return Format("%.*s.%d.%llu.tmp", static_cast<int>(path.size()), path.data(), static_cast<int>(getpid()),
                  static_cast<unsigned long long>(s_counter.fetch_add(1)));
}

bool WriteJsonFile(const ModelData& data, const std::string& path) {
    // Exceptions must stop here: one that escaped through SaveThroughTemporary would skip its
    // clean-up and leave the temporary file behind.
    try {
        return Typlex::detail::SaveToJsonFile(&data, *ModelData::GetTypeInfo(), path, true);
    } catch (const std::exception&) {
        // a non-finite number has no JSON form
        return false;
    }
}

// Writes to a temporary file and renames it over `path` only when the write succeeded.
template <typename Write>
void SaveThroughTemporary(std::string_view path, Error& error, const Write& write) {
    const std::string temporary = TemporaryPathBeside(path);
    // The writer reports failure only through the same Error object that was passed in, so a
    // callback has to set that one for the rename to be held back.
    write(temporary);
    std::error_code ec;
    if (error.IsOK()) {
        fs::rename(temporary, fs::path(path), ec);
        if (ec) error.SetFirstError("Failed to save model file.", __FILE__, __LINE__);
    }
    // Also reached when the rename itself failed. The outcome of the removal is ignored, since the
    // writer may have failed before creating the file.
    if (!error.IsOK()) fs::remove(temporary, ec);
}

// The common path of both SaveToFile overloads. HDF5 is written from the view, JSON from an owning
// ModelData. If data is not null it must be the model that view shows, because validation looks at
// the view while the JSON is taken from data.
void SaveModel(const ModelDataView& view, const ModelData* data, std::string_view path, FileFormat format, Error& error) {
    // a file that the loaders would refuse is never written: an invalid model fails with the
    // message of its first failed check, and every valid one saves in both forms
    CheckNoNulInPath(path, "path", error);
    Validate(view, error);
    if (!error.IsOK()) return;
    const fs::path parent = fs::path(path).parent_path();
    // A bare name such as "model.h5" has an empty parent and means the current directory, so there
    // is nothing to create.
    if (!parent.empty() && IsMissing(parent)) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) {
            error.SetFirstError("Failed to create directory path for model file.", __FILE__, __LINE__);
            return;
        }
    }
    if (format == FileFormat::Hdf5) {
        // Has to run before the save, as it inspects the old file that the rename is about to
        // replace.
        WarnIfOverwritingExperimentalDataH5(path);
        SaveThroughTemporary(path, error, [&](const std::string& temporary) { SaveToFileH5(view, temporary, error); });
    } else if (format == FileFormat::Json) {
        // The deep copy is made only when the caller had just a view; otherwise this is an empty
        // placeholder.
        const ModelData copy = data ? ModelData() : ModelData(view);
        const ModelData& source = data ? *data : copy;
        SaveThroughTemporary(path, error, [&](const std::string& temporary) {
            if (!WriteJsonFile(source, temporary)) error.SetFirstError("Failed to save model file.", __FILE__, __LINE__);
        });
    } else {
        error.SetFirstError("Unknown file format", __FILE__, __LINE__);
    }
}

}  // namespace

void LoadFromJsonValue(ModelData& data, const picojson::value& json, Error& error) {
    if (!error.IsOK()) return;
    data = ModelData();
    // The object test must come first, since picojson's contains requires an object. In the
    // current layout the coordinates lie inside "mesh", so finding them at the top level marks an
    // old file.
    if (json.is<picojson::object>() && json.contains("coordinates")) {
        LoadDeprecatedJson(data, json, error);
        return;
    }
    int issues = 0;
    ModelData::GetTypeInfo()->Deserialize(json, &data, Typlex::DeserializeFlags::None, issues);
    // A single issue fails the load, though the fields read so far stay in data.
    if (issues != 0) error.SetFirstError("Failed to load model file.", __FILE__, __LINE__);
}

// The extension alone selects the reader, and any name without a listed extension is parsed as
// JSON. The result is neither corrected nor validated, which LoadFromFile adds.
ModelData LoadFromFileUnchecked(std::string_view path, Error& error) {
    ModelData data;
    if (!CheckNoNulInPath(path, "path", error)) return data;
    if (path.size() >= 3 && path.ends_with(".h5")) {
        LoadFromFileUncheckedH5(data, path, error);
    } else if (EndsWithCaseInsensitive(path, ".obj")) {
        LoadObjFromFile(data, path, error);
    } else if (EndsWithCaseInsensitive(path, ".stl")) {
        LoadStlFromFile(data, path, error);
    } else if (EndsWithCaseInsensitive(path, ".ply")) {
        LoadPlyFromFile(data, path, error);
    } else if (EndsWithCaseInsensitive(path, ".off")) {
        LoadOffFromFile(data, path, error);
    } else {
        const picojson::value json = ParseJsonFromFile(path, error);
        // If parsing failed, the error is already set and this call returns at once.
        LoadFromJsonValue(data, json, error);
    }
    return data;
}

ModelData LoadFromBytesUnchecked(Span<const char> bytes, MeshFileType type, Error& error) {
    if (bytes.empty()) error.SetFirstError("Zero byte file data", __FILE__, __LINE__);
    ModelData data;
    if (!error.IsOK()) return data;
    switch (type) {
        case MeshFileType::Native:
            // Native covers both of our own formats, and with no file name to go by the content
            // tells them apart.
            if (hdf5::LooksLikeHDF5(bytes)) {
                LoadFromBytesUncheckedH5(data, bytes, error);
            } else {
                const picojson::value json = ParseJsonFromString(bytes, error);
                // Named so that it lives to the end of this branch and spans the deserialisation;
                // an unnamed temporary would be gone before the next line.
                const Typlex::detail::JsonMemoryBound bound(bytes.size());
                LoadFromJsonValue(data, json, error);
            }
            break;
        case MeshFileType::Ply: LoadPlyFromBytes(data, bytes, error); break;
        case MeshFileType::Off: LoadOffFromBytes(data, bytes, error); break;
        case MeshFileType::Stl: LoadStlFromBytes(data, bytes, error); break;
        case MeshFileType::Obj: LoadObjFromBytes(data, bytes, error); break;
        default: error.SetFirstError("Invalid MeshFileType", __FILE__, __LINE__); break;
    }
    return data;
}

ModelData LoadFromFile(std::string_view path, Error& error) {
    ModelData data = LoadFromFileUnchecked(path, error);
    // Correction comes before validation, so the checks judge the data as the caller will receive
    // it.
    AutoCorrect(data, error);
    Validate(ModelDataView(data), error);
    return data;
}

ModelData LoadFromBytes(Span<const char> bytes, MeshFileType type, Error& error) {
    ModelData data = LoadFromBytesUnchecked(bytes, type, error);
    AutoCorrect(data, error);
    Validate(ModelDataView(data), error);
    return data;
}

void SaveToFile(const ModelData& data, std::string_view path, FileFormat format, Error& error) {
    if (!error.IsOK()) return;
    SaveModel(ModelDataView(data), &data, path, format, error);
}

void SaveToFile(const ModelDataView& data, std::string_view path, FileFormat format, Error& error) {
    // With no owning model at hand, null makes SaveModel build one if the format is JSON.
    SaveModel(data, nullptr, path, format, error);
}

// Unlike SaveToFile, this does not validate the model. On failure, such as a non-finite number,
// the error is set and the returned text is empty.
DynamicString SaveToJsonString(const ModelData& data, Error& error) {
    DynamicString text{StlAllocator<char>(GetDefaultAllocator())};
    if (!error.IsOK()) return text;
    try {
        const std::string json = Typlex::detail::SaveToJsonString(&data, *ModelData::GetTypeInfo(), true);
        text.assign(json.begin(), json.end());
    } catch (const std::exception&) {
        error.SetFirstError("Failed to save model file.", __FILE__, __LINE__);
    }
    return text;
}

}  // namespace tavik::model
