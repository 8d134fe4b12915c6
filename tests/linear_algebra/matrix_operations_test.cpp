#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/matrix_operations.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/assert_capture.h"
#include "support/counting_allocator.h"
#include "support/log_capture.h"

namespace tavik {
namespace matrix_operations_test {

using krylov::Direction;
using krylov::Ownership;
using Vec4 = Simd<float, 4>;

// ---------------------------------------------------------------------------------------------
// inverses and determinants

template <typename T, Direction Dir>
using Dense = Matrix<T, -1, -1, Dir, Ownership::Owner, 0>;

// a well-conditioned n x n matrix (diagonally dominant), symmetric on request
Eigen::MatrixXd RandomMatrix(std::mt19937& rng, int n, bool symmetric) {
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    Eigen::MatrixXd A(n, n);
    for (int i = 0; i < n * n; ++i) A(i) = uniform(rng);
    if (symmetric) A = (A + A.transpose()).eval();
    A.diagonal().array() += 2.0 * n;
    return A;
}

// values as the scalar type T holds them, widened back
template <typename T>
Eigen::MatrixXd RoundedTo(const Eigen::MatrixXd& A) {
    return A.cast<T>().template cast<double>();
}

template <typename M>
Eigen::MatrixXd ToEigen(const M& m) {
    Eigen::MatrixXd out(m.Rows(), m.Cols());
    for (int i = 0; i < m.Rows(); ++i)
        for (int j = 0; j < m.Cols(); ++j) out(i, j) = double(m(i, j));
    return out;
}

template <typename M>
void Assign(M& m, const Eigen::MatrixXd& A) {
    for (int i = 0; i < A.rows(); ++i)
        for (int j = 0; j < A.cols(); ++j) m(i, j) = typename M::ValueType(A(i, j));
}

template <typename T, Direction Dir>
Dense<T, Dir> MakeDense(const Eigen::MatrixXd& A) {
    Dense<T, Dir> m;
    m.Resize(int(A.rows()), int(A.cols()));
    Assign(m, A);
    return m;
}

// float rounding of the inputs and of a few dozen operations, amplified by the condition number
// (below 3 for these matrices); a wrong sign or a missing term is off by O(1)
template <typename T>
double RelativeTolerance() {
    return std::is_same_v<T, float> ? 2e-6 : 1e-14;
}

// |X - Y| relative to |Y|, entry-wise maximum
double RelativeError(const Eigen::MatrixXd& X, const Eigen::MatrixXd& Y) {
    return (X - Y).cwiseAbs().maxCoeff() / Y.cwiseAbs().maxCoeff();
}

// Checks SymInverse (symmetric input), Inverse and Determinant of the matrix `A` (holding the
// values of `reference`, already rounded to its scalar) against Eigen, and that A is untouched.
template <typename MatA>
void CheckInverseAndDeterminant(const MatA& A, const Eigen::MatrixXd& reference, bool symmetric, const std::string& label) {
    SCOPED_TRACE(label);
    using T = typename MatA::ValueType;
    test::LogCapture log;
    const Eigen::MatrixXd expected = reference.inverse();
    const Eigen::MatrixXd before = ToEigen(A);
    // Inverse exists for fixed sizes and for the float row-major matrix (LU above 4x4); the
    // closed forms it dispatches to serve every instance
    if constexpr (details::kFixedOrder<MatA> != -1 || std::is_same_v<MatA, Dense<float, Direction::RowMajor>>) {
        const auto general = Inverse(A);
        static_assert(std::is_same_v<std::remove_const_t<decltype(general)>, details::InverseOf<MatA>>);
        EXPECT_LE(RelativeError(ToEigen(general), expected), RelativeTolerance<T>());
    }
    const int n = A.Rows();
    if (n >= 2 && n <= 4) {
        details::InverseOf<MatA> out = details::ResultLike(A);
        if (n == 2) details::Inverse2x2(A, out);
        if (n == 3) details::Inverse3x3(A, out);
        if (n == 4) details::Inverse4x4(A, out);
        EXPECT_LE(RelativeError(ToEigen(out), expected), RelativeTolerance<T>());
    }
    if (symmetric) {
        const auto inverse = SymInverse(A);
        EXPECT_LE(RelativeError(ToEigen(inverse), expected), RelativeTolerance<T>());
    }
    const double det = double(Determinant(A));
    EXPECT_NEAR(det, reference.determinant(), RelativeTolerance<T>() * std::fabs(reference.determinant()));
    EXPECT_EQ(ToEigen(A), before);
    EXPECT_TRUE(log.Lines().empty());
}

TEST(SmallInverse, EveryDynamicInstanceMatchesEigen) {
    std::mt19937 rng(1);
    for (int n = 1; n <= 6; ++n) {
        for (bool symmetric : {true, false}) {
            const Eigen::MatrixXd A = RandomMatrix(rng, n, symmetric);
            const std::string label = "n " + std::to_string(n) + (symmetric ? " symmetric" : " general");
            const Eigen::MatrixXd Af = RoundedTo<float>(A);
            CheckInverseAndDeterminant(MakeDense<float, Direction::ColMajor>(Af), Af, symmetric, label + " float col");
            CheckInverseAndDeterminant(MakeDense<float, Direction::RowMajor>(Af), Af, symmetric, label + " float row");
            CheckInverseAndDeterminant(MakeDense<double, Direction::ColMajor>(A), A, symmetric, label + " double col");
            CheckInverseAndDeterminant(MakeDense<double, Direction::RowMajor>(A), A, symmetric, label + " double row");
            const Dense<float, Direction::ColMajor> storage = MakeDense<float, Direction::ColMajor>(Af);
            CheckInverseAndDeterminant(storage.AsConstView(), Af, symmetric, label + " const float view");
        }
    }
}

// fixed-size matrices and fixed-size views with a run-time leading dimension (padding of 3 in
// each stored line, poisoned so that a read of it shows)
template <typename T, int N, Direction Dir>
void CheckFixedInstances(std::mt19937& rng) {
    const Eigen::MatrixXd A = RoundedTo<T>(RandomMatrix(rng, N, false));
    const std::string label = std::string(std::is_same_v<T, float> ? "float " : "double ") + std::to_string(N) +
                              (Dir == Direction::ColMajor ? " col" : " row");
    Matrix<T, N, N, Dir> owner;
    Assign(owner, A);
    CheckInverseAndDeterminant(owner, A, false, label + " owner");

    const int ld = N + 3;
    std::vector<T> buffer(size_t(ld * N), std::numeric_limits<T>::quiet_NaN());
    Matrix<T, N, N, Dir, Ownership::View, -1> view(buffer.data(), N, N, ld);
    Assign(view, A);
    CheckInverseAndDeterminant(view, A, false, label + " view");

    // the kernels themselves, into an owning matrix of the other direction
    constexpr Direction kOther = Dir == Direction::ColMajor ? Direction::RowMajor : Direction::ColMajor;
    Matrix<T, N, N, kOther> out;
    if constexpr (N == 3) details::Inverse3x3(view, out);
    else details::Inverse4x4(view, out);
    EXPECT_LE(RelativeError(ToEigen(out), A.inverse()), RelativeTolerance<T>()) << label;
}

TEST(SmallInverse, FixedSizesAndStridedViewsMatchEigen) {
    std::mt19937 rng(2);
    for (int trial = 0; trial < 20; ++trial) {
        CheckFixedInstances<float, 3, Direction::ColMajor>(rng);
        CheckFixedInstances<float, 3, Direction::RowMajor>(rng);
        CheckFixedInstances<double, 3, Direction::ColMajor>(rng);
        CheckFixedInstances<float, 4, Direction::ColMajor>(rng);
        CheckFixedInstances<float, 4, Direction::RowMajor>(rng);
        CheckFixedInstances<double, 4, Direction::ColMajor>(rng);
        CheckFixedInstances<double, 4, Direction::RowMajor>(rng);
    }
}

// A packed 3x3 (owner to owner of one direction) is inverted by lane permutations; a strided view
// takes the scalar form. Both give the same bits, the singular matrix's zeros and log line too.
template <typename T, Direction Dir>
void CheckPackedMatchesStrided(const Eigen::MatrixXd& A, const std::string& label) {
    SCOPED_TRACE(label);
    Matrix<T, 3, 3, Dir> packed;
    Assign(packed, A);
    std::vector<T> buffer(size_t(6 * 3), std::numeric_limits<T>::quiet_NaN());
    Matrix<T, 3, 3, Dir, Ownership::View, -1> strided(buffer.data(), 3, 3, 6);
    Assign(strided, A);
    Matrix<T, 3, 3, Dir> fromPacked, fromStrided;
    test::LogCapture packedLog;
    details::Inverse3x3(packed, fromPacked);
    const std::vector<std::string> packedLines = packedLog.Texts(LogChannel::Error);
    test::LogCapture stridedLog;
    details::Inverse3x3(strided, fromStrided);
    EXPECT_EQ(std::memcmp(fromPacked.data(), fromStrided.data(), 9 * sizeof(T)), 0);
    EXPECT_EQ(packedLines, stridedLog.Texts(LogChannel::Error));
}

TEST(SmallInverse, Packed3x3MatchesTheScalarFormBitForBit) {
    std::mt19937 rng(5);
    std::vector<Eigen::MatrixXd> cases = {(Eigen::MatrixXd(3, 3) << 1, 2, 3, 2, 4, 6, 3, 6, 1).finished()};
    for (int trial = 0; trial < 200; ++trial) {
        // entries of every magnitude, so that the fused and the rounded products differ
        Eigen::MatrixXd A = RandomMatrix(rng, 3, false);
        for (int i = 0; i < 9; ++i) A(i) *= std::ldexp(1.0, int(rng() % 21) - 10);
        cases.push_back(A);
    }
    for (size_t c = 0; c < cases.size(); ++c) {
        const std::string label = std::to_string(c);
        CheckPackedMatchesStrided<float, Direction::ColMajor>(RoundedTo<float>(cases[c]), "float col " + label);
        CheckPackedMatchesStrided<float, Direction::RowMajor>(RoundedTo<float>(cases[c]), "float row " + label);
        CheckPackedMatchesStrided<double, Direction::ColMajor>(cases[c], "double col " + label);
        CheckPackedMatchesStrided<double, Direction::RowMajor>(cases[c], "double row " + label);
    }
    test::LogCapture log;
    Matrix<float, 3, 3> singular, out;
    Assign(singular, cases[0]);
    details::Inverse3x3(singular, out);
    EXPECT_EQ(ToEigen(out), Eigen::MatrixXd::Zero(3, 3));
    Matrix<double, 3, 3> singularDouble, outDouble;
    Assign(singularDouble, cases[0]);
    details::Inverse3x3(singularDouble, outDouble);
    EXPECT_EQ(ToEigen(outDouble), Eigen::MatrixXd::Zero(3, 3));
    EXPECT_EQ(log.Texts(LogChannel::Error),
              std::vector<std::string>(2, "Matrix is numerically singular (0.000000e+00)\n"));
}

TEST(SmallInverse, KernelsWriteOnlyTheirOutput) {
    // the caller's output keeps its buffer: the kernels neither resize nor allocate
    std::mt19937 rng(3);
    test::CountingAllocator allocator;
    for (int n = 2; n <= 4; ++n) {
        const Eigen::MatrixXd A = RoundedTo<float>(RandomMatrix(rng, n, false));
        const Dense<float, Direction::ColMajor> input = MakeDense<float, Direction::ColMajor>(A);
        Dense<float, Direction::ColMajor> out(Dense<float, Direction::ColMajor>(), &allocator);
        out.Resize(n, n);
        const float* buffer = out.data();
        allocator.ClearCalls();
        if (n == 2) details::Inverse2x2(input, out);
        if (n == 3) details::Inverse3x3(input, out);
        if (n == 4) details::Inverse4x4(input, out);
        EXPECT_TRUE(allocator.Calls().empty());
        EXPECT_EQ(out.data(), buffer);
        EXPECT_LE(RelativeError(ToEigen(out), A.inverse()), RelativeTolerance<float>()) << "n " << n;
    }
}

TEST(SmallInverse, ResultIsOnTheDefaultAllocator) {
    test::CountingAllocator allocator;
    Dense<float, Direction::ColMajor> A(Dense<float, Direction::ColMajor>(), &allocator);
    A.Resize(3, 3);
    Assign(A, Eigen::MatrixXd(Eigen::Vector3d(1, 2, 4).asDiagonal()));
    allocator.ClearCalls();
    const Dense<float, Direction::ColMajor> inverse = SymInverse(A);
    EXPECT_EQ(inverse.GetAllocator(), GetDefaultAllocator());
    EXPECT_TRUE(allocator.Calls().empty());
    EXPECT_EQ(ToEigen(inverse), Eigen::MatrixXd(Eigen::Vector3d(1, 0.5, 0.25).asDiagonal()));
}

TEST(SmallInverse, ExactSmallCases) {
    const Dense<float, Direction::ColMajor> diagonal{{2, 0}, {0, 4}};
    EXPECT_EQ(ToEigen(SymInverse(diagonal)), (Eigen::MatrixXd(2, 2) << 0.5, 0, 0, 0.25).finished());
    const Dense<double, Direction::RowMajor> four{{4}};
    EXPECT_EQ(SymInverse(four)(0, 0), 0.25);
    const Dense<float, Direction::RowMajor> fourF{{4}};
    EXPECT_EQ(Inverse(fourF)(0, 0), 0.25f);
}

// Exactly singular matrices of every closed-form size: the zero matrix and one Error line.
TEST(SmallInverse, SingularMatricesGiveZeroAndOneLogLine) {
    const std::vector<Eigen::MatrixXd> cases = {
        Eigen::MatrixXd::Zero(1, 1),
        (Eigen::MatrixXd(2, 2) << 1, 2, 2, 4).finished(),
        (Eigen::MatrixXd(3, 3) << 1, 2, 3, 2, 4, 6, 3, 6, 1).finished(),
        // v v^T + w w^T with v = (1, 2, 0, 1), w = (0, 1, 1, 1): rank 2
        (Eigen::MatrixXd(4, 4) << 1, 2, 0, 1, 2, 5, 1, 3, 0, 1, 1, 1, 1, 3, 1, 2).finished(),
    };
    for (const Eigen::MatrixXd& A : cases) {
        const int n = int(A.rows());
        ASSERT_EQ(A.determinant(), 0.0) << "n " << n;  // integer entries: exact in double
        const auto check = [&](const auto& result, const std::string& what) {
            EXPECT_EQ(ToEigen(result), Eigen::MatrixXd::Zero(n, n)) << what << " n " << n;
        };
        {
            test::LogCapture log;
            check(SymInverse(MakeDense<float, Direction::ColMajor>(A)), "SymInverse float");
            check(Inverse(MakeDense<float, Direction::RowMajor>(A)), "Inverse float");
            const std::vector<std::string> expected(2, "Matrix is numerically singular (0.000000e+00)\n");
            EXPECT_EQ(log.Texts(LogChannel::Error), expected) << "n " << n;
            for (const test::LogLine& line : log.Lines())
                EXPECT_EQ(line.file, "tavik_core/include/tavik_core/linear_algebra/matrix_operations.h");
        }
        {
            // with the Error channel off nothing is logged, the result is the same
            test::LogCapture log;
            EnableLogChannel(LogChannel::Error, false);
            check(SymInverse(MakeDense<double, Direction::ColMajor>(A)), "SymInverse double, channel off");
            EnableLogChannel(LogChannel::Error, true);
            EXPECT_TRUE(log.Lines().empty());
        }
    }
}

TEST(SmallInverse, TinyButNonzeroDeterminantIsInverted) {
    test::LogCapture log;
    for (int n = 3; n <= 4; ++n) {
        Eigen::VectorXd d = Eigen::VectorXd::Constant(n, 1e-10);
        if (n == 4) d[3] = 1.0;  // determinant 1e-30 in both
        const Eigen::MatrixXd A = RoundedTo<float>(d.asDiagonal());
        const Dense<float, Direction::RowMajor> inverse = Inverse(MakeDense<float, Direction::RowMajor>(A));
        EXPECT_LE(RelativeError(ToEigen(inverse), A.inverse()), 1e-6) << "n " << n;
    }
    EXPECT_TRUE(log.Lines().empty());
}

TEST(SmallInverse, NanDeterminantIsNotSingular) {
    test::LogCapture log;
    Dense<float, Direction::ColMajor> A{{1, 0, 0}, {0, std::numeric_limits<float>::quiet_NaN(), 0}, {0, 0, 1}};
    const Dense<float, Direction::ColMajor> inverse = SymInverse(A);
    EXPECT_TRUE(std::isnan(inverse(0, 0)));
    EXPECT_TRUE(log.Lines().empty());
}

TEST(SmallInverse, StorageOrdersAgree) {
    std::mt19937 rng(4);
    for (int n = 1; n <= 4; ++n) {
        // a symmetric matrix has the same storage in both orders, and the closed forms work on
        // storage positions: the same stored inverse, bit for bit
        const Eigen::MatrixXd S = RoundedTo<float>(RandomMatrix(rng, n, true));
        EXPECT_EQ(ToEigen(SymInverse(MakeDense<float, Direction::ColMajor>(S))),
                  ToEigen(SymInverse(MakeDense<float, Direction::RowMajor>(S))).transpose());
        // a general one: the same within rounding
        const Eigen::MatrixXd G = RoundedTo<float>(RandomMatrix(rng, n, false));
        const Dense<float, Direction::ColMajor> columns = MakeDense<float, Direction::ColMajor>(G);
        Dense<float, Direction::ColMajor> fromColumns = details::ResultLike(columns);
        if (n == 2) details::Inverse2x2(columns, fromColumns);
        if (n == 3) details::Inverse3x3(columns, fromColumns);
        if (n == 4) details::Inverse4x4(columns, fromColumns);
        if (n >= 2) {
            EXPECT_LE(RelativeError(ToEigen(fromColumns), ToEigen(Inverse(MakeDense<float, Direction::RowMajor>(G)))),
                      RelativeTolerance<float>());
        }
    }
}

TEST(SmallInverse, LargerSymmetricMatricesGoThroughTheFactorization) {
    std::mt19937 rng(5);
    for (int n : {5, 12, 99, 100, 130}) {
        const Eigen::MatrixXd A = RoundedTo<float>(RandomMatrix(rng, n, true));
        const Dense<float, Direction::ColMajor> inverse = SymInverse(MakeDense<float, Direction::ColMajor>(A));
        // A X = I within float rounding of n-term sums (condition number below 3)
        EXPECT_LE((A * ToEigen(inverse) - Eigen::MatrixXd::Identity(n, n)).cwiseAbs().maxCoeff(), 1e-5) << "n " << n;
        const Eigen::MatrixXd D = RandomMatrix(rng, n, true);
        const Dense<double, Direction::RowMajor> inverseD = SymInverse(MakeDense<double, Direction::RowMajor>(D));
        EXPECT_LE((D * ToEigen(inverseD) - Eigen::MatrixXd::Identity(n, n)).cwiseAbs().maxCoeff(), 1e-13) << "n " << n;
    }
}

TEST(SmallInverse, FailedFactorizationGivesZero) {
    // a zero leading pivot: L D L^T without exchanges cannot proceed
    Eigen::MatrixXd A = Eigen::MatrixXd::Identity(5, 5);
    A(0, 0) = 0.0;
    A(0, 1) = A(1, 0) = 1.0;
    test::LogCapture log;
    const Dense<float, Direction::ColMajor> inverse = SymInverse(MakeDense<float, Direction::ColMajor>(A));
    EXPECT_EQ(ToEigen(inverse), Eigen::MatrixXd::Zero(5, 5));
}

// SymInverseInto on one kept storage, through sizes that go up and down (closed forms, both
// factorization block sizes, a failed factorization): every result bit for bit SymInverse's, and a
// repeat of the same size allocates nothing.
TEST(SmallInverse, InverseIntoKeptStorageMatchesSymInverse) {
    std::mt19937 rng(8);
    Eigen::MatrixXd failing = Eigen::MatrixXd::Identity(6, 6);
    failing(0, 0) = 0.0;
    failing(0, 1) = failing(1, 0) = 1.0;
    SymInverseStorage<float> storage;
    Dense<float, Direction::ColMajor> out;
    for (int n : {6, 3, 12, 130, 6, 1, 100, 6, -6}) {
        SCOPED_TRACE(testing::Message() << "n " << n);
        const Eigen::MatrixXd A = n < 0 ? failing : RoundedTo<float>(RandomMatrix(rng, n, true));
        const Dense<float, Direction::ColMajor> a = MakeDense<float, Direction::ColMajor>(A);
        test::LogCapture log;
        SymInverseInto(a, storage, out);
        const Dense<float, Direction::ColMajor> expected = SymInverse(a);
        ASSERT_EQ(out.Rows(), expected.Rows());
        ASSERT_EQ(out.Cols(), expected.Cols());
        EXPECT_EQ(std::memcmp(out.data(), expected.data(), sizeof(float) * size_t(A.size())), 0);
    }
    const Dense<float, Direction::ColMajor> a = MakeDense<float, Direction::ColMajor>(RoundedTo<float>(RandomMatrix(rng, 6, true)));
    SymInverseInto(a, storage, out);
    const float* kept = out.data();
    const float* factors = storage.small.factors.data();
    SymInverseInto(a, storage, out);
    EXPECT_EQ(out.data(), kept);
    EXPECT_EQ(storage.small.factors.data(), factors);
    // A X = I within float rounding (condition number below 3)
    EXPECT_LE((ToEigen(a) * ToEigen(out) - Eigen::MatrixXd::Identity(6, 6)).cwiseAbs().maxCoeff(), 1e-5);
}

TEST(SmallInverse, LargerGeneralMatricesGoThroughLu) {
    std::mt19937 rng(6);
    for (int n : {5, 17, 100}) {
        const Eigen::MatrixXd A = RoundedTo<float>(RandomMatrix(rng, n, false));
        const Dense<float, Direction::RowMajor> inverse = Inverse(MakeDense<float, Direction::RowMajor>(A));
        EXPECT_LE((A * ToEigen(inverse) - Eigen::MatrixXd::Identity(n, n)).cwiseAbs().maxCoeff(), 1e-5) << "n " << n;
    }
}

TEST(SmallInverse, NonSquareInputIsAFailedCheckAndGivesZero) {
    // a 3 x 2 matrix would make the 3x3 closed form read past its six elements
    test::AssertCapture asserts;
    const Dense<float, Direction::ColMajor> tall{{1, 2}, {3, 4}, {5, 6}};
    const Dense<float, Direction::ColMajor> inverse = SymInverse(tall);
    EXPECT_EQ(ToEigen(inverse), Eigen::MatrixXd::Zero(3, 2));
    const Dense<float, Direction::RowMajor> wide{{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}};
    EXPECT_EQ(ToEigen(Inverse(wide)), Eigen::MatrixXd::Zero(2, 5));
    const std::vector<test::AssertReport> reports = asserts.Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].expression, "A.Rows() == A.Cols()");
    EXPECT_EQ(reports[0].message, "Inverse of a non-square matrix (3 x 2)");
    EXPECT_EQ(reports[1].message, "Inverse of a non-square matrix (2 x 5)");
}

TEST(Determinant, SpecialShapes) {
    const Dense<float, Direction::ColMajor> wide{{1, 2, 3}, {4, 5, 6}};
    EXPECT_EQ(Determinant(wide), 0.0f);
    EXPECT_EQ(Determinant(MakeDense<float, Direction::RowMajor>(Eigen::MatrixXd::Identity(4, 4))), 1.0f);
    const Eigen::VectorXd d = (Eigen::VectorXd(6) << 2, -3, 0.5, 4, 1.5, -1).finished();
    EXPECT_EQ(Determinant(MakeDense<double, Direction::ColMajor>(d.asDiagonal())), d.prod());
    const Matrix<float, 3, 3> fixed{{2, 0, 0}, {0, 3, 0}, {1, 1, 4}};
    EXPECT_EQ(Determinant(fixed), 24.0f);
}

// ---------------------------------------------------------------------------------------------
// symmetric 3x3 eigendecomposition

NdArray<Vec4, 2> Packed(const Eigen::Matrix3d& A) {
    return {Vec4::Set(float(A(0, 0)), float(A(1, 1)), float(A(2, 2)), 0.0f),
            Vec4::Set(float(A(0, 1)), float(A(0, 2)), float(A(1, 2)), 0.0f)};
}

// the float matrix the kernel actually sees, widened
Eigen::Matrix3d Rounded(const Eigen::Matrix3d& A) {
    Eigen::Matrix3d B;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) B(i, j) = double(float(A(std::min(i, j), std::max(i, j))));
    return B;
}

Eigen::Vector3d ToEigen(Vec4 v) { return {v[0], v[1], v[2]}; }

struct Decomposition {
    Eigen::Vector3d values;
    Eigen::Matrix3d vectors;  // column k: eigenvector of eigenvalue k
    float valueLane3 = 0.0f;
};

Decomposition Decompose(const Eigen::Matrix3d& A) {
    Vec4 values;
    NdArray<Vec4, 3> vectors{};
    AnalyticalEigendecompSym3x3(Packed(A), values, &vectors);
    Decomposition result;
    result.values = ToEigen(values);
    result.valueLane3 = values[3];
    for (int k = 0; k < 3; ++k) result.vectors.col(k) = ToEigen(vectors[k]);
    return result;
}

Eigen::Matrix3d RandomRotation(std::mt19937& rng) {
    std::normal_distribution<double> normal;
    const Eigen::Quaterniond q(normal(rng), normal(rng), normal(rng), normal(rng));
    return q.normalized().toRotationMatrix();
}

// Checks one decomposition against Eigen's double-precision solver on the float input: values
// within `tolerance` x the largest entry magnitude, and eigenvectors that are unit, orthogonal,
// right-handed and have residuals |A v - lambda v| of the same size (a swapped or wrong-signed
// vector leaves a residual of the order of the eigenvalue gap).
void CheckDecomposition(const Eigen::Matrix3d& input, double tolerance, const std::string& label) {
    SCOPED_TRACE(label);
    const Eigen::Matrix3d A = Rounded(input);
    const double scale = A.cwiseAbs().maxCoeff();
    const Decomposition result = Decompose(input);
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> oracle(A);
    const Eigen::Vector3d expected = oracle.eigenvalues().reverse();  // descending
    EXPECT_EQ(result.valueLane3, 0.0f);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(result.values[k], expected[k], tolerance * scale) << "eigenvalue " << k;
    EXPECT_GE(result.values[0], result.values[1]);
    EXPECT_GE(result.values[1], result.values[2]);

    const Eigen::Matrix3d& V = result.vectors;
    EXPECT_NEAR((V.transpose() * V - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff(), 0.0, 1e-5);
    EXPECT_NEAR(V.determinant(), 1.0, 1e-5);
    for (int k = 0; k < 3; ++k)
        EXPECT_LE((A * V.col(k) - expected[k] * V.col(k)).norm(), tolerance * scale) << "eigenvector " << k;

    // the values do not depend on whether vectors are requested
    Vec4 valuesOnly;
    AnalyticalEigendecompSym3x3(Packed(input), valuesOnly, nullptr);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(valuesOnly[k], float(result.values[k]));
}

TEST(AnalyticalEigendecompSym3x3, DiagonalMatrixGivesSortedAxes) {
    const Decomposition result = Decompose(Eigen::Vector3d(2, 3, 1).asDiagonal());
    EXPECT_EQ(result.values, Eigen::Vector3d(3, 2, 1));
    Eigen::Matrix3d expected;
    expected.col(0) = Eigen::Vector3d(0, 1, 0);
    expected.col(1) = Eigen::Vector3d(1, 0, 0);
    expected.col(2) = Eigen::Vector3d(0, 0, -1);
    EXPECT_EQ(result.vectors, expected);
}

TEST(AnalyticalEigendecompSym3x3, ZeroAndIdentityGiveTheIdentityFrame) {
    for (double value : {0.0, 1.0}) {
        const Decomposition result = Decompose(value * Eigen::Matrix3d::Identity());
        EXPECT_EQ(result.values, Eigen::Vector3d::Constant(value));
        EXPECT_EQ(result.vectors, Eigen::Matrix3d::Identity());
        EXPECT_EQ(result.valueLane3, 0.0f);
    }
}

TEST(AnalyticalEigendecompSym3x3, BlockMatrixMatchesClosedForm) {
    Eigen::Matrix3d A;
    A << 4, 1, 0, 1, 3, 0, 0, 0, 5;
    const Decomposition result = Decompose(A);
    // 7/2 +- sqrt(5)/2 from the 2x2 block, 5 from the last row
    const double s5 = std::sqrt(5.0);
    EXPECT_NEAR(result.values[0], 5.0, 4e-6);
    EXPECT_NEAR(result.values[1], 3.5 + s5 / 2, 4e-6);
    EXPECT_NEAR(result.values[2], 3.5 - s5 / 2, 4e-6);
    EXPECT_NEAR(std::fabs(result.vectors(2, 0)), 1.0, 1e-6);
    CheckDecomposition(A, 2e-6, "block");
}

TEST(AnalyticalEigendecompSym3x3, LaneThreeOfTheInputIsIgnored) {
    Eigen::Matrix3d A;
    A << 2, 0.5, -0.25, 0.5, 1, 0.75, -0.25, 0.75, -3;
    NdArray<Vec4, 2> packed = Packed(A);
    NdArray<Vec4, 2> noisy = packed;
    noisy[0][3] = 1e30f;
    noisy[1][3] = -7.0f;
    Vec4 clean, dirty;
    NdArray<Vec4, 3> cleanVectors{}, dirtyVectors{};
    AnalyticalEigendecompSym3x3(packed, clean, &cleanVectors);
    AnalyticalEigendecompSym3x3(noisy, dirty, &dirtyVectors);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(clean[k], dirty[k]);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(cleanVectors[k][i], dirtyVectors[k][i]);
    }
}

TEST(AnalyticalEigendecompSym3x3, RandomMatricesAtEveryScaleMatchEigen) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (double scale : {1.0, 1e6, 1e-6, 1e-30, 1e30}) {
        for (int trial = 0; trial < 200; ++trial) {
            Eigen::Matrix3d B;
            for (int i = 0; i < 9; ++i) B(i) = uniform(rng);
            const Eigen::Matrix3d A = scale * (B + B.transpose());
            // separated eigenvalues: float rounding of entries and cosines, a few 1e-7 of the scale
            CheckDecomposition(A, 1e-5, "scale " + std::to_string(scale) + " trial " + std::to_string(trial));
        }
    }
}

TEST(AnalyticalEigendecompSym3x3, ScalingScalesValuesAndKeepsVectors) {
    Eigen::Matrix3d A;
    A << 4, 1, 0.5, 1, 3, -0.25, 0.5, -0.25, 5;
    const Decomposition base = Decompose(A);
    const Decomposition scaled = Decompose(1e6 * A);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(scaled.values[k], 1e6 * base.values[k], 1e6 * 5e-6);
        EXPECT_NEAR((scaled.vectors.col(k) - base.vectors.col(k)).norm(), 0.0, 1e-5);
    }
}

TEST(AnalyticalEigendecompSym3x3, RepeatedEigenvaluesInRotatedFrames) {
    std::mt19937 rng(11);
    // (value pairs: double at the top, double at the bottom, triple, nearly double, negative)
    const std::vector<Eigen::Vector3d> spectra = {{5, 2, 2}, {3, 3, -1}, {2, 2, 2}, {1, 1 + 1e-4, 4},
                                                  {-1, -1, -6}, {0, 0, 1}, {1e-3, 0, 0}};
    for (const Eigen::Vector3d& spectrum : spectra) {
        for (int trial = 0; trial < 50; ++trial) {
            const Eigen::Matrix3d Q = RandomRotation(rng);
            const Eigen::Matrix3d A = Q * spectrum.asDiagonal() * Q.transpose();
            // where two eigenvalues (nearly) coincide, 4 P^3 - Q^2 cancels down to the float
            // rounding of P and Q, so the trigonometric solution carries sqrt(float eps) = 3.5e-4
            // of the scale; vectors inside the cluster are then only fixed to within that too
            CheckDecomposition(A, 1e-3, "spectrum (" + std::to_string(spectrum[0]) + ", " +
                                            std::to_string(spectrum[1]) + ", " + std::to_string(spectrum[2]) +
                                            ") trial " + std::to_string(trial));
        }
    }
}

TEST(AnalyticalEigendecompSym3x3, WellSeparatedVectorsMatchEigenUpToSign) {
    std::mt19937 rng(3);
    for (int trial = 0; trial < 100; ++trial) {
        const Eigen::Matrix3d Q = RandomRotation(rng);
        const Eigen::Matrix3d A = Rounded(Q * Eigen::Vector3d(3, 1, -2).asDiagonal() * Q.transpose());
        const Decomposition result = Decompose(A);
        const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> oracle(A);
        for (int k = 0; k < 3; ++k) {
            // gap 2, so the float vectors are within a few 1e-7 / 2 of the true ones
            const Eigen::Vector3d expected = oracle.eigenvectors().col(2 - k);
            EXPECT_NEAR(std::fabs(result.vectors.col(k).dot(expected)), 1.0, 1e-6) << "trial " << trial;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// rotation matrix to axis and angle

NdArray<float, 3, 3> ToNd(const Eigen::Matrix3d& R) {
    NdArray<float, 3, 3> out{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[i][j] = float(R(i, j));
    return out;
}

TEST(MatrixToAxisAngleImpl, IdentityGivesXAxisAndZeroAngle) {
    const auto [axis, angle] = details::MatrixToAxisAngleImpl(ToNd(Eigen::Matrix3d::Identity()), 1e-3f);
    EXPECT_EQ(axis, (NdArray<float, 3>{1, 0, 0}));
    EXPECT_EQ(angle, 0.0f);
}

TEST(MatrixToAxisAngleImpl, RotationsAcrossTheRangeMatchEigen) {
    std::mt19937 rng(5);
    std::normal_distribution<double> normal;
    const std::vector<double> angles = {1e-3, 0.1, 0.7, 1.5, 2.5, 3.0, 3.1};
    for (double angle : angles) {
        for (int trial = 0; trial < 20; ++trial) {
            Eigen::Vector3d n(normal(rng), normal(rng), normal(rng));
            if (trial == 0) n = Eigen::Vector3d(1, 2, 3);
            n.normalize();
            const Eigen::Matrix3d R = Eigen::AngleAxisd(angle, n).toRotationMatrix();
            const auto [axis, result] = details::MatrixToAxisAngleImpl(ToNd(R), 1e-3f);
            // the trace carries about two float ulps of 1 (2.4e-7), which acos magnifies by
            // 1 / sin(angle); the skew part carries about 1e-7 absolute, divided by sin(angle)
            const double angleTolerance = 2.4e-7 / std::sin(angle) + 1e-6;
            EXPECT_NEAR(result, angle, angleTolerance) << "angle " << angle;
            const Eigen::Vector3d a(axis[0], axis[1], axis[2]);
            EXPECT_NEAR((a.normalized() - n).norm(), 0.0, 1e-6 / std::sin(angle)) << "angle " << angle;
            // not renormalised: its length is sin(angle) / sin(result)
            EXPECT_NEAR(a.norm(), 1.0, 1e-6 / std::sin(angle) + angleTolerance / std::fabs(std::tan(angle)))
                << "angle " << angle;
        }
    }
}

TEST(MatrixToAxisAngleImpl, HalfTurnTakesTheAxisFromTheSymmetricPart) {
    const Eigen::Vector3d n = Eigen::Vector3d(1, 2, 3).normalized();
    for (double offset : {0.0, 5e-4}) {
        const Eigen::Matrix3d R = Eigen::AngleAxisd(M_PI - offset, n).toRotationMatrix();
        const auto [axis, angle] = details::MatrixToAxisAngleImpl(ToNd(R), 1e-3f);
        EXPECT_EQ(angle, 3.1415927f) << "offset " << offset;
        EXPECT_NEAR(axis[0], n[0], 1e-6);
        EXPECT_NEAR(axis[1], n[1], 1e-6);
        EXPECT_NEAR(axis[2], n[2], 1e-6);
    }
    // every dominant diagonal term, with the sign of the axis taken from that term
    for (const Eigen::Vector3d& direction : {Eigen::Vector3d(3, -1, 0.5), Eigen::Vector3d(-0.5, 3, 1),
                                             Eigen::Vector3d(1, -0.5, -3)}) {
        const Eigen::Vector3d m = direction.normalized();
        const Eigen::Matrix3d R = 2 * m * m.transpose() - Eigen::Matrix3d::Identity();
        const auto [axis, angle] = details::MatrixToAxisAngleImpl(ToNd(R), 1e-3f);
        const Eigen::Vector3d a(axis[0], axis[1], axis[2]);
        Eigen::Index dominant = 0;
        m.cwiseAbs().maxCoeff(&dominant);
        const Eigen::Vector3d expected = m[dominant] > 0 ? m : Eigen::Vector3d(-m);
        EXPECT_EQ(angle, 3.1415927f);
        EXPECT_NEAR((a - expected).norm(), 0.0, 1e-6);
    }
}

TEST(MatrixToAxisAngleImpl, HalfTurnWithTinyDiagonalGivesFixedAxes) {
    const float h = 0.70710677f;
    struct Case {
        Eigen::Vector3d diagonal;
        NdArray<float, 3> axis;
    };
    // -I is not a rotation, but its trace clamps to a half turn with no dominant term
    const std::vector<Case> cases = {{{-1, -1, -1}, {h, h, 0}},
                                     {{-0.9999, -1, -1}, {0, h, h}},
                                     {{-1, -0.9999, -1}, {h, 0, h}},
                                     {{-1, -1, -0.9999}, {h, h, 0}}};
    for (const Case& c : cases) {
        const auto [axis, angle] = details::MatrixToAxisAngleImpl(ToNd(c.diagonal.asDiagonal()), 1e-3f);
        EXPECT_EQ(axis, c.axis) << c.diagonal.transpose();
        EXPECT_EQ(angle, 3.1415927f);
    }
}

TEST(MatrixToAxisAngleImpl, AxisIsNotRenormalised) {
    // a scaled rotation keeps the scale in its axis
    const Eigen::Vector3d n = Eigen::Vector3d(0, 0, 1);
    const Eigen::Matrix3d R = Eigen::AngleAxisd(1.0, n).toRotationMatrix();
    Eigen::Matrix3d S = R;
    S(1, 0) = R(1, 0) + 0.1;  // skew part grows, the trace stays
    const auto [axis, angle] = details::MatrixToAxisAngleImpl(ToNd(S), 1e-3f);
    EXPECT_NEAR(angle, 1.0, 1e-6);
    EXPECT_NEAR(axis[2], 1.0 + 0.05 / std::sin(1.0), 1e-5);
}

// ---------------------------------------------------------------------------------------------
// transport of a Jacobian row through the left Jacobian of the rotation group

Eigen::Matrix3d Skew(const Eigen::Vector3d& w) {
    Eigen::Matrix3d K;
    K << 0, -w.z(), w.y(), w.z(), 0, -w.x(), -w.y(), w.x(), 0;
    return K;
}

// Jl(w) = I + (1 - cos t) / t^2 [w]x + (t - sin t) / t^3 [w]x^2, in double
Eigen::Matrix3d LeftJacobian(const Eigen::Vector3d& w) {
    const double t = w.norm();
    const Eigen::Matrix3d K = Skew(w);
    return Eigen::Matrix3d::Identity() + (1 - std::cos(t)) / (t * t) * K + (t - std::sin(t)) / (t * t * t) * K * K;
}

Eigen::Vector3d LogOfRotation(const Eigen::Matrix3d& R) {
    const Eigen::AngleAxisd aa(R);
    return aa.angle() * aa.axis();
}

// J transported by the single-row kernel with a packed view (leading dimension fixed at 0)
Eigen::RowVector3d TransportRow(const Eigen::Vector3d& w, const Eigen::RowVector3d& g) {
    float row[3] = {float(g[0]), float(g[1]), float(g[2])};
    TransportInputOfLieJacobian(Vec4::Set(float(w[0]), float(w[1]), float(w[2]), 0.0f),
                                Matrix<float, 1, 3, Direction::RowMajor, Ownership::View, 0>(row));
    return {row[0], row[1], row[2]};
}

TEST(TransportInputOfLieJacobian, SmallRotationUsesTheFirstOrderForm) {
    const Eigen::Vector3d w(0.01, 0, 0);
    // rows of I + 0.5 [w]x, exactly: 0.5 x 0.01f is exact and the diagonal stays 1
    const Eigen::Matrix3f expected = (Eigen::Matrix3d::Identity() + 0.5 * Skew(w)).cast<float>();
    for (int k = 0; k < 3; ++k) {
        const Eigen::RowVector3d row = TransportRow(w, Eigen::RowVector3d::Unit(k));
        for (int j = 0; j < 3; ++j) EXPECT_EQ(float(row[j]), expected(k, j)) << k << ", " << j;
    }
}

TEST(TransportInputOfLieJacobian, MultipliesByTheLeftJacobian) {
    const Eigen::RowVector3d g(0.7, -1.3, 2.1);
    for (const Eigen::Vector3d& w : {Eigen::Vector3d(0.3, -0.5, 0.8), Eigen::Vector3d(0.02, 0.01, -0.005),
                                     Eigen::Vector3d(1.5, 2.0, -1.0), Eigen::Vector3d(0, 0, 3.0)}) {
        const Eigen::RowVector3d expected = g * LeftJacobian(w);
        // float entries and a few float operations per entry
        EXPECT_LE((TransportRow(w, g) - expected).cwiseAbs().maxCoeff(), 2e-6 * g.norm()) << w.transpose();
    }
}

TEST(TransportInputOfLieJacobian, MatchesFiniteDifferencesOfTheExponential) {
    // column k of Jl(w) is d/dh log(exp(w + h e_k) exp(w)^T) at h = 0
    const Eigen::Vector3d w(0.3, -0.5, 0.8);
    const Eigen::Matrix3d R = Eigen::AngleAxisd(w.norm(), w.normalized()).toRotationMatrix();
    const double h = 1e-5;
    Eigen::Matrix3d numeric;
    for (int k = 0; k < 3; ++k) {
        const auto exp = [](const Eigen::Vector3d& v) { return Eigen::AngleAxisd(v.norm(), v.normalized()).toRotationMatrix(); };
        const Eigen::Vector3d plus = LogOfRotation(exp(w + h * Eigen::Vector3d::Unit(k)) * R.transpose());
        const Eigen::Vector3d minus = LogOfRotation(exp(w - h * Eigen::Vector3d::Unit(k)) * R.transpose());
        numeric.col(k) = (plus - minus) / (2 * h);
    }
    for (int k = 0; k < 3; ++k) {
        // the central difference is good to h^2; float carries the rest
        const Eigen::RowVector3d row = TransportRow(w, Eigen::RowVector3d::Unit(k));
        EXPECT_LE((row - numeric.row(k)).cwiseAbs().maxCoeff(), 2e-6) << "row " << k;
    }
}

TEST(TransportInputOfLieJacobian, StridedRowsAreTransportedInPlace) {
    // three rows of a row-major array with 5 floats per row: the two gaps stay untouched
    const Eigen::Vector3d w(0.3, -0.5, 0.8);
    std::vector<float> storage(15);
    for (size_t i = 0; i < storage.size(); ++i) storage[i] = float(i) - 6.5f;
    const std::vector<float> before = storage;
    TransportInputOfLieJacobian(Vec4::Set(0.3f, -0.5f, 0.8f, 123.0f),
                                Matrix<float, -1, 3, Direction::RowMajor, Ownership::View, -1>(storage.data(), 3, 3, 5));
    for (int r = 0; r < 3; ++r) {
        const Eigen::RowVector3d g(before[5 * r], before[5 * r + 1], before[5 * r + 2]);
        const Eigen::RowVector3d expected = g * LeftJacobian(w);
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(storage[size_t(5 * r + j)], expected[j], 2e-6 * g.norm()) << r << ", " << j;
        EXPECT_EQ(storage[size_t(5 * r + 3)], before[size_t(5 * r + 3)]);
        EXPECT_EQ(storage[size_t(5 * r + 4)], before[size_t(5 * r + 4)]);
    }
    // the single-row instance with a run-time leading dimension
    float row[3] = {0.7f, -1.3f, 2.1f};
    TransportInputOfLieJacobian(Vec4::Set(0.3f, -0.5f, 0.8f, 0.0f),
                                Matrix<float, 1, 3, Direction::RowMajor, Ownership::View, -1>(row, 1, 3, 3));
    EXPECT_EQ(Eigen::RowVector3d(row[0], row[1], row[2]), TransportRow(w, Eigen::RowVector3d(0.7f, -1.3f, 2.1f)));
}

TEST(TransportOutputOfLieJacobian, MultipliesColumnsByTheInverseLeftJacobian) {
    // a 3 x 4 row-major block: each column g becomes Jl(w)^-1 g
    const Eigen::Matrix<double, 3, 4> G = (Eigen::Matrix<double, 3, 4>() << 0.7, -1.3, 2.1, 0.5, 0.2, 0.9, -0.4, 1.0,
                                           -1.1, 0.3, 0.6, -2.0).finished();
    for (const Eigen::Vector3d& w : {Eigen::Vector3d(0.3, -0.5, 0.8), Eigen::Vector3d(0.02, 0.01, -0.005),
                                     Eigen::Vector3d(1.5, 2.0, -1.0), Eigen::Vector3d(0, 0, 3.0)}) {
        float block[12];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) block[4 * r + c] = float(G(r, c));
        TransportOutputOfLieJacobian(Vec4::Set(float(w[0]), float(w[1]), float(w[2]), 0.0f),
                                     Matrix<float, 3, -1, Direction::RowMajor, Ownership::View, 0>(block, 3, 4));
        const Eigen::Matrix<double, 3, 4> expected = LeftJacobian(w).inverse() * G;
        // above the first-order threshold (|w|^2 = 3.437e-4); float entries of size ~2, and near 3 rad
        // the inverse grows to a few units
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) EXPECT_NEAR(block[4 * r + c], expected(r, c), 1e-5) << w.transpose();
    }
}

TEST(TransportOutputOfLieJacobian, UndoesTheInputTransport) {
    // small vectors on both sides of the two first-order thresholds, and a large one
    for (const float s : {0.0f, 0.0103f, 0.0107f, 0.5f}) {
        float block[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        const Vec4 w = Vec4::Set(s, -s, s, 0.0f);
        TransportInputOfLieJacobian(w, Matrix<float, -1, 3, Direction::RowMajor, Ownership::View, -1>(block, 3, 3, 3));
        TransportOutputOfLieJacobian(w, Matrix<float, 3, -1, Direction::RowMajor, Ownership::View, 0>(block, 3, 3));
        // the first-order forms are inverse to second order: |w|^2 / 4 ~ 1e-4 in between
        const float tolerance = s > 0.0f && s < 0.011f ? 1e-4f : 2e-6f;
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(block[i], i % 4 == 0 ? 1.0f : 0.0f, tolerance) << s << ", " << i;
    }
}

TEST(TransportOutputOfLieJacobian, SmallRotationUsesTheFirstOrderForm) {
    // rows of I - 0.5 [w]x, exactly
    const Eigen::Vector3d w(0, 0.01, 0);
    float block[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    TransportOutputOfLieJacobian(Vec4::Set(0.0f, 0.01f, 0.0f, 0.0f),
                                 Matrix<float, 3, -1, Direction::RowMajor, Ownership::View, 0>(block, 3, 3));
    const Eigen::Matrix3f expected = (Eigen::Matrix3d::Identity() - 0.5 * Skew(w)).cast<float>();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(block[3 * r + c], expected(r, c)) << r << ", " << c;
}

// Entry (k, c) becomes ((0 + M_k0 g0) + M_k1 g1) + M_k2 g2 fused, M = Jl(w)^-1, g column c: bit
// for bit for widths inside one row block, across blocks of 32 and 16 and past the scratch pieces.
TEST(TransportOutputOfLieJacobian, EachEntryIsTheFusedChainOverItsColumn) {
    std::mt19937 engine(3);
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    const NdArray<float, 3> w{0.4f, -0.9f, 1.3f};
    const NdArray<float, 3, 3> M = InverseLeftJacobian(w);
    for (const int n : {1, 7, 16, 47, 128, 131, 300}) {
        std::vector<float> J(3 * size_t(n));
        for (float& x : J) x = value(engine);
        const std::vector<float> G = J;
        TransportOutputOfLieJacobian(Vec4::Set(w[0], w[1], w[2], 0.0f),
                                     Matrix<float, 3, -1, Direction::RowMajor, Ownership::View, 0>(J.data(), 3, n));
        for (int c = 0; c < n; ++c)
            for (int k = 0; k < 3; ++k) {
                const float g0 = G[size_t(c)], g1 = G[size_t(n + c)], g2 = G[size_t(2 * n + c)];
                const float e = std::fma(M[k][2], g2, std::fma(M[k][1], g1, std::fma(M[k][0], g0, 0.0f)));
                ASSERT_EQ(J[size_t(k * n + c)], e) << n << ": " << k << ", " << c;
            }
    }
}

}  // namespace matrix_operations_test
}  // namespace tavik
