#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/dense_product.h>
// every layout and operation of the templates, beyond the instances the library compiles
#include <tavik_core/linear_algebra/dense_product_along_k_inl.h>
#include <tavik_core/linear_algebra/dense_product_along_m_inl.h>
#include <tavik_core/linear_algebra/dense_product_large_inl.h>

#include <cmath>
#include <type_traits>
#include <vector>

#include "linear_algebra/matrix_test_support.h"

namespace tavik {
namespace dense_product_test {

using details::Accessor;
using details::DestinationAccessor;
using details::DestOp;
using details::IntOrEmpty;
using details::Multiplier;
using test::Direction;

// An operand of M x K (or K x N) values stored in `dir` with leading dimension inner + 2, read
// through the accessor type of that layout.
template <typename T, Direction D>
struct Operand {
    using Acc = std::conditional_t<D == Direction::ColMajor, Accessor<const T, 1, -1>, Accessor<const T, -1, 1>>;
    test::Backing<T> backing;
    Operand(const test::EigenMatrix<T>& values)
        : backing(int(values.rows()), int(values.cols()),
                  int(D == Direction::ColMajor ? values.rows() : values.cols()) + 2, D) {
        for (int i = 0; i < values.rows(); ++i)
            for (int j = 0; j < values.cols(); ++j) Writable()(i, j) = values(i, j);
    }
    auto Writable() {
        using W = std::conditional_t<D == Direction::ColMajor, Accessor<T, 1, -1>, Accessor<T, -1, 1>>;
        return W(backing.values.data(), backing.ld);
    }
    Acc Read() const { return Acc(backing.values.data(), backing.ld); }
};

double Tolerance(bool isFloat, int K) { return (isFloat ? 1e-6 : 1e-14) * 4 * (K + 1); }

// The four operations with a factor applied to the product, in double precision.
double Expected(DestOp op, double d, double product, double factor) {
    switch (op) {
        case DestOp::Add: return d + factor * product;
        case DestOp::Store: return factor * product;
        case DestOp::Subtract: return d - factor * product;
        default: return -factor * product;
    }
}

// Checks every element of the result C of M x N against C0 (op)= factor x A x B, computed in
// double precision, and that nothing outside C's elements was written. Not a template: the
// reference and the checks are compiled once rather than once per layout, operation and driver.
void CheckAgainstReference(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b, const Eigen::MatrixXd& c0,
                           const Eigen::MatrixXd& result, DestOp op, double factor, double tolerance,
                           int touchedGaps) {
    // a coefficient-wise reference: eigen's blocked product would be the costliest code here to compile
    const Eigen::MatrixXd product = a.lazyProduct(b);
    for (int i = 0; i < result.rows(); ++i)
        for (int j = 0; j < result.cols(); ++j)
            EXPECT_NEAR(result(i, j), Expected(op, c0(i, j), product(i, j), factor), tolerance) << i << "," << j;
    EXPECT_EQ(touchedGaps, 0);
}

// C's M x N elements in double precision.
template <typename Acc>
Eigen::MatrixXd Result(const Acc& c, int M, int N) {
    Eigen::MatrixXd result(M, N);
    for (int i = 0; i < M; ++i)
        for (int j = 0; j < N; ++j) result(i, j) = double(c(i, j));
    return result;
}

// Runs `driver` on C (op)= [s x] A x B for the layouts DC, DA, DB and checks C against Eigen.
template <typename T, Direction DC, Direction DA, Direction DB, DestOp Op, typename MulT, typename Driver>
void CheckProduct(Driver driver, int M, int N, int K) {
    SCOPED_TRACE(testing::Message() << M << " x " << N << " x " << K << ", layouts " << int(DC) << int(DA) << int(DB)
                                    << ", op " << int(Op) << (std::is_void_v<MulT> ? "" : ", scaled"));
    const auto a = test::Random<T>(M, K, 1);
    const auto b = test::Random<T>(K, N, 2);
    const auto c0 = test::Random<T>(M, N, 3);
    Operand<T, DA> lhs(a);
    Operand<T, DB> rhs(b);
    Operand<T, DC> dest(c0);
    Multiplier<MulT> mul{};
    double factor = 1;
    if constexpr (!std::is_void_v<MulT>) {
        mul.value = MulT(-1.5);
        factor = -1.5;
    }
    auto to = DestinationAccessor<Op, decltype(dest.Writable())>(dest.Writable());
    driver(to, lhs.Read(), rhs.Read(), M, N, K, mul);
    CheckAgainstReference(a.template cast<double>(), b.template cast<double>(), c0.template cast<double>(),
                          Result(to, M, N), Op, factor, Tolerance(std::is_same_v<T, float>, K),
                          dest.backing.TouchedGaps());
}

struct Size {
    int M, N, K;
};
const Size kSizes[] = {{0, 5, 3},  {5, 0, 3},   {4, 5, 0},   {1, 1, 1},    {3, 4, 5},    {7, 3, 33},
                       {15, 7, 32}, {16, 6, 16}, {16, 6, 15}, {17, 13, 19}, {33, 7, 40}, {40, 20, 9},
                       {9, 11, 250}, {25, 8, 17}};

template <typename T, typename Driver>
void AllLayouts(Driver driver, const Size& s) {
    constexpr Direction C = Direction::ColMajor, R = Direction::RowMajor;
    CheckProduct<T, C, C, C, DestOp::Store, void>(driver, s.M, s.N, s.K);
    CheckProduct<T, C, C, R, DestOp::Store, void>(driver, s.M, s.N, s.K);
    CheckProduct<T, C, R, C, DestOp::Store, void>(driver, s.M, s.N, s.K);
    CheckProduct<T, C, R, R, DestOp::Store, void>(driver, s.M, s.N, s.K);
    CheckProduct<T, R, C, C, DestOp::Store, void>(driver, s.M, s.N, s.K);
    CheckProduct<T, R, C, R, DestOp::Store, void>(driver, s.M, s.N, s.K);
    CheckProduct<T, R, R, C, DestOp::Store, void>(driver, s.M, s.N, s.K);
    CheckProduct<T, R, R, R, DestOp::Store, void>(driver, s.M, s.N, s.K);
}

template <typename T, typename Driver>
void AllOperations(Driver driver, const Size& s) {
    constexpr Direction C = Direction::ColMajor, R = Direction::RowMajor;
    CheckProduct<T, C, C, R, DestOp::Add, void>(driver, s.M, s.N, s.K);
    CheckProduct<T, C, C, R, DestOp::Subtract, void>(driver, s.M, s.N, s.K);
    CheckProduct<T, C, C, R, DestOp::StoreNegated, void>(driver, s.M, s.N, s.K);
    CheckProduct<T, R, R, C, DestOp::Add, T>(driver, s.M, s.N, s.K);
    CheckProduct<T, R, R, C, DestOp::Store, T>(driver, s.M, s.N, s.K);
    CheckProduct<T, R, R, C, DestOp::Subtract, double>(driver, s.M, s.N, s.K);
    CheckProduct<T, C, R, R, DestOp::StoreNegated, T>(driver, s.M, s.N, s.K);
}

// The drivers under one calling convention.
struct ViaDoProduct {
    template <typename Dest, typename L, typename R, typename Mul>
    void operator()(Dest& d, const L& l, const R& r, int m, int n, int k, Mul mul) const {
        details::DoProduct<typename Dest::ValueType>(d, l, r, IntOrEmpty<-1>(m), IntOrEmpty<-1>(n), IntOrEmpty<-1>(k), mul);
    }
};
struct ViaAlongM {
    template <typename Dest, typename L, typename R, typename Mul>
    void operator()(Dest& d, const L& l, const R& r, int m, int n, int k, Mul mul) const {
        details::DirectProductSimdAlongM<typename Dest::ValueType>(d, l, r, IntOrEmpty<-1>(m), IntOrEmpty<-1>(n),
                                                                   IntOrEmpty<-1>(k), mul);
    }
};
struct ViaAlongK {
    template <typename Dest, typename L, typename R, typename Mul>
    void operator()(Dest& d, const L& l, const R& r, int m, int n, int k, Mul mul) const {
        details::DirectProductSimdAlongK<typename Dest::ValueType>(d, l, r, IntOrEmpty<-1>(m), IntOrEmpty<-1>(n),
                                                                   IntOrEmpty<-1>(k), mul);
    }
};
struct ViaLarge {
    template <typename Dest, typename L, typename R, typename Mul>
    void operator()(Dest& d, const L& l, const R& r, int m, int n, int k, Mul mul) const {
        details::LargeProductPostTranspose<typename Dest::ValueType>(d, l, r, IntOrEmpty<-1>(m), IntOrEmpty<-1>(n),
                                                                     IntOrEmpty<-1>(k), mul);
    }
};

template <typename Driver>
void CheckDriver() {
    for (const Size& s : kSizes) {
        AllLayouts<float>(Driver(), s);
        AllLayouts<double>(Driver(), s);
        AllOperations<float>(Driver(), s);
        AllOperations<double>(Driver(), s);
    }
}

TEST(DenseProduct, DispatchOverEveryLayoutOperationAndSize) { CheckDriver<ViaDoProduct>(); }
TEST(DenseProduct, AlongMOverEveryLayoutOperationAndSize) { CheckDriver<ViaAlongM>(); }
TEST(DenseProduct, AlongKOverEveryLayoutOperationAndSize) { CheckDriver<ViaAlongK>(); }
TEST(DenseProduct, LargeProductOverEveryLayoutOperationAndSize) { CheckDriver<ViaLarge>(); }

// The large product sums each element as one fused chain over increasing k, so it matches a
// scalar fma chain exactly; panels of 16 and 8 rows (float), 8 and 4 (double), full and partial
// slices of 6 columns, K beyond the inline scratch, and whole row blocks read in place (at most 24
// columns) or packed (25).
template <typename T>
void CheckLargeProductIsAnFmaChain(int M, int N, int K) {
    SCOPED_TRACE(testing::Message() << M << " x " << N << " x " << K);
    const auto a = test::Random<T>(M, K, 4);
    const auto b = test::Random<T>(K, N, 5);
    test::EigenMatrix<T> c = test::EigenMatrix<T>::Zero(M, N);
    auto to = DestinationAccessor<DestOp::Store, Accessor<T, 1, -1>>(Accessor<T, 1, -1>(c.data(), M));
    details::LargeProductPostTranspose<T>(to, Accessor<const T, 1, -1>(a.data(), M), Accessor<const T, 1, -1>(b.data(), K),
                                          IntOrEmpty<-1>(M), IntOrEmpty<-1>(N), IntOrEmpty<-1>(K), Multiplier<void>());
    for (int i = 0; i < M; ++i)
        for (int j = 0; j < N; ++j) {
            T sum = 0;
            for (int k = 0; k < K; ++k) sum = std::fma(a(i, k), b(k, j), sum);
            ASSERT_EQ(c(i, j), sum) << i << "," << j;
        }
}

TEST(DenseProduct, LargeProductIsOneFusedChainPerElement) {
    for (const Size& s : {Size{16, 6, 16}, Size{37, 13, 20}, Size{21, 5, 300}, Size{8, 12, 17}, Size{3, 7, 2},
                          Size{40, 24, 30}, Size{40, 25, 19}}) {
        CheckLargeProductIsAnFmaChain<float>(s.M, s.N, s.K);
        CheckLargeProductIsAnFmaChain<double>(s.M, s.N, s.K);
    }
}

// DirectProduct with its fixed row counts of 1 and 24, all operands row-major.
template <typename T, int kM, DestOp Op>
void CheckDirectProduct(int N, int K) {
    SCOPED_TRACE(testing::Message() << kM << " x " << N << " x " << K);
    const auto a = test::Random<T>(kM, K, 6);
    const auto b = test::Random<T>(K, N, 7);
    const auto c0 = test::Random<T>(kM, N, 8);
    Operand<T, Direction::RowMajor> lhs(a), rhs(b), dest(c0);
    auto to = DestinationAccessor<Op, decltype(dest.Writable())>(dest.Writable());
    details::DirectProduct<T>(to, lhs.Read(), rhs.Read(), IntOrEmpty<kM>(), IntOrEmpty<-1>(N), IntOrEmpty<-1>(K),
                              Multiplier<void>());
    CheckAgainstReference(a.template cast<double>(), b.template cast<double>(), c0.template cast<double>(),
                          Result(to, kM, N), Op, 1.0, Tolerance(std::is_same_v<T, float>, K),
                          dest.backing.TouchedGaps());
}

TEST(DenseProduct, DirectProductForOneRowAndTwentyFourRows) {
    for (const auto& [N, K] : {std::pair{7, 32}, std::pair{8, 32}, std::pair{0, 40}, std::pair{3, 37}, std::pair{5, 3}}) {
        CheckDirectProduct<float, 1, DestOp::Store>(N, K);
        CheckDirectProduct<float, 1, DestOp::Subtract>(N, K);
        CheckDirectProduct<float, 24, DestOp::Subtract>(N, K);
        CheckDirectProduct<double, 24, DestOp::Subtract>(N, K);
    }
}

TEST(DenseProduct, FixedSizesReachTheDrivers) {
    // K fixed at 3 (a product through a 3 x 3 block) and M fixed at 4
    const auto a = test::Random<float>(4, 3, 9);
    const auto b = test::Random<float>(3, 10, 10);
    test::EigenMatrix<float> c = test::EigenMatrix<float>::Zero(4, 10);
    auto to = DestinationAccessor<DestOp::Store, Accessor<float, 1, 4>>(Accessor<float, 1, 4>(c.data()));
    details::DoProduct<float>(to, Accessor<const float, 1, 4>(a.data()), Accessor<const float, 1, 3>(b.data()),
                              IntOrEmpty<4>(), IntOrEmpty<-1>(10), IntOrEmpty<3>(), Multiplier<void>());
    const test::EigenMatrix<float> product = a.lazyProduct(b);
    EXPECT_LT(test::MaxDiff(c, product), 1e-6);
}

}  // namespace dense_product_test
}  // namespace tavik
