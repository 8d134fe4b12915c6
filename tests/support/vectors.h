#pragma once
// Vectors as the tests write and compare them: a float column from a list of values, the four
// lanes of a SIMD register, and float lists compared bit for bit.
#include <tavik_core/utils/simd.h>
#include <tavik_core/utils/vector_component.h>

#include <array>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace tavik::test {

using Lanes = std::array<float, 4>;

// The lanes of `v`, first lane first.
inline Lanes LanesOf(const Simd<float, 4>& v) {
    Lanes lanes;
    std::memcpy(lanes.data(), &v, sizeof(lanes));
    return lanes;
}

// A column of `values`, on `allocator` when one is given, else on the default allocator.
inline VectorXf Values(std::initializer_list<float> values, Allocator* allocator = nullptr) {
    VectorXf v;
    v.Resize(int(values.size()), 1);
    int i = 0;
    for (float x : values) v(i++, 0) = x;
    return allocator ? VectorXf(v, allocator) : v;
}

// Whether `a` and `b` hold the same floats bit for bit; an empty list (a run that failed) never
// matches.
inline bool SameFloatBits(const std::vector<float>& a, const std::vector<float>& b) {
    return !a.empty() && a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

}  // namespace tavik::test
