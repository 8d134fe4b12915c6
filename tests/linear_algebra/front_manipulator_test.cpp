// The dense steps of one supernode: ToLD (left-looking panels, the blocked front kernel, the solve
// of the rows below) and RankNUpdate, against a scalar L D L^T in double.
#include <Eigen/Dense>
#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/multifrontal.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "support/dense_references.h"

namespace tavik::test {
namespace front_manipulator_test {

// A symmetric m x m matrix, diagonally dominant; `indefinite` flips the sign of some diagonals.
Eigen::MatrixXd Symmetric(int m, bool indefinite, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Eigen::MatrixXd A(m, m);
    for (int j = 0; j < m; ++j)
        for (int i = j; i < m; ++i) A(i, j) = A(j, i) = u(rng);
    for (int i = 0; i < m; ++i) A(i, i) = (indefinite && i % 3 == 1 ? -1.0 : 1.0) * (1.0 + A.row(i).cwiseAbs().sum());
    return A;
}

template <typename Scalar, int W>
void CheckSupernode(int n, int below, bool indefinite) {
    SCOPED_TRACE(testing::Message() << "n " << n << " below " << below << " indefinite " << indefinite << " W " << W);
    const int m = n + below;
    const Eigen::MatrixXd A = Symmetric(m, indefinite, uint32_t(31 * n + below)).cast<Scalar>().template cast<double>();
    // the first n columns in stair storage, the rows above each panel left out
    const uint64_t size = LShape<W>::StoredSize(uint64_t(m), uint64_t(n));
    std::vector<Scalar> block(size + 1, Scalar(-3));
    StairMatrixView<Scalar, W> view{block.data(), uint64_t(m), uint64_t(n), uint64_t(std::min(n, W))};
    int first = 0;
    for (const DensePanel<Scalar> panel : view.Panels()) {
        for (int c = 0; c < panel.cols; ++c)
            for (int r = 0; r < panel.rows; ++r) panel.data[r + c * panel.rows] = Scalar(A(first + r, first + c));
        first += panel.cols;
    }
    std::vector<Scalar> front(size_t(below) * below + 1, Scalar(5));
    Front<W, true> f = Front<W, true>::Below(front.data() + front.size() - 1, uint64_t(below));
    FrontManipulator<Scalar, W> manipulator;
    EXPECT_EQ(manipulator.ToLD(view), 0);
    manipulator.RankNUpdate(view, f, true);
    EXPECT_EQ(block.back(), Scalar(-3));
    EXPECT_EQ(front.back(), Scalar(5));

    Eigen::MatrixXd L;
    Eigen::VectorXd d;
    ScalarLDLt(A, n, L, d);
    // rounding grows with the length of the sums; these matrices are dominant
    const double tolerance = std::is_same_v<Scalar, float> ? 2e-5 : 1e-13;
    first = 0;
    for (const DensePanel<Scalar> panel : view.Panels()) {
        for (int c = 0; c < panel.cols; ++c) {
            const int j = first + c;
            EXPECT_NEAR(double(panel.data[c + c * panel.rows]) * d(j), 1.0, tolerance) << "pivot " << j;
            for (int r = c + 1; r < panel.rows; ++r)
                EXPECT_NEAR(double(panel.data[r + c * panel.rows]), L(first + r, j), tolerance) << first + r << ", " << j;
        }
        first += panel.cols;
    }
    // the front holds -L21 D L21^T on and below its diagonal
    const Eigen::MatrixXd L21 = L.bottomRows(below);
    const Eigen::MatrixXd expected = -L21 * d.asDiagonal() * L21.transpose();
    int c0 = 0;
    for (const DensePanel<Scalar> panel : FrontPanels<Scalar>(f)) {
        for (int c = 0; c < panel.cols; ++c)
            for (int r = c; r < panel.rows; ++r)
                EXPECT_NEAR(double(panel.data[r + c * panel.rows]), expected(c0 + r, c0 + c), tolerance * (1 + std::abs(expected(c0 + r, c0 + c))));
        c0 += panel.cols;
    }
}

TEST(FrontManipulator, FrontKernelSizes) {
    for (int n : {0, 1, 23, 24, 25, 26, 27, 28, 39, 40, 48, 96})
        for (bool indefinite : {false, true}) {
            CheckSupernode<float, 96>(n, 0, indefinite);
            CheckSupernode<double, 96>(n, 0, indefinite);
        }
}

TEST(FrontManipulator, PanelsRowsBelowAndFront) {
    for (bool indefinite : {false, true}) {
        for (int below : {1, 5, 30}) {
            CheckSupernode<float, 96>(97, below, indefinite);
            CheckSupernode<double, 96>(50, below, indefinite);
            CheckSupernode<double, 96>(200, below, indefinite);
            CheckSupernode<float, 6>(13, below, indefinite);
            CheckSupernode<double, 6>(7, below, indefinite);
        }
    }
}

// The stored entries of a front as a dense dim x dim matrix, NaN where nothing is stored.
template <typename Scalar, int W>
Eigen::MatrixXd DenseFront(const Front<W, true>& f, int dim) {
    Eigen::MatrixXd dense = Eigen::MatrixXd::Constant(dim, dim, std::numeric_limits<double>::quiet_NaN());
    int c0 = 0;
    for (const DensePanel<Scalar> panel : FrontPanels<Scalar>(f)) {
        for (int c = 0; c < panel.cols; ++c)
            for (int r = 0; r < panel.rows; ++r) dense(c0 + r, c0 + c) = double(panel.data[r + c * panel.rows]);
        c0 += panel.cols;
    }
    return dense;
}

// A supernode of `n` columns, its first n + below rows of A, factored and updated into a front
// whose entries start at the front's own function of the global row and column.
template <typename Scalar, int W>
struct FactoredSupernode {
    std::vector<Scalar> block, front;
    Eigen::MatrixXd denseL, denseFront;

    FactoredSupernode(const Eigen::MatrixXd& A, int n, int below, bool overwrite) {
        const int m = n + below;
        block.assign(LShape<W>::StoredSize(uint64_t(m), uint64_t(n)), Scalar(0));
        StairMatrixView<Scalar, W> view{block.data(), uint64_t(m), uint64_t(n), uint64_t(std::min(n, W))};
        denseL = Eigen::MatrixXd::Constant(m, n, std::numeric_limits<double>::quiet_NaN());
        int first = 0;
        for (const DensePanel<Scalar> panel : view.Panels()) {
            for (int c = 0; c < panel.cols; ++c)
                for (int r = 0; r < panel.rows; ++r) panel.data[r + c * panel.rows] = Scalar(A(first + r, first + c));
            first += panel.cols;
        }
        front.assign(size_t(below) * below, Scalar(0));
        Front<W, true> f = Front<W, true>::Below(front.data() + front.size(), uint64_t(below));
        int c0 = 0;
        for (const DensePanel<Scalar> panel : FrontPanels<Scalar>(f)) {
            for (int c = 0; c < panel.cols; ++c)
                for (int r = 0; r < panel.rows; ++r)
                    panel.data[r + c * panel.rows] = Scalar(0.25 * ((c0 + r) % 7) - 0.5 * ((c0 + c) % 5));
            c0 += panel.cols;
        }
        FrontManipulator<Scalar, W> manipulator;
        EXPECT_EQ(manipulator.ToLD(view), 0);
        manipulator.RankNUpdate(view, f, overwrite);
        first = 0;
        for (const DensePanel<Scalar> panel : view.Panels()) {
            for (int c = 0; c < panel.cols; ++c)
                for (int r = 0; r < panel.rows; ++r) denseL(first + r, first + c) = double(panel.data[r + c * panel.rows]);
            first += panel.cols;
        }
        denseFront = DenseFront<Scalar>(f, below);
    }
};

// Each row of the factor and of the front is its own sums: a tall block (updated over runs of
// its rows) gives, bit for bit, the rows of a short one (updated whole) made of its top rows.
TEST(FrontManipulator, TallBlockRowsAreThoseOfAShortBlock) {
    const int n = 120, below = 560, shortBelow = 120;
    const Eigen::MatrixXd A = Symmetric(n + below, true, 7);
    auto check = [&]<typename Scalar>(Scalar, bool overwrite) {
        constexpr bool isFloat = std::is_same_v<Scalar, float>;
        SCOPED_TRACE(testing::Message() << "float " << isFloat << " overwrite " << overwrite);
        const Eigen::MatrixXd shortA = A.topLeftCorner(n + shortBelow, n + shortBelow).cast<Scalar>().template cast<double>();
        const FactoredSupernode<Scalar, 96> tall(A.cast<Scalar>().template cast<double>(), n, below, overwrite);
        const FactoredSupernode<Scalar, 96> low(shortA, n, shortBelow, overwrite);
        int mismatches = 0;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n + shortBelow; ++i)
                if (!std::isnan(low.denseL(i, j)) && low.denseL(i, j) != tall.denseL(i, j)) ++mismatches;
        // on and below the diagonal, which both fronts store
        for (int j = 0; j < shortBelow; ++j)
            for (int i = j; i < shortBelow; ++i)
                if (low.denseFront(i, j) != tall.denseFront(i, j)) ++mismatches;
        EXPECT_EQ(mismatches, 0);
        // rows of the tall front past the short one's: -L21 D L21^T over the old entries
        const double tolerance = isFloat ? 1e-4 : 1e-12;
        for (int i : {300, 513, below - 1})
            for (int j = 0; j <= i; j += 37) {
                double expected = overwrite ? 0.0 : double(Scalar(0.25 * (i % 7) - 0.5 * (j % 5)));
                for (int k = 0; k < n; ++k) expected -= tall.denseL(n + i, k) * tall.denseL(n + j, k) / tall.denseL(k, k);
                EXPECT_NEAR(tall.denseFront(i, j), expected, tolerance * (1 + std::abs(expected))) << i << ", " << j;
            }
    };
    for (bool overwrite : {true, false}) {
        check(float(), overwrite);
        check(double(), overwrite);
    }
}

// A zero pivot is counted and the factorization still runs through.
TEST(FrontManipulator, CountsAZeroPivot) {
    std::vector<double> block = {0, 1, 1, 2};
    StairMatrixView<double, 96> view{block.data(), 2, 2, 2};
    FrontManipulator<double, 96> manipulator;
    EXPECT_EQ(manipulator.ToLD(view), 2);
    EXPECT_TRUE(std::isinf(block[0]));
}

}  // namespace front_manipulator_test
}  // namespace tavik::test
