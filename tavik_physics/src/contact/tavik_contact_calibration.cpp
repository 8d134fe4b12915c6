#include <tavik/contact_params.h>
#include <tavik_core/utils/float_bounds.h>
#include <tavik_core/utils/log.h>

#include <cmath>

namespace tavik::experimental {

// The penalty model's restitution at impact speed v under damping c follows e from c v through
// (8/3 c v + 9/2) e^2 + (c v - 7/2) e - 1 = 0; the calibration solves it for c.
float CalibrateNormalViscousDampingCoefficient(float cor, float impactVelocity, Error& error) {
    const float e = cor, v = impactVelocity;
    if (!std::isfinite(e) || e <= 0 || e > 1)
        error.SetFirstError("Invalid CoR for normal viscous damping calibration: cor must be finite and in (0, 1].",
                            __FILE__, __LINE__);
    if (!std::isfinite(v) || v <= 0)
        error.SetFirstError(
            "Invalid impact velocity for normal viscous damping calibration: impactVelocity must be finite and "
            "positive.",
            __FILE__, __LINE__);
    if (!error.IsOK()) return 0;
    const float a = std::fma(4.5f, e, 1.0f), b = std::fma(2.6666667f, e, 1.0f);
    const float c = ((1 - e) * a) / (e * b) / v;
    // a tiny cor or speed asks for more damping than a float holds, a huge speed for less than its
    // smallest (0 would be no damping, e = 1): neither is an answer
    if (!std::isfinite(c) || (c == 0 && e < 1)) {
        // a cor a rounding below 1 prints as itself, not as the 1 that needs no damping
        error.SetFirstError(Format("Normal viscous damping calibration: cor %s at impactVelocity %s m/s needs a "
                                   "coefficient outside the float range (%g s/m); no coefficient is given.",
                                   FormatFloat(e).c_str(), FormatFloat(v).c_str(),
                                   double(((1.0 - e) * a) / (double(e) * b) / v)),
                            __FILE__, __LINE__);
        return 0;
    }
    return c;
}

float EffectiveCoefficientOfRestitution(float normalViscousDampingCoefficient, float impactVelocity, Error& error) {
    const float c = normalViscousDampingCoefficient, v = impactVelocity;
    if (!std::isfinite(c) || c < 0)
        error.SetFirstError(
            "Invalid normal viscous damping coefficient for effective CoR: must be finite and non-negative.", __FILE__,
            __LINE__);
    if (!std::isfinite(v) || v <= 0)
        error.SetFirstError("Invalid impact velocity for effective CoR: impactVelocity must be finite and positive.",
                            __FILE__, __LINE__);
    if (!error.IsOK()) return 0;
    // the positive root, written so that it does not cancel
    const float x = c * v;
    const float d = (x + 1) - 4.5f;
    const float D = d * d + 4 * (2.6666667f * x + 4.5f);
    return 2 / (d + std::sqrt(D));
}

}  // namespace tavik::experimental
