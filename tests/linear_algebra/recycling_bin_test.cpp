/*
 * Tests a bin that stores pairs of a direction v and its image Av for reuse. Insert accepts a pair
 * when v . Av is positive and there is room, and scales both by 1 / sqrt(v . Av). The tests feed
 * small hand-made columns and read the stored blocks back column by column, covering the order of
 * storage, refused pairs, zero and exhausted capacity, and copying.
 */
#include <tavik_core/linear_algebra/krylov/recycling_bin.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tavik::krylov {
namespace recycling_bin_test {

using Bin = RecyclingBin<float>;

// A float column with Rows() and data().
struct Column {
    std::vector<float> values;
    int Rows() const { return int(values.size()); }
    const float* data() const { return values.data(); }
};

// Copies one column out of the block so that whole columns can be compared as vectors.
std::vector<float> ColumnOf(const Bin::Block& block, int column) {
    std::vector<float> values(static_cast<size_t>(block.Rows()));
    for (int i = 0; i < block.Rows(); ++i) values[size_t(i)] = block(i, column);
    return values;
}

// Multiplies in float by a factor already rounded to float, which the exact comparisons below rely
// on.
std::vector<float> Scaled(const Column& c, float s) {
    std::vector<float> values = c.values;
    for (float& v : values) v *= s;
    return values;
}

TEST(RecyclingBin, KeepsTheFirstPairsOfPositiveCurvatureScaledToUnitEnergy) {
    // curvatures v . Av: a 4, b -1, c 9, d 1, e 16
    const Column a{{1, 0, 0}}, Aa{{4, 2, -3}};
    const Column b{{0, 1, 0}}, Ab{{5, -1, 7}};
    const Column c{{0, 0, 3}}, Ac{{1, 1, 3}};
    const Column d{{1, 1, 0}}, Ad{{0.5f, 0.5f, 8}};
    const Column e{{2, 0, 0}}, Ae{{8, 0, 0}};
    Bin bin(3);
    bin.Insert(a, Aa);
    // Curvature -1 is refused and takes no slot, so c lands in column 1.
    bin.Insert(b, Ab);
    bin.Insert(c, Ac);
    bin.Insert(d, Ad);
    // Its curvature 16 is the largest, but a, c and d already fill the three slots.
    bin.Insert(e, Ae);
    ASSERT_EQ(bin.NumVectors(), 3);
    EXPECT_EQ(bin.Capacity(), 3);
    ASSERT_EQ(bin.Vectors().Rows(), 3);
    ASSERT_EQ(bin.Vectors().Cols(), 3);
    // the reciprocal root in float times each element
    const float third = 1.0f / std::sqrt(9.0f);
    // Curvature 4 gives the factor 1 / sqrt(4) = 0.5. The stored pair is (0.5, 0, 0) and (2, 1,
    // -1.5), whose product is 1.
    EXPECT_EQ(ColumnOf(bin.Vectors(), 0), Scaled(a, 0.5f));
    EXPECT_EQ(ColumnOf(bin.Images(), 0), Scaled(Aa, 0.5f));
    EXPECT_EQ(ColumnOf(bin.Vectors(), 1), Scaled(c, third));
    EXPECT_EQ(ColumnOf(bin.Images(), 1), Scaled(Ac, third));
    EXPECT_EQ(ColumnOf(bin.Vectors(), 2), d.values);
    EXPECT_EQ(ColumnOf(bin.Images(), 2), Ad.values);
}

TEST(RecyclingBin, RefusedPairsStillShapeAnEmptyBin) {
    const Column v{{1, 0}};
    // Over the two rows of v the curvatures are 0, -1 and NaN. A NaN compares false with
    // everything, so it is refused only if the test asks for a positive value rather than
    // rejecting non-positive ones.
    const Column images[] = {Column{{0, 3, 9}}, Column{{-1, 0, 0}},
                             Column{{std::numeric_limits<float>::quiet_NaN(), 0, 0}}};
    for (const Column& Av : images) {
        Bin bin(2);
        bin.Insert(v, Av);
        EXPECT_EQ(bin.NumVectors(), 0) << Av.values[0];
        EXPECT_EQ(bin.Vectors().Rows(), 2);
        EXPECT_EQ(bin.Vectors().Cols(), 2);
        // the images keep their own, longer length
        EXPECT_EQ(bin.Images().Rows(), 3);
        EXPECT_EQ(bin.Images().Cols(), 2);
    }
}

TEST(RecyclingBin, CapacityZeroNeverStores) {
    Bin bin(0);
    // The curvature 4 is acceptable, so only the capacity keeps this pair out.
    bin.Insert(Column{{1, 1, 1, 1}}, Column{{1, 1, 1, 1}});
    EXPECT_EQ(bin.NumVectors(), 0);
    EXPECT_EQ(bin.Vectors().Rows(), 4);
    EXPECT_EQ(bin.Vectors().Cols(), 0);
}

TEST(RecyclingBin, FullBinIgnoresLaterDirectionsWhateverTheirCurvature) {
    Bin bin(1);
    bin.Insert(Column{{1, 0}}, Column{{1, 0}});
    // Curvature 100 against the stored 1: a bin that replaced weaker directions would fail here.
    bin.Insert(Column{{0, 10}}, Column{{0, 10}});
    EXPECT_EQ(bin.NumVectors(), 1);
    EXPECT_EQ(ColumnOf(bin.Vectors(), 0), (std::vector<float>{1, 0}));
}

TEST(RecyclingBin, CopyOwnsSeparateStorage) {
    Bin bin(2);
    bin.Insert(Column{{2, 0}}, Column{{2, 0}});
    const Bin copy(bin);
    EXPECT_EQ(copy.NumVectors(), 1);
    EXPECT_EQ(copy.Capacity(), 2);
    EXPECT_NE(copy.Vectors().data(), bin.Vectors().data());
    EXPECT_NE(copy.Images().data(), bin.Images().data());
    EXPECT_EQ(ColumnOf(copy.Vectors(), 0), ColumnOf(bin.Vectors(), 0));
    EXPECT_EQ(ColumnOf(copy.Images(), 0), ColumnOf(bin.Images(), 0));
    // Inserting into the source after the copy shows that the vector count is separate too.
    bin.Insert(Column{{0, 1}}, Column{{0, 1}});
    EXPECT_EQ(copy.NumVectors(), 1);
}

}  // namespace recycling_bin_test
}  // namespace tavik::krylov
