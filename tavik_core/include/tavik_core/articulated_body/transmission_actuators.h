#pragma once
// Actuators of transmissions: each turns the scalar displacement x of its transmission into an
// energy E(x) with its first and second derivatives. A positive dE/dx resists a growing
// displacement (the actuator pulls). Each has one state variable the application drives: the
// target, the force or the pressure.
#include <tavik/error.h>
#include <tavik/span.h>
#include <tavik/transmission_params.h>

namespace tavik {

class TransmissionActuator {
public:
    virtual ~TransmissionActuator() = default;
    // Stores values[0] as the state variable unless `error` is set or the value is refused (the
    // previous value stays). The caller passes GetNumStateVariables() values.
    virtual void SetStateVariables(Span<const float> values, Error& error) = 0;
    virtual void GetStateVariables(Span<float> out) const = 0;
    virtual int GetNumStateVariables() const = 0;
    // At displacement x, x0 at the start of the stage and stage step h; writes only the non-null
    // outputs.
    virtual void EnergyGradientHessian(float x, float xStageStart, float stepSize, float* energy, float* gradient,
                                       float* hessian) const = 0;
    // dE/dx0 at the same point: the energy's derivative by the displacement at the start of the stage.
    virtual float StageStartGradient(float x, float xStageStart, float stepSize) const = 0;
};

// A damped spring towards the target: f = k (x - target) + c (x - x0) / h; nothing while f <= 0
// unless negative forces are allowed.
class DisplacementControlActuator final : public TransmissionActuator {
public:
    // The caller has checked the parameters (CheckActuatorParams).
    explicit DisplacementControlActuator(const experimental::DisplacementControlActuatorParams& params);
    void SetStateVariables(Span<const float> values, Error& error) override;
    void GetStateVariables(Span<float> out) const override { out[0] = _target; }
    int GetNumStateVariables() const override { return 1; }
    void EnergyGradientHessian(float x, float xStageStart, float stepSize, float* energy, float* gradient,
                               float* hessian) const override;
    float StageStartGradient(float x, float xStageStart, float stepSize) const override;

private:
    // Whether the actuator acts at this point, and its velocity (x - x0) / h.
    bool Active(float x, float xStageStart, float stepSize, float& velocity) const;

    float _target;
    float _stiffness;
    float _damping;
    bool _allowNegativeForce;
};

// E = x F.
class ForceControlActuator final : public TransmissionActuator {
public:
    // Refuses a negative force (unless allowed) and a non-finite one; the force is then 0.
    ForceControlActuator(const experimental::ForceControlActuatorParams& params, Error& error);
    void SetStateVariables(Span<const float> values, Error& error) override;
    void GetStateVariables(Span<float> out) const override { out[0] = _force; }
    int GetNumStateVariables() const override { return 1; }
    void EnergyGradientHessian(float x, float xStageStart, float stepSize, float* energy, float* gradient,
                               float* hessian) const override;
    float StageStartGradient(float x, float xStageStart, float stepSize) const override;

private:
    float _force = 0;
    bool _allowNegativeForce;
};

// A braided pneumatic muscle of length L = x + L0: F = P (3 L^2 / b^2 - 1) + kd x with
// P = max(p - pref, 0) b^2 / (4 pi n^2); slack (nothing) while F < 0.
class McKibbenActuator final : public TransmissionActuator {
public:
    // The caller has checked the parameters (CheckActuatorParams).
    explicit McKibbenActuator(const experimental::McKibbenActuatorParams& params);
    void SetStateVariables(Span<const float> values, Error& error) override;
    void GetStateVariables(Span<float> out) const override { out[0] = _pressure; }
    int GetNumStateVariables() const override { return 1; }
    void EnergyGradientHessian(float x, float xStageStart, float stepSize, float* energy, float* gradient,
                               float* hessian) const override;
    float StageStartGradient(float x, float xStageStart, float stepSize) const override;

private:
    float _pressure;
    float _referencePressure;
    float _threadLengthSq;  // b^2
    float _numWrapsSq;      // n^2
    float _deflatedStiffness;
    float _deflatedEquilibriumLength;
};

// The checks made before an actuator is created, each parameter with its own message: a
// non-finite value is refused everywhere, the McKibben lengths, stiffness and wraps must also be
// positive. Force control checks its force itself.
void CheckActuatorParams(const experimental::DisplacementControlActuatorParams& params, Error& error);
void CheckActuatorParams(const experimental::McKibbenActuatorParams& params, Error& error);

}  // namespace tavik
