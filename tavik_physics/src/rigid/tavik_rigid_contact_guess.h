#pragma once
// The first iterate of a rigid body that its carried motion drives into a static collider. Carried
// on by its velocity, a body landing at v sinks about v h into the collider, past the smoothing
// zone of the penalty, and Newton iterations walk back through that zone, where the penalty force
// grows as a high power of the depth: each covers only a fraction of the remaining way, so a
// landing takes 8 to 13 iterations. Along the carried motion the step's energy is a function of
// one scale, whose minimum is found here from one detection at the carried pose; from there
// Newton converges in a few iterations, as the landing's solution lies about on that line.
#include <tavik_core/ecs/registry.h>

namespace tavik::rigid {

// After the body's pose was carried (EntityPredictPose): detects its static colliders at that
// pose and, when the contacts push back along the carried motion d, moves it to the stage-start
// pose plus s d, s in [0, 1] the minimum of the inertia, gravity, applied load and contact energy
// along the line. Leaves every other body (a link, at rest, without Async contact, with pose
// conditions or bound by a constraint) as it is. Its detection results are stale afterwards: the
// solve's first assembly detects anew.
void LimitCarriedPoseByContact(entt::registry& registry, entt::entity e);

}  // namespace tavik::rigid
