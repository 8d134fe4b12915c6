#pragma once
// What a state capture does not carry but its values depend on: each actor's kind, whether it is
// static, and the geometry of its shape. A blob carries this make-up after its records (from
// format version 1 on), and a restore into actors of another make-up is refused before anything
// changes: a 0.2 m box's state written into a 1 m box starts the box deep inside what it rests on.
// Only the actors that both the blob and the registry hold are compared.
//
// The make-up of the registry's actors is kept in its context between captures and restores,
// worked out again only when the list of actors, of static actors or of shapes changed (an actor's
// kind, static flag and shape are fixed at its creation), so that a capture copies it and a
// restore of a blob of the same actors compares its digest alone.
#include <tavik/error.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/utils/capture_streams.h>

#include <cstdint>

namespace tavik::capture::make_up {

// Appends the make-up section of the registry's actors in the form of format version 2.
void Append(entt::registry& registry, DynamicArrayStreamWriter& writer, Error& error);
// Reads the make-up section of a blob of format `version` (1 or 2) at the reader and refuses,
// naming the actor and what differs, when the registry's actors are not those captured.
void Check(entt::registry& registry, uint32_t version, SpanStreamReader& reader, Error& error);
// Moves the reader past the make-up section of a blob of format `version`; false when it is
// malformed. Two blobs hold equal values whatever their make-ups: the make-up is no value of the
// state.
bool Skip(uint32_t version, SpanStreamReader& reader);

// Registers the context type that keeps the make-up.
void InitializeOnce(entt::registry& registry);

}  // namespace tavik::capture::make_up
