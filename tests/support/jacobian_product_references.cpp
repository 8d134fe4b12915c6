/*
 * Compares float matrix products with references computed in double, entry by entry. The sandwich
 * checks also run the product on absolute values and scale the tolerance by that magnitude, so
 * cancellation in an entry does not make the bound unfairly tight. The transpose check instead
 * recasts its sum as a single product and leaves the bound to ExpectProductNear. Each can include
 * the output's earlier content when the product accumulates.
 */
#include "support/jacobian_product_references.h"
#include "support/eigen_kernels.h"

#include "support/sparse_matrices.h"

#include <gtest/gtest.h>

#include <cfloat>

namespace tavik::test {

// J^T X + Y0 is written as [J^T I] times X stacked on Y0, so the added term falls under the same
// error bound. A 6 x 4 J gives a 4 x 10 left factor. Without accumulation the right part stays
// zero, but Y0 must still have the shape of the result.
void ExpectTransposeProductNear(const Eigen::MatrixXd& Y, const Eigen::MatrixXd& J, const Eigen::MatrixXd& X,
                                const Eigen::MatrixXd& Y0, bool accumulate) {
    const Eigen::Index n = J.cols();
    Eigen::MatrixXd A = Eigen::MatrixXd::Zero(n, J.rows() + n);
    A.leftCols(J.rows()) = J.transpose();
    if (accumulate) A.rightCols(n).setIdentity();
    // no comma initializer: on an empty matrix it offsets a null pointer
    Eigen::MatrixXd stacked(X.rows() + Y0.rows(), X.cols());
    if (stacked.size() > 0) {
        stacked.topRows(X.rows()) = X;
        stacked.bottomRows(Y0.rows()) = Y0;
    }
    ExpectProductNear(Y, A, stacked, FLT_EPSILON);
}

void ExpectBlockSandwichNear(const BlockSparseMatrix<float, 3>& out, const BlockSparseMatrix<float, 3>& H,
                             const Eigen::MatrixXd& blocks, const BlockSparseMatrix<float, 3>& before,
                             bool accumulate) {
    for (int i = 0; i < H.BlockRows(); ++i)
        for (int k = 0; k < H._ptr[i + 1] - H._ptr[i]; ++k) {
            // The position k within row i is used for all three matrices, so `out` and `before`
            // must have the sparsity pattern of H.
            const int c = H._idx[H._ptr[i] + k];
            Eigen::Matrix3d h, h0;
            for (int r = 0; r < 3; ++r)
                for (int s = 0; s < 3; ++s) {
                    h(r, s) = H._v[H.ValueIndex(i, k, r, s)];
                    h0(r, s) = accumulate ? before._v[before.ValueIndex(i, k, r, s)] : 0.0;
                }
            // `blocks` stacks the 3 x 3 diagonal blocks in three columns; node 2 owns rows 6 to 8.
            const Eigen::Matrix3d Ji = blocks.block(3 * i, 0, 3, 3), Jc = blocks.block(3 * c, 0, 3, 3);
            const Eigen::Matrix3d exact = h0 + Ji.transpose() * h * Jc;
            // If terms 5 and -5 cancel, the exact entry is 0 but the magnitude is 10, which still
            // leaves room for rounding.
            const Eigen::Matrix3d magnitude = h0.cwiseAbs() + Ji.cwiseAbs().transpose() * h.cwiseAbs() * Jc.cwiseAbs();
            for (int r = 0; r < 3; ++r)
                for (int s = 0; s < 3; ++s)
                    ASSERT_NEAR(out._v[out.ValueIndex(i, k, r, s)], exact(r, s), 10 * FLT_EPSILON * magnitude(r, s))
                        << "block (" << i << ", " << c << "), entry (" << r << ", " << s << ")";
        }
}

void ExpectDenseSandwichNear(const Eigen::MatrixXd& Y, const Eigen::MatrixXd& J, const BlockSparseMatrix<float, 3>& H,
                             const Eigen::MatrixXd& Y0, bool accumulate) {
    Eigen::MatrixXd HJ = Eigen::MatrixXd::Zero(J.rows(), J.cols()), HJmagnitude = HJ;
    // blocks of an empty J would offset a null pointer
    for (int i = 0; i < H.BlockRows() && J.size() > 0; ++i)
        for (int k = 0; k < H._ptr[i + 1] - H._ptr[i]; ++k) {
            const int c = H._idx[H._ptr[i] + k];
            Eigen::Matrix3d h;
            for (int r = 0; r < 3; ++r)
                for (int s = 0; s < 3; ++s) h(r, s) = H._v[H.ValueIndex(i, k, r, s)];
            HJ.middleRows(3 * i, 3) += h * J.middleRows(3 * c, 3);
            HJmagnitude.middleRows(3 * i, 3) += h.cwiseAbs() * J.middleRows(3 * c, 3).cwiseAbs();
        }
    const Eigen::MatrixXd added = accumulate ? Y0 : Eigen::MatrixXd::Zero(Y0.rows(), Y0.cols());
    const Eigen::MatrixXd exact = J.transpose() * HJ + added;
    const Eigen::MatrixXd magnitude = J.cwiseAbs().transpose() * HJmagnitude + added.cwiseAbs();
    // The allowance grows with the length of the sums: at most 5 blocks in a row of H and 30 rows
    // in J give 15 + 30 + 3 = 48.
    const double terms = 3.0 * H.MaxBlockRowLength() + double(J.rows()) + 3.0;
    // The shapes are checked first because the loops below index Y by the reference's size.
    ASSERT_EQ(Y.rows(), exact.rows());
    ASSERT_EQ(Y.cols(), exact.cols());
    for (int i = 0; i < exact.rows(); ++i)
        for (int j = 0; j < exact.cols(); ++j)
            ASSERT_NEAR(Y(i, j), exact(i, j), terms * FLT_EPSILON * magnitude(i, j)) << "(" << i << ", " << j << ")";
}

}  // namespace tavik::test
