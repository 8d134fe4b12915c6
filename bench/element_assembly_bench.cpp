// The element assembler on P1 linear elasticity of a tetrahedral cube grid (1e5 tetrahedra; 1e6 with --large), element
// stiffnesses computed from the rest gradients on eight lanes, objective, residual and block Hessian assembled with the
// targets zeroed in every call (ours on its own threads), beside a plain serial loop that computes the same element
// terms in scalar float into Eigen triplets followed by setFromTriplets (the usual way to fill an Eigen sparse matrix;
// no scheduling, no pattern reuse). Ours runs on one thread (no workers: the single-task path) and on eight (seven
// workers and the caller). The uneven case makes the elements of one octant 20 times dearer and compares eight threads
// with one. Times are the best of three calls. --profile adds each thread's share of single assemblies on 1, 2 and 8
// threads (batches, time in the operation, waits, first and last call); --uneven-only T runs only the uneven assembly
// on T threads, for callgrind.
#include <tavik_core/utils/task_scheduler.h>

#include <Eigen/Sparse>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ratio_line.h"
#include "tet_grid_assembly.h"

namespace element_assembly_bench {

// Where the threads of one assembly spend it, seen through its element operation: time inside the operation, waits
// (gaps between two calls on one thread longer than 20 us, far more than the scatter of one batch takes: a thread
// spinning for a ready sub-task or, on a loaded machine, descheduled), and when each thread made its first and last
// call, all from the assembly's start.
class Trace {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kMaxThreads = 64;
    void Start() {
        for (Thread& t : _threads) t = Thread{};
        _next = 0;
        ++_generation;
        _start = Clock::now();
    }
    void Stop() { _end = Clock::now(); }
    // Brackets one operation call on the calling thread.
    template <typename Body>
    bool Call(bool dear, Body&& body) {
        thread_local int slot = -1;
        thread_local int generation = -1;
        if (generation != _generation) {
            generation = _generation;
            slot = _next.fetch_add(1);
        }
        Thread& t = _threads[slot % kMaxThreads];
        const Clock::time_point begin = Clock::now();
        if (t.calls > 0 && begin - t.lastEnd > std::chrono::microseconds(20)) t.waits += Seconds(t.lastEnd, begin);
        if (t.calls == 0) t.firstBegin = begin;
        const bool result = body();
        t.lastEnd = Clock::now();
        t.busy += Seconds(begin, t.lastEnd);
        ++t.calls;
        t.dear += dear ? 1 : 0;
        return result;
    }
    void Print() const {
        std::printf("%.2f ms wall\n", 1e3 * Seconds(_start, _end));
        for (int i = 0; i < std::min(_next.load(), kMaxThreads); ++i) {
            const Thread& t = _threads[i];
            std::printf("  thread %d: %6d batches (%5d dear), in op %.2f ms, waits %.2f ms, first call %.2f ms, last "
                        "%.2f ms\n",
                        i, t.calls, t.dear, 1e3 * t.busy, 1e3 * t.waits, 1e3 * Seconds(_start, t.firstBegin),
                        1e3 * Seconds(_start, t.lastEnd));
        }
    }

private:
    // a line each, so that the threads' counting does not share cache lines
    struct alignas(64) Thread {
        int calls = 0;
        int dear = 0;
        double busy = 0.0;
        double waits = 0.0;
        Clock::time_point firstBegin;
        Clock::time_point lastEnd;
    };
    static double Seconds(Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double>(b - a).count();
    }
    Thread _threads[kMaxThreads];
    std::atomic<int> _next{0};
    int _generation = 0;
    Clock::time_point _start;
    Clock::time_point _end;
};

// The serial loop: the same terms in scalar float, triplets, setFromTriplets.
struct Peer {
    explicit Peer(const tet_grid_assembly::Grid& grid, const std::vector<float>& u)
        : grid(grid), u(u), residual(u.size()) {
        triplets.reserve(144 * grid.tets.size());
    }
    double Assemble() {
        triplets.clear();
        std::fill(residual.begin(), residual.end(), 0.0f);
        double energy = 0.0;
        for (size_t e = 0; e < grid.tets.size(); ++e) {
            const float* g = &grid.gradients[12 * e];
            const float muV = grid.volumes[e] * tet_grid_assembly::kMu;
            const float lambdaV = grid.volumes[e] * tet_grid_assembly::kLambda;
            int dof[12];
            float ue[12];
            for (int i = 0; i < 12; ++i) {
                dof[i] = 3 * grid.tets[e][i / 3] + i % 3;
                ue[i] = u[static_cast<size_t>(dof[i])];
            }
            float Ku[12] = {};
            for (int rep = 0; rep < grid.cost[e]; ++rep) {
                std::fill(Ku, Ku + 12, 0.0f);
                if (rep > 0) triplets.resize(triplets.size() - 144);
                for (int a = 0; a < 4; ++a)
                    for (int b = 0; b < 4; ++b) {
                        const float* ga = g + 3 * a;
                        const float* gb = g + 3 * b;
                        const float dot = ga[0] * gb[0] + ga[1] * gb[1] + ga[2] * gb[2];
                        for (int i = 0; i < 3; ++i)
                            for (int j = 0; j < 3; ++j) {
                                const float K =
                                    muV * gb[i] * ga[j] + lambdaV * ga[i] * gb[j] + (i == j ? muV * dot : 0.0f);
                                triplets.emplace_back(dof[3 * a + i], dof[3 * b + j], K);
                                Ku[3 * a + i] += K * ue[3 * b + j];
                            }
                    }
            }
            for (int i = 0; i < 12; ++i) {
                residual[static_cast<size_t>(dof[i])] += Ku[i];
                energy += 0.5 * double(ue[i]) * double(Ku[i]);
            }
        }
        matrix.resize(static_cast<int>(u.size()), static_cast<int>(u.size()));
        matrix.setFromTriplets(triplets.begin(), triplets.end());
        return energy;
    }
    const tet_grid_assembly::Grid& grid;
    const std::vector<float>& u;
    std::vector<float> residual;
    std::vector<Eigen::Triplet<float>> triplets;
    Eigen::SparseMatrix<float> matrix;
};

// Each thread's share of one assembly on 1, 2 and 8 threads, three runs each.
void Profile(tet_grid_assembly::Ours& ours, const tet_grid_assembly::Grid& grid, const char* name) {
    Trace trace;
    const tavik::details::ElementOperation<12> plain = ours.op;
    ours.op = [&](const tavik::NdArray<int, 8>& ids, tavik::Span<int const> dofs, const tavik::details::DofBatch<12>& u,
                  tavik::Simd<double, 8>* obj, tavik::details::DofBatch<12>* r, tavik::details::HessianBatch<12>* h,
                  bool psd) {
        const bool dear = grid.cost[static_cast<size_t>(ids[0])] > 1;
        return trace.Call(dear, [&] { return plain(ids, dofs, u, obj, r, h, psd); });
    };
    for (const int threads : {1, 2, 8}) {
        tavik::TaskScheduler scheduler(threads - 1);
        for (int run = 0; run < 3; ++run) {
            trace.Start();
            ours.Assemble();
            trace.Stop();
            std::printf("%s, %d threads, ", name, threads);
            trace.Print();
        }
    }
    ours.op = plain;
}

void Compare(int n, const char* suffix, bool profile) {
    tet_grid_assembly::Grid grid = tet_grid_assembly::MakeGrid(n);
    tet_grid_assembly::Ours ours(grid);
    Peer peer(grid, ours.u);
    std::printf("%zu tetrahedra, %d nodes, %d sub-tasks in %d colours\n", grid.tets.size(), grid.numNodes,
                ours.structure.subTaskToElem.NumNodes(), ours.structure.colorToSubTask.NumNodes());
    const double energyOurs = ours.Assemble();
    const double energyPeer = peer.Assemble();
    std::printf("energy ours %.9g, peer %.9g\n", energyOurs, energyPeer);
    const double tPeer = tet_grid_assembly::BestSeconds([&] { peer.Assemble(); });
    const double t1 = tet_grid_assembly::OursSeconds(ours, 1);
    const double t2 = tet_grid_assembly::OursSeconds(ours, 2);
    const double t4 = tet_grid_assembly::OursSeconds(ours, 4);
    const double t8 = tet_grid_assembly::OursSeconds(ours, 8);
    std::printf("ours 2 threads %.4f s, 4 threads %.4f s\n", t2, t4);
    std::printf("serial Eigen triplets %.4f s, ours 1 thread %.4f s, 8 threads %.4f s\n", tPeer, t1, t8);
    PrintRatio(std::string("element_assembly_1_worker") + suffix, t1 / tPeer, 0.8);
    PrintRatio(std::string("element_assembly_8_workers") + suffix, t8 / tPeer, 0.2);
    if (profile) Profile(ours, grid, "even");
}

void CompareUneven(int n, bool profile) {
    tet_grid_assembly::Grid grid = tet_grid_assembly::MakeUnevenGrid(n);
    tet_grid_assembly::Ours ours(grid);
    ours.Assemble();
    const double t1 = tet_grid_assembly::OursSeconds(ours, 1);
    const double t8 = tet_grid_assembly::OursSeconds(ours, 8);
    std::printf("uneven: ours 1 thread %.4f s, 8 threads %.4f s\n", t1, t8);
    PrintRatio("element_assembly_uneven_8_vs_1", t8 / t1, 0.25);
    if (profile) Profile(ours, grid, "uneven");
}

}  // namespace element_assembly_bench

int main(int argc, char** argv) {
    bool large = false, profile = false;
    for (int i = 1; i < argc; ++i) {
        large = large || std::strcmp(argv[i], "--large") == 0;
        profile = profile || std::strcmp(argv[i], "--profile") == 0;
    }
    // 6 n^3 tetrahedra: 26 -> 105456, 55 -> 998250
    // --uneven-only T: the uneven assembly alone, five times on T threads, for instruction counts under callgrind
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--uneven-only") != 0) continue;
        const int threads = std::max(1, std::atoi(argv[i + 1]));
        tet_grid_assembly::Grid grid = tet_grid_assembly::MakeUnevenGrid(26);
        tet_grid_assembly::Ours ours(grid);
        tavik::TaskScheduler scheduler(threads - 1);
        for (int run = 0; run < 5; ++run) ours.Assemble();
        return 0;
    }
    element_assembly_bench::Compare(26, "", profile);
    if (large) element_assembly_bench::Compare(55, "_1e6", false);
    element_assembly_bench::CompareUneven(26, profile);
    return 0;
}
