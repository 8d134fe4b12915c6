/*
 * Supplies compile-time point and weight tables that are looked up by point count. Entry q of u, v
 * and weights describes one point, so the three arrays must be reordered together. The third
 * barycentric coordinate is not stored; the triangle element and the tetrahedron face trace each
 * form it as 1 - u - v, and both keep this order for their own per-point arrays.
 */
#pragma once
// The symmetric triangle rules on the reference triangle (0,0), (1,0), (0,1): the centroid rule,
// the interior Strang–Fix rule and Dunavant's rules of degree 4, 5, 6 and 8 (k = 1, 3, 6, 7, 12,
// 16 points), in single precision and in the point order every triangle table follows. Weights
// sum to 1/2, the reference area.
#include <array>

namespace tavik {

// Declared without a definition, so a point count with no specialization below fails to compile
// instead of yielding an empty rule.
template <int k>
struct TriangleQuadrature;

template <>
struct TriangleQuadrature<1> {
    // The weight is 1/2, not 1, because the triangle element scales it by twice the area: an area
    // of 3 gives 6 × 0.5 = 3.
    static constexpr std::array<float, 1> u{0.333333343f}, v{0.333333343f}, weights{0.5f};
};

template <>
struct TriangleQuadrature<3> {
    // The large coordinate sits on u, then v, then 1 - u - v, so points 0, 1, 2 lie nearest nodes
    // 1, 2, 0.
    static constexpr std::array<float, 3> u{0.666666687f, 0.166666672f, 0.166666672f};
    static constexpr std::array<float, 3> v{0.166666672f, 0.666666687f, 0.166666672f};
    static constexpr std::array<float, 3> weights{0.166666672f, 0.166666672f, 0.166666672f};
};

template <>
struct TriangleQuadrature<6> {
    // Two orbits of three points; in both, the coordinate that differs falls on 1 - u - v, then v,
    // then u.
    static constexpr std::array<float, 6> u{0.445948482f,  0.445948482f,  0.108103015f,
                                            0.0915762112f, 0.0915762112f, 0.816847563f};
    static constexpr std::array<float, 6> v{0.445948482f,  0.108103015f,  0.445948482f,
                                            0.0915762112f, 0.816847563f,  0.0915762112f};
    // Weights are equal within an orbit: 3 × 0.11169 + 3 × 0.05498 ≈ 0.5.
    static constexpr std::array<float, 6> weights{0.111690797f, 0.111690797f, 0.111690797f,
                                                  0.054975871f, 0.054975871f, 0.054975871f};
};

template <>
struct TriangleQuadrature<7> {
    // The centroid comes first, then two orbits of three whose point orders differ, so one cannot
    // be derived from the other by swapping values.
    static constexpr std::array<float, 7> u{0.333333343f, 0.797426999f,  0.101286508f, 0.101286508f,
                                            0.470142066f, 0.0597158708f, 0.470142066f};
    static constexpr std::array<float, 7> v{0.333333343f,  0.101286508f, 0.797426999f, 0.101286508f,
                                            0.0597158708f, 0.470142066f, 0.470142066f};
    static constexpr std::array<float, 7> weights{0.112499997f,  0.0629695877f, 0.0629695877f, 0.0629695877f,
                                                  0.0661970749f, 0.0661970749f, 0.0661970749f};
};

template <>
struct TriangleQuadrature<12> {
    // Two orbits of three, then one of six holding every permutation of (0.3104, 0.6365, 0.0531);
    // point 6 has 1 - 0.3104 - 0.0531 ≈ 0.6365 as its third coordinate.
    static constexpr std::array<float, 12> u{0.249286741f,  0.501426518f, 0.249286741f,  0.0630890131f,
                                             0.873821974f,  0.0630890131f, 0.310352445f, 0.636502504f,
                                             0.053145051f,  0.310352445f,  0.053145051f, 0.636502504f};
    static constexpr std::array<float, 12> v{0.249286741f,  0.249286741f,  0.501426518f, 0.0630890131f,
                                             0.0630890131f, 0.873821974f,  0.053145051f, 0.053145051f,
                                             0.310352445f,  0.636502504f,  0.636502504f, 0.310352445f};
    static constexpr std::array<float, 12> weights{0.0583931394f, 0.0583931394f, 0.0583931394f, 0.0254224539f,
                                                   0.0254224539f, 0.0254224539f, 0.0414255373f, 0.0414255373f,
                                                   0.0414255373f, 0.0414255373f, 0.0414255373f, 0.0414255373f};
};

template <>
struct TriangleQuadrature<16> {
    // Centroid, two orbits of three, one of six (points 7 to 12), then a last orbit of three close
    // to the corners.
    static constexpr std::array<float, 16> u{0.333333343f,   0.459292591f,  0.0814148262f,  0.459292591f,
                                             0.170569301f,   0.658861399f,  0.170569301f,   0.00839477777f,
                                             0.263112843f,   0.728492379f,  0.00839477777f, 0.263112843f,
                                             0.728492379f,   0.0505472273f, 0.898905516f,   0.0505472273f};
    static constexpr std::array<float, 16> v{0.333333343f,   0.459292591f,   0.459292591f,   0.0814148262f,
                                             0.658861399f,   0.170569301f,   0.170569301f,   0.263112843f,
                                             0.00839477777f, 0.00839477777f, 0.728492379f,   0.728492379f,
                                             0.263112843f,   0.898905516f,   0.0505472273f,  0.0505472273f};
    // Grouped 1, 3, 3, 6, 3 like the points; an entry moved across groups breaks the symmetry
    // though the sum stays 1/2.
    static constexpr std::array<float, 16> weights{0.0721578002f, 0.0475458167f, 0.0475458167f, 0.0475458167f,
                                                   0.0516086854f, 0.0516086854f, 0.0516086854f, 0.0136151575f,
                                                   0.0136151575f, 0.0136151575f, 0.0136151575f, 0.0136151575f,
                                                   0.0136151575f, 0.0162292495f, 0.0162292495f, 0.0162292495f};
};

}  // namespace tavik
