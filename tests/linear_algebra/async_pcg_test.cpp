// The asynchronous PCG: hand-computed iterations with and without residual replacement, its
// exits, its three messages, its checks, and its agreement with the sequential PCG on Poisson
// (compressed rows) and elasticity-like (3 x 3 blocks) systems, with and without pool workers.
#include <gtest/gtest.h>
#include <support/assert_capture.h>
#include <support/log_capture.h>
#include <tavik_core/utils/task_scheduler.h>

#include "krylov_solve_support.h"
#include "krylov_test_support.h"
#include "product_pool_test_support.h"

#include <Eigen/Dense>

#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavik::krylov {
namespace async_pcg_test {

using namespace product_pool_support;
using namespace test_support;

// Pools of at most two workers: no more spinning threads than the loaded machine's free cores.
constexpr int kOtherThreads = 2;

// this file's defaults: a small absolute tolerance and 100 iterations
struct Settings : SolveSettings {
    Settings() {
        absTol = 1e-9f;
        maxIter = 100;
    }
};

// One solve of A x = b from x0 by AsyncPCG (or PCG with `sequential`).
template <typename Criterion, typename Op>
Outcome Solve(const Op& A, const Eigen::VectorXf& b, const Eigen::VectorXf& x0, const Preconditioner<float>& prec,
              const Settings& s = {}, bool sequential = false) {
    return test_support::Solve<Criterion>(sequential ? PcgMethod::Sequential : PcgMethod::Async, A, b, x0, prec, s);
}

// diag(1, 1, 2, 2), b = 1, no preconditioning.
struct Diagonal4 {
    Eigen::MatrixXf A = Eigen::Vector4f(1, 1, 2, 2).asDiagonal();
    Eigen::VectorXf b = Eigen::VectorXf::Ones(4);
    FunctionPrec identity{test_support::Scaling(1)};
};

TEST(AsyncPcg, ConvergesOnADiagonalSystemInTwoIterations) {
    const Diagonal4 d;
    const Outcome o = Solve<L2>(ViewOf(d.A), d.b, Eigen::VectorXf::Zero(4), d.identity);
    EXPECT_EQ(o.status.iterations, 2);
    EXPECT_TRUE(o.status.converged);
    const Eigen::Vector4f exact(1, 1, 0.5f, 0.5f);
    EXPECT_LT((o.x - exact).cwiseAbs().maxCoeff(), 1e-6f);
}

// Every iteration replaces the residual: x1 = 2/3 (1, 1, 1, 1), r1 = (1, 1, -1, -1) / 3, then
// x2 = (8, 8, 4, 4) / 9 and r2 = b - A x2 = (1, 1, 1, 1) / 9, |r2| = 2/9 against |b| = 2.
TEST(AsyncPcg, ReplacingEveryResidualRestartsEachStep) {
    const Diagonal4 d;
    Settings s;
    s.period = 1;
    s.maxIter = 2;
    const Outcome o = Solve<L2>(ViewOf(d.A), d.b, Eigen::VectorXf::Zero(4), d.identity, s);
    EXPECT_EQ(o.status.iterations, 3);
    EXPECT_NEAR(o.status.resNorm, 2.0 / 9, 1e-6);
    EXPECT_NEAR(o.status.relResNorm, 1.0 / 9, 1e-6);
    EXPECT_FALSE(o.status.converged);
    const Eigen::Vector4f expected(8.f / 9, 8.f / 9, 4.f / 9, 4.f / 9);
    EXPECT_LT((o.x - expected).cwiseAbs().maxCoeff(), 1e-6f);
}

TEST(AsyncPcg, ExitsWithoutIterating) {
    const Diagonal4 d;
    const FunctionPrec& identity = d.identity;
    struct Case {
        const char* name;
        Eigen::VectorXf b;
        Eigen::VectorXf x0;
        int maxIter;
        LinearSolverStatus expected;
    };
    const Eigen::VectorXf zero = Eigen::VectorXf::Zero(4);
    const Case cases[] = {
        // the start test goes on, no iteration runs: maxIter + 1, the start's norms
        {"maxIter 0", d.b, zero, 0, {1, 2.0, 1.0, false}},
        {"b = 0, x = 0", zero, zero, 100, {0, 0.0, 0.0, true}},
        // a zero reference makes the divergence bound 0
        {"b = 0, x != 0", zero, Eigen::VectorXf::Ones(4), 100, {0, std::sqrt(10.0), 0.0, false}},
    };
    for (const Case& c : cases) {
        Settings s;
        s.maxIter = c.maxIter;
        const Outcome o = Solve<L2>(ViewOf(d.A), c.b, c.x0, identity, s);
        EXPECT_EQ(o.status.iterations, c.expected.iterations) << c.name;
        EXPECT_NEAR(o.status.resNorm, c.expected.resNorm, 1e-6) << c.name;
        EXPECT_EQ(o.status.relResNorm, c.expected.relResNorm) << c.name;
        EXPECT_EQ(o.status.converged, c.expected.converged) << c.name;
        EXPECT_EQ(o.x, c.x0) << c.name;
    }
    const Eigen::MatrixXf empty(0, 0);
    const Outcome o = Solve<L2>(ViewOf(empty), Eigen::VectorXf(), Eigen::VectorXf(), identity);
    EXPECT_EQ(o.status, (LinearSolverStatus{0, 0.0, 0.0, true}));
}

// A negative p . Ap warns at Warning and up and the solve goes on; a zero one is an error, the
// step is skipped (x keeps its last finite value) and the solve ends diverged; a zero r . z ends
// it not converged.
TEST(AsyncPcg, ReportsTheThreeMessages) {
    const Eigen::MatrixXf indefinite = Eigen::Vector2f(1, -1).asDiagonal();
    const Eigen::MatrixXf identityMatrix = Eigen::MatrixXf::Identity(2, 2);
    const FunctionPrec identity(test_support::Scaling(1));
    // z = the swapped r: r0 = (1, 0) gives z0 = (0, 1), so r . z is 0 from the start
    const FunctionPrec swap([](int, const float* in, float* out, int) {
        out[0] = in[1];
        out[1] = in[0];
    });
    struct Case {
        const char* name;
        const Eigen::MatrixXf& A;
        Eigen::VectorXf b;
        const FunctionPrec& prec;
        VerbosityLevel verbosity;
        std::vector<std::string> warnings;
        std::vector<std::string> errors;
        int iterations;
        bool stepSkipped;  // x kept its start, the norm is NaN
    };
    const Case cases[] = {
        {"negative", indefinite, Eigen::Vector2f(1, 2), identity, VerbosityLevel::Warning,
         {"Matrix A does not seem to be PSD (-3.000000e+00) at iteration 1.\n"}, {}, 2, false},
        {"negative, quiet", indefinite, Eigen::Vector2f(1, 2), identity, VerbosityLevel::Error, {}, {}, 2, false},
        {"zero A-dot", indefinite, Eigen::Vector2f(1, 1), identity, VerbosityLevel::Error, {},
         {"Zero A-dot product at iteration 1.\n"}, 1, true},
        {"zero A-dot, silent", indefinite, Eigen::Vector2f(1, 1), identity, VerbosityLevel::Silent, {}, {}, 1, true},
        {"zero preconditioner-dot", identityMatrix, Eigen::Vector2f(1, 0), swap, VerbosityLevel::Error, {},
         {"Zero preconditioner-dot product at iteration 1.\n"}, 1, false},
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        Settings s;
        s.verbosity = c.verbosity;
        s.maxIter = 1;
        const Outcome o = Solve<L2>(ViewOf(c.A), c.b, Eigen::VectorXf::Zero(2), c.prec, s);
        EXPECT_EQ(log.Texts(LogChannel::Warning), c.warnings) << c.name;
        EXPECT_EQ(log.Texts(LogChannel::Error), c.errors) << c.name;
        EXPECT_FALSE(o.status.converged) << c.name;
        EXPECT_EQ(o.status.iterations, c.iterations) << c.name;
        EXPECT_EQ(std::isnan(o.status.resNorm), c.stepSkipped) << c.name;
        if (c.stepSkipped) {
            EXPECT_EQ(o.x, Eigen::VectorXf::Zero(2)) << c.name;
        }
    }
}

// abortIfNotSpd and a period below 1 are failed checks; the solve then runs as if the flag were
// false, and without replacing any residual.
TEST(AsyncPcg, ChecksItsSettingsAndCarriesOn) {
    const Diagonal4 d;
    const Outcome plain = Solve<L2>(ViewOf(d.A), d.b, Eigen::VectorXf::Zero(4), d.identity);
    test::AssertCapture asserts;
    Settings s;
    s.abortIfNotSpd = true;
    s.period = 0;
    const Outcome o = Solve<L2>(ViewOf(d.A), d.b, Eigen::VectorXf::Zero(4), d.identity, s);
    EXPECT_EQ(asserts.Messages(), (std::vector<std::string>{"Asynchronous PCG does not support aborting if not SPD.",
                                                            "Residual replacement period (0) must be at least 1."}));
    EXPECT_EQ(o.status, plain.status);
    EXPECT_EQ(o.x, plain.x);
}

// The 7-point Laplacian of an m^3 grid with Dirichlet borders, in compressed rows.
SparseMatrix<float> Poisson(int m) {
    DynamicArray<int> ptr, idx;
    DynamicArray<float> v;
    ptr.emplace_back(0);
    const auto at = [m](int i, int j, int k) { return (k * m + j) * m + i; };
    for (int k = 0; k < m; ++k)
        for (int j = 0; j < m; ++j)
            for (int i = 0; i < m; ++i) {
                const auto add = [&](int column, float value) {
                    idx.emplace_back(column);
                    v.emplace_back(value);
                };
                if (k > 0) add(at(i, j, k - 1), -1);
                if (j > 0) add(at(i, j - 1, k), -1);
                if (i > 0) add(at(i - 1, j, k), -1);
                add(at(i, j, k), 6);
                if (i + 1 < m) add(at(i + 1, j, k), -1);
                if (j + 1 < m) add(at(i, j + 1, k), -1);
                if (k + 1 < m) add(at(i, j, k + 1), -1);
                ptr.emplace_back(int(idx.size()));
            }
    return SparseMatrix<float>(m * m * m, std::move(ptr), std::move(idx), std::move(v));
}

// An elasticity-like block operator of an m^3 grid: the grid Laplacian (7-point, Dirichlet
// borders) times an SPD 3 x 3 coupling E, so K = L (x) E, SPD; 3 x 3 blocks.
BlockSparseMatrix<float, 3> Elasticity(int m) {
    const float E[3][3] = {{4, 1, 0.5f}, {1, 3, 0.25f}, {0.5f, 0.25f, 2}};
    DynamicArray<int> ptr, idx;
    DynamicArray<float> v;
    ptr.emplace_back(0);
    const auto at = [m](int i, int j, int k) { return (k * m + j) * m + i; };
    for (int k = 0; k < m; ++k)
        for (int j = 0; j < m; ++j)
            for (int i = 0; i < m; ++i) {
                std::vector<std::pair<int, float>> columns;
                if (k > 0) columns.push_back({at(i, j, k - 1), -1});
                if (j > 0) columns.push_back({at(i, j - 1, k), -1});
                if (i > 0) columns.push_back({at(i - 1, j, k), -1});
                columns.push_back({at(i, j, k), 6});
                if (i + 1 < m) columns.push_back({at(i + 1, j, k), -1});
                if (j + 1 < m) columns.push_back({at(i, j + 1, k), -1});
                if (k + 1 < m) columns.push_back({at(i, j, k + 1), -1});
                // strip layout: scalar row r of the block row runs over all its blocks
                for (int r = 0; r < 3; ++r)
                    for (const auto& [column, scale] : columns)
                        for (int c = 0; c < 3; ++c) v.emplace_back(scale * E[r][c]);
                for (const auto& [column, scale] : columns) idx.emplace_back(column);
                ptr.emplace_back(int(idx.size()));
            }
    return BlockSparseMatrix<float, 3>(m * m * m, std::move(ptr), std::move(idx), std::move(v));
}

// With and without pool workers, every criterion, Jacobi: the sequential PCG's solution within
// the tolerance, and at most 5% more iterations.
template <typename Op>
void ExpectAgreementWithSequentialPcg(const Op& A, const Eigen::VectorXf& diagonal, const char* name) {
    const int n = A.Rows();
    const Eigen::VectorXf b = test_support::RandomVector(n, 7);
    const FunctionPrec jacobi(test_support::InverseDiagonal(diagonal));
    Settings s;
    s.absTol = 0;
    s.relTol = 1e-5f;
    s.maxIter = 1000;
    const Eigen::VectorXf x0 = Eigen::VectorXf::Zero(n);
    const auto check = [&]<typename Criterion>(const char* criterion) {
        const Outcome sequential = Solve<Criterion>(A, b, x0, jacobi, s, true);
        ASSERT_TRUE(sequential.status.converged) << name << ", " << criterion;
        for (bool workers : {false, true}) {
            const std::string what = std::string(name) + ", " + criterion + (workers ? ", workers" : ", no workers");
            std::optional<TaskScheduler> scheduler;
            if (workers) scheduler.emplace(kOtherThreads);
            const PinnedPool pinned(2);
            Outcome o;
            // again until a pool's workers ran the products: a fresh scheduler's are not idle yet
            for (int attempt = 0; attempt < 1000; ++attempt) {
                o = Solve<Criterion>(A, b, x0, jacobi, s);
                if (!workers || pinned.WorkersStarted() > 0) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_EQ(pinned.WorkersStarted() > 0, workers) << what;
            EXPECT_EQ(pinned.WorkersLeft(), pinned.WorkersStarted()) << what;
            EXPECT_TRUE(o.status.converged) << what;
            EXPECT_LE(o.status.iterations, int(std::ceil(1.05 * sequential.status.iterations))) << what;
            EXPECT_LT((o.x - sequential.x).norm(), 1e-4f * sequential.x.norm()) << what;
        }
    };
    check.template operator()<L2>("residual");
    check.template operator()<PrecL2>("preconditioned");
    check.template operator()<Induced>("induced");
}

TEST(AsyncPcg, AgreesWithSequentialPcgOnPoissonAndElasticity) {
    const SparseMatrix<float> poisson = Poisson(12);
    ExpectAgreementWithSequentialPcg(poisson.AsConstView(), Eigen::VectorXf::Constant(poisson.Rows(), 6),
                                     "poisson csr");
    const BlockSparseMatrix<float, 3> elasticity = Elasticity(7);
    // 6 E's diagonal per node
    const Eigen::VectorXf diagonal = Eigen::Vector3f(24, 18, 12).replicate(elasticity.Rows() / 3, 1);
    ExpectAgreementWithSequentialPcg(elasticity.AsConstView(), diagonal, "elasticity bsr3");
}

}  // namespace async_pcg_test
}  // namespace tavik::krylov
