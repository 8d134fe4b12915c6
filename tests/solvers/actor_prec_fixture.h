#pragma once
// What the per-actor preconditioner tests share: their vector types, one solve into a vector
// that no solve leaves as it was, and a solve by worker ranges on one thread each.
#include <tavik_core/solvers/actor_preconditioner.h>
#include <tavik_core/utils/task_semaphore.h>

#include <Eigen/Dense>
#include <thread>
#include <vector>

#include "island_test_support.h"

namespace tavik::actor_prec_fixture {

using test::BlockKind;
using test::EigenDense;
using Type = PreconditionerType;
template <typename T>
using In = typename Preconditioner<T>::InVector;
template <typename T>
using Out = typename Preconditioner<T>::OutVector;
template <typename T>
using Vec = Eigen::Matrix<T, Eigen::Dynamic, 1>;

// prec.Solve(x) into a vector filled with -5 first, so that an entry the solve skips shows
template <typename T, typename P>
Vec<T> Apply(const P& prec, const Vec<T>& x) {
    Vec<T> out = Vec<T>::Constant(x.size(), T(-5));
    prec.Solve(In<T>(x.data(), int(x.size())), Out<T>(out.data(), int(out.size())));
    return out;
}

// Runs prec.ConcurrentSolve on one thread per range of `bounds` at once, each worker with its own
// copy of one barrier, as the parallel solvers hand it.
inline void SolveByWorkers(const PerActorPrec<float>& prec, const Vec<float>& x, Vec<float>& out,
                           const std::vector<int>& bounds) {
    const int workers = isize(bounds) - 1;
    const ParallelBarrier barrier(workers);
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
        threads.emplace_back([&, w] {
            ParallelBarrier mine = barrier;
            ParallelWorkerInfo info;
            info.rBegin = bounds[w];
            info.rEnd = bounds[w + 1];
            info.numWorkers = workers;
            info.workerIndex = w;
            info.barrier = &mine;
            prec.ConcurrentSolve(In<float>(x.data(), int(x.size())), Out<float>(out.data(), int(out.size())), info);
        });
    for (std::thread& t : threads) t.join();
}

}  // namespace tavik::actor_prec_fixture
