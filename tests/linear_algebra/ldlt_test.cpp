// The dense L D L^T factorization, solve and inverse against Eigen in double precision.
#include "linear_algebra/factorization_test_support.h"
#include "support/counting_allocator.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/ldlt.h>
#include <tavik_core/linear_algebra/ldlt_factorize_inl.h>
#include <tavik_core/linear_algebra/ldlt_solve_inl.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace tavik::test {
namespace ldlt_test {

constexpr const char* kFactorFailure = "Matrix is singular or needs pivoting.\n";
constexpr const char* kSolveFailure = "Factorization error prevents to compute the solution.\n";
constexpr const char* kInverseFailure = "Factorization error prevents to compute the inverse.\n";
constexpr const char* kLdltHeader = "tavik_core/include/tavik_core/linear_algebra/ldlt.h";

template <typename T, int P, int Q>
using Factorization = LDLt<T, -1, -1, LDLtEquilibration::None, P, Q>;

const std::vector<int> kSizes = {0, 1, 3, 6, 23, 24, 25, 39, 40, 47, 48, 49, 100};

enum class Kind { Spd, Indefinite };

// Symmetric test matrices that need no pivoting: R R^T / n + I (eigenvalues in [1, 5]), or a
// strictly diagonally dominant one with diagonal signs + - + + - ..., whose elimination keeps the
// dominance, so no pivot falls near zero and the growth stays below 2.
EigenMatrix<double> MakeSymmetric(Kind kind, int n, uint32_t seed) {
    const EigenMatrix<double> R = Random<double>(n, n, seed);
    if (kind == Kind::Spd) return R * R.transpose() / std::max(n, 1) + EigenMatrix<double>::Identity(n, n);
    EigenMatrix<double> S = (R + R.transpose()) / 2;
    for (int i = 0; i < n; ++i) S(i, i) = (i % 3 == 1 ? -1.0 : 1.0) * (n + 1);
    return S;
}

// L (unit lower) and D of the factor layout, in double.
template <typename F>
void ReadFactors(const F& ldlt, EigenMatrix<double>& L, Eigen::VectorXd& d) {
    const int n = ldlt.n;
    L = EigenMatrix<double>::Identity(n, n);
    d.resize(n);
    for (int j = 0; j < n; ++j) {
        d(j) = 1.0 / double(ldlt.factors(j, j));
        for (int i = j + 1; i < n; ++i) L(i, j) = double(ldlt.factors(i, j));
    }
}

template <typename F>
class LDLtTest : public ::testing::Test {};

template <typename T, int P, int Q>
struct Instance {
    using Scalar = T;
    using Type = Factorization<T, P, Q>;
    static constexpr int kPanel = P;
};
using Instances = ::testing::Types<Instance<float, 24, 6>, Instance<float, 4, 4>, Instance<double, 24, 6>,
                                   Instance<double, 4, 4>>;
TYPED_TEST_SUITE(LDLtTest, Instances);

// L D L^T reproduces A entry by entry within the backward-error bound of an unpivoted
// factorization, |L D L^T - A| <= c (n + 4) eps |L| |D| |L^T| (Higham, Accuracy and Stability,
// 10.1; the +4 covers the stored reciprocals and the scaling by them).
TYPED_TEST(LDLtTest, FactorsReproduceTheMatrix) {
    using T = typename TypeParam::Scalar;
    for (Kind kind : {Kind::Spd, Kind::Indefinite}) {
        for (int n : kSizes) {
            SCOPED_TRACE(::testing::Message() << "n = " << n << (kind == Kind::Spd ? " SPD" : " indefinite"));
            const EigenMatrix<double> A = Rounded<T>(MakeSymmetric(kind, n, 17 + n));
            int status = -1;
            const typename TypeParam::Type ldlt(ToDense<T>(A), status);
            ASSERT_EQ(status, 0);
            EXPECT_EQ(ldlt.status, 0);
            EXPECT_EQ(ldlt.n, n);
            EigenMatrix<double> L;
            Eigen::VectorXd d;
            ReadFactors(ldlt, L, d);
            const EigenMatrix<double> bound =
                3.0 * (n + 4) * kEps<T> * (L.cwiseAbs() * d.cwiseAbs().asDiagonal() * L.cwiseAbs().transpose());
            const EigenMatrix<double> error = (L * d.asDiagonal() * L.transpose() - A).cwiseAbs();
            EXPECT_TRUE((error.array() <= bound.array()).all()) << "largest error " << error.maxCoeff();
            if (kind == Kind::Indefinite && n > 1) {
                EXPECT_LT(d(1), 0.0);
            }
        }
    }
}

// The solve matches Eigen's double-precision solution within kappa times the backward error, for a
// view and an owning vector alike.
TYPED_TEST(LDLtTest, SolveMatchesEigen) {
    using T = typename TypeParam::Scalar;
    for (Kind kind : {Kind::Spd, Kind::Indefinite}) {
        for (int n : kSizes) {
            SCOPED_TRACE(::testing::Message() << "n = " << n << (kind == Kind::Spd ? " SPD" : " indefinite"));
            const EigenMatrix<double> A = Rounded<T>(MakeSymmetric(kind, n, 31 + n));
            const Eigen::VectorXd b = Rounded<T>(Random<double>(n, 1, 7 + n));
            int status = -1;
            const typename TypeParam::Type ldlt(ToDense<T>(A), status);
            ASSERT_EQ(status, 0);
            Vec<T> owned = Owning<Vec<T>>(b.cast<T>());
            Vec<T> viewed = owned;
            Matrix<T, -1, 1, Direction::ColMajor, Ownership::View, 0> view(viewed.data(), n);
            ldlt.LeftSolveInPlace(owned);
            ldlt.LeftSolveInPlace(view);
            const Eigen::VectorXd expected = A.ldlt().solve(b);
            const double tolerance = 4.0 * (n + 4) * kEps<T> * Condition(A) * std::max(expected.norm(), 1.0);
            EXPECT_LE((ToDouble(owned) - expected).norm(), tolerance);
            EXPECT_EQ(ToEigen(owned), ToEigen(viewed));
            if (n > 0) {
                EXPECT_LE((A * ToDouble(owned) - b).norm(), tolerance * A.norm());
            }
        }
    }
}

// The inverse is exactly symmetric, A X is the identity within the backward-error bound, and a
// column-major caller passing the transposed view receives the same inverse in its own storage.
TYPED_TEST(LDLtTest, InverseIsSymmetricAndInvertsA) {
    using T = typename TypeParam::Scalar;
    for (Kind kind : {Kind::Spd, Kind::Indefinite}) {
        for (int n : kSizes) {
            SCOPED_TRACE(::testing::Message() << "n = " << n << (kind == Kind::Spd ? " SPD" : " indefinite"));
            const EigenMatrix<double> A = Rounded<T>(MakeSymmetric(kind, n, 43 + n));
            int status = -1;
            const typename TypeParam::Type ldlt(ToDense<T>(A), status);
            ASSERT_EQ(status, 0);
            RowDense<T> X;
            X.Resize(n, n);
            ldlt.InversePostTranspose(X);
            Dense<T> Y;
            Y.Resize(n, n);
            Matrix<T, -1, -1, Direction::RowMajor, Ownership::View, 0> transposed(Y.data(), n, n);
            ldlt.InversePostTranspose(transposed);

            const EigenMatrix<double> inverse = ToDouble(X);
            EXPECT_EQ(inverse, inverse.transpose());
            EXPECT_EQ(ToDouble(Y), inverse);
            const double tolerance = 4.0 * (n + 4) * kEps<T> * Condition(A);
            EXPECT_LE(MaxDiff(A * inverse, EigenMatrix<double>::Identity(n, n)), tolerance);
            if (n > 0) {
                EXPECT_LE(MaxDiff(inverse, A.inverse()), tolerance * A.inverse().cwiseAbs().maxCoeff());
            }
        }
    }
}

// The garbage that an unfactored upper triangle may hold never reaches the factors: only the
// lower triangle of the given matrix is read.
TYPED_TEST(LDLtTest, ReadsOnlyTheLowerTriangle) {
    using T = typename TypeParam::Scalar;
    for (int n : {5, 25, 49, 100}) {
        SCOPED_TRACE(::testing::Message() << "n = " << n);
        const EigenMatrix<double> A = MakeSymmetric(Kind::Indefinite, n, 5);
        EigenMatrix<double> lowerOnly = A;
        for (int j = 1; j < n; ++j)
            for (int i = 0; i < j; ++i) lowerOnly(i, j) = std::numeric_limits<double>::quiet_NaN();
        int status = -1, statusLower = -1;
        const typename TypeParam::Type full(ToDense<T>(A), status), lower(ToDense<T>(lowerOnly), statusLower);
        ASSERT_EQ(statusLower, 0);
        Vec<T> x = Owning<Vec<T>>(Random<T>(n, 1, 3)), y = x;
        full.LeftSolveInPlace(x);
        lower.LeftSolveInPlace(y);
        EXPECT_EQ(ToEigen(x), ToEigen(y));
    }
}

// The two block shapes run one algorithm: their solutions agree to rounding.
TEST(LDLtBlockShapes, AgreeToRounding) {
    for (int n : {23, 49, 100}) {
        const EigenMatrix<double> A = MakeSymmetric(Kind::Indefinite, n, 9);
        int s1 = -1, s2 = -1;
        const Factorization<double, 24, 6> wide(ToDense<double>(A), s1);
        const Factorization<double, 4, 4> narrow(ToDense<double>(A), s2);
        Vec<double> x = Owning<Vec<double>>(Random<double>(n, 1, 4)), y = x;
        wide.LeftSolveInPlace(x);
        narrow.LeftSolveInPlace(y);
        EXPECT_LE(MaxDiff(ToEigen(x), ToEigen(y)), 1e-13) << "n = " << n;
    }
}

// The factor layout of a 2 x 2 indefinite matrix: reciprocal pivots on the diagonal, L below and
// D L^T above.
TEST(LDLtLayout, TwoByTwoIndefinite) {
    int status = -1;
    const Factorization<double, 24, 6> ldlt(Dense<double>{{1, 1}, {1, 0}}, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ldlt.factors(0, 0), 1.0);
    EXPECT_EQ(ldlt.factors(1, 1), -1.0);
    EXPECT_EQ(ldlt.factors(1, 0), 1.0);
    EXPECT_EQ(ldlt.factors(0, 1), 1.0);
}

// Outside the diagonal blocks of the full panels every mirrored entry (c, r) is the unscaled
// d(c) l(r, c) that became l(r, c) by the stored reciprocal: bit for bit, for rows below a panel
// in whole squares of lanes and in the rows left under them, and for the final block.
template <typename T, int P, int Q>
void ExpectMirroredUnscaledValues(int n) {
    SCOPED_TRACE(::testing::Message() << "n = " << n << " panel " << P);
    int status = -1;
    const Factorization<T, P, Q> ldlt(ToDense<T>(Rounded<T>(MakeSymmetric(Kind::Indefinite, n, 5 + n))), status);
    ASSERT_EQ(status, 0);
    const int fullBlocks = n / P * P;
    int wrong = 0;
    for (int c = 0; c < n; ++c)
        for (int r = c + 1; r < n; ++r) {
            if (r < fullBlocks && r / P == c / P) continue;
            const T l = ldlt.factors(r, c), scaled = ldlt.factors(c, r) * ldlt.factors(c, c);
            if (std::memcmp(&l, &scaled, sizeof(T)) != 0) ++wrong;
        }
    EXPECT_EQ(wrong, 0);
}

TEST(LDLtLayout, MirroredEntriesAreTheUnscaledValuesOfL) {
    for (int n : {57, 100}) {
        ExpectMirroredUnscaledValues<float, 24, 6>(n);
        ExpectMirroredUnscaledValues<double, 24, 6>(n);
        ExpectMirroredUnscaledValues<float, 4, 4>(n);
        ExpectMirroredUnscaledValues<double, 4, 4>(n);
    }
}

// One row of the pivot-test table: a 1 x 1 matrix (x).
struct OneByOneCase {
    double value;
    int status;
    const char* name;
};

// A zero or infinite pivot fails the relative test; a NaN pivot is rejected too, so a NaN factor
// is never reported as usable.
TEST(LDLtPivots, OneByOne) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const OneByOneCase cases[] = {{4.0, 0, "4"},        {-0.5, 0, "-0.5"}, {1e-30, 0, "1e-30"}, {0.0, 1, "0"},
                                  {inf, 1, "infinity"}, {-inf, 1, "-infinity"}, {nan, 1, "NaN"}};
    for (const OneByOneCase& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        int status = -1;
        const Factorization<float, 4, 4> ldlt(Dense<float>{{float(c.value)}}, status);
        EXPECT_EQ(status, c.status);
        if (c.status == 0) {
            EXPECT_EQ(ldlt.factors(0, 0), 1.0f / float(c.value));
            EXPECT_TRUE(log.Lines().empty());
        } else {
            EXPECT_EQ(ldlt.factors(0, 0), 0.0f);
            EXPECT_EQ(log.Texts(LogChannel::Error), std::vector<std::string>{kFactorFailure});
        }
    }
}

// A pivot of exactly eps |a(i, i)| is rejected. With b = 2^M - 1 and c = b 2^M (M mantissa bits)
// the second pivot of [[1, b], [b, c]] is c - b^2 = b = eps c exactly; one ulp of 1 above the
// reference diagonal is rejected, two pass.
template <typename T>
void CheckPivotThreshold() {
    constexpr int M = std::numeric_limits<T>::digits - 1;
    const T b = T(std::ldexp(1.0, M) - 1);
    const T c = std::ldexp(b, M);
    const T eps = std::numeric_limits<T>::epsilon();
    struct Row {
        T b, c;
        int status;
    };
    const Row rows[] = {{b, c, 1}, {1, 1 + eps, 1}, {1, 1 + 2 * eps, 0}};
    for (const Row& row : rows) {
        LogCapture log;
        int status = -1;
        const Factorization<T, 24, 6> ldlt(Dense<T>{{1, row.b}, {row.b, row.c}}, status);
        EXPECT_EQ(status, row.status) << "c = " << row.c;
    }
}

TEST(LDLtPivots, ThresholdIsRelativeToTheGivenDiagonal) {
    CheckPivotThreshold<float>();
    CheckPivotThreshold<double>();
    // a zero pivot in a column whose given diagonal is 0 is rejected; a nonzero one passes
    int status = -1;
    const Factorization<double, 4, 4> zeroDiagonal(Dense<double>{{1, 1e-3}, {1e-3, 0}}, status);
    EXPECT_EQ(status, 0);
    EXPECT_DOUBLE_EQ(zeroDiagonal.factors(1, 1), -1e6);
}

// Stop mode: the status is the number of rejected pivots of the first failing panel (or of the
// final block), one message is logged from the header, and the columns after it are untouched.
TEST(LDLtFailure, StopsAfterTheFirstFailingPanel) {
    struct Row {
        int n;
        int status;
    };
    for (const Row row : {Row{2, 2}, Row{23, 23}, Row{24, 24}, Row{48, 24}, Row{49, 24}}) {
        SCOPED_TRACE(::testing::Message() << "n = " << row.n);
        LogCapture log;
        Dense<float> zero;
        zero.Resize(row.n, row.n);
        zero.Fill(0.0f);
        int status = -1;
        const Factorization<float, 24, 6> ldlt(zero, status);
        EXPECT_EQ(status, row.status);
        const std::vector<LogLine> lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].channel, LogChannel::Error);
        EXPECT_EQ(lines[0].text, kFactorFailure);
        EXPECT_EQ(lines[0].file, kLdltHeader);
    }
    // the swap matrix rejects both pivots
    LogCapture log;
    int status = -1;
    const Factorization<double, 24, 6> swap(Dense<double>{{0, 1}, {1, 0}}, status);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(log.Texts(LogChannel::Error).size(), 1u);

    // a singular second panel: the first panel is finished, the third untouched
    const int n = 72;
    EigenMatrix<double> A = MakeSymmetric(Kind::Spd, n, 11);
    A.block(24, 0, 24, n).setZero();
    A.block(0, 24, n, 24).setZero();
    const Dense<double> given = ToDense<double>(A);
    int partial = -1;
    const Factorization<double, 24, 6> failed(given, partial);
    EXPECT_EQ(partial, 24);
    EXPECT_EQ(ToEigen(failed.factors).block(48, 48, 24, 24), A.block(48, 48, 24, 24));
}

// Without stop mode every column is processed, each rejected pivot counted once, nothing logged.
TEST(LDLtFailure, CountsEveryRejectedPivotWithoutStopping) {
    const int n = 53;
    Eigen::VectorXd diagonal = Eigen::VectorXd::Ones(n);
    for (int i : {0, 7, 24, 30, 50}) diagonal(i) = 0.0;
    LogCapture log;
    Factorization<double, 24, 6> ldlt;
    ldlt.n = n;
    ldlt.factors = ToDense<double>(EigenMatrix<double>(diagonal.asDiagonal()));
    ldlt.Factorize(false);
    EXPECT_EQ(ldlt.status, 5);
    EXPECT_TRUE(log.Lines().empty());
    for (int i = 0; i < n; ++i) EXPECT_EQ(ldlt.factors(i, i), diagonal(i)) << i;
}

// A NaN on the diagonal of a larger matrix fails its panel.
TEST(LDLtFailure, NaNPivotFailsTheFactorization) {
    for (int n : {5, 30, 49}) {
        EigenMatrix<double> A = MakeSymmetric(Kind::Spd, n, 2);
        A(n - 2, n - 2) = std::numeric_limits<double>::quiet_NaN();
        LogCapture log;
        int status = -1;
        const Factorization<float, 24, 6> ldlt(ToDense<float>(A), status);
        EXPECT_GE(status, 1) << "n = " << n;
        EXPECT_EQ(log.Texts(LogChannel::Error).size(), 1u);
    }
}

// A failed factorization refuses to solve (b stays) and to invert (the identity stays), with one
// message each; with the Error channel off the results are the same and nothing is logged.
TEST(LDLtFailure, SolveAndInverseRefuse) {
    for (bool channelOn : {true, false}) {
        EnableLogChannel(LogChannel::Error, channelOn);
        LogCapture log;
        int status = -1;
        const Factorization<float, 24, 6> ldlt(Dense<float>{{0, 1, 0}, {1, 0, 0}, {0, 0, 1}}, status);
        EXPECT_EQ(status, 2);
        Vec<float> x{{1}, {2}, {3}};
        ldlt.LeftSolveInPlace(x);
        EXPECT_EQ(ToEigen(x), Eigen::Vector3f(1, 2, 3));
        RowDense<float> X{{5, 5, 5}, {5, 5, 5}, {5, 5, 5}};
        ldlt.InversePostTranspose(X);
        EXPECT_EQ(ToEigen(X), Eigen::Matrix3f::Identity());
        const std::vector<std::string> expected = {kFactorFailure, kSolveFailure, kInverseFailure};
        EXPECT_EQ(log.Texts(LogChannel::Error), channelOn ? expected : std::vector<std::string>{});
    }
    EnableLogChannel(LogChannel::Error, true);
}

// n = 0 factors with status 0, solves nothing and writes nothing.
TEST(LDLtEmpty, DoesNothing) {
    LogCapture log;
    int status = -1;
    const Factorization<double, 24, 6> ldlt(Dense<double>(), status);
    EXPECT_EQ(status, 0);
    Vec<double> x;
    ldlt.LeftSolveInPlace(x);
    RowDense<double> X;
    ldlt.InversePostTranspose(X);
    EXPECT_TRUE(log.Lines().empty());
}

// The copy takes the source's allocator and returns its storage there; nothing else of the
// factorization uses that allocator.
TEST(LDLtStorage, CopyLivesOnTheSourceAllocator) {
    CountingAllocator allocator;
    {
        const Dense<float> given(ToDense<float>(MakeSymmetric(Kind::Spd, 30, 1)), &allocator);
        allocator.ClearCalls();
        int status = -1;
        {
            const Factorization<float, 24, 6> ldlt(given, status);
            EXPECT_EQ(status, 0);
            EXPECT_EQ(ldlt.factors.GetAllocator(), &allocator);
        }
        EXPECT_EQ(allocator.Calls(), (std::vector<AllocatorCall>{Alloc(30 * 30 * 4, 4), Dealloc(30 * 30 * 4, 4)}));
    }
}

// A 6 x 6 system (a rigid body's) is factored and solved by kernels whose size is fixed at compile
// time: bit for bit what the kernels of any size give, for definite, indefinite and singular
// matrices (rejected pivots included).
TEST(LDLtFixedSize, SixBySixKernelsMatchTheGeneralOnesBitForBit) {
    const auto bits = [](const float* v, int n) {
        std::vector<uint32_t> out(size_t(n), 0);
        std::memcpy(out.data(), v, size_t(n) * sizeof(float));
        return out;
    };
    constexpr int n = 6;
    for (int c = 0; c < 3; ++c) {
        EigenMatrix<double> A = MakeSymmetric(c == 0 ? Kind::Spd : Kind::Indefinite, n, 3 + c);
        // the third: row and column 4 zero, so its pivot is exactly 0
        if (c == 2) A.row(4).setZero(), A.col(4).setZero();
        const Dense<float> given = ToDense<float>(A);
        std::vector<float> fixed(given.data(), given.data() + n * n), general = fixed;
        const std::vector<float> reference = fixed;
        const auto reject = [&reference](int i, float p) {
            return !(std::isfinite(p) && std::isfinite(1.0f / p) &&
                     std::abs(p) > std::numeric_limits<float>::epsilon() * std::abs(reference[size_t(i * (n + 1))]));
        };
        auto rejectFixed = reject;
        auto rejectGeneral = reject;
        const int rejectedFixed = details::ldlt::FactorFinalBlock<6>(fixed.data(), n, 0, n, rejectFixed);
        const int rejectedGeneral = details::ldlt::FactorFinalBlock(general.data(), n, 0, n, rejectGeneral);
        EXPECT_EQ(rejectedFixed, rejectedGeneral) << "case " << c;
        EXPECT_EQ(c == 2, rejectedGeneral > 0);
        EXPECT_EQ(bits(fixed.data(), n * n), bits(general.data(), n * n)) << "case " << c;

        const Vec<float> b = Owning<Vec<float>>(Random<double>(n, 1, 8 + c).cast<float>());
        std::vector<float> x(b.data(), b.data() + n), y = x;
        details::dense_factor::UnitLowerSolveInBlock<float, 6>(x.data(), general.data(), n, n);
        details::dense_factor::UnitLowerSolveInBlock(y.data(), general.data(), n, n);
        EXPECT_EQ(bits(x.data(), n), bits(y.data(), n)) << "case " << c;
        details::dense_factor::TransposedUnitLowerSolveInBlock<float, 6>(x.data(), general.data(), n, n);
        details::dense_factor::TransposedUnitLowerSolveInBlock(y.data(), general.data(), n, n);
        EXPECT_EQ(bits(x.data(), n), bits(y.data(), n)) << "case " << c;
    }
}

// The final columns factored W rows at a time give the bits of the entry-by-entry kernel, for
// every block length up to the panel width and after finished columns (a block starting at
// j > 0 reads their multipliers), for definite, indefinite and singular matrices (rejected
// pivots included).
TEST(LDLtFinalBlock, ByLanesMatchesTheEntryByEntryKernelBitForBit) {
    const auto bits = [](const std::vector<float>& v) {
        std::vector<uint32_t> out(v.size(), 0);
        std::memcpy(out.data(), v.data(), v.size() * sizeof(float));
        return out;
    };
    for (int c = 0; c < 3; ++c) {
        for (int n = 1; n <= 30; ++n) {
            for (const int j : {0, n / 3, n - 1}) {
                EigenMatrix<double> A = MakeSymmetric(c == 0 ? Kind::Spd : Kind::Indefinite, n, 70 + uint32_t(n));
                // the third: row and column (j + n) / 2 zero, so its pivot is exactly 0
                if (c == 2) A.row((j + n) / 2).setZero(), A.col((j + n) / 2).setZero();
                const Dense<float> given = ToDense<float>(A);
                std::vector<float> lanes(given.data(), given.data() + n * n), entries = lanes;
                const std::vector<float> reference = lanes;
                const auto reject = [&reference, n](int i, float p) {
                    const float aii = std::abs(reference[size_t(i * (n + 1))]);
                    return !(std::isfinite(p) && std::isfinite(1.0f / p) &&
                             std::abs(p) > std::numeric_limits<float>::epsilon() * aii);
                };
                auto rejectLanes = reject;
                auto rejectEntries = reject;
                const int rejectedLanes = details::ldlt::FactorFinalBlockByLanes(lanes.data(), n, j, n, rejectLanes);
                const int rejectedEntries = details::ldlt::FactorFinalBlock(entries.data(), n, j, n, rejectEntries);
                const std::string what =
                    "case " + std::to_string(c) + " n " + std::to_string(n) + " j " + std::to_string(j);
                EXPECT_EQ(rejectedLanes, rejectedEntries) << what;
                if (c == 2) EXPECT_GT(rejectedEntries, 0) << what;
                EXPECT_EQ(bits(lanes), bits(entries)) << what;
            }
        }
    }
}

}  // namespace ldlt_test
}  // namespace tavik::test
