/*
 * Checks a matrix of the form A + U V^T, kept as an operator plus two blocks of columns, against
 * dense references computed in double. Wrap builds the matrix under test from an operator that
 * test::WithOperator supplies, and CheckRange multiplies a row range and compares it entry by
 * entry. The tests cover products, the explicit dense sum, the choice of evaluation order, growth
 * of the column storage, and a conjugate gradient solve that uses the matrix as its operator.
 */
#include <gtest/gtest.h>
#include <support/assert_capture.h>
#include <tavik_core/linear_algebra/krylov/identity_prec.h>
#include <tavik_core/solvers/low_rank_augmented_pcg.h>

#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "operator_kinds_support.h"

namespace tavik {
namespace low_rank_augmented_matrix_test {

using test::EigenDense;
using test::OperatorKind;
using Dense = Matrix<float, -1, -1>;
using Columns = Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, -1>;

// A wrapper over a copy (view) or a fresh build (island) of op with `rank` terms from U and V
// and `capacity` reserved columns, the unused ones filled with NaN: results may not read them.
template <typename Op>
auto Wrap(const Op& op, const EigenDense& U, const EigenDense& V, int capacity) {
    using W = std::remove_cvref_t<Op>;
    // The choice is made at compile time because the two branches need different members: an
    // island operator is rebuilt from its actor and interaction matrices, while another operator
    // is simply copied. With the explicit return type both paths yield a W.
    auto copy = [&]() -> W {
        if constexpr (std::is_same_v<W, IslandOperators<float>>)
            return W(op.GetActorMatrices(), op.GetInteractionMatrices(), {}, {});
        else return op;
    };
    LowRankAugmentedMatrix<W> B(copy(), capacity);
    // The fill has to come before the terms are added, otherwise it would overwrite them. NaN
    // spreads through sums and products, even when multiplied by zero, so a single read of a spare
    // column makes the later tolerance checks fail.
    B.U.Fill(std::numeric_limits<float>::quiet_NaN());
    B.V.Fill(std::numeric_limits<float>::quiet_NaN());
    // With rank 0 nothing is added and all reserved columns stay NaN, so the result must equal the
    // bare operator.
    if (U.cols() > 0) B.AddRankOneUpdates(test::FromEigen<Dense>(U), test::FromEigen<Dense>(V));
    return B;
}

// Rows [rb, re) of B X against the dense (A + U V^T) X; rows outside keep their sentinel.
template <typename Op>
void CheckRange(const LowRankAugmentedMatrix<Op>& B, const EigenDense& exact, const EigenDense& X, int rb, int re,
                const std::string& what) {
    const int n = B.Rows();
    const int k = int(X.cols());
    Dense x = test::FromEigen<Dense>(X);
    // The 7 serves two purposes: rows outside the range must still hold it exactly, and rows
    // inside must be overwritten, since a product that accumulated into y would be off by 7.
    Dense y = test::FromEigen<Dense>(EigenDense::Constant(n, k, 7.0));
    B.ApplyToRange(Columns(x.data(), n, k, n), Columns(y.data(), n, k, n), rb, re);
    const EigenDense expected = exact * X;
    const EigenDense magnitude = exact.cwiseAbs() * X.cwiseAbs();
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < k; ++j) {
            // sums of up to 2n products of magnitude ~1: (2n + 2) eps of their magnitudes
            const double bound = (2.0 * n + 2.0) * 6e-8 * (magnitude(i, j) + 1.0);
            // A failed ASSERT returns from this function only, so the caller carries on with its
            // next range; the text in what tells the cases apart.
            if (i >= rb && i < re) ASSERT_NEAR(y(i, j), expected(i, j), bound) << what << " (" << i << ", " << j << ")";
            else ASSERT_EQ(y(i, j), 7.f) << what << " row " << i;
        }
}

TEST(LowRankAugmentedMatrix, ProductMatchesDenseAugmentedMatrixForEveryOperatorKind) {
    const int n = 24;
    const EigenDense A = test::RandomSparseDense<float>(n, n, 1);
    // Half-open, so {12, 12} is empty and requires all 24 rows to keep their sentinel.
    struct Range {
        int rb, re;
    };
    for (OperatorKind kind : test::kOperatorKinds)
        for (int rank : {0, 1, 3})
            for (int k : {1, 3}) {
                const EigenDense U = test::RandomDense<float>(n, rank, 2);
                const EigenDense V = test::RandomDense<float>(n, rank, 3);
                const EigenDense X = test::RandomDense<float>(n, k, 4);
                test::WithOperator(kind, A, [&](const auto& op) {
                    const auto B = Wrap(op, U, V, 4);
                    // Confirms the setup before any product is compared. Rank 3 in a capacity of 4
                    // still leaves one NaN column.
                    ASSERT_EQ(B.numUpdates, rank);
                    // ranges on multiples of 12 suit both block sizes
                    for (Range r : {Range{0, n}, Range{12, 24}, Range{0, 12}, Range{12, 12}})
                        CheckRange(B, A + U * V.transpose(), X, r.rb, r.re,
                                   std::string(test::NameOf(kind)) + " rank " + std::to_string(rank) + " k " +
                                       std::to_string(k) + " [" + std::to_string(r.rb) + ", " +
                                       std::to_string(r.re) + ")");
                });
            }
}

TEST(LowRankAugmentedMatrix, AugmentedMatrixIsTheDenseSum) {
    const int n = 24;
    const EigenDense A = test::RandomSparseDense<float>(n, n, 5);
    for (OperatorKind kind : test::kOperatorKinds)
        for (int rank : {0, 2}) {
            const EigenDense U = test::RandomDense<float>(n, rank, 6);
            const EigenDense V = test::RandomDense<float>(n, rank, 7);
            test::WithOperator(kind, A, [&](const auto& op) {
                // The wrapper is a temporary that is gone after this statement, so M has to hold
                // its own values. Capacity 3 exceeds both ranks, which leaves at least one NaN
                // column that the sum must skip.
                const Dense M = Wrap(op, U, V, 3).GetAugmentedMatrix();
                const EigenDense exact = A + U * V.transpose();
                ASSERT_EQ(M.Rows(), n);
                ASSERT_EQ(M.Cols(), n);
                for (int i = 0; i < n; ++i)
                    for (int j = 0; j < n; ++j)
                        // a sum of rank + 1 terms of magnitude <= 1
                        ASSERT_NEAR(M(i, j), exact(i, j), 4 * 6e-8 * (rank + 1)) << test::NameOf(kind);
            });
        }
}

TEST(LowRankAugmentedMatrix, EvaluationOrderFollowsTheMultiplyAddCounts) {
    struct Case {
        int c, k, m, n;
        bool productFirst;
    };
    // The expected values agree with comparing m n (c + k) multiply-adds for forming the product
    // first with c k (m + n) for the other order. {2, 1, 1, 1} gives 3 against 4, so true; {1, 1,
    // 1, 1} ties at 2, and a tie gives false; {3, 1, 100, 100} gives 40000 against 600; {10, 10,
    // 2, 2} gives 80 against 400.
    for (Case t : {Case{2, 1, 1, 1, true}, Case{1, 1, 1, 1, false}, Case{3, 1, 100, 100, false},
                   Case{10, 10, 2, 2, true}})
        EXPECT_EQ(details::LowRankProductFirst(t.c, t.k, t.m, t.n), t.productFirst)
            << t.c << " " << t.k << " " << t.m << " " << t.n;
    // both orders agree on a one-column operator: rank 2 forms U' V^T first, rank 1 V^T x first
    const EigenDense A = EigenDense::Constant(1, 1, 0.5);
    for (int rank : {1, 2}) {
        const EigenDense U = test::RandomDense<float>(1, rank, 8);
        const EigenDense V = test::RandomDense<float>(1, rank, 9);
        test::WithOperator(OperatorKind::Dense, A, [&](const auto& op) {
            CheckRange(Wrap(op, U, V, rank), A + U * V.transpose(), EigenDense::Constant(1, 1, 0.75), 0, 1,
                       "1 x 1 rank " + std::to_string(rank));
        });
    }
}

TEST(LowRankAugmentedMatrix, CapacityDoublesOrTakesWhatIsNeeded) {
    const int n = 12;
    const EigenDense A = test::RandomSparseDense<float>(n, n, 10);
    const EigenDense U = test::RandomDense<float>(n, 6, 11);
    const EigenDense V = test::RandomDense<float>(n, 6, 12);
    test::WithOperator(OperatorKind::Csr, A, [&](const auto& op) {
        // Two terms in two columns: the storage starts full, so the next update must grow it. One
        // more term needs 3 and doubling gives 4, so B ends at 4; three more need 5, which is
        // above 4, so C ends at exactly 5.
        auto B = Wrap(op, U.leftCols(2), V.leftCols(2), 2);
        EXPECT_EQ(B.Capacity(), 2);
        B.AddRankOneUpdates(test::FromEigen<Dense>(U.middleCols(2, 1)), test::FromEigen<Dense>(V.middleCols(2, 1)));
        EXPECT_EQ(B.Capacity(), 4);
        EXPECT_EQ(B.numUpdates, 3);
        auto C = Wrap(op, U.leftCols(2), V.leftCols(2), 2);
        C.AddRankOneUpdates(test::FromEigen<Dense>(U.middleCols(2, 3)), test::FromEigen<Dense>(V.middleCols(2, 3)));
        EXPECT_EQ(C.Capacity(), 5);
        EXPECT_EQ(C.numUpdates, 5);
        // the terms already in use survive the move to the larger storage
        CheckRange(B, A + U.leftCols(3) * V.leftCols(3).transpose(), test::RandomDense<float>(n, 1, 13), 0, n, "3");
        CheckRange(C, A + U.leftCols(5) * V.leftCols(5).transpose(), test::RandomDense<float>(n, 1, 13), 0, n, "5");
        C.Reserve(3);
        EXPECT_EQ(C.Capacity(), 5) << "reserving less than held keeps the storage";
        // blocks of another height are refused, never read past their end
        test::AssertCapture asserts;
        C.AddRankOneUpdates(test::FromEigen<Dense>(U.topRows(6).leftCols(1)), test::FromEigen<Dense>(V.leftCols(1)));
        EXPECT_EQ(C.numUpdates, 5);
        EXPECT_EQ(asserts.Messages(),
                  std::vector<std::string>{"Update blocks (6 x 1, 12 x 1) do not fit the operator (12 x 12)."});
    });
}

TEST(LowRankAugmentedMatrix, ConjugateGradientSolvesTheUpdatedSystemForEveryKind) {
    // A SPD plus the SPD term u u^T: B stays SPD (condition ~10); relTol 1e-6 leaves the float
    // solution within ~1e-5 of the exact one
    const int n = 24;
    const EigenDense A = test::SpdMatrix(n, 14);
    const EigenDense u = test::RandomDense<float>(n, 1, 15);
    const EigenDense exactB = A + u * u.transpose();
    const Eigen::VectorXf b = test::RandomDense<float>(n, 1, 16).cast<float>();
    // Cholesky needs the SPD matrix built above. The right side is rounded to float first and then
    // widened, so the reference and the solver work on the same b.
    const Eigen::VectorXd exact = exactB.llt().solve(b.cast<double>());
    // With the identity the preconditioned residual equals the residual, so one relative tolerance
    // suits the three stopping criteria.
    const krylov::IdentityPrec<float> identity(n);
    using Rhs = Matrix<const float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
    using Sol = Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
    for (OperatorKind kind : test::kOperatorKinds)
        test::WithOperator(kind, A, [&](const auto& op) {
            // Passing u as both blocks gives the symmetric term u u^T that conjugate gradients
            // rely on. The second reserved column stays NaN throughout the solve.
            const auto B = Wrap(op, u, u, 2);
            // The criterion is taken by value, so the tolerances set here stay within one run, and
            // x restarts from zero each time.
            const auto check = [&](const char* name, auto criterion, auto factory) {
                Eigen::VectorXf x = Eigen::VectorXf::Zero(n);
                // A view on x: the solver writes its solution straight into the vector compared
                // below.
                Sol xv(x.data(), n);
                criterion.absTol = 0;
                criterion.relTol = 1e-6f;
                criterion.relDivTol = 1e10f;
                const LinearSolverStatus status =
                    krylov::PCG(B, Rhs(b.data(), n), xv, details::PrecApplyer<float>{&identity}, n, criterion, false,
                                VerbosityLevel::Warning, true, krylov::UsualDot{}, factory);
                EXPECT_TRUE(status.converged) << test::NameOf(kind) << " " << name;
                // The relative error is at most the condition number times the relative residual,
                // about 10 * 1e-6 = 1e-5.
                EXPECT_LT((x.cast<double>() - exact).norm(), 1e-5 * exact.norm()) << test::NameOf(kind) << " " << name;
            };
            check("residual", krylov::StatusResidualL2<krylov::UsualDot, float>(),
                  TavikMatrixFactory<const float, false>());
            check("preconditioned", krylov::StatusPreconditionedResidualL2<krylov::UsualDot, float>(),
                  TavikMatrixFactory<const float, false>());
            check("induced", krylov::StatusResidualPreconditionerInduced<krylov::UsualDot, float>(),
                  TavikMatrixFactory<const float, false>());
            // Repeats the first criterion with a factory for non-const elements, so only the
            // factory type differs between the two runs.
            check("residual, writable factory", krylov::StatusResidualL2<krylov::UsualDot, float>(),
                  TavikMatrixFactory<float, false>());
        });
}

}  // namespace low_rank_augmented_matrix_test
}  // namespace tavik
