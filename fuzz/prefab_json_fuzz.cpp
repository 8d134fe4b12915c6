// Scene descriptions as the prefab import reads them. Input: the JSON text of a description.
// Whatever reads must save, and the saved text must read back to the same text; references whose
// paths are plain file names are then followed into a folder of fixed descriptions (a cycle, a
// diamond, a malformed file, a file with an unknown key, a chain of files that each name the next
// twice), which must end in success or a reported error; a loaded tree then meets the bound of
// what one instantiation makes, as AddToScene checks it before creating anything.
#include "fuzz_records.h"

#include <tavik/prefab_import.h>

#include <prefab/tavik_prefab_load.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

using namespace tavik::fuzz;

namespace {

// The nested files, written once per process into a folder of its own, removed at exit: two runs at
// once must not rewrite each other's files.
struct OwnFolder {
    std::string path;
    ~OwnFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const std::string& NestedFolder() {
    static const OwnFolder s_folder{[] {
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() / ("tavik_fuzz_prefab_json_" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        const std::pair<const char*, const char*> files[] = {
            {"a.json", R"({"prefabs": [{"name": "x", "path": "b.json"}, {"path": "./b.json", "scale": 2}]})"},
            {"b.json", R"({"prefabs": [{"path": "leaf.json"}, {"path": "leaf.json"}, {"path": "c.json"}]})"},
            {"c.json", R"({"prefabs": [{"path": "a.json"}]})"},
            {"leaf.json", R"({"actors": {"rigid": [{"name": "r", "shape": "box.obj"}]}})"},
            {"unknown.json", R"({"actors": {"rigid": [{"name": "r", "shape": "box.obj"}]}, "extra": 1})"},
            {"bad.json", R"({"prefabs": [)"},
        };
        for (const auto& [name, text] : files) std::ofstream(folder / name, std::ios::trunc) << text;
        // chain0.json makes 2^21 actors and about as many instances: beyond the bound
        constexpr int kChain = 21;
        for (int i = 0; i < kChain; ++i) {
            const std::string next = R"({"path": "chain)" + std::to_string(i + 1) + R"(.json"})";
            std::ofstream(folder / ("chain" + std::to_string(i) + ".json"), std::ios::trunc)
                << R"({"prefabs": [)" << next << "," << next << "]}";
        }
        std::ofstream(folder / ("chain" + std::to_string(kChain) + ".json"), std::ios::trunc) << files[3].second;
        return folder.string();
    }()};
    return s_folder.path;
}

// Only plain names: the nested stage then stays inside the folder of fixed files.
bool PlainName(std::string_view path) {
    for (char c : path)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_')) return false;
    return path != "." && path != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    tavik::Error error;
    tavik::prefab::ScenePrefab prefab = tavik::prefab::ShallowLoadFromJsonString(text, error);
    if (!error.IsOK()) return 0;
    const tavik::DynamicString saved = tavik::prefab::SaveToJsonString(prefab, error);
    // a number beyond float is refused as it is read, and an infinity is written as "inf"
    Require(error.IsOK(), "a description that reads does not save");
    const tavik::prefab::ScenePrefab again = tavik::prefab::ShallowLoadFromJsonString(saved, error);
    Require(error.IsOK(), "a saved description does not read back");
    Require(tavik::prefab::SaveToJsonString(again, error) == saved, "a saved description reads back to other text");

    for (const tavik::prefab::PrefabReference& reference : prefab.prefabs)
        if (!PlainName(reference.path)) return 0;
    tavik::prefab::LoadNestedPrefabs(prefab, NestedFolder(), error);
    if (!error.IsOK()) return 0;
    const int64_t count = tavik::prefab::detail::CountInstantiatedObjects(prefab);
    Require(count >= 0 && count <= tavik::prefab::kMaxInstantiatedObjects + 1, "the object count leaves its range");
    Require(tavik::prefab::detail::CheckInstantiationBound(prefab, error) ==
                (count <= tavik::prefab::kMaxInstantiatedObjects),
            "the bound check disagrees with the count");
    return 0;
}
