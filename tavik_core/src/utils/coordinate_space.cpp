/*
 * Decodes an axis convention packed as three 3-bit direction codes, X in the lowest bits, and
 * validates it together with the unit scale. The direction getters return a signed unit vector in
 * the space's own X, Y, Z.
 */
#include <tavik/coordinate_space.h>

#include <cmath>

namespace tavik {

namespace {

// +1 where an axis's direction code is `positive`, -1 where it is the opposite code (positive + 1)
NdArray<float, 3> AxesPointing(CoordinateSpaceAxes axes, unsigned positive) {
    const unsigned value = static_cast<unsigned>(axes);
    NdArray<float, 3> v{};
    for (unsigned i = 0; i < 3; ++i) {
        // For X forward, Y left, Z up the codes are 4, 1, 2, so GetUp gives (0, 0, 1) and GetRight
        // gives (0, -1, 0).
        const unsigned code = (value >> (3 * i)) & 7u;
        v[i] = code == positive ? 1.0f : code == positive + 1 ? -1.0f : 0.0f;
    }
    return v;
}

}  // namespace

void CoordinateSpace::Validate(Error& error) const {
    if (!error.IsOK()) return;
    const unsigned value = static_cast<unsigned>(axes);
    // Halving a code names its pair: 2 and 3 both give 1. Handedness is not restricted, so 6 * 4 *
    // 2 = 48 values pass.
    const unsigned x = value & 7u, y = (value >> 3) & 7u, z = (value >> 6) & 7u;
    // codes 0..5 come in pairs (right/left, up/down, forward/backward): one axis per pair
    const bool valid = (value >> 9) == 0 && x <= 5 && y <= 5 && z <= 5 && x / 2 != y / 2 && x / 2 != z / 2 && y / 2 != z / 2;
    if (!valid)
        error.SetFirstError("CoordinateSpaceAxes must map X, Y, and Z to three different orthogonal directions.", __FILE__,
                            __LINE__);
    if (!(std::isfinite(unitsPerMeter) && unitsPerMeter > 0))
        error.SetFirstError("CoordinateSpace::unitsPerMeter must be finite and greater than zero.", __FILE__, __LINE__);
}

NdArray<float, 3> CoordinateSpace::GetRight() const { return AxesPointing(axes, 0); }
NdArray<float, 3> CoordinateSpace::GetUp() const { return AxesPointing(axes, 2); }
NdArray<float, 3> CoordinateSpace::GetForward() const { return AxesPointing(axes, 4); }

}  // namespace tavik
