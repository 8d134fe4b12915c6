// The sparse L D L^T front: factor and solve of random SPD and indefinite matrices for block
// sizes 1 (compressed rows), 3 and 4, and its refusals with their exact texts.
#include "linear_algebra/multifrontal_test_support.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/krylov/sparse_ldlt.h>

#include <cstring>

namespace tavik::test {
namespace sparse_ldlt_test {

// Shared by the singular and the missing-diagonal test, which both end in a refused solve.
constexpr const char* kSolveFailure = "Factorization error prevents to compute the solution.\n";

using Vector = Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;

// The float arrays of a block matrix and its views.
struct FloatMatrix {
    // m has to be declared before values: members are initialized in declaration order, and values
    // is narrowed to float from the m that data was moved into.
    BlockMatrixData m;
    std::vector<float> values;
    explicit FloatMatrix(BlockMatrixData data) : m(std::move(data)), values(m.values.begin(), m.values.end()) {}
    template <int B>
    BlockSparseMatrixView<const float, B> Blocks() const {
        // The view points into the vectors of this object and copies nothing, so the FloatMatrix
        // must outlive it. B has to be the block size the data was made with.
        return BlockSparseMatrixView<const float, B>(m.blockRows, details::SpanCI<const int>(m.offsets.data(), int(m.offsets.size())),
                                                     details::SpanCI<const int>(m.columns.data(), int(m.columns.size())),
                                                     details::SpanCI<const float>(values.data(), int(values.size())));
    }
    // Passes the block structure on as scalar rows, which is right only for block size 1.
    SparseMatrixView<const float> Rows() const {
        return SparseMatrixView<const float>(m.blockRows, details::SpanCI<const int>(m.offsets.data(), int(m.offsets.size())),
                                             details::SpanCI<const int>(m.columns.data(), int(m.columns.size())),
                                             details::SpanCI<const float>(values.data(), int(values.size())));
    }
};

template <int B>
std::unique_ptr<krylov::SparseLDLt<float, B, int>> Make(const FloatMatrix& A, int& status) {
    // Block size 1 takes the compressed-row view and the others the block view. The choice is made
    // at compile time because the constructors accept different types.
    if constexpr (B == 1) return std::make_unique<krylov::SparseLDLt<float, 1, int>>(A.Rows(), status);
    else return std::make_unique<krylov::SparseLDLt<float, B, int>>(A.template Blocks<B>(), status);
}

template <int B>
int Refactor(krylov::SparseLDLt<float, B, int>& ldlt, const FloatMatrix& A) {
    if constexpr (B == 1) return ldlt.Refactor(A.Rows());
    else return ldlt.Refactor(A.template Blocks<B>());
}

template <int B>
void CheckSolves() {
    struct Case {
        int n;
        double density;
        double chain;
        Definiteness kind;
        uint32_t seed;
    };
    // The first two cases fix the block rows at 40, so the scalar size grows with B: 40, 120, 160.
    // The last two keep about 300 scalar rows, as 300, 100 or 75 blocks.
    for (const Case c : {Case{40, 0.05, 0.8, Definiteness::Positive, 21}, Case{40, 0.05, 0.8, Definiteness::Indefinite, 22},
                         Case{300 / B, 0.02, 0.6, Definiteness::Positive, 23},
                         Case{300 / B, 0.02, 0.6, Definiteness::Indefinite, 24}}) {
        SCOPED_TRACE(testing::Message() << "B " << B << " seed " << c.seed);
        const FloatMatrix A(RandomBlockMatrix(c.n, B, c.density, c.seed, c.kind, c.chain));
        // Starts at a value other than 0, so the check below fails if the constructor never sets
        // it.
        int status = -99;
        const auto ldlt = Make<B>(A, status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(ldlt->Rows(), B * c.n);
        // The round trip through float gives the matrix the solver really received, so the
        // residual does not include the rounding of the input.
        const Eigen::MatrixXd dense = ToEigenDense(A.m).cast<float>().cast<double>();
        std::vector<float> x(static_cast<size_t>(B) * c.n);
        for (size_t i = 0; i < x.size(); ++i) x[i] = float(std::sin(0.3 * double(i)) + 0.5);
        // The solve overwrites x, so the right-hand side is copied out first.
        const Eigen::VectorXd b = Eigen::Map<const Eigen::VectorXf>(x.data(), Eigen::Index(x.size())).cast<double>();
        Vector view(x.data(), int(x.size()));
        EXPECT_EQ(ldlt->LeftSolveInPlace(view), 0);
        const Eigen::VectorXd u = Eigen::Map<const Eigen::VectorXf>(x.data(), Eigen::Index(x.size())).cast<double>();
        // float factor and solve of a well-conditioned, dominant matrix
        EXPECT_LE((dense * u - b).norm(), 1e-5 * b.norm());

        // the caller's scratch gives the same bits whatever it held before
        std::vector<float> y(b.size()), scratch(ldlt->SolveScratchSize(), 7.0f);
        // b was widened from float, so narrowing it back restores the same bits.
        for (size_t i = 0; i < y.size(); ++i) y[i] = float(b[Eigen::Index(i)]);
        Vector yView(y.data(), int(y.size()));
        EXPECT_EQ(ldlt->LeftSolveInPlace(yView, Span<float>(scratch.data(), scratch.size())), 0);
        EXPECT_EQ(y, x);

        // refactored in the room its first factorization left, other values factor to the bits of a fresh front
        FloatMatrix scaled(A.m);
        // Scaling changes the values but not the pattern, so the existing analysis and storage
        // still fit.
        for (float& v : scaled.values) v *= 1.5f;
        ASSERT_EQ(Refactor<B>(*ldlt, scaled), 0);
        const auto fresh = Make<B>(scaled, status);
        ASSERT_EQ(status, 0);
        // This must be fatal: memcmp below reads as many bytes as ldlt's factor has, and a smaller
        // fresh factor would be overrun.
        ASSERT_EQ(ldlt->Factor()->size, fresh->Factor()->size);
        // Compares bytes rather than floats, so even +0 against -0 would count as a difference.
        EXPECT_EQ(std::memcmp(ldlt->Factor()->data.get(), fresh->Factor()->data.get(),
                              ldlt->Factor()->size * sizeof(float)),
                  0);
    }
}

TEST(SparseLDLt, SolvesRandomSymmetricMatrices) {
    CheckSolves<1>();
    CheckSolves<3>();
    CheckSolves<4>();
}

TEST(SparseLDLt, EmptyMatrixSolvesNothing) {
    // Zero block rows still have to give status 0, an existing tree without supernodes and a
    // factor of size 0.
    const FloatMatrix A(RandomBlockMatrix(0, 3, 0.0, 1));
    int status = -1;
    const krylov::SparseLDLt<float, 3, int> ldlt(A.Blocks<3>(), status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ldlt.Rows(), 0);
    EXPECT_EQ(ldlt.Tree()->NumSupernodes(), 0);
    EXPECT_EQ(ldlt.Factor()->size, 0u);
    Vector empty(nullptr, 0);
    EXPECT_EQ(ldlt.LeftSolveInPlace(empty), 0);
}

// A singular matrix factors with a non-zero status and its solve is refused, x untouched.
TEST(SparseLDLt, SingularMatrixRefusesToSolve) {
    BlockMatrixData m = RandomBlockMatrix(10, 1, 0.0, 3, Definiteness::Positive, 1.0);
    // rows 4 and 5 of the chain made equal: [[1, 1], [1, 1]] with no other links
    for (int r : {3, 4, 5, 6})
        for (int k = m.offsets[r]; k < m.offsets[r + 1]; ++k) m.values[k] = 0;
    // Eliminating row 4 with pivot 1 leaves 1 - 1 * 1 = 0 as the pivot of row 5, exactly and
    // without rounding.
    for (int r : {4, 5})
        for (int k = m.offsets[r]; k < m.offsets[r + 1]; ++k)
            if (m.columns[k] == 4 || m.columns[k] == 5) m.values[k] = 1;
    // Rows 3 and 6 were cleared above as well and get a non-zero diagonal back, so they do not
    // become zero rows themselves.
    for (int r : {3, 6})
        for (int k = m.offsets[r]; k < m.offsets[r + 1]; ++k)
            if (m.columns[k] == r) m.values[k] = 2;
    const FloatMatrix A(m);
    LogCapture log;
    int status = 0;
    const krylov::SparseLDLt<float, 1, int> ldlt(A.Rows(), status);
    // A singular matrix reports a positive status, while the missing diagonal block further down
    // reports a negative one.
    EXPECT_GT(status, 0);
    std::vector<float> x(10, 1.0f);
    Vector view(x.data(), 10);
    EXPECT_NE(ldlt.LeftSolveInPlace(view), 0);
    EXPECT_EQ(x, std::vector<float>(10, 1.0f));
    EXPECT_EQ(log.Texts(LogChannel::Error), std::vector<std::string>{kSolveFailure});
}

// A vector of another length, or a scratch too short for the solve: refused, x untouched.
TEST(SparseLDLt, WrongLengthIsRefused) {
    const FloatMatrix A(RandomBlockMatrix(5, 3, 0.3, 4));
    int status = -1;
    const krylov::SparseLDLt<float, 3, int> ldlt(A.Blocks<3>(), status);
    ASSERT_EQ(status, 0);
    // 5 block rows of 3 are 15 scalar rows, and the solve needs two scratch scalars for each.
    ASSERT_EQ(ldlt.SolveScratchSize(), 30u);
    struct Case {
        int rows;
        size_t scratch;
        const char* error;
    };
    // Each case breaks one condition: the first has a wrong length with enough scratch, the others
    // the right length with a scratch that is one scalar short or empty.
    for (const Case c : {Case{14, 30, "Sparse LDLt: the vector has 14 entries, the factored matrix 15 rows.\n"},
                         Case{15, 29, "Sparse LDLt: the solve's scratch has 29 scalars, it needs 30.\n"},
                         Case{15, 0, "Sparse LDLt: the solve's scratch has 0 scalars, it needs 30.\n"}}) {
        SCOPED_TRACE(c.error);
        LogCapture log;
        std::vector<float> x(size_t(c.rows), 1.0f), scratch(c.scratch);
        Vector view(x.data(), c.rows);
        EXPECT_NE(ldlt.LeftSolveInPlace(view, Span<float>(scratch.data(), scratch.size())), 0);
        EXPECT_EQ(x, std::vector<float>(size_t(c.rows), 1.0f));
        EXPECT_EQ(log.Texts(LogChannel::Error), std::vector<std::string>{c.error});
    }
}

TEST(SparseLDLt, MissingDiagonalBlockIsRefused) {
    BlockMatrixData m = RandomBlockMatrix(4, 4, 0.0, 5, Definiteness::Positive, 1.0);
    // block row 2 loses its diagonal block (its other blocks stay, both triangles)
    const int begin = m.offsets[2];
    int k = begin;
    while (m.columns[k] != 2) ++k;
    m.columns.erase(m.columns.begin() + k);
    // Removes all values of block row 2, not only the diagonal block. It has to come before the
    // offsets change, because m.offsets[3] must still be the old end of the row.
    m.values.erase(m.values.begin() + ptrdiff_t(begin) * 16, m.values.begin() + ptrdiff_t(m.offsets[3]) * 16);
    // The row ends after the removed block move back by one; offsets[2], the start of row 2,
    // stays.
    for (int r = 3; r < 5; ++r) --m.offsets[r];
    // Uses the shortened offsets and so refills one block less than was erased: if the row held
    // three blocks, 48 scalars went and 32 return, each 0.5.
    m.values.insert(m.values.begin() + ptrdiff_t(begin) * 16, size_t(m.offsets[3] - begin) * 16, 0.5);
    const FloatMatrix A(m);
    LogCapture log;
    int status = 0;
    const krylov::SparseLDLt<float, 4, int> ldlt(A.Blocks<4>(), status);
    EXPECT_LT(status, 0);
    // A refused matrix leaves no tree behind, unlike the empty matrix, which has one with no
    // supernodes.
    EXPECT_EQ(ldlt.Tree(), nullptr);
    std::vector<float> x(16, 2.0f);
    Vector view(x.data(), 16);
    EXPECT_NE(ldlt.LeftSolveInPlace(view), 0);
    EXPECT_EQ(x, std::vector<float>(16, 2.0f));
    // The constructor logs the first text and the refused solve the second, so one capture has to
    // span both calls.
    EXPECT_EQ(log.Texts(LogChannel::Error),
              (std::vector<std::string>{"Sparse LDLt: block row 2 stores no diagonal block.\n", kSolveFailure}));
}

}  // namespace sparse_ldlt_test
}  // namespace tavik::test
