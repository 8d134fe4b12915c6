#pragma once
// Descriptions of the transmissions of an articulated actor (a weighted sum of joint coordinates,
// or a tendon routed through points on its links) and of the actuators that drive them.
#include <tavik/dynamic_array.h>
#include <tavik/nd_array.h>

#include <cstdint>

namespace tavik {

enum class RoutingElementType : int32_t {
    Waypoint = 0,     // a point fixed on a link
    LinearJoint = 1,  // a length proportional to a single-DoF joint's coordinate
};

// One element of a tendon's routing. Consecutive waypoints are joined by straight segments; a
// linear-joint element between two waypoints interrupts the path.
struct RoutingElement {
    RoutingElementType type = RoutingElementType::Waypoint;
    int32_t index = 0;                    // link index of a waypoint, joint index of a linear-joint element
    NdArray<float, 3> localPosition{};    // m, in the link's frame (waypoints)
    float coefficient = 0;                // m per unit joint coordinate (linear-joint elements)
};

namespace experimental {

// Displacement = sum of coefficients[i] times the coordinate of joint jointIndices[i]; every
// coefficient finite.
struct LinearTransmissionParams {
    DynamicArray<int> jointIndices;
    DynamicArray<float> coefficients;
};

// Displacement = routed length minus the routed length with every DoF at zero.
struct SpatialTendonParams {
    DynamicArray<RoutingElement> routingElements;
};

// Every actuator pulls like a tendon: a positive actuator force f acts against the displacement
// (it adds the energy whose derivative by the displacement is f), so it lowers the displacement.

// A damped spring pulling the displacement d down towards a target: f = stiffness (d - target) +
// damping (rate of d). Without allowNegativeForce it only pulls, so it acts only while f > 0
// (at rest: while d > target) and lets a displacement below the target be. With it, it also
// pushes a displacement below the target up. State variable: the target. All finite; stiffness
// and damping not negative.
struct DisplacementControlActuatorParams {
    float targetDisplacement = 0;
    float stiffness = 0;
    float damping = 0;
    bool allowNegativeForce = false;
};

// A constant force f on the displacement: a positive one pulls it down, a negative one (allowed
// only with allowNegativeForce) pushes it up. State variable: the force.
struct ForceControlActuatorParams {
    float force = 0;
    bool allowNegativeForce = false;
};

// A pneumatic artificial muscle whose length is the displacement plus its deflated equilibrium
// length; its force only pulls (it is slack while negative), contracting the muscle. State
// variable: the pressure.
struct McKibbenActuatorParams {
    float pressure = 0;
    float referencePressure = 0;
    float threadLength = 1;
    float numWraps = 1;
    float deflatedStiffness = 1;
    float deflatedEquilibriumLength = 1;
};

}  // namespace experimental

}  // namespace tavik
