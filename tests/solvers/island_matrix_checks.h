#pragma once
// The check the tests of the island matrix assembled whole (compressed rows or blocks) share:
// its entries against the dense sum of the builder's blocks.
#include <gtest/gtest.h>

#include <limits>

#include "island_test_support.h"

namespace tavik::test {

// The summed entries within the rounding of a sum of at most 5 terms (4 additions, each off by
// half an ulp of the running sum) of the blocks' magnitudes; a lost or doubled block is far off.
template <typename M, typename T>
void ExpectIslandMatrix(const M& m, const IslandBuilder<T>& island) {
    const EigenDense d = DenseOf(m);
    ASSERT_EQ(d.rows(), island.Dense().rows());
    ASSERT_EQ(d.cols(), island.Dense().cols());
    const double eps = std::numeric_limits<T>::epsilon();
    for (int i = 0; i < d.rows(); ++i)
        for (int j = 0; j < d.cols(); ++j)
            ASSERT_NEAR(d(i, j), island.Dense()(i, j), 4 * eps * island.Magnitude()(i, j))
                << "(" << i << ", " << j << ")";
}

}  // namespace tavik::test
