/*
 * Pins the order of the polynomial multi-indices and checks that the basis matrix places its
 * monomials in that order. Sequence flattens the indices to text for comparison with literal
 * tables, and the matrix test reads the same index function to locate each monomial's three
 * columns. Changing a table therefore moves the meaning of the matrix columns too.
 */
#include <gtest/gtest.h>
#include <tavik_core/rom/polynomial_crom.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace polynomial_crom_test {

using namespace tavik;
using namespace tavik::rom::polynomial_crom;

// Each exponent prints without a separator, so the text is unambiguous only while exponents have
// one digit. The stream position is 0 for the first index, which suppresses the leading space.
std::string Sequence(int order) {
    std::ostringstream out;
    for (const NdArray<int, 3>& abc : ComputeMultiIndexSortedByTotalOrder(order))
        out << (out.tellp() > 0 ? " " : "") << abc[0] << abc[1] << abc[2];
    return out.str();
}

TEST(PolynomialCrom, MultiIndicesFollowTheSortedTables) {
    struct Case {
        int order;
        const char* sequence;
    };
    // The tables do not extend one another: position 2 is 010 at order 2 but 001 at order 3, so a
    // column number has a meaning only together with its order.
    const Case cases[] = {
        {0, "000"},
        {1, "000 100 010 001"},
        {2, "000 100 010 001 200 110 020 101 011 002"},
        {3, "000 100 001 010 110 020 200 101 011 002 300 210 120 030 201 111 021 102 012 003"},
        {4, "000 100 010 001 200 110 002 020 011 101 201 003 012 102 021 111 030 300 120 210 310 004 013 103 022 112 "
            "400 202 040 031 121 211 220 301 130"},
    };
    for (const Case& c : cases) EXPECT_EQ(Sequence(c.order), c.sequence) << "order " << c.order;
    // beyond the tables: every multi-index once, by non-decreasing total order
    const DynamicArray<NdArray<int, 3>> six = ComputeMultiIndexSortedByTotalOrder(6);
    // Three exponents with a sum of at most 6 allow 9 * 8 * 7 / 6 = 84 combinations.
    EXPECT_EQ(six.size(), 84u);
    for (size_t k = 1; k < six.size(); ++k)
        EXPECT_LE(six[k - 1][0] + six[k - 1][1] + six[k - 1][2], six[k][0] + six[k][1] + six[k][2]);
}

TEST(PolynomialCrom, BasisColumnsAreTheMonomialFieldsInTableOrder) {
    const std::vector<NdArray<float, 3>> X = {{0.5f, -1.25f, 2.0f}, {1.5f, 0.75f, -0.5f}, {-2.0f, 1.0f, 0.25f}};
    struct Case {
        int order, columns;
    };
    // Each multi-index takes three columns, one per displacement component: order 2 has 10 indices
    // and so 30 columns, order 4 has 35 and so 105.
    for (const Case c : {Case{0, 3}, Case{1, 12}, Case{2, 30}, Case{4, 105}}) {
        const BasisMatrix B = CreateBasisMatrix(c.order, X);
        ASSERT_EQ(B.Rows(), 9);
        ASSERT_EQ(B.Cols(), c.columns);
        const DynamicArray<NdArray<int, 3>> indices = ComputeMultiIndexSortedByTotalOrder(c.order);
        for (int i = 0; i < 3; ++i)
            for (size_t k = 0; k < indices.size(); ++k) {
                // The coordinates are short binary fractions, so products up to order 4 are exact
                // in float and can be compared for equality.
                const double m = std::pow(double(X[size_t(i)][0]), indices[k][0]) *
                                 std::pow(double(X[size_t(i)][1]), indices[k][1]) *
                                 std::pow(double(X[size_t(i)][2]), indices[k][2]);
                for (int d = 0; d < 3; ++d)
                    for (int e = 0; e < 3; ++e)
                        EXPECT_EQ(B(3 * i + d, 3 * int(k) + e), d == e ? float(m) : 0.0f) << c.order << " " << k;
            }
    }
    // order 1: constant, x, y, z; order 4: column 60 is x^3 y of the x component
    const BasisMatrix B1 = CreateBasisMatrix(1, X);
    EXPECT_EQ(B1(3, 3), 1.5f);
    // Column 7 is 3 * 2 + 1, the y component of index 010, and row 4 is the y row of the second
    // position, hence 0.75.
    EXPECT_EQ(B1(4, 7), 0.75f);
    EXPECT_EQ(B1(5, 11), -0.5f);
    const BasisMatrix B4 = CreateBasisMatrix(4, X);
    EXPECT_EQ(B4(0, 60), float(0.5 * 0.5 * 0.5 * -1.25));
    EXPECT_EQ(B4(1, 60), 0.0f);
}

TEST(PolynomialCrom, NoPositionsGiveNoRows) {
    // The column count follows from the order alone, so it stays 30 without any position.
    const BasisMatrix B = CreateBasisMatrix(2, Span<const NdArray<float, 3>>());
    EXPECT_EQ(B.Rows(), 0);
    EXPECT_EQ(B.Cols(), 30);
}

}  // namespace polynomial_crom_test
