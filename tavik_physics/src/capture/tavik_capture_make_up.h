#pragma once
// What a state capture does not carry but its values depend on: each actor's kind, whether it is
// static, and the geometry of its shape. A blob carries this make-up after its records (flagged in
// its header), and a restore into actors of another make-up is refused before anything changes:
// a 0.2 m box's state written into a 1 m box starts the box deep inside what it rests on.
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
// Moves both readers past their make-up sections; false when the sections differ.
bool SkipEqual(SpanStreamReader& a, Span<const uint8_t> bytesA, SpanStreamReader& b, Span<const uint8_t> bytesB);

}  // namespace tavik::capture::make_up
