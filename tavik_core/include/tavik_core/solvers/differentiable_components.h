#pragma once
// Per-actor gradient components of differentiable simulation. The reflected three are captured
// with the scene state and carry adjoints: the restores of a state pair and of back-propagation
// leave them alone.
#include <tavik_core/linear_algebra/matrix_fwd.h>
#include <tavik_core/utils/no_copy.h>

namespace Typlex {
class TypeInfo;
}

namespace tavik {

using GradientVector = Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>;

// Gradients with respect to the pose controller's new and old target poses, and their propagated
// sum; only the last is reflected. Not copyable.
struct CDiffTargetPoseGrad : NoCopy {
    GradientVector newPose;
    GradientVector oldPose;
    GradientVector propagated;

    // "tavik::CDiffTargetPoseGrad": the field propagated.
    static const Typlex::TypeInfo* GetTypeInfo();
};

// Gradient with respect to the actor's state; copies deeply.
struct CDiffStateGrad {
    GradientVector value;

    // "tavik::CDiffStateGrad": the field value.
    static const Typlex::TypeInfo* GetTypeInfo();
};

// Gradient with respect to the step's derived state; copies deeply.
struct CDiffDerivedStepGrad {
    GradientVector value;

    // "tavik::CDiffDerivedStepGrad": the field value.
    static const Typlex::TypeInfo* GetTypeInfo();
};

// Gradient with respect to the external generalized force on each DoF; copies deeply. Each
// back-propagation writes it anew, so it is neither reflected nor captured with the scene state.
struct CDiffForceGrad {
    GradientVector value;
};

}  // namespace tavik
