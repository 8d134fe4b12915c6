#include <tavik/contact_params.h>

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
    return ((1 - e) * a) / (e * b) / v;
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
