// Model files of an export: one per distinct shape, named from the actor's export name and kept
// unique within the export call.
#include <tavik/actor.h>
#include <tavik/model_utils.h>

#include <tavik_core/utils/debug_inl.h>

#include "prefab/tavik_prefab_export.h"
#include "shape/tavik_shape.h"

#include <cctype>
#include <system_error>

namespace tavik::prefab::detail {

namespace {

// Chooses file names for shape models and writes the files. A caller first gets a path from
// MakeAssetFileName and then hands both its forms to WriteShapeModelFile, which may answer with
// the path of an earlier file instead. The names handed out and the shapes written are remembered
// in the ExportContext, so one context has to serve a whole export.
std::string CleanAssetName(std::string_view name) {
    std::string cleaned(name);
    for (char& c : cleaned) {
        // `std::tolower` is undefined for negative values other than EOF, which a plain `char`
        // above 127 can be, hence the cast.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Turning separators into underscores keeps 'arm/base' a single file name, 'arm_base',
        // instead of a subfolder.
        if (c == '/' || c == '\\' || c == ' ') c = '_';
    }
    return cleaned;
}

// The name itself when fresh, else the name followed by the next number not handed out yet.
std::string UniqueAssetName(std::string name, std::unordered_map<std::string, int>& counts) {
    // Three requests for 'box' give 'box', 'box1' and 'box2'; if 'box1' was already handed out in
    // its own right, the second gets 'box2'.
    auto [it, fresh] = counts.emplace(name, 0);
    if (fresh) return name;
    int n = it->second;
    std::string candidate;
    do {
        candidate = name + std::to_string(++n);
    } while (!counts.emplace(candidate, 0).second);
    // Looked up again because the insertions in the loop may have rehashed the map and invalidated
    // `it`.
    counts[name] = n;
    return candidate;
}

}  // namespace

std::pair<std::string, std::filesystem::path> MakeAssetFileName(std::string_view baseName, std::string_view suffix,
                                                                ExportContext& context, Error& error) {
    std::string name = CleanAssetName(baseName);
    if (!suffix.empty()) name += "_" + std::string(suffix);
    const std::string relative = std::string(kAssetPrefix) + UniqueAssetName(std::move(name), context.assetNameCounts) +
                                 ".tavik.h5";
    std::filesystem::path full = std::filesystem::path(context.exportDirectory) / relative;
    std::error_code failure;
    std::filesystem::create_directories(full.parent_path(), failure);
    // The path is returned even on failure, so the caller has to look at the error.
    if (failure)
        error.SetFirstError("Failed to create the asset folder " + full.parent_path().string() + ": " +
                                failure.message(),
                            __FILE__, __LINE__);
    return {relative, std::move(full)};
}

std::string WriteShapeModelFile(const Actor& actor, const std::filesystem::path& fullPath,
                                const std::string& relativePath, ExportContext& context, Error& error) {
    if (!error.IsOK()) return std::string();
    const entt::registry& registry = SceneRegistry(actor);
    const CShape* shape = registry.try_get<CShape>(ActorEntity(actor));
    if (shape == nullptr) {
        error.SetFirstError("Could not determine the model shape for export", __FILE__, __LINE__);
        return std::string();
    }
    TAVIK_ASSERT(shape->shape, "A null shape pointer should not be in the registry");
    const auto written = context.shapeAssetFiles.find(shape->shape.get());
    if (written != context.shapeAssetFiles.end()) return written->second;
    const ModelData model = shape->shape->GetModelData(error);
    model_utils::SaveToFile(model, fullPath.string(), FileFormat::Hdf5, error);
    if (!error.IsOK()) return std::string();
    // Recorded only after a successful save, so that no later actor is pointed at a file that was
    // not written.
    context.shapeAssetFiles.emplace(shape->shape.get(), relativePath);
    return relativePath;
}

}  // namespace tavik::prefab::detail
