#include <tavik_core/utils/task_scheduler.h>
#include <tavik_core/utils/variant_jacobian.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/variant_jacobian_test_support.h"

namespace tavik {
namespace variant_jacobian_parallel_test {

using namespace test::variant_jacobian;
using test::DenseOf;
using test::EigenDense;
using test::FromEigen;
using test::RandomDense;

const int kWorkers[] = {1, 2, 7};

// J^T X on worker threads. Block-diagonal: 1000 blocks make several chunks of at least 128, and
// each element is computed alone, so the bits are those of the stated order and of the calling
// thread alone. Dense: 24 x 24 x 3000 and 24 x 1 x 60000 are 3.5 and 2.9 million operations, so
// the inner size is cut in two.
TEST(VariantJacobianParallel, TransposeMultiplyMatchesEigenAndTheCallingThread) {
    const struct {
        bool blockDiagonal;
        int rows, cols, numCols;
    } cases[] = {
        {true, 3000, 3, 1}, {true, 3000, 3, 2}, {true, 3000, 3, 9}, {false, 60000, 24, 1}, {false, 3000, 24, 24},
    };
    uint32_t seed = 20;
    for (const auto& c : cases) {
        const VariantJacobian J = RandomJacobian(c.blockDiagonal, c.rows, c.cols, seed);
        const EigenDense X = RandomDense<float>(J.Rows(), c.numCols, seed + 1);
        const EigenDense Y0 = RandomDense<float>(J.Cols(), c.numCols, seed + 2);
        const EigenDense Jd = Stored(J);
        for (const FormCase& form : kForms) {
            if ((form.form == Form::VectorStore) != (c.numCols == 1)) continue;
            const EigenDense alone = RunTransposeMultiply(J, form.form, X, Y0);
            for (int workers : kWorkers) {
                SCOPED_TRACE(std::string(c.blockDiagonal ? "block-diagonal, " : "dense, ") + form.name + ", " +
                             std::to_string(c.numCols) + " columns, " + std::to_string(workers) + " workers");
                TaskScheduler scheduler(workers);
                if (!c.blockDiagonal) {
                    EXPECT_EQ(details::along_k_parts::NumParts(J.Cols(), c.numCols, J.Rows()), 2);
                }
                const EigenDense Y = RunTransposeMultiply(J, form.form, X, Y0);
                if (c.blockDiagonal) {
                    ExpectBlockOrder(Y, Jd, X, Y0, form.accumulate);
                    EXPECT_EQ(Y, alone);
                } else {
                    ExpectTransposeProductNear(Y, Jd, X, Y0, form.accumulate);
                }
                // the parts are summed in part order: the same bits on every run
                EXPECT_EQ(RunTransposeMultiply(J, form.form, X, Y0), Y);
            }
        }
        seed += 10;
    }
}

// J^T H J on worker threads: 3000 block rows of about 25 blocks make chunks of about 220 rows,
// and a row of 140 blocks takes its strip from the heap; every block row is computed alone.
TEST(VariantJacobianParallel, BlockDiagonalSandwichMatchesEigenAndTheCallingThread) {
    const struct {
        int nodes;
        std::vector<int> lengths;
    } cases[] = {{3000, {20, 30, 0, 1, 49}}, {400, {140, 2, 1}}};
    uint32_t seed = 300;
    for (const auto& c : cases) {
        const BlockSparseMatrix<float, 3> H = test::RandomBlockSparse<float, 3>(c.nodes, c.nodes, c.lengths, seed);
        const VariantJacobian J = RandomJacobian(true, 3 * c.nodes, 3, seed + 1);
        const BlockSparseMatrix<float, 3> before = SamePatternRandom(H, seed + 2);
        for (bool accumulate : {false, true}) {
            const auto run = [&] {
                BlockSparseMatrix<float, 3> out = before;
                if (accumulate) J.FrontTransposeAndBackMultiply<true>(H.AsConstView(), out);
                else J.FrontTransposeAndBackMultiply<false>(H.AsConstView(), out);
                return out;
            };
            const BlockSparseMatrix<float, 3> alone = run();
            for (int workers : kWorkers) {
                SCOPED_TRACE(std::to_string(c.nodes) + " nodes, " + std::to_string(workers) + " workers" +
                             (accumulate ? ", added" : ", stored"));
                TaskScheduler scheduler(workers);
                const BlockSparseMatrix<float, 3> out = run();
                ExpectBlockSandwichNear(out, H, Stored(J), before, accumulate);
                EXPECT_TRUE(std::equal(out._v.begin(), out._v.end(), alone._v.begin()));
            }
        }
        seed += 10;
    }
}

// The dense J^T H J: H J over block rows, then J^T (H J) cut along its 3000 inner coordinates.
TEST(VariantJacobianParallel, DenseSandwichMatchesEigen) {
    const int nodes = 1000, cols = 24;
    const BlockSparseMatrix<float, 3> H = test::RandomBlockSparse<float, 3>(nodes, nodes, {1, 3, 5}, 400);
    const VariantJacobian J = RandomJacobian(false, 3 * nodes, cols, 401);
    const EigenDense Y0 = RandomDense<float>(cols, cols, 402);
    const EigenDense Jd = Represented(J);
    for (int workers : kWorkers) {
        TaskScheduler scheduler(workers);
        for (bool accumulate : {false, true}) {
            SCOPED_TRACE(std::to_string(workers) + " workers" + (accumulate ? ", added" : ", stored"));
            RowMatrix HJ = FromEigen<RowMatrix>(EigenDense::Zero(J.Rows(), J.Cols()));
            ColMatrix y = FromEigen<ColMatrix>(Y0);
            if (accumulate) J.FrontTransposeAndBackMultiply<true>(H.AsConstView(), HJ.AsView(), y.AsView());
            else J.FrontTransposeAndBackMultiply<false>(H.AsConstView(), HJ.AsView(), y.AsView());
            ExpectDenseSandwichNear(DenseOf(y), Jd, H, Y0, accumulate);
        }
    }
}

}  // namespace variant_jacobian_parallel_test
}  // namespace tavik
