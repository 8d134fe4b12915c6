#include "support/spread_values.h"

#include <cmath>
#include <cstdint>

namespace tavik::test {

namespace {

// splitmix64: the standard library's distributions would be instantiated in the unoptimized test
// units too, and the linker may keep either copy
uint64_t Next(uint64_t& state) {
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

}  // namespace

template <typename T>
std::vector<T> SpreadValues(size_t count, unsigned seed) {
    uint64_t state = seed;
    std::vector<T> values(count);
    for (T& v : values) {
        const double mantissa = double(Next(state) >> 11) * 0x1.0p-52 - 1.0;  // [-1, 1)
        const int exponent = int((Next(state) >> 32) * 25 >> 32) - 12;      // -12 .. 12
        v = T(std::ldexp(mantissa, exponent));
    }
    return values;
}

template std::vector<float> SpreadValues<float>(size_t, unsigned);
template std::vector<double> SpreadValues<double>(size_t, unsigned);

}  // namespace tavik::test
