#pragma once
// Element-wise kernels of the Krylov solvers over float arrays: the eight-lane inner product
// of the UsualDot policy and the single-rounding vector updates. Arrays are read and written
// unaligned; no kernel touches an element past the given length.
#include <tavik_core/utils/simd.h>

#include <cmath>
#include <cstring>

namespace tavik::krylov::details {

// Sum of a[i] * b[i] over n elements: blocks of 24 (middle eight multiplied, first and last
// eight fused onto it, the block added to the accumulator), then fused blocks of 8, then a
// masked tail of 0 to 7, the eight lanes folded in HorizontalSum's order. n >= 0.
inline float Dot(const float* a, const float* b, int n) {
    using V = Simd<float, 8>;
    V acc{};
    int i = 0;
    for (; i + 24 <= n; i += 24) {
        V block = V::LoadUnaligned(a + i + 8) * V::LoadUnaligned(b + i + 8);
        block = Fma(V::LoadUnaligned(a + i), V::LoadUnaligned(b + i), block);
        block = Fma(V::LoadUnaligned(a + i + 16), V::LoadUnaligned(b + i + 16), block);
        acc = acc + block;
    }
    for (; i + 8 <= n; i += 8) acc = Fma(V::LoadUnaligned(a + i), V::LoadUnaligned(b + i), acc);
    if (i < n) acc = Fma(V::LoadPartial(a + i, n - i), V::LoadPartial(b + i, n - i), acc);
    return HorizontalSum(acc);
}

// One float with the load, store and fused operations of a Simd lane vector, so that one
// kernel body serves the 8-, 4- and 1-wide passes.
struct ScalarLane {
    float v;
    static ScalarLane LoadUnaligned(const float* p) { return {*p}; }
    void StoreUnaligned(float* p) const { *p = v; }
    friend ScalarLane operator+(ScalarLane a, ScalarLane b) { return {a.v + b.v}; }
    friend ScalarLane operator-(ScalarLane a, ScalarLane b) { return {a.v - b.v}; }
    friend ScalarLane operator*(ScalarLane a, ScalarLane b) { return {a.v * b.v}; }
    friend ScalarLane Fma(ScalarLane a, ScalarLane b, ScalarLane c) { return {std::fma(a.v, b.v, c.v)}; }
    friend ScalarLane Fnma(ScalarLane a, ScalarLane b, ScalarLane c) { return {std::fma(-a.v, b.v, c.v)}; }
};

// W float lanes: a register of 8 or 4, or one scalar.
template <int W>
using Lanes = std::conditional_t<W == 1, ScalarLane, Simd<float, W>>;

// `value` in every lane.
template <int W>
Lanes<W> Splat(float value) {
    if constexpr (W == 1) return {value};
    else return Lanes<W>(value);
}

// Calls kernel.template operator()<W>(i) on blocks of 8 while eight elements remain, then on
// a block of 4, then element by element, so every element gets the same arithmetic.
template <typename Kernel>
void ForEachBlock(int n, const Kernel& kernel) {
    int i = 0;
    for (; i + 8 <= n; i += 8) kernel.template operator()<8>(i);
    for (; i + 4 <= n; i += 4) kernel.template operator()<4>(i);
    for (; i < n; ++i) kernel.template operator()<1>(i);
}

// y = y + alpha * x, one rounding per element.
inline void AddScaled(float* y, float alpha, const float* x, int n) {
    ForEachBlock(n, [=]<int W>(int i) {
        Fma(Splat<W>(alpha), Lanes<W>::LoadUnaligned(x + i), Lanes<W>::LoadUnaligned(y + i)).StoreUnaligned(y + i);
    });
}

// y = y - alpha * x, one rounding per element.
inline void SubtractScaled(float* y, float alpha, const float* x, int n) {
    ForEachBlock(n, [=]<int W>(int i) {
        Fnma(Splat<W>(alpha), Lanes<W>::LoadUnaligned(x + i), Lanes<W>::LoadUnaligned(y + i)).StoreUnaligned(y + i);
    });
}

// y = x + beta * y, one rounding per element.
inline void ScaleAndAdd(float* y, float beta, const float* x, int n) {
    ForEachBlock(n, [=]<int W>(int i) {
        Fma(Splat<W>(beta), Lanes<W>::LoadUnaligned(y + i), Lanes<W>::LoadUnaligned(x + i)).StoreUnaligned(y + i);
    });
}

// y = y - x.
inline void Subtract(float* y, const float* x, int n) {
    ForEachBlock(n, [=]<int W>(int i) {
        (Lanes<W>::LoadUnaligned(y + i) - Lanes<W>::LoadUnaligned(x + i)).StoreUnaligned(y + i);
    });
}

// y = y + x.
inline void Add(float* y, const float* x, int n) {
    ForEachBlock(n, [=]<int W>(int i) {
        (Lanes<W>::LoadUnaligned(y + i) + Lanes<W>::LoadUnaligned(x + i)).StoreUnaligned(y + i);
    });
}

// y = a * x - c * v: c * v rounded, then one fused multiply-subtract per element.
inline void ScaledDifference(float* y, float a, const float* x, float c, const float* v, int n) {
    ForEachBlock(n, [=]<int W>(int i) {
        const Lanes<W> cv = Splat<W>(c) * Lanes<W>::LoadUnaligned(v + i);
        Fma(Splat<W>(a), Lanes<W>::LoadUnaligned(x + i), Splat<W>(0.0f) - cv).StoreUnaligned(y + i);
    });
}

// y = s * x.
inline void Scale(float* y, float s, const float* x, int n) {
    ForEachBlock(n, [=]<int W>(int i) { (Splat<W>(s) * Lanes<W>::LoadUnaligned(x + i)).StoreUnaligned(y + i); });
}

// y = 0 over n elements.
inline void Zero(float* y, int n) {
    if (n > 0) std::memset(y, 0, size_t(n) * sizeof(float));
}

// y = x; the arrays do not overlap.
inline void Copy(float* y, const float* x, int n) {
    if (n > 0) std::memcpy(y, x, size_t(n) * sizeof(float));
}

}  // namespace tavik::krylov::details
