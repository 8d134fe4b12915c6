#pragma once
// How a refusal names the actor a call was given when the call needs another kind.
#include <tavik/error.h>
#include <tavik_core/ecs/registry.h>

#include <string>

namespace tavik {

// The kind and name of actor `e`, as a refusal says them: `rigid actor "box"`, `static rigid actor
// "ground"`, `an unnamed link of an articulated actor`, `soft actor "jelly"`, ...; `an entity that is no
// actor` otherwise.
std::string DescribeActorKind(const entt::registry& registry, entt::entity e);

// Sets `text` (the call's own message) followed by "the actor given is <what e is>; the call needs
// <needed>."
void RefuseActorKind(const entt::registry& registry, entt::entity e, const char* text, const char* needed,
                     Error& error);

}  // namespace tavik
