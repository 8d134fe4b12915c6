#pragma once
// 64-bit handles through which applications name scenes, actors, constraints, step callbacks and
// captured states. The scene gives the value its meaning: a scene handle is the scene id; an actor
// handle holds the scene id in the upper 32 bits and the registry entity in the lower 32. 0 names
// nothing. Scene ids are unique in the process (from 1, at most 2^32 - 2^20 - 1), so every handle carries
// the scene, and through it the context, that made it: a handle given to another scene or context
// is refused ("The ActorHandle (...) was made by another Context; ..."), never taken for one of
// its own objects. No handle is given twice over a scene's life: an entity index whose 4095
// versions are spent is retired, a scene that gave all its callback or state numbers refuses more.
#include <compare>
#include <cstdint>

namespace Typlex {
class TypeInfo;
}

namespace tavik {

struct Handle {
    uint64_t value = 0;

    // "tavik::Handle": the field value; memcpy-safe, 8 bytes.
    static const Typlex::TypeInfo* GetTypeInfo();

    friend auto operator<=>(const Handle&, const Handle&) = default;
};

struct SceneHandle : Handle {
    // "tavik::SceneHandle": base Handle, no fields of its own.
    static const Typlex::TypeInfo* GetTypeInfo();

    friend auto operator<=>(const SceneHandle&, const SceneHandle&) = default;
};

struct ActorHandle : Handle {
    // "tavik::ActorHandle": base Handle, no fields of its own.
    static const Typlex::TypeInfo* GetTypeInfo();

    friend auto operator<=>(const ActorHandle&, const ActorHandle&) = default;
};

// Names a constraint: the scene id in the upper 32 bits and the registry entity in the lower 32.
struct ConstraintHandle : Handle {
    friend auto operator<=>(const ConstraintHandle&, const ConstraintHandle&) = default;
};

// Names a step callback of a scene: the scene's callback number (from 1) in bits 0-30, the callback
// kind (0 pre-step, 1 post-step) in bit 31 and the scene id in bits 32-63; 0 names nothing.
struct CallbackHandle : Handle {
    friend auto operator<=>(const CallbackHandle&, const CallbackHandle&) = default;
};

// Names a state captured by a scene: the scene id in bits 32-63 and the scene's state number (from
// 1) below; 0 names nothing.
using StateHandle = uint64_t;

}  // namespace tavik
