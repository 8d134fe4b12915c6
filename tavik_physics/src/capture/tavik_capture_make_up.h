#pragma once
// What a state capture does not carry but its values depend on: each actor's kind, whether it is
// static, and the geometry of its shape. A blob carries this make-up after its records (flagged in
// its header), and a restore into actors of another make-up is refused before anything changes:
// a 0.2 m box's state written into a 1 m box starts the box deep inside what it rests on. Only the
// actors that both the blob and the registry hold are compared.
#include <tavik/error.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/utils/capture_streams.h>

#include <cstdint>

namespace tavik::capture::make_up {

// The header flag (in CaptureHeader::reserved1) of a blob that carries the make-up section; blobs
// without it (made before it existed) are restored without the comparison.
inline constexpr uint32_t kHeaderFlag = 1;

// Whether the registry has actors, whose make-up a capture writes.
bool HasActors(const entt::registry& registry);
// Appends the make-up section of the registry's actors.
void Append(const entt::registry& registry, DynamicArrayStreamWriter& writer, Error& error);
// Reads the make-up section at the reader and refuses, naming the actor and what differs, when the
// registry's actors are not those captured.
void Check(const entt::registry& registry, SpanStreamReader& reader, Error& error);
// Moves the reader past the make-up section; false when it is malformed. Two blobs hold equal
// values whatever their make-ups: the make-up is no value of the state.
bool Skip(SpanStreamReader& reader);

}  // namespace tavik::capture::make_up
