#pragma once
// Inputs and yardsticks the sparse benchmarks share: the best time of repeated calls, a
// STREAM-style triad, and the tetrahedra of a cube grid with the pattern of their stiffness matrix.
#include <tavik_core/linear_algebra/sparse_matrix.h>
#include <tavik_core/utils/local_to_global_map.h>
#include <tavik_core/utils/sparsity_utils.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

constexpr int kRepetitions = 15;

// Best time in seconds of `repetitions` calls.
template <typename F>
double BestSeconds(F&& f, int repetitions = kRepetitions) {
    double best = 1e30;
    for (int r = 0; r < repetitions; ++r) {
        const auto start = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// a[i] = b[i] + s c[i] over arrays far larger than the caches: 12 bytes per element.
inline double TriadBandwidth() {
    const size_t n = size_t(1) << 25;
    std::vector<float> a(n, 0.0f), b(n, 1.0f), c(n, 2.0f);
    const float s = 3.0f;
    const double seconds = BestSeconds([&] {
        float* pa = a.data();
        const float* pb = b.data();
        const float* pc = c.data();
        for (size_t i = 0; i < n; ++i) pa[i] = pb[i] + s * pc[i];
    });
    if (a[n / 2] != 7.0f) std::printf("triad result wrong\n");
    return 12.0 * double(n) / seconds / 1e9;
}

// Tetrahedra of an n x n x n grid of cubes, six per cube (Kuhn's split, conforming).
inline std::vector<tavik::NdArray<int, 4>> CubeTetrahedra(int n) {
    auto node = [n](int i, int j, int k) { return (i * (n + 1) + j) * (n + 1) + k; };
    const int paths[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    std::vector<tavik::NdArray<int, 4>> tets;
    tets.reserve(size_t(6) * n * n * n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k)
                for (const auto& path : paths) {
                    int corner[3] = {i, j, k};
                    tavik::NdArray<int, 4> tet;
                    tet[0] = node(corner[0], corner[1], corner[2]);
                    for (int step = 0; step < 3; ++step) {
                        ++corner[path[step]];
                        tet[step + 1] = node(corner[0], corner[1], corner[2]);
                    }
                    tets.push_back(tet);
                }
    return tets;
}

// the pattern of the mesh's stiffness matrix with `numFields` unknowns per node
inline tavik::Graph<int, int, tavik::DynamicArray> StiffnessPattern(const std::vector<tavik::NdArray<int, 4>>& tets,
                                                                    int numFields) {
    tavik::DynamicArray<tavik::NdArray<int, 4>> elements;
    elements.assign(tets.begin(), tets.end());
    tavik::Local2GlobalMap map;
    map.InitializeFromElementNodeConnectivity(elements, numFields);
    return tavik::MakeSparsityGraph(map, std::nullopt);
}

template <typename Values>
void FillRandom(Values& values, unsigned seed) {
    std::mt19937 engine(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (auto& v : values) v = value(engine);
}

}  // namespace bench
