// The conjugate gradient on an island of one soft actor (the 3 x 3-block linear-elasticity matrix
// of a tetrahedral cube mesh) with the island's per-actor preconditioner (block Jacobi of the
// actor's 3 x 3 diagonal blocks, made by MakePerActorPrec) beside Eigen's ConjugateGradient with
// its diagonal preconditioner, on the same single-precision matrix, right-hand side and relative
// tolerance. Each case runs on 1, 2 and 8 threads (our scheduler with threads - 1 workers beside
// the calling thread; Eigen's OpenMP threads). Prints both iteration counts, the time per
// iteration and of the whole solve, and the refresh time of the per-actor preconditioner; the
// ratio is ours / Eigen of the time per iteration.
#include "elasticity_matrix.h"
#include "ratio_line.h"
#include <tavik_core/solvers/actor_preconditioner.h>
#include <tavik_core/solvers/island_operators_pcg.h>
#include <tavik_core/utils/task_scheduler.h>

#include <Eigen/IterativeLinearSolvers>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace tavik;
using EigenMatrix = Eigen::SparseMatrix<float, Eigen::RowMajor, int>;
using EigenCg = Eigen::ConjugateGradient<EigenMatrix, Eigen::Lower | Eigen::Upper, Eigen::DiagonalPreconditioner<float>>;
using Clock = std::chrono::steady_clock;

constexpr float kTolerance = 1e-5f;

struct Run {
    int iterations = 0;
    double seconds = 1e30;  // best of the repeats
    bool converged = false;
};

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::vector<float> RandomRhs(int n) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> b(static_cast<size_t>(n), 0.0f);
    for (float& v : b) v = u(rng);
    return b;
}

Run RunOurs(const IslandOperators<float>& ops, const PerActorPrec<float>& prec, const std::vector<float>& b, int repeats) {
    Run run;
    const int n = int(b.size());
    std::vector<float> x(static_cast<size_t>(n));
    const Matrix<const float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0> bv(b.data(), n);
    Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0> xv(x.data(), n);
    for (int rep = 0; rep < repeats; ++rep) {
        std::fill(x.begin(), x.end(), 0.0f);
        krylov::StatusResidualL2<krylov::UsualDot, float> criterion(0.0f, kTolerance, 1e10f);
        const auto start = Clock::now();
        const LinearSolverStatus status =
            krylov::PCG(ops, bv, xv, details::PrecApplyer<float>{&prec}, 10 * n, criterion, false, VerbosityLevel::Warning,
                        true, krylov::UsualDot{}, TavikMatrixFactory<const float, false>{});
        run.seconds = std::min(run.seconds, Since(start));
        run.iterations = status.iterations;
        run.converged = status.converged;
    }
    return run;
}

Run RunEigen(const EigenMatrix& A, const std::vector<float>& b, int repeats) {
    Run run;
    EigenCg cg;
    cg.setTolerance(kTolerance);
    cg.setMaxIterations(10 * int(b.size()));
    cg.compute(A);
    const Eigen::Map<const Eigen::VectorXf> rhs(b.data(), Eigen::Index(b.size()));
    for (int rep = 0; rep < repeats; ++rep) {
        const auto start = Clock::now();
        const Eigen::VectorXf x = cg.solve(rhs);
        run.seconds = std::min(run.seconds, Since(start));
        run.iterations = int(cg.iterations());
        run.converged = cg.info() == Eigen::Success;
    }
    return run;
}

void Compare(int cells, int repeats) {
    const bench::ElasticityMatrix matrix = bench::Elasticity(cells);
    const int n = matrix.ours.Rows();
    const std::vector<float> b = RandomRhs(n);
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
            refresh = std::min(refresh, Since(start));
        }
        const Run ours = RunOurs(ops, prec, b, repeats);
        scheduler.reset();
        const Run eigen = RunEigen(matrix.eigen, b, repeats);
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
                double(kTolerance));
    std::printf("%-24s %7s %10s %10s %12s %12s %10s %10s %10s\n", "case", "threads", "ours it", "eigen it",
                "ours ms/it", "eigen ms/it", "ours ms", "eigen ms", "refresh ms");
    Compare(20, 5);
    Compare(40, 3);
    return 0;
}
