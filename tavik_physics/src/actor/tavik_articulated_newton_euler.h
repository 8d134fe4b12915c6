#pragma once
// The Newton-Euler terms object: an articulated body's mass matrix, velocity-product term,
// generalized gravity force and Jacobian in its joint coordinates, from a private copy of the body
// (links and joints with their inertia; no damping, friction, limits, controller or contact) in a
// scene of its own that the object owns. The terms are built from the copy's links and joints
// directly, not through the step's assembly.
#include <articulated/tavik_articulated_motion_terms.h>

#include <tavik/actor.h>

#include <vector>

namespace tavik {

class SceneImpl;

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
    // the copy's fixed tables, read once
    std::vector<articulated::LinkMassProperties> _links;
    std::vector<float> _jointInertia;
    std::vector<int> _movingDofs, _movingOffsets;
    // scratch of Compute, sized once
    std::vector<float> _pose;
    articulated::MotionTermsScratch _scratch;
};

}  // namespace tavik
