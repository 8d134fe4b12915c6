#pragma once
// The depth of the penalty contact's rest under a pressure: k g(x) g'(x) = pressure, x the depth
// below the threshold height and g the ramp smoothed over 2h (h the smoothing half distance),
// found by bisection in double precision.
#include <tavik/contact_params.h>

namespace tavik::test {

inline double PenaltyRestDepth(const ContactParams& contact, double pressure) {
    const double h = contact.penaltySmoothingHalfDistance, k = contact.penaltyCoefficient;
    const auto force = [&](double x) {
        if (x >= 2 * h) return k * (x - h);
        const double s = (x - h) / h;
        const double g = (x - h) * (-s * s * s / 16 + 3 * s / 8 + 0.5) + 3 * h / 16;
        const double g1 = -s * s * s / 4 + 3 * s / 4 + 0.5;
        return k * g * g1;
    };
    double low = 0, high = 2 * h;
    while (force(high) < pressure) high *= 2;
    for (int i = 0; i < 100; ++i) (force((low + high) / 2) < pressure ? low : high) = (low + high) / 2;
    return (low + high) / 2;
}

}  // namespace tavik::test
