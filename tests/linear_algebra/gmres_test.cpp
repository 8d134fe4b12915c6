/*
 * Checks single precision restarted GMRES, from its building blocks up to whole solves.
 * MakeGivens, Orthogonalize and SolveHessenbergSystem get small inputs with hand-computed answers;
 * SolveGmres then runs the full solver on Eigen storage, with x carrying the starting guess in and
 * the solution out. Results are held against the true residual, an LU solve in double, or
 * ReferenceGmres, which repeats the same cycles in double. FunctionPrec turns a function into the
 * preconditioner, and its call count lets a test script or count the applications. The stopping
 * criterion is also tested by itself.
 */
#include <tavik_core/linear_algebra/krylov/gmres.h>
#include <tavik_core/linear_algebra/krylov/matrix_factory.h>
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
namespace gmres_test {

using Dense = Matrix<float, -1, -1, Direction::ColMajor, Ownership::Owner, 0>;
using test_support::DenseView;
using Vector = Matrix<float, -1, 1, Direction::ColMajor, Ownership::Owner, 0>;
using Rhs = Matrix<const float, -1, 1, Direction::ColMajor, Ownership::View, 0>;
using Sol = Matrix<float, -1, 1, Direction::ColMajor, Ownership::View, 0>;
using Column = Matrix<float, -1, 1, Direction::ColMajor, Ownership::View, 0>;
using Criterion = StatusImplicitResidualNorm<float>;
using test_support::FunctionPrec;
using test_support::ViewOf;
using test_support::RandomMatrix;
using test_support::RandomVector;
using test_support::Scaling;


// With absTol at 0 a solve can stop only through the relative bound, unless a test sets otherwise,
// so the expected results scale with |b|.
struct Settings {
    int maxIter = 100;
    int restart = 30;
    float absTol = 0;
    float relTol = 1e-5f;
    float relDivTol = 1e10f;
    VerbosityLevel verbosity = VerbosityLevel::Warning;
};

// The views alias the Eigen storage, so the solver reads its starting guess from x and writes the
// result back there. x must already have the size of the system. The criterion is a temporary, so
// its state cannot be inspected after the solve.
template <typename Op>
LinearSolverStatus SolveGmres(const Op& A, const Eigen::VectorXf& b, Eigen::VectorXf& x, const Preconditioner<float>& prec,
                       const Settings& s = {}) {
    const Rhs bv(b.data(), int(b.size()));
    Sol xv(x.data(), int(x.size()));
    return GMRes(A, bv, xv, tavik::details::PrecApplyer<float>{&prec}, s.maxIter,
                 Criterion(s.absTol, s.relTol, s.relDivTol), s.restart, s.verbosity, UsualDot{},
                 TavikMatrixFactory<const float, false>{});
}

// A nonsymmetric, well-conditioned matrix: n I plus a random part.
Eigen::MatrixXf Nonsymmetric(int n, unsigned seed) {
    Eigen::MatrixXf A = RandomMatrix(n, n, seed);
    // The shift is 0.5 sqrt(n) + 1, about 4.16 for n = 40. It grows with n because the spectral
    // radius of a random matrix with independent entries grows like sqrt(n) too.
    A.diagonal().array() += 0.5f * float(std::sqrt(float(n))) + 1.0f;
    return A;
}

// Unpreconditioned GMRES(m) in double with the same cycle and stopping rules: cycles of
// m = min(n, restart > 0 ? min(restart, maxIter) : maxIter) steps, stop when |g| <= tol.
struct ReferenceOutcome {
    int iterations;
    Eigen::VectorXd x;
};
// x starts at zero, so tol is an absolute bound on the residual norm. b must be nonzero and
// maxIter at least 1: the first basis vector divides by |r|, and the only return sits inside the
// inner loop, which needs m >= 1. Running out of steps is reported as maxIter + 1, the solver's
// own convention.
ReferenceOutcome ReferenceGmres(const Eigen::MatrixXd& A, const Eigen::VectorXd& b, int maxIter, int restart,
                                double tol) {
    const int n = int(b.size());
    // With n = 40 and maxIter = 200, restart 5 gives cycles of 5, while -3, 0 and 100 all give 40,
    // since a Krylov space cannot have more than n dimensions.
    const int m = std::min(n, restart > 0 ? std::min(restart, maxIter) : maxIter);
    Eigen::VectorXd x = Eigen::VectorXd::Zero(n);
    int q = 0;
    while (true) {
        const Eigen::VectorXd r = b - A * x;
        Eigen::MatrixXd V = Eigen::MatrixXd::Zero(n, m + 1), H = Eigen::MatrixXd::Zero(m + 1, m);
        V.col(0) = r / r.norm();
        Eigen::VectorXd e = Eigen::VectorXd::Zero(m + 1);
        e(0) = r.norm();
        for (int j = 0; j < m; ++j) {
            ++q;
            Eigen::VectorXd w = A * V.col(j);
            // Modified Gram-Schmidt: each projection leaves w before the next dot product is
            // taken, which loses less orthogonality than computing all coefficients from the
            // original w.
            for (int i = 0; i <= j; ++i) {
                H(i, j) = V.col(i).dot(w);
                w -= H(i, j) * V.col(i);
            }
            H(j + 1, j) = w.norm();
            V.col(j + 1) = w / H(j + 1, j);
            // least squares over the first j + 1 columns
            const Eigen::MatrixXd Hj = H.topLeftCorner(j + 2, j + 1);
            // A fresh QR solve at each step costs more than updating rotations, but it shares no
            // logic with the Givens code under test, so an error there cannot cancel out.
            const Eigen::VectorXd y = Hj.colPivHouseholderQr().solve(e.head(j + 2));
            const double estimate = (e.head(j + 2) - Hj * y).norm();
            // x changes only when a cycle ends, by convergence, by the limit or by a full basis.
            // In the last case the outer loop goes on and recomputes the residual from the new x.
            if (estimate <= tol || q == maxIter || j + 1 == m) {
                x += V.leftCols(j + 1) * y;
                if (estimate <= tol || q == maxIter) return {estimate <= tol ? q : maxIter + 1, x};
            }
        }
    }
}

TEST(Givens, RotationsOfSmallPairs) {
    struct Case {
        float a, b, c, s;
        VerbosityLevel verbosity;
        int messages;
    };
    // The pair is (a, b) / sqrt(a^2 + b^2), so (3, 4) gives (0.6, 0.8), and the signs stay with
    // the cosine and sine, as (-2, 0) gives (-1, 0). A zero pair has no direction: it yields the
    // identity rotation and one message, which Silent suppresses.
    const Case cases[] = {{3, 4, 0.6f, 0.8f, VerbosityLevel::Warning, 0},
                          {0, 0, 1, 0, VerbosityLevel::Error, 1},
                          {0, 0, 1, 0, VerbosityLevel::Silent, 0},
                          {-2, 0, -1, 0, VerbosityLevel::Warning, 0},
                          {0, -5, 0, -1, VerbosityLevel::Warning, 0}};
    for (const Case& c : cases) {
        // A new capture for each case keeps the messages of one from being counted in the next.
        test::LogCapture log;
        const auto [cos, sin] = details::MakeGivens(c.a, c.b, c.verbosity);
        EXPECT_FLOAT_EQ(cos, c.c) << c.a << " " << c.b;
        EXPECT_FLOAT_EQ(sin, c.s) << c.a << " " << c.b;
        const std::vector<std::string> expected(c.messages, "Zero vector for Givens rotation matrix.\n");
        EXPECT_EQ(log.Texts(LogChannel::Error), expected) << c.a << " " << c.b;
    }
}

TEST(Orthogonalize, ProjectsOutTheBasisByHand) {
    // V = (e0, e1): h = (1, 2), w keeps its third entry
    Dense V;
    V.Resize(3, 2);
    V(0, 0) = 1, V(1, 0) = 0, V(2, 0) = 0;
    V(0, 1) = 0, V(1, 1) = 1, V(2, 1) = 0;
    float w[3] = {1, 2, 3};
    // The -7 entries show that h is overwritten, not accumulated into.
    float h[2] = {-7, -7};
    details::Orthogonalize(DenseView(V.data(), 3, 2), Column(w, 3), Column(h, 2), UsualDot{});
    EXPECT_FLOAT_EQ(h[0], 1);
    EXPECT_FLOAT_EQ(h[1], 2);
    EXPECT_FLOAT_EQ(w[0], 0);
    EXPECT_FLOAT_EQ(w[1], 0);
    EXPECT_FLOAT_EQ(w[2], 3);

    // one column v0 = (0.6, 0.8, 0): h = v0 . w = 1.4, w = w - 1.4 v0
    const float v0[3] = {0.6f, 0.8f, 0};
    float u[3] = {1, 1, 1};
    float g = 0;
    // By hand: 0.6 + 0.8 = 1.4, then 1 - 1.4 * 0.6 = 0.16 and 1 - 1.4 * 0.8 = -0.12. The third
    // entry stays 1 because v0 is zero there.
    details::Orthogonalize(DenseView(v0, 3, 1), Column(u, 3), Column(&g, 1), UsualDot{});
    EXPECT_NEAR(g, 1.4f, 1e-6f);
    EXPECT_NEAR(u[0], 0.16f, 1e-6f);
    EXPECT_NEAR(u[1], -0.12f, 1e-6f);
    EXPECT_NEAR(u[2], 1, 1e-6f);
    EXPECT_NEAR(u[0] * v0[0] + u[1] * v0[1], 0, 1e-7f);

    // already orthogonal: h = 0 and w unchanged
    float o[3] = {0, 0, 5};
    // h still holds 1 and 2 from the first call, so the zeros below must have been written by this
    // one.
    details::Orthogonalize(DenseView(V.data(), 3, 2), Column(o, 3), Column(h, 2), UsualDot{});
    EXPECT_EQ(h[0], 0);
    EXPECT_EQ(h[1], 0);
    EXPECT_EQ(o[2], 5);
}

TEST(SolveHessenbergSystem, BackSubstitutionThroughThePreconditioner) {
    // V = (v0, v1) of three rows; H upper triangular (2 1; 0 4), g = (5, 8): y = (1.5, 2)
    Dense V, H;
    V.Resize(3, 2);
    // Column by column: v0 = (1, 2, 3) and v1 = (-1, 0, 1).
    const float v[6] = {1, 2, 3, -1, 0, 1};
    std::copy(v, v + 6, V.data());
    H.Resize(3, 2);
    // The 99 entries lie below the triangle, and g gets one past its used part. Reading any of
    // them would visibly spoil x.
    H(0, 0) = 2, H(1, 0) = 99, H(2, 0) = 99;
    H(0, 1) = 1, H(1, 1) = 4, H(2, 1) = 99;
    const FunctionPrec twice(Scaling(2));
    const tavik::details::PrecApplyer<float> prec{&twice};
    struct Case {
        int k;
        float h11;  // H(1, 1)
        float x[3];
    };
    // x starts at (1, 1, 1); the correction is 2 V y
    const Case cases[] = {{0, 4, {1, 1, 1}},
                          {1, 4, {1 + 2 * 2.5f, 1 + 2 * 5.0f, 1 + 2 * 7.5f}},
                          {2, 4, {1 + 2 * (1.5f - 2), 1 + 2 * 3.0f, 1 + 2 * (4.5f + 2)}},
                          // a zero diagonal entry keeps only the columns in front of it
                          {2, 0, {1 + 2 * 2.5f, 1 + 2 * 5.0f, 1 + 2 * 7.5f}}};
    // Back substitution for k = 2 gives y1 = 8 / 4 = 2 and y0 = (5 - 1 * 2) / 2 = 1.5, so x = (0,
    // 7, 14). With k = 1, or with H(1, 1) = 0, only y0 = 5 / 2 = 2.5 remains and x = (6, 11, 16).
    for (const Case& c : cases) {
        H(1, 1) = c.h11;
        Vector g, z, out;
        g.Resize(3);
        g(0) = 5, g(1) = 8, g(2) = 99;
        out.Resize(3);
        float x[3] = {1, 1, 1};
        Sol xv(x, 3);
        details::SolveHessenbergSystem(c.k, H, g, prec, V, z, out, xv, TavikMatrixFactory<const float, false>{});
        for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(x[i], c.x[i]) << "k " << c.k << " h11 " << c.h11 << " row " << i;
        // z goes in without a size, so the call has to give it one, even for k = 0 where there is
        // no correction.
        EXPECT_EQ(z.Rows(), 3);
    }
}

TEST(Gmres, OutcomesAtTheStart) {
    const Eigen::MatrixXf A = Nonsymmetric(6, 1);
    const Eigen::VectorXf b = RandomVector(6, 2);
    const FunctionPrec identity(Scaling(1));
    const Eigen::VectorXf exact = A.cast<double>().lu().solve(b.cast<double>()).cast<float>();
    const float bNorm = b.norm();

    {  // b = 0: x zeroed
        Eigen::VectorXf x = Eigen::VectorXf::Constant(6, 3);
        EXPECT_EQ(SolveGmres(ViewOf(A), Eigen::VectorXf::Zero(6), x, identity), (LinearSolverStatus{0, 0, 0, true}));
        EXPECT_EQ(x, Eigen::VectorXf::Zero(6));
    }
    {  // an empty system
        Eigen::VectorXf x(0);
        EXPECT_EQ(SolveGmres(ViewOf(Eigen::MatrixXf(0, 0)), Eigen::VectorXf(0), x, identity), (LinearSolverStatus{0, 0, 0, true}));
    }
    {  // an exact guess: x = b for A = I
        const Eigen::MatrixXf I = Eigen::MatrixXf::Identity(6, 6);
        Eigen::VectorXf x = b;
        EXPECT_EQ(SolveGmres(ViewOf(I), b, x, identity), (LinearSolverStatus{0, 0, 0, true}));
        EXPECT_EQ(x, b);
        // The residual is exactly zero here, and the solver must notice that before it applies the
        // preconditioner at all.
        EXPECT_EQ(identity.Calls(), 0);
    }
    {  // a guess far off: diverged at once, x untouched
        Eigen::VectorXf x = 1e6f * exact;
        Settings s;
        // The guess leaves a residual of about 1e6 |b|, far beyond this bound of 1e3 |b| but
        // within the default of 1e10, hence the override.
        s.relDivTol = 1e3f;
        const LinearSolverStatus status = SolveGmres(ViewOf(A), b, x, identity, s);
        const float r0 = (b - A * x).norm();
        EXPECT_EQ(status.iterations, 0);
        EXPECT_FALSE(status.converged);
        EXPECT_NEAR(status.resNorm, r0, 1e-3 * r0);
        EXPECT_NEAR(status.relResNorm, r0 / bNorm, 1e-3 * r0 / bNorm);
        EXPECT_EQ(x, 1e6f * exact);
    }
    {  // maxIter 0: {1, |r0|, |r0| / |b|, false}
        Eigen::VectorXf x = Eigen::VectorXf::Ones(6);
        Settings s;
        s.maxIter = 0;
        const LinearSolverStatus status = SolveGmres(ViewOf(A), b, x, identity, s);
        const float r0 = (b - A * Eigen::VectorXf::Ones(6)).norm();
        // Even with no steps allowed, running out is reported as maxIter + 1, here 1, so the count
        // alone does not mean that a step was taken.
        EXPECT_EQ(status.iterations, 1);
        EXPECT_FALSE(status.converged);
        EXPECT_NEAR(status.resNorm, r0, 1e-5 * r0);
        EXPECT_NEAR(status.relResNorm, r0 / bNorm, 1e-5 * r0 / bNorm);
        EXPECT_EQ(x, Eigen::VectorXf::Ones(6));
    }
}

TEST(Gmres, IdentityConvergesInOneStep) {
    const Eigen::MatrixXf I = Eigen::MatrixXf::Identity(5, 5);
    const Eigen::VectorXf b = RandomVector(5, 3);
    const FunctionPrec identity(Scaling(1));
    Eigen::VectorXf x = Eigen::VectorXf::Zero(5);
    const LinearSolverStatus status = SolveGmres(ViewOf(I), b, x, identity);
    EXPECT_EQ(status.iterations, 1);
    EXPECT_TRUE(status.converged);
    EXPECT_LT((x - b).norm(), 1e-6f * b.norm());
}

TEST(Gmres, RestartLengthsMatchADoublePrecisionGmres) {
    // a 40 x 40 nonsymmetric system; the float solve follows the double one step for step
    const int n = 40;
    const Eigen::MatrixXf A = Nonsymmetric(n, 5);
    const Eigen::VectorXf b = RandomVector(n, 6);
    const FunctionPrec identity(Scaling(1));
    for (int restart : {-3, 0, 1, 2, 5, 100}) {
        Settings s;
        s.restart = restart;
        s.maxIter = 200;
        s.relTol = 1e-4f;
        Eigen::VectorXf x = Eigen::VectorXf::Zero(n);
        const LinearSolverStatus status = SolveGmres(ViewOf(A), b, x, identity, s);
        const ReferenceOutcome ref =
            ReferenceGmres(A.cast<double>(), b.cast<double>(), s.maxIter, restart, 1e-4 * b.cast<double>().norm());
        // The reference returns maxIter + 1 when it fails; the comparisons below mean something
        // only if it converged.
        ASSERT_LE(ref.iterations, s.maxIter) << restart;
        EXPECT_TRUE(status.converged) << restart;
        // Rounding in float can shift the stopping step. The slack uses integer division: 1 step
        // below 50 iterations, 2 from 50 to 99.
        EXPECT_NEAR(status.iterations, ref.iterations, 1 + ref.iterations / 50) << restart;
        EXPECT_LT((x.cast<double>() - ref.x).norm(), 2e-4 * ref.x.norm()) << restart;
        // the implicit estimate is the true residual within float rounding
        const float trueResidual = (b - A * x).norm();
        EXPECT_NEAR(status.resNorm, trueResidual, 1e-5 * b.norm()) << restart;
        EXPECT_LE(status.relResNorm, 1e-4) << restart;
    }
}

TEST(Gmres, ExhaustionReportsTheLimitPlusOne) {
    const int n = 40;
    const Eigen::MatrixXf A = Nonsymmetric(n, 7);
    const Eigen::VectorXf b = RandomVector(n, 8);
    const FunctionPrec identity(Scaling(1));
    // Restart 4 splits the 7 steps into cycles of 4 and 3, so the limit cuts a cycle short;
    // restart 7 makes the limit and the end of the cycle coincide. In both cases x must still
    // receive the last correction.
    for (int restart : {4, 7}) {
        Settings s;
        s.restart = restart;
        s.maxIter = 7;
        s.relTol = 1e-7f;
        Eigen::VectorXf x = Eigen::VectorXf::Zero(n);
        const LinearSolverStatus status = SolveGmres(ViewOf(A), b, x, identity, s);
        EXPECT_EQ(status.iterations, 8) << restart;
        EXPECT_FALSE(status.converged);
        // the last estimate, which the update made the true residual
        EXPECT_NEAR(status.resNorm, (b - A * x).norm(), 1e-5 * b.norm()) << restart;
        EXPECT_LT(status.resNorm, b.norm());
        // A tolerance of 0 keeps the reference running through all 7 steps, so both solvers stop
        // at the same iterate.
        const ReferenceOutcome ref = ReferenceGmres(A.cast<double>(), b.cast<double>(), 7, restart, 0);
        EXPECT_LT((x.cast<double>() - ref.x).norm(), 1e-4 * ref.x.norm()) << restart;
    }
}

TEST(Gmres, EveryOperatorKindSolvesTheSameSystem) {
    // 24 rows: block sizes 3 and 4 divide it; a Jacobi preconditioner
    const int n = 24;
    Eigen::MatrixXf A = Nonsymmetric(n, 9);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            if ((i + 2 * j) % 5 == 0 && i != j) A(i, j) = 0;
    const Eigen::VectorXf b = RandomVector(n, 10);
    const Eigen::VectorXd exact = A.cast<double>().lu().solve(b.cast<double>());
    const FunctionPrec jacobi(test_support::InverseDiagonal(A.diagonal()));
    const auto check = [&](const auto& op, const char* name) {
        Eigen::VectorXf x = Eigen::VectorXf::Zero(n);
        Settings s;
        s.relTol = 1e-6f;
        const LinearSolverStatus status = SolveGmres(op, b, x, jacobi, s);
        EXPECT_TRUE(status.converged) << name;
        EXPECT_LT((x.cast<double>() - exact).norm(), 1e-5 * exact.norm()) << name;
    };
    test::ForEachOperatorKind(A, check);
}

TEST(Gmres, SingularOperatorBreaksDownWithAFiniteSolution) {
    // A = 0: the rotated column is zero, the identity rotation leaves a zero diagonal and a zero
    // estimate; that is no convergence and the update keeps x
    const Eigen::MatrixXf Z = Eigen::MatrixXf::Zero(4, 4);
    const Eigen::VectorXf b = RandomVector(4, 11);
    const FunctionPrec identity(Scaling(1));
    test::LogCapture log;
    Eigen::VectorXf x = Eigen::VectorXf::Ones(4);
    const LinearSolverStatus status = SolveGmres(ViewOf(Z), b, x, identity);
    EXPECT_EQ(status.iterations, 1);
    EXPECT_FALSE(status.converged);
    // A x is zero for any x, so the residual is b itself. The zero estimate from the rotation must
    // not be what gets reported.
    EXPECT_FLOAT_EQ(float(status.resNorm), b.norm());
    EXPECT_EQ(x, Eigen::VectorXf::Ones(4));
    EXPECT_EQ(log.Texts(LogChannel::Error),
              (std::vector<std::string>{"Zero vector for Givens rotation matrix.\n",
                                        "Redundant Krylov direction without convergence at iteration 1.\n"}));
}

TEST(Gmres, RestartOnAnExactSolutionEndsConverged) {
    // diag(1, 2), b = (1, 1), cycles of one step, tolerances 0: the step leaves an estimate of
    // 1/sqrt(10), then the cycle's update (through a preconditioner that answers the exact
    // correction on its second call) makes the recomputed residual exactly zero
    Eigen::MatrixXf A = Eigen::MatrixXf::Zero(2, 2);
    A(0, 0) = 1, A(1, 1) = 2;
    const Eigen::VectorXf b = Eigen::VectorXf::Ones(2);
    // The first step gives the Hessenberg column (1.5, 0.5), leaving sqrt(2) * 0.5 / sqrt(2.5),
    // about 0.447, or 0.316 of |b|. Call indices start at 0, so index 1 is the update; its answer
    // (1, 0.5) is exact in float and A x equals b without rounding, as a tolerance of 0 requires.
    const FunctionPrec prec([](int call, const float* in, float* out, int n) {
        for (int i = 0; i < n; ++i) out[i] = call == 1 ? (i == 0 ? 1.0f : 0.5f) : in[i];
    });
    Settings s;
    s.restart = 1;
    s.maxIter = 10;
    s.relTol = 0;
    Eigen::VectorXf x = Eigen::VectorXf::Zero(2);
    const LinearSolverStatus status = SolveGmres(ViewOf(A), b, x, prec, s);
    EXPECT_EQ(status, (LinearSolverStatus{1, 0, 0, true}));
    EXPECT_EQ(x, Eigen::Vector2f(1, 0.5f));
}

TEST(Gmres, TheCallersCriterionIsNotWritten) {
    const int n = 12;
    const Eigen::MatrixXf A = Nonsymmetric(n, 13);
    const Eigen::VectorXf b = RandomVector(n, 12);
    const FunctionPrec identity(Scaling(1));
    Criterion criterion(0, 1e-6f, 1e10f);
    // Room for pairs makes the check meaningful: a solve that worked on the caller's object would
    // store its directions here. SolveGmres builds its own criterion, so GMRes is called directly.
    criterion._container.emplace(4);
    Eigen::VectorXf x = Eigen::VectorXf::Zero(n);
    const Rhs bv(b.data(), n);
    Sol xv(x.data(), n);
    const LinearSolverStatus status = GMRes(ViewOf(A), bv, xv, tavik::details::PrecApplyer<float>{&identity}, 50,
                                            criterion, 30, VerbosityLevel::Warning, UsualDot{},
                                            TavikMatrixFactory<const float, false>{});
    EXPECT_TRUE(status.converged);
    EXPECT_EQ(criterion._container->NumVectors(), 0);
    EXPECT_EQ(criterion.refNormSq, 0);
    EXPECT_EQ(criterion.normSq, 0);
}

TEST(ImplicitResidualNorm, JudgesTheSquaredNormAndOffersPairsFromIterationOne) {
    Criterion criterion(0.5f, 0.1f, 100);
    // Initialize takes the squared reference norm. The bounds are squared as well: max(0.5^2,
    // 0.1^2 * 400) = 4 for convergence and 100^2 * 400 = 4e6 for divergence.
    criterion.Initialize(400);  // reference norm 20: bounds max(0.25, 4) and 4e6
    EXPECT_EQ(criterion.convTolSq, 4);
    EXPECT_EQ(criterion.divTolSq, 4e6f);
    criterion._container.emplace(2);
    Vector v, Av;
    v.Resize(2);
    Av.Resize(2);
    v(0) = 1, v(1) = 0, Av(0) = 4, Av(1) = 1;
    struct Case {
        int iteration;
        float norm;
        IterationStatus expected;
        int pairs;  // stored afterwards
    };
    // Norm 3 gives 9 > 4 and continues, 2 meets the bound of 4 exactly, 0.4 gives 0.16 and falls
    // under the absolute 0.25, and 2001 gives 4004001 > 4e6. Iteration 0 stores no pair, the
    // converging iteration 2 still does, and the count then stays at the capacity of 2.
    const Case cases[] = {{0, 3, IterationStatus::Continue, 0},
                          {1, 3, IterationStatus::Continue, 1},
                          {2, 2, IterationStatus::ConvergedRelative, 2},
                          {3, 0.4f, IterationStatus::ConvergedAbsolute, 2},
                          {4, 2001, IterationStatus::Diverged, 2},
                          {5, std::numeric_limits<float>::infinity(), IterationStatus::Diverged, 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(criterion.CheckStatus(c.iteration, c.norm, v, Av), c.expected) << c.iteration;
        EXPECT_EQ(criterion.normSq, c.norm * c.norm) << c.iteration;
        EXPECT_EQ(criterion._container->NumVectors(), c.pairs) << c.iteration;
    }
    // stored scaled to unit energy: v . Av = 4
    EXPECT_FLOAT_EQ(criterion._container->Vectors()(0, 0), 0.5f);
    // Both vectors are divided by sqrt(4) = 2, so 1 becomes 0.5 and 4 becomes 2.
    EXPECT_FLOAT_EQ(criterion._container->Images()(0, 0), 2);
}

}  // namespace gmres_test
}  // namespace tavik::krylov
