#pragma once
// The element assembly benchmarks' problem: P1 linear elasticity on a tetrahedral cube grid (n^3 cells of six Kuhn
// tetrahedra), element stiffnesses from the rest gradients computed on eight lanes, and ours assembling objective,
// residual and block Hessian into targets it zeroes in every call.
#include <tavik_core/element_operations/element_assembler.h>
#include <tavik_core/linear_algebra/utils/assembly.h>
#include <tavik_core/utils/parallel_for.h>
#include <tavik_core/utils/task_scheduler.h>

#include <Eigen/Dense>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace tet_grid_assembly {

using F = tavik::Simd<float, 8>;

struct Grid {
    int numNodes = 0;
    tavik::DynamicArray<tavik::NdArray<int, 4>> tets;
    std::vector<float> gradients;  // 12 per tet, node-major
    std::vector<float> volumes;
    std::vector<int> cost;  // times each element's terms are computed
};

// n^3 cells, six tetrahedra each (Kuhn); gradients from the inverse of the edge matrix.
inline Grid MakeGrid(int n) {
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
                    tavik::NdArray<int, 4> tet;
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

// The grid whose tetrahedra in the octant at the origin cost 20 times as much.
inline Grid MakeUnevenGrid(int n) {
    Grid grid = MakeGrid(n);
    for (size_t e = 0; e < grid.tets.size(); ++e) {
        const int cell = static_cast<int>(e / 6);
        const int i = cell % n, j = (cell / n) % n, k = cell / (n * n);
        if (2 * i < n && 2 * j < n && 2 * k < n) grid.cost[e] = 20;
    }
    return grid;
}

inline constexpr float kLambda = 2.0f;
inline constexpr float kMu = 1.0f;

// K_ab = V (mu (g_a . g_b) I + mu g_b g_a^T + lambda g_a g_b^T); r = K u, objective 1/2 u^T K u.
inline tavik::details::ElementOperation<12> MakeOp(const Grid& grid) {
    return [&grid](const tavik::NdArray<int, 8>& ids, tavik::Span<int const>, const tavik::details::DofBatch<12>& u,
                   tavik::Simd<double, 8>* obj, tavik::details::DofBatch<12>* r,
                   tavik::details::HessianBatch<12>* hess, bool) {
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

// The targets are zeroed on the assembly's threads: a serial fill of the 10 MB Hessian took a tenth of the 8-thread
// assembly.
inline void ZeroInParallel(float* values, size_t n) {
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
        : structure(tavik::Span<const tavik::NdArray<int, 4>>(grid.tets.data(), grid.tets.size())),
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
inline double OursSeconds(Ours& ours, int threads) {
    tavik::TaskScheduler scheduler(threads - 1);
    return BestSeconds([&] { ours.Assemble(); });
}

}  // namespace tet_grid_assembly
