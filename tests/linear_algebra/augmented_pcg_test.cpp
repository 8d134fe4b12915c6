/*
 * Checks AugmentedPCG, a conjugate gradient solver that carries search directions from one solve
 * to the next and deflates with them. A Recycling object holds the state: the kept vectors W,
 * their images A W, their count, and a flag saying the operator changed. A test passes the same
 * object through successive calls of SolveAugmented, so the order of calls and the flag's value
 * before a call decide what is reused. SolvePlain runs the ordinary solver under the same stopping
 * rule, which lets several tests demand bitwise equal results. Residuals and errors are measured
 * in double against float solutions.
 */
#include <tavik_core/linear_algebra/krylov/augmented_pcg.h>
#include <tavik_core/linear_algebra/krylov/matrix_factory.h>
#include <tavik_core/linear_algebra/krylov/pcg_instances.h>
#include <tavik_core/linear_algebra/krylov/preconditioner.h>
#include <tavik_core/linear_algebra/krylov/usual_dot.h>

#include <gtest/gtest.h>
#include <support/assert_capture.h>
#include <support/log_capture.h>

#include "krylov_test_matrices.h"
#include "krylov_test_support.h"

#include <Eigen/Dense>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tavik::krylov {
namespace augmented_pcg_test {

using test_support::DenseView;
using Rhs = Matrix<const float, -1, 1, Direction::ColMajor, Ownership::View, 0>;
using Sol = Matrix<float, -1, 1, Direction::ColMajor, Ownership::View, 0>;
using L2 = StatusResidualL2<UsualDot, float>;
using Recycling = SubspaceRecyclingStatus<float>;
using test_support::FunctionPrec;
using test_support::ViewOf;
using test_support::RandomMatrix;
using test_support::RandomVector;


// An SPD matrix with a handful of small eigenvalues, which deflation removes: a random basis
// with eigenvalues 0.05 .. 0.4 for the first eight and 1 .. 10 for the rest. (A condition far
// above 1e3 would put the float rounding of the residual's part in the kept space, which the
// deflated iteration cannot reduce, above the tolerances used here.)
Eigen::MatrixXf WithSmallEigenvalues(int n, unsigned seed) {
    // The basis and the product are formed in double and cast once at the end, so the small
    // eigenvalues are not blurred by float rounding on the way.
    const Eigen::MatrixXd Q = RandomMatrix(n, n, seed).cast<double>().householderQr().householderQ();
    Eigen::VectorXd lambda(n);
    // With n = 80 this gives 0.05 to 0.4 for i = 0..7, then 1.9 at i = 8 and 9.89 at i = 79, a
    // condition number of about 198.
    for (int i = 0; i < n; ++i) lambda(i) = i < 8 ? 0.05 * (1 + i) : 1.0 + 9.0 * i / n;
    return (Q * lambda.asDiagonal() * Q.transpose()).cast<float>();
}

// Knobs shared by both solve helpers. The defaults harvest eight vectors per solve; a test
// overrides just the field it is about.
struct Settings {
    int maxIter = 500;
    float relTol = 1e-5f;
    int binCapacity = 8;
    RecyclingParams params{};
    bool reproject = true;
};

// Builds a fresh criterion for one solve, so no bin contents leak from an earlier call. A
// binCapacity of 0 leaves the container unset, which is how the missing bin case is provoked.
L2 MakeCriterion(const Settings& s) {
    L2 criterion(0, s.relTol, 1e10f);
    if (s.binCapacity > 0) criterion._container.emplace(s.binCapacity);
    return criterion;
}

// x is both the starting guess and the result, so callers zero it before a solve they want to
// compare. The views borrow the Eigen storage and need b and x alive only during the call, which
// is why a temporary may be passed as b. Whatever is kept for the next solve goes into recycling.
template <typename Op>
LinearSolverStatus SolveAugmented(const Op& A, const Eigen::VectorXf& b, Eigen::VectorXf& x,
                                  const Preconditioner<float>& prec, Recycling& recycling, const Settings& s = {}) {
    const Rhs bv(b.data(), int(b.size()));
    Sol xv(x.data(), int(x.size()));
    L2 criterion = MakeCriterion(s);
    return AugmentedPCG(A, bv, xv, tavik::details::PrecApplyer<float>{&prec}, s.maxIter, criterion, s.params,
                        recycling, false, VerbosityLevel::Warning, s.reproject, UsualDot{},
                        TavikMatrixFactory<float, false>{});
}

// Reference run without recycling. It uses the same criterion, bin included, but passes a fixed
// true where SolveAugmented passes s.reproject, so exact comparisons need that setting at its
// default.
template <typename Op>
LinearSolverStatus SolvePlain(const Op& A, const Eigen::VectorXf& b, Eigen::VectorXf& x,
                              const Preconditioner<float>& prec, const Settings& s = {}) {
    const Rhs bv(b.data(), int(b.size()));
    Sol xv(x.data(), int(x.size()));
    L2 criterion = MakeCriterion(s);
    return PCG(A, bv, xv, tavik::details::PrecApplyer<float>{&prec}, s.maxIter, criterion, false,
               VerbosityLevel::Warning, true, UsualDot{}, TavikMatrixFactory<float, false>{});
}

// Copies the leading columns out of column-major storage. The storage can be wider than the kept
// count, for example 40 columns with 8 in use, so callers pass the number of columns that count.
Eigen::MatrixXf Columns(const Recycling::Dense& M, int cols) {
    return Eigen::Map<const Eigen::MatrixXf>(M.data(), M.Rows(), M.Cols()).leftCols(cols);
}

// images = A vectors over the kept columns, within float rounding of the products.
void ExpectImagesMatch(const Eigen::MatrixXf& A, const Recycling& r, const std::string& what) {
    // Both factors are widened to double, so the check adds no noticeable rounding to the float
    // error it measures.
    const Eigen::MatrixXd W = Columns(r.vectors, r.numVectors).cast<double>();
    const Eigen::MatrixXd AW = Columns(r.images, r.numVectors).cast<double>();
    const Eigen::MatrixXd expected = A.cast<double>() * W;
    // The floor of 1.0 turns the relative bound into an absolute one when the expected images are
    // small, and keeps it positive when no vector is kept.
    EXPECT_LT((AW - expected).norm(), 1e-4 * std::max(1.0, expected.norm())) << what;
}

// An empty Recycling offers nothing to deflate with, so the first call must follow the plain
// solver exactly. Status and solution are therefore compared without tolerance, while the harvest
// still has to leave a usable basis.
TEST(AugmentedPcg, FirstCallIsTheFlexiblePcgBitForBit) {
    const int n = 60;
    const Eigen::MatrixXf A = WithSmallEigenvalues(n, 1);
    const Eigen::VectorXf b = RandomVector(n, 2);
    const FunctionPrec jacobi(test_support::InverseDiagonal(A.diagonal()));
    Recycling recycling;
    Eigen::VectorXf x = Eigen::VectorXf::Zero(n), y = Eigen::VectorXf::Zero(n);
    const LinearSolverStatus augmented = SolveAugmented(ViewOf(A), b, x, jacobi, recycling);
    const LinearSolverStatus plain = SolvePlain(ViewOf(A), b, y, jacobi);
    EXPECT_EQ(augmented, plain);
    EXPECT_EQ(x, y);
    EXPECT_EQ(recycling.numVectors, 8);
    EXPECT_EQ(recycling.vectors.Rows(), n);
    // Storage is wider than the eight vectors harvested so far; the remaining columns are room for
    // later solves.
    EXPECT_EQ(recycling.vectors.Cols(), 40);
    EXPECT_EQ(recycling.images.Cols(), 40);
    ExpectImagesMatch(A, recycling, "first");
    // unit energy: W^T A W has a unit diagonal
    const Eigen::MatrixXf W = Columns(recycling.vectors, 8);
    EXPECT_LT(((W.transpose() * A * W).diagonal() - Eigen::VectorXf::Ones(8)).norm(), 1e-4f);
}

TEST(AugmentedPcg, FiveSolvesKeepAGrowingThenFixedSubspace) {
    // a changing operator (scaled) and drifting loads, as in successive Newton iterations: the
    // kept count grows by 8 to 40, the images follow every change, and deflation pays off
    const int n = 80;
    const Eigen::MatrixXf A0 = WithSmallEigenvalues(n, 3);
    const FunctionPrec identity(test_support::Scaling(1));
    Recycling recycling;
    int firstIterations = 0;
    for (int solve = 0; solve < 5; ++solve) {
        // The factor runs from 1.00 to 1.08, so images stored for the previous operator are wrong
        // by about two percent, far beyond what ExpectImagesMatch accepts.
        const Eigen::MatrixXf A = (1.0f + 0.02f * float(solve)) * A0;
        const Eigen::VectorXf b = RandomVector(n, 10 + solve);
        // The flag must be set before the solve, since the kept images belong to the previous
        // scaling and have to be recomputed first.
        recycling.operatorChanged = true;
        Eigen::VectorXf x = Eigen::VectorXf::Zero(n);
        const LinearSolverStatus status = SolveAugmented(ViewOf(A), b, x, identity, recycling);
        recycling.operatorChanged = false;
        const std::string what = "solve " + std::to_string(solve);
        EXPECT_TRUE(status.converged) << what;
        EXPECT_EQ(recycling.numVectors, 8 * (solve + 1)) << what;
        ExpectImagesMatch(A, recycling, what);
        const Eigen::VectorXd exact = A.cast<double>().llt().solve(b.cast<double>());
        // The true residual is recomputed in double and allowed twice the solver's tolerance of
        // 1e-5, because the solver works in float.
        EXPECT_LT((A.cast<double>() * x.cast<double>() - b.cast<double>()).norm(), 2e-5 * b.norm()) << what;
        // The relative error can exceed the relative residual by the condition number: about 198 *
        // 2e-5 = 4e-3, which stays under this bound.
        EXPECT_LT((x.cast<double>() - exact).norm(), 1e-2 * exact.norm()) << what;
        // Solve 0 starts with no kept vectors and serves as the undeflated baseline; solve 4
        // starts with 32.
        if (solve == 0) firstIterations = status.iterations;
        if (solve == 4) {
            EXPECT_LT(status.iterations, firstIterations) << "deflation must shorten the solve";
        }
    }
}

TEST(AugmentedPcg, StaleImagesAreUsedUntilTheOperatorIsSaidToChange) {
    const int n = 40;
    const Eigen::MatrixXf A = WithSmallEigenvalues(n, 4);
    const FunctionPrec identity(test_support::Scaling(1));
    Recycling recycling;
    Eigen::VectorXf x = Eigen::VectorXf::Zero(n);
    SolveAugmented(ViewOf(A), RandomVector(n, 5), x, identity, recycling);
    recycling.operatorChanged = false;
    // Doubling the operator makes stale and fresh images easy to tell apart: B W is exactly twice
    // A W.
    const Eigen::MatrixXf B = 2 * A;
    // not told: the compressed images come from the stored (A) images; the deflation is then
    // inconsistent and may stall, which the captured log would report
    test::LogCapture log;
    x.setZero();
    SolveAugmented(ViewOf(B), RandomVector(n, 6), x, identity, recycling);
    const Eigen::MatrixXf Wq = Columns(recycling.vectors, 8), AWq = Columns(recycling.images, 8);
    // Images taken from B would miss by the full norm of A Wq, a ratio of 1 against the allowed
    // 1e-4. The comparison stops at the eight columns the first solve kept.
    EXPECT_LT((AWq - A * Wq).norm(), 1e-4f * (A * Wq).norm());
    // told: recomputed with B before anything else
    recycling.operatorChanged = true;
    x.setZero();
    SolveAugmented(ViewOf(B), RandomVector(n, 7), x, identity, recycling);
    ExpectImagesMatch(B, recycling, "refreshed");
}

TEST(AugmentedPcg, NoRecycledVectorsMeansNoCorrection) {
    const int n = 50;
    const Eigen::MatrixXf A = WithSmallEigenvalues(n, 8);
    const Eigen::VectorXf b1 = RandomVector(n, 9), b2 = RandomVector(n, 10);
    const FunctionPrec identity(test_support::Scaling(1));
    Settings s;
    // Vectors are still harvested, but none may be carried into the next solve. The second run
    // must thus equal the plain one bit for bit, and the count stays at 8 instead of growing to
    // 16.
    s.params.numRecycledVectors = 0;
    Recycling recycling;
    Eigen::VectorXf x = Eigen::VectorXf::Zero(n);
    SolveAugmented(ViewOf(A), b1, x, identity, recycling, s);
    EXPECT_EQ(recycling.numVectors, 8);
    recycling.operatorChanged = false;
    Eigen::VectorXf y = Eigen::VectorXf::Zero(n), z = Eigen::VectorXf::Zero(n);
    const LinearSolverStatus second = SolveAugmented(ViewOf(A), b2, y, identity, recycling, s);
    EXPECT_EQ(second, SolvePlain(ViewOf(A), b2, z, identity, s));
    EXPECT_EQ(y, z);
    EXPECT_EQ(recycling.numVectors, 8);
    EXPECT_EQ(recycling.vectors.Cols(), 8);
}

TEST(AugmentedPcg, RightHandSideInTheKeptSpaceNeedsNoIteration) {
    const int n = 50;
    const Eigen::MatrixXf A = WithSmallEigenvalues(n, 11);
    const FunctionPrec identity(test_support::Scaling(1));
    Recycling recycling;
    Eigen::VectorXf x = Eigen::VectorXf::Zero(n);
    SolveAugmented(ViewOf(A), RandomVector(n, 12), x, identity, recycling);
    recycling.operatorChanged = false;
    ASSERT_EQ(recycling.numVectors, 8);
    // b = A W c: the Galerkin correction alone solves it
    const Eigen::VectorXf c = RandomVector(8, 13);
    // The solution is a combination of kept vectors, so projecting the residual onto them recovers
    // c without a single search step.
    const Eigen::VectorXf solution = Columns(recycling.vectors, 8) * c;
    const Eigen::VectorXf b = A * solution;
    Settings s;
    // Float rounding in b and in the correction leaves a small residual, so the tolerance is
    // loosened to let the start pass as converged.
    s.relTol = 1e-3f;
    x.setZero();
    const LinearSolverStatus status = SolveAugmented(ViewOf(A), b, x, identity, recycling, s);
    EXPECT_EQ(status.iterations, 0);
    EXPECT_TRUE(status.converged);
    // Without iterations there are no new directions to append, and the existing eight survive.
    EXPECT_EQ(recycling.numVectors, 8);
    EXPECT_LT((x - solution).norm(), 1e-2f * solution.norm());
}

TEST(AugmentedPcg, EveryOperatorKindDeflatesAlike) {
    const int n = 48;
    const Eigen::MatrixXf A = WithSmallEigenvalues(n, 14);
    const Eigen::VectorXf b1 = RandomVector(n, 15), b2 = RandomVector(n, 16);
    const Eigen::VectorXd exact = A.cast<double>().llt().solve(b2.cast<double>());
    const FunctionPrec jacobi(test_support::InverseDiagonal(A.diagonal()));
    const auto check = [&](const auto& op, const char* name) {
        Recycling recycling;
        Eigen::VectorXf x = Eigen::VectorXf::Zero(n);
        SolveAugmented(op, b1, x, jacobi, recycling);
        x.setZero();
        // The flag is left alone between the two solves: the operator is the same, so reused and
        // recomputed images both match A.
        const LinearSolverStatus status = SolveAugmented(op, b2, x, jacobi, recycling);
        EXPECT_TRUE(status.converged) << name;
        EXPECT_EQ(recycling.numVectors, 16) << name;
        ExpectImagesMatch(A, recycling, name);
        EXPECT_LT((A.cast<double>() * x.cast<double>() - b2.cast<double>()).norm(), 2e-5 * b2.norm()) << name;
        EXPECT_LT((x.cast<double>() - exact).norm(), 1e-2 * exact.norm()) << name;
    };
    test::ForEachOperatorKind(A, check);
}

TEST(AugmentedPcg, DegenerateKeptSubspaceIsDroppedForThisSolve) {
    // kept vectors whose stored images make W^T A W indefinite (negated) or not finite: the
    // solve is the plain flexible PCG and keeps only what it harvests now
    const int n = 40;
    const Eigen::MatrixXf A = WithSmallEigenvalues(n, 17);
    const Eigen::VectorXf b = RandomVector(n, 18);
    const FunctionPrec identity(test_support::Scaling(1));
    for (int variant = 0; variant < 2; ++variant) {
        Recycling recycling;
        Eigen::VectorXf x = Eigen::VectorXf::Zero(n);
        SolveAugmented(ViewOf(A), RandomVector(n, 19), x, identity, recycling);
        // With the flag still set the images would be recomputed from A, and the damage done below
        // would vanish before it could be noticed.
        recycling.operatorChanged = false;
        // The kept columns are contiguous, 40 * 8 = 320 values here. Negating them turns the unit
        // diagonal of W^T A W into -1; the other variant spoils one entry of the first column.
        float* images = recycling.images.data();
        if (variant == 0)
            for (int i = 0; i < n * recycling.numVectors; ++i) images[i] = -images[i];
        else images[3] = std::numeric_limits<float>::quiet_NaN();
        test::LogCapture log;
        Eigen::VectorXf y = Eigen::VectorXf::Zero(n), z = Eigen::VectorXf::Zero(n);
        const LinearSolverStatus status = SolveAugmented(ViewOf(A), b, y, identity, recycling);
        EXPECT_EQ(status, SolvePlain(ViewOf(A), b, z, identity)) << variant;
        EXPECT_EQ(y, z) << variant;
        // Eight and not 16: the damaged vectors are gone and only this solve's harvest remains.
        EXPECT_EQ(recycling.numVectors, 8) << variant;
        ExpectImagesMatch(A, recycling, "dropped " + std::to_string(variant));
        EXPECT_TRUE(y.allFinite());
    }
}

TEST(AugmentedPcg, FailedChecksAfterARunThatIterated) {
    const int n = 30;
    const Eigen::MatrixXf A = WithSmallEigenvalues(n, 20);
    const Eigen::VectorXf b = RandomVector(n, 21);
    const FunctionPrec identity(test_support::Scaling(1));
    {  // another algorithm: the solve runs, the assertion follows, nothing is appended
        test::AssertCapture asserts;
        Settings s;
        s.params.algorithm = RecyclingAlgorithm(1);
        Recycling recycling;
        Eigen::VectorXf x = Eigen::VectorXf::Zero(n);
        const LinearSolverStatus status = SolveAugmented(ViewOf(A), b, x, identity, recycling, s);
        EXPECT_TRUE(status.converged);
        EXPECT_EQ(recycling.numVectors, 0);
        EXPECT_EQ(asserts.Messages(), std::vector<std::string>{"Unsupported recycling algorithm."});
    }
    {  // no bin
        test::AssertCapture asserts;
        Settings s;
        s.binCapacity = 0;
        Recycling recycling;
        Eigen::VectorXf x = Eigen::VectorXf::Zero(n);
        EXPECT_TRUE(SolveAugmented(ViewOf(A), b, x, identity, recycling, s).converged);
        EXPECT_EQ(recycling.numVectors, 0);
        EXPECT_EQ(asserts.Messages(), std::vector<std::string>{"Recycling bin has not been set."});
    }
    {  // a solve without iterations checks nothing
        test::AssertCapture asserts;
        Settings s;
        s.binCapacity = 0;
        s.params.algorithm = RecyclingAlgorithm(1);
        Recycling recycling;
        Eigen::VectorXf x = Eigen::VectorXf::Zero(n);
        // Zero load and zero start give a zero residual, so the solver stops at once. Both
        // settings that were reported above are wrong here, yet neither may raise an assertion.
        EXPECT_EQ(SolveAugmented(ViewOf(A), Eigen::VectorXf::Zero(n), x, identity, recycling, s).iterations, 0);
        EXPECT_TRUE(asserts.Messages().empty());
    }
}

}  // namespace augmented_pcg_test
}  // namespace tavik::krylov
