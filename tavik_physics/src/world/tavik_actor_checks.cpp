#include "world/tavik_actor_checks.h"

#include <tavik_core/utils/log.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace tavik {

bool IsFiniteTransform(const TransformRT& T) {
    const Quaternion& q = T.rotation;
    const NdArray<float, 3>& t = T.translation;
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w) && std::isfinite(t[0]) &&
           std::isfinite(t[1]) && std::isfinite(t[2]);
}

bool IsUsableRotation(const Quaternion& q) {
    const bool finite = std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
    return finite && q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w > 0.0f;
}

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

// "-1", or "nan (not a number)": how a refusal gives the value
std::string GivenValue(float value) {
    return std::isnan(value) ? std::string("nan (not a number)") : Format("%g", double(value));
}

void ValidateContactParams(const ContactParams& p, Error& error) {
    // written as "holds, else report" so that a NaN fails every rule; each fixed text is followed
    // by the value given
    const struct {
        bool holds;
        float value;
        const char* message;
    } rules[] = {
        {p.penaltyCoefficient > 0, p.penaltyCoefficient,
         "Contact penalty coefficient (penaltyCoefficient) must be positive."},
        {p.penaltySmoothingHalfDistance >= 0, p.penaltySmoothingHalfDistance,
         "Contact penalty smoothing half-distance (penaltySmoothingHalfDistance) must not be negative."},
        {p.penaltyThresholdExtraPadding >= 0, p.penaltyThresholdExtraPadding,
         "Penalty threshold extra padding (penaltyThresholdExtraPadding) must not be negative."},
        {std::abs(p.maxAlignmentNormals) <= 1, p.maxAlignmentNormals,
         "Maximum normal alignment (maxAlignmentNormals) must be in [-1, 1]."},
        {p.coulombFrictionCoefficient >= 0, p.coulombFrictionCoefficient,
         "Coulomb friction coefficient (coulombFrictionCoefficient) must not be negative."},
        {p.viscousFrictionCoefficient >= 0, p.viscousFrictionCoefficient,
         "Viscous friction coefficient (viscousFrictionCoefficient) must not be negative."},
        {p.frictionFalloffVel >= 0, p.frictionFalloffVel,
         "Friction falloff velocity (frictionFalloffVel) must not be negative."},
        {p.normalViscousDampingCoefficient >= 0, p.normalViscousDampingCoefficient,
         "Normal viscous damping coefficient (normalViscousDampingCoefficient) must not be negative."},
        {p.collidingPenaltyLengthScale > 0, p.collidingPenaltyLengthScale,
         "Colliding penalty length scale (collidingPenaltyLengthScale) must be positive."},
    };
    for (const auto& rule : rules)
        if (!rule.holds)
            error.SetFirstError(Format("%s Given: %s.", rule.message, GivenValue(rule.value).c_str()), __FILE__,
                                __LINE__);
    if (!error.IsOK()) return;
    // then the ends the rules above leave open: infinities, the fields they skip, and the largest
    // values a step resolves (measured on a 0.2 m box resting on the ground: every step fails to
    // converge from a penalty coefficient of 1e18 Pa/m, and a Coulomb coefficient of 1e7 holds it
    // in the air, where up to 1e15 and 1e3 it rests as it should)
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const struct {
        float value;
        float low;
        bool lowIncluded;
        float high;  // included
        const char* label;
        const char* field;
        const char* unit;
    } ranges[] = {
        {p.penaltyCoefficient, 0, false, 1e15f, "Contact penalty coefficient", "penaltyCoefficient", " Pa/m"},
        {p.penaltySmoothingHalfDistance, 0, true, kInf, "Contact penalty smoothing half-distance",
         "penaltySmoothingHalfDistance", " m"},
        {p.penaltyThresholdDefault, 0, true, kInf, "Contact penalty threshold", "penaltyThresholdDefault", " m"},
        {p.penaltyThresholdExtraPadding, 0, true, kInf, "Penalty threshold extra padding",
         "penaltyThresholdExtraPadding", " m"},
        {p.viscousFrictionCoefficient, 0, true, kInf, "Viscous friction coefficient", "viscousFrictionCoefficient",
         " s/m"},
        {p.coulombFrictionCoefficient, 0, true, 1e3f, "Coulomb friction coefficient", "coulombFrictionCoefficient", ""},
        {p.frictionFalloffVel, 0, true, kInf, "Friction falloff velocity", "frictionFalloffVel", " m/s"},
        {p.normalViscousDampingCoefficient, 0, true, kInf, "Normal viscous damping coefficient",
         "normalViscousDampingCoefficient", " s/m"},
        {p.distanceErrorBound, 0, true, kInf, "Contact distance error bound", "distanceErrorBound", " m"},
        {p.objScale, 0, false, kInf, "Contact objective scale", "objScale", ""},
        {p.collidingPenaltyLengthScale, 0, false, kInf, "Colliding penalty length scale", "collidingPenaltyLengthScale",
         " m"},
    };
    for (const auto& r : ranges) {
        const bool aboveLow = r.lowIncluded ? r.value >= r.low : r.value > r.low;
        if (aboveLow && r.value <= r.high && std::isfinite(r.value)) continue;
        const std::string allowed =
            r.high == kInf ? std::string(r.lowIncluded ? "finite and not negative" : "finite and positive")
                           : Format("in %s%g, %g]%s", r.lowIncluded ? "[" : "(", double(r.low), double(r.high), r.unit);
        error.SetFirstError(
            Format("%s (%s) is %s%s: it must be %s.", r.label, r.field, GivenValue(r.value).c_str(),
                   std::isnan(r.value) ? "" : r.unit, allowed.c_str()),
            __FILE__, __LINE__);
        return;
    }
}

bool PrincipalMoments(const NdArray<float, 6>& inertia, NdArray<float, 3>& lambda) {
    for (float v : inertia)
        if (!std::isfinite(v)) return false;
    float sum = 0;
    for (float v : inertia) sum += std::abs(v);
    const float s = std::max(1.1754944e-38f, sum / 6);
    const float a = inertia[0] / s, b = inertia[3] / s, c = inertia[5] / s;
    const float d = inertia[1] / s, f = inertia[2] / s, e = inertia[4] / s;
    constexpr float kEps = 1.1920929e-7f;
    if (std::abs(d) <= kEps && std::abs(e) <= kEps && std::abs(f) <= kEps) {
        lambda[0] = a;
        lambda[1] = b;
        lambda[2] = c;
    } else {
        // closed trigonometric form of the eigenvalues of a symmetric 3x3 matrix
        const float x1 = std::max(0.0f, a * a + b * b + c * c - a * b - a * c - b * c + 3 * (d * d + e * e + f * f));
        const float x2 = -(2 * a - b - c) * (2 * b - a - c) * (2 * c - a - b) +
                         9 * ((2 * c - a - b) * d * d + (2 * b - a - c) * f * f + (2 * a - b - c) * e * e) -
                         54 * d * e * f;
        float phi = 1.5707964f;
        if (std::abs(x2) > kEps) {
            float y;
            if (x1 > 1e10f || std::abs(x2) > 1e10f) {
                const float r = 2 * x1 / x2;
                y = std::copysign(std::sqrt(std::max(0.0f, x1 * r * r - 1)), x2);
            } else {
                y = std::sqrt(std::max(0.0f, 4 * x1 * x1 * x1 - x2 * x2)) / x2;
            }
            phi = std::atan(y);
            if (x2 < 0) phi += 3.1415927f;
        }
        const float r = 2 * std::sqrt(x1);
        const float t = a + b + c;
        const double third = double(phi) / 3;
        lambda[0] = (t - r * float(std::cos(third))) / 3;
        lambda[1] = (t + r * float(std::cos(third - 1.0471976f))) / 3;
        lambda[2] = (t + r * float(std::cos(third + 1.0471976f))) / 3;
    }
    for (float& l : lambda) {
        l *= s;
        if (!std::isfinite(l)) return false;
    }
    return true;
}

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

bool ValidateMomentsPositive(const NdArray<float, 6>& inertia, const char* what, Error& error) {
    NdArray<float, 3> lambda{0, 0, 0};
    if (PrincipalMoments(inertia, lambda) && std::min({lambda[0], lambda[1], lambda[2]}) > 0) return true;
    error.SetFirstError(Format("%s has principal moments (%g, %g, %g) kg m^2: each must be positive, or the body "
                               "turns without bound under the least torque.",
                               what, double(lambda[0]), double(lambda[1]), double(lambda[2])),
                        __FILE__, __LINE__);
    return false;
}

}  // namespace tavik
