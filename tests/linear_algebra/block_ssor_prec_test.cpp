#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/krylov/block_ssor_prec.h>

#include <Eigen/Dense>
#include <variant>

#include "ssor_prec_fixture.h"
#include "support/assert_capture.h"
#include "support/log_capture.h"

namespace tavik::krylov {
namespace block_ssor_prec_test {

using namespace ssor_prec_fixture;

// w (2 - w) (D + wU)^-1 D (D + wL)^-1 x with D the 3 x 3 block diagonal of A and L, U the
// entries left and right of it, in double
Eigen::VectorXd Reference(const EigenDense& A, const Eigen::VectorXd& x, double w) {
    const int n = int(A.rows());
    EigenDense D = EigenDense::Zero(n, n), L = EigenDense::Zero(n, n), U = EigenDense::Zero(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            if (j / 3 == i / 3) D(i, j) = A(i, j);
            else if (j < i) L(i, j) = A(i, j);
            else U(i, j) = A(i, j);
        }
    const EigenDense lower = D + w * L;
    const EigenDense upper = D + w * U;
    // the block diagonal makes both factors block triangular, not triangular: solve them densely
    const Eigen::VectorXd y = lower.partialPivLu().solve(x);
    return w * (2 - w) * upper.partialPivLu().solve(D * y);
}

template <typename M>
using Prec = BlockSSORPrec<float, 3, std::decay_t<M>>;

// the rounding of two triangular block solves on a diagonally dominant operand
constexpr double kTolerance = 4e-6;

TEST(BlockSSORPrec, SolveMatchesTheDenseBlockSweepsOfEveryOperandForm) {
    // the front's factor, one that counts as 1, and ones that scale the blocks and the middle
    const float omegas[] = {1.0f, 1.0000001f, 1.3f, 0.7f};
    uint32_t seed = 11;
    for (BlockKind kind : {BlockKind::Dense, BlockKind::Csr, BlockKind::Bsr3, BlockKind::Bsr4}) {
        const EigenDense A = test::RandomSparseDense<float>(24, 24, seed += 7) + EigenDense::Identity(24, 24) * 6.0;
        const Vec x = test::RandomDense<float>(24, 1, seed + 1).cast<float>();
        for (float omega : omegas) {
            const Eigen::VectorXd expected = Reference(A, x.cast<double>(), omega);
            ForEachForm(kind, A, [&](const auto& m, const char* form) {
                const Prec<decltype(m)> prec(m, omega);
                EXPECT_LE(RelativeError(Apply(prec, x), expected), kTolerance)
                    << form << " kind " << int(kind) << " omega " << omega;
                EXPECT_EQ(prec.GetType(), PreconditionerType::BlockSSOR);
            });
        }
    }
}

TEST(BlockSSORPrec, OneBlockRowIsTheScaledBlockInverse) {
    EigenDense A(3, 3);
    A << 4, 1, 0, 1, 3, 1, 0, 1, 2;
    const Vec x = (Vec(3) << 1.0f, -2.0f, 0.5f).finished();
    for (float omega : {1.0f, 1.3f}) {
        const Eigen::VectorXd expected = omega * (2.0 - omega) * A.inverse() * x.cast<double>();
        for (BlockKind kind : {BlockKind::Dense, BlockKind::Csr, BlockKind::Bsr3})
            ForEachForm(kind, A, [&](const auto& m, const char* form) {
                EXPECT_LE(RelativeError(Apply(Prec<decltype(m)>(m, omega), x), expected), kTolerance)
                    << form << " kind " << int(kind);
            });
    }
}

TEST(BlockSSORPrec, SharedVectorNewValuesEmptyOperatorAndSingularBlock) {
    const EigenDense A = test::RandomSparseDense<float>(12, 12, 5) + EigenDense::Identity(12, 12) * 6.0;
    const Vec x = test::RandomDense<float>(12, 1, 6).cast<float>();
    // in and out as one vector
    ForEachForm(BlockKind::Bsr3, A, [&](const auto& m, const char*) {
        const Prec<decltype(m)> prec(m, 1.0f);
        Vec shared = x;
        prec.Solve(In(shared.data(), 12), Out(shared.data(), 12));
        EXPECT_EQ(shared, Apply(prec, x));
    });
    // new off-diagonal values reach the next Solve, the blocks stay those of the last Update
    SparseMatrix<float> csr = std::get<SparseMatrix<float>>(test::BlockFromDense<float>(BlockKind::Csr, A));
    const Prec<SparseMatrix<float>> prec(csr, 1.0f);
    EigenDense changed = A;
    for (int r = 0; r < 12; ++r)
        for (int k = csr._ptr[r]; k < csr._ptr[r + 1]; ++k)
            if (csr._idx[k] / 3 != r / 3) changed(r, csr._idx[k]) = double(csr._v[k] *= 0.5f);
    EXPECT_LE(RelativeError(Apply(prec, x), Reference(changed, x.cast<double>(), 1.0)), kTolerance);
    // no rows: nothing is held, nothing read or written
    const BlockSparseMatrix<float, 3> empty;
    const Prec<BlockSparseMatrix<float, 3>> none(empty, 1.0f);
    EXPECT_EQ(none.InverseBlocks().size(), 0u);
    none.Solve(In(nullptr, 0), Out(nullptr, 0));
    // a singular diagonal block gives zeros in its rows, logged once
    EigenDense S = A;
    S.block(3, 3, 3, 3).setZero();
    test::LogCapture log;
    ForEachForm(BlockKind::Dense, S, [&](const auto& m, const char*) {
        const Vec z = Apply(Prec<decltype(m)>(m, 1.0f), x);
        EXPECT_EQ(z.segment(3, 3), Vec::Zero(3));
    });
    EXPECT_EQ(log.Texts(LogChannel::Error).size(), 2u);
}

TEST(BlockSSORPrec, ConcurrentSolveIsRefusedAndWritesNothing) {
    const EigenDense A = EigenDense::Identity(6, 6);
    ForEachForm(BlockKind::Bsr3, A, [&](const auto& m, const char*) {
        const Prec<decltype(m)> prec(m, 1.0f);
        const Vec x = Vec::Ones(6);
        Vec out = Vec::Constant(6, -7.0f);
        test::AssertCapture capture;
        prec.ConcurrentSolve(In(x.data(), 6), Out(out.data(), 6), ParallelWorkerInfo{0, 1, 0, 6, nullptr});
        EXPECT_EQ(capture.Messages(), std::vector<std::string>{"Parallel solve not supported for this preconditioner."});
        EXPECT_EQ(out, Vec::Constant(6, -7.0f));
    });
}

}  // namespace block_ssor_prec_test
}  // namespace tavik::krylov
