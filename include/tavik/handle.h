#pragma once
// 64-bit handles through which applications name scenes, actors, constraints and step callbacks.
// The scene gives the value its meaning: a scene handle is the scene id; an actor handle holds the
// scene id in the upper 32 bits and the registry entity in the lower 32. 0 names nothing.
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

// Names a step callback of a scene: the counter in bits 0-31, the callback kind (0 pre-step,
// 1 post-step) in bits 32-39 and the low 24 bits of the scene id in bits 40-63; 0 names nothing.
struct CallbackHandle : Handle {
    friend auto operator<=>(const CallbackHandle&, const CallbackHandle&) = default;
};

// Names a state captured by a scene: the low 16 bits of the scene id in bits 48-63 and the scene's
// state number (from 1) below; 0 names nothing.
using StateHandle = uint64_t;

}  // namespace tavik
