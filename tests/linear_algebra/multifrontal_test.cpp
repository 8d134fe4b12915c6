// The multifrontal factorization and solve of every instance (block size, scalar, panel width)
// against a dense solve in double: random SPD and indefinite (diagonally dominant, so no pivoting
// is needed) block matrices whose trees have many small supernodes or a few wide ones.
#include "linear_algebra/multifrontal_test_support.h"

#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/multifrontal.h>

#include <numeric>

namespace tavik::test {
namespace multifrontal_test {

template <int B_, typename Scalar_, int W_>
struct Member {
    static constexpr int B = B_;
    using Scalar = Scalar_;
    static constexpr int W = W_;
};

template <typename T>
class MultifrontalTest : public testing::Test {};
using Members = testing::Types<Member<1, float, 96>, Member<3, float, 96>, Member<4, float, 96>, Member<3, float, 6>,
                               Member<1, double, 96>, Member<2, double, 96>, Member<3, double, 96>,
                               Member<4, double, 96>, Member<1, double, 6>, Member<3, double, 6>>;
TYPED_TEST_SUITE(MultifrontalTest, Members);

// Analyses, factors (root by root) and solves A x = b; returns x and the pivot failures.
template <typename M>
std::pair<Eigen::VectorXd, int> FactorAndSolve(const BlockMatrixData& m, const Eigen::VectorXd& b) {
    using Scalar = typename M::Scalar;
    constexpr int B = M::B, W = M::W;
    const int n = m.blockRows;
    std::vector<int> permutation(static_cast<size_t>(n)), inverse(static_cast<size_t>(n));
    std::iota(permutation.begin(), permutation.end(), 0);
    std::iota(inverse.begin(), inverse.end(), 0);
    const BlockPattern pattern = m.Pattern();
    const SymbolicEliminationTree tree(pattern, Span<int>(permutation), Span<int>(inverse));
    const FrontalOrganizer organizer(tree, W, B);
    LMatrix<Scalar, W> L;
    L.shape = LShape<W>(tree, B);
    L.size = L.shape.infos.back().offset;
    // garbage in the factor: every block must be written before it is read
    L.data.reset(new Scalar[L.size]);
    std::fill(L.data.get(), L.data.get() + L.size, Scalar(7));
    const AssemblyHelper assembly(pattern, Graph<const int, const uint64_t, Span>(tree.supernodeRows),
                                  Span<const int>(tree.columnStarts), Span<const int>(permutation), Span<const int>(inverse));
    const std::vector<Scalar> values(m.values.begin(), m.values.end());
    const MultifrontalMatrix<Scalar, B> A(n, details::SpanCI<const int>(m.offsets.data(), int(m.offsets.size())),
                                          details::SpanCI<const int>(m.columns.data(), int(m.columns.size())),
                                          details::SpanCI<const Scalar>(values.data(), int(values.size())));
    int bad = 0;
    FactorRoom<Scalar, W> room;
    for (int root : tree.children.NodeTargets(tree.NumSupernodes()))
        bad += FactorSubtree<B>(tree, organizer, L, A, assembly, root, Span<Scalar>(), room);
    std::vector<Scalar> x(b.data(), b.data() + b.size());
    std::vector<Scalar> scratch(2 * x.size());
    MultiFrontalSolveInPlace<B>(tree, organizer, L, Span<const int>(permutation),
                                MultifrontalVector<Scalar>(x.data(), int(x.size())), Span<Scalar>(scratch));
    Eigen::VectorXd result(b.size());
    for (int i = 0; i < b.size(); ++i) result(i) = double(x[i]);
    return {result, bad};
}

struct SolveCase {
    int n;
    double density;
    double chain;
    Definiteness kind;
    uint32_t seed;
};

TYPED_TEST(MultifrontalTest, SolvesLikeADenseSolve) {
    using M = TypeParam;
    // float: about cond x eps x growth for these dominant matrices; double far below
    const double tolerance = std::is_same_v<typename M::Scalar, float> ? 1e-5 : 1e-12;
    const std::vector<SolveCase> cases = {
        {1, 0.0, 0.0, Definiteness::Positive, 1},      {7, 0.0, 0.0, Definiteness::Indefinite, 2},
        {30, 0.05, 0.7, Definiteness::Positive, 3},    {30, 0.05, 0.7, Definiteness::Indefinite, 4},
        {120, 0.01, 0.9, Definiteness::Positive, 5},   {120, 0.01, 0.9, Definiteness::Indefinite, 6},
        {90, 0.25, 0.0, Definiteness::Positive, 7},    {90, 0.25, 0.0, Definiteness::Indefinite, 8},
        {260 / M::B, 0.04, 0.5, Definiteness::Indefinite, 9},
    };
    for (const SolveCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "n " << c.n << " seed " << c.seed);
        const BlockMatrixData m = RandomBlockMatrix(c.n, M::B, c.density, c.seed, c.kind, c.chain);
        const Eigen::MatrixXd A = ToEigenDense(m).cast<typename M::Scalar>().template cast<double>();
        const Eigen::VectorXd b = Eigen::VectorXd::LinSpaced(A.rows(), -1.0, 2.0).cast<typename M::Scalar>().template cast<double>();
        const auto [x, bad] = FactorAndSolve<M>(m, b);
        EXPECT_EQ(bad, 0);
        EXPECT_LE((A * x - b).norm(), tolerance * b.norm());
    }
}

// A zero pivot is counted, negative ones are not.
TYPED_TEST(MultifrontalTest, CountsZeroPivots) {
    using M = TypeParam;
    BlockMatrixData m = RandomBlockMatrix(20, M::B, 0.1, 11, Definiteness::Indefinite, 0.8);
    // the first scalar row and column of block 0 become zero
    for (int k = 0; k < m.offsets[1]; ++k)
        for (int c = 0; c < M::B; ++c) m.values[m.Index(0, k, 0, c)] = 0;
    for (int i = 0; i < m.blockRows; ++i)
        for (int k = m.offsets[i]; k < m.offsets[i + 1]; ++k)
            if (m.columns[k] == 0)
                for (int a = 0; a < M::B; ++a) m.values[m.Index(i, k - m.offsets[i], a, 0)] = 0;
    const auto [x, bad] = FactorAndSolve<M>(m, Eigen::VectorXd::Ones(20 * M::B));
    EXPECT_GE(bad, 1);
}

}  // namespace multifrontal_test
}  // namespace tavik::test
