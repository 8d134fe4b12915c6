#pragma once
// Handles through which applications name the shapes a context owns.
#include <tavik/handle.h>

#include <memory>

namespace tavik {

// A shape id (0: no shape) and the auto-release token that every copy of the handle shares; the
// context releases the id when the last copy goes away. Reflected as "tavik::ShapeHandle" with
// `Handle` as its only base: only the id is written, and a handle read back has no token.
struct ShapeHandle : Handle {
    // What the last copy of a handle destroys; the context derives its release action from it.
    class AutoCleanup {
    public:
        virtual ~AutoCleanup() = default;
    };

    static const Typlex::TypeInfo* GetTypeInfo();

    std::shared_ptr<AutoCleanup> autoReleaseToken;  // may be empty
};

}  // namespace tavik
