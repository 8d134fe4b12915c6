#pragma once
// The step sizes a scene takes: 0 or within kMinTimeStepSeconds..kMaxTimeStepSeconds (scene.h),
// and the gravity its steps carry (finite, at most kMaxGravity). Scene::Step, the asynchronous
// scene's settings and the articulated terms check their sizes here, Scene::SetGravity and the
// scene descriptions their gravity.
#include <tavik/nd_array.h>

#include <string>

namespace tavik::step {

// 0, or finite and within the range a single-precision step resolves.
bool IsStepSizeTaken(double dt);
// Positive and finite but outside that range.
bool IsStepSizeOutOfRange(double dt);
// Logs why Scene::Step does not take `dt` (on the Error channel) and returns true; false, with
// nothing logged, for a size it takes.
bool RefuseStepSize(double dt);
// Why a scene does not take `gravity` (what `field` names was given and what is allowed), or
// empty for a gravity it takes.
std::string GravityRefusal(const NdArray<float, 3>& gravity, const char* field);

}  // namespace tavik::step
