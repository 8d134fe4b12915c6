#pragma once
// The Hessian of a soft body's inertia and mass damping enters through its consistent mass matrix:
// before the element terms are added, the Hessian storage is set to the mass values times a scale,
// in disjoint value ranges that run as parallel tasks.
#include <tavik/span.h>
#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/utils/task_semaphore.h>

#include <cstddef>

namespace tavik::soft {

// What the fill tasks of one assembly share: the body's block, the scale and the mass values,
// which share the Hessian's sparsity (value j of one is value j of the other).
struct ScaledMassFill {
    ActorSnle* snle = nullptr;
    const float* scale = nullptr;
    Span<const float> massValues;
};

// Values [begin, end) of the full Hessian storage (the value array of a sparse form, every entry
// of the dense one) set to 0 for a scale of 0, otherwise to scale x mass value. A value count
// other than the mass's is a failed check "Size mismatch."; when the callback lets it pass, only
// the values that both arrays hold are written. Ranges past the storage are cut to it.
void SetHessianToScaledMass(const ScaledMassFill& fill, size_t begin, size_t end);

// The task body: the range, then Done(1) on the assembly's semaphore.
void SetHessianToScaledMassTask(const ScaledMassFill& fill, size_t begin, size_t end, const TaskSemaphore& semaphore);

}  // namespace tavik::soft
