#pragma once
// The stopping test of the parallel PCG: every worker judges its own copy of the criterion on a
// collective product over its rows, so all workers reach the same verdict at the same check.
#include <tavik_core/linear_algebra/krylov/parallel_dot.h>
#include <tavik_core/linear_algebra/krylov/stopping_criterion.h>
#include <tavik_core/linear_algebra/krylov/usual_dot.h>
#include <tavik_core/utils/debug_inl.h>

#include <type_traits>

namespace tavik::krylov {

// Collective: every worker of the group calls it at the same point with its own rows [rowBegin,
// rowEnd) and its own copy of the criterion (whose reference the driver set before the launch).
// Judges r . r, z . z or r . z after the criterion's kNorm; changes only the copy's judged norm
// and the group's slot. A criterion carrying a recycling bin is refused: the workers never fill
// it, and once the check's handler lets execution go on the bin is left untouched.
template <typename Criterion, typename Vector>
IterationStatus ParallelCheckStatus(Criterion& criterion, const ParallelDot<float>& group, const Vector& r,
                                    const Vector& z, int rowBegin, int rowEnd, int workerIndex) {
    if constexpr (std::is_base_of_v<details::RecyclingSquaredNormCriterion<float>, Criterion>) {
        TAVIK_DETAIL_CHECK(!criterion._container.has_value(), "!_container.has_value()",
                           "Parallel status check does not support recycling.");
    }
    UsualDot dot;
    float value = 0.0f;
    if constexpr (Criterion::kNorm == LinearSolverConvergenceNorm::ResidualL2)
        value = group.Dot(dot, r, r, rowBegin, rowEnd, workerIndex);
    else if constexpr (Criterion::kNorm == LinearSolverConvergenceNorm::PreconditionedResidualL2)
        value = group.Dot(dot, z, z, rowBegin, rowEnd, workerIndex);
    else
        value = group.Dot(dot, r, z, rowBegin, rowEnd, workerIndex);
    return criterion.Judge(value);
}

}  // namespace tavik::krylov
