// The conjugate gradient with the relaxation and incomplete-factorization preconditioners (block
// Jacobi, SSOR, coloured SSOR on 1 and 8 threads, ILU0, IC0) beside Eigen's ConjugateGradient with
// its IncompleteCholesky and its diagonal preconditioner, on the same single-precision matrices,
// right-hand sides and relative residual: a 3 x 3-block tetrahedral elasticity matrix (block
// sparse here) and a 3D 7-point Poisson matrix (compressed rows). Prints iterations, set-up and
// solve times; Eigen runs on one thread. Ratios: time per solve of IC0 against Eigen's IC, and of
// coloured SSOR on 8 threads against 1.
#include "cg_runs.h"
#include "elasticity_matrix.h"
#include "poisson_matrix.h"
#include "ratio_line.h"
#include <tavik_core/linear_algebra/krylov/pcg_instances.h>
#include <tavik_core/linear_algebra/krylov/block_jacobi_prec.h>
#include <tavik_core/linear_algebra/krylov/colored_ssor_prec.h>
#include <tavik_core/linear_algebra/krylov/incomplete_cholesky_prec.h>
#include <tavik_core/linear_algebra/krylov/relaxed_ilu_prec.h>
#include <tavik_core/linear_algebra/krylov/ssor_prec.h>
#include <tavik_core/utils/task_scheduler.h>

#include <Eigen/IterativeLinearSolvers>
#include <Eigen/Sparse>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace tavik;
using EigenMatrix = Eigen::SparseMatrix<float, Eigen::RowMajor, int>;
using EigenColMatrix = Eigen::SparseMatrix<float, Eigen::ColMajor, int>;
using EigenIc = Eigen::IncompleteCholesky<float, Eigen::Lower, Eigen::AMDOrdering<int>>;

constexpr float kTolerance = 1e-6f;
constexpr int kMaxIterations = 20000;

struct Run {
    int iterations = 0;
    double setupSeconds = 0;
    double solveSeconds = 0;
    bool converged = false;
};

// The preconditioner of `type` over A as the solver front makes it (block Jacobi of A's block size,
// relaxation 1, fill level 0, no IC shift).
template <int B, typename View>
std::unique_ptr<Preconditioner<float>> Make(const View& A, PreconditionerType type) {
    switch (type) {
        case PreconditionerType::BlockJacobi: {
            auto p = std::make_unique<krylov::BlockJacobiPrec<float, B>>();
            p->Update(A);
            return p;
        }
        case PreconditionerType::SSOR:
            return std::make_unique<krylov::SSORPrec<float, View>>(A);
        case PreconditionerType::ColoredSSOR:
            return std::make_unique<krylov::ColoredSSORPrec<View>>(A, 1.0f);
        case PreconditionerType::ILU0:
            return std::make_unique<krylov::RelaxedILUPrec<View>>(A, 0, 0.0f);
        default:
            return std::make_unique<krylov::IncompleteCholeskyPrec<View>>(A, 0, 0.0f);
    }
}

template <int B, typename View>
Run RunOurs(const View& A, const std::vector<float>& b, PreconditionerType type) {
    Run run;
    const int n = int(b.size());
    auto start = std::chrono::steady_clock::now();
    const std::unique_ptr<Preconditioner<float>> prec = Make<B>(A, type);
    run.setupSeconds = bench::SecondsSince(start);
    std::vector<float> x(static_cast<size_t>(n), 0.0f);
    const Matrix<const float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0> bv(b.data(), n);
    Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0> xv(x.data(), n);
    krylov::StatusResidualL2<krylov::UsualDot, float> criterion(0.0f, kTolerance, 1e10f);
    start = std::chrono::steady_clock::now();
    const LinearSolverStatus status =
        krylov::PCG(A, bv, xv, details::PrecApplyer<float>{prec.get()}, kMaxIterations, criterion, false,
                    VerbosityLevel::Warning, true, krylov::UsualDot{}, TavikMatrixFactory<const float, false>{});
    run.solveSeconds = bench::SecondsSince(start);
    run.iterations = status.iterations;
    run.converged = status.converged;
    return run;
}

template <typename Prec>
Run RunEigen(const EigenMatrix& A, const std::vector<float>& b) {
    Run run;
    const EigenColMatrix columns = A;
    Eigen::ConjugateGradient<EigenColMatrix, Eigen::Lower | Eigen::Upper, Prec> cg;
    cg.setTolerance(kTolerance);
    cg.setMaxIterations(kMaxIterations);
    auto start = std::chrono::steady_clock::now();
    cg.compute(columns);
    run.setupSeconds = bench::SecondsSince(start);
    const Eigen::Map<const Eigen::VectorXf> rhs(b.data(), Eigen::Index(b.size()));
    start = std::chrono::steady_clock::now();
    const Eigen::VectorXf x = cg.solve(rhs);
    run.solveSeconds = bench::SecondsSince(start);
    run.iterations = int(cg.iterations());
    run.converged = cg.info() == Eigen::Success;
    return run;
}

void Print(const std::string& problem, const char* name, const Run& run) {
    std::printf("%-22s %-22s %7d%s %10.1f %10.1f %10.4f\n", problem.c_str(), name, run.iterations,
                run.converged ? " " : "!", 1e3 * run.setupSeconds, 1e3 * run.solveSeconds,
                1e3 * run.solveSeconds / std::max(run.iterations, 1));
    std::fflush(stdout);
}

// Every kind on A (view of block size B), then Eigen's two, then the two ratios.
template <int B, typename View>
void Compare(const std::string& problem, const View& A, const EigenMatrix& eigen) {
    const std::vector<float> b = bench::RandomRhs(A.Rows());
    const struct {
        PreconditionerType type;
        const char* name;
    } kinds[] = {
        {PreconditionerType::BlockJacobi, B == 1 ? "jacobi" : "block jacobi"},
        {PreconditionerType::SSOR, "ssor"},
        {PreconditionerType::ILU0, "ilu0"},
        {PreconditionerType::IC0, "ic0"},
    };
    Run ic0;
    for (const auto& kind : kinds) {
        const Run run = RunOurs<B>(A, b, kind.type);
        Print(problem, kind.name, run);
        if (kind.type == PreconditionerType::IC0) ic0 = run;
    }
    const Run colored1 = RunOurs<B>(A, b, PreconditionerType::ColoredSSOR);
    Print(problem, "colored ssor 1 thread", colored1);
    Run colored8;
    {
        // the calling thread and seven workers
        TaskScheduler scheduler(7);
        colored8 = RunOurs<B>(A, b, PreconditionerType::ColoredSSOR);
    }
    Print(problem, "colored ssor 8 threads", colored8);
    const Run eigenIc = RunEigen<EigenIc>(eigen, b);
    Print(problem, "eigen ic", eigenIc);
    Print(problem, "eigen diagonal", RunEigen<Eigen::DiagonalPreconditioner<float>>(eigen, b));
    PrintRatio(problem + "_ic0_vs_eigen_ic_time_per_solve", ic0.solveSeconds / eigenIc.solveSeconds, 1.0);
    PrintRatio(problem + "_colored_ssor_8_vs_1_threads_time_per_solve", colored8.solveSeconds / colored1.solveSeconds,
               0.3);
}

}  // namespace

int main(int argc, char** argv) {
    // the Poisson grid side: 100 gives 1e6 rows
    const int side = argc > 1 ? std::atoi(argv[1]) : 100;
    std::printf("relative residual %g, x0 = 0, one solve each; '!' marks no convergence in %d iterations\n",
                double(kTolerance), kMaxIterations);
    std::printf("%-22s %-22s %8s %10s %10s %10s\n", "case", "preconditioner", "iters", "setup ms", "solve ms",
                "ms/iter");
    {
        bench::ElasticityMatrix e = bench::Elasticity(31);
        Compare<3>("elasticity_" + std::to_string(e.ours.Rows()), e.ours.AsConstView(), e.eigen);
    }
    {
        bench::PoissonMatrix p = bench::Poisson(side);
        Compare<1>("poisson_" + std::to_string(p.ours.Rows()), p.ours.AsConstView(), p.eigen);
    }
    return 0;
}
