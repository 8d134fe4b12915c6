// Writes the seed corpora of the fuzz targets with the library's own writers, and the hostile
// inputs of the failures the targets once found as regression seeds:
//   tavik_fuzz_seeds <corpus folder>   (fuzz/corpus; each target's seeds go to a folder of its name)
#include "capture_scene.h"
#include "fuzz_records.h"

#include <tavik_core/geometry/model_utils.h>
#include <tavik_core/net/debugger_protocol.h>
#include <tavik_core/net/server_info.h>
#include <tavik_core/utils/file_utils.h>
#include <tavik_core/utils/hdf5_utils.h>

#include <typlex/json.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

using namespace tavik::fuzz;

namespace {

using Bytes = std::vector<uint8_t>;

std::filesystem::path g_root;

void WriteSeed(const char* target, const std::string& name, const Bytes& bytes) {
    const std::filesystem::path folder = g_root / target;
    std::filesystem::create_directories(folder);
    std::ofstream file(folder / name, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes Prefixed(std::initializer_list<uint8_t> head, const Bytes& tail) {
    Bytes bytes(head);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

Bytes TextBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

void AppendCount(Bytes& bytes, uint64_t count) {
    uint8_t raw[8];
    std::memcpy(raw, &count, sizeof(count));
    bytes.insert(bytes.end(), raw, raw + sizeof(raw));
}

// `bytes` cut at `at`, then a forged count and one byte: far more elements than bytes
Bytes ForgedCount(const Bytes& bytes, size_t at, uint64_t count) {
    Bytes forged(bytes.begin(), bytes.begin() + std::ptrdiff_t(at));
    AppendCount(forged, count);
    forged.push_back(0);
    return forged;
}

size_t RecordIndex(std::string_view name) {
    const auto records = Records();
    for (size_t i = 0; i < records.size(); ++i)
        if (name == records[i].name) return i;
    std::fprintf(stderr, "no record %s\n", name.data());
    std::exit(1);
}

void WriteRecordSeeds() {
    const auto records = Records();
    for (size_t i = 0; i < records.size(); ++i) {
        const Typlex::TypeInfo& type = *records[i].typeInfo();
        const Object object = NewObject(type);
        const Bytes bytes = ToBytes(type, object.get());
        const std::string name = records[i].name;
        WriteSeed("record_bytes", name, Prefixed({uint8_t(i), 0}, bytes));
        WriteSeed("record_bytes", name + "-unknown-end", Prefixed({uint8_t(i), 1}, bytes));
        const std::string json = Typlex::detail::SaveToJsonString(object.get(), type, false);
        WriteSeed("record_json", name, Prefixed({uint8_t(i), 3}, TextBytes(json)));
    }

    // the container record's counts of matrices, pairs and JSON values sit after 34, 42 and 50
    // bytes of a default record; 2^30 elements of each in 9 bytes
    const uint8_t containers = uint8_t(RecordIndex("Containers"));
    const Typlex::TypeInfo& type = *records[containers].typeInfo();
    const Bytes empty = ToBytes(type, NewObject(type).get());
    const struct {
        const char* name;
        size_t at;
    } counts[] = {{"matrices", 34}, {"pairs", 42}, {"json-values", 50}};
    for (const auto& c : counts) {
        const Bytes forged = ForgedCount(empty, c.at, uint64_t(1) << 30);
        WriteSeed("record_bytes", std::string("hostile-") + c.name + "-2p30", Prefixed({containers, 0}, forged));
        WriteSeed("record_bytes", std::string("hostile-") + c.name + "-2p30-unknown-end",
                  Prefixed({containers, 1}, forged));
        // within the ceiling of a source without a known end, but many times that in memory
        WriteSeed("record_bytes", std::string("hostile-") + c.name + "-2p22-unknown-end",
                  Prefixed({containers, 1}, ForgedCount(empty, c.at, uint64_t(1) << 22)));
    }
    // a memcpy-safe block of the container record: a count of one, an int32 id, then its bool as 2
    Bytes flag(empty.begin(), empty.begin() + 58);
    AppendCount(flag, 1);
    for (const uint8_t byte : {7, 0, 0, 0, 2, 0, 0, 0}) flag.push_back(byte);
    flag.insert(flag.end(), empty.begin() + 66, empty.end());
    WriteSeed("record_bytes", "hostile-raw-bool-2", Prefixed({containers, 0}, flag));
    // the first flag of the raw recording settings as 2
    const uint8_t recording = uint8_t(RecordIndex("RecordingParams"));
    Bytes settings = ToBytes(*records[recording].typeInfo(), NewObject(*records[recording].typeInfo()).get());
    settings[0] = 2;
    WriteSeed("record_bytes", "hostile-recording-bool-2", Prefixed({recording, 0}, settings));

    const struct {
        const char* name;
        const char* json;
    } texts[] = {
        {"double-overflow", R"({"extra":1e999,"scale":-1e999})"},
        {"float-overflow", R"({"scale":1e39})"},
        {"int32-wrap", R"({"flags":[{"id":4294967297,"enabled":true}]})"},
        {"uint16-wrap", R"({"port":65536})"},
        {"enum-wrap", R"({"mode":"4294967297"})"},
        {"key-overflow", R"({"bits":{"1e999":[true]}})"},
    };
    for (const auto& t : texts)
        WriteSeed("record_json", std::string("hostile-") + t.name, Prefixed({containers, 3}, TextBytes(t.json)));
    // infinities in their written form, as the solver settings take them
    const uint8_t solver = uint8_t(RecordIndex("SolverParams"));
    WriteSeed("record_json", "SolverParams-infinite-div-tol",
              Prefixed({solver, 3}, TextBytes(R"({"nonLinearSolver":{"absDivTol":"inf","relDivTol":"inf"},)"
                                              R"("linearSolver":{"relDivTol":"-inf","absTol":"inf"}})")));
}

void WriteMessageSeeds() {
    for (const RecordEntry& entry : DebuggerMessages()) {
        const Typlex::TypeInfo& type = *entry.typeInfo();
        Bytes payload;
        AppendCount(payload, type.typeId);
        const Bytes form = ToBytes(type, NewObject(type).get());
        payload.insert(payload.end(), form.begin(), form.end());
        WriteSeed("debugger_message", entry.name, Prefixed({0}, payload));
        WriteSeed("debugger_message", std::string(entry.name) + "-unknown-end", Prefixed({2}, payload));
    }
    // a sync reply whose mesh data counts 2^40 coordinates: request id, scene, an empty error,
    // no actors (25 bytes), mesh data present, the count and one byte: 35 bytes
    const Typlex::TypeInfo& reply = *tavik::dbg::protocol::SceneSyncReply::GetTypeInfo();
    const Bytes form = ToBytes(reply, NewObject(reply).get());
    Bytes hostile(form.begin(), form.begin() + 25);
    hostile.push_back(1);
    AppendCount(hostile, uint64_t(1) << 40);
    hostile.push_back(0);
    Bytes payload;
    AppendCount(payload, reply.typeId);
    payload.insert(payload.end(), hostile.begin(), hostile.end());
    WriteSeed("debugger_message", "hostile-mesh-count", Prefixed({0}, payload));
    WriteSeed("debugger_message", "hostile-mesh-count-unknown-end", Prefixed({2}, payload));

    // a welcome message without scene handles whose names count 2^23 (within the ceiling of a
    // source without a known end, 320 MiB of strings in memory) and one byte: 17 bytes
    const Typlex::TypeInfo& welcome = *tavik::dbg::protocol::WelcomeMessage::GetTypeInfo();
    Bytes names;
    AppendCount(names, welcome.typeId);
    AppendCount(names, 0);
    AppendCount(names, uint64_t(1) << 23);
    names.push_back(0);
    WriteSeed("debugger_message", "hostile-scene-names-unknown-end", Prefixed({2}, names));

    tavik::net::ServerInfo info;
    info.label = "tavik";
    info.address = "127.0.0.1";
    info.port = 4711;
    const std::string json = Typlex::detail::SaveToJsonString(&info, *tavik::net::ServerInfo::GetTypeInfo(), false);
    WriteSeed("debugger_message", "ServerInfo", Prefixed({1}, TextBytes(json)));
    WriteSeed("debugger_message", "hostile-server-info-overflow", Prefixed({1}, TextBytes(R"({"port":1e999})")));
}

void WriteTextSeeds() {
    const struct {
        const char* name;
        uint8_t mode;
        const char* text;
    } texts[] = {
        {"split", 0, ",; a,b;;c, d"},
        {"split-keep-empty", 1, ",;,a,,b;"},
        {"trim", 2, " \t\r\n value \v\f"},
        {"tokenize", 3, "step 'a b' \"c \\\"d\\\" \\t\" \\q"},
        {"numbers", 4, "[1, -1, 4294967297, 1e39, 2.5e-3]"},
        {"number-overflow", 4, "1e999"},
        {"enum-digits", 4, "\"4294967297\""},
        {"json-document", 4, "{\"a\": [1, -2, 3.25, true, false, null], \"b\": {\"c\": \"t\\\"x\", \"d\": 1e-3}, \"e\": 7}"},
    };
    for (const auto& t : texts) WriteSeed("text", t.name, Prefixed({t.mode}, TextBytes(t.text)));
}

// `blob` (of format version 2) marked as of format `version`, its make-up dropped for version 0.
Bytes InFormatVersion(Bytes blob, uint32_t version) {
    // the make-up: "tmku", its count, its digest and 40 bytes an actor, before "tzen"
    const char tag[4] = {'t', 'm', 'k', 'u'};
    if (version == 0) blob.erase(std::find_end(blob.begin(), blob.end(), tag, tag + 4), blob.end() - 4);
    std::memcpy(blob.data() + 12, &version, sizeof(version));
    const uint64_t dataSize = blob.size() - 24;
    std::memcpy(blob.data() + 16, &dataSize, sizeof(dataSize));
    return blob;
}

// Real captures of the fuzzed scene: as made, after more steps, and truncated; the first also in
// the form of format version 0 (before blobs carried the actors' make-up) and marked with a later
// version than the reader's.
void WriteCaptureSeeds() {
    tavik::fuzz::CaptureScene scene;
    const Bytes made = scene.Capture();
    WriteSeed("capture_blob", "two-cubes", made);
    WriteSeed("capture_blob", "two-cubes-version-0", InFormatVersion(made, 0));
    WriteSeed("capture_blob", "two-cubes-later-version", InFormatVersion(made, 3));
    scene.Step();
    WriteSeed("capture_blob", "two-cubes-stepped", scene.Capture());
    WriteSeed("capture_blob", "two-cubes-truncated", Bytes(made.begin(), made.end() - 1));
}

// Scene descriptions: every section, nested references into the target's fixed files (a cycle
// and a diamond), and texts the reader refuses.
void WritePrefabSeeds() {
    const struct {
        const char* name;
        const char* text;
    } texts[] = {
        {"empty", "{}"},
        {"nulls", R"({"_comment": null, "contactFilter": null})"},
        {"actors", R"({"actors": {"rigid": [{"name": "a", "shape": "box.obj", "scale": [1, 2, 3], "mass": 2,
            "rotation": [0, 0, 0.6, 0.8]}], "soft": [{"shape": "tet.json", "colliderType": "sdf"}],
            "articulated": [{"name": "arm", "links": [{"name": "l"}], "joints": [{"type": "Revolute",
            "axis": [0, 0, 1], "minLimit": [-1, -1, -1]}], "skin": {"shape": "skin.obj"}}]}})"},
        {"constraints", R"({"constraints": {"rigidSphericalJoint": [{"actorA": "a", "actorB": "b"}],
            "rigidPrismaticJoint": [{"actorA": "a", "actorB": "b", "freeAxis": [1, 0, 0], "max": 1}],
            "jointRotationRange": [{"actorA": "a", "actorB": "b", "refFrameRotVec": [0, 0, 3]}]},
            "controllers": [{"articulatedActor": "arm", "jointTracking": [{"stiffness": 1}]}]})"},
        {"scene-filter", R"({"scene": {"gravity": [0, 0, -9.8], "solver": {"nonLinearSolver": {"maxIter": 4}}},
            "contactFilter": {"layerContactSymmetric": [{"layers": ["a", "b"]}],
            "actorContactAsymmetric": [{"actors": ["a", "b"], "includeNestedActors": false}]}})"},
        {"nested", R"({"prefabs": [{"name": "n", "path": "a.json", "scale": 0.5, "rotation": [1, 0, 0, 0]},
            {"path": "leaf.json"}, {"path": "leaf.json"}]})"},
        {"nested-bad", R"({"prefabs": [{"path": "bad.json"}, {"path": "missing.json"}]})"},
        {"doubling-chain", R"({"prefabs": [{"name": "c", "path": "chain0.json"}]})"},
        {"unknown-key", R"({"actors": {"rigid": [{"worldFromLocal": {}}]}})"},
        {"wrong-types", R"({"prefabs": [{"scale": "big", "rotation": [0, 0, 1]}], "actors": []})"},
        {"huge-number", R"({"prefabs": [{"scale": 1e39}]})"},
        // an empty path names the folder itself, which opens as a file and then fails to read
        {"empty-path", R"({"prefabs": [{"path": ""}]})"},
        // the form of an infinity: the divergence bounds that turn their tests off, and the strings
        // that are no infinity
        {"infinite-div-tol", R"({"scene": {"solver": {"nonLinearSolver": {"absDivTol": "inf", "relDivTol": "inf"},
            "linearSolver": {"relDivTol": "inf"}}}})"},
        {"negative-infinity", R"({"prefabs": [{"translation": [0, "-inf", 0]}]})"},
        {"not-infinity", R"({"prefabs": [{"scale": "Infinity", "translation": ["nan", 0, 0]}]})"},
    };
    for (const auto& t : texts) WriteSeed("prefab_json", t.name, TextBytes(t.text));
}

// JSON every reader of JSON text refuses, for each target that reads JSON with the target's own
// head: nesting twenty times past the limit (objects, arrays and both, which once overflowed the
// stack or quoted the whole input), a key given twice, a second value and an enumeration integer
// that names no item (as the axes of a coordinate space, where one is read).
void WriteHostileJsonSeeds() {
    constexpr int kDepth = 20 * Typlex::detail::kJsonMaxDepth;
    std::string objects, arrays, mixed, mixedEnd;
    for (int i = 0; i < kDepth; ++i) {
        objects += R"({"mesh":)";
        mixed += i % 2 == 0 ? R"({"actors":)" : "[";
        mixedEnd += i % 2 == 0 ? '}' : ']';
    }
    objects += "1" + std::string(size_t(kDepth), '}');
    arrays = std::string(size_t(kDepth), '[') + std::string(size_t(kDepth), ']');
    mixed += "null" + std::string(mixedEnd.rbegin(), mixedEnd.rend());
    const std::pair<const char*, std::string> texts[] = {
        {"deep-objects", objects},
        {"deep-arrays", arrays},
        {"deep-mixed", mixed},
        {"duplicate-key", R"({"axes": "FLU", "axes": "RUB", "unitsPerMeter": 1})"},
        {"two-values", R"({"axes": "FLU"} {"axes": "RUB"})"},
        {"enum-integer", R"({"axes": 1, "unitsPerMeter": 1})"},
    };
    const uint8_t space = uint8_t(RecordIndex("CoordinateSpace"));
    for (const auto& [name, text] : texts) {
        const std::string seed = std::string("hostile-") + name;
        WriteSeed("record_json", seed, Prefixed({space, 3}, TextBytes(text)));
        WriteSeed("prefab_json", seed, TextBytes(text));
        WriteSeed("model_file", seed, TextBytes(text));
        WriteSeed("text", seed, Prefixed({4}, TextBytes(text)));
        WriteSeed("debugger_message", std::string("ServerInfo-") + seed, Prefixed({1}, TextBytes(text)));
        WriteSeed("net_link", std::string("discovery-") + seed, Prefixed({2, 'T', 'A', 'V', 'K'}, TextBytes(text)));
    }
}

Bytes FileBytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The model files' JSON seeds that load, as the model writer saves them in HDF5, and images whose
// mesh coordinates declare far more data than they hold (datasets made but never written).
void WriteModelHdf5Seeds() {
    tavik::Error made;
    const tavik::TempFileCleanup scratchFile = tavik::CreateTempFile("fuzz_seeds", ".h5", made);
    if (!made.IsOK()) {
        std::fprintf(stderr, "%s\n", made.message);
        std::exit(1);
    }
    const std::filesystem::path& scratch = scratchFile.GetPath();
    std::vector<std::filesystem::path> jsonSeeds;
    for (const auto& entry : std::filesystem::directory_iterator(g_root / "model_file")) jsonSeeds.push_back(entry.path());
    std::sort(jsonSeeds.begin(), jsonSeeds.end());
    for (const std::filesystem::path& path : jsonSeeds) {
        const Bytes json = FileBytes(path);
        tavik::Error error;
        const tavik::ModelData model = tavik::model::LoadFromBytes(
            tavik::Span<const char>(reinterpret_cast<const char*>(json.data()), json.size()), tavik::MeshFileType::Native,
            error);
        if (!error.IsOK()) continue;
        tavik::model::SaveToFile(model, scratch.string(), tavik::FileFormat::Hdf5, error);
        if (error.IsOK()) WriteSeed("model_hdf5", path.filename().string(), FileBytes(scratch));
    }
    // an image whose mesh coordinates are `dims` of `type`, made but never written; chunked, so
    // that the library takes any extent
    const auto unwritten = [&](const char* name, hsize_t rows, hid_t type, bool chunked) {
        {
            std::lock_guard lock(tavik::hdf5::GetMutex());
            const hid_t file = H5Fcreate(scratch.string().c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
            const hid_t mesh = H5Gcreate2(file, "mesh", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
            const hsize_t dims[2] = {rows, 3}, chunk[2] = {1, 3};
            const hid_t space = H5Screate_simple(2, dims, nullptr);
            const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
            if (chunked) H5Pset_chunk(dcpl, 2, chunk);
            H5Dclose(H5Dcreate2(mesh, "coordinates", type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT));
            H5Pclose(dcpl);
            H5Sclose(space);
            H5Gclose(mesh);
            H5Fclose(file);
        }
        WriteSeed("model_hdf5", name, FileBytes(scratch));
    };
    unwritten("hostile-unwritten-coordinates-2p26", hsize_t{1} << 26, H5T_NATIVE_FLOAT, false);
    // 2^59 x 3 elements of 16 bytes: more bytes than a 64-bit count holds, not so in 4-byte floats
    unwritten("hostile-unwritten-coordinates-2p59-16-bytes", hsize_t{1} << 59, H5T_NATIVE_LDOUBLE, true);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    g_root = argv[1];
    WriteRecordSeeds();
    WriteMessageSeeds();
    WriteTextSeeds();
    WriteCaptureSeeds();
    WritePrefabSeeds();
    WriteHostileJsonSeeds();
    WriteModelHdf5Seeds();
    return 0;
}
