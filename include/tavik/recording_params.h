#pragma once
// What a scene recording writes.

namespace tavik {

// "tavik::RecordingParams" (reflected by the core library), memcpy-safe.
struct RecordingParams {
    bool recordActorMeshes = true;
    bool recordActorLocalToGlobalMap = false;
    bool recordActorMassMatrix = false;
    bool recordTargetState = true;
    bool recordDynamicActorState = true;
    bool recordStaticActorState = false;
    bool recordContactPoints = false;
    bool recordNodeContactForces = false;
    bool recordSdfDistances = false;
};

}  // namespace tavik
