#pragma once
// Whether the destination of a dense product shares storage with an operand: the debug check of
// the product drivers, which all assume that C is written while A and B stay as they were.
#include <tavik_core/utils/debug_inl.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace tavik::details::product {

// One window of a matrix's elements as `count` runs of `length` consecutive bytes, `step` bytes
// apart, from `first`; a window that has no such form (no unit stride) has count -1.
struct Runs {
    intptr_t first = 0;
    int64_t step = 0;
    int64_t length = 0;
    int64_t count = 0;
};

template <typename Acc>
Runs RunsOf(const Acc& acc, int rows, int cols) {
    using Scalar = std::remove_const_t<std::remove_pointer_t<decltype(acc.Ptr(0, 0))>>;
    const int64_t size = sizeof(Scalar);
    const int64_t rs = rows > 1 ? acc.RowStrideValue() : 1, cs = cols > 1 ? acc.ColStrideValue() : 1;
    const intptr_t first = reinterpret_cast<intptr_t>(acc.Ptr(0, 0));
    if (rs == 1) return {first, cs * size, rows * size, cs > 0 || cols == 1 ? cols : -1};
    if (cs == 1) return {first, rs * size, cols * size, rs > 0 || rows == 1 ? rows : -1};
    return {first, 0, 0, -1};
}

// Whether two windows share a byte, by the runs of the one with fewer runs: run t of y meets
// [s, e) when y.first + t y.step lies in (s - y.length, e).
inline bool Overlap(Runs x, Runs y) {
    if (x.count <= 0 || y.count <= 0) return false;
    if (x.count > y.count) std::swap(x, y);
    for (int64_t r = 0; r < x.count; ++r) {
        const int64_t s = x.first + r * x.step - y.first, e = s + x.length;
        int64_t lo = 0, hi = y.count - 1;
        if (y.count > 1) {
            // smallest t with t step > s - length, largest with t step < e
            const int64_t above = s - y.length;
            lo = std::max<int64_t>(0, above < 0 ? 0 : above / y.step + 1);
            hi = std::min<int64_t>(y.count - 1, e <= 0 ? -1 : (e - 1) / y.step);
        } else if (s >= y.length || e <= 0) {
            continue;
        }
        if (lo <= hi) return true;
    }
    return false;
}

// A failed check when C (m x n) shares an element with A (m x k) or B (k x n); nothing is
// compared for an empty product, which reads and writes nothing.
template <typename Dest, typename Lhs, typename Rhs>
void AssertNoOverlap([[maybe_unused]] const Dest& dest, [[maybe_unused]] const Lhs& lhs,
                     [[maybe_unused]] const Rhs& rhs, [[maybe_unused]] int m, [[maybe_unused]] int n,
                     [[maybe_unused]] int k) {
#if TAVIK_ENABLE_CHECKS
    if (m <= 0 || n <= 0 || k <= 0) return;
    const Runs c = RunsOf(dest, m, n);
    TAVIK_ASSERT(!Overlap(c, RunsOf(lhs, m, k)), "the destination of a product overlaps its left operand");
    TAVIK_ASSERT(!Overlap(c, RunsOf(rhs, k, n)), "the destination of a product overlaps its right operand");
#endif
}

}  // namespace tavik::details::product
