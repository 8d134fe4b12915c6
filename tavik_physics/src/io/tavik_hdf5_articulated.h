#pragma once
// The articulated-shape file (".tavik.h5"), read from an HDF5 file image: the world poses of the
// links in one reference configuration, their joints with optional limits and names, and the
// loop-closing joints. Every dataset lies in the root group; numbers are read as native float or
// int32, so HDF5 converts any stored numeric type. The first error wins; a call made with the
// error already set does nothing.
#include <tavik/actor_enums.h>
#include <tavik/error.h>
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>
#include <tavik/span.h>

#include <array>
#include <cstdint>

namespace tavik::hdf5 {

// One row of "cycle_joints" as stored: the child link, then the parent link.
struct ArticulatedCycleJoint {
    int32_t child = 0;
    int32_t parent = 0;
};

// A joint or link name: at most 63 characters, zero-filled.
using ArticulatedName = std::array<char, 64>;

// N, the length of "link_parents" (or "joint_parents"), which must be one-dimensional; 0 on
// failure, -1 for a length no int holds.
int ReadMeshTransformsBytesBodyCount(Span<const char> bytes, Error& error);
// J, the first dimension of "joint_axes" (or "joint_axiss"), which must be two-dimensional; 0 on
// failure, -1 for a length no int holds.
int ReadMeshTransformsBytesJointCount(Span<const char> bytes, Error& error);

// Fills the spans from the file image. N is the length of `rotations`, J that of `jointTypes`:
// `translations`, `parents` and `linkNames` hold N entries; `jointAxes`, `jointXyzs`,
// `jointLowers`, `jointUppers` and `jointNames` J; `cycleJoints` J - N. The flags tell whether
// limits (both "joint_lowers" and "joint_uppers"), joint names and link names were found.
void ReadMeshTransformsBytes(Span<const char> bytes, Span<Quaternion> rotations, Span<NdArray<float, 3>> translations,
                             Span<int> parents, Span<ArticulatedJointType> jointTypes,
                             Span<ArticulatedCycleJoint> cycleJoints, Span<NdArray<float, 3>> jointAxes,
                             Span<NdArray<float, 3>> jointXyzs, bool& hasLimits, Span<NdArray<float, 3>> jointLowers,
                             Span<NdArray<float, 3>> jointUppers, bool& hasJointNames, Span<ArticulatedName> jointNames,
                             bool& hasLinkNames, Span<ArticulatedName> linkNames, Error& error);

}  // namespace tavik::hdf5
