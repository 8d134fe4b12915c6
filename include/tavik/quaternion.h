#pragma once
// Rotations as quaternions, and rigid transforms: a rotation, then a translation.
#include <tavik/nd_array.h>

namespace tavik {

// Rotation quaternion (x, y, z, w) = (sin(θ/2)·axis, cos(θ/2)); the default (0, 0, 0, 1) is the
// identity. 16 bytes, 16-byte aligned; copies byte for byte.
struct alignas(16) Quaternion {
    float x = 0;
    float y = 0;
    float z = 0;
    float w = 1;

    friend bool operator==(const Quaternion&, const Quaternion&) = default;
};

// The map p -> R(rotation)·p + translation; the default is the identity. 32 bytes, 16-byte
// aligned; copies byte for byte.
struct TransformRT {
    Quaternion rotation;
    NdArray<float, 3> translation{};

    friend bool operator==(const TransformRT&, const TransformRT&) = default;
};

}  // namespace tavik
