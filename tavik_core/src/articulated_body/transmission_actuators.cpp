/*
 * Validates actuator parameters and evaluates three scalar force laws: a damped spring towards a
 * target, a constant force, and a pressurised muscle with an elastic term. EnergyGradientHessian
 * fills whichever of its three outputs are not null, all at displacement x, and StageStartGradient
 * gives the derivative in the stage start x0, which is non-zero only where damping links the two.
 * The spring and the muscle can go slack, and then energy, gradient and curvature are all zero.
 * SetStateVariables changes the one controlled value of an actuator between evaluations and leaves
 * it as it was when the check fails.
 */
#include <tavik_core/articulated_body/transmission_actuators.h>

#include <tavik_core/utils/log.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavik {

namespace {

// Sets `message` and the value given when `value` is not finite or, with `positive`, not above zero
// (a NaN fails both).
void Require(float value, bool positive, const char* message, Error& error) {
    // An earlier error is kept, so a run of these calls reports the first failing parameter in
    // call order.
    if (!error.IsOK()) return;
    if (!std::isfinite(value) || (positive && !(value > 0)))
        error.SetFirstError(Format("%s: the value given is %g.", message, double(value)), __FILE__, __LINE__);
}

// The force is finite and, unless allowed, not negative; else the text naming the value.
bool CheckForce(float force, bool allowNegative, Error& error) {
    // allowNegative lifts only the sign rule; an infinite or NaN force is refused either way.
    if (std::isfinite(force) && (allowNegative || force >= 0)) return true;
    error.SetFirstError(
        std::isfinite(force)
            ? Format("Actuator force must be positive: the force given is %g; a negative force needs "
                     "ForceControlActuatorParams::allowNegativeForce.",
                     double(force))
            : Format("Actuator force must be positive: the force given is %g, and a force must be finite.",
                     double(force)),
        __FILE__, __LINE__);
    return false;
}

}  // namespace

void CheckActuatorParams(const experimental::DisplacementControlActuatorParams& params, Error& error) {
    Require(params.targetDisplacement, false, "Actuator target displacement must be finite", error);
    Require(params.stiffness, false, "Actuator stiffness must be finite", error);
    Require(params.damping, false, "Actuator damping must be finite", error);
    // a negative gain pushes the displacement away from its target, without bound
    for (const auto& [value, field] : {std::pair{params.stiffness, "stiffness"}, std::pair{params.damping, "damping"}})
        if (error.IsOK() && value < 0)
            error.SetFirstError(Format("DisplacementControlActuatorParams::%s (%g) must not be negative.", field,
                                       double(value)),
                                __FILE__, __LINE__);
}

// Thread length and number of wraps end up squared in divisors of the force law, so zero is
// refused. The two pressures may have either sign, because only their difference is used and it is
// clamped at zero.
void CheckActuatorParams(const experimental::McKibbenActuatorParams& params, Error& error) {
    Require(params.deflatedEquilibriumLength, true, "Deflated equilibrium length must be positive", error);
    Require(params.deflatedStiffness, true, "Deflated stiffness must be positive", error);
    Require(params.numWraps, true, "Number of wraps must be positive", error);
    Require(params.threadLength, true, "Thread length must be positive", error);
    Require(params.pressure, false, "Actuator pressure must be finite", error);
    Require(params.referencePressure, false, "Actuator reference pressure must be finite", error);
}

// ---------------------------------------------------------------------------------------------

DisplacementControlActuator::DisplacementControlActuator(const experimental::DisplacementControlActuatorParams& params)
    : _target(params.targetDisplacement),
      _stiffness(params.stiffness),
      _damping(params.damping),
      _allowNegativeForce(params.allowNegativeForce) {}

void DisplacementControlActuator::SetStateVariables(Span<const float> values, Error& error) {
    Require(values[0], false, "Actuator target displacement must be finite", error);
    // An error already set on entry also blocks the update, so the caller must pass a clean error
    // object for the new target to take effect.
    if (error.IsOK()) _target = values[0];
}

// Writes the stage velocity to v in both outcomes, since the callers need it for the damping
// terms. The step h must not be zero. Without _allowNegativeForce the actuator can only pull one
// way, and a force of exactly zero counts as inactive.
bool DisplacementControlActuator::Active(float x, float x0, float h, float& v) const {
    v = (x - x0) / h;
    return _allowNegativeForce || _stiffness * (x - _target) + _damping * v > 0;
}

void DisplacementControlActuator::EnergyGradientHessian(float x, float x0, float h, float* energy, float* gradient,
                                                        float* hessian) const {
    if (energy == nullptr && gradient == nullptr && hessian == nullptr) return;
    const float d = x - _target;
    float v;
    const bool active = Active(x, x0, h, v);
    // The factor h on the damping energy cancels the 1/h from dv/dx, which leaves the force c v in
    // the gradient. With stiffness 100, damping 2, h = 0.1, d = 0.5 and x - x0 = 0.1, v is 1, the
    // energy 0.5 * (25 + 0.2) = 12.6, the gradient 52 and the curvature 20 + 100 = 120.
    if (energy != nullptr) *energy = active ? 0.5f * (_stiffness * d * d + h * _damping * v * v) : 0.0f;
    if (gradient != nullptr) *gradient = active ? _stiffness * d + _damping * v : 0.0f;
    if (hessian != nullptr) *hessian = active ? _damping / h + _stiffness : 0.0f;
}

// the damping's ½ h c v² with v = (x - x0) / h
float DisplacementControlActuator::StageStartGradient(float x, float x0, float h) const {
    float v;
    // The spring term does not contain x0, so only damping remains, with the sign turned by dv/dx0
    // = -1/h. It must use the same Active test as the energy, or a slack actuator would still
    // report a gradient.
    return Active(x, x0, h, v) ? -(_damping * v) : 0.0f;
}

// ---------------------------------------------------------------------------------------------

ForceControlActuator::ForceControlActuator(const experimental::ForceControlActuatorParams& params, Error& error)
    : _allowNegativeForce(params.allowNegativeForce) {
    // Goes through SetStateVariables so that the initial force passes the same check as later
    // ones; _allowNegativeForce has to be initialised before this.
    const float value[1] = {params.force};
    SetStateVariables(Span<const float>(value, 1), error);
}

void ForceControlActuator::SetStateVariables(Span<const float> values, Error& error) {
    if (!error.IsOK()) return;
    if (!CheckForce(values[0], _allowNegativeForce, error)) return;
    _force = values[0];
}

void ForceControlActuator::EnergyGradientHessian(float x, float, float, float* energy, float* gradient,
                                                 float* hessian) const {
    // Linear in x, which is why the gradient is constant and the curvature zero.
    if (energy != nullptr) *energy = x * _force;
    if (gradient != nullptr) *gradient = _force;
    if (hessian != nullptr) *hessian = 0;
}

float ForceControlActuator::StageStartGradient(float, float, float) const { return 0; }

// ---------------------------------------------------------------------------------------------

McKibbenActuator::McKibbenActuator(const experimental::McKibbenActuatorParams& params)
    : _pressure(params.pressure),
      _referencePressure(params.referencePressure),
      _threadLengthSq(params.threadLength * params.threadLength),
      _numWrapsSq(params.numWraps * params.numWraps),
      _deflatedStiffness(params.deflatedStiffness),
      _deflatedEquilibriumLength(params.deflatedEquilibriumLength) {}

void McKibbenActuator::SetStateVariables(Span<const float> values, Error& error) {
    Require(values[0], false, "Actuator pressure must be finite", error);
    if (error.IsOK()) _pressure = values[0];
}

void McKibbenActuator::EnergyGradientHessian(float x, float, float, float* energy, float* gradient,
                                             float* hessian) const {
    constexpr float kPi = 3.1415927f;
    const float b2 = _threadLengthSq;
    const float L = x + _deflatedEquilibriumLength;
    // A pressure below the reference counts as none, which leaves just the elastic term kd * x.
    const float P = std::max(_pressure - _referencePressure, 0.0f) * (0.25f * b2) / (kPi * _numWrapsSq);
    const float kd = _deflatedStiffness;
    // This is the exact x derivative of the energy below, so the two must be changed together.
    // With P = 2, b2 = 4, rest length 1, kd = 10 and x = 1, L is 2, f = 2 * (3 - 1) + 10 = 14, the
    // energy 2 * (2 - 1) + 5 = 7 and the curvature 6 + 10 = 16.
    const float f = P * (3 * L * L / b2 - 1) + kd * x;
    // With the same numbers at x = 0, f = 2 * (0.75 - 1) = -0.5 and the muscle is slack. A NaN
    // force is not below zero, so it passes through to the outputs.
    const bool slack = f < 0;
    if (energy != nullptr) *energy = slack ? 0.0f : P * (L * L * L / b2 - x) + 0.5f * kd * x * x;
    if (gradient != nullptr) *gradient = slack ? 0.0f : f;
    if (hessian != nullptr) *hessian = slack ? 0.0f : P * 6 * L / b2 + kd;
}

float McKibbenActuator::StageStartGradient(float, float, float) const { return 0; }

}  // namespace tavik
