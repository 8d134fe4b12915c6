/*
 * Decides whether user-given transforms, contact parameters, inertia tensors, speeds and centres
 * of mass can be used, and words the refusal when they cannot. The validators write to the
 * caller's Error, while the plain predicates only answer yes or no. Contact parameters are driven
 * by two tables, one of signs and one of ranges, tried first as a single quick test and walked
 * again only to find the message. Both inertia checks rest on the same computation of principal
 * moments.
 */
#include "world/tavik_actor_checks.h"

#include <tavik_core/utils/log.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <utility>

namespace tavik {

// Looks at finiteness alone: an all-zero quaternion passes here and is caught by IsUsableRotation.
bool IsFiniteTransform(const TransformRT& T) {
    const Quaternion& q = T.rotation;
    const NdArray<float, 3>& t = T.translation;
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w) && std::isfinite(t[0]) &&
           std::isfinite(t[1]) && std::isfinite(t[2]);
}

// The length need not be 1: (0, 0, 0, 2) has a squared length of 4 and passes.
bool IsUsableRotation(const Quaternion& q) {
    const bool finite = std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
    return finite && q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w > 0.0f;
}

// Finiteness is tested first, so a NaN in the rotation is reported as not finite and not as a
// quaternion of zero length.
bool ValidateTransform(const TransformRT& T, const char* field, Error& error) {
    if (!IsFiniteTransform(T)) {
        error.SetFirstError(Format("%s values must be finite.", field), __FILE__, __LINE__);
        return false;
    }
    if (!IsUsableRotation(T.rotation)) {
        error.SetFirstError(Format("%s rotation must be a quaternion of non-zero length.", field), __FILE__, __LINE__);
        return false;
    }
    return true;
}

namespace {

// The sign rules of the contact fields, in the order they are reported.
enum class Sign { Positive, NotNegative, UnitMagnitude };

// The pointer to member lets one loop read whichever contact field a row names.
struct SignRule {
    float ContactParams::*field;
    Sign sign;
    const char* message;
};

// penaltyThresholdDefault, distanceErrorBound and objScale have no row here, so only kRanges
// checks them.
constexpr SignRule kSignRules[] = {
    {&ContactParams::penaltyCoefficient, Sign::Positive,
     "Contact penalty coefficient (penaltyCoefficient) must be positive."},
    {&ContactParams::penaltySmoothingHalfDistance, Sign::NotNegative,
     "Contact penalty smoothing half-distance (penaltySmoothingHalfDistance) must not be negative."},
    {&ContactParams::penaltyThresholdExtraPadding, Sign::NotNegative,
     "Penalty threshold extra padding (penaltyThresholdExtraPadding) must not be negative."},
    {&ContactParams::maxAlignmentNormals, Sign::UnitMagnitude,
     "Maximum normal alignment (maxAlignmentNormals) must be in [-1, 1]."},
    {&ContactParams::coulombFrictionCoefficient, Sign::NotNegative,
     "Coulomb friction coefficient (coulombFrictionCoefficient) must not be negative."},
    {&ContactParams::viscousFrictionCoefficient, Sign::NotNegative,
     "Viscous friction coefficient (viscousFrictionCoefficient) must not be negative."},
    {&ContactParams::frictionFalloffVel, Sign::NotNegative,
     "Friction falloff velocity (frictionFalloffVel) must not be negative."},
    {&ContactParams::normalViscousDampingCoefficient, Sign::NotNegative,
     "Normal viscous damping coefficient (normalViscousDampingCoefficient) must not be negative."},
    {&ContactParams::collidingPenaltyLengthScale, Sign::Positive,
     "Colliding penalty length scale (collidingPenaltyLengthScale) must be positive."},
};

// A NaN fails all three comparisons, so it never holds.
[[gnu::always_inline]] inline bool Holds(const SignRule& rule, const ContactParams& p) {
    const float value = p.*rule.field;
    switch (rule.sign) {
        case Sign::Positive: return value > 0;
        case Sign::NotNegative: return value >= 0;
        case Sign::UnitMagnitude: return std::abs(value) <= 1;
    }
    return false;
}

// As the high end of a Range it also selects the wording of the message in ValidateContactParams.
constexpr float kInf = std::numeric_limits<float>::infinity();

// The ends the sign rules leave open: infinities, the fields they skip, and the largest values a
// step resolves (measured on a 0.2 m box resting on the ground: every step fails to converge from a
// penalty coefficient of 1e18 Pa/m, and a Coulomb coefficient of 1e7 holds it in the air, where up
// to 1e15 and 1e3 it rests as it should).
struct Range {
    float ContactParams::*field;
    float low;
    bool lowIncluded;
    float high;  // included
    const char* label;
    const char* name;
    const char* unit;
};

// The flag after the low end decides whether that end itself is allowed: a penalty coefficient of
// 0 is refused, a Coulomb coefficient of 0 is accepted.
constexpr Range kRanges[] = {
    {&ContactParams::penaltyCoefficient, 0, false, 1e15f, "Contact penalty coefficient", "penaltyCoefficient", " Pa/m"},
    {&ContactParams::maxAlignmentNormals, -1, true, 1, "Maximum normal alignment", "maxAlignmentNormals", ""},
    {&ContactParams::penaltySmoothingHalfDistance, 0, true, kInf, "Contact penalty smoothing half-distance",
     "penaltySmoothingHalfDistance", " m"},
    {&ContactParams::penaltyThresholdDefault, 0, true, kInf, "Contact penalty threshold", "penaltyThresholdDefault",
     " m"},
    {&ContactParams::penaltyThresholdExtraPadding, 0, true, kInf, "Penalty threshold extra padding",
     "penaltyThresholdExtraPadding", " m"},
    {&ContactParams::viscousFrictionCoefficient, 0, true, kInf, "Viscous friction coefficient",
     "viscousFrictionCoefficient", " s/m"},
    {&ContactParams::coulombFrictionCoefficient, 0, true, 1e3f, "Coulomb friction coefficient",
     "coulombFrictionCoefficient", ""},
    {&ContactParams::frictionFalloffVel, 0, true, kInf, "Friction falloff velocity", "frictionFalloffVel", " m/s"},
    {&ContactParams::normalViscousDampingCoefficient, 0, true, kInf, "Normal viscous damping coefficient",
     "normalViscousDampingCoefficient", " s/m"},
    {&ContactParams::distanceErrorBound, 0, true, kInf, "Contact distance error bound", "distanceErrorBound", " m"},
    {&ContactParams::objScale, 0, false, kInf, "Contact objective scale", "objScale", ""},
    {&ContactParams::collidingPenaltyLengthScale, 0, false, kInf, "Colliding penalty length scale",
     "collidingPenaltyLengthScale", " m"},
};

[[gnu::always_inline]] inline bool InRange(const Range& r, const ContactParams& p) {
    const float value = p.*r.field;
    const bool aboveLow = r.lowIncluded ? value >= r.low : value > r.low;
    // The finite test refuses an infinite value even in the rows whose high end is infinity.
    return aboveLow && MeetsUpperBound(value, r.high) && std::isfinite(value);
}

// Whether every rule and range holds, the tables unrolled at compile time: every actor of a scene
// passes here, and the loops below that make the messages cost ten times as much.
template <size_t... S, size_t... R>
bool AllHold(const ContactParams& p, std::index_sequence<S...>, std::index_sequence<R...>) {
    // The folds stop at the first failure and do not tell which row it was; the caller's loops
    // find that out.
    return (Holds(kSignRules[S], p) && ...) && (InRange(kRanges[R], p) && ...);
}

}  // namespace

// Valid parameters leave at the first test. Otherwise a wrong sign is reported before a wrong
// range: a Coulomb coefficient of -1 gets its sign message, while 1e4 passes the signs and is told
// it must be in [0, 1000].
void ValidateContactParams(const ContactParams& p, Error& error) {
    if (AllHold(p, std::make_index_sequence<std::size(kSignRules)>(), std::make_index_sequence<std::size(kRanges)>()))
        return;
    // the signs first; a NaN is left to the ranges below, which name it as they name an infinity
    for (const SignRule& rule : kSignRules) {
        const float value = p.*rule.field;
        if (!Holds(rule, p) && !std::isnan(value))
            error.SetFirstError(Format("%s Given: %g.", rule.message, double(value)), __FILE__, __LINE__);
    }
    // Stops here so that a value with the wrong sign is not described a second time by its range.
    // An error the caller had already set ends the check here as well.
    if (!error.IsOK()) return;
    for (const Range& r : kRanges) {
        if (InRange(r, p)) continue;
        const float value = p.*r.field;
        // The two phrases for an open high end speak of zero, which fits because every row with
        // kInf has a low end of 0. A row with kInf and another low end would need its own wording.
        const std::string allowed =
            r.high == kInf ? std::string(r.lowIncluded ? "finite and not negative" : "finite and positive")
                           : Format("in %s%g, %g]%s", r.lowIncluded ? "[" : "(", double(r.low), double(r.high), r.unit);
        // The value is formatted beside the end it crossed: the high one if it lies above that,
        // otherwise the low one.
        error.SetFirstError(
            Format("%s (%s) is %s%s: it must be %s.", r.label, r.name,
                   std::isnan(value) ? "nan (not a number)" : FormatBeside(value, value > r.high ? r.high : r.low).c_str(),
                   std::isnan(value) ? "" : r.unit, allowed.c_str()),
            __FILE__, __LINE__);
        return;
    }
}

// Scales the tensor, solves for its eigenvalues in double and scales them back. On a false return
// lambda may be untouched or only partly written.
bool PrincipalMoments(const NdArray<float, 6>& inertia, NdArray<float, 3>& lambda) {
    for (float v : inertia)
        if (!std::isfinite(v)) return false;
    // in double: the closed form loses half its digits where two moments meet (a rod's two equal
    // moments), which in float would read a slender body's tensor as breaking its own rules
    double sum = 0;
    for (float v : inertia) sum += std::abs(double(v));
    // Dividing by the mean absolute entry makes kEps relative to the tensor's size. The floor
    // keeps an all-zero tensor from dividing by zero; it then takes the diagonal branch and yields
    // three zero moments.
    const double s = std::max(1e-300, sum / 6);
    // The six values are stored by rows of the upper triangle, so the diagonal sits at 0, 3 and 5.
    // Note that f is xz and e is yz; the closed form pairs each with the opposite diagonal entry.
    const double a = inertia[0] / s, b = inertia[3] / s, c = inertia[5] / s;
    const double d = inertia[1] / s, f = inertia[2] / s, e = inertia[4] / s;
    constexpr double kEps = 1e-15;
    double l[3];
    if (std::abs(d) <= kEps && std::abs(e) <= kEps && std::abs(f) <= kEps) {
        // A diagonal tensor already shows its moments, so they are taken without the rounding of
        // the trigonometric form.
        l[0] = a, l[1] = b, l[2] = c;
    } else {
        // closed trigonometric form of the eigenvalues of a symmetric 3x3 matrix
        const double x1 = std::max(0.0, a * a + b * b + c * c - a * b - a * c - b * c + 3 * (d * d + e * e + f * f));
        // With xx = yy = 2, zz = 1, xy = 1 and the rest 0, the scale is 6 / 6 = 1, x1 is 4 and x2
        // is 2 - 18 = -16. Then 4 x1^3 - x2^2 = 256 - 256 = 0, which rounding could push below
        // zero, hence the clamp under the root. The angle is pi, and with r = 4 and t = 5 the
        // moments come out as 1, 3 and 1.
        const double x2 = -(2 * a - b - c) * (2 * b - a - c) * (2 * c - a - b) +
                          9 * ((2 * c - a - b) * d * d + (2 * b - a - c) * f * f + (2 * a - b - c) * e * e) -
                          54 * d * e * f;
        // phi = atan2(sqrt(4 x1^3 - x2^2), x2)
        const double phi = std::atan2(std::sqrt(std::max(0.0, 4 * x1 * x1 * x1 - x2 * x2)), x2);
        const double r = 2 * std::sqrt(x1);
        const double t = a + b + c;
        l[0] = (t - r * std::cos(phi / 3)) / 3;
        l[1] = (t + r * std::cos((phi - M_PI) / 3)) / 3;
        l[2] = (t + r * std::cos((phi + M_PI) / 3)) / 3;
    }
    for (int k = 0; k < 3; ++k) {
        lambda[k] = float(l[k] * s);
        // Finite float entries can still give a moment too large for a float, so the result is
        // tested after narrowing.
        if (!std::isfinite(lambda[k])) return false;
    }
    return true;
}

// The triangle inequality holds for any real mass distribution: each moment is at most the sum of
// the other two. Moments (1, 1, 2), those of a flat plate, just pass; (3, 1, 1) fail, since 3
// exceeds 2 by far more than the tolerance.
bool IsMomentOfInertiaValid(const NdArray<float, 6>& inertia, float tolerance) {
    NdArray<float, 3> lambda;
    if (!PrincipalMoments(inertia, lambda)) return false;
    float largest = 0;
    for (float l : lambda) largest = std::max(largest, std::abs(l));
    const float tol = tolerance * std::max(1.0f, largest);
    const float smallest = std::min({lambda[0], lambda[1], lambda[2]});
    return smallest >= -tol && lambda[0] <= lambda[1] + lambda[2] + tol && lambda[1] <= lambda[0] + lambda[2] + tol &&
           lambda[2] <= lambda[0] + lambda[1] + tol;
}

// Unlike IsMomentOfInertiaValid, this does not test the triangle inequality, and its tolerance
// scales with the largest moment even below 1: a largest moment of 0.5 lets the least fall to
// about -3.8e-6.
bool ValidateMomentsPositive(const NdArray<float, 6>& inertia, const char* what, Error& error) {
    // Starts at zero because the message prints the moments even when they could not be computed.
    NdArray<float, 3> lambda{0, 0, 0};
    if (PrincipalMoments(inertia, lambda)) {
        const float largest = std::max({lambda[0], lambda[1], lambda[2]});
        // a slender body's least moment, given rotated, comes out of the float tensor as zero or a
        // rounding below it: the step carries it as the least moment its Hessian keeps
        if (largest > 0 && std::min({lambda[0], lambda[1], lambda[2]}) >= -kMomentOfInertiaTolerance * largest)
            return true;
    }
    error.SetFirstError(Format("%s has principal moments (%g, %g, %g) kg m^2: each must be positive (a "
                               "rounding below zero, up to %g times the largest, is taken as zero), or the body turns "
                               "without bound under the least torque.",
                               what, double(lambda[0]), double(lambda[1]), double(lambda[2]),
                               double(kMomentOfInertiaTolerance)),
                        __FILE__, __LINE__);
    return false;
}

bool ValidateSpeed(const NdArray<float, 3>& v, float bound, const char* what, const char* unit, Error& error) {
    if (!(std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]))) {
        error.SetFirstError(Format("%s must be finite.", what), __FILE__, __LINE__);
        return false;
    }
    // Squared in double, because a finite float such as 1e20 would overflow when squared in single
    // precision.
    const double speed = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
    if (MeetsUpperBound(speed, bound)) return true;
    error.SetFirstError(Format("%s (%s, %s, %s) %s has a magnitude of %s %s, above %g %s: no body moves that fast, "
                               "and the step loses it to overflow.",
                               what, FormatFloat(v[0]).c_str(), FormatFloat(v[1]).c_str(), FormatFloat(v[2]).c_str(),
                               unit, FormatBeside(speed, bound).c_str(), unit, double(bound), unit),
                        __FILE__, __LINE__);
    return false;
}

// Measures the distance from the centre to the nearest point of the box. For a 0.2 m cube around
// the origin, a centre at x = 0.35 is 0.25 m outside; the reach is max(10, 1000 * 0.2) = 200 m, so
// it passes.
bool ValidateCenterOfMassNear(const NdArray<float, 3>& c, const Aabb& box, const char* what, Error& error) {
    double outside = 0, longest = 0;
    for (int a = 0; a < 3; ++a) {
        // The gap along one axis: one of the differences is positive when the centre lies beyond
        // that side, and the 0 wins when it lies between them.
        const double d = std::max({double(box.min[a]) - c[a], double(c[a]) - box.max[a], 0.0});
        outside += d * d;
        longest = std::max(longest, double(box.max[a]) - box.min[a]);
    }
    outside = std::sqrt(outside);
    const double reach = std::max(kCenterOfMassReach, kCenterOfMassSides * longest);
    // A body without finite extent has no finite reach, so no limit applies to it.
    if (!std::isfinite(reach) || MeetsUpperBound(outside, reach)) return true;
    error.SetFirstError(Format("%s (%g, %g, %g) m lies %s m outside the body's bounds, more than %g m (the larger of "
                               "%g m and %g times their longest side, %g m): no body's mass lies that far from its "
                               "shape, and the body would swing about it as it turns.",
                               what, double(c[0]), double(c[1]), double(c[2]), FormatBeside(outside, reach).c_str(),
                               reach, kCenterOfMassReach, kCenterOfMassSides, longest),
                        __FILE__, __LINE__);
    return false;
}

}  // namespace tavik
