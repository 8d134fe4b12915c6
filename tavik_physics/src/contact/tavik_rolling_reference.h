#pragma once
// Friction's normal force lags: each contact takes the penalty its own body point had at the
// stage's start. A body that turns fast brings its contact patch's points in from above the
// contact zone each stage (by r (1 - cos) of the turn), where they held no force, so a rolling
// ball or wheel slid on as if without friction. On a static collider the contacts of a body that
// turns fast take instead the counterpart of its first-order motion at the collider's surface:
// the centre's motion plus the turn times the lever to the surface, so a rolling contact neither
// slips nor lifts. The first order deepens a turning patch's trailing part; while the patch
// slides, its lagged force is brought down to what the centre's motion alone gives, so the slide
// holds mu N. (Against a moving rigid body the same relative counterpart threw boxes out of a
// pile of 5000: such contacts keep their body points.)
#include <contact/tavik_contact_components.h>
#include <tavik/quaternion.h>
#include <tavik_core/contact/contact_detection_result.h>
#include <tavik_core/ecs/registry.h>

namespace tavik {

// rad per stage: a smaller turn brings no patch in from outside the contact zone; the counterparts
// are eased in from kRollingBlendTurn
inline constexpr double kRollingLeastTurn = 0.05;
inline constexpr double kRollingBlendTurn = 0.02;

// Eases the stage-start counterparts of `r` (the contacts of rigid `body` with static `collider`,
// in the collider's frame) toward the first-order ones, by the turn the stage's start velocity
// carries: none up to kRollingBlendTurn, all from kRollingLeastTurn. `colliderFromBody` and
// `colliderFromBodyStage` are the body's current and stage-start frames in the collider's;
// `samples` hold the body's sample weights.
void BlendRollingReferences(const entt::registry& reg, entt::entity body, entt::entity collider,
                            const TransformRT& colliderFromBody, const TransformRT& colliderFromBodyStage,
                            const ContactSamples& samples, ContactDetectionResult& r);

// A face turning about its own normal slides within its own plane, so the patch it presses keeps
// its depths, yet each of its points comes to a place of another depth. A tilted face does (a
// sliding box leans onto its leading edge by friction's moment): each contact would lag the depth
// of the place its point came from, the patch's pressure turned ahead of the spin by the stage's
// turn, and friction at that pressure drives the spin on (a 1 cm cube sliding at 2 m/s spun up to
// 25 rad/s at 1/60 s). The references of `r` (rigid `body` on static `collider`, frames as above)
// are moved along the gradient by the normal part of that turn's motion, so each contact lags the
// stage-start depth of its own place; the slip, across the gradient, keeps the whole turn. Only
// here: the explicit normals' reference distances, shifted so, would read the current turn, which
// their adjoints do not carry (a pair of boxes' contact-force adjoint read 3% off), and against a
// moving rigid body the shift unsettled piles and dominoes (8 of 23 lattices of 500 boxes and 9 of
// 42 rows of dominoes failed to settle, from 1 and 2).
void KeepFaceSpinOutOfLag(const entt::registry& reg, entt::entity body, entt::entity collider,
                          const TransformRT& colliderFromBody, const TransformRT& colliderFromBodyStage,
                          const ContactSamples& samples, ContactDetectionResult& r);

}  // namespace tavik
