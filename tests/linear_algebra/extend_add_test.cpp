// Extend-add of a child's update matrix into its parent: expanded in place over the child's
// storage (the front stack), it equals the same expansion into separate storage and a dense
// scatter of the child; adding into an existing parent adds the same scatter.
#include "linear_algebra/multifrontal_test_support.h"

#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/extend_add_inl.h>

namespace tavik::test {
namespace extend_add_test {

template <int B, typename Scalar, int W>
struct Shape {
    int m;  // child order in blocks
    int K;  // parent pivot block columns
    int n;  // parent front order in blocks
    uint32_t seed;
};

// The block-lower part of a stair block or front, read into a dense matrix (zero elsewhere).
template <int B, typename Scalar, int W>
Eigen::MatrixXd ReadFront(const Front<W, true>& f) {
    Eigen::MatrixXd M = Eigen::MatrixXd::Zero(int(f.dim), int(f.dim));
    for (const FrontColumn<Scalar> column : BlockColumns<Scalar, B>(f))
        for (int s = 0; s < B; ++s)
            for (int r = 0; r < column.length; ++r)
                M(column.index * B + r, column.index * B + s) = double(column.data[s * column.leadingDimension + r]);
    return M;
}

template <int B, typename Scalar, int W>
Eigen::MatrixXd ReadStair(const StairMatrixView<Scalar, W>& view) {
    Eigen::MatrixXd M = Eigen::MatrixXd::Zero(int(view.rows), int(view.cols));
    for (int p = 0; p < int(view.cols) / B; ++p) {
        const FrontColumn<Scalar> column = details::multifrontal::StairColumn(view, p * B);
        for (int s = 0; s < B; ++s)
            for (int r = 0; r < column.length; ++r) M(p * B + r, p * B + s) = double(column.data[s * column.leadingDimension + r]);
    }
    return M;
}

template <int B, typename Scalar, int W>
void Check(const Shape<B, Scalar, W>& shape) {
    SCOPED_TRACE(testing::Message() << "B " << B << " W " << W << " m " << shape.m << " K " << shape.K << " n " << shape.n);
    std::mt19937 rng(shape.seed);
    // child positions: m distinct parent positions in increasing order
    std::vector<int> all(size_t(shape.K + shape.n));
    std::iota(all.begin(), all.end(), 0);
    std::shuffle(all.begin(), all.end(), rng);
    std::vector<int> positions(all.begin(), all.begin() + shape.m);
    std::sort(positions.begin(), positions.end());
    GraphBuilder<IndexRange, int> builder(1, shape.m);
    FrontalOrganizer::AppendRuns(Span<const int>(positions), builder);
    const Graph<IndexRange, int, DynamicArray> runs(std::move(builder));
    const Span<const IndexRange> ranges = runs.NodeTargets(0);

    const uint64_t mc = uint64_t(shape.m) * B, np = uint64_t(shape.n) * B, K = uint64_t(shape.K) * B;
    const uint64_t childSize = FrontalOrganizer::UpdateSize(mc, W), parentSize = FrontalOrganizer::UpdateSize(np, W);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<Scalar> childValues(childSize);
    for (Scalar& v : childValues) v = Scalar(u(rng));
    std::vector<Scalar> lBlock(LShape<W>::StoredSize(K + np, K) + 1);
    const StairMatrixView<Scalar, W> parentL{lBlock.data(), K + np, K, std::min<uint64_t>(K, W)};

    // in place: one buffer, the parent ending where the child ends
    const uint64_t bufferSize = std::max(childSize, parentSize) + 1;
    std::vector<Scalar> buffer(bufferSize, Scalar(9));
    Scalar* end = buffer.data() + bufferSize - 1;
    std::copy(childValues.begin(), childValues.end(), end - childSize);
    Front<W, true> child = Front<W, true>::Below(end, mc);
    const Eigen::MatrixXd C = ReadFront<B, Scalar>(child);
    Front<W, true> parent = Front<W, true>::Below(end, np);
    std::fill(lBlock.begin(), lBlock.end(), Scalar(4));
    ExpandIntoParent<B>(child, parentL, parent, ranges);
    const Eigen::MatrixXd inPlaceL = ReadStair<B>(parentL);
    const Eigen::MatrixXd inPlaceFront = ReadFront<B, Scalar>(parent);
    EXPECT_EQ(buffer.back(), Scalar(9));
    EXPECT_EQ(lBlock.back(), Scalar(4));

    // into separate storage
    std::vector<Scalar> childCopy(childValues), separate(parentSize + 1, Scalar(8));
    Front<W, true> child2 = Front<W, true>::Below(childCopy.data() + childSize, mc);
    Front<W, true> parent2 = Front<W, true>::Below(separate.data() + parentSize, np);
    std::fill(lBlock.begin(), lBlock.end(), Scalar(4));
    ExpandIntoParent<B>(child2, parentL, parent2, ranges);
    EXPECT_EQ(ReadStair<B>(parentL), inPlaceL);
    EXPECT_EQ((ReadFront<B, Scalar>(parent2)), inPlaceFront);

    // a dense scatter of the child's block-lower part
    Eigen::MatrixXd P = Eigen::MatrixXd::Zero(int(K + np), int(K + np));
    for (int h = 0; h < shape.m; ++h)
        for (int i = h; i < shape.m; ++i)
            P.block<B, B>(positions[i] * B, positions[h] * B) = C.block<B, B>(i * B, h * B);
    Eigen::MatrixXd expectedL = P.leftCols(int(K));
    for (int p = 0; p < shape.K; ++p) expectedL.block(0, p * B, p * B, B).setZero();
    EXPECT_EQ(inPlaceL, expectedL);
    EXPECT_EQ(inPlaceFront, P.bottomRightCorner(int(np), int(np)));

    // adding into an existing parent adds the same scatter; the child is left as it was
    std::vector<Scalar> childAgain(childValues);
    Front<W, true> child3 = Front<W, true>::Below(childAgain.data() + childSize, mc);
    const Eigen::MatrixXd beforeL = ReadStair<B>(parentL);
    const Eigen::MatrixXd beforeFront = ReadFront<B, Scalar>(parent2);
    AssembleIntoParent<B>(child3, parentL, parent2, ranges);
    EXPECT_TRUE(ReadStair<B>(parentL).isApprox(beforeL + expectedL, 1e-6));
    EXPECT_TRUE((ReadFront<B, Scalar>(parent2).isApprox(beforeFront + P.bottomRightCorner(int(np), int(np)), 1e-6)));
    EXPECT_EQ(childAgain, childValues);
}

TEST(ExtendAdd, InPlaceEqualsCopyAndScatter) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        Check(Shape<1, float, 96>{150, 20, 180, seed});
        Check(Shape<1, float, 96>{100, 0, 120, seed});
        Check(Shape<1, float, 96>{40, 30, 45, seed});
        Check(Shape<3, double, 6>{17, 4, 20, seed});
        Check(Shape<3, float, 6>{9, 3, 10, seed});
        Check(Shape<4, double, 96>{40, 5, 50, seed});
        Check(Shape<2, double, 96>{60, 10, 61, seed});
        Check(Shape<1, double, 6>{30, 2, 31, seed});
    }
}

// Trailing positions mapping one to one onto the parent's trailing positions: the parent reads
// back as a full copy although the early stop leaves the shared tail where it is.
TEST(ExtendAdd, SharedTailStopsEarly) {
    Check(Shape<1, float, 96>{100, 0, 100, 9});
    Check(Shape<3, double, 6>{12, 0, 12, 9});
}

}  // namespace extend_add_test
}  // namespace tavik::test
