#pragma once
// The tables of an articulated body shape as the context hands them out.
#include <tavik/actor_enums.h>
#include <tavik/dynamic_string.h>
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>
#include <tavik/span.h>

#include <cstdint>

namespace tavik {

// Where one joint's entries sit in the reduced DoF vector (3 angular entries for a rotation vector).
struct ArticulatedDofInfo {
    int32_t offset = 0;
    int32_t numLinear = 0;
    int32_t numAngular = 0;

    int GetSize() const { return numLinear + numAngular; }
};

// Read-only views of an articulated body shape's tables, valid while the shape lives: one entry
// per link (transforms, names, parents), per joint (types, axes, DoF layout, frames, limits,
// names) and per cycle joint (its two links).
struct ArticulatedShapeInfo {
    Span<const TransformRT> linkTransforms;
    Span<const DynamicString> linkNames;
    Span<const int> linkParents;
    Span<const ArticulatedJointType> jointTypes;
    Span<const NdArray<int, 2>> cycleJointLinks;
    Span<const NdArray<float, 3>> jointAxes;
    Span<const ArticulatedDofInfo> dofInfos;
    Span<const TransformRT> jointFromChildLink;
    Span<const TransformRT> parentLinkFromJoint;
    Span<const NdArray<float, 3>> jointMinLimits;
    Span<const NdArray<float, 3>> jointMaxLimits;
    Span<const DynamicString> jointNames;
};

}  // namespace tavik
