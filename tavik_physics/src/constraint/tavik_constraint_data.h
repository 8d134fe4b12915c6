#pragma once
// The fixed data of the range kinds, one component per kind on the constraint entity. Their
// limits are pinned: the constraint object hands out views of them, which must stay valid while
// other constraints of the kind come and go (removal relocates components within a storage).
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>
#include <tavik/state_enums.h>
#include <tavik_core/utils/pinned.h>

#include <cstdint>

namespace tavik {

// One specialization per kind, filled by the kind's initializer.
template <ConstraintType Kind>
struct CConstraintData;

template <>
struct CConstraintData<ConstraintType::ArticulatedSingleDofRange> {
    int32_t jointIndex = 0;
    int32_t dofIndex = 0;
    Pinned<float> minValue;
    Pinned<float> maxValue;
};

template <>
struct CConstraintData<ConstraintType::Articulated3dRotationRange> {
    int32_t jointIndex = 0;
    Pinned<NdArray<float, 3>> minValues;
    Pinned<NdArray<float, 3>> maxValues;
};

template <>
struct CConstraintData<ConstraintType::JointRotationRange> {
    Quaternion refFrame;      // the reference frame relative to actor A's body rotation
    Quaternion restRotation;  // B relative to A in the reference frame at creation, or identity
    Pinned<NdArray<float, 3>> minAngles;  // lower ends of the X, Y and Z angle ranges
    Pinned<NdArray<float, 3>> maxAngles;
};

}  // namespace tavik
