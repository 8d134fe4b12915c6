#pragma once
// Constraints on one joint coordinate x of an articulated body: held within [min, max] or at a
// target. Outputs as in the other kernels: a null pointer is skipped; `active` is always written.

namespace tavik {

// c = x − max above the upper bound (tested first, strictly), else min − x below the lower one,
// else 0; dc/dx = +1, −1 or 0 to match; active when a bound is violated. With min > max and x
// between them the upper bound wins.
inline void EvalCoordinateRangeConstraint(float x, float min, float max, float* c, float* dcdx, bool& active) {
    const float up = x - max;
    const float lo = min - x;
    if (c) *c = up > 0.0f ? up : (lo > 0.0f ? lo : 0.0f);
    if (dcdx) *dcdx = up > 0.0f ? 1.0f : (lo > 0.0f ? -1.0f : 0.0f);
    active = up > 0.0f || lo > 0.0f;
}

// c = x − target, dc/dx = 1, dc/dtarget = −1; always active.
inline void EvalCoordinateTargetConstraint(float x, float target, float* c, float* dcdx, float* dcdTarget,
                                           bool& active) {
    if (c) *c = x - target;
    if (dcdx) *dcdx = 1.0f;
    if (dcdTarget) *dcdTarget = -1.0f;
    active = true;
}

}  // namespace tavik
