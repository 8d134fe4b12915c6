#pragma once
// Values whose exponents spread over 2^-12 .. 2^12, so that any other order of a sum, or one
// rounding more or less, changes its bits. Compiled once, optimized (spread_values.cpp):
// the bit-exact product tests draw millions of them, which unoptimized test code makes slow.
#include <cstddef>
#include <vector>

namespace tavik::test {

template <typename T>
std::vector<T> SpreadValues(size_t count, unsigned seed);

extern template std::vector<float> SpreadValues<float>(size_t, unsigned);
extern template std::vector<double> SpreadValues<double>(size_t, unsigned);

}  // namespace tavik::test
