/*
 * Applies the SSOR preconditioner to random matrices in dense, compressed-row and block form and
 * compares it with a double-precision reference built from dense triangular solves. ForEachForm
 * runs each check on an owning matrix and on a view of it, while Apply does one solve into a
 * prefilled vector. Further tests cover ranges of rows split between workers, solves in place,
 * very small operators and unusable diagonal entries. The inverse diagonal is set up by the
 * constructor, so it can be inspected before any solve.
 */
#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/krylov/ssor_prec.h>

#include <Eigen/Dense>
#include <cmath>
#include <limits>
#include <variant>

#include "ssor_prec_fixture.h"
#include "support/log_capture.h"

namespace tavik::krylov {
namespace ssor_prec_test {

using namespace ssor_prec_fixture;

// y = w^2 beta (D + wU)^-1 D (D + wL)^-1 x over rows [b, e) of A, in double
Eigen::VectorXd Reference(const EigenDense& A, const Eigen::VectorXd& x, double w, double beta, int b, int e) {
    // Only the square block of rows and columns [b, e) takes part. Entries that couple it to other
    // rows are dropped, which is also what a worker sweeping its own range does.
    const int m = e - b;
    const Eigen::MatrixXd S = A.block(b, b, m, m);
    const Eigen::MatrixXd D = S.diagonal().asDiagonal();
    const Eigen::MatrixXd L = S.triangularView<Eigen::StrictlyLower>();
    const Eigen::MatrixXd U = S.triangularView<Eigen::StrictlyUpper>();
    const Eigen::MatrixXd lower = D + w * L;
    const Eigen::MatrixXd upper = D + w * U;
    const Eigen::VectorXd y = lower.triangularView<Eigen::Lower>().solve(x.segment(b, m));
    // The forward sweep gives y, scaling by D links the sweeps, and the backward sweep finishes.
    // For a diagonal matrix with both factors 1 this reduces to x_i / a_ii.
    return w * w * beta * upper.triangularView<Eigen::Upper>().solve(D * y);
}

// A random sparse matrix with a dominant diagonal, so the triangular solves are well conditioned.
EigenDense Operand(int n, uint32_t seed) {
    return test::RandomSparseDense<float>(n, n, seed) + EigenDense::Identity(n, n) * 6.0;
}

TEST(SSORPrec, SolveMatchesTheDenseSweepsOfEveryOperandForm) {
    struct Case {
        float omega;
        float beta;
    };
    // the factory's factors, ones that count as 1, and ones that scale both passes
    const Case cases[] = {{1.0f, 1.0f}, {1.0000001f, 1.0f}, {1.3f, 1.0f}, {0.8f, 1.5f}};
    uint32_t seed = 3;
    // The size 24 is a multiple of 3 and of 4, so the same operand size divides into whole blocks
    // for Bsr3 and Bsr4.
    for (BlockKind kind : {BlockKind::Dense, BlockKind::Csr, BlockKind::Bsr3, BlockKind::Bsr4}) {
        const EigenDense A = Operand(24, seed += 5);
        const Vec x = test::RandomDense<float>(24, 1, seed + 1).cast<float>();
        for (const Case& c : cases) {
            // The reference takes omega literally, even the value that counts as 1. That one is
            // off by about 1e-7, which is below the tolerance of 2e-6.
            const Eigen::VectorXd expected = Reference(A, x.cast<double>(), c.omega, c.beta, 0, 24);
            ForEachForm(kind, A, [&](const auto& m, const char* form) {
                // The second template argument follows the operand's own type, so owning matrices
                // and views each get their own instantiation.
                const SSORPrec<float, std::decay_t<decltype(m)>> prec(m, c.omega, c.beta);
                EXPECT_LE(RelativeError(Apply(prec, x), expected), 2e-6)
                    << form << " kind " << int(kind) << " omega " << c.omega;
                EXPECT_EQ(prec.GetType(), PreconditionerType::SSOR);
            });
        }
    }
}

TEST(SSORPrec, WorkerRangesSweepTheirOwnDiagonalSquareAndTheWholeRangeEqualsSolve) {
    uint32_t seed = 40;
    for (BlockKind kind : {BlockKind::Dense, BlockKind::Csr, BlockKind::Bsr3}) {
        const EigenDense A = Operand(24, seed += 3);
        const Vec x = test::RandomDense<float>(24, 1, seed + 1).cast<float>();
        ForEachForm(kind, A, [&](const auto& m, const char* form) {
            const SSORPrec<float, std::decay_t<decltype(m)>> prec(m);
            const Vec whole = Apply(prec, x);
            Vec out = Vec::Constant(24, -7.0f);
            // Worker 0 of 1 with rows 0 to 24. With the whole range in one hand the concurrent
            // solve must reproduce Solve exactly.
            ParallelWorkerInfo all{0, 1, 0, 24, nullptr};
            prec.ConcurrentSolve(In(x.data(), 24), Out(out.data(), 24), all);
            EXPECT_EQ(out, whole) << form;
            // two workers, [0, 12) and [12, 24), then an empty range that touches nothing
            out.setConstant(-7.0f);
            // The workers run one after another here. The empty range comes last, when rows 12 to
            // 23 already hold results, so a stray write would spoil the comparison.
            for (ParallelWorkerInfo info : {ParallelWorkerInfo{0, 2, 0, 12, nullptr}, ParallelWorkerInfo{1, 2, 12, 24, nullptr},
                                            ParallelWorkerInfo{1, 2, 12, 12, nullptr}})
                prec.ConcurrentSolve(In(x.data(), 24), Out(out.data(), 24), info);
            Eigen::VectorXd expected(24);
            // Two independent references of 12 rows each, joined. This is not the solution for the
            // whole matrix, since the entries between the two halves are ignored.
            expected << Reference(A, x.cast<double>(), 1, 1, 0, 12), Reference(A, x.cast<double>(), 1, 1, 12, 24);
            EXPECT_LE(RelativeError(out, expected), 2e-6) << form << " kind " << int(kind);
        });
    }
}

TEST(SSORPrec, SmallOperatorsAndTheSharedVector) {
    // diag(2, 4): out_i = in_i / a_ii
    EigenDense D = EigenDense::Zero(2, 2);
    D.diagonal() << 2.0, 4.0;
    const Vec x = (Vec(2) << 6.0f, 8.0f).finished();
    ForEachForm(BlockKind::Csr, D, [&](const auto& m, const char*) {
        // 6 / 2 = 3 and 8 / 4 = 2 have exact float values, so no tolerance is needed.
        EXPECT_EQ(Apply(SSORPrec<float, std::decay_t<decltype(m)>>(m), x), (Vec(2) << 3.0f, 2.0f).finished());
    });
    // 1 x 1 with omega 0.5, beta 3: out = w^2 beta in / a
    const OwningMatrixVariant<float> one = test::BlockFromDense<float>(BlockKind::Dense, EigenDense::Constant(1, 1, 4.0));
    const SSORPrec<float, Matrix<float, -1, -1>> p1(std::get<Matrix<float, -1, -1>>(one), 0.5f, 3.0f);
    // With w^2 = 0.25 this is 0.25 * 3 * 8 / 4 = 1.5. It shows that omega enters squared and beta
    // once.
    EXPECT_FLOAT_EQ(Apply(p1, Vec::Constant(1, 8.0f))(0), 0.25f * 3.0f * 8.0f / 4.0f);
    // no rows: nothing is allocated, nothing read or written
    const SparseMatrix<float> empty;
    const SSORPrec<float, SparseMatrix<float>> p0(empty);
    EXPECT_EQ(p0.InverseDiagonal().size(), 0u);
    // Null pointers are acceptable here because both vectors have size 0.
    p0.Solve(In(nullptr, 0), Out(nullptr, 0));
    // in and out as one vector
    const EigenDense A = Operand(12, 77);
    const Vec v = test::RandomDense<float>(12, 1, 78).cast<float>();
    ForEachForm(BlockKind::Bsr3, A, [&](const auto& m, const char*) {
        const SSORPrec<float, std::decay_t<decltype(m)>> prec(m);
        Vec shared = v;
        // Input and output are the same memory, so the solve must not need an input element after
        // overwriting it. The result has to equal a solve into a separate vector bit for bit.
        prec.Solve(In(shared.data(), 12), Out(shared.data(), 12));
        EXPECT_EQ(shared, Apply(prec, v));
    });
}

TEST(SSORPrec, ZeroOrNonFiniteDiagonalEntriesCountAsOneWithOneWarning) {
    EigenDense A = Operand(6, 9);
    A(1, 1) = 0.0;
    A(4, 4) = std::numeric_limits<double>::quiet_NaN();
    ForEachForm(BlockKind::Dense, A, [&](const auto& m, const char*) {
        // Must exist before the preconditioner, whose constructor gives the warning. Each operand
        // form gets its own log, so the count is per construction.
        test::LogCapture log;
        const SSORPrec<float, std::decay_t<decltype(m)>> prec(m);
        // Two entries are unusable, the zero in row 1 and the NaN in row 4, yet they share one
        // warning.
        EXPECT_EQ(log.Texts(LogChannel::Warning).size(), 1u);
        EXPECT_EQ(prec.InverseDiagonal()[1], 1.0f);
        EXPECT_EQ(prec.InverseDiagonal()[4], 1.0f);
        // The reference needs the same substitution: with the NaN left in, its expected values
        // would be NaN and could not be compared.
        EigenDense fixed = A;
        fixed(1, 1) = 1.0;
        fixed(4, 4) = 1.0;
        const Vec x = Vec::Ones(6);
        EXPECT_LE(RelativeError(Apply(prec, x), Reference(fixed, x.cast<double>(), 1, 1, 0, 6)), 2e-6);
    });
}

}  // namespace ssor_prec_test
}  // namespace tavik::krylov
