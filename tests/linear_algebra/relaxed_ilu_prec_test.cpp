/*
 * Tests the relaxed incomplete LU preconditioner on compressed-row, dense and block matrices, in
 * owning and view form. Where no fill is dropped, applying it must equal an exact solve; where
 * fill is dropped, it is compared with a dense factorization written out here. The remaining tests
 * cover zero and singular pivots, refactorization with new values, the empty operator and the
 * calls it refuses. Most tests build a dense matrix, convert it to each storage kind and apply the
 * preconditioner through one shared helper.
 */
#include <gtest/gtest.h>
#include <solvers/island_test_support.h>
#include <tavik_core/linear_algebra/krylov/relaxed_ilu_prec.h>

#include <Eigen/Dense>
#include <string>
#include <variant>
#include <vector>

#include "support/assert_capture.h"
#include "support/log_capture.h"

namespace tavik::krylov {
namespace relaxed_ilu_prec_test {

using test::BlockKind;
using test::EigenDense;
template <typename T>
using Vec = Eigen::Matrix<T, Eigen::Dynamic, 1>;

template <typename T, typename Prec>
Vec<T> Apply(const Prec& prec, const Vec<T>& x) {
    // The output starts at -7, so an entry that Solve fails to write shows up in the comparison.
    Vec<T> out = Vec<T>::Constant(x.size(), T(-7));
    prec.Solve(typename Prec::InVector(x.data(), int(x.size())), typename Prec::OutVector(out.data(), int(out.size())));
    return out;
}

// Calls f(operand) on the owning and view forms of A in `kind` that the library compiles.
template <typename T, typename F>
void ForEachForm(BlockKind kind, const EigenDense& A, F&& f) {
    const OwningMatrixVariant<T> owning = test::BlockFromDense<T>(kind, A);
    const auto call = [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        // For double only the 4 x 4 block matrix passes. The other alternatives of the variant are
        // discarded at compile time, so f is never instantiated for them.
        if constexpr (std::is_same_v<T, float> || std::is_same_v<M, BlockSparseMatrix<double, 4>>) f(m);
    };
    std::visit(call, owning);
    // The views refer to the storage of owning, which outlives the visit; f must not keep them.
    if constexpr (std::is_same_v<T, float>) std::visit(call, AsConstView(owning));
}

// A diagonally dominant random matrix whose pattern is tridiagonal in blocks of b (b = 1: in
// scalars): level 0 drops no fill there, so L U = A.
EigenDense BandInBlocks(int n, int b, uint32_t seed) {
    // An entry stays when its block row and block column differ by at most one: with b = 3, row 0
    // keeps columns 0 to 5 and row 3 keeps 0 to 8. The 6 added to the diagonal keeps the pivots
    // away from zero.
    EigenDense A = test::RandomDense<float>(n, n, seed);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (std::abs(i / b - j / b) > 1) A(i, j) = 0;
    return A + EigenDense::Identity(n, n) * 6.0;
}

TEST(RelaxedILUPrec, SmallSystemAndBandedOperatorsAreSolvedExactly) {
    EigenDense A(3, 3);
    A << 4, 1, 0, 1, 4, 1, 0, 1, 4;
    // This is A times the vector of ones, since the row sums are 5, 6 and 5, so the exact solution
    // is all ones.
    const Vec<float> b = (Vec<float>(3) << 5.0f, 6.0f, 5.0f).finished();
    for (BlockKind kind : {BlockKind::Csr, BlockKind::Dense})
        ForEachForm<float>(kind, A, [&](const auto& m) {
            const RelaxedILUPrec<std::decay_t<decltype(m)>> prec(m, 0, 0.0f);
            EXPECT_LE((Apply(prec, b) - Vec<float>::Ones(3)).cwiseAbs().maxCoeff(), 1e-6) << int(kind);
            EXPECT_EQ(prec.GetType(), PreconditionerType::ILU0);
        });
    // against Eigen's dense solve in double; the relaxation changes nothing without dropped fill
    const auto check = [](auto scalar, BlockKind kind, int block, double tolerance) {
        using T = decltype(scalar);
        // 24 is divisible by the block sizes 1, 3 and 4 used below, so no partial block arises.
        const EigenDense M = BandInBlocks(24, block, 40 + block);
        const Vec<T> x = test::RandomDense<T>(24, 1, 9).template cast<T>();
        const Eigen::VectorXd expected = M.partialPivLu().solve(x.template cast<double>());
        // Relaxation only redistributes dropped fill. As nothing is dropped here, weights 0 and 1
        // have to reach the same solution.
        for (T w : {T(0), T(1)})
            ForEachForm<T>(kind, M, [&](const auto& m) {
                const RelaxedILUPrec<std::decay_t<decltype(m)>> prec(m, 0, w);
                EXPECT_LE((Apply(prec, x).template cast<double>() - expected).template lpNorm<Eigen::Infinity>(), tolerance)
                    << int(kind) << " w " << w;
            });
    };
    check(0.0f, BlockKind::Csr, 1, 1e-6);
    check(0.0f, BlockKind::Dense, 1, 1e-6);
    check(0.0f, BlockKind::Bsr3, 3, 1e-6);
    check(0.0f, BlockKind::Bsr4, 4, 1e-6);
    check(0.0, BlockKind::Bsr4, 4, 1e-14);
}

// ILU(0) with relaxation w on the pattern of A's non-zeros, in double: the oracle.
EigenDense DenseIlu(const EigenDense& A, double w) {
    // Works row by row in place: when row i is reached, the rows k < i are final. The strict lower
    // part of F ends up holding the multipliers of L, whose unit diagonal is not stored, and the
    // rest holds U.
    const int n = int(A.rows());
    EigenDense F = A;
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < i; ++k) {
            // The pattern is always read from A and not from F, because F changes as the
            // elimination proceeds.
            if (A(i, k) == 0) continue;
            F(i, k) /= F(k, k);
            for (int j = k + 1; j < n; ++j) {
                if (F(k, j) == 0 || A(k, j) == 0) continue;
                // An update inside the pattern is applied in place; one outside is dropped and its
                // w-fold is taken from the diagonal of the same row. In the grid Laplacian below,
                // row 3 with k = 0 has the multiplier -0.25. Column 3 lowers the diagonal from 4
                // to 3.75, and column 1 is dropped fill that lowers it by another 0.25 * w, to 3.5
                // for w = 1.
                if (A(i, j) != 0) F(i, j) -= F(i, k) * F(k, j);
                else F(i, i) -= w * F(i, k) * F(k, j);
            }
        }
    }
    return F;
}

TEST(RelaxedILUPrec, DroppedFillOfTheGridLaplacianAgainstADenseOracle) {
    // the 5-point Laplacian of a 3 x 3 grid drops fill at level 0
    EigenDense A = EigenDense::Zero(9, 9);
    for (int i = 0; i < 9; ++i) {
        A(i, i) = 4;
        // The modulo test stops links across the end of a grid row: points 2 and 3 are consecutive
        // but not neighbours.
        if (i % 3 != 2) A(i, i + 1) = A(i + 1, i) = -1;
        if (i + 3 < 9) A(i, i + 3) = A(i + 3, i) = -1;
    }
    const Vec<float> x = test::RandomDense<float>(9, 1, 3).cast<float>();
    for (double w : {0.0, 0.5, 1.0}) {
        const EigenDense F = DenseIlu(A, w);
        const EigenDense L = EigenDense(F.triangularView<Eigen::StrictlyLower>()) + EigenDense::Identity(9, 9);
        const EigenDense U = F.triangularView<Eigen::Upper>();
        // The reference inverts the product L U and not A, as the two differ once fill is dropped.
        const Eigen::VectorXd expected = (L * U).lu().solve(x.cast<double>());
        // With w = 1 each dropped update moves to the diagonal of its own row, so the row sums of
        // L U equal those of A.
        if (w == 1.0) {
            EXPECT_LE(((L * U - A) * Eigen::VectorXd::Ones(9)).cwiseAbs().maxCoeff(), 1e-12) << "row sums";
        }
        for (BlockKind kind : {BlockKind::Csr, BlockKind::Dense})
            ForEachForm<float>(kind, A, [&](const auto& m) {
                const RelaxedILUPrec<std::decay_t<decltype(m)>> prec(m, 0, float(w));
                EXPECT_LE((Apply(prec, x).template cast<double>() - expected).template lpNorm<Eigen::Infinity>(), 1e-5)
                    << int(kind) << " w " << w;
            });
    }
    // level 1: the pattern of A^2, which here keeps the fill that level 0 dropped next to the band
    const SparseMatrix<float> csr = std::get<SparseMatrix<float>>(test::BlockFromDense<float>(BlockKind::Csr, A));
    const RelaxedILUPrec<SparseMatrix<float>> level1(csr, 1, 0.0f);
    // No entry of A * A cancels to zero: the diagonal is at least 18, direct neighbours give -8,
    // and points two steps apart give 1 or 2. Counting non-zeros therefore counts the pattern, 61
    // entries against the 33 of A.
    const EigenDense A2 = A * A;
    EXPECT_EQ(level1.GetFactors().NumNonZeros(), int((A2.array() != 0).count()));
}

TEST(RelaxedILUPrec, ZeroPivotsKeepTheirMessageAndTheIdentityServes) {
    const Vec<float> x = (Vec<float>(3) << 1.0f, 2.0f, 3.0f).finished();
    EigenDense A(3, 3);
    // Only the very first pivot is zero, so the factorization stops at row 0 before any
    // elimination.
    A << 0, 1, 0, 1, 4, 1, 0, 1, 4;
    for (BlockKind kind : {BlockKind::Csr, BlockKind::Dense})
        ForEachForm<float>(kind, A, [&](const auto& m) {
            test::LogCapture log;
            const RelaxedILUPrec<std::decay_t<decltype(m)>> prec(m, 0, 0.0f);
            EXPECT_EQ(log.Texts(LogChannel::Error), std::vector<std::string>{"Zero pivot at row 0.\n"});
            EXPECT_TRUE(prec.Failed());
            // After a failure Solve hands its input through, hence the exact comparison.
            EXPECT_EQ(Apply(prec, x), x);
        });
    // a block row without its diagonal block
    EigenDense B = BandInBlocks(9, 3, 5);
    // Clears block (1, 1), the rows and columns 3 to 5, while the off-diagonal blocks of that
    // block row remain.
    B.block(3, 3, 3, 3).setZero();
    ForEachForm<float>(BlockKind::Bsr3, B, [&](const auto& m) {
        test::LogCapture log;
        const RelaxedILUPrec<std::decay_t<decltype(m)>> prec(m, 0, 0.0f);
        EXPECT_EQ(log.Texts(LogChannel::Error), std::vector<std::string>{"Zero pivot at block row 1.\n"});
        const Vec<float> y = test::RandomDense<float>(9, 1, 6).cast<float>();
        EXPECT_EQ(Apply(prec, y), y);
        // the rows from the failing one on keep no bookkeeping of the factorization
        EXPECT_EQ(prec.DiagonalPositions()[1], 0);
        EXPECT_EQ(prec.DiagonalPositions()[2], 0);
    });
}

TEST(RelaxedILUPrec, RefactorizationEqualsAFreshObjectAndClearsAStoppedOne) {
    const EigenDense A = BandInBlocks(12, 4, 7);
    const EigenDense A2 = BandInBlocks(12, 4, 8);
    auto m = std::get<BlockSparseMatrix<float, 4>>(test::BlockFromDense<float>(BlockKind::Bsr4, A));
    const auto m2 = std::get<BlockSparseMatrix<float, 4>>(test::BlockFromDense<float>(BlockKind::Bsr4, A2));
    RelaxedILUPrec<BlockSparseMatrix<float, 4>> prec(m, 0, 0.0f);
    // prec already holds the factors of m. Any value left over from them would break the exact
    // match with the fresh object.
    prec.Refactorize(m2);
    const RelaxedILUPrec<BlockSparseMatrix<float, 4>> fresh(m2, 0, 0.0f);
    const Vec<float> x = test::RandomDense<float>(12, 1, 2).cast<float>();
    EXPECT_EQ(Apply(prec, x), Apply(fresh, x));
    EXPECT_FALSE(prec.Failed());
    // a singular pivot block is no failure: zero inverse, logged
    auto singular = m2;
    // Finds the stored block (0, 0) by its column index and clears its 16 scalars through
    // ValueIndex, so the test does not depend on the layout inside a block.
    for (int k = singular._ptr[0]; k < singular._ptr[1]; ++k)
        if (singular._idx[k] == 0)
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) singular._v[singular.ValueIndex(0, k, r, c)] = 0.0f;
    test::LogCapture log;
    prec.Refactorize(singular);
    EXPECT_FALSE(prec.Failed());
    EXPECT_EQ(log.Texts(LogChannel::Error).size(), 1u);
    // Backward substitution ends by multiplying block row 0 with its pivot inverse. That inverse
    // is zero, so the first four results are exactly zero.
    EXPECT_EQ(Apply(prec, x).head(4), Vec<float>::Zero(4));
}

TEST(RelaxedILUPrec, EmptyOperatorTypeCheckAndRefusedWorkerForm) {
    const SparseMatrix<float> empty;
    const RelaxedILUPrec<SparseMatrix<float>> none(empty, 0, 0.0f);
    EXPECT_EQ(none.DiagonalPositions().size(), 0u);
    // Zero capacity, not just zero size: the empty operator must not allocate values.
    EXPECT_EQ(none.GetFactors()._v.capacity(), 0u);
    none.Solve(RelaxedILUPrec<SparseMatrix<float>>::InVector(nullptr, 0), RelaxedILUPrec<SparseMatrix<float>>::OutVector(nullptr, 0));
    const SparseMatrix<float> one = std::get<SparseMatrix<float>>(test::BlockFromDense<float>(BlockKind::Csr, EigenDense::Identity(2, 2)));
    // Level 1 makes the level check in GetType fail; the call still returns ILU0 after reporting
    // it.
    const RelaxedILUPrec<SparseMatrix<float>> level1(one, 1, 0.0f);
    test::AssertCapture asserts;
    EXPECT_EQ(level1.GetType(), PreconditionerType::ILU0);
    const Vec<float> x = Vec<float>::Ones(2);
    Vec<float> out = Vec<float>::Constant(2, -7.0f);
    level1.ConcurrentSolve(RelaxedILUPrec<SparseMatrix<float>>::InVector(x.data(), 2),
                           RelaxedILUPrec<SparseMatrix<float>>::OutVector(out.data(), 2), ParallelWorkerInfo{});
    EXPECT_EQ(out, Vec<float>::Constant(2, -7.0f));
    // The reports are expected in call order, GetType first and ConcurrentSolve second, and the
    // indices below rely on that.
    EXPECT_EQ(asserts.Messages(), (std::vector<std::string>{"RelaxedILUPrec::GetType assumes ILU0.",
                                                             "ConcurrentSolve not supported for incomplete LU preconditioner."}));
    EXPECT_EQ(asserts.Reports()[0].expression, "_level == 0");
    EXPECT_EQ(asserts.Reports()[1].expression, "false");
}

}  // namespace relaxed_ilu_prec_test
}  // namespace tavik::krylov
