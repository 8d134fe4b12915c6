#pragma once
// Preparing an articulated actor's description for creation.
#include <tavik/articulated_actor_params.h>
#include <tavik/error.h>

#include <memory>

namespace tavik {

class ArticulatedBodyShape;

// The largest joint coordinates and speeds taken. A revolute angle is not taken modulo 2 pi (limits
// and targets span turns), so a spinning wheel or rotor runs it up without end, and its float
// spacing grows with it: below 2^22 rad (4.19e6) the spacing is at most 0.25 rad, so a link's frame
// made from the angle keeps within 1/8 rad of its turn and a fast joint's step (17 rad for a rotor
// at 1000 rad/s and 60 Hz) within 1%; from 2^22 on it is half a radian and from 2^23 whole radians,
// where the frame no longer follows the joint. 4e6 rad is such a rotor after 67 minutes, a 0.3 m
// wheel at 10 m/s after 33 hours. Displacements get 1e5 m, where the spacing is 8 mm.
// Speeds are bounded by what anything real reaches: light for a linear one, 1e6 rad/s (beyond the
// fastest rotors) for an angular one.
inline constexpr float kMaxJointDisplacement = 1e5f;  // m
inline constexpr float kMaxJointAngle = 4e6f;         // rad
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
