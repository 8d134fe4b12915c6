#include <step/tavik_step_size.h>

#include <tavik/scene.h>
#include <tavik_core/utils/float_bounds.h>
#include <tavik_core/utils/log.h>

#include <cmath>

namespace tavik::step {

namespace {

// within the range, the float a caller writes for either end (1e-6f lies just below 1e-6) included
bool IsWithinRange(double dt) {
    return MeetsLowerBound(dt, kMinTimeStepSeconds) && MeetsUpperBound(dt, kMaxTimeStepSeconds);
}

}  // namespace

bool IsStepSizeOutOfRange(double dt) { return dt > 0 && std::isfinite(dt) && !IsWithinRange(dt); }

bool IsStepSizeTaken(double dt) { return dt == 0 || IsWithinRange(dt); }

bool RefuseStepSize(double dt) {
    if (IsStepSizeTaken(dt)) return false;
    // a step of infinite size would poison the scene time as surely as a negative one
    if (!IsStepSizeOutOfRange(dt)) {
        TAVIK_LOG(LogChannel::Error, "The time-step size (%.3f s) is invalid. No step will be taken.", dt);
        return true;
    }
    // single precision turns a smaller step into no motion (or 0) and a larger one into overflow
    const double bound = dt < kMinTimeStepSeconds ? kMinTimeStepSeconds : kMaxTimeStepSeconds;
    TAVIK_LOG(LogChannel::Error,
              "The time-step size (%s s) is outside the range a single-precision step resolves, %g s to %g s (or "
              "0). No step will be taken.",
              FormatBeside(dt, bound).c_str(), kMinTimeStepSeconds, kMaxTimeStepSeconds);
    return true;
}

std::string GravityRefusal(const NdArray<float, 3>& gravity, const char* field) {
    const double x = gravity[0], y = gravity[1], z = gravity[2];
    // in double: the squares of a float gravity stay finite; a gravity written at the bound in
    // float components (6e4, 8e4, 0 or 1e5 / sqrt(3) each) meets it within their rounding
    const double magnitude = std::sqrt(x * x + y * y + z * z);
    if (std::isfinite(magnitude) && MeetsUpperBound(magnitude, kMaxGravity)) return {};
    if (!std::isfinite(magnitude))
        return Format("%s (%g, %g, %g) must be finite", field, x, y, z);
    return Format("%s (%s, %s, %s) is %s m/s^2 strong, above the %g m/s^2 a step carries (kMaxGravity)", field,
                  FormatFloat(gravity[0]).c_str(), FormatFloat(gravity[1]).c_str(), FormatFloat(gravity[2]).c_str(),
                  FormatBeside(magnitude, kMaxGravity).c_str(), kMaxGravity);
}

}  // namespace tavik::step
