/*
 * Runs MinRes on small float systems, mostly symmetric indefinite ones, and checks the returned
 * status, the solution left in x, the preconditioner calls and the logged warnings. The tests
 * build a matrix and right-hand side by hand or from fixed seeds, wrap a function as the
 * preconditioner and go through SolveMinres, which hands Eigen storage to the solver as views.
 * Since x is both the starting guess and the result, it has to be set before a solve. Accuracy is
 * judged against an LU solve in double, while early exits are mostly compared exactly. A log
 * capture has to exist before the solve whose messages it counts.
 */
#include <tavik_core/linear_algebra/krylov/matrix_factory.h>
#include <tavik_core/linear_algebra/krylov/minres.h>
#include <tavik_core/linear_algebra/krylov/preconditioner.h>
#include <tavik_core/linear_algebra/krylov/usual_dot.h>

#include <gtest/gtest.h>
#include <support/log_capture.h>

#include "krylov_test_matrices.h"
#include "krylov_test_support.h"

#include <Eigen/Dense>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tavik::krylov {
namespace minres_test {

using Dense = Matrix<float, -1, -1, Direction::ColMajor, Ownership::Owner, 0>;
using test_support::DenseView;
using Rhs = Matrix<const float, -1, 1, Direction::ColMajor, Ownership::View, 0>;
using Sol = Matrix<float, -1, 1, Direction::ColMajor, Ownership::View, 0>;
using Criterion = StatusImplicitResidualNorm<float>;
using test_support::FunctionPrec;
using test_support::ViewOf;
using test_support::RandomMatrix;
using test_support::RandomVector;
using test_support::Scaling;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Only this prefix of the warning is compared; the number printed after it depends on the data.
const std::string kNotSpd = "Preconditioner does not seem to be SPD. P-dot product: ";


// The front's default tolerances.
struct Settings {
    int maxIter = 100;
    float absTol = 1e-9f;
    float relTol = 1e-5f;
    float relDivTol = 1e10f;
    VerbosityLevel verbosity = VerbosityLevel::Warning;
};

// Solves in place: x carries the guess in and the solution out, and both views point into the
// caller's vectors without owning them. The preconditioner is passed on by address, so it has to
// outlive the call.
template <typename Op>
LinearSolverStatus SolveMinres(const Op& A, const Eigen::VectorXf& b, Eigen::VectorXf& x,
                               const Preconditioner<float>& prec, const Settings& s = {}) {
    const Rhs bv(b.data(), int(b.size()));
    Sol xv(x.data(), int(x.size()));
    return MinRes(A, bv, xv, tavik::details::PrecApplyer<float>{&prec}, s.maxIter,
                  Criterion(s.absTol, s.relTol, s.relDivTol), s.verbosity, UsualDot{},
                  TavikMatrixFactory<const float, false>{});
}

// A symmetric indefinite matrix: a random orthogonal basis with eigenvalues spread over
// [-1.5, -1] and [1, 1.5].
Eigen::MatrixXf Indefinite(int n, unsigned seed) {
    // The factorization and the product below run in double and are rounded to float once at the
    // end, which keeps the eigenvalues within about float rounding of the chosen ones.
    const Eigen::MatrixXd Q = RandomMatrix(n, n, seed).cast<double>().householderQr().householderQ();
    Eigen::VectorXd lambda(n);
    // Even indices give positive eigenvalues and odd ones negative: n = 6 yields 1, -1.083, 1.167,
    // -1.25, 1.333, -1.417. None is near zero, so the condition number stays below 1.5 and tight
    // error bounds hold in float. From n = 2 on, both signs occur.
    for (int i = 0; i < n; ++i) lambda(i) = i % 2 == 0 ? 1.0 + 0.5 * i / n : -1.0 - 0.5 * i / n;
    return (Q * lambda.asDiagonal() * Q.transpose()).cast<float>();
}

TEST(MinRes, OutcomesAtTheStart) {
    const Eigen::MatrixXf A = Indefinite(6, 1);
    const Eigen::VectorXf b = RandomVector(6, 2);
    test::LogCapture log;
    {  // b = 0: x zeroed, no product, one preconditioner application
        const FunctionPrec identity(Scaling(1));
        Eigen::VectorXf x = Eigen::VectorXf::Constant(6, 3);
        EXPECT_EQ(SolveMinres(ViewOf(A), Eigen::VectorXf::Zero(6), x, identity), (LinearSolverStatus{0, 0, 0, true}));
        EXPECT_EQ(x, Eigen::VectorXf::Zero(6));
        EXPECT_EQ(identity.Calls(), 1);
    }
    {  // n = 0
        const FunctionPrec identity(Scaling(1));
        Eigen::VectorXf x(0);
        // The empty temporaries live until the end of the full expression, so the view on the
        // matrix stays valid during the solve.
        EXPECT_EQ(SolveMinres(ViewOf(Eigen::MatrixXf(0, 0)), Eigen::VectorXf(0), x, identity),
                  (LinearSolverStatus{0, 0, 0, true}));
    }
    {  // an exact guess: {0, 0, 0, true}, x untouched
        const FunctionPrec identity(Scaling(1));
        const Eigen::MatrixXf I = Eigen::MatrixXf::Identity(6, 6);
        Eigen::VectorXf x = b;
        EXPECT_EQ(SolveMinres(ViewOf(I), b, x, identity), (LinearSolverStatus{0, 0, 0, true}));
        EXPECT_EQ(x, b);
    }
    {  // a guess whose residual is above relDivTol: at once, silently, x untouched
        const FunctionPrec identity(Scaling(1));
        // The eigenvalues are at least 1 in magnitude, so the residual norm is at least about 1e12
        // * sqrt(6) = 2.4e12, far over the 1e10 limit for a b of moderate size. Its square, near
        // 1e25, still fits in a float, so the exit comes from the limit and not from an overflow.
        Eigen::VectorXf x = Eigen::VectorXf::Constant(6, 1e12f);
        const LinearSolverStatus status = SolveMinres(ViewOf(A), b, x, identity);
        EXPECT_EQ(status.iterations, 0);
        EXPECT_FALSE(status.converged);
        // The tolerance is scaled by the value itself, because these norms are around 1e12.
        EXPECT_NEAR(status.relResNorm, status.resNorm / b.norm(), 1e-3 * status.relResNorm);
        EXPECT_EQ(x, Eigen::VectorXf::Constant(6, 1e12f));
    }
    {  // maxIter 0: {1, beta1, beta1 / beta0, false}
        const FunctionPrec identity(Scaling(1));
        Eigen::VectorXf x = Eigen::VectorXf::Zero(6);
        Settings s;
        // The count reported when the limit stops the solve is one above the limit: 0 gives 1
        // here, and a limit of 1 gives 2 in the diagonal test below.
        s.maxIter = 0;
        const LinearSolverStatus status = SolveMinres(ViewOf(A), b, x, identity, s);
        EXPECT_EQ(status.iterations, 1);
        EXPECT_FALSE(status.converged);
        EXPECT_FLOAT_EQ(float(status.resNorm), b.norm());
        EXPECT_FLOAT_EQ(float(status.relResNorm), 1);
        EXPECT_EQ(x, Eigen::VectorXf::Zero(6));
    }
    // The capture spans all the blocks above, so even the divergence exit has to stay silent at
    // the default Warning verbosity.
    EXPECT_TRUE(log.Lines().empty());
}

TEST(MinRes, PreconditionerNotPositiveDefinite) {
    const Eigen::MatrixXf A = Indefinite(6, 3);
    const Eigen::VectorXf b = RandomVector(6, 4);
    struct Case {
        VerbosityLevel verbosity;
        bool logged;
    };
    for (const Case c : {Case{VerbosityLevel::Warning, true}, Case{VerbosityLevel::Verbose, true},
                         Case{VerbosityLevel::Error, false}, Case{VerbosityLevel::Silent, false}}) {
        test::LogCapture log;
        // Negation makes the product of the residual with its preconditioned form -|r|^2, which is
        // negative at the first application as long as the guess does not solve the system
        // exactly.
        const FunctionPrec negative(Scaling(-1));
        Eigen::VectorXf x = Eigen::VectorXf::Ones(6);
        Settings s;
        s.verbosity = c.verbosity;
        EXPECT_EQ(SolveMinres(ViewOf(A), b, x, negative, s), LinearSolverStatus{});
        EXPECT_EQ(x, Eigen::VectorXf::Ones(6));
        const std::vector<std::string> warnings = log.Texts(LogChannel::Warning);
        // This has to be an ASSERT, since warnings[0] is read below and must exist.
        ASSERT_EQ(warnings.size(), c.logged ? 1u : 0u) << int(c.verbosity);
        if (c.logged) {
            EXPECT_EQ(warnings[0].substr(0, kNotSpd.size()), kNotSpd);
        }
    }
}

TEST(MinRes, IndefiniteOperatorDiagonalOneMinusOne) {
    // iteration 1 has alpha = 0 and leaves x at zero; iteration 2 solves
    Eigen::MatrixXf A = Eigen::MatrixXf::Zero(2, 2);
    // With b = (1, 1), A b = (1, -1) is orthogonal to b. The residual b - t A b = (1 - t, 1 + t)
    // is shortest at t = 0, so the first step gains nothing. The second direction is (1, -1),
    // which is the solution itself.
    A(0, 0) = 1, A(1, 1) = -1;
    const Eigen::VectorXf b = Eigen::VectorXf::Ones(2);
    const FunctionPrec identity(Scaling(1));
    test::LogCapture log;
    Eigen::VectorXf x = Eigen::VectorXf::Zero(2);
    Settings s;
    s.maxIter = 1;
    EXPECT_EQ(SolveMinres(ViewOf(A), b, x, identity, s).iterations, 2);
    EXPECT_EQ(x, Eigen::VectorXf::Zero(2));
    x.setZero();
    const LinearSolverStatus status = SolveMinres(ViewOf(A), b, x, identity);
    EXPECT_EQ(status.iterations, 2);
    EXPECT_TRUE(status.converged);
    EXPECT_NEAR(x(0), 1, 1e-6f);
    EXPECT_NEAR(x(1), -1, 1e-6f);
    EXPECT_TRUE(log.Lines().empty());
}

TEST(MinRes, OneUnknownClosesInTheFirstIteration) {
    // Both values are signed powers of two, so the arithmetic is exact and the residual can be
    // compared with 0. The solutions are 0.25 and -2.
    for (float a : {4.0f, -0.5f}) {
        Eigen::MatrixXf A(1, 1);
        A(0, 0) = a;
        const FunctionPrec identity(Scaling(1));
        Eigen::VectorXf x = Eigen::VectorXf::Zero(1);
        EXPECT_EQ(SolveMinres(ViewOf(A), Eigen::VectorXf::Ones(1), x, identity), (LinearSolverStatus{1, 0, 0, true}));
        EXPECT_FLOAT_EQ(x(0), 1 / a);
    }
}

TEST(MinRes, PreconditionerTurningIndefiniteInIterationThree) {
    // calls 0 (P^-1 b), 1 and 2 (iterations 1, 2) are the identity, call 3 negates
    const int n = 8;
    const Eigen::MatrixXf A = Indefinite(n, 5);
    const Eigen::VectorXf b = RandomVector(n, 6);
    Settings s;
    s.relTol = 1e-7f;
    s.maxIter = 2;
    const FunctionPrec identity(Scaling(1));
    Eigen::VectorXf afterTwo = Eigen::VectorXf::Zero(n);
    // Reference for the exit below: the iterate after two full iterations with the identity
    // throughout.
    SolveMinres(ViewOf(A), b, afterTwo, identity, s);

    // Created after the reference solve, so that only warnings of the second solve are counted.
    test::LogCapture log;
    const FunctionPrec turning([](int call, const float* in, float* out, int m) {
        for (int i = 0; i < m; ++i) out[i] = call <= 2 ? in[i] : -in[i];
    });
    s.maxIter = 100;
    Eigen::VectorXf x = Eigen::VectorXf::Zero(n);
    const LinearSolverStatus status = SolveMinres(ViewOf(A), b, x, turning, s);
    // Unlike the exit at the limit, this one reports the completed iterations. The failing third
    // iteration must not have changed x, and the first three applications match the reference bit
    // for bit, so x is compared exactly.
    EXPECT_EQ(status.iterations, 2);
    EXPECT_FALSE(status.converged);
    EXPECT_EQ(x, afterTwo);
    ASSERT_EQ(log.Texts(LogChannel::Warning).size(), 1u);
}

TEST(MinRes, NaNInTheOperatorStopsAtTheFirstProduct) {
    Eigen::MatrixXf A = Indefinite(4, 7);
    A(2, 1) = kNaN;
    const Eigen::VectorXf b = RandomVector(4, 8);
    const FunctionPrec identity(Scaling(1));
    test::LogCapture log;
    // The zero guess matters: 0 * NaN is NaN, so multiplying it by A would spoil the initial
    // residual. The finite norm of b expected below requires that this product is skipped.
    Eigen::VectorXf x = Eigen::VectorXf::Zero(4);
    const LinearSolverStatus status = SolveMinres(ViewOf(A), b, x, identity);
    EXPECT_EQ(status.iterations, 0);
    EXPECT_FALSE(status.converged);
    EXPECT_FLOAT_EQ(float(status.resNorm), b.norm());
    EXPECT_EQ(x, Eigen::VectorXf::Zero(4));
    const std::vector<std::string> warnings = log.Texts(LogChannel::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].substr(0, kNotSpd.size()), kNotSpd);
    // A NaN product has to be reported through the same message as a negative one, with its value
    // printed.
    EXPECT_NE(warnings[0].find("nan"), std::string::npos);
}

TEST(MinRes, AtMostNIterations) {
    // tolerances zero: the iteration never converges on its estimate and stops at n + 1
    const int n = 7;
    const Eigen::MatrixXf A = Indefinite(n, 9);
    const Eigen::VectorXf b = RandomVector(n, 10);
    const FunctionPrec identity(Scaling(1));
    Settings s;
    s.absTol = 0;
    s.relTol = 0;
    // Far above n, so the bound that ends the solve is the one from the system size: n = 7 gives
    // 8.
    s.maxIter = 50;
    Eigen::VectorXf x = Eigen::VectorXf::Zero(n);
    const LinearSolverStatus status = SolveMinres(ViewOf(A), b, x, identity, s);
    // Converging is allowed too, since an estimate of exactly 0 may satisfy zero tolerances.
    if (!status.converged) {
        EXPECT_EQ(status.iterations, n + 1);
    }
    EXPECT_LE(status.iterations, n + 1);
    const Eigen::VectorXd exact = A.cast<double>().lu().solve(b.cast<double>());
    EXPECT_LT((x.cast<double>() - exact).norm(), 1e-4 * exact.norm());
}

TEST(MinRes, EveryOperatorKindSolvesAnIndefiniteSystemWithADiagonalPreconditioner) {
    // against Eigen's double LU; the estimate |eta| tracks the P^-1 norm of the true residual.
    // P^-1 A keeps |eigenvalues| within [0.7, 1.5], so 1e-6 takes about 26 iterations
    const int n = 48;
    const Eigen::MatrixXf A = Indefinite(n, 11);
    const Eigen::VectorXf b = RandomVector(n, 12);
    const Eigen::VectorXd exact = A.cast<double>().lu().solve(b.cast<double>());
    Eigen::VectorXf d(n);
    for (int i = 0; i < n; ++i) d(i) = 1.0f + 0.2f * float(i % 3);
    const FunctionPrec diagonal(test_support::InverseDiagonal(d));
    // Generic in the operator, because the kinds passed in have different types; the name tells in
    // a failure which kind it was.
    const auto check = [&](const auto& op, const char* name) {
        Eigen::VectorXf x = Eigen::VectorXf::Zero(n);
        Settings s;
        s.relTol = 1e-6f;
        const LinearSolverStatus status = SolveMinres(op, b, x, diagonal, s);
        EXPECT_TRUE(status.converged) << name;
        EXPECT_LE(status.iterations, n) << name;
        EXPECT_LT((x.cast<double>() - exact).norm(), 2e-5 * exact.norm()) << name;
        const Eigen::VectorXd r = b.cast<double>() - A.cast<double>() * x.cast<double>();
        // The norm sqrt(r^T P^-1 r) with P = diag(d), from a residual recomputed in double,
        // independent of the solver's running estimate.
        const double pNorm = std::sqrt(r.dot(r.cwiseQuotient(d.cast<double>())));
        EXPECT_NEAR(status.resNorm, pNorm, 1e-5 * b.norm()) << name;
    };
    test::ForEachOperatorKind(A, check);
}

TEST(MinRes, NonZeroGuessFormsTheInitialResidual) {
    const int n = 10;
    const Eigen::MatrixXf A = Indefinite(n, 13);
    const Eigen::VectorXf b = RandomVector(n, 14);
    const Eigen::VectorXd exact = A.cast<double>().lu().solve(b.cast<double>());
    const FunctionPrec identity(Scaling(1));
    // A nonzero guess makes A x part of the initial residual. If the solver started from b alone
    // and added its correction to the guess, the result would be off by the guess.
    Eigen::VectorXf x = RandomVector(n, 15);
    Settings s;
    s.relTol = 1e-6f;
    const LinearSolverStatus status = SolveMinres(ViewOf(A), b, x, identity, s);
    EXPECT_TRUE(status.converged);
    EXPECT_LT((x.cast<double>() - exact).norm(), 2e-5 * exact.norm());
}

}  // namespace minres_test
}  // namespace tavik::krylov
