#pragma once
// The one text a file of a description tree is known by during a load.
#include <string>
#include <string_view>

namespace tavik::prefab::detail {

// The weakly canonical form of `path` (symbolic links and "..", "." resolved where the file system
// can tell), or its lexically normal form when the file system refuses.
std::string NormalizedPath(std::string_view path);

}  // namespace tavik::prefab::detail
