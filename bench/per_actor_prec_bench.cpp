// The conjugate gradient on an island of one soft actor (the 3 x 3-block linear-elasticity matrix
// of a tetrahedral cube mesh) with the island's per-actor preconditioner (block Jacobi of the
// actor's 3 x 3 diagonal blocks, made by MakePerActorPrec) beside Eigen's ConjugateGradient with
// its diagonal preconditioner, on the same single-precision matrix, right-hand side and relative
// tolerance. Each case runs on 1, 2 and 8 threads (our scheduler with threads - 1 workers beside
// the calling thread; Eigen's OpenMP threads). Prints both iteration counts, the time per
// iteration and of the whole solve, and the refresh time of the per-actor preconditioner; the
// ratio is ours / Eigen of the time per iteration.
#include "cg_runs.h"
#include "elasticity_matrix.h"
#include "ratio_line.h"
#include <tavik_core/solvers/actor_preconditioner.h>
#include <tavik_core/solvers/island_operators_pcg.h>
#include <tavik_core/utils/task_scheduler.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tavik;
using bench::SecondsSince;
using Clock = std::chrono::steady_clock;

void Compare(int cells, int repeats) {
    const bench::ElasticityMatrix matrix = bench::Elasticity(cells);
    const int n = matrix.ours.Rows();
    const std::vector<float> b = bench::RandomRhs(n);
    const std::string name = "elasticity_" + std::to_string(cells) + "cells";
    std::unique_ptr<ActorPreconditioner<float>> slot;
    for (int threads : {1, 2, 8}) {
        Eigen::setNbThreads(threads);
        std::unique_ptr<TaskScheduler> scheduler;
        if (threads > 1) scheduler = std::make_unique<TaskScheduler>(threads - 1);
        const IslandOperators<float> ops({{0, MatrixViewVariant<float>(matrix.ours.AsConstView())}}, {}, {slot}, {});
        // the first call creates the actor's block Jacobi, later ones refresh it in place
        PerActorPrec<float> prec = ops.MakePerActorPrec();
        double refresh = 1e30;
        for (int rep = 0; rep < 3; ++rep) {
            const auto start = Clock::now();
            prec = ops.MakePerActorPrec();
            refresh = std::min(refresh, SecondsSince(start));
        }
        const bench::CgRun ours = bench::RunOurCg(ops, prec, b, repeats);
        scheduler.reset();
        const bench::CgRun eigen = bench::RunEigenCg(matrix.eigen, b, repeats);
        const double oursPerIteration = 1e3 * ours.seconds / std::max(ours.iterations, 1);
        const double eigenPerIteration = 1e3 * eigen.seconds / std::max(eigen.iterations, 1);
        std::printf("%-24s %7d %9d%s %9d%s %12.4f %12.4f %10.2f %10.2f %10.3f\n", name.c_str(), threads, ours.iterations,
                    ours.converged ? " " : "!", eigen.iterations, eigen.converged ? " " : "!", oursPerIteration,
                    eigenPerIteration, 1e3 * ours.seconds, 1e3 * eigen.seconds, 1e3 * refresh);
        std::printf("%s threads=%d iterations ours=%d eigen=%d ours/eigen=%.3f solve time ours/eigen=%.3f\n",
                    name.c_str(), threads, ours.iterations, eigen.iterations,
                    double(ours.iterations) / std::max(eigen.iterations, 1), ours.seconds / eigen.seconds);
        PrintRatio(name + "_threads" + std::to_string(threads) + "_per_actor_block_jacobi_time_per_iteration",
                   oursPerIteration / eigenPerIteration, 1.0);
        std::fflush(stdout);
    }
}

}  // namespace

int main() {
    std::printf("relative tolerance %g, x0 = 0; ours: per-actor block Jacobi on the island operator, Eigen: diagonal "
                "preconditioner; '!' marks no convergence\n",
                double(bench::kCgTolerance));
    std::printf("%-24s %7s %10s %10s %12s %12s %10s %10s %10s\n", "case", "threads", "ours it", "eigen it",
                "ours ms/it", "eigen ms/it", "ours ms", "eigen ms", "refresh ms");
    Compare(20, 5);
    Compare(40, 3);
    return 0;
}
