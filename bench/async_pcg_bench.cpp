// The asynchronous PCG beside the parallel PCG, on the parallel PCG benchmark's cases: a 3D
// 7-point Poisson matrix at 128^3 (compressed rows) and the 3 x 3-block elasticity matrix of a
// tetrahedral cube mesh at about 10^6 unknowns, Jacobi, relative tolerance 1e-5, x0 = 0. On 2, 4
// and 8 threads (a scheduler of threads - 1 workers beside the calling thread) it prints the time
// per iteration of both; the share of a product that the master's own work of an iteration hides
// (its final spin against the product's time, the master's work emulated with the iteration's
// vector updates); the pool's start-up and release; and the handoff latency of a product without
// work on 2 to 8 workers.
#include "cg_runs.h"
#include "elasticity_matrix.h"
#include "jacobi_prec.h"
#include "poisson_matrix.h"
#include "ratio_line.h"
#include <tavik_core/linear_algebra/krylov/async_pcg_instances.h>
#include <tavik_core/linear_algebra/krylov/parallel_matrix_vector_product_pool.h>
#include <tavik_core/linear_algebra/krylov/vector_kernels.h>
#include <tavik_core/utils/task_scheduler.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace tavik;
using bench::CgRun;
using bench::JacobiPrec;
using Vector = Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>;
using Clock = std::chrono::steady_clock;

constexpr int kThreadCounts[] = {2, 4, 8};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

Vector VectorOf(const std::vector<float>& v) {
    Vector out;
    out.Resize(int(v.size()), 1);
    krylov::details::Copy(out.data(), v.data(), int(v.size()));
    return out;
}

// AsyncPCG on A from x0 = 0, at most maxIter iterations (0: 10 n), the best of `repeats`.
template <typename Op>
CgRun RunAsyncCg(const Op& A, const Preconditioner<float>& prec, const std::vector<float>& b, int repeats,
                 int maxIter) {
    CgRun run;
    const int n = int(b.size());
    std::vector<float> x(static_cast<size_t>(n));
    const Matrix<const float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0> bv(b.data(), n);
    Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0> xv(x.data(), n);
    for (int rep = 0; rep < repeats; ++rep) {
        std::fill(x.begin(), x.end(), 0.0f);
        krylov::StatusResidualL2<krylov::UsualDot, float> criterion(0.0f, bench::kCgTolerance, 1e10f);
        const auto start = Clock::now();
        const LinearSolverStatus status = krylov::AsyncPCG(
            A, bv, xv, details::PrecApplyer<float>{&prec}, maxIter > 0 ? maxIter : 10 * n, criterion, false,
            VerbosityLevel::Warning, true, krylov::UsualDot{}, TavikMatrixFactory<const float, false>{}, 100);
        run.seconds = std::min(run.seconds, Seconds(Clock::now() - start));
        run.iterations = status.iterations;
        run.converged = status.converged;
    }
    return run;
}

double PerIteration(const CgRun& run) { return run.seconds / std::max(run.iterations, 1); }

// What one pool costs and hides on the calling thread's scheduler: start-up (the first product
// less a later one) and release, the product's time, and the share of it that the master's work
// of one ordinary iteration hides (1 - final spin / product time), each the median of `products`.
struct PoolFigures {
    int workers = 0;
    double startup = 0, release = 0, product = 0, spin = 0, during = 0;
};

template <typename Op>
PoolFigures MeasurePool(const Op& A, const JacobiPrec& prec, int products) {
    using namespace krylov::details;
    const int n = A.Rows();
    const std::vector<float> ones(size_t(n), 1.0f);
    Vector x = VectorOf(ones), y = VectorOf(ones), r = VectorOf(ones), z = VectorOf(ones), p = VectorOf(ones),
           s = VectorOf(ones), sPrev = VectorOf(ones), sOld = VectorOf(ones), u = VectorOf(ones);
    PoolFigures f;
    auto pool = std::make_unique<krylov::ParallelMatrixVectorProductPool<Op>>(A);
    auto start = Clock::now();
    (*pool)(x, y);
    const double first = Seconds(Clock::now() - start);
    f.workers = pool->NumWorkers();
    std::vector<double> product, spin, during;
    Clock::time_point duringEnd;
    // the master's share of an ordinary iteration: x, r, z, p and s updates and three dot products
    const std::function<void()> work = [&] {
        const auto begin = Clock::now();
        volatile float sink = Dot(p.data(), sPrev.data(), n);
        AddScaled(x.data(), 1e-9f, p.data(), n);
        SubtractScaled(r.data(), 1e-9f, sPrev.data(), n);
        sink = sink + Dot(r.data(), r.data(), n);
        SubtractScaled(z.data(), 1e-9f, u.data(), n);
        sink = sink + Dot(r.data(), z.data(), n);
        ScaleAndAdd(p.data(), 0.5f, z.data(), n);
        ScaledDifference(s.data(), 1.5f, sPrev.data(), 0.5f, sOld.data(), n);
        duringEnd = Clock::now();
        during.push_back(Seconds(duringEnd - begin));
    };
    const std::function<void()> nothing = [] {};
    const std::function<void()> afterSpin = [&] { spin.push_back(Seconds(Clock::now() - duringEnd)); };
    const std::function<void()> beforePrec = [&] {
        prec.Solve(Preconditioner<float>::InVector(s.data(), n), Preconditioner<float>::OutVector(u.data(), n));
    };
    for (int k = 0; k < products; ++k) {
        start = Clock::now();
        (*pool)(x, y);
        product.push_back(Seconds(Clock::now() - start));
        pool->AsyncApply(u, y, beforePrec, work, afterSpin);
    }
    const auto median = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    f.product = median(product);
    f.spin = median(spin);
    f.during = median(during);
    f.startup = std::max(0.0, first - f.product);
    start = Clock::now();
    pool->ReleaseWorkers();
    f.release = Seconds(Clock::now() - start);
    return f;
}

// Seconds per product of `workers` pool workers over an operator whose rows hold nothing: the
// master's post and wait alone; 0 when the pool found no workers.
double HandoffLatency(int workers) {
    const int rows = 64;
    DynamicArray<int> offsets;
    for (int r = 0; r <= rows; ++r) offsets.emplace_back(0);
    const SparseMatrix<float> empty(rows, std::move(offsets), DynamicArray<int>(), DynamicArray<float>());
    const auto view = empty.AsConstView();
    krylov::SetProductPoolTestHooks({workers, std::chrono::milliseconds(100), nullptr, nullptr});
    const std::vector<float> ones(size_t(rows), 1.0f);
    Vector x = VectorOf(ones), y = VectorOf(ones);
    double latency = 0;
    // again until every worker was placed and started: a fresh scheduler's workers are not idle yet
    for (int attempt = 0; attempt < 200 && latency == 0; ++attempt) {
        const krylov::ParallelMatrixVectorProductPool pool(view);
        pool(x, y);
        if (!pool.PoolActive() || pool.NumWorkers() != workers) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        const int products = 20000;
        const auto start = Clock::now();
        for (int k = 0; k < products; ++k) pool(x, y);
        latency = Seconds(Clock::now() - start) / products;
    }
    krylov::SetProductPoolTestHooks({});
    return latency;
}

template <typename Ours>
void Compare(const std::string& name, const Ours& A, const std::vector<float>& diagonal, const std::vector<float>& b,
             int maxIter) {
    const JacobiPrec prec(diagonal);
    const auto view = A.AsConstView();
    std::printf("\n%s: %d unknowns\n", name.c_str(), A.Rows());
    std::printf("%8s %10s %12s %14s %16s %8s %12s %12s %12s %12s %12s\n", "threads", "async it", "parallel it",
                "async ms/it", "parallel ms/it", "workers", "product ms", "master ms", "spin ms", "hidden", "start/rel ms");
    double async4 = 0, parallel4 = 0;
    for (int threads : kThreadCounts) {
        const TaskScheduler scheduler(threads - 1);
        const CgRun async = RunAsyncCg(view, prec, b, 1, maxIter);
        const CgRun parallel = bench::RunOurCg(view, prec, b, 1, true, maxIter);
        const PoolFigures f = MeasurePool(view, prec, 50);
        std::printf("%8d %9d%s %11d%s %14.3f %16.3f %8d %12.3f %12.3f %12.3f %11.1f%% %6.3f/%.3f\n", threads,
                    async.iterations, async.converged ? " " : "!", parallel.iterations, parallel.converged ? " " : "!",
                    1e3 * PerIteration(async), 1e3 * PerIteration(parallel), f.workers, 1e3 * f.product,
                    1e3 * f.during, 1e3 * f.spin, 100.0 * std::clamp(1.0 - f.spin / f.product, 0.0, 1.0),
                    1e3 * f.startup, 1e3 * f.release);
        std::fflush(stdout);
        if (threads == 4) {
            async4 = PerIteration(async);
            parallel4 = PerIteration(parallel);
        }
    }
    PrintRatio("async_pcg_" + name + "_4_threads_over_parallel", async4 / parallel4, 0.9);
    std::fflush(stdout);
}

std::vector<float> Diagonal(const bench::EigenCgMatrix& A) {
    std::vector<float> d(size_t(A.rows()));
    for (int i = 0; i < A.rows(); ++i) d[size_t(i)] = A.coeff(i, i);
    return d;
}

}  // namespace

int main() {
    std::printf("relative tolerance %g, Jacobi, x0 = 0; '!' marks no convergence; AsyncPCG replaces the residual "
                "every 100 iterations; 'hidden' is the share of a product the master's iteration work covers\n",
                double(bench::kCgTolerance));
    for (int workers : {2, 4, 6, 8}) {
        const TaskScheduler scheduler(workers);
        std::printf("handoff of a product without work on %d workers: %.2f us%s\n", workers,
                    1e6 * HandoffLatency(workers), workers >= 8 ? " (with the spinning master, more threads than "
                                                                  "the 8 cores)" : "");
        std::fflush(stdout);
    }
    {
        const bench::PoissonMatrix p = bench::Poisson(128);
        Compare("poisson_128", p.ours, Diagonal(p.eigen), bench::RandomRhs(p.ours.Rows()), 0);
    }
    {
        // 69^3 nodes, 3 unknowns each: 985,527; every solve stops at 300 iterations, as in pcg_bench
        const bench::ElasticityMatrix e = bench::Elasticity(68);
        Compare("elasticity_bsr3", e.ours, Diagonal(e.eigen), bench::RandomRhs(e.ours.Rows()), 300);
    }
    return 0;
}
