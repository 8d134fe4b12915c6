/*
 * Checks CRomJacobian against Eigen: the products J x and J^T y, the reduced matrix J^T H J, and
 * the edge cases of an all-zero matrix and of no columns. RandomJacobian fills the dense
 * alternative of the variant from a seed, and the tests read those stored floats back through
 * DenseOf for the expected values. The caller sizes the output buffers before each call.
 */
#include <gtest/gtest.h>
#include <rom/tavik_rom_jacobian.h>

#include "support/sparse_matrices.h"

#include <Eigen/Dense>

#include <variant>
#include <vector>

namespace tavik_rom_jacobian_test {

using namespace tavik;
using namespace tavik::rom;

// std::get throws std::bad_variant_access unless the variant already holds a DenseMatrix, so this
// relies on that being the default alternative. Three rows per node: 5 nodes and 9 dofs give a 15
// x 9 matrix.
CRomJacobian RandomJacobian(int nodes, int dofs, uint32_t seed) {
    CRomJacobian J;
    std::get<DenseMatrix>(J.variant) = test::FromEigen<DenseMatrix>(test::RandomDense<float>(3 * nodes, dofs, seed));
    return J;
}

TEST(RomJacobian, ProductsMatchEigenOnTheSameValues) {
    struct Case {
        int nodes, dofs;
    };
    // fewer and more modes than a register's lanes, and an inner size long enough to go along K
    for (const Case c : {Case{1, 6}, Case{5, 9}, Case{40, 26}, Case{200, 3}}) {
        const CRomJacobian J = RandomJacobian(c.nodes, c.dofs, uint32_t(c.nodes + c.dofs));
        EXPECT_EQ(J.Cols(), c.dofs);
        const test::EigenDense Je = test::DenseOf(std::get<DenseMatrix>(J.variant));
        const test::EigenDense x = test::RandomDense<float>(c.dofs, 1, 7), y = test::RandomDense<float>(3 * c.nodes, 1, 8);
        VectorXf xin = test::FromEigen<VectorXf>(x), yin = test::FromEigen<VectorXf>(y), Jx, JTy;
        Jx.Resize(3 * c.nodes);
        // A non-zero start exposes a product that adds to its output or skips a row.
        Jx.Fill(5.0f);
        JTy.Resize(c.dofs);
        JTy.Fill(5.0f);
        J.Apply(xin, Jx);
        J.ApplyTranspose(yin, JTy);
        test::ExpectProductNear(test::DenseOf(Jx), Je, x, 1.2e-7);
        test::ExpectProductNear(test::DenseOf(JTy), Je.transpose(), y, 1.2e-7);
    }
}

TEST(RomJacobian, AZeroJacobianWritesZerosAndNoColumnsWriteNothing) {
    CRomJacobian J;
    std::get<DenseMatrix>(J.variant).Resize(6, 4);
    std::get<DenseMatrix>(J.variant).Fill(0.0f);
    VectorXf in, out;
    in.Resize(4);
    in.Fill(1.0f);
    out.Resize(6);
    out.Fill(9.0f);
    J.Apply(in, out);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out(i), 0.0f);
    CRomJacobian none;
    // Six rows and no columns: the transposed product has nothing to write, and Cols() must still
    // answer 0.
    std::get<DenseMatrix>(none.variant).Resize(6, 0);
    VectorXf y, empty;
    y.Resize(6);
    y.Fill(1.0f);
    empty.Resize(0);
    none.ApplyTranspose(y, empty);
    EXPECT_EQ(none.Cols(), 0);
}

TEST(RomJacobian, ConjugationMatchesEigenAndReusesItsScratch) {
    const int nodes = 12, dofs = 10;
    const BlockSparseMatrix<float, 3> H = test::RandomBlockSparse<float, 3>(nodes, nodes, {1, 3, 2, 5}, 21);
    CRomJacobian J = RandomJacobian(nodes, dofs, 22);
    Matrix<float, -1, -1> out;
    out.Resize(dofs, dofs);
    out.Fill(3.0f);
    J.Conjugate(H.AsConstView(), out);
    const test::EigenDense Je = test::DenseOf(std::get<DenseMatrix>(J.variant)), He = test::DenseOf(H);
    const test::EigenDense expected = Je.transpose() * He * Je;
    // sums of 36 float products of J H J terms below 1, then the same for the outer product:
    // a lost term or sign is of size ~1
    for (int i = 0; i < dofs; ++i)
        for (int j = 0; j < dofs; ++j) EXPECT_NEAR(out(i, j), expected(i, j), 1e-4) << i << " " << j;
    // The first call has sized the scratch to the 36 rows of H J. A second call of the same size
    // must keep this address, since a new allocation would normally move it.
    const float* scratch = J.scratch.data();
    ASSERT_EQ(J.scratch.Rows(), 3 * nodes);
    J.Conjugate(H.AsConstView(), out);
    EXPECT_EQ(J.scratch.data(), scratch);
}

}  // namespace tavik_rom_jacobian_test
