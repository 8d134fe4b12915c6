// Paths written in scene descriptions: absolute tests, joins with the base path, "./" paths taken
// from the folder of the description file, and the normal form that identifies a file.
#include <tavik/prefab_import.h>

#include "prefab/tavik_prefab_paths.h"

#include <filesystem>
#include <system_error>

namespace tavik {

namespace path {

bool IsAbsolutePath(std::string_view path) {
    if (path.empty()) return false;
    if (path[0] == '/' || path[0] == '~') return true;
    if (path.size() == 1) return false;
    return path.find(":/") != std::string_view::npos || path.find(":\\") != std::string_view::npos ||
           path.starts_with("\\\\");
}

std::string EnsureTrailingSlash(std::string_view path) {
    std::string result(path);
    if (!result.empty() && result.back() != '/' && result.back() != '\\') result += '/';
    return result;
}

std::string GetFullPath(std::string_view path, std::string_view basePath) {
    if (IsAbsolutePath(path)) return std::string(path);
    return EnsureTrailingSlash(basePath) + std::string(path);
}

}  // namespace path

namespace prefab {

DynamicString GetPrefabFullPath(std::string_view path, std::string_view basePath, std::string_view sourcePath) {
    if (path.size() >= 2 && path.starts_with("./") && !sourcePath.empty()) {
        const std::filesystem::path joined =
            std::filesystem::path(sourcePath).parent_path() / std::filesystem::path(path.substr(2));
        return DynamicString(joined.string());
    }
    return DynamicString(path::GetFullPath(path, basePath));
}

namespace detail {

std::string NormalizedPath(std::string_view path) {
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(std::filesystem::path(path), error);
    if (!error) return canonical.string();
    return std::filesystem::path(path).lexically_normal().string();
}

}  // namespace detail

}  // namespace prefab

}  // namespace tavik
