#pragma once
// Separate tetrahedra for element-kernel tests: the unit corner tetrahedron with each coordinate
// moved at random, and random eight-lane values to feed them.
#include <tavik/nd_array.h>

#include <random>
#include <vector>

namespace tavik::test {

struct JitteredTets {
    std::vector<NdArray<float, 3>> coordinates;
    std::vector<NdArray<int, 4>> connectivity;
};

// count tetrahedra with nodes 4e..4e+3, each coordinate moved by up to +-jitter (below 0.25 they
// stay positively oriented) and tetrahedron e shifted by spacing * e along x
inline JitteredTets MakeJitteredTets(std::mt19937& rng, int count, float jitter, float spacing) {
    std::uniform_real_distribution<float> move(-jitter, jitter);
    const float corners[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    JitteredTets tets;
    for (int e = 0; e < count; ++e) {
        for (const auto& c : corners) {
            const float x = c[0] + move(rng) + spacing * float(e);
            const float y = c[1] + move(rng);
            tets.coordinates.push_back({x, y, c[2] + move(rng)});
        }
        tets.connectivity.push_back({4 * e, 4 * e + 1, 4 * e + 2, 4 * e + 3});
    }
    return tets;
}

// every lane of every entry drawn from [-size, size)
template <class Lanes>
Lanes RandomLanes(unsigned seed, float size) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-size, size);
    Lanes values;
    for (auto& v : values)
        for (int k = 0; k < 8; ++k) v[k] = d(rng);
    return values;
}

}  // namespace tavik::test
