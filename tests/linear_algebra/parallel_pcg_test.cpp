// The parallel PCG over the plain operator kinds: its exits, its messages, its agreement with
// the sequential PCG, its repeatability and its fallback to the sequential PCG.
#include <gtest/gtest.h>
#include <support/assert_capture.h>
#include <support/log_capture.h>
#include <tavik_core/utils/task_scheduler.h>

#include "krylov_test_matrices.h"
#include "krylov_solve_support.h"
#include "krylov_test_support.h"
#include "parallel_pcg_test_support.h"

#include <Eigen/Dense>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tavik::krylov {
namespace parallel_pcg_test {

using namespace parallel_pcg_support;
using namespace test_support;
using Settings = SolveSettings;

// Other threads of the tests' schedulers: groups of at most three, no more than the loaded
// machine's free cores, or the spinning workers wait for each other's time slices.
constexpr int kOtherThreads = 2;
constexpr int kWorkers = kOtherThreads + 1;
constexpr float kInf = std::numeric_limits<float>::infinity();

// One solve of A x = b from x0 by ParallelPCG (parallel) or PCG.
template <typename Criterion, typename Op>
Outcome Solve(bool parallel, const Op& A, const Eigen::VectorXf& b, const Eigen::VectorXf& x0,
              const Preconditioner<float>& prec, const Settings& s = {}) {
    return test_support::Solve<Criterion>(parallel ? PcgMethod::Parallel : PcgMethod::Sequential, A, b, x0, prec, s);
}

// fn.template operator()<Criterion>(name) for each of the three criteria.
template <typename Fn>
void ForEachCriterion(Fn&& fn) {
    fn.template operator()<L2>("residual");
    fn.template operator()<PrecL2>("preconditioned");
    fn.template operator()<Induced>("induced");
}

// The same bits: a float compared by value would let -0 pass for +0 and fail NaN against NaN.
void ExpectSameBits(const Outcome& a, const Outcome& b, const std::string& what) {
    EXPECT_EQ(a.status.iterations, b.status.iterations) << what;
    EXPECT_EQ(std::bit_cast<uint64_t>(a.status.resNorm), std::bit_cast<uint64_t>(b.status.resNorm)) << what;
    EXPECT_EQ(std::bit_cast<uint64_t>(a.status.relResNorm), std::bit_cast<uint64_t>(b.status.relResNorm)) << what;
    EXPECT_EQ(a.status.converged, b.status.converged) << what;
    ASSERT_EQ(a.x.size(), b.x.size()) << what;
    for (int i = 0; i < int(a.x.size()); ++i)
        ASSERT_EQ(std::bit_cast<uint32_t>(a.x(i)), std::bit_cast<uint32_t>(b.x(i))) << what << " row " << i;
}

// A = M M^T / n + shift I: symmetric positive definite, of condition near 4 / shift; rows a
// multiple of 12 for the block kinds.
Eigen::MatrixXf SpdSystem(int n, unsigned seed, float shift = 0.5f) {
    const Eigen::MatrixXf M = test_support::RandomMatrix(n, n, seed);
    return M * M.transpose() / float(n) + shift * Eigen::MatrixXf::Identity(n, n);
}

TEST(ParallelPcg, EveryKindAndCriterionAgreesWithSequentialPcgWithinOneIteration) {
    const int n = 96;
    const Eigen::MatrixXf A = SpdSystem(n, 1);
    const Eigen::VectorXf b = test_support::RandomVector(n, 2);
    const Eigen::VectorXd exact = A.cast<double>().llt().solve(b.cast<double>());
    const DiagonalPrec jacobi(A.diagonal());
    TaskScheduler scheduler(kOtherThreads);
    const PinnedWorkers pin(kWorkers);
    test::ForEachOperatorKind(A, [&](const auto& op, const char* kind) {
        ForEachCriterion([&]<typename Criterion>(const char* criterion) {
            const std::string what = std::string(kind) + ", " + criterion;
            const int started = pin.GroupsStarted();
            const Outcome sequential = Solve<Criterion>(false, op, b, Eigen::VectorXf::Zero(n), jacobi);
            const Outcome parallel =
                SolveSpread([&] { return Solve<Criterion>(true, op, b, Eigen::VectorXf::Zero(n), jacobi); });
            EXPECT_GT(pin.GroupsStarted(), started) << what;
            EXPECT_TRUE(sequential.status.converged) << what;
            EXPECT_TRUE(parallel.status.converged) << what;
            EXPECT_GT(sequential.status.iterations, 5) << what;
            // only the summation order of the products differs
            EXPECT_LE(std::abs(parallel.status.iterations - sequential.status.iterations), 1) << what;
            // relTol 1e-5 on a system of condition ~10 (and about the same for M^-1 A)
            EXPECT_LT((parallel.x.cast<double>() - exact).norm(), 3e-4 * exact.norm()) << what;
        });
    });
}

// How a solve ends: one system per exit of the recurrence, solved over a dense view.
struct ExitCase {
    const char* name;
    Eigen::MatrixXf A;
    Eigen::VectorXf b;
    Eigen::VectorXf x0;
    Settings settings;
    int zeroFrom;  // the preconditioner's first worker application that gives 0
    int iterations;
    bool converged;
};

std::vector<ExitCase> ExitCases() {
    const int n = 16;
    const Eigen::MatrixXf spd = SpdSystem(n, 3);
    const Eigen::VectorXf zero = Eigen::VectorXf::Zero(n);
    const Eigen::VectorXf ones = Eigen::VectorXf::Ones(n);
    // diag(1, 100, 1, 100, ...) with b = (10, 1, ...): the first step's residual is 24 times
    // longer than b in every criterion (the preconditioner is the identity)
    Eigen::VectorXf stiff(n), tilted(n);
    for (int i = 0; i < n; ++i) {
        stiff(i) = i % 2 ? 100.0f : 1.0f;
        tilted(i) = i % 2 ? 1.0f : 10.0f;
    }
    const Eigen::MatrixXf negative = -Eigen::VectorXf::LinSpaced(n, 1.0f, 2.0f).asDiagonal().toDenseMatrix();
    Settings plain;
    Settings divergeOnGrowth;
    divergeOnGrowth.relDivTol = 1;
    Settings abort;
    abort.abortIfNotSpd = true;
    Settings noBounds;
    noBounds.relTol = kInf;
    noBounds.relDivTol = kInf;
    Settings none;
    none.maxIter = 0;
    Settings two;
    two.maxIter = 2;
    two.relTol = 1e-7f;
    return {
        {"zero right-hand side and guess", spd, zero, zero, plain, INT_MAX, 0, true},
        {"zero right-hand side, non-zero guess", spd, zero, ones, plain, INT_MAX, 0, false},
        {"residual grows past the divergence bound", stiff.asDiagonal(), tilted, zero, divergeOnGrowth, INT_MAX, 1,
         false},
        {"not positive definite, abort", negative, ones, zero, abort, INT_MAX, 1, false},
        {"zero preconditioner product", spd, zero, ones, noBounds, 1, 1, false},
        {"no iteration allowed", spd, ones, zero, none, INT_MAX, 1, false},
        {"limit of two", spd, ones, zero, two, INT_MAX, 3, false},
    };
}

TEST(ParallelPcg, ExitsReportTheIterationAndVerdictOfTheTable) {
    TaskScheduler scheduler(kOtherThreads);
    const PinnedWorkers pin(kWorkers);
    for (const ExitCase& c : ExitCases()) {
        const DenseView op(c.A.data(), int(c.A.rows()), int(c.A.cols()));
        ForEachCriterion([&]<typename Criterion>(const char* criterion) {
            const std::string what = std::string(c.name) + ", " + criterion;
            const DiagonalPrec prec(Eigen::VectorXf::Ones(c.b.size()), c.zeroFrom);
            const int started = pin.GroupsStarted();
            std::vector<std::string> errors;
            const Outcome parallel = SolveSpread([&] {
                const test::LogCapture log;
                const Outcome o = Solve<Criterion>(true, op, c.b, c.x0, prec, c.settings);
                errors = log.Texts(LogChannel::Error);
                return o;
            });
            EXPECT_GT(pin.GroupsStarted(), started) << what;
            EXPECT_EQ(parallel.status.iterations, c.iterations) << what;
            EXPECT_EQ(parallel.status.converged, c.converged) << what;
            if (c.zeroFrom != INT_MAX) {
                // worker 0's one message
                EXPECT_EQ(errors, std::vector<std::string>{"Zero Preconditioner-dot product at iteration 1.\n"}) << what;
                return;
            }
            EXPECT_TRUE(errors.empty()) << what;
            // the sequential solver has the same exits; its sums run in another order
            const Outcome sequential = Solve<Criterion>(false, op, c.b, c.x0, prec, c.settings);
            EXPECT_EQ(sequential.status.iterations, c.iterations) << what;
            EXPECT_EQ(sequential.status.converged, c.converged) << what;
            EXPECT_LT((parallel.x - sequential.x).norm(), 1e-4f * (1 + sequential.x.norm())) << what;
        });
    }
}

TEST(ParallelPcg, ZeroRightHandSideAndGuessReportZeroNorms) {
    TaskScheduler scheduler(kOtherThreads);
    const PinnedWorkers pin(kWorkers);
    const Eigen::MatrixXf A = SpdSystem(16, 4);
    const DenseView op(A.data(), 16, 16);
    const DiagonalPrec prec(A.diagonal());
    ForEachCriterion([&]<typename Criterion>(const char* criterion) {
        const Outcome o = SolveSpread(
            [&] { return Solve<Criterion>(true, op, Eigen::VectorXf::Zero(16), Eigen::VectorXf::Zero(16), prec); });
        EXPECT_EQ(o.status, (LinearSolverStatus{0, 0.0, 0.0, true})) << criterion;
        EXPECT_EQ(o.x, Eigen::VectorXf::Zero(16)) << criterion;
    });
}

TEST(ParallelPcg, OnlyWorkerZeroLogs) {
    // negative definite: every iteration's p . Ap is negative, and the solve goes on
    const int n = 16;
    const Eigen::MatrixXf A = -Eigen::VectorXf::LinSpaced(n, 1.0f, 4.0f).asDiagonal().toDenseMatrix();
    const DenseView op(A.data(), n, n);
    const DiagonalPrec identity(Eigen::VectorXf::Ones(n));
    TaskScheduler scheduler(kOtherThreads);
    const PinnedWorkers pin(kWorkers);
    Settings three;
    three.maxIter = 3;
    three.relTol = 1e-7f;
    for (const VerbosityLevel verbosity : {VerbosityLevel::Warning, VerbosityLevel::Error}) {
        three.verbosity = verbosity;
        std::vector<std::string> lines;
        const Outcome o = SolveSpread([&] {
            const test::LogCapture log;
            const Outcome result =
                Solve<L2>(true, op, Eigen::VectorXf::Ones(n), Eigen::VectorXf::Zero(n), identity, three);
            lines = log.Texts(LogChannel::Warning);
            return result;
        });
        EXPECT_GE(pin.LastWorkerCount(), 2);
        EXPECT_EQ(o.status.iterations, 4);
        EXPECT_FALSE(o.status.converged);
        if (verbosity == VerbosityLevel::Error) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        // one line per iteration, not one per worker
        ASSERT_EQ(lines.size(), 3u);
        for (int k = 1; k <= 3; ++k)
            EXPECT_EQ(lines[size_t(k - 1)].rfind("Matrix does not seem to be SPD at iteration " + std::to_string(k) +
                                                     ". A-dot product: -",
                                                 0),
                      0u)
                << lines[size_t(k - 1)];
    }
}

TEST(ParallelPcg, SequentialBitsWithoutSchedulerInSingleThreadedModeAndForSmallOperators) {
    const int n = 96;
    const Eigen::MatrixXf A = SpdSystem(n, 5);
    const Eigen::VectorXf b = test_support::RandomVector(n, 6);
    const Eigen::VectorXf x0 = test_support::RandomVector(n, 7);
    const DiagonalPrec jacobi(A.diagonal());
    const auto check = [&](const char* situation, int workCap) {
        const PinnedWorkers pin(workCap);
        test::ForEachOperatorKind(A, [&](const auto& op, const char* kind) {
            ForEachCriterion([&]<typename Criterion>(const char* criterion) {
                const std::string what = std::string(situation) + ", " + kind + ", " + criterion;
                ExpectSameBits(Solve<Criterion>(true, op, b, x0, jacobi), Solve<Criterion>(false, op, b, x0, jacobi),
                               what);
            });
        });
        EXPECT_EQ(pin.TasksStarted(), 0) << situation;
        EXPECT_EQ(pin.GroupsStarted(), 0) << situation;
        EXPECT_EQ(jacobi.ConcurrentCalls(), 0) << situation;
    };
    check("no scheduler", kWorkers);
    {
        TaskScheduler scheduler(kOtherThreads);
        scheduler.SetGlobalSingleThreadedMode(true);
        check("single-threaded mode", kWorkers);
        scheduler.SetGlobalSingleThreadedMode(false);
        // 96 x 96 dense elements and at most 9216 stored values: a work cap of at most 1
        check("small operator", 0);
    }
}

TEST(ParallelPcg, LateTaskLeavesXUntouchedAndTheSequentialSolveRuns) {
    const int n = 96;
    const Eigen::MatrixXf A = SpdSystem(n, 8);
    const Eigen::VectorXf b = test_support::RandomVector(n, 9);
    const Eigen::VectorXf x0 = test_support::RandomVector(n, 10);
    const DiagonalPrec jacobi(A.diagonal());
    const auto csr = test::ToSparse(A);
    TaskScheduler scheduler(kOtherThreads);
    ForEachCriterion([&]<typename Criterion>(const char* criterion) {
        Outcome late;
        {
            // worker 1 starts past the deadline: every worker withdraws before touching anything
            const PinnedWorkers pin(kWorkers, 1);
            late = SolveUntilCounted(s_tasksStarted,
                                     [&] { return Solve<Criterion>(true, csr.AsConstView(), b, x0, jacobi); });
            EXPECT_GE(pin.TasksStarted(), 2) << criterion;
            EXPECT_EQ(pin.GroupsStarted(), 0) << criterion;
        }
        EXPECT_EQ(jacobi.ConcurrentCalls(), 0) << criterion;
        // the sequential solve from the caller's x0, bit for bit
        ExpectSameBits(late, Solve<Criterion>(false, csr.AsConstView(), b, x0, jacobi), criterion);
    });
}

TEST(ParallelPcg, RepeatedSolvesWithAPinnedWorkerCountAreBitIdentical) {
    const int n = 48;
    const Eigen::MatrixXf A = SpdSystem(n, 11);
    const Eigen::VectorXf b = test_support::RandomVector(n, 12);
    const DiagonalPrec jacobi(A.diagonal());
    const auto csr = test::ToSparse(A);
    TaskScheduler scheduler(kOtherThreads);
    const PinnedWorkers pin(kWorkers);
    // a worker still on its way back from the last solve is not idle and the group is smaller, and
    // a group that misses its start deadline leaves the solve sequential: only the solves that
    // ran spread over all the workers are compared
    std::vector<Outcome> full;
    for (int attempt = 0; attempt < 200 && full.size() < 20; ++attempt) {
        const int started = pin.GroupsStarted();
        Outcome o = Solve<Induced>(true, csr.AsConstView(), b, Eigen::VectorXf::Zero(n), jacobi);
        if (pin.GroupsStarted() != started && pin.LastWorkerCount() == kWorkers) full.push_back(std::move(o));
    }
    ASSERT_EQ(full.size(), 20u);
    EXPECT_TRUE(full[0].status.converged);
    for (size_t i = 1; i < full.size(); ++i) ExpectSameBits(full[i], full[0], "repetition " + std::to_string(i));
}

TEST(ParallelPcg, CriterionWithARecyclingBinIsRefusedAtEveryCheckAndTheBinLeftAlone) {
    const int n = 48;
    const Eigen::MatrixXf A = SpdSystem(n, 13);
    const Eigen::VectorXf b = test_support::RandomVector(n, 14);
    const DenseView op(A.data(), n, n);
    const DiagonalPrec jacobi(A.diagonal());
    TaskScheduler scheduler(kOtherThreads);
    const PinnedWorkers pin(kWorkers);
    const Outcome without = SolveSpread([&] { return Solve<L2>(true, op, b, Eigen::VectorXf::Zero(n), jacobi); });
    std::vector<std::string> messages;
    L2 criterion(0, 1e-5f, 1e4f);
    const LinearSolverStatus status = SolveSpread([&] {
        const test::AssertCapture asserts;
        criterion._container.emplace(4);
        Eigen::VectorXf x = Eigen::VectorXf::Zero(n);
        Sol xv(x.data(), n);
        const LinearSolverStatus result = ParallelPCG(op, Rhs(b.data(), n), xv, Applier{&jacobi}, 500, criterion,
                                                      false, VerbosityLevel::Warning, true, UsualDot{}, Factory{});
        messages = asserts.Messages();
        return result;
    });
    const int workers = pin.LastWorkerCount();
    ASSERT_GE(workers, 2);
    // every worker at the first check and at the check of every iteration
    EXPECT_EQ(int(messages.size()), workers * (status.iterations + 1));
    for (const std::string& m : messages) EXPECT_EQ(m, "Parallel status check does not support recycling.");
    EXPECT_EQ(criterion._container->NumVectors(), 0);
    EXPECT_EQ(criterion._container->Vectors().Rows(), 0);
    EXPECT_TRUE(status.converged);
    EXPECT_LE(std::abs(status.iterations - without.status.iterations), 1);
}

}  // namespace parallel_pcg_test
}  // namespace tavik::krylov
