#pragma once
// Scene-state capture: the values of the component and context types whose reflection carries
// attribute::CaptureState / CaptureStateCtx, as a self-describing byte blob ("tcap" and its format
// version, records, the actors' make-up, "tzen"), written back into a registry that holds the
// captured entities (and maybe entities made since, after them) and actors of the captured
// make-up, and compared.
#include <tavik/dynamic_array.h>
#include <tavik/error.h>
#include <tavik/span.h>
#include <tavik_core/ecs/registry.h>

#include <typlex/type_id.h>
#include <world/tavik_restore_callbacks.h>

#include <string>

#include <cstdint>
#include <functional>

namespace tavik::ecs {
struct ComponentTypeInfo;
}

namespace tavik::capture {

// Appends one blob to `out` after what it holds. On failure `out` holds an unfinished blob.
void CaptureState(entt::registry& registry, DynamicArray<uint8_t>& out, Error& error);
// RestorePartialState excluding nothing.
void RestoreState(entt::registry& registry, Span<const uint8_t> blob, Error& error);
// Checks the whole blob first and writes only when all of it is sound, skipping records whose type
// carries one of `excludedAttributes`; then runs the post-restore callbacks. A refused blob
// changes nothing. Entities made since the capture, which a storage holds after the captured ones,
// keep their values; a storage missing a captured entity, or holding them in another order,
// refuses the blob.
void RestorePartialState(entt::registry& registry, Span<const uint8_t> blob, Span<const Typlex::TypeId> excludedAttributes,
                         Error& error);
// Whether two blobs of this registry hold equal values: plain-copyable values by their bytes
// (padding excluded), others by their reflected form.
bool IsEqualState(const entt::registry& registry, Span<const uint8_t> a, Span<const uint8_t> b);

// The captured values as JSON text for people and diff tools: "actors" (keyed by name, or by kind
// when unnamed, made unique with 2, 3, ...), "constraints" (keyed by kind), "misc" and "scene",
// each present only when not empty; indented when `pretty`. Empty when the error is set, or set
// here when a value has no JSON form (a non-finite number).
std::string CaptureStateToJson(entt::registry& registry, bool pretty, Error& error);

// Registers the module's private context type.
void InitializeOnce(entt::registry& registry);

namespace details {

// Whether the component type `info` belongs to captured state now: its storage holds an entity
// and, when its capture attribute names a required component, so does that component's storage.
bool IsCapturedNow(entt::registry& registry, const ecs::ComponentTypeInfo& info);

}  // namespace details

}  // namespace tavik::capture
