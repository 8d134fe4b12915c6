#pragma once
// The step box of eight rigid bodies with box-shaped bounds at once, one per lane, each lane
// rounded as the entity-by-entity prediction of step/tavik_step_bounds.cpp rounds it: the box at
// the current transform, its motion since the previous box, the rigid speed of its points, the
// allowances and paddings.
#include <tavik_core/utils/simd.h>

#include <immintrin.h>

namespace tavik::step_bounds_lanes {

// Allowance for an acceleration the last step did not show (m/s², times dt), the factor on the
// observed speed, a fixed padding (m) and the first-step relaxation in box diagonals.
inline constexpr float kAccelerationAllowance = 400;
inline constexpr float kSpeedFactor = 2;
inline constexpr float kFixedPadding = 0.01f;
inline constexpr float kRelaxationFactor = 3;

inline constexpr int kLanes = 8;

// What the box of an entity reads, lane i from the i-th entity of a batch: the four-float values
// as they are stored (turned into lanes by the kernel), the previous world box, contact padding
// and flags.
struct BoxLanesInput {
    using V4 = __m128;  // uninitialised: every lane is written before the kernel runs
    alignas(32) V4 q[kLanes];  // x, y, z, w
    alignas(32) V4 t[kLanes];  // lane 3 unread
    alignas(32) V4 rows[3][kLanes];  // the local box's rotation rows
    alignas(32) V4 centre[kLanes];
    alignas(32) V4 half[kLanes];
    alignas(32) V4 vcom[kLanes];
    alignas(32) V4 omega[kLanes];
    alignas(32) V4 d[kLanes];  // the velocity form's diagonal and off-diagonal
    alignas(32) V4 o[kLanes];
    alignas(32) V4 com[kLanes];
    alignas(32) float prevMin[3][kLanes];
    alignas(32) float prevMax[3][kLanes];
    alignas(32) float padding[kLanes];  // ThresholdPadding of the entity's contact parameters
    alignas(32) float gravity[kLanes];  // all bits set with TagUseGravity
    alignas(32) float relax[kLanes];    // all bits set when the bounds need the first-step relaxation
};

struct BoxLanesOutput {
    alignas(32) float curMin[3][kLanes];
    alignas(32) float curMax[3][kLanes];
    alignas(32) float min[3][kLanes];
    alignas(32) float max[3][kLanes];
};

// The world boxes at the current transforms and the step boxes of the batch; `gravity` is the gravity's magnitude.
void StepBoxLanes(const BoxLanesInput& in, float dt, float prevTimeStep, float gravity, BoxLanesOutput& out);

}  // namespace tavik::step_bounds_lanes
