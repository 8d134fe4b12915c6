#pragma once
// The step sizes a scene takes: 0 or within kMinTimeStepSeconds..kMaxTimeStepSeconds (scene.h).
// Scene::Step, the asynchronous scene's settings and the articulated terms check theirs here.

namespace tavik::step {

// 0, or finite and within the range a single-precision step resolves.
bool IsStepSizeTaken(double dt);
// Positive and finite but outside that range.
bool IsStepSizeOutOfRange(double dt);
// Logs why Scene::Step does not take `dt` (on the Error channel) and returns true; false, with
// nothing logged, for a size it takes.
bool RefuseStepSize(double dt);

}  // namespace tavik::step
