// Multi-coloured SSOR: the colouring and its parts, the sweeps against a dense double reference
// in colour order, and the per-worker form on worker threads giving the whole form's bits.
#include <gtest/gtest.h>
#include <solvers/island_test_support.h>
#include <tavik_core/linear_algebra/krylov/colored_ssor_prec.h>
#include <tavik_core/utils/task_scheduler.h>
#include <tavik_core/utils/task_semaphore.h>

#include <Eigen/Dense>
#include <thread>
#include <variant>
#include <vector>

namespace tavik::krylov {
namespace colored_ssor_prec_test {

using test::BlockKind;
using test::EigenDense;
template <typename T>
using In = Matrix<const T, -1, 1, Direction::ColMajor, Ownership::View, 0>;
template <typename T>
using Out = Matrix<T, -1, 1, Direction::ColMajor, Ownership::View, 0>;
template <typename T>
using Vec = Eigen::Matrix<T, Eigen::Dynamic, 1>;

template <typename T, typename Prec>
Vec<T> Apply(const Prec& prec, const Vec<T>& x) {
    Vec<T> out = Vec<T>::Constant(x.size(), T(-7));
    prec.Solve(In<T>(x.data(), int(x.size())), Out<T>(out.data(), int(out.size())));
    return out;
}

// s (D/w + F)^-1 (D/w) (D/w + E)^-1 x in the scalar colour order of `order` (block rows of size
// B), s = 2 - w, with D, E and F the diagonal, strictly lower and strictly upper parts of the
// permuted A; in double
Eigen::VectorXd Reference(const EigenDense& A, const Eigen::VectorXd& x, Span<const int> order, int B, double w) {
    const int n = int(A.rows());
    std::vector<int> perm;
    for (int i : order)
        for (int k = 0; k < B; ++k) perm.push_back(B * i + k);
    EigenDense P(n, n);
    Eigen::VectorXd xp(n);
    for (int a = 0; a < n; ++a) {
        xp(a) = x(perm[size_t(a)]);
        for (int b = 0; b < n; ++b) P(a, b) = A(perm[size_t(a)], perm[size_t(b)]);
    }
    const EigenDense Dw = EigenDense(P.diagonal().asDiagonal()) / w;
    const EigenDense E = P.triangularView<Eigen::StrictlyLower>();
    const EigenDense F = P.triangularView<Eigen::StrictlyUpper>();
    const Eigen::VectorXd y = EigenDense(Dw + E).triangularView<Eigen::Lower>().solve(xp);
    const Eigen::VectorXd zp = (2 - w) * EigenDense(Dw + F).triangularView<Eigen::Upper>().solve(Dw * y);
    Eigen::VectorXd z(n);
    for (int a = 0; a < n; ++a) z(perm[size_t(a)]) = zp(a);
    return z;
}

// Rows of one colour share no entry of A in either direction.
template <typename Prec>
void ExpectColoursUncoupled(const Prec& prec, const EigenDense& A, int B) {
    const Span<const int> offsets = prec.ColorOffsets();
    const Span<const int> order = prec.ColorOrder();
    for (size_t c = 0; c + 1 < offsets.size(); ++c)
        for (int a = offsets[c]; a < offsets[c + 1]; ++a)
            for (int b = offsets[c]; b < offsets[c + 1]; ++b)
                if (a != b) {
                    EXPECT_EQ(A.block(B * order[size_t(a)], B * order[size_t(b)], B, B).cwiseAbs().maxCoeff(), 0.0)
                        << "rows " << order[size_t(a)] << " and " << order[size_t(b)];
                }
}

// Each worker on its own thread with its own copy of one barrier, ranges on the block grid.
template <typename T, typename Prec>
Vec<T> ApplyByWorkers(const Prec& prec, const Vec<T>& x, int workers, int B) {
    const int n = int(x.size());
    Vec<T> out = Vec<T>::Constant(n, T(-7));
    const ParallelBarrier barrier(workers);
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
        threads.emplace_back([&, w] {
            ParallelBarrier mine = barrier;
            // the last worker owns no rows and must still take its shares of every colour
            const int owners = workers > 2 ? workers - 1 : workers;
            const int wo = std::min(w, owners);
            ParallelWorkerInfo info{w, workers, B * (n / B * wo / owners), B * (n / B * std::min(wo + 1, owners) / owners),
                                    &mine};
            if (w >= owners) info.rBegin = info.rEnd = n;
            prec.ConcurrentSolve(In<T>(x.data(), n), Out<T>(out.data(), n), info);
        });
    for (std::thread& t : threads) t.join();
    return out;
}

EigenDense Tridiagonal() {
    EigenDense A = EigenDense::Zero(4, 4);
    for (int i = 0; i < 4; ++i) {
        A(i, i) = 2;
        if (i > 0) A(i, i - 1) = A(i - 1, i) = -1;
    }
    return A;
}

TEST(ColoredSSORPrec, TridiagonalColoursPartsAndSolve) {
    const EigenDense A = Tridiagonal();
    const OwningMatrixVariant<float> csr = test::BlockFromDense<float>(BlockKind::Csr, A);
    const ColoredSSORPrec<SparseMatrix<float>> prec(std::get<SparseMatrix<float>>(csr), 1.0f);
    EXPECT_EQ(std::vector<int>(prec.ColorOffsets().begin(), prec.ColorOffsets().end()), (std::vector<int>{0, 2, 4}));
    EXPECT_EQ(std::vector<int>(prec.ColorOrder().begin(), prec.ColorOrder().end()), (std::vector<int>{1, 3, 0, 2}));
    EXPECT_EQ(std::vector<int>(prec.Positions().begin(), prec.Positions().end()), (std::vector<int>{2, 0, 3, 1}));
    const auto rowsOf = [](const SparseMatrix<float>& m) {
        std::vector<std::vector<int>> rows;
        for (int r = 0; r < m.Rows(); ++r) rows.emplace_back(m._idx.data() + m._ptr[r], m._idx.data() + m._ptr[r + 1]);
        return rows;
    };
    EXPECT_EQ(rowsOf(prec.Lower()), (std::vector<std::vector<int>>{{}, {}, {0}, {0, 1}}));
    EXPECT_EQ(rowsOf(prec.Upper()), (std::vector<std::vector<int>>{{2, 3}, {3}, {}, {}}));
    const Vec<float> expected = (Vec<float>(4) << 0.75f, 1.375f, 1.0f, 1.0f).finished();
    const Vec<float> ones = Vec<float>::Ones(4);
    EXPECT_EQ(Apply(prec, ones), expected);
    EXPECT_EQ(ApplyByWorkers(prec, ones, 2, 1), expected);
    // the dense forms colour the non-zeros alike
    const Matrix<float, -1, -1> dense = test::FromEigen<Matrix<float, -1, -1>>(A);
    const ColoredSSORPrec<Matrix<float, -1, -1>> densePrec(dense, 1.0f);
    EXPECT_EQ(Apply(densePrec, ones), expected);
    EXPECT_EQ(ApplyByWorkers(densePrec, ones, 2, 1), expected);
    EXPECT_EQ(densePrec.GetType(), PreconditionerType::ColoredSSOR);
    // in and out as one vector
    Vec<float> shared = ones;
    prec.Solve(In<float>(shared.data(), 4), Out<float>(shared.data(), 4));
    EXPECT_EQ(shared, expected);
}

TEST(ColoredSSORPrec, AnUnsymmetricPatternNeverLeavesCoupledRowsInOneColour) {
    // row 0 stores column 1 but row 1 not column 0: coloured by A's rows alone both get colour 0
    EigenDense A = EigenDense::Identity(3, 3) * 4;
    A(0, 1) = 1;
    const OwningMatrixVariant<float> csr = test::BlockFromDense<float>(BlockKind::Csr, A);
    const ColoredSSORPrec<SparseMatrix<float>> prec(std::get<SparseMatrix<float>>(csr), 1.0f);
    ExpectColoursUncoupled(prec, A, 1);
    EXPECT_NE(prec.Positions()[0] < 2, prec.Positions()[1] < 2);
    const Vec<float> x = (Vec<float>(3) << 1.0f, 2.0f, 3.0f).finished();
    const Eigen::VectorXd expected = Reference(A, x.cast<double>(), prec.ColorOrder(), 1, 1.0);
    EXPECT_LE((Apply(prec, x).cast<double>() - expected).lpNorm<Eigen::Infinity>(), 1e-6);
    EXPECT_EQ(ApplyByWorkers(prec, x, 3, 1), Apply(prec, x));
}

// Every owning and view form of `kind` in T against the reference, whole and by 2 and 3 workers.
template <typename T>
void CheckForms(BlockKind kind, int B, int n, uint32_t seed) {
    const EigenDense A = test::RandomSparseDense<T>(n, n, seed) + EigenDense::Identity(n, n) * 6.0;
    const Vec<T> x = test::RandomDense<T>(n, 1, seed + 1).template cast<T>();
    const OwningMatrixVariant<T> owning = test::BlockFromDense<T>(kind, A);
    const auto check = [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        // double is compiled for block size 3 only
        if constexpr (std::is_same_v<T, float> || std::is_same_v<M, BlockSparseMatrix<double, 3>> ||
                      std::is_same_v<M, BlockSparseMatrixView<double const, 3>>) {
            for (T omega : {T(1), T(0.7)}) {
                const ColoredSSORPrec<M> prec(m, omega);
                const auto& colored = [&]() -> const auto& {
                    if constexpr (details::IsDenseOperand<M>) return prec.SparsePrec();
                    else return prec;
                }();
                ExpectColoursUncoupled(colored, A, B);
                const Vec<T> z = Apply(prec, x);
                const Eigen::VectorXd expected = Reference(A, x.template cast<double>(), colored.ColorOrder(), B, omega);
                // two triangular solves on a diagonally dominant operand: a few units of the last place
                const double tolerance = std::is_same_v<T, float> ? 2e-6 : 1e-14;
                EXPECT_LE((z.template cast<double>() - expected).template lpNorm<Eigen::Infinity>(),
                          tolerance * expected.template lpNorm<Eigen::Infinity>())
                    << "kind " << int(kind) << " omega " << omega;
                EXPECT_EQ(ApplyByWorkers(prec, x, 2, B), z);
                EXPECT_EQ(ApplyByWorkers(prec, x, 3, B), z);
            }
        }
    };
    std::visit(check, owning);
    std::visit(check, AsConstView(owning));
}

TEST(ColoredSSORPrec, EveryFormMatchesTheSweepsInColourOrderWholeAndByWorkers) {
    CheckForms<float>(BlockKind::Csr, 1, 36, 3);
    CheckForms<float>(BlockKind::Dense, 1, 24, 5);
    CheckForms<float>(BlockKind::Bsr3, 3, 48, 7);
    CheckForms<float>(BlockKind::Bsr4, 4, 48, 9);
    CheckForms<double>(BlockKind::Bsr3, 3, 48, 11);
}

TEST(ColoredSSORPrec, ChunkedColoursOnASchedulerGiveTheSameBits) {
    // 3000 block rows: every colour spreads over several chunks
    const int n = 9000;
    const BlockSparseMatrix<float, 3> m = [&] {
        std::vector<std::vector<int>> pattern(n / 3);
        for (int i = 0; i < n / 3; ++i)
            for (int d : {-7, -1, 0, 1, 7})
                if (i + d >= 0 && i + d < n / 3) pattern[size_t(i)].push_back(i + d);
        BlockSparseMatrix<float, 3> b(n / 3, GraphFromRangeOfRanges(pattern));
        test::FillRandom(b._v, 5);
        for (int i = 0; i < n / 3; ++i)
            for (int k = b._ptr[i]; k < b._ptr[i + 1]; ++k)
                if (b._idx[k] == i)
                    for (int r = 0; r < 3; ++r) b._v[b.ValueIndex(i, k - b._ptr[i], r, r)] += 8.0f;
        return b;
    }();
    const Vec<float> x = test::RandomDense<float>(n, 1, 6).cast<float>();
    const ColoredSSORPrec<BlockSparseMatrix<float, 3>> prec(m, 1.0f);
    const Vec<float> serial = Apply(prec, x);
    Vec<float> chunked;
    {
        TaskScheduler scheduler(3);
        const ColoredSSORPrec<BlockSparseMatrix<float, 3>> built(m, 1.0f);
        chunked = Apply(built, x);
    }
    EXPECT_EQ(chunked, serial);
    EXPECT_EQ(ApplyByWorkers(prec, x, 4, 3), serial);
}

TEST(ColoredSSORPrec, RefreshEmptyOperatorAndRelaxedDiagonal) {
    // new values of the same pattern give what a fresh construction gives
    const EigenDense A = test::RandomSparseDense<float>(24, 24, 21) + EigenDense::Identity(24, 24) * 6.0;
    const EigenDense A2 = A * 0.5 + EigenDense::Identity(24, 24);
    auto m = std::get<BlockSparseMatrix<float, 3>>(test::BlockFromDense<float>(BlockKind::Bsr3, A));
    ColoredSSORPrec<BlockSparseMatrix<float, 3>> prec(m, 1.0f);
    const auto m2 = std::get<BlockSparseMatrix<float, 3>>(test::BlockFromDense<float>(BlockKind::Bsr3, A2));
    ASSERT_EQ(std::vector<int>(m2._idx.begin(), m2._idx.end()), std::vector<int>(m._idx.begin(), m._idx.end()));
    prec.SetNumericalValues(m2);
    const ColoredSSORPrec<BlockSparseMatrix<float, 3>> fresh(m2, 1.0f);
    const Vec<float> x = test::RandomDense<float>(24, 1, 22).cast<float>();
    EXPECT_EQ(Apply(prec, x), Apply(fresh, x));
    EXPECT_EQ(std::vector<float>(prec.RelaxedDiagonal().begin(), prec.RelaxedDiagonal().end()),
              std::vector<float>(fresh.RelaxedDiagonal().begin(), fresh.RelaxedDiagonal().end()));
    // no rows: no colour, nothing read or written
    const SparseMatrix<float> empty;
    const ColoredSSORPrec<SparseMatrix<float>> none(empty, 1.0f);
    EXPECT_EQ(std::vector<int>(none.ColorOffsets().begin(), none.ColorOffsets().end()), std::vector<int>{0});
    none.Solve(In<float>(nullptr, 0), Out<float>(nullptr, 0));
    // a 3 x 3 diagonal block keeps its off-diagonal entries; non-zero diagonal entries become w / a_kk
    EigenDense block(3, 3);
    block << 4, 1, 0, 1, 0, 2, 0, 2, 5;
    const auto one = std::get<BlockSparseMatrix<float, 3>>(test::BlockFromDense<float>(BlockKind::Bsr3, block));
    const ColoredSSORPrec<BlockSparseMatrix<float, 3>> relaxed(one, 1.0f);
    EXPECT_EQ(std::vector<float>(relaxed.RelaxedDiagonal().begin(), relaxed.RelaxedDiagonal().end()),
              (std::vector<float>{0.25f, 1, 0, 1, 0, 2, 0, 2, 0.2f}));
}

}  // namespace colored_ssor_prec_test
}  // namespace tavik::krylov
