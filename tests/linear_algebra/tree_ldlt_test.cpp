// The leaves-first L D L^T of forest-shaped block-sparse matrices against Eigen in double precision.
#include "solvers/island_test_support.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/tree_ldlt.h>
#include <tavik_core/solvers/linear_operator_variant.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace tavik::test {
namespace tree_ldlt_test {

// A matrix of nodes: the rows of each node, and the node pairs coupled by a block.
struct Shape {
    const char* name;
    std::vector<int> nodeRows;
    std::vector<std::pair<int, int>> couplings;
};

// Symmetric, every node's rows and every coupling filled with random entries exact in float, and
// each diagonal entry above its row's other magnitudes (signs + + - when `indefinite`): strictly
// diagonally dominant, so no pivot falls near zero and the condition stays small.
EigenDense MakeMatrix(const Shape& shape, bool indefinite, uint32_t seed) {
    std::vector<int> start{0};
    for (int rows : shape.nodeRows) start.push_back(start.back() + rows);
    const int n = start.back();
    EigenDense A = EigenDense::Zero(n, n);
    const EigenDense R = RandomDense<float>(n, n, seed);
    const auto fill = [&](int u, int w) {
        for (int i = start[u]; i < start[u + 1]; ++i)
            for (int j = start[w]; j < start[w + 1]; ++j) A(i, j) = A(j, i) = R(std::max(i, j), std::min(i, j));
    };
    for (int u = 0; u < int(shape.nodeRows.size()); ++u) fill(u, u);
    for (const auto& [u, w] : shape.couplings) fill(u, w);
    for (int i = 0; i < n; ++i) A(i, i) = (indefinite && i % 3 == 2 ? -1.0 : 1.0) * (A.row(i).cwiseAbs().sum() + 1);
    return A;
}

const std::vector<Shape> kForests = {
    {"chain of ten bodies",
     std::vector<int>(10, 6),
     {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9}}},
    {"star around its first node", {12, 6, 6, 6, 6}, {{0, 1}, {0, 2}, {0, 3}, {0, 4}}},
    {"tree of uneven nodes", {3, 9, 6, 12, 3, 6, 3, 24}, {{7, 0}, {7, 1}, {1, 2}, {1, 3}, {3, 4}, {0, 5}, {5, 6}}},
    {"two chains and a lone node", {6, 6, 6, 12, 6, 6, 12}, {{0, 1}, {1, 2}, {3, 4}, {4, 6}}},
    {"block diagonal", {12, 24, 12}, {}},
    {"chain of nodes of four and eight rows", {4, 8, 4, 8, 12}, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
};

// The block-sparse forms whose blocks fit the shape's nodes and the compressed-row form of A, each
// viewed for fn.
template <typename Fn>
void ForEachForm(const Shape& shape, const EigenDense& A, Fn&& fn) {
    for (BlockKind kind : {BlockKind::Bsr3, BlockKind::Bsr4, BlockKind::Csr}) {
        const int B = kind == BlockKind::Bsr3 ? 3 : kind == BlockKind::Bsr4 ? 4 : 1;
        if (std::any_of(shape.nodeRows.begin(), shape.nodeRows.end(), [B](int rows) { return rows % B != 0; }))
            continue;
        const OwningMatrixVariant<float> storage = BlockFromDense<float>(kind, A);
        std::visit(
            [&](const auto& view) {
                using V = std::remove_cvref_t<decltype(view)>;
                if constexpr (!std::is_same_v<V, linear_operator::DenseView>) fn(view, kind);
            },
            AsConstView(storage));
    }
}

const char* NameOf(BlockKind kind) {
    return kind == BlockKind::Bsr3 ? "bsr3" : kind == BlockKind::Bsr4 ? "bsr4" : "csr";
}

// The solution of every forest within what float reaches on a system of condition below ~10
// (the dominance bounds it): a missing child update or a wrong sign is off by far more.
TEST(TreeLdlt, SolvesForestsLikeEigen) {
    for (const Shape& shape : kForests) {
        for (bool indefinite : {false, true}) {
            const EigenDense A = MakeMatrix(shape, indefinite, 5);
            const Eigen::VectorXd b = RandomDense<float>(int(A.rows()), 1, 6);
            const Eigen::VectorXd exact = A.partialPivLu().solve(b);
            ForEachForm(shape, A, [&](const auto& view, BlockKind kind) {
                SCOPED_TRACE(std::string(shape.name) + " " + NameOf(kind) + (indefinite ? " indefinite" : ""));
                TreeLdlt tree;
                ASSERT_TRUE(tree.Analyse(view));
                EXPECT_TRUE(tree.HasPatternOf(view));
                EXPECT_EQ(tree.NumNodes(), int(shape.nodeRows.size()));
                ASSERT_EQ(tree.Factorize(view), 0);
                Eigen::VectorXf x = b.cast<float>();
                tree.SolveInPlace(x.data());
                EXPECT_LT((x.cast<double>() - exact).norm(), 1e-5 * exact.norm());
            });
        }
    }
}

// Blocks stored above the diagonal are not read, as by the dense factorization: A with its upper
// couplings doubled solves as the matrix its lower triangle mirrors.
TEST(TreeLdlt, ReadsTheLowerTriangleOnly) {
    const Shape& chain = kForests[0];
    const EigenDense A = MakeMatrix(chain, false, 7);
    EigenDense skewed = A;
    for (int i = 0; i < A.rows(); ++i)
        for (int j = i + 1; j < A.cols(); ++j) skewed(i, j) *= 2;
    const Eigen::VectorXd b = RandomDense<float>(int(A.rows()), 1, 8);
    const Eigen::VectorXd exact = A.llt().solve(b);
    const OwningMatrixVariant<float> storage = BlockFromDense<float>(BlockKind::Bsr3, skewed);
    const auto view = std::get<0>(AsConstView(storage));
    TreeLdlt tree;
    ASSERT_TRUE(tree.Analyse(view));
    ASSERT_EQ(tree.Factorize(view), 0);
    Eigen::VectorXf x = b.cast<float>();
    tree.SolveInPlace(x.data());
    EXPECT_LT((x.cast<double>() - exact).norm(), 1e-5 * exact.norm());
}

// A second matrix of the analysed pattern factors as a fresh tree does, bit for bit: nothing of the
// first factorization stays in the node blocks. The couplings are stored below the diagonal only,
// and the first one lacks a block (its rows 6 to 11 by the columns 3 to 5), so that part of a
// node's coupling is no entry of the matrix and must read as zero each time.
TEST(TreeLdlt, RefactorsAPatternLikeAFreshTree) {
    const Shape& chain = kForests[0];
    const auto make = [&](uint32_t seed) {
        EigenDense M = MakeMatrix(chain, true, seed);
        M.block(6, 3, 6, 3).setZero();
        M.block(3, 6, 3, 6).setZero();
        for (int i = 0; i < M.rows(); ++i) M(i, i) = (i % 3 == 2 ? -1.0 : 1.0) * (M.row(i).cwiseAbs().sum() + 1);
        return M;
    };
    const EigenDense A = make(17), B = make(18);
    // each node's own rows whole, the couplings between nodes below the diagonal only
    const auto lower = [](const EigenDense& M) {
        EigenDense L = M;
        for (int i = 0; i < M.rows(); ++i)
            for (int j = i + 1; j < M.cols(); ++j)
                if (i / 6 != j / 6) L(i, j) = 0;
        return L;
    };
    const OwningMatrixVariant<float> a = BlockFromDense<float>(BlockKind::Bsr3, lower(A));
    const OwningMatrixVariant<float> b = BlockFromDense<float>(BlockKind::Bsr3, lower(B));
    const auto viewA = std::get<0>(AsConstView(a));
    const auto viewB = std::get<0>(AsConstView(b));
    const Eigen::VectorXd rhs = RandomDense<float>(int(A.rows()), 1, 19);
    TreeLdlt reused, fresh;
    ASSERT_TRUE(reused.Analyse(viewA));
    EXPECT_EQ(reused.NumNodes(), 10);
    ASSERT_EQ(reused.Factorize(viewA), 0);
    ASSERT_TRUE(reused.HasPatternOf(viewB));
    ASSERT_EQ(reused.Factorize(viewB), 0);
    ASSERT_TRUE(fresh.Analyse(viewB));
    ASSERT_EQ(fresh.Factorize(viewB), 0);
    Eigen::VectorXf x = rhs.cast<float>(), y = rhs.cast<float>();
    reused.SolveInPlace(x.data());
    fresh.SolveInPlace(y.data());
    for (int i = 0; i < x.rows(); ++i) EXPECT_EQ(x(i), y(i)) << i;
    const Eigen::VectorXd exact = B.partialPivLu().solve(rhs);
    EXPECT_LT((x.cast<double>() - exact).norm(), 1e-5 * exact.norm());
}

// Patterns the route refuses: a cycle of nodes, one node only, a block row without its diagonal
// block, a matrix that is not square.
TEST(TreeLdlt, RefusesPatternsThatAreNotForests) {
    const EigenDense ring = MakeMatrix({"ring", {6, 6, 6, 6}, {{0, 1}, {1, 2}, {2, 3}, {3, 0}}}, false, 9);
    const EigenDense dense = MakeMatrix({"one node", {12}, {}}, false, 10);
    EigenDense hollow = MakeMatrix(kForests[0], false, 11);
    hollow.block(6, 6, 3, 3).setZero();
    const EigenDense wide = RandomDense<float>(12, 18, 12);
    for (const auto& [name, A] : {std::pair{"ring", ring}, std::pair{"one node", dense},
                                  std::pair{"no diagonal block", hollow}, std::pair{"not square", wide}}) {
        const OwningMatrixVariant<float> storage = BlockFromDense<float>(BlockKind::Bsr3, A);
        const auto view = std::get<0>(AsConstView(storage));
        TreeLdlt tree;
        EXPECT_FALSE(tree.Analyse(view)) << name;
        EXPECT_FALSE(tree.IsForest()) << name;
        EXPECT_TRUE(tree.HasPatternOf(view)) << name << ": the refused pattern is kept, not analysed again";
    }
}

// The pattern kept is compared block by block: new values in the same blocks match, another
// block set does not.
TEST(TreeLdlt, KeepsThePatternItAnalysed) {
    const EigenDense A = MakeMatrix(kForests[0], false, 13);
    const EigenDense B = MakeMatrix(kForests[0], false, 14);
    const EigenDense C = MakeMatrix(kForests[3], false, 15);
    const OwningMatrixVariant<float> a = BlockFromDense<float>(BlockKind::Bsr3, A);
    const OwningMatrixVariant<float> b = BlockFromDense<float>(BlockKind::Bsr3, B);
    const OwningMatrixVariant<float> c = BlockFromDense<float>(BlockKind::Bsr3, C);
    TreeLdlt tree;
    ASSERT_TRUE(tree.Analyse(std::get<0>(AsConstView(a))));
    EXPECT_TRUE(tree.HasPatternOf(std::get<0>(AsConstView(b))));
    EXPECT_FALSE(tree.HasPatternOf(std::get<0>(AsConstView(c))));
}

// A zero pivot is rejected with the dense factorization's error.
TEST(TreeLdlt, RejectsAZeroPivot) {
    EigenDense A = MakeMatrix(kForests[0], false, 16);
    // row and column 13 zero: its diagonal block stays stored, its pivot is 0
    A.row(13).setZero();
    A.col(13).setZero();
    const OwningMatrixVariant<float> storage = BlockFromDense<float>(BlockKind::Bsr3, A);
    const auto view = std::get<0>(AsConstView(storage));
    TreeLdlt tree;
    ASSERT_TRUE(tree.Analyse(view));
    LogCapture log;
    EXPECT_GT(tree.Factorize(view), 0);
    EXPECT_EQ(log.Texts(LogChannel::Error), std::vector<std::string>{"Matrix is singular or needs pivoting.\n"});
}

// A pivot is judged against |a(i, i)| of the matrix as given, in every form: rows 4 and 5 of the
// first node (a leaf, factored from its own entries) coupled only to each other, a(4, 4) = 1,
// a(5, 4) = 2048, leave the pivot a(5, 5) - 2048² exactly; 0.5 against a(5, 5) = 2^22 + 0.5 is
// at most eps a(5, 5) = 0.5000001 (rejected), 1 against 2^22 + 1 is above it (kept). Any other
// entry of the matrix as the reference (all below 100) keeps both.
TEST(TreeLdlt, JudgesAPivotByItsDiagonalEntry) {
    struct Case {
        double a55;
        bool rejected;
    };
    for (const Case& c : {Case{4194304.5, true}, Case{4194305.0, false}}) {
        EigenDense A = MakeMatrix(kForests[0], false, 21);
        A.row(4).setZero();
        A.col(4).setZero();
        A.row(5).setZero();
        A.col(5).setZero();
        A(4, 4) = 1;
        A(5, 4) = A(4, 5) = 2048;
        A(5, 5) = c.a55;
        ForEachForm(kForests[0], A, [&](const auto& view, BlockKind kind) {
            TreeLdlt tree;
            ASSERT_TRUE(tree.Analyse(view)) << NameOf(kind);
            LogCapture log;
            EXPECT_EQ(tree.Factorize(view) > 0, c.rejected) << NameOf(kind) << " a(5, 5) = " << c.a55;
        });
    }
}

}  // namespace tree_ldlt_test
}  // namespace tavik::test
