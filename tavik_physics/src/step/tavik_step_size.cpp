#include <step/tavik_step_size.h>

#include <tavik/scene.h>
#include <tavik_core/utils/log.h>

#include <cmath>

namespace tavik::step {

bool IsStepSizeOutOfRange(double dt) {
    return dt > 0 && std::isfinite(dt) && (dt < kMinTimeStepSeconds || dt > kMaxTimeStepSeconds);
}

bool IsStepSizeTaken(double dt) { return dt == 0 || (dt >= kMinTimeStepSeconds && dt <= kMaxTimeStepSeconds); }

bool RefuseStepSize(double dt) {
    if (IsStepSizeTaken(dt)) return false;
    // a step of infinite size would poison the scene time as surely as a negative one
    if (!IsStepSizeOutOfRange(dt)) {
        TAVIK_LOG(LogChannel::Error, "The time-step size (%.3f s) is invalid. No step will be taken.", dt);
        return true;
    }
    // single precision turns a smaller step into no motion (or 0) and a larger one into overflow
    TAVIK_LOG(LogChannel::Error,
              "The time-step size (%g s) is outside the range a single-precision step resolves, %g s to %g s (or "
              "0). No step will be taken.",
              dt, kMinTimeStepSeconds, kMaxTimeStepSeconds);
    return true;
}

}  // namespace tavik::step
