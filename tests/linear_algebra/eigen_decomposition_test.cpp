// The symmetric and generalized symmetric eigen decompositions against closed forms and their
// defining equations.
#include "linear_algebra/matrix_test_support.h"
#include "support/counting_allocator.h"

#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/krylov/eigen_decomposition.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tavik::test {
namespace eigen_decomposition_test {

template <typename T>
using Dense = Matrix<T, -1, -1>;
template <typename T>
using ConstView = Matrix<const T, -1, -1, Direction::ColMajor, Ownership::View, 0>;
template <typename T>
using View = Matrix<T, -1, -1, Direction::ColMajor, Ownership::View, 0>;

template <typename T>
struct Decomposition {
    krylov::EigenVectors<T> vectors;
    krylov::EigenValues<T> values;
    bool solved = true;  // the generalized solver's report
};

template <typename T>
Decomposition<T> Standard(const Dense<T>& A) {
    Decomposition<T> d;
    krylov::SelfAdjointEigenDecomposition(ConstView<T>(A.data(), A.Rows(), A.Cols()), d.vectors, d.values);
    return d;
}

template <typename T>
Decomposition<T> Generalized(Dense<T>& A, Dense<T>& B) {
    Decomposition<T> d;
    d.solved = krylov::GeneralizedSelfAdjointEigenDecomposition(View<T>(A.data(), A.Rows(), A.Cols()),
                                                                View<T>(B.data(), B.Rows(), B.Cols()), d.vectors, d.values);
    return d;
}

// R R^T / n + I: symmetric positive definite, eigenvalues in [1, 5]. The products here are
// coefficient-wise (lazyProduct), each evaluated into a matrix before it is read again: eigen's
// blocked product would be most of this file's compile time.
template <typename T>
EigenMatrix<T> Spd(int n, uint32_t seed) {
    const EigenMatrix<T> R = Random<T>(n, n, seed);
    const EigenMatrix<T> RRt = R.lazyProduct(R.transpose());
    return RRt / T(n) + EigenMatrix<T>::Identity(n, n);
}

template <typename T>
class EigenDecompositionTest : public ::testing::Test {};
using Scalars = ::testing::Types<float, double>;
TYPED_TEST_SUITE(EigenDecompositionTest, Scalars);

// Tolerances: a backward-stable symmetric eigensolver leaves residuals of a few n eps ||A||.
template <typename T>
constexpr T kTolerance = T(64) * std::numeric_limits<T>::epsilon();

TYPED_TEST(EigenDecompositionTest, OneByOne) {
    using T = TypeParam;
    const Decomposition<T> d = Standard(Dense<T>{{T(-2.5)}});
    ASSERT_EQ(d.values.Rows(), 1);
    EXPECT_EQ(d.values(0), T(-2.5));
    EXPECT_EQ(std::abs(d.vectors(0, 0)), T(1));
}

// diag(3, 1, 2): ascending eigenvalues 1, 2, 3 with eigenvectors +-e2, +-e3, +-e1.
TYPED_TEST(EigenDecompositionTest, DiagonalIsSortedAscending) {
    using T = TypeParam;
    const Decomposition<T> d = Standard(Dense<T>{{3, 0, 0}, {0, 1, 0}, {0, 0, 2}});
    EXPECT_EQ(ToEigen(d.values), (Eigen::Matrix<T, 3, 1>() << 1, 2, 3).finished());
    const Eigen::Matrix<T, 3, 3> expected = (Eigen::Matrix<T, 3, 3>() << 0, 0, 1, 1, 0, 0, 0, 1, 0).finished();
    EXPECT_EQ(ToEigen(d.vectors).cwiseAbs(), expected);
}

// A = V diag(lambda) V^T, V^T V = I, ascending order, and an upper triangle that disagrees with
// the lower one is ignored.
TYPED_TEST(EigenDecompositionTest, ReconstructsFromTheLowerTriangle) {
    using T = TypeParam;
    for (int n : {1, 2, 7, 20}) {
        SCOPED_TRACE(::testing::Message() << "n = " << n);
        const EigenMatrix<T> A = Random<T>(n, n, 3) + Random<T>(n, n, 3).transpose();
        EigenMatrix<T> lower = A;
        for (int j = 1; j < n; ++j)
            for (int i = 0; i < j; ++i) lower(i, j) = T(1000);
        const Decomposition<T> d = Standard(Owning<Dense<T>>(lower));
        ASSERT_EQ(d.values.Rows(), n);
        ASSERT_EQ(d.vectors.Rows(), n);
        ASSERT_EQ(d.vectors.Cols(), n);
        const EigenMatrix<T> V = ToEigen(d.vectors);
        const Eigen::Matrix<T, -1, 1> lambda = ToEigen(d.values);
        const T scale = std::max(T(1), A.norm());
        const EigenMatrix<T> VL = V * lambda.asDiagonal();
        const EigenMatrix<T> reconstructed = VL.lazyProduct(V.transpose());
        const EigenMatrix<T> gram = V.transpose().lazyProduct(V);
        EXPECT_LE((reconstructed - A).norm(), kTolerance<T> * n * scale);
        EXPECT_LE((gram - EigenMatrix<T>::Identity(n, n)).norm(), kTolerance<T> * n);
        for (int k = 1; k < n; ++k) EXPECT_LE(lambda(k - 1), lambda(k));
    }
}

// An empty problem gives empty results.
TYPED_TEST(EigenDecompositionTest, Empty) {
    using T = TypeParam;
    Dense<T> a, b;
    const Decomposition<T> standard = Standard(a), generalized = Generalized(a, b);
    EXPECT_EQ(standard.values.Rows(), 0);
    EXPECT_EQ(standard.vectors.Cols(), 0);
    EXPECT_EQ(generalized.values.Rows(), 0);
    EXPECT_EQ(generalized.vectors.Rows(), 0);
}

// The generalized solver reports whether it could factor B: an indefinite or singular B fails.
TYPED_TEST(EigenDecompositionTest, GeneralizedReportsAFailedFactor) {
    using T = TypeParam;
    struct Case {
        Dense<T> B;
        bool solved;
    };
    Case cases[] = {{Dense<T>{{2, 0}, {0, 3}}, true}, {Dense<T>{{1, 0}, {0, -1}}, false}, {Dense<T>{{0, 0}, {0, 1}}, false}};
    for (Case& c : cases) {
        Dense<T> A{{1, 0}, {0, 1}};
        EXPECT_EQ(Generalized(A, c.B).solved, c.solved) << c.B(1, 1) << " " << c.B(0, 0);
    }
    Dense<T> a, b;
    EXPECT_TRUE(Generalized(a, b).solved);
}

// With B = I the generalized eigenvalues are the standard ones; with B = 2 I they are halved and
// the B-normalised eigenvectors have length 1 / sqrt(2).
TYPED_TEST(EigenDecompositionTest, GeneralizedWithMultiplesOfIdentity) {
    using T = TypeParam;
    const int n = 6;
    const EigenMatrix<T> A = Spd<T>(n, 9);
    const Decomposition<T> standard = Standard(Owning<Dense<T>>(A));
    for (T scale : {T(1), T(2)}) {
        Dense<T> a = Owning<Dense<T>>(A);
        Dense<T> b = Owning<Dense<T>>(EigenMatrix<T>(scale * EigenMatrix<T>::Identity(n, n)));
        const Decomposition<T> d = Generalized(a, b);
        EXPECT_LE((ToEigen(d.values) * scale - ToEigen(standard.values)).cwiseAbs().maxCoeff(), kTolerance<T> * 5);
        for (int k = 0; k < n; ++k) EXPECT_NEAR(ToEigen(d.vectors).col(k).norm(), T(1) / std::sqrt(scale), kTolerance<T>);
    }
}

// A v = lambda B v and V^T B V = I for a general positive definite B; the inputs are untouched.
TYPED_TEST(EigenDecompositionTest, GeneralizedSatisfiesItsEquations) {
    using T = TypeParam;
    const int n = 9;
    const EigenMatrix<T> A = Random<T>(n, n, 1) + Random<T>(n, n, 1).transpose();
    const EigenMatrix<T> B = Spd<T>(n, 2);
    Dense<T> a = Owning<Dense<T>>(A), b = Owning<Dense<T>>(B);
    const Decomposition<T> d = Generalized(a, b);
    const EigenMatrix<T> V = ToEigen(d.vectors);
    const Eigen::Matrix<T, -1, 1> lambda = ToEigen(d.values);
    const EigenMatrix<T> AV = A.lazyProduct(V);
    const EigenMatrix<T> BV = B.lazyProduct(V);
    const EigenMatrix<T> gram = V.transpose().lazyProduct(BV);
    EXPECT_LE((AV - BV * lambda.asDiagonal()).norm(), kTolerance<T> * n * A.norm() * 5);
    EXPECT_LE((gram - EigenMatrix<T>::Identity(n, n)).norm(), kTolerance<T> * n);
    for (int k = 1; k < n; ++k) EXPECT_LE(lambda(k - 1), lambda(k));
    EXPECT_EQ(ToEigen(a), A);
    EXPECT_EQ(ToEigen(b), B);

    // upper triangles that disagree with the lower ones change nothing
    EigenMatrix<T> lowerA = A, lowerB = B;
    for (int j = 1; j < n; ++j)
        for (int i = 0; i < j; ++i) lowerA(i, j) = lowerB(i, j) = T(1000);
    Dense<T> la = Owning<Dense<T>>(lowerA), lb = Owning<Dense<T>>(lowerB);
    const Decomposition<T> fromLower = Generalized(la, lb);
    EXPECT_EQ(ToEigen(fromLower.values), lambda);
    EXPECT_EQ(ToEigen(fromLower.vectors), V);
}

// The outputs take the input's shape: a 3 x 5 eigenvector matrix gets new storage of 3 x 3 from
// its own allocator; a 3 x 3 one keeps its storage.
TEST(EigenDecompositionStorage, OutputsAreResizedOnTheirAllocators) {
    CountingAllocator allocator;
    krylov::EigenVectors<double> vectors(Owning<Dense<double>>(Random<double>(3, 5, 1)), &allocator);
    krylov::EigenValues<double> values(Owning<Matrix<double, -1, 1>>(Random<double>(3, 1, 1)), &allocator);
    allocator.ClearCalls();
    const Dense<double> A{{2, 1, 0}, {1, 2, 0}, {0, 0, 1}};
    krylov::SelfAdjointEigenDecomposition(ConstView<double>(A.data(), 3, 3), vectors, values);
    EXPECT_EQ(allocator.Calls(), (std::vector<AllocatorCall>{Dealloc(15 * 8, 8), Alloc(9 * 8, 8)}));
    const double* kept = vectors.data();
    allocator.ClearCalls();
    krylov::SelfAdjointEigenDecomposition(ConstView<double>(A.data(), 3, 3), vectors, values);
    EXPECT_TRUE(allocator.Calls().empty());
    EXPECT_EQ(vectors.data(), kept);
    EXPECT_EQ(vectors.Cols(), 3);
}

}  // namespace eigen_decomposition_test
}  // namespace tavik::test
