// Reading and writing scene descriptions: the shallow reads of one document, the nested stage
// that reads every referenced description file, the composite loads and the saves.
#include <tavik/prefab_import.h>

#include <tavik_core/utils/file_utils.h>
#include <tavik_core/utils/log.h>
#include <tavik_core/utils/reflection.h>
#include <typlex/json.h>
#include <typlex/json_trace.h>
#include <typlex/json_value.h>

#include "prefab/tavik_prefab_load.h"
#include "prefab/tavik_prefab_paths.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tavik::prefab {

static_assert(kMaxNestingDepth == 32, "the depth message names the bound");
static_assert(kMaxInstantiatedObjects == 1048576, "the count message names the bound");

namespace {

const Typlex::TypeInfo& PrefabType() { return *ScenePrefab::GetTypeInfo(); }

// Pops the last entry of a stack when the visit that pushed it ends, however it ends.
template <typename T>
struct StackEntry {
    StackEntry(std::vector<T>& stack, T value) : _stack(stack) { _stack.push_back(std::move(value)); }
    ~StackEntry() { _stack.pop_back(); }
    StackEntry(const StackEntry&) = delete;
    StackEntry& operator=(const StackEntry&) = delete;

private:
    std::vector<T>& _stack;
};

// One nested stage over a tree. A file is read once per stage, and a nested tree loaded once per
// file, folder of "./" paths and scale product: a description that references one file many
// times over many levels (a diamond) costs one read per file, not one per path through the tree.
class NestedStage {
public:
    NestedStage(std::string_view basePath, detail::LoadMode mode) : _basePath(basePath), _mode(mode) {}

    void Visit(ScenePrefab& prefab, float scaleProduct, Error& error) {
        if (std::find(_visitStack.begin(), _visitStack.end(), &prefab) != _visitStack.end()) {
            error.SetFirstError(detail::kSelfReferenceMessage, __FILE__, __LINE__);
            return;
        }
        if (int(_visitStack.size()) > kMaxNestingDepth) {
            error.SetFirstError(detail::kTooDeepMessage, __FILE__, __LINE__);
            return;
        }
        const StackEntry<const ScenePrefab*> visiting(_visitStack, &prefab);
        const std::string_view sourcePath = prefab.sourcePath ? std::string_view(*prefab.sourcePath) : "";
        for (PrefabReference& reference : prefab.prefabs) {
            if (!error.IsOK()) return;
            VisitReference(reference, sourcePath, scaleProduct * reference.scale, error);
        }
    }

private:
    void VisitReference(PrefabReference& reference, std::string_view sourcePath, float scaleProduct, Error& error) {
        const DynamicString fullPath = GetPrefabFullPath(reference.path, _basePath, sourcePath);
        // an empty path takes no part in the cycle check nor in sharing; its read fails or not alone
        std::string normalized;
        if (!reference.path.empty()) {
            normalized = detail::NormalizedPath(fullPath);
            if (std::find(_pathStack.begin(), _pathStack.end(), normalized) != _pathStack.end()) {
                error.SetFirstError(detail::kSelfReferenceMessage, __FILE__, __LINE__);
                return;
            }
        }
        const StackEntry<std::string> entering(_pathStack, normalized);
        if (_mode == detail::LoadMode::MissingOnly && reference.loadedPrefab) {
            // a tree met again through another path is complete already, unless it is a loop
            ScenePrefab* nested = reference.loadedPrefab.get();
            if (std::find(_visitStack.begin(), _visitStack.end(), nested) != _visitStack.end() ||
                _visited.insert(nested).second)
                Visit(*nested, scaleProduct, error);
            return;
        }
        const std::string treeKey = normalized.empty() ? std::string() : TreeKey(normalized, fullPath, scaleProduct);
        if (!treeKey.empty()) {
            if (const auto it = _trees.find(treeKey); it != _trees.end()) {
                reference.loadedPrefab = it->second;
                return;
            }
        }
        std::shared_ptr<ScenePrefab> nested = Read(fullPath, normalized, error);
        reference.loadedPrefab = nested;
        if (!nested) return;
        Visit(*nested, scaleProduct, error);
        if (error.IsOK() && !treeKey.empty()) _trees.emplace(treeKey, std::move(nested));
    }

    // The file's description as the shallow file read gives it, its source path as spelt here.
    std::shared_ptr<ScenePrefab> Read(const DynamicString& fullPath, const std::string& normalized, Error& error) {
        if (!normalized.empty()) {
            if (const auto it = _reads.find(normalized); it != _reads.end()) {
                auto copy = std::make_shared<ScenePrefab>(it->second);
                copy->sourcePath = fullPath;
                return copy;
            }
        }
        auto nested = std::make_shared<ScenePrefab>(ShallowLoadFromFile(fullPath, error));
        if (!error.IsOK()) return nullptr;
        if (!normalized.empty()) _reads.emplace(normalized, *nested);
        return nested;
    }

    // "./" paths inside resolve against the folder the file was reached through, which a link
    // may make differ between spellings of one file.
    static std::string TreeKey(const std::string& normalized, const DynamicString& fullPath, float scaleProduct) {
        uint32_t scaleBits;
        std::memcpy(&scaleBits, &scaleProduct, sizeof(scaleBits));
        const std::string folder =
            detail::NormalizedPath(std::filesystem::path(std::string_view(fullPath)).parent_path().string());
        return normalized + '\n' + folder + '\n' + std::to_string(scaleBits);
    }

    std::string_view _basePath;
    detail::LoadMode _mode;
    std::vector<const ScenePrefab*> _visitStack;
    std::vector<std::string> _pathStack;
    std::unordered_map<std::string, std::shared_ptr<ScenePrefab>> _trees;
    std::unordered_map<std::string, ScenePrefab> _reads;
    std::unordered_set<const ScenePrefab*> _visited;
};


// "record <place> (<type>), key "<key>": <detail>." for the first problem of a read.
std::string DescribeProblem(const Typlex::detail::JsonReadProblem& problem) {
    std::string text = "record ";
    text += problem.place.empty() ? problem.record : problem.place + " (" + problem.record + ")";
    if (!problem.key.empty()) text += ", key \"" + problem.key + "\"";
    return text + ": " + problem.detail + ".";
}

// The first record of a list whose required shape path is empty, as a read problem.
template <typename Records>
bool FindMissingShape(const Records& records, const std::string& place, const char* record,
                      Typlex::detail::JsonReadProblem& problem) {
    for (size_t i = 0; i < records.size(); ++i) {
        if (!records[i].shape.empty()) continue;
        problem = {place + "[" + std::to_string(i) + "]", record, "shape",
                   "the path of the shape's model file is required"};
        return true;
    }
    return false;
}

bool FindMissingValue(const ScenePrefab& prefab, Typlex::detail::JsonReadProblem& problem) {
    const ActorLists& actors = prefab.actors;
    if (FindMissingShape(actors.rigid, "actors.rigid", "tavik::prefab::RigidActorPrefab", problem) ||
        FindMissingShape(actors.soft, "actors.soft", "tavik::prefab::SoftActorPrefab", problem))
        return true;
    for (size_t i = 0; i < actors.softSkinned.size(); ++i)
        if (FindMissingShape(actors.softSkinned[i].softParams, "actors.softSkinned[" + std::to_string(i) + "].softParams",
                             "tavik::prefab::SoftActorPrefab", problem))
            return true;
    return false;
}

// The description of one JSON document, shared by the string and the file read so that both
// refuse the same things: malformed text, a key no record has, a value of the wrong type or
// size, an unknown name, a required value missing. The message begins with `source`.
ScenePrefab ReadDescription(std::string_view json, const std::string& source, Error& error) {
    if (!error.IsOK()) return ScenePrefab();
    ScenePrefab prefab;
    picojson::value document;
    const std::string parseError = Typlex::detail::ParseJson(json, document);
    if (!parseError.empty()) {
        error.SetFirstError(source + ": malformed JSON: " + parseError, __FILE__, __LINE__);
        return ScenePrefab();
    }
    Typlex::detail::JsonReadTrace trace(PrefabType());
    int issues = 0;
    {
        const Typlex::detail::JsonMemoryBound bound(json.size());
        PrefabType().Deserialize(document, &prefab, Typlex::DeserializeFlags::ReportUnknownFields, issues);
    }
    Typlex::detail::JsonReadProblem missing;
    if (issues > 0 || trace.HasProblem() || FindMissingValue(prefab, missing)) {
        const Typlex::detail::JsonReadProblem& problem = trace.HasProblem() ? trace.Problem() : missing;
        error.SetFirstError(source + ": " + (problem.record.empty() ? std::string("the document could not be read")
                                                                    : DescribeProblem(problem)),
                            __FILE__, __LINE__);
        return ScenePrefab();
    }
    return prefab;
}

}  // namespace

namespace detail {

void LoadNestedStage(ScenePrefab& prefab, std::string_view basePath, LoadMode mode, Error& error) {
    if (!CheckNoNulInPath(basePath, "basePath", error)) return;
    NestedStage(basePath, mode).Visit(prefab, 1.0f, error);
}

ScenePrefab LoadFromFileScaled(std::string_view path, std::string_view basePath, Context* context, float scale,
                               Error& error) {
    ScenePrefab prefab = ShallowLoadFromFile(path, error);
    LoadNestedStage(prefab, basePath, LoadMode::All, error);
    LoadShapeStage(prefab, basePath, context, LoadMode::All, scale, error);
    if (!error.IsOK()) return ScenePrefab();
    return prefab;
}

}  // namespace detail

ScenePrefab ShallowLoadFromJsonString(std::string_view json, Error& error) {
    return ReadDescription(json, "Failed to parse prefab from JSON string", error);
}

ScenePrefab ShallowLoadFromFile(std::string_view path, Error& error) {
    if (!CheckNoNulInPath(path, "path", error)) return ScenePrefab();
    Error readError;
    const std::string text = ReadFileString(std::filesystem::path(path), readError);
    if (!readError.IsOK()) {
        TAVIK_LOG(LogChannel::Error, "Failed to open JSON file for reading: %.*s (%s)", int(path.size()), path.data(),
                  readError.message);
        error.SetFirstError("Failed to open prefab file for reading. See log (above) for details.", __FILE__,
                            __LINE__);
        return ScenePrefab();
    }
    ScenePrefab prefab =
        ReadDescription(text, "Failed to parse prefab file \"" + std::string(path) + "\"", error);
    if (error.IsOK()) prefab.sourcePath = DynamicString(path);
    return prefab;
}

void LoadNestedPrefabs(ScenePrefab& prefab, std::string_view basePath, Error& error) {
    detail::LoadNestedStage(prefab, basePath, detail::LoadMode::All, error);
}

void LoadShapes(ScenePrefab& prefab, std::string_view basePath, Context* context, Error& error) {
    detail::LoadShapeStage(prefab, basePath, context, detail::LoadMode::All, 1.0f, error);
}

void EnsureFullyLoaded(ScenePrefab& prefab, std::string_view basePath, Context* context, Error& error) {
    detail::LoadNestedStage(prefab, basePath, detail::LoadMode::MissingOnly, error);
    detail::LoadShapeStage(prefab, basePath, context, detail::LoadMode::MissingOnly, 1.0f, error);
}

ScenePrefab LoadFromFile(std::string_view path, std::string_view basePath, Context* context, Error& error) {
    return detail::LoadFromFileScaled(path, basePath, context, 1.0f, error);
}

ScenePrefab LoadFromJsonString(std::string_view json, std::string_view basePath, Context* context, Error& error) {
    ScenePrefab prefab = ShallowLoadFromJsonString(json, error);
    detail::LoadNestedStage(prefab, basePath, detail::LoadMode::All, error);
    detail::LoadShapeStage(prefab, basePath, context, detail::LoadMode::All, 1.0f, error);
    if (!error.IsOK()) return ScenePrefab();
    return prefab;
}

DynamicString SaveToJsonString(ScenePrefab const& prefab, Error& error) {
    if (!error.IsOK()) return DynamicString();
    try {
        return DynamicString(Typlex::detail::SaveToJsonString(&prefab, PrefabType(), true));
    } catch (const std::exception& exception) {
        // a value JSON cannot hold (a NaN or an infinity set in memory)
        error.SetFirstError(std::string("Failed to write prefab as JSON: ") + exception.what(), __FILE__, __LINE__);
        return DynamicString();
    }
}

void SaveToJsonFile(ScenePrefab const& prefab, std::string_view path, Error& error) {
    if (!CheckNoNulInPath(path, "path", error)) return;
    const DynamicString text = SaveToJsonString(prefab, error);
    if (!error.IsOK()) return;
    WriteFile(std::filesystem::path(std::string_view(path)), Span<const char>(text.data(), text.size()), error);
}

}  // namespace tavik::prefab
