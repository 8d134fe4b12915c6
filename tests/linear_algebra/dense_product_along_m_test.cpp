/*
 * Checks the along-M product driver and its fixed-height row-block kernels bit for bit against
 * scalar emulators that spell out the order of the floating-point operations. Storage builds
 * strided operands inside margins, CheckDriverBits compares one product with the emulation over
 * the whole buffer of C, and CheckShapes sweeps that over heights and inner sizes for one
 * operation and one set of layouts. Expected values are computed from the old C before the product
 * runs, because the product updates C in place. Further tests call the kernels directly to compare
 * heights with each other, place operands against inaccessible pages, use offsets beyond the int
 * range and expect broken preconditions to be reported.
 */
#include <gtest/gtest.h>
// the kernels of every height, beside the driver instances the library compiles
#include <tavik_core/linear_algebra/dense_product_along_m_inl.h>

#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <type_traits>
#include <vector>

#include "linear_algebra/product_order_emulators.h"
#include "support/assert_capture.h"

namespace tavik {

namespace dense_product_along_m_test {

using details::Accessor;
using details::DestinationAccessor;
using details::DestOp;
using details::IntOrEmpty;
using details::Multiplier;

// Column-major view: row stride fixed at 1, so a column is contiguous, and the distance between
// columns given at run time.
template <typename T>
using Col = Accessor<T, 1, -1>;
// Row-major view: column stride fixed at 1, the distance between rows given at run time. As a
// destination its rows are not adjacent, which also selects the unfused factor in EmulatedCombine.
template <typename T>
using Row = Accessor<T, -1, 1>;

using test::Bits;
using test::EmulatedSum;
using test::SpreadValues;

// old (op)= [s x] sum: a factor added into a column-major C is one fma, else s x sum is rounded.
template <DestOp Op, typename T, typename MulT>
T EmulatedCombine(T old, T sum, Multiplier<MulT> mul, bool fusedFactor) {
    // Fused, mul x sum + old is rounded once; otherwise the product is rounded first and the
    // addition rounds again. With mul = sum = 1 + 2^-12 and old = -1 the fused result is 2^-11 +
    // 2^-24, while two roundings lose the 2^-24.
    if constexpr (Op == DestOp::Add && !std::is_void_v<MulT>)
        if (fusedFactor) return std::fma(T(mul.value), sum, old);
    // Without a factor the sum goes in as it is; there is no multiplication by 1.
    T r = sum;
    if constexpr (!std::is_void_v<MulT>) r = T(mul.value) * sum;
    // Op is a template constant, so one case applies per instance. The default stands for
    // StoreNegated and uses unary minus, which turns a sum of +0 into -0; 0 - r would give +0 and
    // fail the bit comparison.
    switch (Op) {
        case DestOp::Add: return r + old;
        case DestOp::Store: return r;
        case DestOp::Subtract: return old - r;
        default: return -r;
    }
}

// A matrix of rows x cols in a buffer of its own, addressed through the accessor type Acc: a
// run-time column stride of rows + 3, a run-time row stride of cols + 2, fixed strides as the
// type says; the buffer has a margin of 8 elements on each side and random values throughout.
template <typename Acc>
struct Storage {
    using T = std::remove_const_t<typename Acc::ScalarType>;
    // rs and cs are the distances, in elements, between neighbouring rows and neighbouring
    // columns.
    int rows, cols, rs, cs;
    // Index of element (0, 0) in values; the elements before it form the front margin.
    ptrdiff_t origin = 8;
    std::vector<T> values;

    // A 5 x 3 matrix seen through Col gets rs = 1 and cs = 5 + 3 = 8; through Row it gets rs = 3 +
    // 2 = 5 and cs = 1. The extra stride leaves gaps between columns or rows, where a stray write
    // shows up.
    Storage(int rows_, int cols_, unsigned seed)
        : rows(rows_),
          cols(cols_),
          rs(Acc::kRowStride == -1 ? cols_ + 2 : Acc::kRowStride),
          cs(Acc::kColStride == -1 ? rows_ + 3 : Acc::kColStride) {
        // Distance from the first to the last element, plus one. The 5 x 3 Col case gives 4 x 1 +
        // 2 x 8 + 1 = 21, hence 37 values with both margins. An empty matrix has extent 0, as a
        // factor of -1 would otherwise make the formula shrink the buffer.
        const ptrdiff_t extent = rows > 0 && cols > 0 ? ptrdiff_t(rows - 1) * rs + ptrdiff_t(cols - 1) * cs + 1 : 0;
        values = SpreadValues<T>(size_t(extent + 2 * origin), seed);
    }
    // Widened to ptrdiff_t before multiplying, so the offset is not computed in int.
    ptrdiff_t Index(int i, int j) const { return origin + ptrdiff_t(i) * rs + ptrdiff_t(j) * cs; }
    T operator()(int i, int j) const { return values[Index(i, j)]; }
    // Const so that the operands can be const objects; their accessor types have const elements,
    // while the destination's view writes into values. The view points into the vector and must
    // not outlive this object.
    Acc View() const {
        auto* data = const_cast<T*>(values.data()) + origin;
        // The constructor call depends on which strides the type leaves open: both, the row stride
        // alone, or the column stride. A type with two fixed strides takes the last branch and is
        // handed a cs equal to its own kColStride.
        if constexpr (Acc::kRowStride == -1 && Acc::kColStride == -1) return Acc(data, rs, cs);
        else if constexpr (Acc::kRowStride == -1) return Acc(data, rs);
        else return Acc(data, cs);
    }
};

// One product through DirectProductSimdAlongM, every element of C's buffer compared bit for bit
// with the emulated order (the window) or with its old value (everything else).
template <typename T, DestOp Op, typename CAcc, typename AAcc, typename BAcc, int N, int K, typename MulT>
void CheckDriverBits(int m, int n, int k, Multiplier<MulT> mul) {
    SCOPED_TRACE(testing::Message() << "M " << m << " N " << n << " K " << k);
    Storage<CAcc> c(m, n, 3 + unsigned(m * 131 + k));
    const Storage<AAcc> a(m, k, 1 + unsigned(m + 17 * k));
    const Storage<BAcc> b(k, n, 2 + unsigned(k + 29 * n));
    // Starts as a copy of the whole buffer, margins and gaps included, so anything the loops below
    // don't replace is expected to stay unchanged.
    std::vector<T> expected = c.values;
    // The summation order depends on the inner size being fixed in the type, not on its value:
    // IntOrEmpty<8> is one fused chain, while a run-time k of 8 is summed in groups of four.
    const bool chain = K >= 0 && K < 12;
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) {
            const T sum = EmulatedSum<T>([&](int kk) { return a(i, kk); }, [&](int kk) { return b(kk, j); }, k, chain);
            // c still holds the old value here. Whether the factor is fused follows from the
            // layout of C: a row stride fixed at 1 gives one fma, any other two roundings.
            expected[c.Index(i, j)] = EmulatedCombine<Op>(c(i, j), sum, mul, CAcc::kRowStride == 1);
        }
    DestinationAccessor<Op, CAcc> dest(c.View());
    // m is passed at run time; n and k travel in types that are fixed when N or K is not -1.
    details::DirectProductSimdAlongM<T>(dest, a.View(), b.View(), IntOrEmpty<-1>(m), IntOrEmpty<N>(n), IntOrEmpty<K>(k),
                                        mul);
    // the first differing element, asserted once: an assertion per element dominates the test's time
    size_t e = 0;
    while (e < expected.size() && Bits(c.values[e]) == Bits(expected[e])) ++e;
    // The index counts from the start of the buffer. For a column-major C with m = 5, element 25
    // is 25 - 8 = 17 = 1 + 2 x 8, that is row 1, column 2. An index below 8 lies in the front
    // margin.
    if (e < expected.size())
        FAIL() << "element " << e << ": " << c.values[e] << " vs " << expected[e];
}

// Zero rows, every height up to 16, then larger ones with different remainders over 16: 47 = 2 x
// 16 + 15, 56 = 3 x 16 + 8, 100 = 6 x 16 + 4.
const int kHeights[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 24, 31, 32, 33, 47, 48, 56, 63, 100};

// Every height, K from 0 to 40 (or to a fixed leading dimension of B, or the fixed K) and N of
// 1 and 3 (or the fixed N).
template <typename T, DestOp Op, typename CAcc, typename AAcc, typename BAcc, int N = -1, int K = -1,
          typename MulT = void, int MaxK = 40>
void CheckShapes(MulT* factor = nullptr) {
    // With MulT = void the parameter is a void pointer that stays null and is not read. With a
    // real MulT it is dereferenced, so the caller must pass an address.
    Multiplier<MulT> mul{};
    if constexpr (!std::is_void_v<MulT>) mul.value = *factor;
    // A fixed K or N collapses its loop to one pass: k starts and ends at K, and with a fixed N
    // the pass n = 1 runs with N in its place. MaxK must not exceed a fixed leading dimension of B
    // when B has several columns, or they would overlap.
    for (const int m : kHeights)
        for (int k = K >= 0 ? K : 0; k <= (K >= 0 ? K : MaxK); ++k)
            for (const int n : {1, 3})
                if (N == -1 || n == 1) CheckDriverBits<T, Op, CAcc, AAcc, BAcc, N, K>(m, N >= 0 ? N : n, k, mul);
}

// All four operations for both element types, with N and K at run time and A column-major; the
// layouts of B and C vary so that both kinds of load and store are reached.
TEST(DenseProductAlongM, EveryOperationAndHeightInTheSpecifiedOrder) {
    CheckShapes<float, DestOp::Add, Col<float>, Col<const float>, Col<const float>>();
    CheckShapes<float, DestOp::Store, Col<float>, Col<const float>, Row<const float>>();
    CheckShapes<float, DestOp::Subtract, Row<float>, Col<const float>, Row<const float>>();
    CheckShapes<float, DestOp::StoreNegated, Col<float>, Col<const float>, Col<const float>>();
    CheckShapes<double, DestOp::Add, Col<double>, Col<const double>, Col<const double>>();
    CheckShapes<double, DestOp::Store, Row<double>, Col<const double>, Col<const double>>();
    CheckShapes<double, DestOp::Subtract, Col<double>, Col<const double>, Row<const double>>();
    CheckShapes<double, DestOp::StoreNegated, Row<double>, Col<const double>, Row<const double>>();
}

TEST(DenseProductAlongM, MatrixVectorProductsWithAndWithoutAFactor) {
    // -1.375 is exact in binary, so the rounding comes from the product with the sum and not from
    // the factor itself.
    float alpha = -1.375f;
    CheckShapes<float, DestOp::Store, Col<float>, Col<const float>, Col<const float>, 1>();
    // k runs to 40 although the leading dimension of B is fixed at 12: with a single column that
    // stride is never taken.
    CheckShapes<float, DestOp::Store, Col<float>, Col<const float>, Accessor<const float, 1, 12>, 1>();
    CheckShapes<float, DestOp::Add, Col<float>, Col<const float>, Col<const float>, 1>();
    CheckShapes<float, DestOp::Subtract, Col<float>, Col<const float>, Row<const float>, 1>();
    CheckShapes<float, DestOp::StoreNegated, Col<float>, Col<const float>, Col<const float>, 1>();
    // one fma(alpha, sum, y) in every block, the 16-row one included
    CheckShapes<float, DestOp::Add, Col<float>, Col<const float>, Col<const float>, 1, -1, float>(&alpha);
    // Storing with a factor rounds mul x sum and ignores the old y, so there is nothing to fuse.
    CheckShapes<float, DestOp::Store, Col<float>, Col<const float>, Col<const float>, 1, -1, float>(&alpha);
    CheckShapes<double, DestOp::Store, Col<double>, Col<const double>, Col<const double>, 1>();
    CheckShapes<double, DestOp::Add, Col<double>, Col<const double>, Col<const double>, 1>();
    CheckShapes<double, DestOp::Subtract, Col<double>, Col<const double>, Row<const double>, 1>();
}

// Single columns long enough to run in panels of four pages of A's column (4096 float or 2048
// double rows, the rest in blocks), each row's terms in the order of the blocks, at K below, at
// and past one and two groups of four.
TEST(DenseProductAlongM, LongMatrixVectorProductsKeepTheOrderOfTheBlocks) {
    const Multiplier<void> none{};
    const Multiplier<float> alpha{-1.375f};
    // In groups of four: 3 is a remainder alone, 4 one group, 7 a group and 3 terms, 8 two groups,
    // 13 three groups and 1 term, 32 eight groups.
    for (const int k : {3, 4, 7, 8, 13, 32}) {
        // One whole panel, one panel with 37 rows left, and two panels with 53 left. A panel of
        // 4096 floats is 16384 bytes, four pages of 4096.
        for (const int m : {4096, 4096 + 37, 8192 + 53}) {
            CheckDriverBits<float, DestOp::Store, Col<float>, Col<const float>, Col<const float>, 1, -1>(m, 1, k, none);
            CheckDriverBits<float, DestOp::Add, Col<float>, Col<const float>, Row<const float>, 1, -1>(m, 1, k, none);
            CheckDriverBits<float, DestOp::Subtract, Col<float>, Col<const float>, Col<const float>, 1, -1>(m, 1, k,
                                                                                                         none);
            CheckDriverBits<float, DestOp::StoreNegated, Col<float>, Col<const float>, Col<const float>, 1, -1>(m, 1, k,
                                                                                                             none);
            // The factor must enter through one fma per row in a panel as well, just as in the
            // blocks.
            CheckDriverBits<float, DestOp::Add, Col<float>, Col<const float>, Col<const float>, 1, -1>(m, 1, k, alpha);
        }
        // Half as many rows fill a panel of doubles: one whole panel, one with 3 rows left, two
        // with 53 left.
        for (const int m : {2048, 2051, 4096 + 53}) {
            CheckDriverBits<double, DestOp::Store, Col<double>, Col<const double>, Col<const double>, 1, -1>(m, 1, k,
                                                                                                          none);
            CheckDriverBits<double, DestOp::Add, Col<double>, Col<const double>, Row<const double>, 1, -1>(m, 1, k,
                                                                                                        none);
        }
    }
}

TEST(DenseProductAlongM, ScaledProducts) {
    // Multiplying by -1 is exact and changes the sign alone, so a sum of +0 has to come out as -0.
    // A factor of 3 generally needs a rounding of its own.
    float alphaF = -1.0f;
    double alphaD = -1.0;
    float threeF = 3.0f;
    CheckShapes<float, DestOp::Store, Col<float>, Col<const float>, Row<const float>, -1, -1, float>(&alphaF);
    CheckShapes<float, DestOp::Store, Row<float>, Col<const float>, Row<const float>, -1, -1, float>(&threeF);
    CheckShapes<double, DestOp::Store, Col<double>, Col<const double>, Row<const double>, -1, -1, double>(&alphaD);
    CheckShapes<double, DestOp::Store, Row<double>, Col<const double>, Row<const double>, -1, -1, double>(&alphaD);
    // a rank-one update into a row-major C rounds alpha x a b before adding it
    CheckShapes<float, DestOp::Add, Row<float>, Col<const float>, Row<const float>, -1, 1, float>(&threeF);
    // The same update into a column-major C is a single fma(3, sum, old), so the two layouts may
    // differ in the last bit.
    CheckShapes<float, DestOp::Add, Col<float>, Col<const float>, Row<const float>, -1, 1, float>(&threeF);
}

TEST(DenseProductAlongM, CompileTimeInnerSizes) {
    // below 12 one fused chain, from 12 on the groups of four
    CheckShapes<float, DestOp::Store, Row<float>, Col<const float>, Row<const float>, -1, 1>();
    // Besides 1 and 12, the sizes cover the chain at 3, 6 and 9 and at 11, the last size before
    // the order changes.
    CheckShapes<float, DestOp::Store, Row<float>, Col<const float>, Row<const float>, -1, 3>();
    CheckShapes<float, DestOp::Store, Row<float>, Col<const float>, Row<const float>, -1, 6>();
    CheckShapes<float, DestOp::Store, Row<float>, Col<const float>, Row<const float>, -1, 9>();
    CheckShapes<float, DestOp::Store, Row<float>, Col<const float>, Row<const float>, -1, 11>();
    // The first fixed size summed in groups, three of them; CheckDriverBits switches its emulation
    // at the same value.
    CheckShapes<float, DestOp::Store, Row<float>, Col<const float>, Row<const float>, -1, 12>();
    CheckShapes<float, DestOp::Subtract, Col<float>, Col<const float>, Col<const float>, -1, 4>();
    CheckShapes<float, DestOp::Subtract, Col<float>, Col<const float>, Col<const float>, -1, 8>();
    CheckShapes<float, DestOp::Subtract, Row<float>, Col<const float>, Row<const float>, -1, 24>();
    // K equals the fixed leading dimension of B, so the columns of B follow each other without a
    // gap.
    CheckShapes<float, DestOp::Add, Col<float>, Col<const float>, Accessor<const float, 1, 12>, -1, 12>();
    CheckShapes<float, DestOp::Add, Col<float>, Col<const float>, Col<const float>, 1, 6>();
    CheckShapes<double, DestOp::Subtract, Col<double>, Col<const double>, Col<const double>, -1, 4>();
    CheckShapes<double, DestOp::Subtract, Col<double>, Col<const double>, Col<const double>, -1, 24>();
}

TEST(DenseProductAlongM, FixedShapesAndStrides) {
    // The last argument caps k at 6, the fixed leading dimension of B: at k = 7 the last element
    // of one column would be the first of the next.
    CheckShapes<float, DestOp::Store, Col<float>, Col<const float>, Accessor<const float, 1, 6>, 6, -1, void, 6>();
    CheckShapes<float, DestOp::Store, Col<float>, Col<const float>, Accessor<const float, 1, 11>, 11, -1, void, 11>();
    // C has row stride 3 and three columns, so its rows are packed and a store one element too
    // wide would land in the next row.
    CheckShapes<float, DestOp::Store, Accessor<float, 3, 1>, Col<const float>, Accessor<const float, 1, 4>, 3, 3>();
    CheckShapes<float, DestOp::Add, Row<float>, Col<const float>, Accessor<const float, 3, 1>, 3, 3>();
    CheckShapes<float, DestOp::Store, Accessor<float, 12, 1>, Col<const float>, Accessor<const float, 1, 12>, 12, 12>();
    // Here A is row-major with fixed strides: neighbouring rows of a column are 3 elements apart
    // and cannot be read as one contiguous run.
    CheckShapes<float, DestOp::Add, Col<float>, Accessor<const float, 3, 1>, Accessor<const float, 1, 3>, 1, 3>();
    CheckShapes<float, DestOp::Store, Row<float>, Accessor<const float, 6, 1>, Accessor<const float, 1, 6>, -1, 6>();
    // A leading dimension of 96 leaves room for the default limit of 40 on k, so no cap is given.
    CheckShapes<float, DestOp::Subtract, Col<float>, Col<const float>, Accessor<const float, 1, 96>, -1, -1>();
    CheckShapes<double, DestOp::Subtract, Col<double>, Col<const double>, Accessor<const double, 1, 6>, -1, -1, void, 6>();
    CheckShapes<double, DestOp::Subtract, Col<double>, Col<const double>, Col<const double>, 4>();
    CheckShapes<double, DestOp::Subtract, Col<double>, Col<const double>, Row<const double>, 6>();
}

// The orders that the summation rule tells apart, in exact numbers.
TEST(DenseProductAlongM, RoundingOrderExamples) {
    // 2^-23 is the spacing of floats just above 1 and 2^-24 half of it, so 1 + 2^-24 is a tie that
    // rounds back to 1.
    const float e23 = std::ldexp(1.0f, -23), e24 = std::ldexp(1.0f, -24), e12 = std::ldexp(1.0f, -12);
    // K = 8 at run time: the second group sums its two halves before the accumulator; fixed 8 chains
    const std::vector<float> a(8, 1.0f), b = {1, 0, 0, 0, e24, e24, 0, 0};
    float c = 0;
    DestinationAccessor<DestOp::Store, Col<float>> dest(Col<float>(&c, 1));
    details::DirectProductSimdAlongM<float>(dest, Col<const float>(a.data(), 1), Col<const float>(b.data(), 8),
                                            IntOrEmpty<-1>(1), IntOrEmpty<1>(), IntOrEmpty<-1>(8), Multiplier<void>());
    // The second group forms 2^-24 + 2^-24 = 2^-23 first, and adding that to 1 is exact. Adding
    // the two terms to 1 one after the other would leave 1.
    EXPECT_EQ(c, 1 + e23);
    auto rowDest = DestinationAccessor<DestOp::Subtract, Col<float>>(Col<float>(&c, 1));
    // The destination views c itself, so the old value is set here. The fixed K = 8 chains: 1 +
    // 2^-24 rounds to 1 twice, and 2 - 1 = 1. Groups would give 1 - 2^-23.
    c = 2;
    details::DirectProductSimdAlongM<float>(rowDest, Col<const float>(a.data(), 1), Col<const float>(b.data(), 8),
                                            IntOrEmpty<-1>(1), IntOrEmpty<-1>(1), IntOrEmpty<8>(), Multiplier<void>());
    EXPECT_EQ(c, 1.0f);
    // the group starts from the rounded second product: a = (1 + 2^-23, -1), b = (1 + 2^-23, 1 + 2^-22)
    const std::vector<float> a4 = {1 + e23, -1, 0, 0}, b4 = {1 + e23, 1 + 2 * e23, 0, 0};
    // The second product, -(1 + 2^-22), is exact, and the first, 1 + 2^-22 + 2^-46, is fused onto
    // it unrounded, leaving 2^-46. Starting from the first product would round the 2^-46 away and
    // give 0.
    details::DirectProductSimdAlongM<float>(dest, Col<const float>(a4.data(), 1), Col<const float>(b4.data(), 4),
                                            IntOrEmpty<-1>(1), IntOrEmpty<1>(), IntOrEmpty<-1>(4), Multiplier<void>());
    EXPECT_EQ(c, std::ldexp(1.0f, -46));
    // add with a factor into a column-major y: one rounding
    const float aa = 1 + e12, one = 1;
    // The sum is 1 + 2^-12 and so is the factor; their product 1 + 2^-11 + 2^-24 meets the old -1
    // before any rounding. Rounded on its own it would be 1 + 2^-11, and the result 2^-11.
    c = -1;
    auto add = DestinationAccessor<DestOp::Add, Col<float>>(Col<float>(&c, 1));
    details::DirectProductSimdAlongM<float>(add, Col<const float>(&aa, 1), Col<const float>(&one, 1), IntOrEmpty<-1>(1),
                                            IntOrEmpty<1>(), IntOrEmpty<-1>(1), Multiplier<float>{aa});
    EXPECT_EQ(c, 2 * e12 + e24);
}

// Store negated flips the sign of every sum, zeros included, in every row.
TEST(DenseProductAlongM, StoreNegatedOfZeroSumsIsNegativeZeroInEveryRow) {
    // A start value other than zero shows that each row is really written; 20 rows are 16 and a
    // remainder of 4.
    std::vector<float> y(20, 5.0f);
    const std::vector<float> a(20, 1.0f);
    DestinationAccessor<DestOp::StoreNegated, Col<float>> dest(Col<float>(y.data(), 20));
    // With K = 0 the sum is empty and equals +0, so no element of B is needed and its leading
    // dimension can be 0.
    details::DirectProductSimdAlongM<float>(dest, Col<const float>(a.data(), 20), Col<const float>(a.data(), 0),
                                            IntOrEmpty<-1>(20), IntOrEmpty<1>(), IntOrEmpty<-1>(0), Multiplier<void>());
    // Compared as bits because -0.0f == 0.0f holds.
    for (const float v : y) EXPECT_EQ(Bits(v), Bits(-0.0f));
}

// Kernels of every height called directly, from an unaligned first row: each row gets the bits
// of the same row computed by any other height.
template <typename T, int Rows>
void KernelRows(const std::vector<T>& a, int lda, const std::vector<T>& b, int K, int N, int rowStart, T* c, int ldc) {
    // The height comes from the template argument Rows. The run-time row count is passed as -7, so
    // a kernel that relied on it would not produce the expected rows. rowStart shifts A and C
    // together: row r of A goes into row r of C.
    DestinationAccessor<DestOp::Add, Col<T>> dest(Col<T>(c, ldc));
    details::DirectRowBlockProductSimdAlongM<Rows, T, decltype(dest)&, Col<const T>, Col<const T>, -1, -1, -1, void>(
        dest, Col<const T>(a.data(), lda), Col<const T>(b.data(), K), IntOrEmpty<-1>(-7), IntOrEmpty<-1>(N),
        IntOrEmpty<-1>(K), Multiplier<void>(), rowStart);
}

template <typename T, int... Heights>
void CheckSameRowsAtEveryHeight(std::integer_sequence<int, Heights...>) {
    // The tallest kernel starts at row 5 and ends at row 36, so with 40 rows there are untouched
    // rows on both sides to compare.
    constexpr int kRows = 40, kN = 3;
    for (const int K : {0, 1, 3, 4, 5, 7, 8, 13, 37}) {
        SCOPED_TRACE(testing::Message() << "K " << K);
        // std::max keeps the buffers non-empty at K = 0, where no term is read.
        const std::vector<T> a = SpreadValues<T>(size_t(kRows) * std::max(K, 1), 11);
        const std::vector<T> b = SpreadValues<T>(size_t(std::max(K, 1)) * kN, 12);
        const std::vector<T> c0 = SpreadValues<T>(size_t(kRows) * kN, 13);
        // one row at a time
        std::vector<T> single = c0;
        // The reference: each row is updated exactly once by the one-row kernel, on top of the old
        // values in c0.
        for (int r = 0; r < kRows; ++r) KernelRows<T, 1>(a, kRows, b, K, kN, r, single.data(), kRows);
        const auto check = [&](int height, int rowStart, const std::vector<T>& c) {
            for (int j = 0; j < kN; ++j)
                for (int r = 0; r < kRows; ++r) {
                    // Rows outside the block must still hold c0, so a kernel that writes past its
                    // height fails even if its own rows are right.
                    const bool inBlock = r >= rowStart && r < rowStart + height;
                    const T want = inBlock ? single[r + j * kRows] : c0[r + j * kRows];
                    ASSERT_EQ(Bits(c[r + j * kRows]), Bits(want)) << "height " << height << " row " << r;
                }
        };
        (
            [&] {
                // A fresh copy for each height, since the operation adds to C and a second run on
                // the same buffer would accumulate.
                std::vector<T> c = c0;
                KernelRows<T, Heights>(a, kRows, b, K, kN, 5, c.data(), kRows);
                check(Heights, 5, c);
            }(),
            ...);
        // the driver's remainder body at every height below 16
        for (int h = 1; h <= 15; ++h) {
            std::vector<T> c = c0;
            // Row 3 is reached by moving the pointers of A and C while the leading dimension stays
            // at kRows; the driver itself has no start row.
            DestinationAccessor<DestOp::Add, Col<T>> dest(Col<T>(c.data() + 3, kRows));
            details::DirectProductSimdAlongM<T>(dest, Col<const T>(a.data() + 3, kRows), Col<const T>(b.data(), K),
                                                IntOrEmpty<-1>(h), IntOrEmpty<-1>(kN), IntOrEmpty<-1>(K),
                                                Multiplier<void>());
            check(h, 3, c);
        }
    }
}

TEST(DenseProductAlongM, TheSameRowGivesTheSameBitsAtEveryHeight) {
    using Heights = std::integer_sequence<int, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 24, 32>;
    CheckSameRowsAtEveryHeight<float>(Heights());
    CheckSameRowsAtEveryHeight<double>(Heights());
}

// Columns of `rows` elements, each inside a page of its own between two pages that may not be
// touched; a column either ends its page or starts it.
template <typename T>
class GuardedColumns {
public:
    // Pages alternate between guard and data. Two columns take 2 x 2 + 1 = 5 pages, of which pages
    // 1 and 3 become accessible. A column must fit in one page.
    GuardedColumns(int rows, int cols, bool endOfPage) : _page(size_t(sysconf(_SC_PAGESIZE))), _cols(cols) {
        _bytes = (2 * size_t(cols) + 1) * _page;
        // Everything is mapped without access first, and the data pages are opened afterwards, so
        // a guard page exists on either side of each column.
        void* p = mmap(nullptr, _bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        _base = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
        // After a failed mapping _first stays null; callers test Ok() before they use the columns.
        if (!_base) return;
        for (int j = 0; j < cols; ++j) mprotect(_base + (2 * j + 1) * _page, _page, PROT_READ | PROT_WRITE);
        // At the page end the last element touches the next guard page: 5 floats in a 4096-byte
        // page start at byte 4076. This placement catches accesses past the column, the one at the
        // page start those before it.
        _first = reinterpret_cast<T*>(_base + _page + (endOfPage ? _page - rows * sizeof(T) : 0));
        const std::vector<T> values = SpreadValues<T>(size_t(rows) * cols, unsigned(rows + cols));
        for (int j = 0; j < cols; ++j)
            for (int i = 0; i < rows; ++i) _first[i + j * Stride()] = values[i + size_t(j) * rows];
    }
    ~GuardedColumns() {
        if (_base) munmap(_base, _bytes);
    }
    // The object owns its mapping; a copy would unmap the same range twice.
    GuardedColumns(const GuardedColumns&) = delete;
    GuardedColumns& operator=(const GuardedColumns&) = delete;

    bool Ok() const { return _base != nullptr; }
    // Two pages in elements, so each column lands on the next data page: 2048 floats with
    // 4096-byte pages. It serves as the leading dimension of the views.
    int Stride() const { return int(2 * _page / sizeof(T)); }
    T* Data() const { return _first; }
    T operator()(int i, int j) const { return _first[i + ptrdiff_t(j) * Stride()]; }

private:
    size_t _page, _bytes = 0;
    int _cols;
    char* _base = nullptr;
    T* _first = nullptr;
};

// C += A B with A, B and C each against guard pages; a touch outside the block faults.
template <typename T, int Rows>
void CheckGuarded(int K, bool endOfPage) {
    constexpr int kN = 2;
    SCOPED_TRACE(testing::Message() << "height " << Rows << " K " << K << (endOfPage ? " at page ends" : " at page starts"));
    // At K = 0 the operands still get one column or one row, as a page needs something to hold.
    GuardedColumns<T> a(Rows, std::max(K, 1), endOfPage), b(std::max(K, 1), kN, endOfPage), c(Rows, kN, endOfPage);
    ASSERT_TRUE(a.Ok() && b.Ok() && c.Ok());
    // Filled before the kernel runs, because c is updated in place. K is a run-time size, so the
    // emulation uses groups.
    std::vector<T> expected(static_cast<size_t>(Rows) * kN);
    for (int i = 0; i < Rows; ++i)
        for (int j = 0; j < kN; ++j)
            expected[i + j * Rows] =
                c(i, j) + EmulatedSum<T>([&](int k) { return a(i, k); }, [&](int k) { return b(k, j); }, K, false);
    DestinationAccessor<DestOp::Add, Col<T>> dest(Col<T>(c.Data(), c.Stride()));
    // An access into a guard page ends the process with a signal, not with a failed assertion; the
    // trace therefore may not be printed.
    details::DirectRowBlockProductSimdAlongM<Rows, T, decltype(dest)&, Col<const T>, Col<const T>, -1, -1, -1, void>(
        dest, Col<const T>(a.Data(), a.Stride()), Col<const T>(b.Data(), b.Stride()), IntOrEmpty<-1>(Rows),
        IntOrEmpty<-1>(kN), IntOrEmpty<-1>(K), Multiplier<void>(), 0);
    for (int i = 0; i < Rows; ++i)
        for (int j = 0; j < kN; ++j) ASSERT_EQ(Bits(c(i, j)), Bits(expected[i + j * Rows])) << i << "," << j;
}

template <typename T>
void CheckDriverGuarded(int rows, int K, bool endOfPage) {
    constexpr int kN = 2;
    SCOPED_TRACE(testing::Message() << "driver, " << rows << " rows, K " << K);
    GuardedColumns<T> a(rows, std::max(K, 1), endOfPage), b(std::max(K, 1), kN, endOfPage), c(rows, kN, endOfPage);
    ASSERT_TRUE(a.Ok() && b.Ok() && c.Ok());
    std::vector<T> expected(size_t(rows) * kN);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < kN; ++j)
            expected[i + j * rows] =
                c(i, j) - EmulatedSum<T>([&](int k) { return a(i, k); }, [&](int k) { return b(k, j); }, K, false);
    // Subtract here, where CheckGuarded adds, so the expected values above are c - sum.
    DestinationAccessor<DestOp::Subtract, Col<T>> dest(Col<T>(c.Data(), c.Stride()));
    details::DirectProductSimdAlongM<T>(dest, Col<const T>(a.Data(), a.Stride()), Col<const T>(b.Data(), b.Stride()),
                                        IntOrEmpty<-1>(rows), IntOrEmpty<-1>(kN), IntOrEmpty<-1>(K), Multiplier<void>());
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < kN; ++j) ASSERT_EQ(Bits(c(i, j)), Bits(expected[i + j * rows])) << i << "," << j;
}

template <typename T, int... Heights>
void CheckGuardedHeights(std::integer_sequence<int, Heights...>) {
    // K covers an empty sum, remainders of 1 and 3 alone, one whole group, a group with 2 more
    // terms and two groups with 1 more.
    for (const bool endOfPage : {true, false})
        for (const int K : {0, 1, 3, 4, 6, 9}) {
            (CheckGuarded<T, Heights>(K, endOfPage), ...);
            // Run-time heights up to 50 make the driver split the rows into blocks and a
            // remainder, each of which has to stay inside its page.
            for (int rows = 1; rows <= 50; ++rows) CheckDriverGuarded<T>(rows, K, endOfPage);
        }
}

TEST(DenseProductAlongM, NoByteOutsideTheBlockIsTouched) {
    using Heights = std::integer_sequence<int, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 24, 32>;
    CheckGuardedHeights<float>(Heights());
    CheckGuardedHeights<double>(Heights());
}

// Offsets past 2^31 elements: columns 2^28 elements apart in a reserved, mostly untouched arena.
template <typename T>
void CheckLongStrides() {
    // Nine columns are the fewest that pass the int range: the last one starts at 8 x 2^28 = 2^31,
    // one more than the largest int.
    constexpr int kM = 40, kN = 9, kK = 9;
    constexpr ptrdiff_t kLd = ptrdiff_t(1) << 28;
    // About 9 GiB of addresses for float and 18 GiB for double; the pages that are written get
    // memory, the rest is merely reserved.
    const size_t bytes = size_t(kLd) * kK * sizeof(T) + 4096;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) GTEST_SKIP() << "no address space for the arena";
    T* arena = static_cast<T*>(p);
    // A in rows 0 .. 39 of each column, C in rows 64 .. 103; B small and ordinary
    T* a = arena;
    // C shares the columns of A but starts 64 rows down, so the two interleave in memory without a
    // common element.
    T* c = arena + 64;
    // The first half fills A, the second half C. One loop can fill both because kN equals kK.
    const std::vector<T> values = SpreadValues<T>(size_t(kM) * kK * 2, 21);
    for (int k = 0; k < kK; ++k)
        for (int i = 0; i < kM; ++i) {
            a[i + k * kLd] = values[i + k * kM];
            c[i + k * kLd] = values[kM * kK + i + k * kM];
        }
    const std::vector<T> b = SpreadValues<T>(size_t(kK) * kN, 22);
    std::vector<T> expected(size_t(kM) * kN);
    for (int i = 0; i < kM; ++i)
        for (int j = 0; j < kN; ++j)
            expected[i + j * kM] = c[i + j * kLd] - EmulatedSum<T>([&](int k) { return a[i + k * kLd]; },
                                                                   [&](int k) { return b[k + j * kK]; }, kK, false);
    // The leading dimension itself fits an int; its product with a column index does not, which is
    // what the driver has to widen.
    DestinationAccessor<DestOp::Subtract, Col<T>> dest(Col<T>(c, int(kLd)));
    details::DirectProductSimdAlongM<T>(dest, Col<const T>(a, int(kLd)), Col<const T>(b.data(), kK),
                                        IntOrEmpty<-1>(kM), IntOrEmpty<-1>(kN), IntOrEmpty<-1>(kK), Multiplier<void>());
    for (int i = 0; i < kM; ++i)
        for (int j = 0; j < kN; ++j) EXPECT_EQ(Bits(c[i + j * kLd]), Bits(expected[i + j * kM])) << i << "," << j;
    munmap(p, bytes);
}

TEST(DenseProductAlongM, OffsetsPastTwoToTheThirtyOneElements) {
    CheckLongStrides<float>();
    CheckLongStrides<double>();
}

// The driver's preconditions are reported in builds with the internal checks.
TEST(DenseProductAlongM, BrokenPreconditionsAreReported) {
#if TAVIK_ENABLE_CHECKS
    std::vector<float> storage(64, 1.0f);
    // The capture lives for one call, so each expectation sees the messages of its own product.
    const auto messages = [&](auto call) {
        test::AssertCapture capture;
        call();
        return capture.Messages();
    };
    // the destination over the left operand
    EXPECT_EQ(messages([&] {
                  // C covers elements 4 to 9 and 12 to 17, A covers 0 to 5 and 8 to 13. B starts
                  // at 40, clear of both, so the left operand alone is named.
                  DestinationAccessor<DestOp::Store, Col<float>> dest(Col<float>(storage.data() + 4, 8));
                  details::DirectProductSimdAlongM<float>(dest, Col<const float>(storage.data(), 8),
                                                          Col<const float>(storage.data() + 40, 2), IntOrEmpty<-1>(6),
                                                          IntOrEmpty<-1>(2), IntOrEmpty<-1>(2), Multiplier<void>());
              }),
              std::vector<std::string>{"the destination of a product overlaps its left operand"});
    // K above the fixed leading dimension 3 of B
    EXPECT_EQ(messages([&] {
                  // The three operands lie apart in storage, so the single message expected is the
                  // one about K: with 4 rows and leading dimension 3, the last element of a column
                  // of B is the first of the next.
                  DestinationAccessor<DestOp::Store, Col<float>> dest(Col<float>(storage.data(), 4));
                  details::DirectProductSimdAlongM<float>(dest, Col<const float>(storage.data() + 20, 4),
                                                          Accessor<const float, 1, 3>(storage.data() + 40),
                                                          IntOrEmpty<-1>(4), IntOrEmpty<3>(), IntOrEmpty<-1>(4),
                                                          Multiplier<void>());
              }),
              std::vector<std::string>{"inner size 4 above the leading dimension 3 of B"});
    // more rows than the walk allows (no column, so nothing is touched)
    EXPECT_EQ(messages([&] {
                  // 2147483616 is 2^31 - 32, one above the accepted limit. With N = 0 the product
                  // is empty, so the shared pointer does not count as an overlap.
                  DestinationAccessor<DestOp::Store, Col<float>> dest(Col<float>(storage.data(), 4));
                  details::DirectProductSimdAlongM<float>(dest, Col<const float>(storage.data(), 4),
                                                          Col<const float>(storage.data(), 4), IntOrEmpty<-1>(2147483616),
                                                          IntOrEmpty<-1>(0), IntOrEmpty<-1>(1), Multiplier<void>());
              }),
              std::vector<std::string>{"row count 2147483616 above 2147483615"});
    // rows and columns of one matrix that share no element: the rank-one step of an LU
    EXPECT_TRUE(messages([&] {
                    // C = F(1:5, 1:5), A = F(1:5, 0), B = F(0, 1:5) of a 6 x 6 F
                    DestinationAccessor<DestOp::Subtract, Col<float>> dest(Col<float>(storage.data() + 7, 6));
                    // C starts at element 7 and B uses 6, 12, 18, 24 and 30, the gaps between the
                    // columns of C. Their address ranges intersect, yet no message may appear, so
                    // comparing ranges alone would not be enough.
                    details::DirectProductSimdAlongM<float>(dest, Col<const float>(storage.data() + 1, 6),
                                                            Col<const float>(storage.data() + 6, 6), IntOrEmpty<-1>(5),
                                                            IntOrEmpty<-1>(5), IntOrEmpty<-1>(1), Multiplier<void>());
                }).empty());
#else
    // Without the checks there is no message to capture, so the test is marked as skipped instead
    // of passing empty.
    GTEST_SKIP() << "built without the internal checks";
#endif
}

}  // namespace dense_product_along_m_test

}  // namespace tavik
