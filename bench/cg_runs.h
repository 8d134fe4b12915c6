#pragma once
// The conjugate-gradient runs the Krylov benchmarks share: ours (PCG with a given preconditioner)
// and Eigen's ConjugateGradient with its diagonal preconditioner, from x0 = 0 to one relative
// tolerance on one right-hand side, each the best of some repeats.
#include <tavik_core/linear_algebra/krylov/parallel_pcg_instances.h>

#include <Eigen/IterativeLinearSolvers>
#include <Eigen/Sparse>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

namespace bench {

using EigenCgMatrix = Eigen::SparseMatrix<float, Eigen::RowMajor, int>;

inline constexpr float kCgTolerance = 1e-5f;

struct CgRun {
    int iterations = 0;
    double seconds = 1e30;  // best of the repeats
    bool converged = false;
};

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// n values uniform in [-1, 1), from a fixed seed
inline std::vector<float> RandomRhs(int n) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> b(static_cast<size_t>(n), 0.0f);
    for (float& v : b) v = u(rng);
    return b;
}

// Our PCG on A (a matrix view or the island operator) preconditioned by prec, at most maxIter
// iterations (0: 10 n); with `parallel`, ParallelPCG over the calling thread's scheduler.
template <typename Op>
CgRun RunOurCg(const Op& A, const tavik::Preconditioner<float>& prec, const std::vector<float>& b, int repeats,
               bool parallel = false, int maxIter = 0) {
    using namespace tavik;
    CgRun run;
    const int n = int(b.size());
    const int limit = maxIter > 0 ? maxIter : 10 * n;
    std::vector<float> x(static_cast<size_t>(n));
    const Matrix<const float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0> bv(b.data(), n);
    Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0> xv(x.data(), n);
    for (int rep = 0; rep < repeats; ++rep) {
        std::fill(x.begin(), x.end(), 0.0f);
        krylov::StatusResidualL2<krylov::UsualDot, float> criterion(0.0f, kCgTolerance, 1e10f);
        const auto start = std::chrono::steady_clock::now();
        const details::PrecApplyer<float> applier{&prec};
        const LinearSolverStatus status =
            parallel ? krylov::ParallelPCG(A, bv, xv, applier, limit, criterion, false, VerbosityLevel::Warning, true,
                                           krylov::UsualDot{}, TavikMatrixFactory<const float, false>{})
                     : krylov::PCG(A, bv, xv, applier, limit, criterion, false, VerbosityLevel::Warning, true,
                                   krylov::UsualDot{}, TavikMatrixFactory<const float, false>{});
        run.seconds = std::min(run.seconds, SecondsSince(start));
        run.iterations = status.iterations;
        run.converged = status.converged;
    }
    return run;
}

// Eigen's, at most maxIter iterations (0: 10 n).
inline CgRun RunEigenCg(const EigenCgMatrix& A, const std::vector<float>& b, int repeats, int maxIter = 0) {
    CgRun run;
    Eigen::ConjugateGradient<EigenCgMatrix, Eigen::Lower | Eigen::Upper, Eigen::DiagonalPreconditioner<float>> cg;
    cg.setTolerance(kCgTolerance);
    cg.setMaxIterations(maxIter > 0 ? maxIter : 10 * int(b.size()));
    cg.compute(A);
    const Eigen::Map<const Eigen::VectorXf> rhs(b.data(), Eigen::Index(b.size()));
    for (int rep = 0; rep < repeats; ++rep) {
        const auto start = std::chrono::steady_clock::now();
        const Eigen::VectorXf x = cg.solve(rhs);
        run.seconds = std::min(run.seconds, SecondsSince(start));
        run.iterations = int(cg.iterations());
        run.converged = cg.info() == Eigen::Success;
    }
    return run;
}

}  // namespace bench
