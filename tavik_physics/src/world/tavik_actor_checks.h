#pragma once
// Checks of user-given actor data shared by the actor creators and the actor object's setters.
#include <tavik/bounding_volumes.h>
#include <tavik/contact_params.h>
#include <tavik/error.h>
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>
#include <tavik_core/utils/float_bounds.h>

namespace tavik {

// 2^-17: the tolerance every caller gives IsMomentOfInertiaValid.
inline constexpr float kMomentOfInertiaTolerance = 7.62939453125e-06f;

// Sets the message of the first contact parameter out of its range (a NaN is out of every range).
void ValidateContactParams(const ContactParams& params, Error& error);

// Whether all seven values of `T` are finite.
bool IsFiniteTransform(const TransformRT& T);

// Whether the four values of `q` are finite and not all zero (a zero quaternion is no rotation).
bool IsUsableRotation(const Quaternion& q);

// Sets "<field> values must be finite." or "<field> rotation must be a quaternion of non-zero
// length." when `T` is not a usable transform; returns whether it is.
bool ValidateTransform(const TransformRT& T, const char* field, Error& error);

// The principal moments of the symmetric tensor (xx, xy, xz, yy, yz, zz), in no set order; false
// when the tensor or a moment is not finite.
bool PrincipalMoments(const NdArray<float, 6>& inertia, NdArray<float, 3>& lambda);

// Sets "<what> has principal moments (a, b, c) kg m^2: each must be positive ..." unless all three
// are finite, the largest positive and none below zero by more than kMomentOfInertiaTolerance times
// the largest (the rounding of a slender body given rotated); returns whether they are. The one
// rule of the creators, the setter and the articulated links.
bool ValidateMomentsPositive(const NdArray<float, 6>& inertia, const char* what, Error& error);

// Least density of a dynamic rigid body: below it the contact's penalty dwarfs the body's inertia
// and the Newton solve stops converging (a 0.2 m box resting on the ground: a few steps of a
// hundred fail at 1e-3 kg/m^3, nearly all at 1e-6).
inline constexpr float kMinRigidDensity = 1e-3f;  // kg/m^3

// Heaviest dynamic rigid body, and its largest moment of inertia, a step resolves. Measured on a
// 0.2 m box: 1e14 kg steps as it should at dt 0.01 s and 0.001 s, 1e16 kg overflows the
// single-precision residual in the first step and diverges (so does the whole island with it); a
// 1000 m box at density 1000 (1e12 kg, 1.7e17 kg m^2) steps, a 10 km one (1e15 kg, 1.7e22) does not.
inline constexpr float kMaxStepMass = 1e14f;     // kg
inline constexpr float kMaxStepInertia = 1e18f;  // kg m^2

// Whether the symmetric tensor (xx, xy, xz, yy, yz, zz) is finite and its principal moments are
// non-negative and satisfy the triangle inequality, within `tolerance` times the largest moment
// when that exceeds 1.
bool IsMomentOfInertiaValid(const NdArray<float, 6>& inertia, float tolerance);


// Fastest linear (m/s) and angular (rad/s) speed a caller gives a rigid body: far above any body a
// scene holds (a rifle bullet flies at 1e3 m/s, a turbine turns at 1e4 rad/s), and far below what
// the step overflows at (at the heaviest body, its largest moment and the least step, m v / dt and
// I w / dt stay below 1e30).
inline constexpr float kMaxRigidSpeed = 1e6f;         // m/s
inline constexpr float kMaxRigidAngularSpeed = 1e6f;  // rad/s

// Sets "<what> (x, y, z) <unit> has a magnitude of m <unit>, above <bound> <unit> ..." when `v` is
// longer than `bound`, or "<what> must be finite." when it is not finite; returns whether it passed.
bool ValidateSpeed(const NdArray<float, 3>& v, float bound, const char* what, const char* unit, Error& error);

// How far a centre of mass may lie outside the body's bounds: the larger of a reach and a multiple
// of their longest side. Robot descriptions put a link's inertial origin down the link while its
// only collider sits at the joint (a 0.1 m box with the mass 0.25 m away); 10 m covers the longest
// links of real machines (a crane jib, an excavator boom) at any collider size. Past that, 1000
// sides keeps the collider's points, turned about a centre that far, at a float rounding of 6e-5 of
// the body's size (1000 * 2^-24). A centre 1000 km from a 0.2 m box is refused.
inline constexpr double kCenterOfMassReach = 10;     // m
inline constexpr double kCenterOfMassSides = 1000;  // longest sides

// Sets "<what> (x, y, z) m lies d m outside the body's bounds ..." when the centre of mass `c` (actor
// frame) is farther from the bounds `box` (actor frame) than the bound above: a centre that far is
// no body's, and the body would swing about it as it turns. Returns whether it passed.
bool ValidateCenterOfMassNear(const NdArray<float, 3>& c, const Aabb& box, const char* what, Error& error);

}  // namespace tavik
