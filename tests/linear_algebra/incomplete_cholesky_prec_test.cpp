/*
 * Factorizes small operators with IncompleteCholeskyPrec and compares its solves with hand-worked
 * values, with Eigen's Cholesky, or with the input itself where a pivot fails. ForEachForm passes
 * the owning matrix and then its const view to a test body, which builds the preconditioner and
 * solves through Apply. A log or assert capture has to exist before the call whose messages it
 * should hold, so the bodies create it first.
 */
#include <gtest/gtest.h>
#include <solvers/island_test_support.h>
#include <tavik_core/linear_algebra/krylov/incomplete_cholesky_prec.h>

#include <Eigen/Dense>
#include <string>
#include <variant>
#include <vector>

#include "support/assert_capture.h"
#include "support/log_capture.h"

namespace tavik::krylov {
namespace incomplete_cholesky_prec_test {

using test::BlockKind;
using test::EigenDense;
using Vec = Eigen::VectorXf;
using In = Preconditioner<float>::InVector;
using Out = Preconditioner<float>::OutVector;

template <typename Prec>
Vec Apply(const Prec& prec, const Vec& x) {
    // The -7 fill makes an entry that Solve leaves unwritten stand out in the comparisons.
    Vec out = Vec::Constant(x.size(), -7.0f);
    prec.Solve(In(x.data(), int(x.size())), Out(out.data(), int(out.size())));
    return out;
}

// Calls f with the concrete matrix type in place of the variant, once owning and once as a view.
// The owning variant stays alive until both calls are done, because the view refers to its
// storage.
template <typename F>
void ForEachForm(BlockKind kind, const EigenDense& A, F&& f) {
    const OwningMatrixVariant<float> owning = test::BlockFromDense<float>(kind, A);
    std::visit([&](const auto& m) { f(m); }, owning);
    std::visit([&](const auto& m) { f(m); }, AsConstView(owning));
}

// Inside a generic lambda decltype(m) is a const reference, so decay_t strips it down to the plain
// matrix type.
template <typename M>
using IC = IncompleteCholeskyPrec<std::decay_t<M>>;

// A symmetric positive definite matrix whose pattern is tridiagonal in blocks of b: level 0
// drops no fill there, so U^T U = A.
EigenDense SpdBand(int n, int b, uint32_t seed) {
    EigenDense R = test::RandomDense<float>(n, n, seed);
    // With b = 3, entry (0, 5) lies in neighbouring blocks 0 and 1 and stays, while (0, 6) lies in
    // blocks 0 and 2 and is cleared. The test is symmetric in i and j, so averaging with the
    // transpose below keeps the band.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (std::abs(i / b - j / b) > 1) R(i, j) = 0;
    const EigenDense S = (R + R.transpose()) * 0.5;
    EigenDense A = S;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) A(i, j) = double(float(S(i, j)));
    return A + EigenDense::Identity(n, n) * 8.0;
}

TEST(IncompleteCholeskyPrec, SmallSystemAndBandedOperatorsAreSolvedExactly) {
    EigenDense A(2, 2);
    // Here U = [[2, 1], [0, 2]], since 2 * 2 = 4, 2 * 1 = 2 and 1 + 4 = 5. With b = (6, 7) the
    // solution is (1, 1), and every step is exact in float, which allows comparison without a
    // tolerance.
    A << 4, 2, 2, 5;
    const Vec b = (Vec(2) << 6.0f, 7.0f).finished();
    for (BlockKind kind : {BlockKind::Csr, BlockKind::Dense})
        ForEachForm(kind, A, [&](const auto& m) {
            const IC<decltype(m)> prec(m, 0, 0.0f);
            EXPECT_EQ(Apply(prec, b), Vec::Ones(2)) << int(kind);
            EXPECT_EQ(prec.GetType(), PreconditionerType::IC0);
        });
    const SparseMatrix<float> csr = std::get<SparseMatrix<float>>(test::BlockFromDense<float>(BlockKind::Csr, A));
    const IC<SparseMatrix<float>> sparse(csr, 0, 0.0f);
    // The factor values follow the CSR order of the operator: row 0 holds 1/2 and 1, row 1 holds
    // the mirrored 1 and then 1/2. Diagonal entries are stored as reciprocals of U's diagonal.
    EXPECT_EQ(std::vector<float>(sparse.GetFactors()._v.begin(), sparse.GetFactors()._v.end()),
              (std::vector<float>{0.5f, 1.0f, 1.0f, 0.5f}));
    // against Eigen's Cholesky in double
    for (const std::pair<BlockKind, int>& c : {std::pair{BlockKind::Csr, 1}, {BlockKind::Dense, 1}, {BlockKind::Bsr3, 3}, {BlockKind::Bsr4, 4}}) {
        const BlockKind kind = c.first;
        const int block = c.second;
        // 24 divides by 1, 3 and 4, so each kind gets whole blocks. The band is built with the
        // kind's own block size; a wider band would create no mismatch with the pattern, but a
        // sparser one could drop fill and make the complete Cholesky a wrong reference.
        const EigenDense M = SpdBand(24, block, 30 + block);
        const Vec x = test::RandomDense<float>(24, 1, 4).cast<float>();
        const Eigen::VectorXd expected = M.llt().solve(x.cast<double>());
        ForEachForm(kind, M, [&](const auto& m) {
            const IC<decltype(m)> prec(m, 0, 0.0f);
            EXPECT_LE((Apply(prec, x).template cast<double>() - expected).template lpNorm<Eigen::Infinity>(), 1e-6) << int(kind);
        });
    }
}

TEST(IncompleteCholeskyPrec, DroppedFillAndShift) {
    // (1, 2) and (2, 1) not stored: the -0.25 update of (1, 2) is dropped, pivots 3.75
    const SparseMatrix<float> A = test::Csr(3, {{{0, 4}, {1, 1}, {2, 1}}, {{0, 1}, {1, 4}}, {{0, 1}, {2, 4}}});
    const IC<SparseMatrix<float>> prec(A, 0, 0.0f);
    const auto& v = prec.GetFactors()._v;
    // Row 0 holds the reciprocal pivot 1/2 and then 1 * 1/2 for each of its two off-diagonal
    // entries. Rows 1 and 2 store two values each, which puts their diagonals at v[4] and v[6],
    // with pivot 4 - 0.5 * 0.5 = 3.75.
    EXPECT_EQ(std::vector<float>(v.begin(), v.begin() + 3), (std::vector<float>{0.5f, 0.5f, 0.5f}));
    EXPECT_FLOAT_EQ(1.0f / v[4], std::sqrt(3.75f));
    EXPECT_FLOAT_EQ(1.0f / v[6], std::sqrt(3.75f));
    // shift factor 0.5 on [[4, 2], [2, 5]]: mean 4.5, shift 2.25, factored [[6.25, 2], [2, 7.25]]
    EigenDense B(2, 2);
    B << 4, 2, 2, 5;
    EigenDense shifted = B;
    shifted.diagonal().array() += 2.25;
    const Vec x = (Vec(2) << 1.0f, -1.0f).finished();
    ForEachForm(BlockKind::Dense, B, [&](const auto& m) {
        const IC<decltype(m)> s(m, 0, 0.5f);
        // 4.5 * 0.5 = 2.25 is exact in float, so the shift is compared for equality.
        EXPECT_EQ(s.Shift(), 2.25f);
        EXPECT_LE((Apply(s, x).template cast<double>() - shifted.llt().solve(x.cast<double>())).template lpNorm<Eigen::Infinity>(), 1e-6);
    });
}

TEST(IncompleteCholeskyPrec, PivotFailuresKeepTheirMessageAndTheIdentityServes) {
    const Vec x = (Vec(3) << 1.0f, 2.0f, 3.0f).finished();
    EigenDense A(3, 3);
    A << 0, 1, 0, 1, 4, 1, 0, 1, 4;
    for (BlockKind kind : {BlockKind::Csr, BlockKind::Dense})
        ForEachForm(kind, A, [&](const auto& m) {
            // A fresh capture for each form, so each construction must log exactly one message of
            // its own.
            test::LogCapture log;
            const IC<decltype(m)> prec(m, 0, 0.0f);
            EXPECT_EQ(log.Texts(LogChannel::Error), std::vector<std::string>{"Non-positive pivot at position 0\n"});
            EXPECT_TRUE(prec.Failed());
            // After a failed pivot Solve copies its input, so a caller still gets a usable,
            // unpreconditioned vector.
            EXPECT_EQ(Apply(prec, x), x);
        });
    // the second scalar pivot of a 3 x 3 block is zero: W(0,0) = 4, W(0,1) = 2, W(1,1) = 1
    EigenDense B = SpdBand(6, 3, 9);
    // Eliminating the first row leaves 1 - 2 * 2 / 4 = 0 as the second pivot of the leading block.
    B.block(0, 0, 3, 3) << 4, 2, 0, 2, 1, 0, 0, 0, 4;
    float strip[9] = {4, 2, 0, 2, 1, 0, 0, 0, 4};
    // The result is the one-based position of the rejected pivot within the block: 2 here, and 1
    // for the negative first pivot further down.
    EXPECT_EQ(details::UpdateBlockRow<3>(strip, 3, 3), 2);
    // A rejected block row keeps the values it came with.
    EXPECT_EQ(std::vector<float>(strip, strip + 9), (std::vector<float>{4, 2, 0, 2, 1, 0, 0, 0, 4}));
    ForEachForm(BlockKind::Bsr3, B, [&](const auto& m) {
        test::LogCapture log;
        const IC<decltype(m)> prec(m, 0, 0.0f);
        EXPECT_EQ(log.Texts(LogChannel::Error), std::vector<std::string>{"Non positive pivot at block 0\n"});
        const Vec y = test::RandomDense<float>(6, 1, 3).cast<float>();
        EXPECT_EQ(Apply(prec, y), y);
    });
    // A negative pivot is refused just like a zero one.
    float negative[16] = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_EQ(details::UpdateBlockRow<4>(negative, 4, 4), 1);
}

TEST(IncompleteCholeskyPrec, RefactorizationEmptyOperatorAndRefusals) {
    const EigenDense A = SpdBand(12, 3, 11);
    const EigenDense A2 = SpdBand(12, 3, 12);
    const auto m = std::get<BlockSparseMatrix<float, 3>>(test::BlockFromDense<float>(BlockKind::Bsr3, A));
    const auto m2 = std::get<BlockSparseMatrix<float, 3>>(test::BlockFromDense<float>(BlockKind::Bsr3, A2));
    IC<BlockSparseMatrix<float, 3>> prec(m, 0, 0.0f);
    prec.Refactorize(m2);
    const IC<BlockSparseMatrix<float, 3>> fresh(m2, 0, 0.0f);
    const Vec x = test::RandomDense<float>(12, 1, 5).cast<float>();
    // Exact equality shows that a refactorized object carries nothing over from the first matrix.
    EXPECT_EQ(Apply(prec, x), Apply(fresh, x));

    const SparseMatrix<float> empty;
    const IC<SparseMatrix<float>> none(empty, 0, 0.5f);
    // Zero capacity means that no storage was set aside for an empty operator, even with a nonzero
    // shift factor. The solve after it must accept null pointers of length 0.
    EXPECT_EQ(none.GetFactors()._v.capacity(), 0u);
    none.Solve(In(nullptr, 0), Out(nullptr, 0));

    const SparseMatrix<float> one = std::get<SparseMatrix<float>>(test::BlockFromDense<float>(BlockKind::Csr, EigenDense::Identity(2, 2)));
    const IC<SparseMatrix<float>> level1(one, 1, 0.0f);
    // Created after the level 1 preconditioner, so the list holds only what the two calls below
    // raise. GetType still answers IC0 after its assert, and ConcurrentSolve leaves the output at
    // -7.
    test::AssertCapture asserts;
    EXPECT_EQ(level1.GetType(), PreconditionerType::IC0);
    const Vec ones = Vec::Ones(2);
    Vec out = Vec::Constant(2, -7.0f);
    level1.ConcurrentSolve(In(ones.data(), 2), Out(out.data(), 2), ParallelWorkerInfo{});
    EXPECT_EQ(out, Vec::Constant(2, -7.0f));
    EXPECT_EQ(asserts.Messages(), (std::vector<std::string>{"IncompleteCholeskyPrec::GetType assumes IC0.",
                                                             "ConcurrentSolve not supported for incomplete Cholesky preconditioner."}));
}

}  // namespace incomplete_cholesky_prec_test
}  // namespace tavik::krylov
