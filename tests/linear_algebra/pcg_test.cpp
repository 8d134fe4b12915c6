#include <tavik_core/linear_algebra/krylov/identity_prec.h>
#include <tavik_core/linear_algebra/krylov/pcg_instances.h>

#include <gtest/gtest.h>
#include <support/assert_capture.h>
#include <support/log_capture.h>
#include <tavik_core/utils/task_scheduler.h>

#include "krylov_test_matrices.h"
#include "krylov_test_support.h"

#include <Eigen/Dense>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavik::krylov {
namespace pcg_test {

using test_support::DenseView;
using Dense = Matrix<float, -1, -1, Direction::ColMajor, Ownership::Owner, 0>;
using Rhs = Matrix<const float, -1, 1, Direction::ColMajor, Ownership::View, 0>;
using Sol = Matrix<float, -1, 1, Direction::ColMajor, Ownership::View, 0>;
using L2 = StatusResidualL2<UsualDot, float>;
using PrecL2 = StatusPreconditionedResidualL2<UsualDot, float>;
using Induced = StatusResidualPreconditionerInduced<UsualDot, float>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

using test_support::FunctionPrec;
using test_support::ViewOf;
using test_support::RandomVector;
using test_support::Scaling;

// M^-1 = s I up to call `lastCall`, then whatever `later` gives.
FunctionPrec::Fn ScalingUntil(int lastCall, float later) {
    return [lastCall, later](int call, const float* in, float* out, int n) {
        for (int i = 0; i < n; ++i) out[i] = call <= lastCall ? in[i] : later;
    };
}

// The settings of one solve; the defaults never stop on the criterion.
struct Settings {
    int maxIter = 100;
    bool abortIfNotSpd = false;
    VerbosityLevel verbosity = VerbosityLevel::Warning;
    bool flexible = true;
};

template <typename Criterion, typename Op>
LinearSolverStatus Solve(const Op& A, const Eigen::VectorXf& b, Eigen::VectorXf& x, const Preconditioner<float>& prec,
                         Criterion& criterion, const Settings& s = {}) {
    const Rhs bv(b.data(), int(b.size()));
    Sol xv(x.data(), int(x.size()));
    return PCG(A, bv, xv, tavik::details::PrecApplyer<float>{&prec}, s.maxIter, criterion, s.abortIfNotSpd,
               s.verbosity, s.flexible, UsualDot{}, TavikMatrixFactory<const float, false>{});
}


// A well-conditioned SPD matrix: M^T M + n I with M uniform in [-1, 1], eigenvalues in
// [n, ~2n] apart from the spread of M^T M.
Eigen::MatrixXf RandomSpd(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    Eigen::MatrixXf M(n, n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) M(i, j) = u(rng);
    Eigen::MatrixXf A = M.transpose() * M;
    A.diagonal().array() += float(n);
    return A;
}

// diag(1, 2, 3) repeated: with b of ones, CG ends in exactly 3 iterations.
Eigen::MatrixXf ThreeEigenvalues() {
    Eigen::VectorXf d(12);
    for (int i = 0; i < 12; ++i) d(i) = float(1 + i % 3);
    return d.asDiagonal();
}

// Textbook preconditioned CG in double, `iterations` steps from x, with the preconditioner
// applied in the residual criterion's order (call 0 for the initial residual, call k in
// iteration k) and the flexible beta (r+ . z+ - r+ . z) / (r . z) from the second step on.
Eigen::VectorXd ReferencePcg(const Eigen::MatrixXd& A, const Eigen::VectorXd& b, Eigen::VectorXd x,
                             const std::function<Eigen::VectorXd(int, const Eigen::VectorXd&)>& prec, int iterations,
                             bool flexible) {
    Eigen::VectorXd r = b - A * x;
    Eigen::VectorXd z = prec(0, r);
    Eigen::VectorXd p = z;
    double rz = r.dot(z);
    for (int k = 1; k <= iterations; ++k) {
        const Eigen::VectorXd Ap = A * p;
        const double alpha = rz / p.dot(Ap);
        x += alpha * p;
        r -= alpha * Ap;
        const double c = flexible && k >= 2 ? r.dot(z) : 0.0;
        z = prec(k, r);
        const double rzNew = r.dot(z);
        p = z + ((rzNew - c) / rz) * p;
        rz = rzNew;
    }
    return x;
}

TEST(Pcg, SolvesAnSpdSystemUnderEachCriterionAndFactory) {
    // relTol 1e-6 on a matrix of condition ~4: the float solution is within ~1e-5 of the exact
    // one, a wrong step (sign, missing term) leaves it far off or unconverged
    const int n = 40;
    const Eigen::MatrixXf A = RandomSpd(n, 3);
    const Eigen::VectorXf b = RandomVector(n, 4);
    const Eigen::VectorXd exact = A.cast<double>().llt().solve(b.cast<double>());
    const IdentityPrec<float> identity(n);
    const FunctionPrec jacobi([&A](int, const float* in, float* out, int m) {
        for (int i = 0; i < m; ++i) out[i] = in[i] / A(i, i);
    });
    const Dense owning(ViewOf(A));
    for (const Preconditioner<float>* prec : {static_cast<const Preconditioner<float>*>(&identity),
                                              static_cast<const Preconditioner<float>*>(&jacobi)}) {
        const auto check = [&](const char* name, auto criterion, auto factory, const auto& op) {
            Eigen::VectorXf x = Eigen::VectorXf::Zero(n);
            const Rhs bv(b.data(), n);
            Sol xv(x.data(), n);
            criterion.absTol = 0;
            criterion.relTol = 1e-6f;
            criterion.relDivTol = 1e10f;
            const LinearSolverStatus status = PCG(op, bv, xv, tavik::details::PrecApplyer<float>{prec}, n, criterion,
                                                  false, VerbosityLevel::Warning, true, UsualDot{}, factory);
            EXPECT_TRUE(status.converged) << name;
            EXPECT_GT(status.iterations, 1) << name;
            EXPECT_LE(status.iterations, n) << name;
            EXPECT_LE(status.relResNorm, 1e-6) << name;
            EXPECT_LT((x.cast<double>() - exact).norm(), 1e-5 * exact.norm()) << name;
        };
        for (int kind = 0; kind < 2; ++kind) {
            const auto run = [&](const auto& op) {
                check("residual", L2(), TavikMatrixFactory<const float, false>(), op);
                check("preconditioned", PrecL2(), TavikMatrixFactory<const float, false>(), op);
                check("induced", Induced(), TavikMatrixFactory<const float, false>(), op);
                check("residual, writable factory", L2(), TavikMatrixFactory<float, false>(), op);
            };
            if (kind == 0) run(owning);
            else run(ViewOf(A));
        }
    }
}

// A banded SPD matrix: symmetric band of half-width 4 in [-1, 1] plus 10 on the diagonal.
Eigen::MatrixXf BandedSpd(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    Eigen::MatrixXf A = Eigen::MatrixXf::Zero(n, n);
    for (int i = 0; i < n; ++i) {
        A(i, i) = 10.0f;
        for (int j = i + 1; j < std::min(n, i + 5); ++j) A(i, j) = A(j, i) = u(rng);
    }
    return A;
}

TEST(Pcg, EveryOperatorKindSolvesTheSameSystem) {
    // relTol 1e-6 with a diagonally dominant matrix (condition < 3): every kind must come within
    // 1e-5 of the exact solution, whatever the summation order of its product
    const int n = 48;
    const Eigen::MatrixXf A = BandedSpd(n, 8);
    const Eigen::VectorXf b = RandomVector(n, 9);
    const Eigen::VectorXd exact = A.cast<double>().llt().solve(b.cast<double>());
    const IdentityPrec<float> identity(n);
    const auto bsr3 = test::ToBlockSparse<3>(A);
    const auto bsr4 = test::ToBlockSparse<4>(A);
    const auto csr = test::ToSparse(A);
    const auto check = [&](const char* kind, const auto& op) {
        const auto solve = [&](const char* criterionName, auto criterion) {
            criterion.relTol = 1e-6f;
            criterion.relDivTol = 1e10f;
            Eigen::VectorXf x = Eigen::VectorXf::Zero(n);
            Settings s;
            s.maxIter = n;
            const LinearSolverStatus status = Solve(op, b, x, identity, criterion, s);
            EXPECT_TRUE(status.converged) << kind << ", " << criterionName;
            EXPECT_LE(status.relResNorm, 1e-6) << kind << ", " << criterionName;
            EXPECT_LT((x.cast<double>() - exact).norm(), 1e-5 * exact.norm()) << kind << ", " << criterionName;
        };
        solve("residual", L2());
        solve("preconditioned", PrecL2());
        solve("induced", Induced());
    };
    check("owning dense", Dense(ViewOf(A)));
    check("dense view", ViewOf(A));
    check("3 x 3 blocks", bsr3.AsConstView());
    check("4 x 4 blocks", bsr4.AsConstView());
    check("compressed rows", csr.AsConstView());
}

TEST(Pcg, WorkerThreadsChangeNoBitOfTheSolution) {
    // large enough for the products to be split (about 900 block rows per task)
    const int n = 3 * 4000;
    DynamicArray<int> ptr, idx;
    DynamicArray<float> v;
    ptr.emplace_back(0);
    // block tridiagonal: 4 on the diagonal blocks' diagonal, -1 coupling each node to its neighbours
    for (int i = 0; i < n / 3; ++i) {
        std::vector<int> columns;
        if (i > 0) columns.push_back(i - 1);
        columns.push_back(i);
        if (i + 1 < n / 3) columns.push_back(i + 1);
        for (int r = 0; r < 3; ++r)
            for (int j : columns)
                for (int c = 0; c < 3; ++c) v.emplace_back(j == i ? (r == c ? 4.0f : 0.0f) : (r == c ? -1.0f : 0.0f));
        for (int j : columns) idx.emplace_back(j);
        ptr.emplace_back(int(idx.size()));
    }
    const BlockSparseMatrix<float, 3> A(n / 3, std::move(ptr), std::move(idx), std::move(v));
    const Eigen::VectorXf b = RandomVector(n, 12);
    const IdentityPrec<float> identity(n);
    const auto solve = [&] {
        Eigen::VectorXf x = Eigen::VectorXf::Zero(n);
        PrecL2 criterion(0.0f, 1e-6f, 1e10f);
        const LinearSolverStatus status = Solve(A.AsConstView(), b, x, identity, criterion);
        EXPECT_TRUE(status.converged);
        return x;
    };
    const Eigen::VectorXf sequential = solve();
    for (int workers : {2, 8}) {
        TaskScheduler scheduler(workers);
        EXPECT_EQ(solve(), sequential) << workers;
    }
}

TEST(Pcg, OutcomesAtTheStart) {
    const Eigen::MatrixXf A = ThreeEigenvalues();
    const IdentityPrec<float> identity(12);
    struct Case {
        const char* name;
        float b, x;
        int maxIter;
        LinearSolverStatus expected;
    };
    const double bNorm = double(std::sqrt(12.0f));
    const Case cases[] = {
        // b = 0, x = 0: converged before any iteration
        {"zero system", 0, 0, 100, {0, 0.0, 0.0, true}},
        // b = 0, x = 1: zero divergence bound; r = -A 1, |r|^2 = 4 (1 + 4 + 9)
        {"zero right-hand side", 0, 1, 100, {0, double(std::sqrt(56.0f)), 0.0, false}},
        {"no iterations", 1, 0, 0, {1, bNorm, 1.0, false}},
        {"negative limit", 1, 0, -5, {-4, bNorm, 1.0, false}},
    };
    for (const Case& c : cases) {
        const Eigen::VectorXf b = Eigen::VectorXf::Constant(12, c.b);
        Eigen::VectorXf x = Eigen::VectorXf::Constant(12, c.x);
        L2 criterion(1e-9f, 1e-5f, 1e10f);
        Settings s;
        s.maxIter = c.maxIter;
        EXPECT_EQ(Solve(ViewOf(A), b, x, identity, criterion, s), c.expected) << c.name;
        EXPECT_EQ(x, Eigen::VectorXf::Constant(12, c.x)) << c.name << ": x changed";
    }
}

TEST(Pcg, EmptySystemConvergesAtTheStart) {
    const Eigen::MatrixXf A(0, 0);
    const Eigen::VectorXf b(0);
    Eigen::VectorXf x(0);
    const IdentityPrec<float> identity(0);
    L2 criterion(1e-9f, 1e-5f, 1e10f);
    EXPECT_EQ(Solve(ViewOf(A), b, x, identity, criterion), (LinearSolverStatus{0, 0.0, 0.0, true}));
}

TEST(Pcg, IterationLimitReachedExactlyOrOneShort) {
    const Eigen::MatrixXf A = ThreeEigenvalues();
    const Eigen::VectorXf b = Eigen::VectorXf::Ones(12);
    const IdentityPrec<float> identity(12);
    struct Case {
        int maxIter;
        int iterations;
        bool converged;
    };
    for (const Case& c : {Case{3, 3, true}, Case{2, 3, false}, Case{1, 2, false}}) {
        Eigen::VectorXf x = Eigen::VectorXf::Zero(12);
        L2 criterion(0.0f, 1e-4f, 1e10f);
        Settings s;
        s.maxIter = c.maxIter;
        const LinearSolverStatus status = Solve(ViewOf(A), b, x, identity, criterion, s);
        EXPECT_EQ(status.iterations, c.iterations) << c.maxIter;
        EXPECT_EQ(status.converged, c.converged) << c.maxIter;
        // x after min(maxIter, 3) steps of the textbook iteration
        const Eigen::VectorXd expected =
            ReferencePcg(A.cast<double>(), b.cast<double>(), Eigen::VectorXd::Zero(12),
                         [](int, const Eigen::VectorXd& r) { return r; }, std::min(c.maxIter, 3), true);
        EXPECT_LT((x.cast<double>() - expected).norm(), 1e-5 * expected.norm()) << c.maxIter;
        // the reported norm is that of the true residual
        const double residual = (b.cast<double>() - A.cast<double>() * x.cast<double>()).norm();
        EXPECT_NEAR(status.resNorm, residual, 1e-5 * b.norm()) << c.maxIter;
    }
}

TEST(Pcg, PreconditionerApplicationsPerCriterion) {
    // converging in 3 iterations: the residual criterion applies M^-1 after each Continue (3),
    // the preconditioned ones also to b and before every test (5); maxIter 0 stops after the
    // first application past the initial test
    const Eigen::MatrixXf A = ThreeEigenvalues();
    const Eigen::VectorXf b = Eigen::VectorXf::Ones(12);
    const auto calls = [&](auto criterion, int maxIter) {
        const FunctionPrec prec(Scaling(1.0f));
        Eigen::VectorXf x = Eigen::VectorXf::Zero(12);
        criterion.relTol = 1e-4f;
        criterion.relDivTol = 1e10f;
        Settings s;
        s.maxIter = maxIter;
        Solve(ViewOf(A), b, x, prec, criterion, s);
        return prec.Calls();
    };
    EXPECT_EQ(calls(L2(), 10), 3);
    EXPECT_EQ(calls(PrecL2(), 10), 5);
    EXPECT_EQ(calls(Induced(), 10), 5);
    EXPECT_EQ(calls(L2(), 0), 1);
    EXPECT_EQ(calls(PrecL2(), 0), 2);
}

TEST(Pcg, CriterionFiguresWithADoublingPreconditioner) {
    // M^-1 = 2I leaves the iterates as without preconditioner; the preconditioned norm is
    // 2 |r| and the induced one sqrt(2) |r|, while |r| / |b| is the same under all three
    const Eigen::MatrixXf A = ThreeEigenvalues();
    const Eigen::VectorXf b = Eigen::VectorXf::Ones(12);
    const auto run = [&](auto criterion, double factor, float refNormSq) {
        const FunctionPrec prec(Scaling(2.0f));
        Eigen::VectorXf x = Eigen::VectorXf::Zero(12);
        criterion.relTol = 1e-4f;
        criterion.relDivTol = 1e10f;
        Settings s;
        s.maxIter = 2;
        const LinearSolverStatus status = Solve(ViewOf(A), b, x, prec, criterion, s);
        EXPECT_EQ(criterion.refNormSq, refNormSq);
        EXPECT_EQ(status.iterations, 3);
        const double residual = (b.cast<double>() - A.cast<double>() * x.cast<double>()).norm();
        EXPECT_NEAR(status.resNorm, factor * residual, 1e-5 * residual) << factor;
        EXPECT_NEAR(status.relResNorm, residual / std::sqrt(12.0), 1e-5 * residual) << factor;
        EXPECT_EQ(status.resNorm, double(std::sqrt(criterion.normSq))) << factor;
    };
    run(L2(), 1.0, 12.0f);
    run(PrecL2(), 2.0, 48.0f);
    run(Induced(), std::sqrt(2.0), 24.0f);
}

TEST(Pcg, NonPositiveCurvature) {
    // diag(1, -1) with b = (1, 2): p . Ap = 1 - 4 = -3 in the first iteration
    Eigen::MatrixXf A = Eigen::Vector2f(1.0f, -1.0f).asDiagonal();
    const Eigen::VectorXf b = Eigen::Vector2f(1.0f, 2.0f);
    const IdentityPrec<float> identity(2);
    const std::string warning = "Matrix does not seem to be SPD at iteration 1. A-dot product: -3.000000e+00.\n";
    struct Case {
        bool abort;
        VerbosityLevel verbosity;
        bool channelOn;
        bool warned;
    };
    const Case cases[] = {
        {false, VerbosityLevel::Warning, true, true},
        {false, VerbosityLevel::Verbose, true, true},
        {false, VerbosityLevel::Error, true, false},
        {false, VerbosityLevel::Warning, false, false},
        {true, VerbosityLevel::Verbose, true, false},  // an abort is silent
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        EnableLogChannel(LogChannel::Warning, c.channelOn);
        Eigen::VectorXf x = Eigen::VectorXf::Zero(2);
        L2 criterion(1e-9f, 1e-5f, 1e10f);
        Settings s;
        s.maxIter = 1;
        s.abortIfNotSpd = c.abort;
        s.verbosity = c.verbosity;
        const LinearSolverStatus status = Solve(ViewOf(A), b, x, identity, criterion, s);
        EnableLogChannel(LogChannel::Warning, true);
        const std::vector<std::string> expected = c.warned ? std::vector<std::string>{warning} : std::vector<std::string>{};
        EXPECT_EQ(log.Texts(LogChannel::Warning), expected) << int(c.verbosity);
        if (c.warned) {
            EXPECT_NE(log.Lines()[0].file.find("linear_algebra/krylov/pcg"), std::string::npos);
        }
        if (c.abort) {
            // stopped before touching x; the figures are those of the initial test
            EXPECT_EQ(status, (LinearSolverStatus{1, double(std::sqrt(5.0f)), 1.0, false}));
            EXPECT_EQ(x, Eigen::VectorXf::Zero(2));
        } else {
            // the step was taken: alpha = 5 / -3
            EXPECT_EQ(status.iterations, 2);
            EXPECT_FLOAT_EQ(x(0), -5.0f / 3.0f);
            EXPECT_FLOAT_EQ(x(1), -10.0f / 3.0f);
        }
    }
}

TEST(Pcg, CurvatureAbortInTheSecondIterationKeepsTheFirstStep) {
    // diag(3, 1, -1), b = 1: step 1 has p . Ap = 3, alpha = 1, so x = 1 and r = (-2, 0, 2);
    // step 2 has p . Ap = -40/3
    Eigen::MatrixXf A = Eigen::Vector3f(3.0f, 1.0f, -1.0f).asDiagonal();
    const Eigen::VectorXf b = Eigen::VectorXf::Ones(3);
    const IdentityPrec<float> identity(3);
    Eigen::VectorXf x = Eigen::VectorXf::Zero(3);
    L2 criterion(1e-9f, 1e-5f, 1e10f);
    criterion._container.emplace(8);
    Settings s;
    s.abortIfNotSpd = true;
    EXPECT_EQ(Solve(ViewOf(A), b, x, identity, criterion, s), (LinearSolverStatus{2, double(std::sqrt(8.0f)), double(std::sqrt(8.0f / 3.0f)), false}));
    EXPECT_EQ(x, Eigen::VectorXf::Ones(3));
    // only the pair of the completed iteration reached the bin
    EXPECT_EQ(criterion._container->NumVectors(), 1);
}

TEST(Pcg, ZeroCurvatureAndNaNsEndAsDiverged) {
    const IdentityPrec<float> identity(2);
    const Eigen::VectorXf b = Eigen::VectorXf::Ones(2);
    {
        // A = 0: p . Ap = 0 is warned about, alpha is infinite and the test sees NaN
        test::LogCapture log;
        const Eigen::MatrixXf A = Eigen::MatrixXf::Zero(2, 2);
        Eigen::VectorXf x = Eigen::VectorXf::Zero(2);
        L2 criterion(1e-9f, 1e-5f, 1e10f);
        const LinearSolverStatus status = Solve(ViewOf(A), b, x, identity, criterion);
        EXPECT_EQ(status.iterations, 1);
        EXPECT_FALSE(status.converged);
        EXPECT_TRUE(std::isnan(status.resNorm));
        EXPECT_EQ(log.Texts(LogChannel::Warning),
                  std::vector<std::string>{"Matrix does not seem to be SPD at iteration 1. A-dot product: 0.000000e+00.\n"});
    }
    {
        // a NaN direction passes the curvature test silently and diverges in the same iteration
        test::LogCapture log;
        const Eigen::MatrixXf A = Eigen::MatrixXf::Identity(2, 2);
        const FunctionPrec nan(ScalingUntil(-1, kNaN));
        Eigen::VectorXf x = Eigen::VectorXf::Zero(2);
        L2 criterion(1e-9f, 1e-5f, 1e10f);
        const LinearSolverStatus status = Solve(ViewOf(A), b, x, nan, criterion);
        EXPECT_EQ(status.iterations, 1);
        EXPECT_FALSE(status.converged);
        EXPECT_TRUE(log.Lines().empty());
    }
}

TEST(Pcg, ZeroPreconditionerDotProduct) {
    // M^-1 turns to zero at its second application: r . z = 0 after the first iteration
    const Eigen::MatrixXf A = ThreeEigenvalues();
    const Eigen::VectorXf b = Eigen::VectorXf::Ones(12);
    const std::string message = "Zero Preconditioner-dot product at iteration 1\n";
    struct Case {
        VerbosityLevel verbosity;
        bool channelOn;
        bool logged;
    };
    for (const Case& c : {Case{VerbosityLevel::Error, true, true}, Case{VerbosityLevel::Silent, true, false},
                          Case{VerbosityLevel::Warning, false, false}}) {
        test::LogCapture log;
        EnableLogChannel(LogChannel::Error, c.channelOn);
        const FunctionPrec prec(ScalingUntil(0, 0.0f));
        Eigen::VectorXf x = Eigen::VectorXf::Zero(12);
        L2 criterion(1e-9f, 1e-5f, 1e10f);
        Settings s;
        s.verbosity = c.verbosity;
        const LinearSolverStatus status = Solve(ViewOf(A), b, x, prec, criterion, s);
        EnableLogChannel(LogChannel::Error, true);
        EXPECT_EQ(status.iterations, 1);
        EXPECT_FALSE(status.converged);
        EXPECT_EQ(log.Texts(LogChannel::Error), c.logged ? std::vector<std::string>{message} : std::vector<std::string>{});
        // x took its first step, alpha = r . r / r . A r = 12 / 24
        EXPECT_EQ(x, Eigen::VectorXf::Constant(12, 0.5f));
    }
    // under the induced criterion the zero r . z is a converged norm, reached first
    test::LogCapture log;
    const FunctionPrec prec(ScalingUntil(1, 0.0f));
    Eigen::VectorXf x = Eigen::VectorXf::Zero(12);
    Induced criterion(1e-9f, 1e-5f, 1e10f);
    const LinearSolverStatus status = Solve(ViewOf(A), b, x, prec, criterion);
    EXPECT_EQ(status, (LinearSolverStatus{1, 0.0, 0.0, true}));
    EXPECT_TRUE(log.Lines().empty());
}

TEST(Pcg, IndefinitePreconditionerUnderTheInducedNorm) {
    // M^-1 = -I: b . M^-1 b < 0 makes the divergence bound negative, so the solve ends at once
    const Eigen::MatrixXf A = ThreeEigenvalues();
    const Eigen::VectorXf b = Eigen::VectorXf::Ones(12);
    const FunctionPrec prec(Scaling(-1.0f));
    Eigen::VectorXf x = Eigen::VectorXf::Zero(12);
    Induced criterion(1e-9f, 1e-5f, 1e10f);
    const LinearSolverStatus status = Solve(ViewOf(A), b, x, prec, criterion);
    EXPECT_EQ(status.iterations, 0);
    EXPECT_FALSE(status.converged);
    EXPECT_TRUE(std::isnan(status.resNorm));
    EXPECT_EQ(status.relResNorm, 1.0);
}

TEST(Pcg, FlexibleCorrectionFollowsAChangingPreconditioner) {
    // M^-1 alternates between two diagonals, so r+ . z (old z) is far from zero and the
    // flexible and plain betas give visibly different iterates
    const int n = 16;
    const Eigen::MatrixXf A = RandomSpd(n, 21);
    const Eigen::VectorXf b = RandomVector(n, 22);
    const auto diagonal = [](int call, int i) { return (call + i) % 2 == 0 ? 1.0f : 3.0f; };
    const auto reference = [&](bool flexible, int iterations) {
        return ReferencePcg(A.cast<double>(), b.cast<double>(), Eigen::VectorXd::Zero(n),
                            [&](int call, const Eigen::VectorXd& r) {
                                Eigen::VectorXd z(n);
                                for (int i = 0; i < n; ++i) z(i) = double(diagonal(call, i)) * r(i);
                                return z;
                            },
                            iterations, flexible);
    };
    const auto run = [&](bool flexible, int iterations) {
        const FunctionPrec prec([&](int call, const float* in, float* out, int m) {
            for (int i = 0; i < m; ++i) out[i] = diagonal(call, i) * in[i];
        });
        Eigen::VectorXf x = Eigen::VectorXf::Zero(n);
        L2 criterion(0.0f, 0.0f, 1e10f);
        Settings s;
        s.maxIter = iterations;
        s.flexible = flexible;
        Solve(ViewOf(A), b, x, prec, criterion, s);
        return Eigen::VectorXd(x.cast<double>());
    };
    // the first iteration never corrects
    EXPECT_EQ(run(true, 1), run(false, 1));
    const Eigen::VectorXd flexible = reference(true, 4);
    const Eigen::VectorXd plain = reference(false, 4);
    ASSERT_GT((flexible - plain).norm(), 1e-3 * flexible.norm());
    EXPECT_LT((run(true, 4) - flexible).norm(), 1e-5 * flexible.norm());
    EXPECT_LT((run(false, 4) - plain).norm(), 1e-5 * plain.norm());
}

TEST(Pcg, RecyclingBinReceivesOnePairPerIteration) {
    const Eigen::MatrixXf A = ThreeEigenvalues();
    const Eigen::VectorXf b = Eigen::VectorXf::Ones(12);
    const IdentityPrec<float> identity(12);
    const auto solve = [&](auto& criterion, const Eigen::VectorXf& x0, int maxIter) {
        Eigen::VectorXf x = x0;
        criterion.relTol = 1e-4f;
        criterion.relDivTol = 1e10f;
        Settings s;
        s.maxIter = maxIter;
        return Solve(ViewOf(A), b, x, identity, criterion, s);
    };
    {
        // converged in iteration 3: three pairs, each of unit energy with its image A v
        L2 criterion;
        criterion._container.emplace(8);
        EXPECT_TRUE(solve(criterion, Eigen::VectorXf::Zero(12), 10).converged);
        const RecyclingBin<float>& bin = *criterion._container;
        ASSERT_EQ(bin.NumVectors(), 3);
        for (int k = 0; k < 3; ++k) {
            Eigen::VectorXf v(12), Av(12);
            for (int i = 0; i < 12; ++i) {
                v(i) = bin.Vectors()(i, k);
                Av(i) = bin.Images()(i, k);
            }
            EXPECT_NEAR(v.dot(Av), 1.0f, 1e-5f) << k;
            EXPECT_LT((A * v - Av).norm(), 1e-6f * Av.norm()) << k;
        }
    }
    {
        PrecL2 criterion;
        criterion._container.emplace(2);
        solve(criterion, Eigen::VectorXf::Zero(12), 10);
        EXPECT_EQ(criterion._container->NumVectors(), 2);
    }
    // ended at the initial test (x0 the solution) or with no iteration allowed: nothing offered,
    // the bin not even shaped
    const Eigen::VectorXf solution = A.diagonal().cwiseInverse();
    for (const auto& [x0, maxIter] : {std::pair{solution, 10}, std::pair{Eigen::VectorXf::Zero(12).eval(), 0}}) {
        L2 criterion;
        criterion._container.emplace(8);
        const LinearSolverStatus status = solve(criterion, x0, maxIter);
        EXPECT_EQ(status.iterations, maxIter == 0 ? 1 : 0);
        EXPECT_EQ(criterion._container->NumVectors(), 0) << maxIter;
        EXPECT_EQ(criterion._container->Vectors().Rows(), 0) << maxIter;
    }
}

TEST(Pcg, MismatchedSizesFailTheCheckAndTouchNothing) {
    const Eigen::MatrixXf A = RandomSpd(3, 1);
    const IdentityPrec<float> identity(3);
    struct Case {
        int rows, cols, bRows, xRows;
        const char* message;
    };
    const Case cases[] = {
        {3, 3, 3, 2, "Operator (3 x 3), right-hand side (3) and solution (2) sizes differ."},
        {3, 3, 2, 3, "Operator (3 x 3), right-hand side (2) and solution (3) sizes differ."},
        {3, 2, 3, 3, "Operator (3 x 2), right-hand side (3) and solution (3) sizes differ."},
        {2, 3, 3, 3, "Operator (2 x 3), right-hand side (3) and solution (3) sizes differ."},
    };
    for (const Case& c : cases) {
        test::AssertCapture asserts;
        const DenseView op(A.data(), c.rows, c.cols);
        const Eigen::VectorXf b = Eigen::VectorXf::Ones(c.bRows);
        Eigen::VectorXf x = Eigen::VectorXf::Constant(c.xRows, 7.0f);
        L2 criterion(1e-9f, 1e-5f, 1e10f);
        EXPECT_EQ(Solve(op, b, x, identity, criterion), LinearSolverStatus{});
        EXPECT_EQ(asserts.Messages(), std::vector<std::string>{c.message});
        EXPECT_EQ(x, Eigen::VectorXf::Constant(c.xRows, 7.0f));
        EXPECT_EQ(criterion.refNormSq, 0.0f);
    }
}

TEST(Pcg, ExceptionFromThePreconditionerReachesTheCaller) {
    const Eigen::MatrixXf A = ThreeEigenvalues();
    const Eigen::VectorXf b = Eigen::VectorXf::Ones(12);
    const FunctionPrec prec([](int call, const float* in, float* out, int n) {
        if (call == 2) throw std::runtime_error("preconditioner failed");
        for (int i = 0; i < n; ++i) out[i] = in[i];
    });
    Eigen::VectorXf x = Eigen::VectorXf::Zero(12);
    L2 criterion(1e-9f, 1e-5f, 1e10f);
    EXPECT_THROW(Solve(ViewOf(A), b, x, prec, criterion), std::runtime_error);
    // two iterations were taken before the third application failed
    EXPECT_NE(x, Eigen::VectorXf::Zero(12));
}

}  // namespace pcg_test
}  // namespace tavik::krylov
