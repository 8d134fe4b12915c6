#pragma once
// The rigid frame of a soft actor at its evaluation point, in the actor's local frame.
#include <tavik/quaternion.h>

namespace Typlex {
class TypeInfo;
}

namespace tavik {

// The identity by default; copies byte for byte.
struct CRigidTransformEval {
    TransformRT value;

    static const Typlex::TypeInfo* GetTypeInfo();
};

}  // namespace tavik
