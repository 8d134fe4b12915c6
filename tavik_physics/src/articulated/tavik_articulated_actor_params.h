#pragma once
// Preparing an articulated actor's description for creation.
#include <tavik/articulated_actor_params.h>
#include <tavik/error.h>

#include <memory>

namespace tavik {

class ArticulatedBodyShape;

// The largest joint coordinates and speeds taken. A revolute angle is not taken modulo 2 pi (limits
// and targets span turns), so its float spacing grows with it: 1e-3 rad at 1e4 rad, where a step's
// turn of a slow joint is lost to rounding; displacements get 1e5 m, where the spacing is 8 mm.
// Speeds are bounded by what anything real reaches: light for a linear one, 1e6 rad/s (beyond the
// fastest rotors) for an angular one.
inline constexpr float kMaxJointDisplacement = 1e5f;  // m
inline constexpr float kMaxJointAngle = 1e4f;         // rad
inline constexpr float kMaxJointSpeed = 3e8f;         // m/s
inline constexpr float kMaxJointAngularSpeed = 1e6f;  // rad/s

// Canonical form in place: unit quaternions, names for unnamed links ("link_%d") and joints
// ("joint_%d"), then per joint type a unit axis and ordered, finite or absent limits. Never adds,
// removes or reorders records; stops correcting joints at the first error.
void AutoCorrect(ArticulatedActorParams& params, Error& error);
// One joint: its frame's unit quaternion and the canonical axis, limits, inertia and friction of
// its type; an invalid type or a zero, infinite axis or NaN limit of a one-value joint is an error.
void AutoCorrect(ArticulatedJointParams& joint, Error& error);
// Normalises the rotation of parentJointFromLink.
void AutoCorrect(ArticulatedLinkParams& link, Error& error);
// Normalises the rotation of jointFromChildLink.
void AutoCorrect(ArticulatedCycleJointParams& cycle, Error& error);

// The first rule of a valid description that `params` breaks; changes nothing. An unphysical
// link inertia is logged as a warning only.
void Validate(const ArticulatedActorParams& params, Error& error);
// Every friction value finite and not negative.
void ValidateFriction(const ArticulatedJointFrictionParams& friction, Error& error);
// A joint inertia finite and not negative.
void ValidateInertia(float inertia, Error& error);

// The shared articulated-body shape of `params`; null when `error` is set on entry or the shape
// refuses the description. Neither corrects nor validates `params` first.
std::shared_ptr<const ArticulatedBodyShape> GetArticulatedShape(const ArticulatedActorParams& params, Error& error);

}  // namespace tavik
