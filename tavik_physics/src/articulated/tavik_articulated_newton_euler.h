#pragma once
// The Newton-Euler terms object: an articulated body's mass matrix, velocity-product term,
// generalized gravity force and Jacobian in its joint coordinates, from a private copy of the body
// (links and joints with their inertia; no damping, friction, limits, controller or contact) in a
// scene of its own that the object owns.
#include <tavik/actor.h>


#include <vector>

namespace tavik {

class SceneImpl;

namespace articulated_newton_euler {

// A twist referred to the world origin: angular velocity, then the velocity of the point there.
struct Twist {
    NdArray<float, 3> w{}, v{};
};

}  // namespace articulated_newton_euler

class NewtonEulerTermsImpl final : public experimental::NewtonEulerTerms {
public:
    // Copies `actor` into a private scene and switches the copy to Newton-Euler inertia; "Actor is
    // null or not an articulated body" or the copy's error leave no scene.
    NewtonEulerTermsImpl(Actor* actor, Error& error);
    ~NewtonEulerTermsImpl() override;

    void Compute(float dt, Span<const float> jointPositions, Span<const float> jointVelocities, Span<float> massMatrix,
                 Span<float> coriolis, Span<float> jacobian, Span<float> externalForce, Error& error) override;

private:
    Actor* _actor = nullptr;      // the copy, owned by _scene
    SceneImpl* _scene = nullptr;  // owned: destroyed with the object
    // scratch of Compute, sized once
    std::vector<float> _pose, _linkVelocities, _bias;
    std::vector<articulated_newton_euler::Twist> _spatial;
};

}  // namespace tavik
