#pragma once
// Scene-wide values a scene keeps in its registry context beside the step counter and time
// (tavik_common_components.h): its handle, its gravity and its solver settings.
#include <tavik/handle.h>
#include <tavik/nd_array.h>
#include <tavik/solver_params.h>
#include <tavik_core/utils/no_copy.h>

namespace tavik {

// The handle of the scene that owns the registry.
struct CSceneHandle {
    SceneHandle handle;
};

// m/s^2, applied to every actor that uses gravity.
struct CSceneGravity {
    NdArray<float, 3> gravity{0, -9.8f, 0};
};

// The scene's solver settings, read by the step pipeline; changed only through the scene.
struct CSimulationParams : SolverParams, NoCopy {};

}  // namespace tavik
