// The dense L U factorization, solves, inverse and determinant against Eigen in double precision.
#include "linear_algebra/factorization_test_support.h"
#include "support/counting_allocator.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/lu.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tavik::test {
namespace lu_test {

constexpr const char* kOverflow =
    "Determinant overflow. Please use LU::Determinant instead of LU::ScalarDeterminant to get a mantissa-exponent "
    "representation without overflow.\n";
constexpr const char* kLuHeader = "tavik_core/include/tavik_core/linear_algebra/lu.h";

template <typename T, int P, int Q>
using Factorization = LU<T, -1, -1, PermuteAlg::None, P, Q>;

const std::vector<int> kSizes = {0, 1, 3, 7, 8, 9, 23, 24, 25, 39, 40, 47, 48, 49, 100};

enum class Kind { Spd, NonSymmetric };

// Matrices that need no row exchange: R R^T / n + I, or a non-symmetric strictly diagonally
// dominant one with diagonal signs + - + + - ... (elimination keeps the dominance, growth below 2).
EigenMatrix<double> MakeMatrix(Kind kind, int n, uint32_t seed) {
    const EigenMatrix<double> R = Random<double>(n, n, seed);
    if (kind == Kind::Spd) return R * R.transpose() / std::max(n, 1) + EigenMatrix<double>::Identity(n, n);
    EigenMatrix<double> S = R;
    for (int i = 0; i < n; ++i) S(i, i) = (i % 3 == 1 ? -1.0 : 1.0) * (n + 1);
    return S;
}

// L (unit lower) and U of the factor layout, in double; the diagonal of U from the reciprocals.
template <typename F>
void ReadFactors(const F& lu, EigenMatrix<double>& L, EigenMatrix<double>& U) {
    const int n = lu.Order();
    L = EigenMatrix<double>::Identity(n, n);
    U = EigenMatrix<double>::Zero(n, n);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < j; ++i) U(i, j) = double(lu.Factors()(i, j));
        U(j, j) = 1.0 / double(lu.Factors()(j, j));
        for (int i = j + 1; i < n; ++i) L(i, j) = double(lu.Factors()(i, j));
    }
}

template <typename T, int P, int Q>
struct Instance {
    using Scalar = std::remove_const_t<T>;
    using Type = Factorization<T, P, Q>;
};
template <typename F>
class LUTest : public ::testing::Test {};
using Instances = ::testing::Types<Instance<float, 24, 6>, Instance<float, 8, 8>, Instance<const float, 24, 6>,
                                   Instance<double, 24, 6>>;
TYPED_TEST_SUITE(LUTest, Instances);

// L U reproduces A entry by entry within the backward-error bound of Gaussian elimination,
// |L U - A| <= c (n + 3) eps |L| |U| (Higham, Accuracy and Stability, 9.3; +3 for the stored
// reciprocal pivots).
TYPED_TEST(LUTest, FactorsReproduceTheMatrix) {
    using T = typename TypeParam::Scalar;
    for (Kind kind : {Kind::Spd, Kind::NonSymmetric}) {
        for (int n : kSizes) {
            SCOPED_TRACE(::testing::Message() << "n = " << n << (kind == Kind::Spd ? " SPD" : " non-symmetric"));
            const EigenMatrix<double> A = Rounded<T>(MakeMatrix(kind, n, 5 + n));
            int status = -1;
            const typename TypeParam::Type lu(ToDense<T>(A), status);
            EXPECT_EQ(status, 0);
            EXPECT_EQ(lu.Status(), 0);
            EigenMatrix<double> L, U;
            ReadFactors(lu, L, U);
            const EigenMatrix<double> bound = 3.0 * (n + 3) * kEps<T> * (L.cwiseAbs() * U.cwiseAbs());
            const EigenMatrix<double> error = (L * U - A).cwiseAbs();
            EXPECT_TRUE((error.array() <= bound.array()).all()) << "largest error " << error.maxCoeff();
        }
    }
}

// A row-major source gives the factors of its column-major copy, bit for bit.
TYPED_TEST(LUTest, RowMajorSourceGivesTheSameFactors) {
    using T = typename TypeParam::Scalar;
    const EigenMatrix<double> A = MakeMatrix(Kind::NonSymmetric, 30, 2);
    const typename TypeParam::Type fromColumns(ToDense<T>(A)), fromRows(Owning<RowDense<T>>(A.cast<T>()));
    EXPECT_EQ(ToEigen(fromColumns.Factors()), ToEigen(fromRows.Factors()));
}

// The inverse inverts A within kappa times the backward error.
TYPED_TEST(LUTest, InverseInvertsA) {
    using T = typename TypeParam::Scalar;
    for (int n : kSizes) {
        SCOPED_TRACE(::testing::Message() << "n = " << n);
        const EigenMatrix<double> A = Rounded<T>(MakeMatrix(Kind::NonSymmetric, n, 8 + n));
        const typename TypeParam::Type lu(ToDense<T>(A));
        RowDense<T> X;
        X.Resize(n, n);
        X.Fill(T(9));
        lu.Inverse(X);
        const double tolerance = 4.0 * (n + 3) * kEps<T> * Condition(A);
        EXPECT_LE(MaxDiff(A * ToDouble(X), EigenMatrix<double>::Identity(n, n)), tolerance);
        if (n > 0) {
            EXPECT_LE(MaxDiff(ToDouble(X), A.inverse()), tolerance * A.inverse().cwiseAbs().maxCoeff());
        }
    }
}

// Vector solves (view and owning) and matrix solves of 1 to 30 right-hand sides match Eigen's
// double-precision solution; one right-hand side in a matrix gives the vector solve's result.
TEST(LUSolve, MatchesEigen) {
    for (Kind kind : {Kind::Spd, Kind::NonSymmetric}) {
        for (int n : kSizes) {
            SCOPED_TRACE(::testing::Message() << "n = " << n << (kind == Kind::Spd ? " SPD" : " non-symmetric"));
            const EigenMatrix<double> A = Rounded<float>(MakeMatrix(kind, n, 21 + n));
            const Factorization<float, 24, 6> lu(ToDense<float>(A));
            const double tolerance = 4.0 * (n + 3) * kEps<float> * Condition(A);
            for (int m : {1, 5, 6, 30}) {
                const EigenMatrix<double> B = Rounded<float>(Random<double>(n, m, 3 * n + m));
                Dense<float> X = Owning<Dense<float>>(B.cast<float>());
                lu.LeftSolveInPlace(X);
                const EigenMatrix<double> expected = A.partialPivLu().solve(B);
                const double scale = std::max(1.0, n > 0 ? expected.cwiseAbs().maxCoeff() : 0.0);
                EXPECT_LE(MaxDiff(ToDouble(X), expected), tolerance * scale) << "m = " << m;
                if (m == 1) {
                    Vec<float> owned = Owning<Vec<float>>(B.cast<float>());
                    Vec<float> viewed = owned;
                    Matrix<float, -1, 1, Direction::ColMajor, Ownership::View, 0> view(viewed.data(), n);
                    lu.LeftSolveInPlace(owned);
                    lu.LeftSolveInPlace(view);
                    EXPECT_EQ(ToEigen(owned), ToEigen(viewed));
                    EXPECT_LE(MaxDiff(ToDouble(owned), ToDouble(X)), tolerance * scale);
                }
            }
        }
    }
}

// No right-hand sides: nothing changes.
TEST(LUSolve, NoRightHandSides) {
    const Factorization<float, 24, 6> lu(Dense<float>{{2, 1}, {1, 3}});
    Dense<float> B;
    B.Resize(2, 0);
    lu.LeftSolveInPlace(B);
    EXPECT_EQ(B.Cols(), 0);
}

// The layout after a zero first pivot: it stays 0, the entry below it undivided, the row to its
// right untouched; the solve gives 0 in that component.
TEST(LUZeroPivot, LeavesItsColumnAndReportsFailure) {
    int status = -1;
    const Factorization<float, 24, 6> lu(Dense<float>{{0, 1}, {1, 1}}, status);
    EXPECT_EQ(ToEigen(lu.Factors()), (Eigen::Matrix2f() << 0, 1, 1, 1).finished());
    EXPECT_EQ(status, 1);
    EXPECT_EQ(lu.Status(), 1);

    // a diagonal with one zero: that component of the solution is 0
    Dense<float> D{{2, 0, 0}, {0, 0, 0}, {0, 0, 4}};
    const Factorization<float, 24, 6> diagonal(D);
    EXPECT_EQ(diagonal.Status(), 1);
    Vec<float> x{{1}, {1}, {1}};
    diagonal.LeftSolveInPlace(x);
    EXPECT_EQ(ToEigen(x), Eigen::Vector3f(0.5f, 0.0f, 0.25f));
}

// A zero pivot in the first column of a whole panel with a trailing matrix: that column of L is
// zero below the panel, while the entries below the pivot inside the panel keep their values.
TEST(LUZeroPivot, FirstColumnOfAFullPanel) {
    const int n = 30;
    EigenMatrix<double> A = MakeMatrix(Kind::NonSymmetric, n, 4);
    A(0, 0) = 0.0;
    const Factorization<double, 24, 6> lu(ToDense<double>(A));
    EXPECT_EQ(lu.Status(), 1);
    EXPECT_EQ(lu.Factors()(0, 0), 0.0);
    for (int i = 1; i < 24; ++i) EXPECT_EQ(lu.Factors()(i, 0), A(i, 0)) << i;
    for (int i = 24; i < n; ++i) EXPECT_EQ(lu.Factors()(i, 0), 0.0) << i;
}

// A stored reciprocal pivot that is zero or not finite makes the status nonzero: a NaN pivot, an
// infinite one (reciprocal 0) and one so small that its reciprocal overflows.
TEST(LUStatus, NonFiniteReciprocalsFail) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    for (float pivot : {nan, inf, 1e-39f, 0.0f}) {
        int status = -1;
        const Factorization<float, 8, 8> lu(Dense<float>{{1, 0}, {0, pivot}}, status);
        EXPECT_EQ(status, 1) << "pivot " << pivot;
    }
    // a pivot that only elimination makes zero: 4 - 2 x 2
    const Factorization<double, 24, 6> eliminated(Dense<double>{{1, 2}, {2, 4}});
    EXPECT_EQ(eliminated.Status(), 1);
}

// The mantissa-exponent determinant never overflows; the scalar one warns once per call when it
// is not finite, from the header, and returns the value anyway.
TEST(LUDeterminant, Diagonal1e10OfSize40) {
    Dense<float> A;
    A.Resize(40, 40);
    A.SetZero();
    for (int i = 0; i < 40; ++i) A(i, i) = 1e10f;
    const Factorization<float, 24, 6> lu(A);
    const MantissaExponent<float> det = lu.Determinant();
    EXPECT_GE(std::abs(det.mantissa), 0.5f);
    EXPECT_LT(std::abs(det.mantissa), 1.0f);
    // log2(1e400) = 400 log2(10); forty reciprocals and their products rounded in float
    EXPECT_NEAR(det.exponent + std::log2(double(det.mantissa)), 400.0 * std::log2(10.0), 1e-4);

    LogCapture log;
    EXPECT_EQ(lu.ScalarDeterminant(), std::numeric_limits<float>::infinity());
    const std::vector<LogLine> lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].channel, LogChannel::Warning);
    EXPECT_EQ(lines[0].text, kOverflow);
    EXPECT_EQ(lines[0].file, kLuHeader);
}

TEST(LUDeterminant, EdgeCases) {
    LogCapture log;
    const Factorization<double, 24, 6> empty(Dense<double>{});
    EXPECT_EQ(empty.Determinant().mantissa, 0.5);
    EXPECT_EQ(empty.Determinant().exponent, 1);
    EXPECT_EQ(empty.ScalarDeterminant(), 1.0);
    const Factorization<double, 24, 6> single(Dense<double>{{-3}});
    EXPECT_NEAR(single.ScalarDeterminant(), -3.0, 1e-15);
    const Factorization<float, 24, 6> singular(Dense<float>{{2, 0, 0}, {0, 0, 0}, {0, 0, 4}});
    EXPECT_EQ(singular.Determinant().mantissa, 0.0f);
    EXPECT_EQ(singular.Determinant().exponent, 0);
    EXPECT_EQ(singular.ScalarDeterminant(), 0.0f);
    EXPECT_TRUE(log.Lines().empty());

    // a NaN on the diagonal: the warning and NaN
    const Factorization<float, 24, 6> withNaN(Dense<float>{{1, 0}, {0, std::numeric_limits<float>::quiet_NaN()}});
    EXPECT_TRUE(std::isnan(withNaN.ScalarDeterminant()));
    EXPECT_EQ(log.Texts(LogChannel::Warning), std::vector<std::string>{kOverflow});

    // with the Warning channel off nothing is logged
    EnableLogChannel(LogChannel::Warning, false);
    EXPECT_TRUE(std::isnan(withNaN.ScalarDeterminant()));
    EnableLogChannel(LogChannel::Warning, true);
    EXPECT_EQ(log.Texts(LogChannel::Warning).size(), 1u);
}

// The determinant matches Eigen's for random matrices of every block path, float and read-only
// float within the rounding of n reciprocals and products.
TEST(LUDeterminant, MatchesEigen) {
    for (int n : kSizes) {
        const EigenMatrix<double> A = MakeMatrix(Kind::NonSymmetric, n, 13 + n) / (n + 1);
        const double expected = A.determinant();
        const Factorization<double, 24, 6> lu(ToDense<double>(A));
        EXPECT_NEAR(lu.ScalarDeterminant() / expected, 1.0, 4.0 * (n + 3) * kEps<double> * Condition(A)) << "n = " << n;
        const EigenMatrix<double> Af = Rounded<float>(A);
        const Dense<float> given = ToDense<float>(Af);
        const Matrix<const float, -1, -1, Direction::ColMajor, Ownership::View, 0> view(given.data(), n, n);
        const Factorization<const float, 24, 6> readOnly(view);
        EXPECT_NEAR(readOnly.ScalarDeterminant() / Af.determinant(), 1.0, 4.0 * (n + 3) * kEps<float> * Condition(Af))
            << "n = " << n;
    }
}

// The factor copy lives on the allocator of an owning column-major source.
TEST(LUStorage, CopyLivesOnTheSourceAllocator) {
    CountingAllocator allocator;
    const Dense<double> given(ToDense<double>(MakeMatrix(Kind::Spd, 12, 1)), &allocator);
    allocator.ClearCalls();
    {
        const Factorization<double, 24, 6> lu(given);
        EXPECT_EQ(lu.Factors().GetAllocator(), &allocator);
    }
    EXPECT_EQ(allocator.Calls(), (std::vector<AllocatorCall>{Alloc(12 * 12 * 8, 8), Dealloc(12 * 12 * 8, 8)}));
}

}  // namespace lu_test
}  // namespace tavik::test
