// The multigrid preconditioner: set-up, relaxation factors, refusals, refresh and the V-cycle
// against a dense reference cycle, and PCG on an elasticity-like lattice.
#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/krylov/amg/amg_prec.h>
#include <tavik_core/linear_algebra/krylov/pcg_instances.h>
#include <tavik_core/linear_algebra/krylov/usual_dot.h>
#include <tavik_core/linear_algebra/krylov/preconditioner_utils.h>

#include <cstdio>
#include <functional>

#include "linear_algebra/amg_test_matrices.h"
#include "support/assert_capture.h"
#include "support/log_capture.h"
#include "support/sparse_matrices.h"

namespace tavik::krylov {
namespace amg_prec_test {

using test::DenseOf;
using test::EigenDense;
template <typename T>
using In = Matrix<const T, -1, 1, Direction::ColMajor, Ownership::View, 0>;
template <typename T>
using Out = Matrix<T, -1, 1, Direction::ColMajor, Ownership::View, 0>;

// Applies the preconditioner to b. The output is filled with `stale` beforehand, so a nonzero
// value shows whether Solve overwrites its output or depends on what was there.
template <typename T>
std::vector<T> Apply(const Preconditioner<T>& p, const std::vector<T>& b, T stale = T(0)) {
    std::vector<T> x(b.size(), stale);
    p.Solve(In<T>(b.data(), int(b.size())), Out<T>(x.data(), int(x.size())));
    return x;
}

template <typename T>
std::vector<T> RandomVector(int n, uint32_t seed) {
    std::vector<T> v(static_cast<size_t>(n));
    test::FillRandom(v, seed);
    return v;
}

// Turns a matrix with one weight per node pair into one acting on three unknowns per node, each
// weight becoming a multiple of the 3 x 3 identity. S(0, 1) = 0.5 puts 0.5 at (0, 3), (1, 4) and
// (2, 5).
EigenDense Expanded(const EigenDense& S) {
    EigenDense e = EigenDense::Zero(3 * S.rows(), 3 * S.cols());
    for (int i = 0; i < S.rows(); ++i)
        for (int j = 0; j < S.cols(); ++j)
            for (int k = 0; k < 3; ++k) e(3 * i + k, 3 * j + k) = S(i, j);
    return e;
}

// A smoother as the operator it applies to a residual.
using SmoothingOperator = std::function<Eigen::VectorXd(const Eigen::VectorXd&)>;

// Inverts each 3 x 3 diagonal block on its own and ignores the rest of M. The relaxation factor is
// not included; the cycle multiplies by it.
SmoothingOperator BlockJacobi(const EigenDense& M) {
    EigenDense D = EigenDense::Zero(M.rows(), M.cols());
    for (int k = 0; k < M.rows() / 3; ++k) D.block(3 * k, 3 * k, 3, 3) = M.block(3 * k, 3 * k, 3, 3).inverse();
    // The matrix is moved into the returned function, which therefore stays valid after M and this
    // call are gone.
    return [D = std::move(D)](const Eigen::VectorXd& r) { return Eigen::VectorXd(D * r); };
}

// Symmetric Gauss-Seidel of M with its nodes taken in `order` (the three rows of a node kept in
// turn): S r = Q^T (D + U)^-1 D (D + L)^-1 Q r with Q M Q^T = D + L + U, the coloured SSOR operator of
// relaxation 1; applied by triangular solves, since forming S densely costs minutes under the
// sanitizers.
SmoothingOperator SymmetricGaussSeidel(const EigenDense& M, Span<const int> order) {
    const int n = int(M.rows());
    // For order = {2, 0, 1} the first three entries are 6, 7, 8, the next three 0, 1, 2 and the
    // last three 3, 4, 5.
    std::vector<int> from(static_cast<size_t>(n));  // (Q v)(r) = v(from[r])
    for (int p = 0; p < n / 3; ++p)
        for (int k = 0; k < 3; ++k) from[size_t(3 * p + k)] = 3 * order[p] + k;
    EigenDense C(n, n);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) C(r, c) = M(from[size_t(r)], from[size_t(c)]);
    return [C = std::move(C), from = std::move(from)](const Eigen::VectorXd& r) {
        Eigen::VectorXd y(r.size());
        for (Eigen::Index i = 0; i < r.size(); ++i) y(i) = r(from[size_t(i)]);
        // Both triangular views include the diagonal, so the product with D between the solves
        // cancels one of the two divisions. For a single unknown with C = 4 the result is r / 4 *
        // 4 / 4 = r / 4. D is the scalar diagonal, not the 3 x 3 blocks.
        y = C.triangularView<Eigen::Lower>().solve(y);
        y = C.diagonal().cwiseProduct(y);
        y = C.triangularView<Eigen::Upper>().solve(y);
        Eigen::VectorXd x(r.size());
        // Puts the entries back in the original numbering, undoing the permutation applied to r.
        for (Eigen::Index i = 0; i < r.size(); ++i) x(from[size_t(i)]) = y(i);
        return x;
    };
}

// The V-cycle written out densely in double from the object's hierarchy, factors and options.
template <typename T>
Eigen::VectorXd ReferenceCycle(const AMGPrec<T, 3>& amg, const Eigen::VectorXd& b) {
    // L levels link L + 1 grids: A[0] is the finest matrix and A[l] the coarse matrix of level l -
    // 1.
    const int L = int(amg.Levels().size());
    std::vector<EigenDense> A{DenseOf(amg.FinestMatrix())};
    for (const auto& level : amg.Levels()) A.push_back(DenseOf(level.coarseMatrix));
    const AMGOptions<T>& o = amg.Options();
    // the smoother of grid l: block Jacobi, or the colour order taken from the object
    const auto smoother = [&](int l) {
        // Every smoother other than the coloured one is modelled as block Jacobi. That includes
        // ApproximateJacobi, whose post-correction is different, so for it this reference is only
        // a rough one.
        if (o.smoother != Smoother::ColoredSSOR) return BlockJacobi(A[size_t(l)]);
        // Taking the colour order from the object means the comparison checks the sweeps and not
        // the choice of colouring.
        const auto& colored = std::get<1>(amg.Relaxations()[size_t(l)]);
        return SymmetricGaussSeidel(A[size_t(l)], colored.ColorOrder());
    };
    // The lambda calls itself by name, which needs a std::function declared with its full type
    // instead of auto.
    std::function<Eigen::VectorXd(int, const Eigen::VectorXd&)> cycle = [&](int l, const Eigen::VectorXd& rhs) {
        if (l == L) {
            EigenDense C = A[size_t(l)];
            // The upper triangle is mirrored into the lower one, so the reference inverts an
            // exactly symmetric matrix even if the two halves of the coarse product differ by
            // rounding.
            C.triangularView<Eigen::StrictlyLower>() = C.transpose();
            return Eigen::VectorXd(C.inverse() * rhs);
        }
        const SmoothingOperator S = smoother(l);
        const double w = amg.RelaxationFactors()[size_t(l)];
        const EigenDense P = Expanded(DenseOf(amg.Levels()[size_t(l)].transfer.prolongation));
        // The iterate starts at zero, so the first pre-smoothing step amounts to w * S(rhs), and
        // without pre-smoothing the whole right-hand side is restricted to the coarser grid.
        Eigen::VectorXd x = Eigen::VectorXd::Zero(rhs.size());
        for (int k = 0; k < o.numPreSmoothingSteps; ++k) x += w * S(rhs - A[size_t(l)] * x);
        // The residual is formed anew after pre-smoothing, restricted with the transpose of P,
        // solved for recursively and prolongated back. The post-smoothing steps then work on the
        // corrected iterate.
        x += P * cycle(l + 1, P.transpose() * (rhs - A[size_t(l)] * x));
        for (int k = 0; k < o.numPostSmoothingSteps; ++k) x += w * S(rhs - A[size_t(l)] * x);
        return x;
    };
    return cycle(0, b);
}

template <typename T>
void CheckAgainstReference(const BlockSparseMatrix<T, 3>& A, const AMGOptions<T>& options, double tolerance) {
    // The reference takes its hierarchy and factors from this same object, so the check covers the
    // cycle and not the set-up, which has tests of its own.
    const AMGPrec<T, 3> amg(A, options);
    const std::vector<T> b = RandomVector<T>(A.Rows(), 5);
    const std::vector<T> x = Apply(amg, b);
    const Eigen::VectorXd reference =
        ReferenceCycle(amg, Eigen::Map<const Eigen::Matrix<T, -1, 1>>(b.data(), A.Rows()).template cast<double>());
    const Eigen::VectorXd actual = Eigen::Map<const Eigen::Matrix<T, -1, 1>>(x.data(), A.Rows()).template cast<double>();
    // The bound is relative to the reference. A NaN in the result makes the comparison false and
    // so fails the test too.
    EXPECT_LT((actual - reference).norm(), tolerance * reference.norm());
}

TEST(AmgPrec, OptionDefaults) {
    const AMGOptions<double> d{};
    EXPECT_EQ(d.smoother, Smoother::Jacobi);
    EXPECT_EQ(d.spectralRadiusSafetyFactor, 1.1);
    EXPECT_EQ(d.numSpectralRadiusIterations, 8);
    // With -1 the factor is chosen during set-up, while 0 and 0.5 are taken as given, as the test
    // of the relaxation options shows.
    EXPECT_EQ(d.relaxationFactor, -1.0);
    EXPECT_EQ(d.numPreSmoothingSteps, 1);
    EXPECT_EQ(d.numPostSmoothingSteps, 1);
    EXPECT_EQ(d.prolongatorDampingFactor, 2.0 / 3.0);
    EXPECT_EQ(AMGOptions<float>{}.prolongatorDampingFactor, 0.6666667f);
    EXPECT_EQ(AMGOptions<float>{}.spectralRadiusSafetyFactor, 1.1f);
}

TEST(AmgPrec, CycleMatchesTheDenseReference) {
    // float rounding over a few hundred unknowns and a dense coarse inverse of condition ~1e3
    const BlockSparseMatrix<double, 3> Ad = test::amg::ClampedLattice<double>(30, 3, 2);
    const BlockSparseMatrix<float, 3> Af = test::amg::ClampedLattice<float>(30, 3, 2);
    AMGOptions<double> two{};
    // Two pre-smoothing steps without post-smoothing here, and one post-smoothing step without
    // pre-smoothing in `none`, so that each half of the cycle is also run without the other.
    two.numPreSmoothingSteps = 2;
    two.numPostSmoothingSteps = 0;
    AMGOptions<float> none{};
    none.numPreSmoothingSteps = 0;
    CheckAgainstReference(Ad, AMGOptions<double>{}, 1e-10);
    CheckAgainstReference(Ad, two, 1e-10);
    CheckAgainstReference(Af, AMGOptions<float>{}, 1e-4);
    CheckAgainstReference(Af, none, 1e-4);
    const AMGPrec<double, 3> amg(Ad);
    // The lattice has to give at least two levels, otherwise the recursion through an intermediate
    // grid would not be exercised.
    EXPECT_GE(amg.Levels().size(), 2u);
    EXPECT_EQ(amg.GetType(), PreconditionerType::AMG);
}

TEST(AmgPrec, ColoredSsorSweepsMatchTheDenseReference) {
    // the same bounds as the block-Jacobi cycle: one more triangular solve per sweep
    const BlockSparseMatrix<double, 3> Ad = test::amg::ClampedLattice<double>(30, 3, 2);
    const BlockSparseMatrix<float, 3> Af = test::amg::ClampedLattice<float>(30, 3, 2);
    // Numbers of pre- and post-smoothing steps and the relaxation factor, where -1 leaves the
    // factor to the set-up. The cases include cycles with no post-smoothing and with no
    // pre-smoothing.
    struct Case {
        int pre, post;
        double factor;
    };
    // Opened before any preconditioner is built, so the last expectation covers the constructions
    // in the loop as well.
    test::LogCapture log;
    for (const Case& c : {Case{1, 1, -1.0}, Case{2, 0, 0.9}, Case{0, 2, -1.0}, Case{2, 3, 1.0}}) {
        AMGOptions<double> od{};
        od.smoother = Smoother::ColoredSSOR;
        od.numPreSmoothingSteps = c.pre;
        od.numPostSmoothingSteps = c.post;
        od.relaxationFactor = c.factor;
        CheckAgainstReference(Ad, od, 1e-10);
        AMGOptions<float> of{};
        of.smoother = Smoother::ColoredSSOR;
        of.numPreSmoothingSteps = c.pre;
        of.numPostSmoothingSteps = c.post;
        of.relaxationFactor = float(c.factor);
        CheckAgainstReference(Af, of, 1e-4);
    }
    AMGOptions<float> o{};
    o.smoother = Smoother::ColoredSSOR;
    const AMGPrec<float, 3> amg(Af, o);
    ASSERT_GE(amg.Levels().size(), 2u);
    for (size_t l = 0; l < amg.Relaxations().size(); ++l) {
        // Alternative 1 is the coloured smoother. The check comes first because std::get on
        // another alternative would throw.
        ASSERT_EQ(amg.Relaxations()[l].index(), 1u) << l;
        const auto& colored = std::get<1>(amg.Relaxations()[l]);
        // Grid 0 is the input matrix and grid l is the coarse matrix of level l - 1. Each node of
        // a grid must have exactly one position in the colour order.
        const int nodes = l == 0 ? Af.BlockRows() : amg.Levels()[l - 1].coarseMatrix.BlockRows();
        EXPECT_EQ(int(colored.Positions().size()), nodes);
    }
    EXPECT_TRUE(log.Texts(LogChannel::Warning).empty());
}

TEST(AmgPrec, IdentityGetsTheAutomaticFactorOfRadiusOne) {
    test::amg::BlockRows rows(4);
    for (int i = 0; i < 4; ++i) rows[size_t(i)][i] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const BlockSparseMatrix<float, 3> I = test::amg::FromBlockRows<float>(rows, 4);
    const AMGPrec<float, 3> amg(I);
    ASSERT_EQ(amg.RelaxationFactors().size(), 1u);
    // The expected number is 4/3 divided by the default safety factor 1.1 and by the radius 1:
    // 1.3333333 / 1.1 = 1.2121212.
    EXPECT_EQ(amg.RelaxationFactors()[0], 1.2121212f);
    const BlockSparseMatrix<double, 3> Id = test::amg::FromBlockRows<double>(rows, 4);
    const AMGPrec<double, 3> amgd(Id);
    EXPECT_DOUBLE_EQ(amgd.RelaxationFactors()[0], 1.212121212121212);
}

TEST(AmgPrec, BlockDiagonalMatrixGivesOneLevelEqualToItself) {
    const BlockSparseMatrix<float, 3> A = test::amg::BlockDiagonal<float>(4);
    const AMGPrec<float, 3> amg(A);
    // No node has a neighbour, so each one becomes its own aggregate with weight 1. The
    // prolongation is then the identity, and the coarse matrix must repeat the input bit for bit,
    // pattern and values alike.
    ASSERT_EQ(amg.Levels().size(), 1u);
    const BlockSparseMatrix<float, 3>& C = amg.Levels()[0].coarseMatrix;
    EXPECT_TRUE(std::equal(C._ptr.begin(), C._ptr.end(), A._ptr.begin(), A._ptr.end()));
    EXPECT_TRUE(std::equal(C._idx.begin(), C._idx.end(), A._idx.begin(), A._idx.end()));
    EXPECT_TRUE(std::equal(C._v.begin(), C._v.end(), A._v.begin(), A._v.end()));
    // Four nodes of three unknowns are few enough for a dense inverse of the coarsest grid.
    EXPECT_EQ(amg.CoarsestInverse().Rows(), 12);
    // the coarse grid is solved exactly, so the cycle is the exact inverse
    const std::vector<float> b = RandomVector<float>(12, 3);
    // The output starts at 9, so the closeness to the exact solution also shows that the old
    // contents do not leak into the result.
    const std::vector<float> x = Apply(amg, b, 9.0f);
    const Eigen::VectorXd exact = DenseOf(A).inverse() * Eigen::Map<const Eigen::VectorXf>(b.data(), 12).cast<double>();
    EXPECT_LT((Eigen::Map<const Eigen::VectorXf>(x.data(), 12).cast<double>() - exact).norm(), 1e-6 * exact.norm());
}

TEST(AmgPrec, LargeCoarsestGridIsSolvedByItsBlockDiagonal) {
    // 1100 isolated nodes: aggregation cannot shrink them, 3300 unknowns stay above the dense cap
    const BlockSparseMatrix<float, 3> A = test::amg::BlockDiagonal<float>(1100);
    const AMGPrec<float, 3> amg(A);
    ASSERT_EQ(amg.Levels().size(), 1u);
    // An inverse with zero rows means that no dense inverse was formed for this grid.
    EXPECT_EQ(amg.CoarsestInverse().Rows(), 0);
    const std::vector<float> b = RandomVector<float>(A.Rows(), 4);
    const std::vector<float> x = Apply(amg, b);
    const EigenDense dense = DenseOf(A);
    // The matrix is block diagonal, so its block diagonal solves it exactly. The reference inverts
    // 1100 small blocks instead of one 3300 x 3300 matrix.
    Eigen::VectorXd exact(A.Rows());
    for (int k = 0; k < A.BlockRows(); ++k)
        exact.segment<3>(3 * k) = dense.block(3 * k, 3 * k, 3, 3).inverse() *
                                  Eigen::Map<const Eigen::Vector3f>(b.data() + 3 * k).cast<double>();
    EXPECT_LT((Eigen::Map<const Eigen::VectorXf>(x.data(), A.Rows()).cast<double>() - exact).norm(), 1e-6 * exact.norm());
}

TEST(AmgPrec, SingleNodeAndWorkspaceLayout) {
    const BlockSparseMatrix<float, 3> one = test::amg::BlockDiagonal<float>(1);
    const AMGPrec<float, 3> amg(one);
    EXPECT_EQ(amg.Levels().size(), 1u);
    EXPECT_EQ(amg.CoarsestInverse().Rows(), 3);
    // One node has 3 rows on both grids: two vectors of 3 for the fine grid plus a right-hand side
    // and a solution of 3 for the coarse one make 12.
    EXPECT_EQ(amg.Work().size, 12u);
    const AMGPrec<float, 3> lattice(test::amg::ClampedLattice<float>(6, 5, 4));
    const auto& w = lattice.Work();
    // The workspace is one buffer. Two vectors of the finest size come first, the second of them
    // being the correction, and then each level adds its coarse right-hand side followed by its
    // coarse solution. The running offset p retraces that layout without gaps.
    size_t p = 2 * size_t(lattice.FinestMatrix().Rows());
    EXPECT_EQ(w.correctionOffset, size_t(lattice.FinestMatrix().Rows()));
    for (size_t l = 0; l < lattice.Levels().size(); ++l) {
        EXPECT_EQ(w.coarseRhsOffsets[l], p);
        p += size_t(lattice.Levels()[l].coarseMatrix.Rows());
        EXPECT_EQ(w.coarseSolutionOffsets[l], p);
        p += size_t(lattice.Levels()[l].coarseMatrix.Rows());
    }
    EXPECT_EQ(w.size, p);
    // The buffer is all zeros after set-up, before the first solve.
    EXPECT_TRUE(std::all_of(w.buffer.get(), w.buffer.get() + w.size, [](float v) { return v == 0.0f; }));
}

TEST(AmgPrec, RelaxationFactorOptions) {
    const BlockSparseMatrix<float, 3> A = test::amg::ClampedLattice<float>(6, 5, 4);
    // The factor given in the options and the one expected on every grid. A given 0 is kept and
    // does not count as a request for an automatic factor. With -1 these two smoothers get the
    // fixed 2/3 instead of an estimate.
    struct Case {
        Smoother smoother;
        float given, expected;
    };
    test::LogCapture log;
    for (const Case& c : {Case{Smoother::Jacobi, 0.5f, 0.5f}, Case{Smoother::ApproximateJacobi, 0.0f, 0.0f},
                          Case{Smoother::ColoredSSOR, -1.0f, 2.0f / 3.0f},
                          Case{Smoother::ApproximateJacobi, -1.0f, 2.0f / 3.0f}}) {
        AMGOptions<float> o{};
        o.smoother = c.smoother;
        o.relaxationFactor = c.given;
        const AMGPrec<float, 3> amg(A, o);
        for (float w : amg.RelaxationFactors()) EXPECT_EQ(w, c.expected);
        // ReferenceCycle models ApproximateJacobi with ordinary post-smoothing, so for that
        // smoother the tolerance of 10 checks only the order of magnitude. Its exact form has a
        // separate test.
        CheckAgainstReference(A, o, c.smoother == Smoother::ApproximateJacobi ? 10.0 : 1e-4);
    }
    // the two smoother warnings once per process and scalar, however many objects are built
    int approximate = 0, colored = 0;
    for (const std::string& t : log.Texts(LogChannel::Warning)) {
        approximate += t == "Smoother::ApproximateJacobi is not verified. Use at your own risk.\n";
        colored += t.find("ColoredSSOR") != std::string::npos;
    }
    // At most one and not exactly one: the warning is given once per process, so an earlier test
    // may already have used it up.
    EXPECT_LE(approximate, 1);
    // the coloured smoother is built, so nothing is said about it
    EXPECT_EQ(colored, 0);
}

TEST(AmgPrec, ApproximateJacobiPostCorrection) {
    // one level: x = w D^-1 b + P xc - w D^-1 (R A)^T xc with xc the exact coarse solution
    const BlockSparseMatrix<double, 3> A = test::amg::ClampedLattice<double>(3, 3, 2);
    AMGOptions<double> o{};
    o.smoother = Smoother::ApproximateJacobi;
    // Five steps are requested while the reference below applies a single correction, so the
    // number of post-smoothing steps must have no effect with this smoother.
    o.numPostSmoothingSteps = 5;
    const AMGPrec<double, 3> amg(A, o);
    // The formula solves the first coarse grid exactly, which holds only if that grid is also the
    // coarsest.
    ASSERT_EQ(amg.Levels().size(), 1u);
    const std::vector<double> b = RandomVector<double>(A.Rows(), 6);
    const std::vector<double> x = Apply(amg, b);
    const Eigen::VectorXd bv = Eigen::Map<const Eigen::VectorXd>(b.data(), A.Rows());
    const EigenDense Ad = DenseOf(A);
    EigenDense Dinv = EigenDense::Zero(Ad.rows(), Ad.cols());
    for (int k = 0; k < Ad.rows() / 3; ++k) Dinv.block(3 * k, 3 * k, 3, 3) = Ad.block(3 * k, 3 * k, 3, 3).inverse();
    const EigenDense P = Expanded(DenseOf(amg.Levels()[0].transfer.prolongation));
    const double w = amg.RelaxationFactors()[0];
    // The result of one pre-smoothing step from a zero iterate.
    Eigen::VectorXd ref = w * Dinv * bv;
    EigenDense C = DenseOf(amg.Levels()[0].coarseMatrix);
    C.triangularView<Eigen::StrictlyLower>() = C.transpose();
    const Eigen::VectorXd xc = C.inverse() * (P.transpose() * (bv - Ad * ref));
    // For a symmetric A and R = P^T, (R A)^T xc equals A P xc, the change that the coarse
    // correction makes to A x. The last term is thus a damped block-Jacobi step on that change
    // alone, taken from the stored product R A. A full sweep would also include the residual left
    // by pre-smoothing.
    ref += P * xc - w * Dinv * (DenseOf(amg.Levels()[0].restrictedMatrix).transpose() * xc);
    EXPECT_LT((Eigen::Map<const Eigen::VectorXd>(x.data(), A.Rows()) - ref).norm(), 1e-10 * ref.norm());
}

TEST(AmgPrec, RefusalsReportAndApplyTheIdentity) {
    const BlockSparseMatrix<float, 3> A = test::amg::ClampedLattice<float>(3, 2, 2);
    // Nine block rows of four unknowns give 36 rows, as in the other matrices here, so one
    // right-hand side of 36 entries serves all the cases.
    const BlockSparseMatrix<float, 4> A4 = test::RandomBlockSparse<float, 4>(9, 9, {2}, 3);
    const SparseMatrix<float> S = test::RandomCsr<float>(36, 36, {3}, 4);
    Matrix<float, -1, -1, Direction::ColMajor, Ownership::Owner, 0> dense;
    dense.Resize(36, 36);
    dense.SetZero();
    const Matrix<float const, -1, -1, Direction::ColMajor, Ownership::View, 0> denseView(dense.data(), 36, 36);
    AMGOptions<float> unknownSmoother{}, noIterations{}, nanDamping{};
    // An integer that corresponds to no smoother, cast to the enumeration to reach the check for
    // unknown values.
    unknownSmoother.smoother = Smoother(7);
    noIterations.numSpectralRadiusIterations = 0;
    nanDamping.prolongatorDampingFactor = std::numeric_limits<float>::quiet_NaN();
    const char* kOnly = "AMG preconditioner is only supported for (Block)SparseMatrix types.";
    // Construction is wrapped in a function so that it runs inside the loop, while the assertion
    // capture of its own case is active.
    struct Case {
        std::function<std::unique_ptr<AMGPrec<float, 3>>()> make;
        const char* message;
    };
    const Case cases[] = {
        {[&] { return std::make_unique<AMGPrec<float, 3>>(dense); }, kOnly},
        {[&] { return std::make_unique<AMGPrec<float, 3>>(denseView); }, kOnly},
        {[&] { return std::make_unique<AMGPrec<float, 3>>(A4); }, kOnly},
        {[&] { return std::make_unique<AMGPrec<float, 3>>(A4.AsConstView()); }, kOnly},
        {[&] { return std::make_unique<AMGPrec<float, 3>>(S, AMGOptions<float>{}); }, "AMG not implemented for this type"},
        {[&] { return std::make_unique<AMGPrec<float, 3>>(S.AsConstView()); }, "AMG not implemented for this type"},
        {[&] { return std::make_unique<AMGPrec<float, 3>>(A, unknownSmoother); }, "AMG options: unknown smoother."},
        {[&] { return std::make_unique<AMGPrec<float, 3>>(A, noIterations); },
         "AMG options: the spectral-radius estimate needs at least one iteration."},
        {[&] { return std::make_unique<AMGPrec<float, 3>>(A, nanDamping); },
         "AMG options: the prolongator damping factor is not finite."},
    };
    const std::vector<float> b = RandomVector<float>(36, 8);
    for (const Case& c : cases) {
        test::AssertCapture asserts;
        const auto amg = c.make();
        // A refusal must give exactly one report, so the checks that follow it during construction
        // may not add others.
        ASSERT_EQ(asserts.Reports().size(), 1u) << c.message;
        EXPECT_EQ(asserts.Reports()[0].message, c.message);
        EXPECT_EQ(asserts.Reports()[0].expression, "false");
        EXPECT_TRUE(amg->Levels().empty());
        // The output starts at 5 and must equal b exactly: a refused object still works as a
        // preconditioner, namely as the identity.
        EXPECT_EQ(Apply<float>(*amg, b, 5.0f), b) << c.message;
        std::vector<float> part(36, 5.0f);
        ParallelWorkerInfo info;
        info.numWorkers = 2;
        // This call plays one of two workers and owns rows 12 to 23. It must copy those rows and
        // leave the others at 5. No barrier is set, since the identity needs no meeting point
        // between workers.
        info.rBegin = 12;
        info.rEnd = 24;
        amg->ConcurrentSolve(In<float>(b.data(), 36), Out<float>(part.data(), 36), info);
        for (int i = 0; i < 36; ++i) EXPECT_EQ(part[size_t(i)], i >= 12 && i < 24 ? b[size_t(i)] : 5.0f);
        // a refused object has nothing to refresh
        amg->Update(A);
        EXPECT_TRUE(amg->Levels().empty());
    }
}

TEST(AmgPrec, FrontBuildsAmgForBlockSparseAndFallsBackOnceOtherwise) {
    const BlockSparseMatrix<float, 3> A = test::amg::ClampedLattice<float>(3, 2, 2);
    // The front is tried with a view here and with the owning matrix below; both have to lead to
    // the multigrid preconditioner.
    const auto made = tavik::details::CreatePreconditioner<float, 3>(A.AsConstView(), PreconditionerType::AMG);
    EXPECT_EQ(made->GetType(), PreconditionerType::AMG);
    const auto fromOwning = tavik::details::CreatePreconditioner<float, 3>(A, PreconditionerType::AMG);
    EXPECT_EQ(fromOwning->GetType(), PreconditionerType::AMG);
    test::LogCapture log;
    test::AssertCapture asserts;
    const SparseMatrix<float> S = test::RandomCsr<float>(36, 36, {3}, 4);
    // Repeating the request shows that each call returns a usable object of type None, while the
    // warning appears only for the first one.
    for (int call = 0; call < 3; ++call) {
        const auto p = tavik::details::CreatePreconditioner<float, 3>(S.AsConstView(), PreconditionerType::AMG);
        EXPECT_EQ(p->GetType(), PreconditionerType::None);
    }
    EXPECT_TRUE(asserts.Reports().empty());
    EXPECT_EQ(log.Texts(LogChannel::Warning),
              std::vector<std::string>{"AMG not implemented for this type No preconditioner will be used.\n"});
}

// The coloured smoothers of two objects hold the same colouring and the same values.
void ExpectSameColoredRelaxations(const AMGPrec<float, 3>& a, const AMGPrec<float, 3>& b) {
    // The loop indexes both lists with the same l, so unequal sizes have to end the helper first.
    ASSERT_EQ(a.Relaxations().size(), b.Relaxations().size());
    for (size_t l = 0; l < a.Relaxations().size(); ++l) {
        const auto& p = std::get<1>(a.Relaxations()[l]);
        const auto& q = std::get<1>(b.Relaxations()[l]);
        // Passing both ends makes a difference in length count as a mismatch. The values are
        // compared exactly because both objects should have gone through the same arithmetic.
        const auto same = [](const auto& x, const auto& y) {
            return std::equal(x.begin(), x.end(), y.begin(), y.end());
        };
        EXPECT_TRUE(same(p.ColorOrder(), q.ColorOrder())) << l;
        EXPECT_TRUE(same(p.RelaxedDiagonal(), q.RelaxedDiagonal())) << l;
        EXPECT_TRUE(same(p.Lower()._v, q.Lower()._v)) << l;
        EXPECT_TRUE(same(p.Upper()._v, q.Upper()._v)) << l;
    }
}

void CheckUpdate(Smoother smoother) {
    // Both smoothers run through the same lines, so the trace adds the smoother's number to each
    // failure.
    SCOPED_TRACE(int(smoother));
    AMGOptions<float> options{};
    options.smoother = smoother;
    const BlockSparseMatrix<float, 3> A = test::amg::ClampedLattice<float>(30, 3, 2);
    AMGPrec<float, 3> amg(A, options);
    const AMGPrec<float, 3> built(A, options);
    ASSERT_GE(amg.Levels().size(), 2u);
    // Two vectors per level: index 2l holds the restricted matrix and 2l + 1 the coarse one, so
    // level 1 is found at 2 and 3. They are copies because Update writes new values into the
    // hierarchy.
    std::vector<std::vector<float>> before;
    for (const auto& level : amg.Levels()) {
        before.emplace_back(level.restrictedMatrix._v.begin(), level.restrictedMatrix._v.end());
        before.emplace_back(level.coarseMatrix._v.begin(), level.coarseMatrix._v.end());
    }
    const std::vector<float> factors(amg.RelaxationFactors().begin(), amg.RelaxationFactors().end());
    const std::vector<float> b = RandomVector<float>(A.Rows(), 9);
    const std::vector<float> x = Apply(amg, b);
    // Equal values in different storage, which lets the test tell a recomputed hierarchy from a
    // changed pointer to the finest matrix.
    const BlockSparseMatrix<float, 3> copy = A;
    amg.Update(copy);
    for (size_t l = 0; l < amg.Levels().size(); ++l) {
        const auto& level = amg.Levels()[l];
        EXPECT_TRUE(std::equal(level.restrictedMatrix._v.begin(), level.restrictedMatrix._v.end(), before[2 * l].begin()));
        EXPECT_TRUE(std::equal(level.coarseMatrix._v.begin(), level.coarseMatrix._v.end(), before[2 * l + 1].begin()));
    }
    EXPECT_EQ(std::vector<float>(amg.RelaxationFactors().begin(), amg.RelaxationFactors().end()), factors);
    // After an update the object reads the finest values straight from the caller's matrix. That
    // matrix therefore has to stay alive and in place for as long as the preconditioner is
    // applied.
    EXPECT_EQ(amg.FinestMatrix()._v.data(), copy._v.data());
    EXPECT_EQ(Apply(amg, b), x);
    if (smoother == Smoother::ColoredSSOR) ExpectSameColoredRelaxations(amg, built);

    // new values: everything as a fresh build from them
    BlockSparseMatrix<float, 3> changed = A;
    // The factors cycle through 1, 1.25 and 1.5. One common factor would cancel between the matrix
    // and the inverse of its diagonal blocks and leave the relaxation factors as they were; uneven
    // ones do not.
    for (size_t k = 0; k < changed._v.size(); ++k) changed._v[k] *= 1.0f + 0.25f * float(k % 3);
    // ValueIndex takes the position k of a block within row i and not its column, so the loop
    // first looks for the slot whose column is i. Adding 10 to that block's three diagonal entries
    // strengthens the diagonal after the uneven scaling.
    for (int i = 0; i < changed.BlockRows(); ++i)
        for (int k = 0; k < changed._ptr[i + 1] - changed._ptr[i]; ++k)
            if (changed._idx[changed._ptr[i] + k] == i)
                for (int r = 0; r < 3; ++r) changed._v[changed.ValueIndex(i, k, r, r)] += 10.0f;
    amg.Update(changed);
    const AMGPrec<float, 3> fresh(changed, options);
    for (size_t l = 0; l < amg.Levels().size(); ++l)
        EXPECT_TRUE(std::equal(amg.Levels()[l].coarseMatrix._v.begin(), amg.Levels()[l].coarseMatrix._v.end(),
                               fresh.Levels()[l].coarseMatrix._v.begin()));
    EXPECT_EQ(std::vector<float>(amg.RelaxationFactors().begin(), amg.RelaxationFactors().end()),
              std::vector<float>(fresh.RelaxationFactors().begin(), fresh.RelaxationFactors().end()));
    // Exact equality: refreshing an existing hierarchy must lead to the same numbers as building a
    // new one.
    EXPECT_EQ(Apply(amg, b), Apply(fresh, b));
    if (smoother == Smoother::ColoredSSOR) ExpectSameColoredRelaxations(amg, fresh);

    // another pattern is refused and changes nothing
    test::AssertCapture asserts;
    // A smaller lattice has a different block pattern. The temporary may go away after the call,
    // since a refused update keeps the matrix used before it.
    amg.Update(test::amg::ClampedLattice<float>(3, 2, 2));
    EXPECT_EQ(asserts.Messages(),
              std::vector<std::string>{"AMG update requires the block pattern the hierarchy was built from."});
    EXPECT_EQ(Apply(amg, b), Apply(fresh, b));
}

TEST(AmgPrec, UpdateReproducesAndFollowsNewValues) {
    CheckUpdate(Smoother::Jacobi);
    CheckUpdate(Smoother::ColoredSSOR);
}

TEST(AmgPrec, FailedEstimateKeepsTheFactorItHad) {
    const BlockSparseMatrix<float, 3> A = test::amg::ClampedLattice<float>(7, 5, 4);
    AMGPrec<float, 3> amg(A);
    const std::vector<float> factors(amg.RelaxationFactors().begin(), amg.RelaxationFactors().end());
    // None of the factors may equal the fallback 2/3, otherwise the test could not tell a factor
    // that was kept from one that was reset.
    for (float w : factors) EXPECT_NE(w, 2.0f / 3.0f);
    // negated values: every grid's r^T z is negative from the start
    BlockSparseMatrix<float, 3> negated = A;
    for (float& v : negated._v) v = -v;
    test::LogCapture log;
    amg.Update(negated);
    EXPECT_EQ(std::vector<float>(amg.RelaxationFactors().begin(), amg.RelaxationFactors().end()), factors);
    const std::vector<std::string> warnings = log.Texts(LogChannel::Warning);
    // Each grid warns twice, once from the failed estimate and once for skipping the factor. The
    // size is asserted because the next lines index the vector.
    ASSERT_EQ(warnings.size(), 2 * factors.size());
    EXPECT_EQ(warnings[0], "Could not estimate the largest eigenvalue when building AMG (non-positive initial r^T z).\n");
    EXPECT_EQ(warnings[1], "AMG auto relaxation factor skipped at level 0: Spectral-radius estimate was not positive "
                           "and finite. Using the current relaxation factor for that level.\n");
    // built from such values, every grid keeps 2/3; a safety factor of 0 gives no finite factor
    const AMGPrec<float, 3> fresh(negated);
    for (float w : fresh.RelaxationFactors()) EXPECT_EQ(w, 2.0f / 3.0f);
    AMGOptions<float> zeroSafety{};
    // The automatic factor is divided by the safety factor, so 0 gives no finite result even
    // though the estimate itself succeeds.
    zeroSafety.spectralRadiusSafetyFactor = 0.0f;
    test::LogCapture zeroLog;
    const AMGPrec<float, 3> unsafe(A, zeroSafety);
    for (float w : unsafe.RelaxationFactors()) EXPECT_EQ(w, 2.0f / 3.0f);
    EXPECT_EQ(zeroLog.Texts(LogChannel::Warning)[0],
              "AMG auto relaxation factor skipped at level 0: Computed relaxation factor was not positive and finite. "
              "Using the current relaxation factor for that level.\n");
}

// PCG iterations to a relative residual of 1e-6 on the lattice with preconditioner p.
int PcgIterations(const BlockSparseMatrix<float, 3>& A, const Preconditioner<float>& p) {
    const int n = A.Rows();
    // Starting from x = 0 makes the initial residual equal to b, so the relative tolerance is
    // measured against b.
    std::vector<float> b(size_t(n), 1.0f), x(size_t(n), 0.0f);
    const Matrix<const float, -1, 1, Direction::ColMajor, Ownership::View, 0> bv(b.data(), n);
    Matrix<float, -1, 1, Direction::ColMajor, Ownership::View, 0> xv(x.data(), n);
    StatusResidualL2<UsualDot, float> criterion{};
    // An absolute tolerance of zero leaves the relative one to decide convergence, which keeps the
    // iteration counts of different preconditioners comparable.
    criterion.absTol = 0.0f;
    criterion.relTol = 1e-6f;
    criterion.relDivTol = 1e10f;
    const LinearSolverStatus status = PCG(A.AsConstView(), bv, xv, tavik::details::PrecApplyer<float>{&p}, 2000,
                                          criterion, false, VerbosityLevel::Warning, true, UsualDot{},
                                          TavikMatrixFactory<const float, false>());
    // A count from a run that did not converge would mean nothing in the comparisons, so this
    // fails the test while still returning the number.
    EXPECT_TRUE(status.converged);
    return status.iterations;
}

TEST(AmgPrec, PcgOnAnElasticLatticeNeedsFarFewerIterationsThanBlockJacobi) {
    AMGOptions<float> colored{};
    colored.smoother = Smoother::ColoredSSOR;
    // Two sizes, so that the advantage over block Jacobi has to hold on the larger lattice too.
    for (int size : {8, 14}) {
        const BlockSparseMatrix<float, 3> A = test::amg::ClampedLattice<float>(size, size, size);
        const AMGPrec<float, 3> amg(A);
        const AMGPrec<float, 3> amgColored(A, colored);
        // Unlike the multigrid objects, this one is default-constructed and gets its matrix
        // through Update, which has to come before the first solve.
        BlockJacobiPrec<float, 3> jacobi;
        jacobi.Update(A);
        const int withAmg = PcgIterations(A, amg);
        const int withColored = PcgIterations(A, amgColored);
        const int withJacobi = PcgIterations(A, jacobi);
        std::printf("lattice %d^3 (%d unknowns, %zu levels): PCG iterations AMG %d, AMG with coloured SSOR %d, "
                    "block Jacobi %d\n",
                    size, A.Rows(), amg.Levels().size(), withAmg, withColored, withJacobi);
        // Multigrid must need less than a third of the iterations: with 10 of its own, block
        // Jacobi would have to take at least 31.
        EXPECT_LT(3 * withAmg, withJacobi);
        // a symmetric Gauss-Seidel sweep smooths at least as well as a damped block-Jacobi one
        EXPECT_LE(withColored, withAmg);
    }
}

}  // namespace amg_prec_test
}  // namespace tavik::krylov
