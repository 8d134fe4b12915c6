#pragma once
// Targets of an articulated actor's pose controller: the target pose at the end of the step
// (Current) and at its start (Previous), a pending target velocity, and, in differentiable
// scenes, which operation last set each target and at which step.
#include <tavik/dynamic_array.h>
#include <tavik/quaternion.h>
#include <tavik/state_enums.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>
#include <tavik_core/utils/no_copy.h>

#include <cstdint>

namespace Typlex {
class TypeInfo;
}

namespace tavik {

// The operation that last set a pose-controller target; reflected as "tavik::TargetOwner" over
// int32, construct stores ControllerInit.
enum class TargetOwner : int32_t {
    ControllerInit = 0,
    PoseFromJoints = 1,
    PoseFromLinks = 2,
    JointVelocities = 3,
    ResetTargetPose = 4,
    ResetTargetLinkTransforms = 5,
    TargetPose = 6,
    TargetLinkTransforms = 7,
    TargetVelocity = 8,
};

// A reduced pose and one centre-of-mass frame per link; both empty by default; copies deeply.
struct ControllerTarget {
    using PoseVector = Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>;

    PoseVector _jointPose;
    DynamicArray<TransformRT> _linkTransformsCom;

    // "tavik::ControllerTarget": _jointPose, then _linkTransformsCom.
    static const Typlex::TypeInfo* GetTypeInfo();
};

// The controller's target at the end of the step (Current) or at its start (Previous); not
// copyable. Captured with the scene state; the Previous one is left alone by the second restore
// of a state pair.
template <TimeStep S>
struct CControllerTarget : ControllerTarget, NoCopy {
    // "tavik::CControllerTarget<tavik::TimeStep::Current>" (or Previous): base ControllerTarget.
    static const Typlex::TypeInfo* GetTypeInfo();
};

template <>
const Typlex::TypeInfo* CControllerTarget<TimeStep::Current>::GetTypeInfo();
template <>
const Typlex::TypeInfo* CControllerTarget<TimeStep::Previous>::GetTypeInfo();

// A target joint velocity, one value per reduced degree of freedom, that the next pre-step turns
// into an old target when `use` is set; not copyable.
struct CControllerTargetVelocity : NoCopy {
    bool use = false;
    ControllerTarget::PoseVector value;

    // "tavik::CControllerTargetVelocity": use, then value; captured with the scene state.
    static const Typlex::TypeInfo* GetTypeInfo();
};

// Which operation last set the new target pose, the old target pose and the target velocity, and
// at which scene step; copies byte for byte.
struct CTargetOwners {
    TargetOwner newPoseOwner = TargetOwner::ControllerInit;
    TargetOwner oldPoseOwner = TargetOwner::ControllerInit;
    TargetOwner velOwner = TargetOwner::ControllerInit;
    uint64_t newPoseStep = 0;
    uint64_t oldPoseStep = 0;
    uint64_t velStep = 0;

    // "tavik::CTargetOwners": the fields in this order; memcpy-safe; captured with the scene state.
    static const Typlex::TypeInfo* GetTypeInfo();
};

}  // namespace tavik

template <typename T>
struct TyplexTypeTraits;

// "tavik::TargetOwner".
template <>
struct TyplexTypeTraits<tavik::TargetOwner> {
    static const Typlex::TypeInfo* GetTypeInfo();
};
