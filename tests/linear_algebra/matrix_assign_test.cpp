/*
 * Runs details::Assign on small matrices and compares each result with a plain element-by-element
 * calculation. The destination's type carries the operation, the source is an accessor or a tree
 * of scaled and binary nodes over accessors, and the two sizes come as IntOrEmpty, with a run-time
 * value for -1 and none for a fixed size. Comparisons are exact, because the rounding of a result
 * is what tells a fused operation from an unfused one and a SIMD block from a single element.
 * Padding between the lines of a destination is checked separately for stray writes.
 */
#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/matrix_assign.h>

#include <cmath>
#include <utility>
#include <vector>

#include "linear_algebra/matrix_test_support.h"

namespace tavik {
namespace matrix_assign_test {

using details::Accessor;
using details::DestinationAccessor;
using details::DestOp;
using details::IntOrEmpty;
using test::Direction;
using test::Ownership;

// Lets a call name only the operation while the accessor type is deduced from the argument.
template <DestOp Op, typename Acc>
DestinationAccessor<Op, Acc> To(const Acc& a) {
    return DestinationAccessor<Op, Acc>(a);
}

// d (op)= v as the four destination operations define it.
template <typename T>
T Expected(DestOp op, T d, T v) {
    // The default stands for StoreNegated, the one operation without a case of its own, and gives
    // every path a return value.
    switch (op) {
        case DestOp::Add: return d + v;
        case DestOp::Store: return v;
        case DestOp::Subtract: return d - v;
        default: return -v;
    }
}

template <DestOp Op, typename T>
void CheckOperation(int rows, int cols) {
    SCOPED_TRACE(testing::Message() << "op " << int(Op) << ", " << rows << " x " << cols);
    // d0 keeps the destination's starting values; Assign overwrites dest, and Add and Subtract can
    // only be checked against what was there before.
    const auto d0 = test::Random<T>(rows, cols, 1);
    const auto s = test::Random<T>(rows, cols, 2);
    // column-major destination with a leading dimension of its own, column-major source
    test::Backing<T> backing(rows, cols, rows + 2, Direction::ColMajor);
    // With 13 rows the columns start 15 elements apart, which leaves two padding elements after
    // each column. The source is packed at 13, so the two sides advance by different strides.
    const Accessor<T, 1, -1> dest(backing.values.data(), rows + 2);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) dest(i, j) = d0(i, j);
    details::Assign<T>(To<Op>(dest), Accessor<const T, 1, -1>(s.data(), rows), IntOrEmpty<-1>(rows),
                       IntOrEmpty<-1>(cols));
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) EXPECT_EQ(dest(i, j), Expected(Op, d0(i, j), s(i, j))) << i << "," << j;
    // A block store that runs past the end of a column can leave every element right, so the
    // padding needs its own check.
    EXPECT_EQ(backing.TouchedGaps(), 0);
}

TEST(Assign, FourDestinationOperations) {
    // For float the lengths cover the ways a column can split: 13 is 8 + 4 + 1, 7 is 4 + 3
    // singles, 3 is singles only and 16 is two full blocks.
    for (const auto& [rows, cols] : {std::pair{13, 3}, std::pair{7, 2}, std::pair{3, 4}, std::pair{16, 1}}) {
        CheckOperation<DestOp::Add, float>(rows, cols);
        CheckOperation<DestOp::Store, float>(rows, cols);
        CheckOperation<DestOp::Subtract, float>(rows, cols);
        CheckOperation<DestOp::StoreNegated, float>(rows, cols);
        CheckOperation<DestOp::Add, double>(rows, cols);
        CheckOperation<DestOp::Store, double>(rows, cols);
        CheckOperation<DestOp::Subtract, double>(rows, cols);
        CheckOperation<DestOp::StoreNegated, double>(rows, cols);
    }
}

// A double factor over float elements shows which positions went through SIMD blocks (factor
// rounded to float) and which were single elements (product in double, then rounded).
TEST(Assign, BlockAndTailPositionsOfFloatLines) {
    // In each row of the table, blocked is the largest multiple of 4 that fits into the length: 13
    // gives 12, 7 gives 4 and 3 gives 0.
    const struct {
        int length;
        int blocked;  // positions 0 .. blocked - 1 are in 8- or 4-lane blocks
    } lines[] = {{13, 12}, {7, 4}, {3, 0}, {16, 16}, {12, 12}, {4, 4}, {1, 0}};
    const double factor = 0.1;
    for (const auto& line : lines) {
        SCOPED_TRACE(line.length);
        for (const Direction dir : {Direction::ColMajor, Direction::RowMajor}) {
            const int lines = 3;
            // A line runs in the storage direction, so a length of 13 means 13 x 3 for
            // column-major and 3 x 13 for row-major.
            const int rows = dir == Direction::ColMajor ? line.length : lines;
            const int cols = dir == Direction::ColMajor ? lines : line.length;
            const auto x = test::Random<float>(rows, cols, 17);
            test::Backing<float> backing(rows, cols, line.length + 1, dir);
            // Counts the positions where the two roundings differ. If they agreed everywhere, the
            // comparison would pass for any split into blocks and singles, so at least one
            // difference is required at the end.
            int discriminating = 0;
            // The accessors of the two directions are different types, so the check is generic and
            // builds the scaled source type from the argument it gets.
            auto check = [&](auto dest, auto src) {
                using S = details::ScaledAcc<double, details::AccessorSource<decltype(src)>>;
                details::Assign<float>(To<DestOp::Store>(dest), S{factor, {src}}, IntOrEmpty<-1>(rows),
                                       IntOrEmpty<-1>(cols));
                for (int i = 0; i < rows; ++i) {
                    for (int j = 0; j < cols; ++j) {
                        // Blocks are laid along a line, so the index that decides between block
                        // and single is the row for column-major and the column for row-major.
                        const int position = dir == Direction::ColMajor ? i : j;
                        const float simd = x(i, j) * float(factor);
                        const float single = float(double(x(i, j)) * factor);
                        discriminating += simd != single;
                        EXPECT_EQ(dest(i, j), position < line.blocked ? simd : single) << i << "," << j;
                    }
                }
            };
            if (dir == Direction::ColMajor) {
                check(Accessor<float, 1, -1>(backing.values.data(), line.length + 1),
                      Accessor<const float, 1, -1>(x.data(), rows));
            } else {
                const test::EigenMatrix<float> xt = x.transpose();  // row-major storage of x
                check(Accessor<float, -1, 1>(backing.values.data(), line.length + 1),
                      Accessor<const float, -1, 1>(xt.data(), cols));
            }
            EXPECT_GT(discriminating, 0);
            EXPECT_EQ(backing.TouchedGaps(), 0);
        }
    }
}

TEST(Assign, DoubleLinesAndSingleColumns) {
    // Odd lengths leave at least one element over after blocks of any even lane count.
    for (const int length : {1, 3, 5}) {
        SCOPED_TRACE(length);
        const auto s = test::Random<double>(length, 4, 5);
        // s's column-major storage read as a row-major 4 x length matrix is s transposed; with
        // length 1 that is a row-major matrix with one column, one element per line
        Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> d(4, length);
        // Eigen leaves a matrix of run-time size uninitialised, so it is zeroed to give a skipped
        // store a defined value.
        d.setZero();
        details::Assign<double>(To<DestOp::Store>(Accessor<double, -1, 1>(d.data(), length)),
                                Accessor<const double, -1, 1>(s.data(), length), IntOrEmpty<-1>(4),
                                IntOrEmpty<-1>(length));
        EXPECT_EQ(d, s.transpose());
        test::EigenMatrix<double> colMajor = test::EigenMatrix<double>::Zero(length, 4);
        details::Assign<double>(To<DestOp::Store>(Accessor<double, 1, -1>(colMajor.data(), length)),
                                Accessor<const double, 1, -1>(s.data(), length), IntOrEmpty<-1>(length),
                                IntOrEmpty<-1>(4));
        EXPECT_EQ(colMajor, s);
    }
}

TEST(Assign, NothingIsTouchedWithoutRowsOrColumns) {
    // null data: any read or write would fault
    const Accessor<float, 1, -1> none(nullptr, 0);
    // 0 x 5 has five columns without elements, while the 7 x 0 call after it has no columns at
    // all; both loops have to cope with a zero count.
    details::Assign<float>(To<DestOp::Add>(none), Accessor<const float, 1, -1>(nullptr, 0), IntOrEmpty<-1>(0),
                           IntOrEmpty<-1>(5));
    details::Assign<float>(To<DestOp::Store>(none), Accessor<const float, 1, -1>(nullptr, 0), IntOrEmpty<-1>(7),
                           IntOrEmpty<-1>(0));
    // over real storage: a NaN source written anywhere would show in the destination
    std::vector<float> stored(64, 7.0f);
    // NaN survives addition and subtraction as well as a plain store, and it never compares equal
    // to 7, so one source serves all three operations.
    const std::vector<float> source(64, std::nanf(""));
    const Accessor<float, 1, -1> dest(stored.data(), 8);
    const Accessor<const float, 1, -1> from(source.data(), 8);
    for (const auto& [rows, cols] : {std::pair{0, 8}, std::pair{8, 0}, std::pair{0, 0}}) {
        details::Assign<float>(To<DestOp::Add>(dest), from, IntOrEmpty<-1>(rows), IntOrEmpty<-1>(cols));
        details::Assign<float>(To<DestOp::Store>(dest), from, IntOrEmpty<-1>(rows), IntOrEmpty<-1>(cols));
        details::Assign<float>(To<DestOp::Subtract>(dest), from, IntOrEmpty<-1>(rows), IntOrEmpty<-1>(cols));
    }
    EXPECT_EQ(stored, std::vector<float>(64, 7.0f));
}

TEST(Assign, DestinationAsItsOwnSource) {
    const auto x = test::Random<float>(11, 3, 9);
    test::EigenMatrix<float> d = x;
    const Accessor<float, 1, -1> dest(d.data(), 11);
    // Source and destination share their memory, so each element must be read before it is
    // written. Doubling a float is exact, which allows the exact comparison with 2 * x.
    details::Assign<float>(To<DestOp::Add>(dest), details::AsConst(dest), IntOrEmpty<-1>(11), IntOrEmpty<-1>(3));
    EXPECT_EQ(d, (2 * x).eval());
    // Storing the matrix onto itself must leave the doubled values as they are.
    details::Assign<float>(To<DestOp::Store>(dest), details::AsConst(dest), IntOrEmpty<-1>(11), IntOrEmpty<-1>(3));
    EXPECT_EQ(d, (2 * x).eval());
}

TEST(Assign, ColumnMajorFromRowMajorTransposesTheStorage) {
    const auto x = test::Random<float>(24, 5, 4);
    const test::EigenMatrix<float> xt = x.transpose();  // the row-major storage of x
    test::EigenMatrix<float> d = test::EigenMatrix<float>::Zero(24, 5);
    // Element (1, 2) is read at 1 * 5 + 2 = 7 and written at 1 + 2 * 24 = 49, so neither side can
    // be walked as the other's memory order. The row count is fixed in its type and carries no
    // value.
    details::Assign<float>(To<DestOp::Store>(Accessor<float, 1, -1>(d.data(), 24)),
                           Accessor<const float, -1, 1>(xt.data(), 5), IntOrEmpty<24>(), IntOrEmpty<-1>(5));
    EXPECT_EQ(d, x);
}

TEST(Assign, ScaledTermsMeetSumsInOneRounding) {
    const int n = 21;  // 16 in 8-lane blocks, 4 in a 4-lane block, 1 single
    const auto x = test::Random<float>(n, 1, 1);
    const auto y = test::Random<float>(n, 1, 2);
    const float s = 1.3f, t = -0.7f;
    using Col = Accessor<const float, 1, -1>;
    using Src = details::AccessorSource<Col>;
    using Scaled = details::ScaledAcc<float, Src>;

    // d += s x x with DestOp 0
    test::EigenMatrix<float> d = y;
    // d starts as y, so y is the addend. The sum must be rounded once at every position, including
    // the last one, which is handled as a single element.
    details::Assign<float>(To<DestOp::Add>(Accessor<float, 1, -1>(d.data(), n)), Scaled{s, {Col(x.data(), n)}},
                           IntOrEmpty<-1>(n), IntOrEmpty<1>());
    for (int i = 0; i < n; ++i) EXPECT_EQ(d(i), std::fma(s, x(i), y(i))) << i;

    // s x x - t x y: t x y fused into the rounded s x x
    using Diff = details::BinaryOpAcc<Scaled, Scaled, details::SubtractOp>;
    // Store ignores what d holds, so the result of the previous step can be overwritten. Two
    // roundings are expected: one for s * x and one for the fused step that takes t * y away.
    details::Assign<float>(To<DestOp::Store>(Accessor<float, 1, -1>(d.data(), n)),
                           Diff{{s, {Col(x.data(), n)}}, {t, {Col(y.data(), n)}}}, IntOrEmpty<-1>(n),
                           IntOrEmpty<1>());
    for (int i = 0; i < n; ++i) EXPECT_EQ(d(i), std::fma(-t, y(i), s * x(i))) << i;

    // the difference of two plain sources, unfused
    using Plain = details::BinaryOpAcc<Src, Src, details::SubtractOp>;
    // Without factors there is only one subtraction and one rounding per element, so Eigen's own
    // difference matches exactly.
    details::Assign<float>(To<DestOp::Store>(Accessor<float, 1, -1>(d.data(), n)),
                           Plain{{Col(x.data(), n)}, {Col(y.data(), n)}}, IntOrEmpty<-1>(n), IntOrEmpty<1>());
    EXPECT_EQ(d, (x - y).eval());
}

TEST(Assign, FixedSizesAndBoolElements) {
    const auto x = test::Random<float>(5, 3, 6);
    test::EigenMatrix<float> d = test::EigenMatrix<float>::Zero(5, 3);
    // The column stride of 5 is part of both accessor types, so they need only a pointer. Adding
    // to zeros gives x back unchanged.
    details::Assign<float>(To<DestOp::Add>(Accessor<float, 1, 5>(d.data())), Accessor<const float, 1, 5>(x.data()),
                           IntOrEmpty<-1>(5), IntOrEmpty<3>());
    EXPECT_EQ(d, x);

    const bool mask[4] = {true, false, false, true};
    bool out[4] = {};
    // With a row stride of 2 the mask reads as the rows (true, false) and (false, true); both
    // sizes are fixed in their types.
    details::Assign<bool>(To<DestOp::Store>(Accessor<bool, -1, 1>(out, 2)), Accessor<const bool, -1, 1>(mask, 2),
                          IntOrEmpty<2>(), IntOrEmpty<2>());
    EXPECT_TRUE(out[0] && !out[1] && !out[2] && out[3]);
}

}  // namespace matrix_assign_test
}  // namespace tavik
