#include <tavik/coordinate_space.h>

#include <cmath>

namespace tavik {

void CoordinateSpace::Validate(Error& error) const {
    if (!error.IsOK()) return;
    const unsigned value = static_cast<unsigned>(axes);
    const unsigned x = value & 7u, y = (value >> 3) & 7u, z = (value >> 6) & 7u;
    // codes 0..5 come in pairs (right/left, up/down, forward/backward): one axis per pair
    const bool valid = (value >> 9) == 0 && x <= 5 && y <= 5 && z <= 5 && x / 2 != y / 2 && x / 2 != z / 2 && y / 2 != z / 2;
    if (!valid)
        error.SetFirstError("CoordinateSpaceAxes must map X, Y, and Z to three different orthogonal directions.", __FILE__,
                            __LINE__);
    if (!(std::isfinite(unitsPerMeter) && unitsPerMeter > 0))
        error.SetFirstError("CoordinateSpace::unitsPerMeter must be finite and greater than zero.", __FILE__, __LINE__);
}

}  // namespace tavik
