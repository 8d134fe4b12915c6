#pragma once
// The contact response's penalty force, one contact at a time, for the checks that weigh contacts
// outside the response's 8-lane kernels.

namespace tavik {

// The force per unit stiffness and weight at x = threshold - distance: the smoothed ramp g of
// half-width h times g'.
inline double SmoothedPenaltyForce(double x, double h) {
    if (x <= 0) return 0;
    if (h <= 0 || x >= 2 * h) return x - h > 0 ? x - h : 0;
    const double e = x - h, s = e / h, s3 = s * s * s;
    return (e * (-s3 / 16 + 3 * s / 8 + 0.5) + 3 * h / 16) * (-s3 / 4 + 3 * s / 4 + 0.5);
}

}  // namespace tavik
