/*
 * Checks the Simd types lane by lane against the same operation done on scalars. In the arithmetic
 * and comparison tests, Operands builds arrays of lanes, FromLanes loads them into a vector, the
 * operation runs, and ToLanes stores the result for comparison through Same or Bits. The typed
 * tests repeat for five combinations of scalar and width, while the plain tests near the end cover
 * halves, conversions, load masks, integer lanes and packed points. Partial loads and stores run
 * against a GuardedBuffer, so an access past the permitted range faults instead of passing
 * unnoticed. Each test builds its own operands and buffers, so the tests can run in any order.
 */
#include <tavik_core/utils/simd.h>
#include <tavik_core/utils/simd_points8.h>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/assert_capture.h"

namespace tavik {
namespace simd_test {

using test::AssertCapture;

// Size and alignment agree except for eight doubles, which take 64 bytes but need an address
// aligned to just 32. Code that allocates or casts storage for these types depends on these
// numbers.
static_assert(sizeof(Simd<float, 4>) == 16 && alignof(Simd<float, 4>) == 16);
static_assert(sizeof(Simd<float, 8>) == 32 && alignof(Simd<float, 8>) == 32);
static_assert(sizeof(Simd<double, 2>) == 16 && alignof(Simd<double, 2>) == 16);
static_assert(sizeof(Simd<double, 4>) == 32 && alignof(Simd<double, 4>) == 32);
static_assert(sizeof(Simd<double, 8>) == 64 && alignof(Simd<double, 8>) == 32);
static_assert(std::is_trivially_copyable_v<Simd<float, 4>> && std::is_trivially_copyable_v<Simd<double, 8>>);
// The third template parameter defaults to SimdConcept, so the short and the long spelling must
// name one type; otherwise overloads and specialisations written for one would miss the other.
static_assert(std::is_same_v<Simd<float, 4>, Simd<float, 4, SimdConcept>>);
static_assert(std::is_same_v<Simd<double, 4>::Scalar, double> && Simd<double, 4>::kWidth == 4);
// every other (T, W) is refused by a static_assert in the type
static_assert(!detail::kSimdSupported<float, 16> && !detail::kSimdSupported<double, 16> &&
              !detail::kSimdSupported<int, 4> && !detail::kSimdSupported<float, 2>);

// A std::array is aligned like its scalar, not like the vector type, which is why the two helpers
// below use the unaligned load and store.
template <typename S>
using Lanes = std::array<typename S::Scalar, S::kWidth>;

template <typename S>
Lanes<S> ToLanes(S x) {
    Lanes<S> out;
    x.StoreUnaligned(out.data());
    return out;
}

template <typename S>
S FromLanes(const Lanes<S>& lanes) {
    return S::LoadUnaligned(lanes.data());
}

// Comparing representations separates values that == treats as equal: 0.0f gives 0 and -0.0f gives
// 0x80000000. It also lets masks be compared, since a lane with every bit set reads as NaN and
// would never equal itself. The integer type follows the size of T because bit_cast needs equal
// sizes.
template <typename T>
auto Bits(T x) {
    return std::bit_cast<std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>(x);
}

// bit-identical, or both NaN (the payload of a NaN is not compared)
template <typename T>
bool Same(T a, T b) {
    return (std::isnan(a) && std::isnan(b)) || Bits(a) == Bits(b);
}

// Twelve values, chosen where vector and scalar code tend to part: both zeros, both infinities,
// NaN, the smallest subnormal, the largest finite value and the negated smallest normal one.
template <typename T>
std::vector<T> SpecialValues() {
    using L = std::numeric_limits<T>;
    return {T(0), T(-0.0), T(1), T(-1), T(0.5), L::infinity(), -L::infinity(), L::quiet_NaN(),
            L::denorm_min(), L::max(), -L::min(), T(3)};
}

// Vectors of lanes: every pair of special values meets in some lane, then random lanes of
// mixed magnitude from a fixed seed.
template <typename S>
std::pair<std::vector<Lanes<S>>, std::vector<Lanes<S>>> Operands() {
    using T = typename S::Scalar;
    // The twelve values give 12 x 12 = 144 ordered pairs, so operations that depend on operand
    // order, such as Min with a NaN, meet both orders.
    const std::vector<T> special = SpecialValues<T>();
    std::vector<T> a, b;
    for (T x : special)
        for (T y : special) a.push_back(x), b.push_back(y);
    std::mt19937 random(12345);
    std::uniform_real_distribution<T> mantissa(-1, 1);
    // Exponents from -30 to 30 put operands of very different size in one lane, so sums and
    // differences have to round.
    std::uniform_int_distribution<int> exponent(-30, 30);
    for (int i = 0; i < 64 * S::kWidth; ++i) {
        a.push_back(std::ldexp(mantissa(random), exponent(random)));
        b.push_back(std::ldexp(mantissa(random), exponent(random)));
    }
    while (a.size() % S::kWidth != 0) a.push_back(T(2)), b.push_back(T(-7));
    // The copies below need a.size() to be a multiple of the width. The present count, 144 + 64 W,
    // already is one for widths 2, 4 and 8, so the padding loop adds nothing. With thirteen
    // special values there would be 169 pairs, and at W = 8 seven padding pairs would be needed.
    std::vector<Lanes<S>> va(a.size() / S::kWidth), vb(va.size());
    // This regroups the flat list without reordering it: with W = 4, elements 4 to 7 become the
    // lanes of va[1]. vb is cut in the same way, so va[v][i] and vb[v][i] remain a pair.
    std::memcpy(va.data(), a.data(), a.size() * sizeof(T));
    std::memcpy(vb.data(), b.data(), b.size() * sizeof(T));
    return {va, vb};
}

// Two pages, the second unreadable: End() is the first address that faults.
template <typename T>
class GuardedBuffer {
public:
    GuardedBuffer() : _pageSize(size_t(sysconf(_SC_PAGESIZE))) {
        void* p = mmap(nullptr, 2 * _pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // Throwing here leaves the object unconstructed, so the destructor does not run and munmap
        // never sees an unset _base.
        if (p == MAP_FAILED) throw std::bad_alloc();
        _base = static_cast<char*>(p);
        // The protection goes on after the mapping exists, and it covers exactly the second page,
        // so the last byte before End() stays readable and writable.
        mprotect(_base + _pageSize, _pageSize, PROT_NONE);
    }
    ~GuardedBuffer() { munmap(_base, 2 * _pageSize); }
    // Tests index backwards from this address and have one page in front of it to use. It lies on
    // a page boundary, so p = End() - n usually falls off vector alignment for small n.
    T* End() const { return reinterpret_cast<T*>(_base + _pageSize); }

private:
    size_t _pageSize;
    char* _base;
};

// The fixture holds nothing; it exists so that gtest can instantiate each typed test once per type
// in SimdTypes.
template <typename S>
class SimdTest : public ::testing::Test {};
using SimdTypes = ::testing::Types<Simd<float, 4>, Simd<float, 8>, Simd<double, 2>, Simd<double, 4>, Simd<double, 8>>;
TYPED_TEST_SUITE(SimdTest, SimdTypes);

TYPED_TEST(SimdTest, ConstructionZeroBroadcastSetAndLaneAccess) {
    using S = TypeParam;
    using T = typename S::Scalar;
    constexpr int W = S::kWidth;
    // default construction zeroes even memory that held other bytes
    alignas(S) unsigned char dirty[sizeof(S)];
    // Bytes of 0xff read as NaN in either scalar type, so a lane that the constructor left alone
    // fails the zero check below.
    std::memset(dirty, 0xff, sizeof(S));
    // Without parentheses or braces this is default initialisation, which by itself would not
    // clear the memory. The zeros must therefore come from the type's own constructor, unlike the
    // braced form on the next line.
    const S* fresh = new (dirty) S;
    const S valueInitialised{};
    for (int i = 0; i < W; ++i) {
        EXPECT_EQ(Bits((*fresh)[i]), 0u);
        EXPECT_EQ(Bits(valueInitialised[i]), 0u);
        EXPECT_EQ(S(T(2.5))[i], T(2.5));
    }
    // Expands to one argument per lane, for W = 4 S::Set(1, 2, 3, 4), and so fixes that the first
    // argument lands in lane 0.
    S counted = [&]<size_t... I>(std::index_sequence<I...>) { return S::Set(T(I + 1)...); }(std::make_index_sequence<W>{});
    for (int i = 0; i < W; ++i) EXPECT_EQ(counted[i], T(i + 1)) << "lane " << i;
    // Writes through operator[] and then reads back with a store, which shows that the lane
    // reference changes the vector itself and not a copy.
    counted[W - 1] = T(-4);
    const Lanes<S> stored = ToLanes(counted);
    for (int i = 0; i < W; ++i) EXPECT_EQ(stored[i], i == W - 1 ? T(-4) : T(i + 1));
}

TYPED_TEST(SimdTest, AlignedAndUnalignedLoadStore) {
    using S = TypeParam;
    using T = typename S::Scalar;
    constexpr int W = S::kWidth;
    // One element more than the width, so that source + 1 is a full vector's worth of values one
    // scalar off alignment. For W = 4 the array holds 10 to 14: the aligned load sees 10 to 13,
    // the shifted one 11 to 14.
    alignas(64) T source[W + 1];
    for (int i = 0; i <= W; ++i) source[i] = T(10 + i);
    const S aligned = S::Load(source);
    const S shifted = S::LoadUnaligned(source + 1);
    for (int i = 0; i < W; ++i) {
        EXPECT_EQ(aligned[i], T(10 + i));
        EXPECT_EQ(shifted[i], T(11 + i));
    }
    // The two extra elements act as sentinels. The aligned store must leave target[W] alone, and
    // the later store at target + 1 must leave target[W + 1] alone.
    alignas(64) T target[W + 2];
    std::fill(target, target + W + 2, T(-1));
    shifted.Store(target);
    EXPECT_EQ(target[W], T(-1));
    aligned.StoreUnaligned(target + 1);
    // This 11 is left from the first store, so the second one, starting a single element later,
    // wrote nothing in front of its address.
    EXPECT_EQ(target[0], T(11));
    for (int i = 0; i < W; ++i) EXPECT_EQ(target[1 + i], T(10 + i));
    EXPECT_EQ(target[W + 1], T(-1));
}

// The remainder of n < W values at the very end of readable memory: a partial load or store
// that touched lane n or beyond would fault on the guard page.
TYPED_TEST(SimdTest, PartialLoadAndStoreTouchOnlyFirstNLanes) {
    using S = TypeParam;
    using T = typename S::Scalar;
    constexpr int W = S::kWidth;
    GuardedBuffer<T> buffer;
    T* end = buffer.End();
    for (int n = 0; n <= W; ++n) {
        SCOPED_TRACE("n = " + std::to_string(n));
        // For n = 0, p is the guard address itself, so a partial load or store of no lanes must
        // not touch memory at all.
        T* p = end - n;
        for (int i = 0; i < n; ++i) p[i] = T(i + 1);
        const S loaded = S::LoadPartial(p, n);
        // Lanes from n upwards must be positive zero; comparing bits would reject -0.0.
        for (int i = 0; i < W; ++i) EXPECT_EQ(Bits(loaded[i]), Bits(i < n ? T(i + 1) : T(0)));

        // W + 1 sentinels leave at least one in front of p even when n = W, so a store that begins
        // too early shows up as a changed value, since that side has no guard page.
        std::fill(end - W - 1, end, T(-9));
        S(T(5)).StorePartial(p, n);
        for (int i = -W - 1; i < 0; ++i) EXPECT_EQ(end[i], i >= -n ? T(5) : T(-9)) << "offset " << i;
    }
}

TYPED_TEST(SimdTest, StridedLoadAndStore) {
    using S = TypeParam;
    using T = typename S::Scalar;
    constexpr int W = S::kWidth;
    constexpr int kStride = 3;
    std::vector<T> source(kStride * W), target(kStride * W);
    for (size_t i = 0; i < source.size(); ++i) source[i] = T(i);
    for (int n = 0; n <= W; ++n) {
        SCOPED_TRACE("n = " + std::to_string(n));
        // Each source element holds its own index, so lane i must read 3i: for W = 4 and n = 4 the
        // lanes are 0, 3, 6, 9. Lanes from n on are zero.
        const S gathered = S::LoadStrided(source.data(), kStride, n);
        for (int i = 0; i < W; ++i) EXPECT_EQ(gathered[i], i < n ? T(kStride * i) : T(0));
        std::fill(target.begin(), target.end(), T(-1));
        // The stored lanes are 0, 1, 2 and so on. With n = 2, target[0] becomes 0, target[3]
        // becomes 1, and the gaps and later slots keep -1.
        S::LoadUnaligned(source.data()).StoreStrided(target.data(), kStride, n);
        for (int k = 0; k < kStride * W; ++k)
            EXPECT_EQ(target[k], k % kStride == 0 && k / kStride < n ? T(k / kStride) : T(-1)) << "element " << k;
    }
}

TYPED_TEST(SimdTest, LaneCountOutsideRangeIsReportedAndClamped) {
    using S = TypeParam;
    using T = typename S::Scalar;
    constexpr int W = S::kWidth;
    AssertCapture capture;
    alignas(64) T values[W];
    for (int i = 0; i < W; ++i) values[i] = T(i + 1);
    // values has exactly W elements, so without clamping the count to W this load would read past
    // the array.
    const S tooMany = S::LoadPartial(values, W + 1);
    // A negative count clamps to 0, which gives a vector of zeros.
    const S negative = S::LoadStrided(values, 1, -2);
    for (int i = 0; i < W; ++i) {
        EXPECT_EQ(tooMany[i], T(i + 1));
        EXPECT_EQ(negative[i], T(0));
    }
    const std::string w = std::to_string(W);
    // The whole list is compared, so each bad call must report exactly once, and in call order.
    EXPECT_EQ(capture.Messages(), (std::vector<std::string>{"lane count " + std::to_string(W + 1) + " outside 0 to " + w,
                                                          "lane count -2 outside 0 to " + w}));
}

// Pairs a vector operation with its scalar reference. Unary operations take the second operand and
// ignore it, so one loop can drive the whole table; comparisons return 1 or 0 as their scalar
// result.
template <typename S>
struct BinaryCase {
    const char* name;
    std::function<S(S, S)> simd;
    std::function<typename S::Scalar(typename S::Scalar, typename S::Scalar)> scalar;
};

TYPED_TEST(SimdTest, LaneWiseArithmeticMatchesScalar) {
    using S = TypeParam;
    using T = typename S::Scalar;
    // The scalar forms of min and max fix the awkward cases: when the comparison is false the
    // second operand wins. So Min(NaN, 1) is 1, Min(1, NaN) is NaN, and Min(0, -0) is -0. Swapping
    // the operands inside Min or Max would break this.
    const std::vector<BinaryCase<S>> cases = {
        {"add", [](S a, S b) { return a + b; }, [](T a, T b) { return a + b; }},
        {"sub", [](S a, S b) { return a - b; }, [](T a, T b) { return a - b; }},
        {"mul", [](S a, S b) { return a * b; }, [](T a, T b) { return a * b; }},
        {"div", [](S a, S b) { return a / b; }, [](T a, T b) { return a / b; }},
        {"add=", [](S a, S b) { return a += b; }, [](T a, T b) { return a + b; }},
        {"sub=", [](S a, S b) { return a -= b; }, [](T a, T b) { return a - b; }},
        {"mul=", [](S a, S b) { return a *= b; }, [](T a, T b) { return a * b; }},
        {"div=", [](S a, S b) { return a /= b; }, [](T a, T b) { return a / b; }},
        {"min", [](S a, S b) { return Min(a, b); }, [](T a, T b) { return a < b ? a : b; }},
        {"max", [](S a, S b) { return Max(a, b); }, [](T a, T b) { return a > b ? a : b; }},
        {"neg", [](S a, S) { return -a; }, [](T a, T) { return -a; }},
        {"abs", [](S a, S) { return Abs(a); }, [](T a, T) { return std::fabs(a); }},
        {"sqrt", [](S a, S) { return Sqrt(a); }, [](T a, T) { return std::sqrt(a); }},
        {"fma", [](S a, S b) { return Fma(a, b, S(T(0.75))); }, [](T a, T b) { return std::fma(a, b, T(0.75)); }},
        {"fnma", [](S a, S b) { return Fnma(a, b, S(T(0.75))); }, [](T a, T b) { return std::fma(-a, b, T(0.75)); }},
    };
    const auto [as, bs] = Operands<S>();
    for (const BinaryCase<S>& c : cases) {
        // Counts failures per operation; the check below prints the first three, so one broken
        // operation does not flood the log with every operand pair.
        int mismatches = 0;
        for (size_t v = 0; v < as.size(); ++v) {
            const Lanes<S> got = ToLanes(c.simd(FromLanes<S>(as[v]), FromLanes<S>(bs[v])));
            for (int i = 0; i < S::kWidth; ++i)
                if (!Same(got[i], c.scalar(as[v][i], bs[v][i])) && mismatches++ < 3)
                    ADD_FAILURE() << c.name << "(" << as[v][i] << ", " << bs[v][i] << ") = " << got[i]
                                  << ", expected " << c.scalar(as[v][i], bs[v][i]);
        }
    }
}

// a = 1 + 2^-k with k = ceil(digits / 2): a·a = 1 + 2^(1-k) + 2^-2k, whose last term is below
// half an ulp of 1, so the rounded product loses it and only a fused operation keeps it.
TYPED_TEST(SimdTest, FmaRoundsOnce) {
    using S = TypeParam;
    using T = typename S::Scalar;
    // For float, digits is 24 and k is 12: a·a = 1 + 2^-11 + 2^-24. The last term is exactly half
    // an ulp, and the tie goes to the even neighbour 1 + 2^-11. For double, digits is 53 and k is
    // 27, so the last term is 2^-54.
    const int k = (std::numeric_limits<T>::digits + 1) / 2;
    const S a(1 + std::ldexp(T(1), -k));
    // This is the rounded value of a·a, so subtracting it leaves nothing after an unfused product
    // and exactly tail after a fused one.
    const S c(1 + std::ldexp(T(1), 1 - k));
    const T tail = std::ldexp(T(1), -2 * k);
    for (int i = 0; i < S::kWidth; ++i) {
        EXPECT_EQ(Fma(a, a, -c)[i], tail);
        EXPECT_EQ(Fnma(a, a, c)[i], -tail);
        // This also requires that the operators are not contracted into a fused operation, which
        // would give tail here.
        EXPECT_EQ((a * a - c)[i], T(0));  // what an unfused multiply and add give
    }
}

TYPED_TEST(SimdTest, ComparisonsGiveFullLaneMasks) {
    using S = TypeParam;
    using T = typename S::Scalar;
    // With a NaN operand each of these must be false except !=, which must be true.
    const std::vector<BinaryCase<S>> cases = {
        {"==", [](S a, S b) { return a == b; }, [](T a, T b) { return T(a == b); }},
        {"!=", [](S a, S b) { return a != b; }, [](T a, T b) { return T(a != b); }},
        {"<", [](S a, S b) { return a < b; }, [](T a, T b) { return T(a < b); }},
        {"<=", [](S a, S b) { return a <= b; }, [](T a, T b) { return T(a <= b); }},
        {">", [](S a, S b) { return a > b; }, [](T a, T b) { return T(a > b); }},
        {">=", [](S a, S b) { return a >= b; }, [](T a, T b) { return T(a >= b); }},
    };
    // Unsigned subtraction wraps round to a word with every bit set, 32 or 64 bits wide to match
    // the lane.
    const auto allOnes = Bits(T(0)) - 1;
    const auto [as, bs] = Operands<S>();
    for (const BinaryCase<S>& c : cases)
        for (size_t v = 0; v < as.size(); ++v) {
            const Lanes<S> mask = ToLanes(c.simd(FromLanes<S>(as[v]), FromLanes<S>(bs[v])));
            for (int i = 0; i < S::kWidth; ++i)
                ASSERT_EQ(Bits(mask[i]), c.scalar(as[v][i], bs[v][i]) != 0 ? allOnes : 0u)
                    << as[v][i] << " " << c.name << " " << bs[v][i];
        }
}

TYPED_TEST(SimdTest, SelectAndBitwiseMasking) {
    using S = TypeParam;
    using T = typename S::Scalar;
    const auto [as, bs] = Operands<S>();
    for (size_t v = 0; v < as.size(); ++v) {
        const S a = FromLanes<S>(as[v]), b = FromLanes<S>(bs[v]);
        // A NaN in either operand leaves the mask lane clear, so Select takes b there, just as the
        // scalar x < y ? x : y does.
        const S mask = a < b;
        // AndNot takes the mask first and clears the lanes where it is set, so kept and dropped
        // split a between them without overlap.
        const Lanes<S> selected = ToLanes(Select(mask, a, b)), kept = ToLanes(a & mask),
                       dropped = ToLanes(AndNot(mask, a)), either = ToLanes(a | b), differ = ToLanes(a ^ b);
        for (int i = 0; i < S::kWidth; ++i) {
            const T x = as[v][i], y = bs[v][i];
            ASSERT_TRUE(Same(selected[i], x < y ? x : y));
            ASSERT_EQ(Bits(kept[i]), x < y ? Bits(x) : 0u);
            ASSERT_EQ(Bits(dropped[i]), x < y ? 0u : Bits(x));
            ASSERT_EQ(Bits(either[i]), Bits(x) | Bits(y));
            ASSERT_EQ(Bits(differ[i]), Bits(x) ^ Bits(y));
        }
    }
}

// every pattern of set lanes, and the whole-batch tests over the first n lanes
TYPED_TEST(SimdTest, MaskBitsAnyLaneAllLanes) {
    using S = TypeParam;
    using T = typename S::Scalar;
    constexpr int W = S::kWidth;
    // Bit i of the pattern stands for lane i. Pattern 5 with W = 4 gives lanes 1, 0, 1, 0, and
    // MaskBits must return 5 again. Width 8 runs through 256 patterns.
    for (unsigned pattern = 0; pattern < (1u << W); ++pattern) {
        Lanes<S> lanes;
        for (int i = 0; i < W; ++i) lanes[i] = T((pattern >> i) & 1u);
        const S mask = FromLanes<S>(lanes) > S{};
        ASSERT_EQ(MaskBits(mask), pattern);
        for (int n = 0; n <= W; ++n) {
            // These starting values define the empty case: for n = 0 AnyLane is false and AllLanes
            // is true. For pattern 5, n = 1 gives true for both, and n = 2 gives true and false.
            bool any = false, all = true;
            for (int i = 0; i < n; ++i) any |= lanes[i] != 0, all &= lanes[i] != 0;
            ASSERT_EQ(AnyLane(mask, n), any) << "pattern " << pattern << " n " << n;
            ASSERT_EQ(AllLanes(mask, n), all) << "pattern " << pattern << " n " << n;
        }
        ASSERT_EQ(AnyLane(mask), pattern != 0);
        ASSERT_EQ(AllLanes(mask), pattern == (1u << W) - 1);
    }
}

// the documented order written out per width
template <typename T, size_t W>
T TreeSum(const std::array<T, W>& x) {
    // Each level adds the upper half of the lanes to the lower half, and the last step adds the
    // remaining two. Float addition is not associative, so regrouping the terms here or in
    // HorizontalSum can change the last bits and fail the exact comparison.
    if constexpr (W == 2)
        return x[0] + x[1];
    else if constexpr (W == 4)
        return (x[0] + x[2]) + (x[1] + x[3]);
    else
        return ((x[0] + x[4]) + (x[2] + x[6])) + ((x[1] + x[5]) + (x[3] + x[7]));
}

TYPED_TEST(SimdTest, HorizontalSumHasFixedOrder) {
    using S = TypeParam;
    using T = typename S::Scalar;
    constexpr int W = S::kWidth;
    const auto [as, bs] = Operands<S>();
    for (const Lanes<S>& lanes : as) ASSERT_TRUE(Same(HorizontalSum(FromLanes<S>(lanes)), TreeSum(lanes)));
    // 2^digits + 1 rounds back to 2^digits, so a left-to-right sum drops ones that the tree,
    // which meets the cancelling lanes 0 and W/2 first, keeps
    Lanes<S> cancelling;
    // For four floats the lanes are 2^24, 1, -2^24, 1. The tree gives 0 + 2 = 2, which is W - 2,
    // while a left-to-right sum loses the first one and gives 1. For W = 2 the two large lanes are
    // all there is, and the sum is 0.
    cancelling.fill(T(1));
    cancelling[0] = std::ldexp(T(1), std::numeric_limits<T>::digits);
    cancelling[W / 2] = -cancelling[0];
    EXPECT_EQ(HorizontalSum(FromLanes<S>(cancelling)), T(W - 2));
}

TEST(SimdHalves, LowHighCombine) {
    const Simd<float, 8> f = Simd<float, 8>::Set(0, 1, 2, 3, 4, 5, 6, 7);
    const Simd<double, 8> d = Simd<double, 8>::Set(0, 1, 2, 3, 4, 5, 6, 7);
    const Simd<double, 4> d4 = Simd<double, 4>::Set(0, 1, 2, 3);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Low(f)[i], float(i));
        EXPECT_EQ(High(f)[i], float(i + 4));
        EXPECT_EQ(Low(d)[i], double(i));
        EXPECT_EQ(High(d)[i], double(i + 4));
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Low(d4)[i], double(i));
        EXPECT_EQ(High(d4)[i], double(i + 2));
    }
    // Combine takes the low half first, so passing High before Low swaps the halves: lane 0
    // becomes 4 and lane 4 becomes 0, which is (i + 4) % 8.
    const Simd<float, 8> f2 = Combine(High(f), Low(f));
    const Simd<double, 8> d2 = Combine(High(d), Low(d));
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(f2[i], float((i + 4) % 8));
        EXPECT_EQ(d2[i], double((i + 4) % 8));
    }
}

TEST(SimdConversions, FloatToDoubleIsExactAndBackRoundsToNearest) {
    // 1e-40f is subnormal as a float but normal as a double, so a conversion that flushed
    // subnormals to zero would fail here; -0.0f must keep its sign.
    const Simd<float, 8> f = Simd<float, 8>::Set(0.1f, -2.5f, 1e30f, -0.0f, 3.0f, 1e-40f, 7.75f, -1e-3f);
    const Simd<double, 8> d = ToDouble(f);
    const Simd<double, 4> d4 = ToDouble(Low(f));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Bits(d[i]), Bits(double(f[i])));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Bits(d4[i]), Bits(double(f[i])));

    // Covers the ways narrowing loses information: 0.1 and -1/3 round, 1e300 becomes infinity,
    // 1e-50 becomes zero and 1 + 1e-12 becomes 1.
    const Simd<double, 8> wide = Simd<double, 8>::Set(0.1, -1.0 / 3.0, 1e300, -0.0, 1e-50, 2.0, 1.0 + 1e-12, -7.0);
    const Simd<float, 8> narrow = ToFloat(wide);
    const Simd<float, 4> narrow4 = ToFloat(High(wide));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Bits(narrow[i]), Bits(float(wide[i])));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Bits(narrow4[i]), Bits(float(wide[i + 4])));
}

TEST(SimdLoadMasks, RowNHasFirstNLanesSet) {
    const auto& masks = Simd<double, 4>::kLoadMasks;
    // One row more than there are lanes, because n runs from 0 to the width inclusive.
    ASSERT_EQ(masks.size(), 5u);
    for (int n = 0; n <= 4; ++n)
        for (int i = 0; i < 4; ++i) EXPECT_EQ(masks[n][i], i < n ? int64_t(-1) : int64_t(0));
    const auto& floatMasks = Simd<float, 8>::kLoadMasks;
    EXPECT_EQ(floatMasks.size(), 9u);
    EXPECT_EQ(floatMasks[3][2], -1);
    EXPECT_EQ(floatMasks[3][3], 0);
}

TEST(SimdIndexLanes, FloorTruncateIntArithmeticAndGather) {
    const float inf = std::numeric_limits<float>::infinity();
    // Floor must go down rather than towards zero, so -1.5 gives -2. It must also keep the sign of
    // -0.0 and pass -inf through, which the comparison of bits checks.
    const Simd<float, 8> x = Simd<float, 8>::Set(-1.5f, -0.0f, 0.25f, 2.0f, 7.99f, -inf, 1e9f, -3.0f);
    const Simd<float, 8> fl = Floor(x);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Bits(fl[i]), Bits(std::floor(x[i])));
    EXPECT_TRUE(std::isnan(Floor(Simd<float, 4>(std::numeric_limits<float>::quiet_NaN()))[0]));
    EXPECT_EQ(Floor(Simd<float, 4>::Set(0.5f, -0.5f, 3.0f, -inf))[1], -1.0f);
    // Truncation goes towards zero, so -1.5 gives -1 and -0.5 gives 0, where Floor would give -2
    // and -1.
    const Simd<int32_t, 8> t = TruncateToInt(Simd<float, 8>::Set(-1.5f, -0.5f, 0.5f, 2.9f, 7.0f, 16777216.0f, -7.9f, 0.0f));
    const int32_t truncated[8] = {-1, 0, 0, 2, 7, 16777216, -7, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(t[i], truncated[i]);
    const Simd<int32_t, 8> a = Simd<int32_t, 8>::Set(1, 2, 3, 4, 5, 6, 7, 8), b(3);
    // Both clamps are reached: lane 0 computes 3 - 4 = -1, is raised to 0 and ends at 1; lane 7
    // computes 24 - 4 = 20, is cut to 15 and ends at 23.
    const Simd<int32_t, 8> r = Min(Max(a * b - Simd<int32_t, 8>(4), Simd<int32_t, 8>(0)), Simd<int32_t, 8>(15)) + a;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(r[i], std::min(std::max(3 * (i + 1) - 4, 0), 15) + (i + 1));
    std::vector<float> table(40);
    for (size_t i = 0; i < table.size(); ++i) table[i] = 0.5f * float(i);
    // The indices are out of order, repeat 5 and include 39, the last element of the table. Lane 0
    // must read 19.5.
    const Simd<float, 8> g = Gather(table.data(), Simd<int32_t, 8>::Set(39, 0, 5, 5, 17, 1, 38, 2));
    const int picked[8] = {39, 0, 5, 5, 17, 1, 38, 2};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(g[i], table[size_t(picked[i])]);
}

// The first n of eight packed points at the very end of readable memory, against the eight-point
// forms on a zero-padded copy: the same lanes bit for bit, and nothing touched past the 3n floats
// (a read would fault on the guard page, a write would change the sentinels).
TEST(SimdPoints8, FirstNPointsMatchThePaddedEightPointForms) {
    GuardedBuffer<float> buffer;
    float* end = buffer.End();
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-10, 10);
    for (int n = 0; n <= 8; ++n) {
        SCOPED_TRACE("n = " + std::to_string(n));
        float* p = end - 3 * n;
        alignas(32) float padded[24] = {};
        // Writes each value to both places, so the two forms see the same points, and the rest of
        // padded stays zero as the expected content of the unused lanes.
        for (int i = 0; i < 3 * n; ++i) padded[i] = p[i] = value(random);
        Simd<float, 8> x, y, z, xr, yr, zr;
        DeinterleavePointsFirst(p, n, x, y, z);
        DeinterleavePoints8(padded, xr, yr, zr);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(Bits(x[i]), Bits(xr[i])) << "lane " << i;
            EXPECT_EQ(Bits(y[i]), Bits(yr[i])) << "lane " << i;
            EXPECT_EQ(Bits(z[i]), Bits(zr[i])) << "lane " << i;
        }
        // 25 floats are the largest output, 3 x 8, plus one, so a sentinel remains in front of p
        // even for n = 8.
        std::fill(end - 25, end, -9.0f);
        InterleavePointsFirst(xr, yr, zr, n, p);
        // Offset i from the end maps to padded[3n + i]. For n = 2, end[-6] must equal padded[0],
        // and end[-7] must still be the sentinel.
        for (int i = -25; i < 0; ++i) EXPECT_EQ(Bits(end[i]), Bits(i >= -3 * n ? padded[3 * n + i] : -9.0f)) << "offset " << i;
    }
}

}  // namespace simd_test
}  // namespace tavik
