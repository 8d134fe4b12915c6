// The conjugate gradient with a Jacobi preconditioner beside Eigen's ConjugateGradient
// (Lower | Upper) with its diagonal preconditioner, on the same single-precision matrices,
// right-hand sides and relative tolerance: a 3D 7-point Poisson matrix at 128^3 (compressed rows)
// and the 3 x 3-block linear-elasticity matrix of a tetrahedral cube mesh at about 10^6 unknowns
// (block-sparse here, compressed rows in Eigen). Each case runs on 1, 2, 4 and 8 threads: our
// sequential PCG and ParallelPCG with a scheduler of threads - 1 workers beside the calling
// thread, Eigen on as many OpenMP threads. Prints iterations and time per iteration, the bytes
// one iteration moves, the bandwidth ParallelPCG reaches on 8 workers against a STREAM-style
// triad, and the latency of the collective dot product. A parallel solve whose group misses its
// start deadline runs sequentially: the bench says how many workers each ran on, times it once
// more with the start budget widened to 10 ms (a test hook), counts how many of 20 short solves
// on 8 threads formed their group, and times the start of a batch on sleeping workers.
#include "cg_runs.h"
#include "elasticity_matrix.h"
#include "jacobi_prec.h"
#include "poisson_matrix.h"
#include "ratio_line.h"
#include <tavik_core/linear_algebra/krylov/parallel_dot.h>
#include <tavik_core/linear_algebra/krylov/parallel_pcg_plan.h>
#include <tavik_core/utils/parallel_for.h>
#include <tavik_core/utils/task_scheduler.h>

#include <Eigen/Dense>
#include <Eigen/Sparse>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tavik;
using bench::CgRun;
using bench::EigenCgMatrix;
using bench::JacobiPrec;
using bench::RandomRhs;

constexpr int kThreadCounts[] = {1, 2, 4, 8};

// Groups of ParallelPCG that passed their start check and the workers of the last one: a group
// that misses its 50 us + 5 us per worker leaves the solve to the sequential PCG.
std::atomic<int> s_groups{0};
std::atomic<int> s_groupWorkers{0};
void CountGroup(int workers) {
    s_groupWorkers.store(workers);
    s_groups.fetch_add(1);
}

// A problem in both libraries' forms, with the bytes of its matrix (values, indices, offsets).
template <typename Ours>
struct Problem {
    std::string name;
    Ours ours;
    EigenCgMatrix eigen;
    std::vector<float> b;
    double matrixBytes;
};

std::vector<float> Diagonal(const EigenCgMatrix& A) {
    std::vector<float> d(static_cast<size_t>(A.rows()));
    for (int i = 0; i < A.rows(); ++i) d[size_t(i)] = A.coeff(i, i);
    return d;
}

Problem<SparseMatrix<float>> Poisson(int m) {
    bench::PoissonMatrix p = bench::Poisson(m);
    const int n = p.ours.Rows();
    const double bytes = 8.0 * double(p.ours.NumNonZeros()) + 4.0 * (n + 1);
    return {"poisson_" + std::to_string(m), std::move(p.ours), std::move(p.eigen), RandomRhs(n), bytes};
}

Problem<BlockSparseMatrix<float, 3>> Elasticity(int m) {
    bench::ElasticityMatrix e = bench::Elasticity(m);
    const int n = e.ours.Rows();
    const double blocks = double(e.ours.NumNonZeroBlocks());
    const double bytes = 36.0 * blocks + 4.0 * blocks + 4.0 * (e.ours.BlockRows() + 1);
    return {"elasticity_bsr3_" + std::to_string(n), std::move(e.ours), std::move(e.eigen), RandomRhs(n), bytes};
}

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// GB/s of a = b + 3 c over 2^24 floats, on the calling thread alone or spread over the
// scheduler's workers in chunks of 1 MiB; the best of five.
double Triad() {
    const int n = 1 << 24;
    std::vector<float> a(size_t(n), 0.0f), b(size_t(n), 1.0f), c(size_t(n), 2.0f);
    double best = 1e30;
    for (int rep = 0; rep < 5; ++rep) {
        const auto start = std::chrono::steady_clock::now();
        ParallelForRange("Triad", 0, n, 1 << 18, n, [&](int first, int last) {
            for (int i = first; i < last; ++i) a[size_t(i)] = b[size_t(i)] + 3.0f * c[size_t(i)];
        });
        best = std::min(best, Seconds(start));
    }
    return 12.0 * n / best / 1e9;
}

// Seconds per collective dot product of `workers` tasks placed as a solve places them, each over
// 256 rows of its own; 0 when the group could not be placed.
double DotLatency(int workers) {
    const int rows = 256, products = 20000;
    std::vector<float> v(size_t(rows * workers), 0.5f);
    const Matrix<const float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0> x(v.data(), int(v.size()));
    const krylov::ParallelDot<float> group(workers);
    double seconds = 0;
    const TaskSemaphore done(0);
    const int placed = TaskScheduler::TryGet()->BatchEnqueueOnAvailableWorkers(
        done,
        [&, done](int w, int n) {
            krylov::ParallelDot<float> own(group);
            own.ShrinkGroup(n, w == 0);
            krylov::UsualDot dot;
            const auto start = std::chrono::steady_clock::now();
            for (int k = 0; k < products; ++k) own.Dot(dot, x, x, w * rows, (w + 1) * rows, w);
            if (w == 0) seconds = Seconds(start) / products;
            done.Done(1);
        },
        workers, workers, true);
    if (placed != workers) return 0;
    done.Wait();
    return seconds;
}

// Start delays of a batch of 8 on 7 sleeping workers and the calling thread, timed from just
// before the placement to each task's start, over `rounds` placements: the median start of the
// first to the last task to start, and how many rounds had all tasks start within the 90 us a
// solve planned for 8 allows.
void WakeUpDelays(int rounds) {
    constexpr int kTasks = 8;
    std::vector<std::array<double, kTasks>> delays;
    for (int round = 0; round < rounds; ++round) {
        // longer than an idle worker polls: every worker sleeps
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::array<std::chrono::steady_clock::time_point, kTasks> starts{};
        const TaskSemaphore done(0);
        const auto placement = std::chrono::steady_clock::now();
        const int placed = TaskScheduler::TryGet()->BatchEnqueueOnAvailableWorkers(
            done,
            [&starts, done](int w, int) {
                starts[size_t(w)] = std::chrono::steady_clock::now();
                done.Done(1);
            },
            kTasks, kTasks, true);
        if (placed != kTasks) continue;
        done.Wait();
        std::array<double, kTasks> sorted{};
        for (int w = 0; w < kTasks; ++w)
            sorted[size_t(w)] = std::chrono::duration<double>(starts[size_t(w)] - placement).count();
        std::sort(sorted.begin(), sorted.end());
        delays.push_back(sorted);
    }
    if (delays.empty()) return;
    int inTime = 0;
    for (const auto& d : delays) inTime += d.back() <= 90e-6;
    std::printf("batch of 8 on 7 sleeping workers, median start of the 1st..8th task (us):");
    for (int k = 0; k < kTasks; ++k) {
        std::vector<double> column;
        for (const auto& d : delays) column.push_back(d[size_t(k)]);
        std::nth_element(column.begin(), column.begin() + ptrdiff_t(column.size() / 2), column.end());
        std::printf(" %.1f", 1e6 * column[column.size() / 2]);
    }
    std::printf("; all within 90 us in %d of %d placements\n", inTime, int(delays.size()));
}

// How many of `solves` short ParallelPCG solves formed their whole group of `workers`.
template <typename Op>
void GroupsFormed(const Op& A, const JacobiPrec& prec, const std::vector<float>& b, int solves, int workers) {
    int formed = 0;
    for (int k = 0; k < solves; ++k) {
        s_groupWorkers.store(1);
        const int groups = s_groups.load();
        bench::RunOurCg(A, prec, b, 1, true, 3);
        formed += s_groups.load() - groups == 1 && s_groupWorkers.load() == workers;
    }
    std::printf("groups of %d formed in %d of %d solves (3 iterations each)\n", workers, formed, solves);
}

struct Timings {
    CgRun sequential, parallel, budgeted, eigen;
};

// ParallelPCG with the start budget widened to `budget` (a test hook): its recurrence spread over
// the workers where waking them takes longer than the solve's own 50 us + 5 us per worker.
template <typename Op>
CgRun RunBudgeted(const Op& A, const JacobiPrec& prec, const std::vector<float>& b, int repeats, int maxIter,
                  std::chrono::nanoseconds budget, int& workers) {
    krylov::SetParallelPcgTestHooks({0, budget, nullptr, &CountGroup});
    s_groupWorkers.store(1);
    const int groups = s_groups.load();
    const CgRun run = bench::RunOurCg(A, prec, b, repeats, true, maxIter);
    workers = s_groups.load() - groups == repeats ? s_groupWorkers.load() : 1;
    krylov::SetParallelPcgTestHooks({0, std::chrono::nanoseconds(0), nullptr, &CountGroup});
    return run;
}

double PerIteration(const CgRun& run) { return run.seconds / std::max(run.iterations, 1); }

template <typename Ours>
void Compare(const Problem<Ours>& problem, double triad8, int repeats, int maxIter) {
    const JacobiPrec prec(Diagonal(problem.eigen));
    const auto view = problem.ours.AsConstView();
    const int n = problem.ours.Rows();
    // the iteration's vector traffic: q = A p (p, q), p . q, x += alpha p, r -= alpha q, r . r,
    // z = D^-1 r (r, D, z), r . z, the flexible r . z, p = z + beta p: 21 vectors of n floats
    const double bytes = problem.matrixBytes + 21.0 * 4.0 * n;
    std::printf("\n%s: %d unknowns, %.1f MB per iteration (matrix %.1f MB, 21 vector passes)\n", problem.name.c_str(),
                n, bytes / 1e6, problem.matrixBytes / 1e6);
    std::printf("%8s %12s %12s %12s %14s %14s %14s %14s\n", "threads", "seq it", "parallel it", "eigen it",
                "seq ms/it", "parallel ms/it", "eigen ms/it", "10ms-budget");
    std::vector<Timings> timings;
    std::vector<int> spread;  // workers of the parallel solve, 1 when it ran sequentially
    int budgetedWorkers = 1;
    for (int threads : kThreadCounts) {
        Timings t;
        {
            std::unique_ptr<TaskScheduler> scheduler;
            if (threads > 1) scheduler = std::make_unique<TaskScheduler>(threads - 1);
            t.sequential = bench::RunOurCg(view, prec, problem.b, repeats, false, maxIter);
            s_groupWorkers.store(1);
            const int groups = s_groups.load();
            t.parallel = bench::RunOurCg(view, prec, problem.b, repeats, true, maxIter);
            spread.push_back(s_groups.load() - groups == repeats ? s_groupWorkers.load() : 1);
            t.budgeted = RunBudgeted(view, prec, problem.b, repeats, maxIter, std::chrono::milliseconds(10),
                                     budgetedWorkers);
            if (threads == kThreadCounts[std::size(kThreadCounts) - 1])
                GroupsFormed(view, prec, problem.b, 20, threads);
        }
        Eigen::setNbThreads(threads);
        t.eigen = bench::RunEigenCg(problem.eigen, problem.b, repeats, maxIter);
        std::printf("%8d %11d%s %11d%s %11d%s %14.3f %14.3f %14.3f %14.3f   (parallel on %d workers, with the "
                    "10 ms budget on %d, eigen on %d threads)\n",
                    threads, t.sequential.iterations, t.sequential.converged ? " " : "!", t.parallel.iterations,
                    t.parallel.converged ? " " : "!", t.eigen.iterations, t.eigen.converged ? " " : "!",
                    1e3 * PerIteration(t.sequential), 1e3 * PerIteration(t.parallel), 1e3 * PerIteration(t.eigen),
                    1e3 * PerIteration(t.budgeted), spread.back(), budgetedWorkers, Eigen::nbThreads());
        std::fflush(stdout);
        timings.push_back(t);
    }
    const double gbs = bytes / PerIteration(timings.back().parallel) / 1e9;
    const double budgetedGbs = bytes / PerIteration(timings.back().budgeted) / 1e9;
    std::printf("ParallelPCG on 8 threads: %.2f GB/s, %.1f%% of the 8-thread triad (with the 10 ms budget %.2f GB/s, "
                "%.1f%%)\n",
                gbs, 100.0 * gbs / triad8, budgetedGbs, 100.0 * budgetedGbs / triad8);
    for (size_t i = 0; i < timings.size(); ++i)
        PrintRatio(problem.name + "_threads" + std::to_string(kThreadCounts[i]) + "_time_per_iteration",
                   PerIteration(timings[i].sequential) / PerIteration(timings[i].eigen), 1.0);
    PrintRatio("parallel_pcg_" + problem.name + "_8_workers_vs_1",
               PerIteration(timings.back().parallel) / PerIteration(timings.front().parallel), 0.3);
    PrintRatio("parallel_pcg_" + problem.name + "_8_workers_vs_eigen_8_threads",
               PerIteration(timings.back().parallel) / PerIteration(timings.back().eigen), 1.0);
    std::fflush(stdout);
}

}  // namespace

int main() {
    krylov::SetParallelPcgTestHooks({0, std::chrono::nanoseconds(0), nullptr, &CountGroup});
    Eigen::setNbThreads(8);
    std::printf("relative tolerance %g, Jacobi / diagonal preconditioner, x0 = 0; '!' marks no convergence; "
                "Eigen runs on up to %d OpenMP threads\n",
                double(bench::kCgTolerance), Eigen::nbThreads());
    const double triad1 = Triad();
    double triad8 = 0;
    {
        TaskScheduler scheduler(7);
        triad8 = Triad();
        WakeUpDelays(50);
        std::fflush(stdout);
        for (int workers : {2, 4, 8})
            std::printf("collective dot product on %d workers: %.2f us\n", workers, 1e6 * DotLatency(workers));
    }
    std::printf("triad: %.2f GB/s on 1 thread, %.2f GB/s on 8\n", triad1, triad8);
    Compare(Poisson(128), triad8, 1, 0);
    // 69^3 nodes, 3 unknowns each: 985,527; Jacobi needs thousands of iterations on it, so every
    // solve stops at 300 and the time per iteration is compared
    Compare(Elasticity(68), triad8, 1, 300);
    return 0;
}
