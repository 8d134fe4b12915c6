// The conjugate gradient with a Jacobi preconditioner beside Eigen's ConjugateGradient with its
// diagonal preconditioner, on the same single-precision matrices, right-hand sides and relative
// tolerance: a 3D 7-point Poisson matrix (compressed rows) at 64^3 and 128^3, and a 3 x 3-block
// linear-elasticity matrix of a tetrahedral cube mesh (block-sparse here, compressed rows in
// Eigen). Each case runs on 1, 2 and 8 threads (our scheduler with threads - 1 workers beside
// the calling thread; Eigen's OpenMP threads). Prints iterations, time per iteration and the
// ratio ours / Eigen of the time per iteration.
#include "cg_runs.h"
#include "elasticity_matrix.h"
#include "jacobi_prec.h"
#include "poisson_matrix.h"
#include "ratio_line.h"
#include <tavik_core/linear_algebra/krylov/pcg_instances.h>
#include <tavik_core/utils/task_scheduler.h>

#include <Eigen/Dense>
#include <Eigen/Sparse>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tavik;
using bench::EigenCgMatrix;
using bench::RandomRhs;

using bench::JacobiPrec;

// A problem in both libraries' forms.
template <typename Ours>
struct Problem {
    std::string name;
    Ours ours;
    EigenCgMatrix eigen;
    std::vector<float> b;
};

std::vector<float> Diagonal(const EigenCgMatrix& A) {
    std::vector<float> d(static_cast<size_t>(A.rows()));
    for (int i = 0; i < A.rows(); ++i) d[size_t(i)] = A.coeff(i, i);
    return d;
}

Problem<SparseMatrix<float>> Poisson(int m) {
    bench::PoissonMatrix p = bench::Poisson(m);
    const int n = p.ours.Rows();
    return {"poisson " + std::to_string(m) + "^3", std::move(p.ours), std::move(p.eigen), RandomRhs(n)};
}

Problem<BlockSparseMatrix<float, 3>> Elasticity(int m) {
    bench::ElasticityMatrix e = bench::Elasticity(m);
    const int n = e.ours.Rows();
    return {"elasticity " + std::to_string(m) + "^3 cells", std::move(e.ours), std::move(e.eigen), RandomRhs(n)};
}

template <typename Ours>
void Compare(const Problem<Ours>& problem, int repeats) {
    const JacobiPrec prec(Diagonal(problem.eigen));
    const auto view = problem.ours.AsConstView();
    for (int threads : {1, 2, 8}) {
        Eigen::setNbThreads(threads);
        std::unique_ptr<TaskScheduler> scheduler;
        if (threads > 1) scheduler = std::make_unique<TaskScheduler>(threads - 1);
        const bench::CgRun ours = bench::RunOurCg(view, prec, problem.b, repeats);
        scheduler.reset();
        const bench::CgRun eigen = bench::RunEigenCg(problem.eigen, problem.b, repeats);
        const double oursPerIteration = 1e3 * ours.seconds / std::max(ours.iterations, 1);
        const double eigenPerIteration = 1e3 * eigen.seconds / std::max(eigen.iterations, 1);
        std::printf("%-26s %7d %9d%s %9d%s %12.4f %12.4f %8.3f\n", problem.name.c_str(), threads, ours.iterations,
                    ours.converged ? " " : "!", eigen.iterations, eigen.converged ? " " : "!", oursPerIteration,
                    eigenPerIteration, oursPerIteration / eigenPerIteration);
        std::printf("%s threads=%d iterations ours/eigen=%.3f\n", problem.name.c_str(), threads,
                    double(ours.iterations) / std::max(eigen.iterations, 1));
        PrintRatio(problem.name + "_threads" + std::to_string(threads) + "_time_per_iteration",
                   oursPerIteration / eigenPerIteration, 1.0);
        std::fflush(stdout);
    }
}

}  // namespace

int main() {
    std::printf("relative tolerance %g, Jacobi / diagonal preconditioner, x0 = 0; '!' marks no convergence\n",
                double(bench::kCgTolerance));
    std::printf("%-26s %7s %10s %10s %12s %12s %8s\n", "case", "threads", "ours it", "eigen it", "ours ms/it",
                "eigen ms/it", "ratio");
    Compare(Poisson(64), 3);
    Compare(Elasticity(40), 3);
    Compare(Poisson(128), 1);
    return 0;
}
