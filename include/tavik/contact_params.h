#pragma once
// Contact and friction parameters of an actor.
#include <tavik/error.h>
#include <tavik/export.h>

namespace Typlex {
class TypeInfo;
}

namespace tavik {

// "tavik::ContactParams", memcpy-safe; copies byte for byte.
struct ContactParams {
    static const Typlex::TypeInfo* GetTypeInfo();

    float penaltyCoefficient = 1e9f;                 // Pa/m
    float penaltySmoothingHalfDistance = 0.005f;     // m
    float penaltyThresholdDefault = 0.001f;          // m
    float penaltyThresholdExtraPadding = 0.0f;       // m
    bool frictionWithColliderNormal = true;
    float maxAlignmentNormals = 0.0f;
    float viscousFrictionCoefficient = 0.0f;         // s/m
    float coulombFrictionCoefficient = 0.5f;
    float frictionFalloffVel = 0.01f;                // m/s
    float normalViscousDampingCoefficient = 0.0f;    // s/m
    float distanceErrorBound = 0.0f;                 // m
    float objScale = 1.0f;
    float collidingPenaltyLengthScale = 1.0f;        // m
};

namespace experimental {

// The normalViscousDampingCoefficient (s/m) that gives the coefficient of restitution `cor`, in
// (0, 1], to an impact at `impactVelocity` > 0 m/s; 0 with the error for other arguments, or when
// `error` already holds one.
TAVIK_API float CalibrateNormalViscousDampingCoefficient(float cor, float impactVelocity, Error& error);
// The coefficient of restitution of an impact at `impactVelocity` > 0 m/s under the damping
// coefficient (finite, >= 0); the inverse of the calibration. 0 with the error as above.
TAVIK_API float EffectiveCoefficientOfRestitution(float normalViscousDampingCoefficient, float impactVelocity,
                                                  Error& error);

}  // namespace experimental

}  // namespace tavik
