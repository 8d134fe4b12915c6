#pragma once
// Points drawn uniformly from a cube, the same ones for the same seed.
#include <tavik/nd_array.h>

#include <random>
#include <vector>

namespace tavik::test {

// n points in [-extent, extent)^3
inline std::vector<NdArray<float, 3>> RandomPoints(int n, float extent, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-extent, extent);
    std::vector<NdArray<float, 3>> points;
    for (int i = 0; i < n; ++i) points.push_back({u(rng), u(rng), u(rng)});
    return points;
}

}  // namespace tavik::test
