#pragma once
// An actor's rigid motion kept from the previous step.
#include <tavik_core/utils/no_copy.h>
#include <tavik_core/utils/simd.h>

namespace Typlex {
class TypeInfo;
}

namespace tavik {

// Linear and angular velocity and a reference point (4 lanes, x, y, z used), all zero by
// default. Captured as raw bytes; it names no fields.
struct CPrevRigidVelocity : NoCopy {
    Simd<float, 4> linearVelocity{};
    Simd<float, 4> angularVelocity{};
    Simd<float, 4> point{};

    static const Typlex::TypeInfo* GetTypeInfo();
};

}  // namespace tavik
