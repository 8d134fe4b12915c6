// The conjugate gradient with our smoothed-aggregation multigrid preconditioner beside hypre's PCG
// with BoomerAMG (three unknowns per node), one thread each, on the same matrices and right-hand
// sides from x = 0 to the same 2-norm relative residual: the elasticity of a cube clamped on one
// face and the 7-point vector Laplacian, at about 1e4, 1e5 and 1e6 unknowns. Ours runs in single
// precision (the library's), hypre in double (its Debian build) on an exact copy of the matrix.
// Prints set-up, refresh (our numeric Update; hypre's full set-up again), grids, operator
// complexity, iterations and solve time (times the least of three runs), the true residual of
// each solution and how far the two solutions differ. Ratios at the largest size: time to
// solution (set-up and solve), set-up time and iterations ours/hypre, and our operator complexity
// itself (its goal is absolute).
#include "cg_runs.h"
#include "elasticity_matrix.h"
#include "hypre_amg_pcg.h"
#include "ratio_line.h"
#include "vector_laplacian_matrix.h"
#include <tavik_core/linear_algebra/krylov/amg/amg_prec.h>
#include <tavik_core/linear_algebra/krylov/pcg_instances.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace tavik;

constexpr double kTolerance = 1e-5;
constexpr int kMaxIterations = 1000;

struct Outcome {
    double setupSeconds = 0;
    double refreshSeconds = 0;
    double solveSeconds = 0;
    int grids = 0;
    double operatorComplexity = 0;
    int iterations = 0;
    bool converged = false;
    double trueResidual = 0;
    std::vector<double> x;
};

// The least of each time over kRuns fresh runs: the machine is shared, and a single sample of a
// sub-second phase is noisy.
constexpr int kRuns = 3;

void KeepBest(Outcome& best, const Outcome& run, int k) {
    if (k == 0) {
        best = run;
        return;
    }
    best.setupSeconds = std::min(best.setupSeconds, run.setupSeconds);
    best.refreshSeconds = std::min(best.refreshSeconds, run.refreshSeconds);
    best.solveSeconds = std::min(best.solveSeconds, run.solveSeconds);
}

Outcome RunOursOnce(const BlockSparseMatrix<float, 3>& A, const std::vector<float>& b) {
    Outcome o;
    const int n = A.Rows();
    auto start = std::chrono::steady_clock::now();
    krylov::AMGPrec<float, 3> amg(A);
    o.setupSeconds = bench::SecondsSince(start);
    start = std::chrono::steady_clock::now();
    amg.Update(A);
    o.refreshSeconds = bench::SecondsSince(start);
    o.grids = int(amg.Levels().size()) + 1;
    // stored blocks of every grid over the finest's
    double blocks = A.NumNonZeroBlocks();
    for (const auto& level : amg.Levels()) blocks += level.coarseMatrix.NumNonZeroBlocks();
    o.operatorComplexity = blocks / A.NumNonZeroBlocks();

    std::vector<float> x(static_cast<size_t>(n), 0.0f);
    const Matrix<const float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0> bv(b.data(), n);
    Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0> xv(x.data(), n);
    krylov::StatusResidualL2<krylov::UsualDot, float> criterion(0.0f, float(kTolerance), 1e10f);
    start = std::chrono::steady_clock::now();
    const LinearSolverStatus status =
        krylov::PCG(A.AsConstView(), bv, xv, details::PrecApplyer<float>{&amg}, kMaxIterations, criterion, false,
                    VerbosityLevel::Warning, false, krylov::UsualDot{}, TavikMatrixFactory<const float, false>{});
    o.solveSeconds = bench::SecondsSince(start);
    o.iterations = status.iterations;
    o.converged = status.converged;
    o.x.assign(x.begin(), x.end());
    return o;
}

Outcome RunHypreOnce(const bench::CsrMatrix& A, const std::vector<double>& b) {
    Outcome o;
    bench::HypreAmgPcg hypre(A, b, kTolerance, kMaxIterations);
    auto start = std::chrono::steady_clock::now();
    hypre.Setup();
    o.setupSeconds = bench::SecondsSince(start);
    start = std::chrono::steady_clock::now();
    hypre.Refresh();
    o.refreshSeconds = bench::SecondsSince(start);
    o.grids = hypre.Grids();
    o.operatorComplexity = hypre.OperatorComplexity();
    start = std::chrono::steady_clock::now();
    o.iterations = hypre.Solve();
    o.solveSeconds = bench::SecondsSince(start);
    o.converged = hypre.Converged();
    o.x = hypre.Solution();
    return o;
}

void PrintRow(const std::string& problem, int n, const char* name, const Outcome& o) {
    std::printf("%-18s %8d %-6s %9.1f %10.1f %6d %7.3f %6d%s %9.1f %9.1f %10.2e\n", problem.c_str(), n, name,
                1e3 * o.setupSeconds, 1e3 * o.refreshSeconds, o.grids, o.operatorComplexity, o.iterations,
                o.converged ? " " : "!", 1e3 * o.solveSeconds, 1e3 * (o.setupSeconds + o.solveSeconds),
                o.trueResidual);
    std::fflush(stdout);
}

double RelativeDifference(const std::vector<double>& x, const std::vector<double>& y) {
    double dd = 0, yy = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        dd += (x[i] - y[i]) * (x[i] - y[i]);
        yy += y[i] * y[i];
    }
    return std::sqrt(dd / yy);
}

struct Result {
    int n = 0;
    Outcome ours, hypre;
};

// Both solvers on A with one right-hand side; rows printed, the solutions dropped.
Result Compare(const std::string& problem, const BlockSparseMatrix<float, 3>& A) {
    const std::vector<float> b = bench::RandomRhs(A.Rows());
    const bench::CsrMatrix csr = bench::ToCsr(A);
    const std::vector<double> bd(b.begin(), b.end());
    Result r;
    r.n = A.Rows();
    for (int k = 0; k < kRuns; ++k) KeepBest(r.ours, RunOursOnce(A, b), k);
    r.ours.trueResidual = bench::RelativeResidual(csr, bd, r.ours.x);
    PrintRow(problem, r.n, "ours", r.ours);
    for (int k = 0; k < kRuns; ++k) KeepBest(r.hypre, RunHypreOnce(csr, bd), k);
    r.hypre.trueResidual = bench::RelativeResidual(csr, bd, r.hypre.x);
    PrintRow(problem, r.n, "hypre", r.hypre);
    std::printf("%-18s %8d solutions differ by %.2e (2-norm, relative to hypre's)\n", problem.c_str(), r.n,
                RelativeDifference(r.ours.x, r.hypre.x));
    r.ours.x = {};
    r.hypre.x = {};
    return r;
}

// One problem at each size (grid parameter), then its iterations by size and its ratios at the
// largest.
void Problem(const std::string& problem, const std::vector<int>& sizes,
             const std::function<BlockSparseMatrix<float, 3>(int)>& make) {
    std::vector<Result> results;
    for (int m : sizes) results.push_back(Compare(problem, make(m)));
    std::printf("%-18s iterations by size (ours/hypre):", problem.c_str());
    for (const Result& r : results) std::printf("  %d: %d/%d", r.n, r.ours.iterations, r.hypre.iterations);
    std::printf("\n");
    const Result& big = results.back();
    const std::string tag = problem + "_" + std::to_string(big.n);
    PrintRatio(tag + "_time_to_solution",
               (big.ours.setupSeconds + big.ours.solveSeconds) / (big.hypre.setupSeconds + big.hypre.solveSeconds),
               1.0);
    PrintRatio(tag + "_setup_time", big.ours.setupSeconds / big.hypre.setupSeconds, 1.0);
    PrintRatio(tag + "_iterations", double(big.ours.iterations) / big.hypre.iterations, 1.5);
    PrintRatio(tag + "_operator_complexity_ours_not_a_ratio", big.ours.operatorComplexity, 1.5);
}

}  // namespace

int main(int argc, char** argv) {
    bench::HypreSession session(&argc, &argv);
    // --small leaves out the 1e6-unknown problems (the ratios then come from 1e5)
    const bool small = argc > 1 && std::strcmp(argv[1], "--small") == 0;
    std::printf("PCG from x = 0 to ||b - A x|| <= %g ||b||, at most %d iterations ('!': not converged); one "
                "thread; ours float, hypre double\n",
                kTolerance, kMaxIterations);
    std::printf("%-18s %8s %-6s %9s %10s %6s %7s %7s %9s %9s %10s\n", "problem", "unknowns", "solver", "setup ms",
                "refresh ms", "grids", "op cplx", "iters", "solve ms", "total ms", "true res");
    // clamped cubes of m^3 cells: 9450, 95232 and 971244 unknowns
    std::vector<int> cells = {14, 31, 68};
    // m^3 nodes: 10125, 98304 and 985527 unknowns
    std::vector<int> nodes = {15, 32, 69};
    if (small) {
        cells.pop_back();
        nodes.pop_back();
    }
    Problem("clamped_elasticity", cells, [](int m) { return bench::ElasticityBlocks(m, true); });
    Problem("vector_laplacian", nodes, [](int m) { return bench::VectorLaplacian(m); });
    return 0;
}
