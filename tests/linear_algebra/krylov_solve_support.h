#pragma once
// One solve as the Krylov solver tests run it: the vector views, the settings and
// outcome, and a call of the sequential, parallel or asynchronous PCG over any operator kind.
#include <tavik_core/linear_algebra/krylov/async_pcg_instances.h>
#include <tavik_core/linear_algebra/krylov/parallel_pcg_instances.h>

#include "krylov_test_support.h"

#include <Eigen/Dense>

namespace tavik::krylov::test_support {

using Rhs = Matrix<const float, -1, 1, Direction::ColMajor, Ownership::View, 0>;
using Sol = Matrix<float, -1, 1, Direction::ColMajor, Ownership::View, 0>;
using Applier = tavik::details::PrecApplyer<float>;
using Factory = TavikMatrixFactory<const float, false>;
using L2 = StatusResidualL2<UsualDot, float>;
using PrecL2 = StatusPreconditionedResidualL2<UsualDot, float>;
using Induced = StatusResidualPreconditionerInduced<UsualDot, float>;

enum class PcgMethod { Sequential, Parallel, Async };

// Tolerances and limits of one solve; `period` is the asynchronous PCG's residual replacement.
struct SolveSettings {
    float absTol = 0;
    float relTol = 1e-5f;
    float relDivTol = 1e4f;
    int maxIter = 500;
    int period = 100;
    bool abortIfNotSpd = false;
    VerbosityLevel verbosity = VerbosityLevel::Warning;
};

struct Outcome {
    LinearSolverStatus status;
    Eigen::VectorXf x;
};

// A x = b from x0 by `method`, preconditioned by `prec`.
template <typename Criterion, typename Op>
Outcome Solve(PcgMethod method, const Op& A, const Eigen::VectorXf& b, const Eigen::VectorXf& x0,
              const Preconditioner<float>& prec, const SolveSettings& s) {
    Outcome o{{}, x0};
    Sol x(o.x.data(), int(o.x.size()));
    Criterion criterion(s.absTol, s.relTol, s.relDivTol);
    const Rhs rhs(b.data(), int(b.size()));
    const Applier applier{&prec};
    switch (method) {
        case PcgMethod::Sequential:
            o.status = PCG(A, rhs, x, applier, s.maxIter, criterion, s.abortIfNotSpd, s.verbosity, true, UsualDot{},
                           Factory{});
            break;
        case PcgMethod::Parallel:
            o.status = ParallelPCG(A, rhs, x, applier, s.maxIter, criterion, s.abortIfNotSpd, s.verbosity, true,
                                   UsualDot{}, Factory{});
            break;
        case PcgMethod::Async:
            o.status = AsyncPCG(A, rhs, x, applier, s.maxIter, criterion, s.abortIfNotSpd, s.verbosity, true,
                                UsualDot{}, Factory{}, s.period);
            break;
    }
    return o;
}

}  // namespace tavik::krylov::test_support
