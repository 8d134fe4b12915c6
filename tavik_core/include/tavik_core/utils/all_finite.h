#pragma once
// Whether every value from a caller is finite: no infinity, no NaN.
#include <tavik/nd_array.h>
#include <tavik/span.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tavik {

// a value with every exponent bit set is an infinity or a NaN; one pass over all values, which
// the compiler vectorizes
inline bool AllFinite(Span<const float> values) {
    bool finite = true;
    for (const float v : values) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &v, sizeof(bits));
        finite &= (bits & 0x7f800000u) != 0x7f800000u;
    }
    return finite;
}

template <std::size_t N>
bool AllFinite(const NdArray<float, N>& values) {
    return AllFinite(Span<const float>(values.data(), N));
}

}  // namespace tavik
