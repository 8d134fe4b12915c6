#pragma once
// Friction's normal force lags: each contact takes the penalty its own body point had at the
// stage's start. A body that turns fast brings its contact patch's points in from above the
// contact zone each stage (by r (1 - cos) of the turn), where they held no force, so a rolling
// ball or wheel slides on as if without friction. Against a static collider the contacts of such a
// body take, in the share its points lost, the counterpart of the body's first-order motion at the
// collider's surface: their slip is the centre's motion plus the turn times the lever to the
// surface (zero for a rolling contact), and their lagged depth is moved by the centre's motion
// alone (as the stage-start patch lay, for a round body).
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

}  // namespace tavik
