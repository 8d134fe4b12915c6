// The element assembler on P1 linear elasticity of a tetrahedral cube grid (1e5 tetrahedra; 1e6 with --large), element
// stiffnesses computed from the rest gradients on eight lanes, objective, residual and block Hessian assembled with the
// targets zeroed in every call, beside a plain serial loop that computes the same element terms in scalar float into
// Eigen triplets followed by setFromTriplets (the usual way to fill an Eigen sparse matrix; no scheduling, no pattern
// reuse). Ours runs on one thread (no workers: the single-task path) and on eight (seven workers and the caller). The
// uneven case makes the elements of one octant 20 times dearer and compares eight threads with one. Times are the best
// of three calls. --profile adds each thread's share of single assemblies on 1, 2 and 8 threads (batches, time in the
// operation, waits, first and last call); --uneven-only T runs only the uneven assembly on T threads, for callgrind.
#include <tavik_core/element_operations/element_assembler.h>
#include <tavik_core/linear_algebra/utils/assembly.h>
#include <tavik_core/utils/parallel_for.h>
#include <tavik_core/utils/task_scheduler.h>

#include <Eigen/Dense>
#include <Eigen/Sparse>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ratio_line.h"

namespace {

using tavik::NdArray;
using tavik::Simd;
using F = Simd<float, 8>;

struct Grid {
    int numNodes = 0;
    tavik::DynamicArray<NdArray<int, 4>> tets;
    std::vector<float> gradients;  // 12 per tet, node-major
    std::vector<float> volumes;
    std::vector<int> cost;  // times each element's terms are computed
};

// n^3 cells, six tetrahedra each (Kuhn); gradients from the inverse of the edge matrix.
Grid MakeGrid(int n) {
    Grid g;
    const int m = n + 1;
    g.numNodes = m * m * m;
    const auto id = [m](int i, int j, int k) { return i + m * (j + m * k); };
    static constexpr int kPaths[6][2] = {{1, 3}, {1, 5}, {2, 3}, {2, 6}, {4, 5}, {4, 6}};
    const float h = 1.0f / static_cast<float>(n);
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                for (const auto& path : kPaths) {
                    const int corners[4] = {0, path[0], path[1], 7};
                    NdArray<int, 4> tet;
                    float p[4][3];
                    for (int a = 0; a < 4; ++a) {
                        const int c = corners[a];
                        const int ci = i + (c & 1), cj = j + ((c >> 1) & 1), ck = k + ((c >> 2) & 1);
                        tet[a] = id(ci, cj, ck);
                        p[a][0] = h * ci;
                        p[a][1] = h * cj;
                        p[a][2] = h * ck;
                    }
                    g.tets.emplace_back(tet);
                    // edges e_a = p_a - p_0 as columns; the rows of E^-1 are the gradients of nodes 1..3
                    Eigen::Matrix3d E;
                    for (int a = 0; a < 3; ++a)
                        for (int c = 0; c < 3; ++c) E(c, a) = p[a + 1][c] - p[0][c];
                    const Eigen::Matrix3d inv = E.inverse();
                    for (int c = 0; c < 3; ++c) {
                        double sum = 0.0;
                        for (int a = 1; a < 4; ++a) sum += inv(a - 1, c);
                        g.gradients.push_back(static_cast<float>(-sum));
                    }
                    for (int a = 1; a < 4; ++a)
                        for (int c = 0; c < 3; ++c) g.gradients.push_back(static_cast<float>(inv(a - 1, c)));
                    g.volumes.push_back(static_cast<float>(std::abs(E.determinant()) / 6.0));
                    g.cost.push_back(1);
                }
    return g;
}

constexpr float kLambda = 2.0f;
constexpr float kMu = 1.0f;

// K_ab = V (mu (g_a . g_b) I + mu g_b g_a^T + lambda g_a g_b^T); r = K u, objective 1/2 u^T K u.
tavik::details::ElementOperation<12> MakeOp(const Grid& grid) {
    return
        [&grid](const NdArray<int, 8>& ids, tavik::Span<int const>, const tavik::details::DofBatch<12>& u,
                Simd<double, 8>* obj, tavik::details::DofBatch<12>* r, tavik::details::HessianBatch<12>* hess, bool) {
            alignas(32) float lanes[8];
            F g[12];
            for (int i = 0; i < 12; ++i) {
                for (int l = 0; l < 8; ++l) lanes[l] = grid.gradients[12 * static_cast<size_t>(ids[l]) + i];
                g[i] = F::Load(lanes);
            }
            for (int l = 0; l < 8; ++l) lanes[l] = grid.volumes[static_cast<size_t>(ids[l])];
            const F V = F::Load(lanes);
            int repeats = 1;
            for (int l = 0; l < 8; ++l) repeats = std::max(repeats, grid.cost[static_cast<size_t>(ids[l])]);
            const F muV = V * F(kMu), lambdaV = V * F(kLambda);
            F Ku[12];
            for (int rep = 0; rep < repeats; ++rep) {
                for (int i = 0; i < 12; ++i) Ku[i] = F(0.0f);
                for (int a = 0; a < 4; ++a) {
                    for (int b = 0; b < 4; ++b) {
                        const F* ga = g + 3 * a;
                        const F* gb = g + 3 * b;
                        const F dot = ga[0] * gb[0] + ga[1] * gb[1] + ga[2] * gb[2];
                        for (int i = 0; i < 3; ++i) {
                            for (int j = 0; j < 3; ++j) {
                                F K = muV * gb[i] * ga[j] + lambdaV * ga[i] * gb[j];
                                if (i == j) K = K + muV * dot;
                                if (hess != nullptr) (*hess)[12 * (3 * a + i) + 3 * b + j] = K;
                                Ku[3 * a + i] = Ku[3 * a + i] + K * u[3 * b + j];
                            }
                        }
                    }
                }
                // the dear elements really redo their work
                asm volatile("" ::: "memory");
            }
            if (r != nullptr)
                for (int i = 0; i < 12; ++i) (*r)[i] = Ku[i];
            if (obj != nullptr) {
                for (int l = 0; l < 8; ++l) {
                    double e = 0.0;
                    for (int i = 0; i < 12; ++i) e += 0.5 * double(u[i][l]) * double(Ku[i][l]);
                    (*obj)[l] = e;
                }
            }
            return true;
        };
}

// Where the threads of one assembly spend it, seen through its element operation: time inside the operation, waits
// (gaps between two calls on one thread longer than 20 us, far more than the scatter of one batch takes), and when
// each thread made its last call, all from the assembly's start.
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
    static double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }
    Thread _threads[kMaxThreads];
    std::atomic<int> _next{0};
    int _generation = 0;
    Clock::time_point _start;
    Clock::time_point _end;
};

// The targets are zeroed on the assembly's threads: a serial fill of the 10 MB Hessian took a tenth of the 8-thread
// assembly.
void ZeroInParallel(float* values, size_t n) {
    constexpr int kChunk = 1 << 15;
    const int chunks = static_cast<int>((n + kChunk - 1) / kChunk);
    tavik::ParallelForRange("zero targets", 0, chunks, 1, 1, [values, n](int first, int last) {
        const size_t begin = static_cast<size_t>(first) * kChunk;
        const size_t end = std::min(n, static_cast<size_t>(last) * kChunk);
        std::fill(values + begin, values + end, 0.0f);
    });
}

struct Ours {
    explicit Ours(const Grid& grid)
        : structure(tavik::Span<const NdArray<int, 4>>(grid.tets.data(), grid.tets.size())),
          hessian(structure.nodeToNode.NumNodes(), structure.nodeToNode),
          residual(3 * static_cast<size_t>(grid.numNodes), 0.0f),
          u(residual.size()),
          op(MakeOp(grid)) {
        map.InitializeFromElementNodeConnectivity(grid.tets, 3);
        for (size_t i = 0; i < u.size(); ++i) u[i] = 1e-3f * static_cast<float>(i % 17);
    }
    double Assemble() {
        ZeroInParallel(residual.data(), residual.size());
        ZeroInParallel(hessian._v.data(), hessian._v.size());
        double energy = 0.0;
        tavik::AssemblyResults<float> results{
            &energy,
            tavik::details::ResidualView(residual.data(), static_cast<int>(residual.size())),
            tavik::BlockSparseMatrixView<float, 3>(hessian),
            {}};
        results.params.assemObj = results.params.assemRes = results.params.assemDRes = true;
        tavik::details::AssembleObjResDResImpl<tavik::soft::SoftStencilElement, 3, 8, true>(
            map, structure, op, tavik::details::DisplacementView(u.data(), static_cast<int>(u.size())), results, {});
        return energy;
    }
    tavik::Local2GlobalMap map;
    tavik::NodalBasedStructure structure;
    tavik::BlockSparseMatrix<float, 3> hessian;
    std::vector<float> residual;
    std::vector<float> u;
    tavik::details::ElementOperation<12> op;
};

// The serial loop: the same terms in scalar float, triplets, setFromTriplets.
struct Peer {
    explicit Peer(const Grid& grid, const std::vector<float>& u) : grid(grid), u(u), residual(u.size()) {
        triplets.reserve(144 * grid.tets.size());
    }
    double Assemble() {
        triplets.clear();
        std::fill(residual.begin(), residual.end(), 0.0f);
        double energy = 0.0;
        for (size_t e = 0; e < grid.tets.size(); ++e) {
            const float* g = &grid.gradients[12 * e];
            const float muV = grid.volumes[e] * kMu, lambdaV = grid.volumes[e] * kLambda;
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
    const Grid& grid;
    const std::vector<float>& u;
    std::vector<float> residual;
    std::vector<Eigen::Triplet<float>> triplets;
    Eigen::SparseMatrix<float> matrix;
};

template <typename Body>
double BestSeconds(Body&& body) {
    double best = 1e30;
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        body();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// Ours with `threads` threads (the caller and threads - 1 workers).
double OursSeconds(Ours& ours, int threads) {
    tavik::TaskScheduler scheduler(threads - 1);
    return BestSeconds([&] { ours.Assemble(); });
}

// Each thread's share of one assembly on 1, 2 and 8 threads, three runs each.
void Profile(Ours& ours, const Grid& grid, const char* name) {
    Trace trace;
    const tavik::details::ElementOperation<12> plain = ours.op;
    ours.op = [&](const NdArray<int, 8>& ids, tavik::Span<int const> dofs, const tavik::details::DofBatch<12>& u,
                  Simd<double, 8>* obj, tavik::details::DofBatch<12>* r, tavik::details::HessianBatch<12>* h,
                  bool psd) {
        return trace.Call(grid.cost[static_cast<size_t>(ids[0])] > 1, [&] { return plain(ids, dofs, u, obj, r, h, psd); });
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
    Grid grid = MakeGrid(n);
    Ours ours(grid);
    Peer peer(grid, ours.u);
    std::printf("%zu tetrahedra, %d nodes, %d sub-tasks in %d colours\n", grid.tets.size(), grid.numNodes,
                ours.structure.subTaskToElem.NumNodes(), ours.structure.colorToSubTask.NumNodes());
    const double energyOurs = ours.Assemble();
    const double energyPeer = peer.Assemble();
    std::printf("energy ours %.9g, peer %.9g\n", energyOurs, energyPeer);
    const double tPeer = BestSeconds([&] { peer.Assemble(); });
    const double t1 = OursSeconds(ours, 1);
    const double t2 = OursSeconds(ours, 2);
    const double t4 = OursSeconds(ours, 4);
    const double t8 = OursSeconds(ours, 8);
    std::printf("ours 2 threads %.4f s, 4 threads %.4f s\n", t2, t4);
    std::printf("serial Eigen triplets %.4f s, ours 1 thread %.4f s, 8 threads %.4f s\n", tPeer, t1, t8);
    PrintRatio(std::string("element_assembly_1_worker") + suffix, t1 / tPeer, 0.8);
    PrintRatio(std::string("element_assembly_8_workers") + suffix, t8 / tPeer, 0.2);
    if (profile) Profile(ours, grid, "even");
}

// The grid whose tetrahedra in the octant at the origin cost 20 times as much.
Grid MakeUnevenGrid(int n) {
    Grid grid = MakeGrid(n);
    for (size_t e = 0; e < grid.tets.size(); ++e) {
        const int cell = static_cast<int>(e / 6);
        const int i = cell % n, j = (cell / n) % n, k = cell / (n * n);
        if (2 * i < n && 2 * j < n && 2 * k < n) grid.cost[e] = 20;
    }
    return grid;
}

void CompareUneven(int n, bool profile) {
    Grid grid = MakeUnevenGrid(n);
    Ours ours(grid);
    ours.Assemble();
    const double t1 = OursSeconds(ours, 1);
    const double t8 = OursSeconds(ours, 8);
    std::printf("uneven: ours 1 thread %.4f s, 8 threads %.4f s\n", t1, t8);
    PrintRatio("element_assembly_uneven_8_vs_1", t8 / t1, 0.25);
    if (profile) Profile(ours, grid, "uneven");
}

}  // namespace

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
        Grid grid = MakeUnevenGrid(26);
        Ours ours(grid);
        tavik::TaskScheduler scheduler(threads - 1);
        for (int run = 0; run < 5; ++run) ours.Assemble();
        return 0;
    }
    Compare(26, "", profile);
    if (large) Compare(55, "_1e6", false);
    CompareUneven(26, profile);
    return 0;
}
