#pragma once
// The lane vector of every kernel: W lanes of T in one AVX2 register (float x 4 and x 8,
// double x 2 and x 4) or, for double x 8, in two 4-lane halves. Nothing here uses AVX-512.
// Nothing fuses unless written: Fma and Fnma are the only fused operations, and
// HorizontalSum adds the lanes in one fixed order.
#include <tavik_core/utils/debug_inl.h>

#include <tavik/nd_array.h>

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace tavik {

// Tag of the register implementation (AVX2 + FMA).
struct SimdConcept {};

namespace detail {
// Per-(T, W) intrinsics; defined at the end of this header.
template <typename T, int W>
struct SimdTraits;
template <typename T, int W>
inline constexpr bool kSimdSupported = (std::is_same_v<T, float> && (W == 4 || W == 8)) ||
                                       (std::is_same_v<T, double> && (W == 2 || W == 4 || W == 8)) ||
                                       (std::is_same_v<T, int32_t> && W == 8);
// Row n of W + 1 rows: the first n lanes all ones, the others zero.
template <typename MaskInt, int W>
constexpr std::array<std::array<MaskInt, W>, W + 1> MakeLoadMasks();
}  // namespace detail

// W lanes of T; lane i sits at memory offset i * sizeof(T). Value- and default-initialised
// it is all zero; it copies byte for byte. Masks are Simd values whose lanes are all ones
// (true) or all zeros (false).
template <typename T, int W, typename Concept = SimdConcept>
struct Simd {
    static_assert(std::is_same_v<Concept, SimdConcept>, "only the AVX2 implementation exists");
    static_assert(detail::kSimdSupported<T, W>, "Simd supports float x 4, 8, double x 2, 4, 8 and int32 x 8");

    using Scalar = T;
    using Traits = detail::SimdTraits<T, W>;
    using Register = typename Traits::Register;
    // integer of a lane's width, the element type of the mask rows
    using MaskInt = typename Traits::MaskInt;
    static constexpr int kWidth = W;
    // row n (0 to W) is the mask of a partial load or store of n lanes
    alignas(32) static constexpr std::array<std::array<MaskInt, W>, W + 1> kLoadMasks =
        detail::MakeLoadMasks<MaskInt, W>();

    // the register itself, for the few shuffles that have no name here
    Register v{};

    Simd() = default;
    explicit Simd(Register r) : v(r) {}
    // every lane set to `value`
    explicit Simd(T value) : v(Traits::Broadcast(value)) {}

    // lanes from W scalars, lane 0 first
    template <typename... Lanes>
        requires(sizeof...(Lanes) == W && (std::is_convertible_v<Lanes, T> && ...))
    static Simd Set(Lanes... lanes) {
        return Simd(Traits::Set(static_cast<T>(lanes)...));
    }
    // W values from p, which is aligned to alignof(Simd)
    static Simd Load(const T* p) { return Simd(Traits::Load(p)); }
    // W values from p, any alignment
    static Simd LoadUnaligned(const T* p) { return Simd(Traits::LoadUnaligned(p)); }
    // lanes 0 to n - 1 from p (any alignment), the others zero; memory at p + n and beyond is
    // not touched, so the last n < W values of a buffer can be read in place; 0 <= n <= W
    static Simd LoadPartial(const T* p, int n) {
        return Simd(Traits::MaskLoad(p, kLoadMasks[CheckedLanes(n)].data()));
    }
    // lane i = p[i * stride] for i < n, the others zero; n scalar loads, no gather
    static Simd LoadStrided(const T* p, std::ptrdiff_t stride, int n = W) {
        n = CheckedLanes(n);
        alignas(64) T values[W] = {};
        for (int i = 0; i < n; ++i) values[i] = p[i * stride];
        return Load(values);
    }

    // lanes 0 to n - 1 from p (any alignment), the others zero, touching exactly those n values:
    // a plain load for W lanes and for one, a masked load otherwise; 1 <= n <= W
    static Simd LoadFirst(const T* p, int n) {
        if (n == W) return LoadUnaligned(p);
        if (n == 1) return Simd(Traits::LoadOne(p));
        return LoadPartial(p, n);
    }

    // W values to p, which is aligned to alignof(Simd)
    void Store(T* p) const { Traits::Store(p, v); }
    // W values to p, any alignment
    void StoreUnaligned(T* p) const { Traits::StoreUnaligned(p, v); }
    // lanes 0 to n - 1 to p (any alignment); memory at p + n and beyond is not touched
    void StorePartial(T* p, int n) const {
        Traits::MaskStore(p, kLoadMasks[CheckedLanes(n)].data(), v);
    }
    // lanes 0 to n - 1 to p with plain stores of 4, 2 and 1 floats (2 and 1 doubles), never a
    // masked store (slow on this hardware); memory at p + n and beyond is not touched
    void StoreFirst(T* p, int n) const { Traits::StoreFirst(p, v, CheckedLanes(n)); }
    // p[i * stride] = lane i for i < n, lane 0 first
    void StoreStrided(T* p, std::ptrdiff_t stride, int n = W) const {
        n = CheckedLanes(n);
        alignas(64) T values[W];
        Store(values);
        for (int i = 0; i < n; ++i) p[i * stride] = values[i];
    }

    // n when 0 <= n <= W; otherwise a failed check, and the nearest valid count so that
    // going on never touches memory outside the W lanes
    static int CheckedLanes(int n) {
        TAVIK_ASSERT(n >= 0 && n <= W, "lane count %d outside 0 to %d", n, W);
        return n < 0 ? 0 : (n > W ? W : n);
    }

    // lane i, 0 <= i < W; the writable form refers into the register's memory image
    T operator[](int i) const { return reinterpret_cast<const T*>(&v)[i]; }
    T& operator[](int i) { return reinterpret_cast<T*>(&v)[i]; }

    // lane-wise arithmetic, each lane rounded once
    friend Simd operator+(Simd a, Simd b) { return Simd(Traits::Add(a.v, b.v)); }
    friend Simd operator-(Simd a, Simd b) { return Simd(Traits::Sub(a.v, b.v)); }
    friend Simd operator*(Simd a, Simd b) { return Simd(Traits::Mul(a.v, b.v)); }
    friend Simd operator/(Simd a, Simd b) { return Simd(Traits::Div(a.v, b.v)); }
    // flips the sign bit of every lane (also of zeros and NaNs)
    friend Simd operator-(Simd a) { return Simd(Traits::Xor(a.v, Traits::Broadcast(T(-0.0)))); }
    Simd& operator+=(Simd b) { return *this = *this + b; }
    Simd& operator-=(Simd b) { return *this = *this - b; }
    Simd& operator*=(Simd b) { return *this = *this * b; }
    Simd& operator/=(Simd b) { return *this = *this / b; }

    // lane-wise comparisons into masks; false on NaN except for !=
    friend Simd operator==(Simd a, Simd b) { return Simd(Traits::template Compare<_CMP_EQ_OQ>(a.v, b.v)); }
    friend Simd operator!=(Simd a, Simd b) { return Simd(Traits::template Compare<_CMP_NEQ_UQ>(a.v, b.v)); }
    friend Simd operator<(Simd a, Simd b) { return Simd(Traits::template Compare<_CMP_LT_OQ>(a.v, b.v)); }
    friend Simd operator<=(Simd a, Simd b) { return Simd(Traits::template Compare<_CMP_LE_OQ>(a.v, b.v)); }
    friend Simd operator>(Simd a, Simd b) { return Simd(Traits::template Compare<_CMP_GT_OQ>(a.v, b.v)); }
    friend Simd operator>=(Simd a, Simd b) { return Simd(Traits::template Compare<_CMP_GE_OQ>(a.v, b.v)); }

    // bitwise operations on the lanes' bits: `x & mask` zeroes the lanes where mask is false
    friend Simd operator&(Simd a, Simd b) { return Simd(Traits::And(a.v, b.v)); }
    friend Simd operator|(Simd a, Simd b) { return Simd(Traits::Or(a.v, b.v)); }
    friend Simd operator^(Simd a, Simd b) { return Simd(Traits::Xor(a.v, b.v)); }
};

// (~a) & b, bit by bit: `AndNot(mask, x)` zeroes the lanes where mask is true.
template <typename T, int W, typename C>
Simd<T, W, C> AndNot(Simd<T, W, C> a, Simd<T, W, C> b) {
    return Simd<T, W, C>(Simd<T, W, C>::Traits::AndNot(a.v, b.v));
}

// a * b + c with one rounding per lane.
template <typename T, int W, typename C>
Simd<T, W, C> Fma(Simd<T, W, C> a, Simd<T, W, C> b, Simd<T, W, C> c) {
    return Simd<T, W, C>(Simd<T, W, C>::Traits::Fma(a.v, b.v, c.v));
}

// c - a * b with one rounding per lane.
template <typename T, int W, typename C>
Simd<T, W, C> Fnma(Simd<T, W, C> a, Simd<T, W, C> b, Simd<T, W, C> c) {
    return Simd<T, W, C>(Simd<T, W, C>::Traits::Fnma(a.v, b.v, c.v));
}

// Lane-wise a < b ? a : b; b when either is NaN, as the hardware minimum does.
template <typename T, int W, typename C>
Simd<T, W, C> Min(Simd<T, W, C> a, Simd<T, W, C> b) {
    return Simd<T, W, C>(Simd<T, W, C>::Traits::Min(a.v, b.v));
}

// Lane-wise a > b ? a : b; b when either is NaN.
template <typename T, int W, typename C>
Simd<T, W, C> Max(Simd<T, W, C> a, Simd<T, W, C> b) {
    return Simd<T, W, C>(Simd<T, W, C>::Traits::Max(a.v, b.v));
}

// Lane-wise |x| (clears the sign bit).
template <typename T, int W, typename C>
Simd<T, W, C> Abs(Simd<T, W, C> x) {
    return AndNot(Simd<T, W, C>(T(-0.0)), x);
}

// Lane-wise correctly rounded square root.
template <typename T, int W, typename C>
Simd<T, W, C> Sqrt(Simd<T, W, C> x) {
    return Simd<T, W, C>(Simd<T, W, C>::Traits::Sqrt(x.v));
}

// Lane-wise mask ? a : b; only the sign bit of each mask lane is read.
template <typename T, int W, typename C>
Simd<T, W, C> Select(Simd<T, W, C> mask, Simd<T, W, C> a, Simd<T, W, C> b) {
    return Simd<T, W, C>(Simd<T, W, C>::Traits::Blend(mask.v, a.v, b.v));
}

// Bit i is the sign bit of lane i.
template <typename T, int W, typename C>
unsigned MaskBits(Simd<T, W, C> mask) {
    return Simd<T, W, C>::Traits::MoveMask(mask.v);
}

// Whether any of lanes 0 to n - 1 of the mask is set.
template <typename T, int W, typename C>
bool AnyLane(Simd<T, W, C> mask, int n = W) {
    return (MaskBits(mask) & ((1u << n) - 1u)) != 0;
}

// Whether all of lanes 0 to n - 1 of the mask are set (true for n = 0).
template <typename T, int W, typename C>
bool AllLanes(Simd<T, W, C> mask, int n = W) {
    const unsigned lanes = (1u << n) - 1u;
    return (MaskBits(mask) & lanes) == lanes;
}

// Sum of the lanes in a fixed order: the upper half of the lanes is added onto the lower
// half (lane i + W/2 onto lane i) until one lane is left. For 8 lanes that is
// ((x0 + x4) + (x2 + x6)) + ((x1 + x5) + (x3 + x7)); for 4 lanes (x0 + x2) + (x1 + x3).
template <typename T, int W, typename C>
T HorizontalSum(Simd<T, W, C> x) {
    return Simd<T, W, C>::Traits::HorizontalSum(x.v);
}

// Lanes 0 to W/2 - 1 (for the types that have a half-width Simd).
template <typename T, int W, typename C>
    requires detail::kSimdSupported<T, W / 2>
Simd<T, W / 2, C> Low(Simd<T, W, C> x) {
    return Simd<T, W / 2, C>(Simd<T, W, C>::Traits::Low(x.v));
}

// Lanes W/2 to W - 1.
template <typename T, int W, typename C>
    requires detail::kSimdSupported<T, W / 2>
Simd<T, W / 2, C> High(Simd<T, W, C> x) {
    return Simd<T, W / 2, C>(Simd<T, W, C>::Traits::High(x.v));
}

// The inverse of Low and High: low's lanes, then high's.
template <typename T, int W, typename C>
    requires detail::kSimdSupported<T, 2 * W>
Simd<T, 2 * W, C> Combine(Simd<T, W, C> low, Simd<T, W, C> high) {
    return Simd<T, 2 * W, C>(detail::SimdTraits<T, 2 * W>::Combine(low.v, high.v));
}

// Exact widening of float lanes to double lanes.
inline Simd<double, 4> ToDouble(Simd<float, 4> x);
inline Simd<double, 8> ToDouble(Simd<float, 8> x);

// Narrowing of double lanes to float lanes, rounded to nearest.
inline Simd<float, 4> ToFloat(Simd<double, 4> x);
inline Simd<float, 8> ToFloat(Simd<double, 8> x);

namespace detail {

template <typename MaskInt, int W>
constexpr std::array<std::array<MaskInt, W>, W + 1> MakeLoadMasks() {
    std::array<std::array<MaskInt, W>, W + 1> rows{};
    for (int n = 0; n <= W; ++n)
        for (int i = 0; i < n; ++i) rows[n][i] = MaskInt(-1);
    return rows;
}

template <>
struct SimdTraits<float, 4> {
    using Register = __m128;
    using MaskInt = int32_t;
    static Register Broadcast(float x) { return _mm_set1_ps(x); }
    // lanes built in the register: a build through memory would read one 16-byte load from
    // smaller stores, which the store buffer cannot forward
    static Register Set(float a, float b, float c, float d) { return _mm_setr_ps(a, b, c, d); }
    static Register Load(const float* p) { return _mm_load_ps(p); }
    static Register LoadUnaligned(const float* p) { return _mm_loadu_ps(p); }
    static void Store(float* p, Register a) { _mm_store_ps(p, a); }
    static void StoreUnaligned(float* p, Register a) { _mm_storeu_ps(p, a); }
    static __m128i MaskOf(const MaskInt* row) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row)); }
    static Register MaskLoad(const float* p, const MaskInt* row) { return _mm_maskload_ps(p, MaskOf(row)); }
    static void MaskStore(float* p, const MaskInt* row, Register a) { _mm_maskstore_ps(p, MaskOf(row), a); }
    static Register LoadOne(const float* p) { return _mm_load_ss(p); }
    static void StoreFirst(float* p, Register a, int n) {
        if (n == 4) return _mm_storeu_ps(p, a);
        if (n >= 2) _mm_storel_pi(reinterpret_cast<__m64*>(p), a);
        if (n == 3) _mm_store_ss(p + 2, _mm_movehl_ps(a, a));
        if (n == 1) _mm_store_ss(p, a);
    }
    static Register Add(Register a, Register b) { return _mm_add_ps(a, b); }
    static Register Sub(Register a, Register b) { return _mm_sub_ps(a, b); }
    static Register Mul(Register a, Register b) { return _mm_mul_ps(a, b); }
    static Register Div(Register a, Register b) { return _mm_div_ps(a, b); }
    static Register Fma(Register a, Register b, Register c) { return _mm_fmadd_ps(a, b, c); }
    static Register Fnma(Register a, Register b, Register c) { return _mm_fnmadd_ps(a, b, c); }
    static Register Min(Register a, Register b) { return _mm_min_ps(a, b); }
    static Register Max(Register a, Register b) { return _mm_max_ps(a, b); }
    static Register Sqrt(Register a) { return _mm_sqrt_ps(a); }
    static Register And(Register a, Register b) { return _mm_and_ps(a, b); }
    static Register Or(Register a, Register b) { return _mm_or_ps(a, b); }
    static Register Xor(Register a, Register b) { return _mm_xor_ps(a, b); }
    static Register AndNot(Register a, Register b) { return _mm_andnot_ps(a, b); }
    template <int kPredicate>
    static Register Compare(Register a, Register b) { return _mm_cmp_ps(a, b, kPredicate); }
    static Register Blend(Register mask, Register a, Register b) { return _mm_blendv_ps(b, a, mask); }
    static unsigned MoveMask(Register a) { return unsigned(_mm_movemask_ps(a)); }
    // (x0 + x2) + (x1 + x3)
    static float HorizontalSum(Register a) {
        const __m128 pairs = _mm_add_ps(a, _mm_movehl_ps(a, a));
        return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_movehdup_ps(pairs)));
    }
};

template <>
struct SimdTraits<float, 8> {
    using Register = __m256;
    using MaskInt = int32_t;
    using Half = SimdTraits<float, 4>;
    static Register Broadcast(float x) { return _mm256_set1_ps(x); }
    static Register Set(float a, float b, float c, float d, float e, float f, float g, float h) {
        return _mm256_setr_ps(a, b, c, d, e, f, g, h);
    }
    static Register Load(const float* p) { return _mm256_load_ps(p); }
    static Register LoadUnaligned(const float* p) { return _mm256_loadu_ps(p); }
    static void Store(float* p, Register a) { _mm256_store_ps(p, a); }
    static void StoreUnaligned(float* p, Register a) { _mm256_storeu_ps(p, a); }
    static __m256i MaskOf(const MaskInt* row) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row)); }
    static Register MaskLoad(const float* p, const MaskInt* row) { return _mm256_maskload_ps(p, MaskOf(row)); }
    static void MaskStore(float* p, const MaskInt* row, Register a) { _mm256_maskstore_ps(p, MaskOf(row), a); }
    static Register LoadOne(const float* p) { return _mm256_set_m128(_mm_setzero_ps(), _mm_load_ss(p)); }
    static void StoreFirst(float* p, Register a, int n) {
        if (n == 8) return _mm256_storeu_ps(p, a);
        if (n < 4) return Half::StoreFirst(p, Low(a), n);
        _mm_storeu_ps(p, Low(a));
        if (n > 4) Half::StoreFirst(p + 4, High(a), n - 4);
    }
    static Register Add(Register a, Register b) { return _mm256_add_ps(a, b); }
    static Register Sub(Register a, Register b) { return _mm256_sub_ps(a, b); }
    static Register Mul(Register a, Register b) { return _mm256_mul_ps(a, b); }
    static Register Div(Register a, Register b) { return _mm256_div_ps(a, b); }
    static Register Fma(Register a, Register b, Register c) { return _mm256_fmadd_ps(a, b, c); }
    static Register Fnma(Register a, Register b, Register c) { return _mm256_fnmadd_ps(a, b, c); }
    static Register Min(Register a, Register b) { return _mm256_min_ps(a, b); }
    static Register Max(Register a, Register b) { return _mm256_max_ps(a, b); }
    static Register Sqrt(Register a) { return _mm256_sqrt_ps(a); }
    static Register And(Register a, Register b) { return _mm256_and_ps(a, b); }
    static Register Or(Register a, Register b) { return _mm256_or_ps(a, b); }
    static Register Xor(Register a, Register b) { return _mm256_xor_ps(a, b); }
    static Register AndNot(Register a, Register b) { return _mm256_andnot_ps(a, b); }
    template <int kPredicate>
    static Register Compare(Register a, Register b) { return _mm256_cmp_ps(a, b, kPredicate); }
    static Register Blend(Register mask, Register a, Register b) { return _mm256_blendv_ps(b, a, mask); }
    static unsigned MoveMask(Register a) { return unsigned(_mm256_movemask_ps(a)); }
    static Half::Register Low(Register a) { return _mm256_castps256_ps128(a); }
    static Half::Register High(Register a) { return _mm256_extractf128_ps(a, 1); }
    static Register Combine(Half::Register low, Half::Register high) { return _mm256_set_m128(high, low); }
    static float HorizontalSum(Register a) { return Half::HorizontalSum(Half::Add(Low(a), High(a))); }
};

template <>
struct SimdTraits<double, 2> {
    using Register = __m128d;
    using MaskInt = int64_t;
    static Register Broadcast(double x) { return _mm_set1_pd(x); }
    static Register Set(double a, double b) { return _mm_setr_pd(a, b); }
    static Register Load(const double* p) { return _mm_load_pd(p); }
    static Register LoadUnaligned(const double* p) { return _mm_loadu_pd(p); }
    static void Store(double* p, Register a) { _mm_store_pd(p, a); }
    static void StoreUnaligned(double* p, Register a) { _mm_storeu_pd(p, a); }
    static __m128i MaskOf(const MaskInt* row) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row)); }
    static Register MaskLoad(const double* p, const MaskInt* row) { return _mm_maskload_pd(p, MaskOf(row)); }
    static void MaskStore(double* p, const MaskInt* row, Register a) { _mm_maskstore_pd(p, MaskOf(row), a); }
    static Register LoadOne(const double* p) { return _mm_load_sd(p); }
    static void StoreFirst(double* p, Register a, int n) {
        if (n == 2) return _mm_storeu_pd(p, a);
        if (n == 1) _mm_store_sd(p, a);
    }
    static Register Add(Register a, Register b) { return _mm_add_pd(a, b); }
    static Register Sub(Register a, Register b) { return _mm_sub_pd(a, b); }
    static Register Mul(Register a, Register b) { return _mm_mul_pd(a, b); }
    static Register Div(Register a, Register b) { return _mm_div_pd(a, b); }
    static Register Fma(Register a, Register b, Register c) { return _mm_fmadd_pd(a, b, c); }
    static Register Fnma(Register a, Register b, Register c) { return _mm_fnmadd_pd(a, b, c); }
    static Register Min(Register a, Register b) { return _mm_min_pd(a, b); }
    static Register Max(Register a, Register b) { return _mm_max_pd(a, b); }
    static Register Sqrt(Register a) { return _mm_sqrt_pd(a); }
    static Register And(Register a, Register b) { return _mm_and_pd(a, b); }
    static Register Or(Register a, Register b) { return _mm_or_pd(a, b); }
    static Register Xor(Register a, Register b) { return _mm_xor_pd(a, b); }
    static Register AndNot(Register a, Register b) { return _mm_andnot_pd(a, b); }
    template <int kPredicate>
    static Register Compare(Register a, Register b) { return _mm_cmp_pd(a, b, kPredicate); }
    static Register Blend(Register mask, Register a, Register b) { return _mm_blendv_pd(b, a, mask); }
    static unsigned MoveMask(Register a) { return unsigned(_mm_movemask_pd(a)); }
    // x0 + x1
    static double HorizontalSum(Register a) { return _mm_cvtsd_f64(_mm_add_sd(a, _mm_unpackhi_pd(a, a))); }
};

template <>
struct SimdTraits<double, 4> {
    using Register = __m256d;
    using MaskInt = int64_t;
    using Half = SimdTraits<double, 2>;
    static Register Broadcast(double x) { return _mm256_set1_pd(x); }
    static Register Set(double a, double b, double c, double d) { return _mm256_setr_pd(a, b, c, d); }
    static Register Load(const double* p) { return _mm256_load_pd(p); }
    static Register LoadUnaligned(const double* p) { return _mm256_loadu_pd(p); }
    static void Store(double* p, Register a) { _mm256_store_pd(p, a); }
    static void StoreUnaligned(double* p, Register a) { _mm256_storeu_pd(p, a); }
    static __m256i MaskOf(const MaskInt* row) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row)); }
    static Register MaskLoad(const double* p, const MaskInt* row) { return _mm256_maskload_pd(p, MaskOf(row)); }
    static void MaskStore(double* p, const MaskInt* row, Register a) { _mm256_maskstore_pd(p, MaskOf(row), a); }
    static Register LoadOne(const double* p) { return _mm256_set_m128d(_mm_setzero_pd(), _mm_load_sd(p)); }
    static void StoreFirst(double* p, Register a, int n) {
        if (n == 4) return _mm256_storeu_pd(p, a);
        if (n < 2) return Half::StoreFirst(p, Low(a), n);
        _mm_storeu_pd(p, Low(a));
        if (n > 2) Half::StoreFirst(p + 2, High(a), n - 2);
    }
    static Register Add(Register a, Register b) { return _mm256_add_pd(a, b); }
    static Register Sub(Register a, Register b) { return _mm256_sub_pd(a, b); }
    static Register Mul(Register a, Register b) { return _mm256_mul_pd(a, b); }
    static Register Div(Register a, Register b) { return _mm256_div_pd(a, b); }
    static Register Fma(Register a, Register b, Register c) { return _mm256_fmadd_pd(a, b, c); }
    static Register Fnma(Register a, Register b, Register c) { return _mm256_fnmadd_pd(a, b, c); }
    static Register Min(Register a, Register b) { return _mm256_min_pd(a, b); }
    static Register Max(Register a, Register b) { return _mm256_max_pd(a, b); }
    static Register Sqrt(Register a) { return _mm256_sqrt_pd(a); }
    static Register And(Register a, Register b) { return _mm256_and_pd(a, b); }
    static Register Or(Register a, Register b) { return _mm256_or_pd(a, b); }
    static Register Xor(Register a, Register b) { return _mm256_xor_pd(a, b); }
    static Register AndNot(Register a, Register b) { return _mm256_andnot_pd(a, b); }
    template <int kPredicate>
    static Register Compare(Register a, Register b) { return _mm256_cmp_pd(a, b, kPredicate); }
    static Register Blend(Register mask, Register a, Register b) { return _mm256_blendv_pd(b, a, mask); }
    static unsigned MoveMask(Register a) { return unsigned(_mm256_movemask_pd(a)); }
    static Half::Register Low(Register a) { return _mm256_castpd256_pd128(a); }
    static Half::Register High(Register a) { return _mm256_extractf128_pd(a, 1); }
    static Register Combine(Half::Register low, Half::Register high) { return _mm256_set_m128d(high, low); }
    static double HorizontalSum(Register a) { return Half::HorizontalSum(Half::Add(Low(a), High(a))); }
};

// Eight doubles as two 4-lane halves: every operation is the half's, applied to both.
template <>
struct SimdTraits<double, 8> {
    using Half = SimdTraits<double, 4>;
    struct Register {
        Half::Register half[2];
    };
    using MaskInt = int64_t;
    static constexpr int kHalfWidth = 4;

    template <typename Op>
    static Register Map(Op op, Register a, Register b) {
        return {{op(a.half[0], b.half[0]), op(a.half[1], b.half[1])}};
    }
    static Register Broadcast(double x) { return {{Half::Broadcast(x), Half::Broadcast(x)}}; }
    static Register Set(double a, double b, double c, double d, double e, double f, double g, double h) {
        return {{Half::Set(a, b, c, d), Half::Set(e, f, g, h)}};
    }
    static Register Load(const double* p) { return {{Half::Load(p), Half::Load(p + kHalfWidth)}}; }
    static Register LoadUnaligned(const double* p) {
        return {{Half::LoadUnaligned(p), Half::LoadUnaligned(p + kHalfWidth)}};
    }
    static void Store(double* p, Register a) {
        Half::Store(p, a.half[0]);
        Half::Store(p + kHalfWidth, a.half[1]);
    }
    static void StoreUnaligned(double* p, Register a) {
        Half::StoreUnaligned(p, a.half[0]);
        Half::StoreUnaligned(p + kHalfWidth, a.half[1]);
    }
    // a mask row of 8 lanes is the rows of its two halves side by side
    static Register MaskLoad(const double* p, const MaskInt* row) {
        return {{Half::MaskLoad(p, row), Half::MaskLoad(p + kHalfWidth, row + kHalfWidth)}};
    }
    static void MaskStore(double* p, const MaskInt* row, Register a) {
        Half::MaskStore(p, row, a.half[0]);
        Half::MaskStore(p + kHalfWidth, row + kHalfWidth, a.half[1]);
    }
    static Register Add(Register a, Register b) { return Map(Half::Add, a, b); }
    static Register Sub(Register a, Register b) { return Map(Half::Sub, a, b); }
    static Register Mul(Register a, Register b) { return Map(Half::Mul, a, b); }
    static Register Div(Register a, Register b) { return Map(Half::Div, a, b); }
    static Register Fma(Register a, Register b, Register c) {
        return {{Half::Fma(a.half[0], b.half[0], c.half[0]), Half::Fma(a.half[1], b.half[1], c.half[1])}};
    }
    static Register Fnma(Register a, Register b, Register c) {
        return {{Half::Fnma(a.half[0], b.half[0], c.half[0]), Half::Fnma(a.half[1], b.half[1], c.half[1])}};
    }
    static Register Min(Register a, Register b) { return Map(Half::Min, a, b); }
    static Register Max(Register a, Register b) { return Map(Half::Max, a, b); }
    static Register Sqrt(Register a) { return {{Half::Sqrt(a.half[0]), Half::Sqrt(a.half[1])}}; }
    static Register And(Register a, Register b) { return Map(Half::And, a, b); }
    static Register Or(Register a, Register b) { return Map(Half::Or, a, b); }
    static Register Xor(Register a, Register b) { return Map(Half::Xor, a, b); }
    static Register AndNot(Register a, Register b) { return Map(Half::AndNot, a, b); }
    template <int kPredicate>
    static Register Compare(Register a, Register b) { return Map(Half::Compare<kPredicate>, a, b); }
    static Register Blend(Register mask, Register a, Register b) {
        return {{Half::Blend(mask.half[0], a.half[0], b.half[0]), Half::Blend(mask.half[1], a.half[1], b.half[1])}};
    }
    static unsigned MoveMask(Register a) { return Half::MoveMask(a.half[0]) | Half::MoveMask(a.half[1]) << kHalfWidth; }
    static Half::Register Low(Register a) { return a.half[0]; }
    static Half::Register High(Register a) { return a.half[1]; }
    static Register Combine(Half::Register low, Half::Register high) { return {{low, high}}; }
    static double HorizontalSum(Register a) { return Half::HorizontalSum(Half::Add(a.half[0], a.half[1])); }
};

// Eight 32-bit integers, for the index arithmetic of gathers: loads, stores, wrapping add,
// subtract and low-half multiply, minimum and maximum.
template <>
struct SimdTraits<int32_t, 8> {
    using Register = __m256i;
    using MaskInt = int32_t;
    static Register Broadcast(int32_t x) { return _mm256_set1_epi32(x); }
    static Register Set(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, int32_t g, int32_t h) {
        return _mm256_setr_epi32(a, b, c, d, e, f, g, h);
    }
    static Register Load(const int32_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
    static Register LoadUnaligned(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void Store(int32_t* p, Register a) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), a); }
    static void StoreUnaligned(int32_t* p, Register a) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a); }
    static Register Add(Register a, Register b) { return _mm256_add_epi32(a, b); }
    static Register Sub(Register a, Register b) { return _mm256_sub_epi32(a, b); }
    static Register Mul(Register a, Register b) { return _mm256_mullo_epi32(a, b); }
    static Register Min(Register a, Register b) { return _mm256_min_epi32(a, b); }
    static Register Max(Register a, Register b) { return _mm256_max_epi32(a, b); }
};

}  // namespace detail

// Lane-wise floor (round toward minus infinity); NaN and infinities pass through.
inline Simd<float, 4> Floor(Simd<float, 4> x) { return Simd<float, 4>(_mm_floor_ps(x.v)); }
inline Simd<float, 8> Floor(Simd<float, 8> x) { return Simd<float, 8>(_mm256_floor_ps(x.v)); }

// Lanes rounded toward zero to 32-bit integers; callers keep them inside the int32 range.
inline Simd<int32_t, 8> TruncateToInt(Simd<float, 8> x) { return Simd<int32_t, 8>(_mm256_cvttps_epi32(x.v)); }

// Lane i = base[index[i]]: eight loads in one gather; every index must address a valid float.
inline Simd<float, 8> Gather(const float* base, Simd<int32_t, 8> index) {
    return Simd<float, 8>(_mm256_i32gather_ps(base, index.v, 4));
}

inline Simd<double, 4> ToDouble(Simd<float, 4> x) { return Simd<double, 4>(_mm256_cvtps_pd(x.v)); }
inline Simd<double, 8> ToDouble(Simd<float, 8> x) { return Combine(ToDouble(Low(x)), ToDouble(High(x))); }
inline Simd<float, 4> ToFloat(Simd<double, 4> x) { return Simd<float, 4>(_mm256_cvtpd_ps(x.v)); }
inline Simd<float, 8> ToFloat(Simd<double, 8> x) { return Combine(ToFloat(Low(x)), ToFloat(High(x))); }

// the first three lanes: a point or vector kept in four lanes
inline NdArray<float, 3> FirstThreeLanes(Simd<float, 4> v) { return {v[0], v[1], v[2]}; }

}  // namespace tavik
