#pragma once
// Contact and friction parameters of an actor.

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

}  // namespace tavik
