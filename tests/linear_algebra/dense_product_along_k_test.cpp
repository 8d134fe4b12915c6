#include <gtest/gtest.h>
// the bodies of every layout and operation, beyond the instances the library compiles
#include <tavik_core/linear_algebra/dense_product_along_k_inl.h>
#include <tavik_core/linear_algebra/dense_product_along_m_inl.h>
#include <tavik_core/linear_algebra/dense_product_large_inl.h>

#include <new>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "linear_algebra/matrix_test_support.h"
#include "linear_algebra/product_order_emulators.h"
#include "support/assert_capture.h"

namespace tavik {

namespace dense_product_along_k_test {

using details::Accessor;
using details::DestinationAccessor;
using details::DestOp;
using details::IntOrEmpty;
using details::Multiplier;
using test::Bits;
using test::Direction;

constexpr Direction kCol = Direction::ColMajor, kRow = Direction::RowMajor;

// A rows x cols matrix of spread values in layout D with leading dimension extent + pad, in a
// guarded backing so that writes outside it show.
template <typename T, Direction D>
struct Stored {
    test::Backing<T> backing;
    Stored(int rows, int cols, unsigned seed, int pad = 3)
        : backing(rows, cols, (D == kCol ? rows : cols) + pad, D) {
        const std::vector<T> v = test::SpreadValues<T>(size_t(rows) * size_t(cols), seed);
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < cols; ++j) At(i, j) = v[size_t(i) * size_t(cols) + size_t(j)];
    }
    T& At(int i, int j) { return backing.values[D == kCol ? i + size_t(j) * backing.ld : size_t(i) * backing.ld + j]; }
    T operator()(int i, int j) const { return const_cast<Stored&>(*this).At(i, j); }
    template <typename S>
    auto View() const {
        using A = std::conditional_t<D == kCol, Accessor<S, 1, -1>, Accessor<S, -1, 1>>;
        return A(const_cast<S*>(backing.values.data()), backing.ld);
    }
};

// The three orders in which the drivers sum an element.
enum class Form { AlongK, AlongM, Large };
const char* Name(Form f) { return f == Form::AlongK ? "along K" : f == Form::AlongM ? "along M" : "large"; }

template <typename T, typename A, typename B>
T Sum(Form form, const A& a, const B& b, int i, int j, int K) {
    const auto ai = [&](int k) { return a(i, k); };
    const auto bj = [&](int k) { return b(k, j); };
    if (form == Form::AlongK) return test::EmulatedAlongKSum<T>(ai, bj, K);
    if (form == Form::AlongM) return test::EmulatedSum<T>(ai, bj, K, false);
    return test::EmulatedChainSum<T>(ai, bj, K);
}

// old (op)= [s x] sum; a factor added is one fused multiply-add.
template <DestOp Op, typename T, typename MulT>
T Combine(T old, T sum, Multiplier<MulT> mul) {
    if constexpr (Op == DestOp::Add && !std::is_void_v<MulT>) return std::fma(T(mul.value), sum, old);
    T v = sum;
    if constexpr (!std::is_void_v<MulT>) v = T(mul.value) * sum;
    if constexpr (Op == DestOp::Store) return v;
    else if constexpr (Op == DestOp::Subtract) return old - v;
    else return v + old;
}

// Runs `product` on C (op)= [s x] A x B and checks every element of C bit for bit against the
// emulated order `form`, and that nothing else of C changed.
template <typename T, Direction DC, Direction DA, Direction DB, DestOp Op, typename MulT = void, typename Product>
void CheckOrder(Product product, Form form, int M, int N, int K, int bPad = 3) {
    SCOPED_TRACE(testing::Message() << M << " x " << N << " x " << K << " " << Name(form) << ", layouts " << int(DC)
                                    << int(DA) << int(DB) << ", op " << int(Op));
    const Stored<T, DA> a(M, K, 1);
    const Stored<T, DB> b(K, N, 2, bPad);
    Stored<T, DC> c(M, N, 3);
    const Stored<T, DC> c0 = c;
    Multiplier<MulT> mul{};
    if constexpr (!std::is_void_v<MulT>) mul.value = MulT(-1.5);
    DestinationAccessor<Op, decltype(c.template View<T>())> to(c.template View<T>());
    product(to, a.template View<const T>(), b.template View<const T>(), mul);
    for (int i = 0; i < M; ++i)
        for (int j = 0; j < N; ++j)
            ASSERT_EQ(Bits(c(i, j)), Bits(Combine<Op>(c0(i, j), Sum<T>(form, a, b, i, j, K), mul))) << i << "," << j;
    EXPECT_EQ(c.backing.TouchedGaps(), 0);
}

// The drivers under one calling convention, sizes at run time.
template <typename T>
auto ViaDoProduct(int M, int N, int K) {
    return [=](auto& d, const auto& l, const auto& r, auto mul) {
        details::DoProduct<T>(d, l, r, IntOrEmpty<-1>(M), IntOrEmpty<-1>(N), IntOrEmpty<-1>(K), mul);
    };
}
template <typename T>
auto ViaAlongK(int M, int N, int K) {
    return [=](auto& d, const auto& l, const auto& r, auto mul) {
        details::DirectProductSimdAlongK<T>(d, l, r, IntOrEmpty<-1>(M), IntOrEmpty<-1>(N), IntOrEmpty<-1>(K), mul);
    };
}
template <typename T>
auto ViaLarge(int M, int N, int K) {
    return [=](auto& d, const auto& l, const auto& r, auto mul) {
        details::LargeProductPostTranspose<T>(d, l, r, IntOrEmpty<-1>(M), IntOrEmpty<-1>(N), IntOrEmpty<-1>(K), mul);
    };
}

// Two orders that give the same bits on the spread values of a shape cannot tell the forms apart.
template <typename T>
bool FormsDiffer(Form x, Form y, int M, int N, int K) {
    const Stored<T, kCol> a(M, K, 1), b(K, N, 2);
    for (int i = 0; i < M; ++i)
        for (int j = 0; j < N; ++j)
            if (Bits(Sum<T>(x, a, b, i, j, K)) != Bits(Sum<T>(y, a, b, i, j, K))) return true;
    return false;
}

TEST(DenseProductAlongK, LanesCancelBeforeTheLastTerm) {
    // lane 0 holds fma(1, 1, 2^24) = 2^24 and lane 4 holds -2^24: the sum is 0, where a
    // sequential dot gives 2^24 - 2^24 + 1 = 1
    const float a[9] = {4096, 0, 0, 0, -4096, 0, 0, 0, 1};
    const float b[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 1};
    float sequential = 0;
    for (int k = 0; k < 9; ++k) sequential = std::fma(a[k], b[k], sequential);
    EXPECT_EQ(sequential, 1.0f);
    for (bool viaDispatch : {false, true}) {
        float c = -1;
        DestinationAccessor<DestOp::Store, Accessor<float, 1, -1>> to(Accessor<float, 1, -1>(&c, 1));
        const Accessor<const float, -1, 1> lhs(a, 9);
        const Accessor<const float, 1, -1> rhs(b, 9);
        if (viaDispatch)
            details::DoProduct<float>(to, lhs, rhs, IntOrEmpty<-1>(1), IntOrEmpty<-1>(1), IntOrEmpty<-1>(9),
                                      Multiplier<void>());
        else
            details::DirectProductSimdAlongK<float>(to, lhs, rhs, IntOrEmpty<-1>(1), IntOrEmpty<1>(), IntOrEmpty<-1>(9),
                                                    Multiplier<void>());
        EXPECT_EQ(Bits(c), Bits(0.0f)) << viaDispatch;
    }
}

// Blocks of 8 rows and every leftover height, K below, at and past whole steps, no columns.
TEST(DenseProductAlongK, DriverSumsLaneByLaneOverEveryLayout) {
    struct Shape {
        int M, N, K;
    };
    for (const Shape& s : {Shape{1, 1, 9}, Shape{5, 3, 5}, Shape{8, 2, 16}, Shape{12, 3, 20}, Shape{17, 1, 37},
                           Shape{23, 4, 33}, Shape{7, 3, 0}, Shape{3, 0, 12}, Shape{0, 3, 12}, Shape{9, 2, 7}}) {
        const auto f = [&]<typename T>() {
            const auto run = ViaAlongK<T>(s.M, s.N, s.K);
            CheckOrder<T, kRow, kRow, kRow, DestOp::Store>(run, Form::AlongK, s.M, s.N, s.K);
            CheckOrder<T, kCol, kRow, kRow, DestOp::Subtract>(run, Form::AlongK, s.M, s.N, s.K);
            CheckOrder<T, kRow, kRow, kCol, DestOp::Subtract>(run, Form::AlongK, s.M, s.N, s.K);
            CheckOrder<T, kCol, kRow, kCol, DestOp::Store>(run, Form::AlongK, s.M, s.N, s.K);
            CheckOrder<T, kCol, kCol, kCol, DestOp::Add, T>(run, Form::AlongK, s.M, s.N, s.K);
            CheckOrder<T, kRow, kCol, kRow, DestOp::Store, T>(run, Form::AlongK, s.M, s.N, s.K);
        };
        f.template operator()<float>();
        f.template operator()<double>();
    }
    // one column of a row-major B with row stride 1 reads as vectors, with the same bits
    CheckOrder<float, kCol, kRow, kRow, DestOp::Store>(ViaAlongK<float>(11, 1, 29), Form::AlongK, 11, 1, 29, 0);
    CheckOrder<double, kCol, kRow, kRow, DestOp::Store>(ViaAlongK<double>(11, 1, 29), Form::AlongK, 11, 1, 29, 0);
}

// The form the dispatch picks on each side of every threshold, seen in the bits of the results.
struct DispatchCase {
    int M, N, K;
    Form form;
};

template <typename T, Direction DA, Direction DB>
void CheckDispatch(const std::vector<DispatchCase>& cases) {
    for (const DispatchCase& s : cases) {
        const auto run = ViaDoProduct<T>(s.M, s.N, s.K);
        for (Form other : {Form::AlongK, Form::AlongM, Form::Large})
            if (other != s.form) {
                EXPECT_TRUE(FormsDiffer<T>(s.form, other, s.M, s.N, s.K))
                    << s.M << " x " << s.N << " x " << s.K << ": " << Name(other) << " looks like " << Name(s.form);
            }
        CheckOrder<T, kCol, DA, DB, DestOp::Store>(run, s.form, s.M, s.N, s.K);
        CheckOrder<T, kRow, DA, DB, DestOp::Subtract>(run, s.form, s.M, s.N, s.K);
    }
}

TEST(DenseProductDispatch, BothOperandsRowMajor) {
    constexpr Form K = Form::AlongK, M = Form::AlongM, L = Form::Large;
    CheckDispatch<float, kRow, kRow>({{15, 7, 32, K}, {15, 7, 31, M}, {15, 8, 32, M}, {16, 6, 16, L},
                                      {16, 6, 15, M}, {100, 5, 1000, K}, {16, 5, 40, K}, {40, 7, 15, M}});
    CheckDispatch<double, kRow, kRow>({{15, 3, 16, K}, {15, 4, 16, M}, {15, 3, 15, M}, {16, 6, 16, L},
                                       {16, 6, 15, M}, {20, 3, 40, K}});
}

TEST(DenseProductDispatch, ColumnMajorLeftRowMajorRight) {
    constexpr Form M = Form::AlongM, L = Form::Large;
    CheckDispatch<float, kCol, kRow>({{3, 4, 20, M}, {3, 3, 20, M}, {4, 100, 20, M}, {16, 6, 16, L},
                                      {16, 5, 16, M}, {16, 6, 15, M}, {15, 6, 16, M}, {37, 13, 20, L}});
    CheckDispatch<double, kCol, kRow>({{1, 2, 20, M}, {2, 3, 20, M}, {16, 6, 16, L}, {16, 5, 16, M}});
}

// The layouts the product evaluation routes: a row-major A with a column-major B goes along K
// below the large-product sizes, two column-major operands along M.
TEST(DenseProductDispatch, ColumnMajorRight) {
    constexpr Form K = Form::AlongK, M = Form::AlongM, L = Form::Large;
    CheckDispatch<float, kRow, kCol>({{16, 6, 16, L}, {15, 6, 16, K}, {16, 5, 100, K}, {16, 6, 15, K}});
    CheckDispatch<double, kRow, kCol>({{16, 6, 16, L}, {16, 6, 15, K}});
    CheckDispatch<float, kCol, kCol>({{16, 6, 16, L}, {16, 6, 15, M}, {15, 100, 100, M}});
    CheckDispatch<double, kCol, kCol>({{16, 6, 16, L}, {5, 6, 16, M}});
}

// K fixed at 24 (double, both operands row-major): only M and N decide.
TEST(DenseProductDispatch, InnerSizeFixedAtTwentyFour) {
    for (const DispatchCase& s : {DispatchCase{15, 3, 24, Form::AlongK}, DispatchCase{15, 4, 24, Form::AlongM},
                                  DispatchCase{16, 6, 24, Form::Large}, DispatchCase{16, 3, 24, Form::AlongK}}) {
        const auto run = [&](auto& d, const auto& l, const auto& r, auto mul) {
            details::DoProduct<double>(d, l, r, IntOrEmpty<-1>(s.M), IntOrEmpty<-1>(s.N), IntOrEmpty<24>(), mul);
        };
        CheckOrder<double, kRow, kRow, kRow, DestOp::Subtract>(run, s.form, s.M, s.N, 24);
    }
}

// DirectProduct with its fixed 1 or 24 rows: along K (one row, or three 8-row blocks) for few
// columns and a long K, else along M on the transposed problem.
TEST(DenseProductDispatch, FixedRowCounts) {
    const auto direct = [](auto rows, int N, int K) {
        return [=](auto& d, const auto& l, const auto& r, auto mul) {
            using T = typename std::remove_cvref_t<decltype(d)>::ValueType;
            details::DirectProduct<T>(d, l, r, rows, IntOrEmpty<-1>(N), IntOrEmpty<-1>(K), mul);
        };
    };
    using One = IntOrEmpty<1>;
    using TwentyFour = IntOrEmpty<24>;
    CheckOrder<float, kRow, kRow, kRow, DestOp::Subtract>(direct(TwentyFour(), 7, 32), Form::AlongK, 24, 7, 32);
    CheckOrder<float, kRow, kRow, kRow, DestOp::Subtract>(direct(TwentyFour(), 8, 32), Form::AlongM, 24, 8, 32);
    CheckOrder<double, kRow, kRow, kRow, DestOp::Subtract>(direct(TwentyFour(), 3, 16), Form::AlongK, 24, 3, 16);
    CheckOrder<double, kRow, kRow, kRow, DestOp::Subtract>(direct(TwentyFour(), 4, 16), Form::AlongM, 24, 4, 16);
    CheckOrder<float, kRow, kRow, kRow, DestOp::Store>(direct(One(), 5, 37), Form::AlongK, 1, 5, 37);
    CheckOrder<float, kRow, kRow, kRow, DestOp::Store>(direct(One(), 5, 31), Form::AlongM, 1, 5, 31);
    CheckOrder<float, kRow, kRow, kRow, DestOp::Subtract>(direct(One(), 0, 40), Form::AlongK, 1, 0, 40);
    // one column of B with row stride 1 reads contiguously, with the same bits
    CheckOrder<float, kRow, kRow, kRow, DestOp::Subtract>(direct(One(), 1, 45), Form::AlongK, 1, 1, 45, 0);
}

// Full row blocks, padded strips (more than half a block) and half-height strips, partial
// column tiles, K = 0 and K past the inline scratch: every element one fma chain.
TEST(DenseProductLarge, EveryElementIsOneFusedChain) {
    struct Shape {
        int M, N, K;
    };
    for (const Shape& s : {Shape{16, 6, 16}, Shape{24, 13, 20}, Shape{25, 1, 17}, Shape{41, 11, 200},
                           Shape{8, 12, 201}, Shape{3, 7, 2}, Shape{17, 5, 0}, Shape{32, 6, 1}}) {
        const auto f = [&]<typename T>() {
            const auto run = ViaLarge<T>(s.M, s.N, s.K);
            CheckOrder<T, kCol, kCol, kCol, DestOp::Store>(run, Form::Large, s.M, s.N, s.K);
            CheckOrder<T, kRow, kCol, kCol, DestOp::Store>(run, Form::Large, s.M, s.N, s.K);
            CheckOrder<T, kCol, kRow, kCol, DestOp::Subtract>(run, Form::Large, s.M, s.N, s.K);
            CheckOrder<T, kCol, kCol, kRow, DestOp::Add>(run, Form::Large, s.M, s.N, s.K);
            CheckOrder<T, kCol, kCol, kRow, DestOp::Store, T>(run, Form::Large, s.M, s.N, s.K);
        };
        f.template operator()<float>();
        f.template operator()<double>();
    }
}

// An allocator that has no memory to give.
struct NoMemory final : Allocator {
    void* do_allocate(size_t, size_t) override { throw std::bad_alloc(); }
    void do_deallocate(void*, size_t, size_t) override {}
    bool do_is_equal(const Allocator& other) const override { return this == &other; }
};

// Without scratch the large product still completes, with the bits of the packed panels.
TEST(DenseProductLarge, NoScratchMemoryGivesTheSameBits) {
    const auto f = [&]<typename T>() {
        const auto run = [](auto& d, const auto& l, const auto& r, auto mul) {
            NoMemory none;
            details::large_product::Run<T>(none, details::product::PlainDest(d), details::product::Plain(l),
                                           details::product::Plain(r), 37, 13, 250, mul);
        };
        CheckOrder<T, kCol, kCol, kRow, DestOp::Subtract>(run, Form::Large, 37, 13, 250);
        CheckOrder<T, kRow, kRow, kCol, DestOp::Store>(run, Form::Large, 37, 13, 250);
    };
    f.template operator()<float>();
    f.template operator()<double>();
}

// Negative sizes count as 0: no row or column is written, a negative K stores zeros.
TEST(DenseProductDispatch, NegativeSizesCountAsZero) {
    std::vector<float> a(64, 1.0f), b(64, 1.0f), c(64, 5.0f);
    const Accessor<const float, 1, -1> lhs(a.data(), 4), rhs(b.data(), 4);
    DestinationAccessor<DestOp::Store, Accessor<float, 1, -1>> store(Accessor<float, 1, -1>(c.data(), 4));
    DestinationAccessor<DestOp::Subtract, Accessor<float, 1, -1>> subtract(Accessor<float, 1, -1>(c.data(), 4));
    const auto sizes = [](int m, int n, int k) { return std::tuple(IntOrEmpty<-1>(m), IntOrEmpty<-1>(n), IntOrEmpty<-1>(k)); };
    for (const auto& [m, n, k] : {sizes(-3, 4, 4), sizes(4, -1, 4)}) {
        details::DoProduct<float>(store, lhs, rhs, m, n, k, Multiplier<void>());
        details::LargeProductPostTranspose<float>(store, lhs, rhs, m, n, k, Multiplier<void>());
    }
    EXPECT_EQ(c, std::vector<float>(64, 5.0f));
    details::DoProduct<float>(subtract, lhs, rhs, IntOrEmpty<-1>(4), IntOrEmpty<-1>(4), IntOrEmpty<-1>(-2),
                              Multiplier<void>());
    EXPECT_EQ(c, std::vector<float>(64, 5.0f));
    details::LargeProductPostTranspose<float>(store, lhs, rhs, IntOrEmpty<-1>(4), IntOrEmpty<-1>(2),
                                              IntOrEmpty<-1>(-7), Multiplier<void>());
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) EXPECT_EQ(c[i + 4 * j], j < 2 ? 0.0f : 5.0f) << i << "," << j;
}

// A destination over an operand is reported once, whichever driver the dispatch takes.
TEST(DenseProductDispatch, OverlapIsReported) {
#if TAVIK_ENABLE_CHECKS
    std::vector<float> storage(2048, 1.0f);
    const auto messages = [&](auto call) {
        test::AssertCapture capture;
        call();
        return capture.Messages();
    };
    const std::vector<std::string> left{"the destination of a product overlaps its left operand"};
    const std::vector<std::string> right{"the destination of a product overlaps its right operand"};
    DestinationAccessor<DestOp::Store, Accessor<float, 1, -1>> over(Accessor<float, 1, -1>(storage.data() + 8, 40));
    const Accessor<const float, -1, 1> rowLhs(storage.data(), 40);
    const Accessor<const float, 1, -1> colRhs(storage.data() + 1200, 40);
    for (int n : {2, 20}) {
        // along K (few columns) and the large product
        EXPECT_EQ(messages([&] {
                      details::DoProduct<float>(over, rowLhs, colRhs, IntOrEmpty<-1>(20), IntOrEmpty<-1>(n),
                                                IntOrEmpty<-1>(20), Multiplier<void>());
                  }),
                  left)
            << n;
    }
    // along M, and the large product called directly
    EXPECT_EQ(messages([&] {
                  details::DoProduct<float>(over, Accessor<const float, 1, -1>(storage.data() + 1200, 40),
                                            Accessor<const float, 1, -1>(storage.data(), 40), IntOrEmpty<-1>(20),
                                            IntOrEmpty<-1>(3), IntOrEmpty<-1>(20), Multiplier<void>());
              }),
              right);
    EXPECT_EQ(messages([&] {
                  details::LargeProductPostTranspose<float>(over, Accessor<const float, 1, -1>(storage.data() + 1200, 40),
                                                            Accessor<const float, 1, -1>(storage.data(), 40),
                                                            IntOrEmpty<-1>(20), IntOrEmpty<-1>(20), IntOrEmpty<-1>(20),
                                                            Multiplier<void>());
              }),
              right);
#endif
}

}  // namespace dense_product_along_k_test
}  // namespace tavik
