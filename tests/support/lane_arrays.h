#pragma once
// Arrays of eight-lane values as the element-kernel tests fill and read them: lane l of entry n.
#include <tavik/nd_array.h>
#include <tavik_core/utils/simd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace tavik::test {

using Lane8 = Simd<float, 8>;

// entry n of lane l is values[l][n]; lanes without values are zero
template <size_t N>
NdArray<Lane8, N> LaneArray(const std::vector<std::vector<double>>& values) {
    NdArray<Lane8, N> a{};
    for (size_t l = 0; l < values.size(); ++l)
        for (size_t n = 0; n < N; ++n) a[n][int(l)] = float(values[l][n]);
    return a;
}

// lane l of every entry, widened
template <size_t N>
std::vector<double> LaneOf(const NdArray<Lane8, N>& a, int l) {
    std::vector<double> v(N);
    for (size_t n = 0; n < N; ++n) v[n] = a[n][l];
    return v;
}

// every entry's lanes set to `value`
template <size_t N>
NdArray<Lane8, N> Filled(float value) {
    NdArray<Lane8, N> a;
    for (auto& x : a) x = Lane8(value);
    return a;
}

inline uint32_t BitsOf(float x) {
    uint32_t b;
    std::memcpy(&b, &x, sizeof(b));
    return b;
}
inline uint64_t BitsOf(double x) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof(b));
    return b;
}

// whether lane `la` of a and lane `lb` of b hold the same bits in every entry
template <size_t N>
bool SameLaneBits(const NdArray<Lane8, N>& a, int la, const NdArray<Lane8, N>& b, int lb) {
    for (size_t n = 0; n < N; ++n)
        if (BitsOf(a[n][la]) != BitsOf(b[n][lb])) return false;
    return true;
}

// the largest magnitude of a vector
inline double MaxAbs(const std::vector<double>& v) {
    double m = 0;
    for (double x : v) m = x < 0 ? (-x > m ? -x : m) : (x > m ? x : m);
    return m;
}

}  // namespace tavik::test
