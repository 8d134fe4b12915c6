#pragma once
// The stages of a description load as the composite loads and the instantiation by path run them.
#include <tavik/error.h>
#include <tavik/prefab.h>

#include <string_view>

namespace tavik {
class Context;
}

namespace tavik::prefab::detail {

// All: every nested description and shape is loaded anew; MissingOnly: only those not yet set.
enum class LoadMode { All, MissingOnly };

inline constexpr const char* kSelfReferenceMessage = "A prefab references itself, directly or indirectly.";
inline constexpr const char* kTooDeepMessage = "Prefab references are nested more than 32 levels deep.";

void LoadNestedStage(ScenePrefab& prefab, std::string_view basePath, LoadMode mode, Error& error);
// Shapes of the tree with `scale` (the root factor) on every shape scale and shape translation.
void LoadShapeStage(ScenePrefab& prefab, std::string_view basePath, Context* context, LoadMode mode, float scale,
                    Error& error);
// LoadFromFile with the root factor `scale`.
ScenePrefab LoadFromFileScaled(std::string_view path, std::string_view basePath, Context* context, float scale,
                               Error& error);

}  // namespace tavik::prefab::detail
