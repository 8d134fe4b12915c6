/*
 * Checks the displacement and Jacobian of the linear reduced model against an independent
 * double-precision version of the same map. MakeProblem draws a seeded random model on a
 * tetrahedral grid, Evaluate runs the library's basis sum, shift and rigid transform in that order
 * on shared float buffers, and Reference gives the expected world displacements, which are also
 * differenced numerically to get expected Jacobian columns. The other tests compare a node subset
 * with the full run, isolate the shift, and use row counts that split a node.
 */
#include <gtest/gtest.h>
#include <tavik_core/rom/linear_rom.h>
#include <tavik_core/rom/rigid_transform.h>
#include <tavik_core/utils/rotation_vector.h>

#include "support/tet_grid_elasticity.h"

#include <Eigen/Dense>
#include <Eigen/Geometry>

#include <random>
#include <vector>

namespace linear_rom_test {

using namespace tavik;
using namespace tavik::rom;

// B has three rows per node and one column per mode, and s shares that row layout. q weights the
// columns, while T and pivot place the deformed body in the world.
struct Problem {
    TetrahedralMesh mesh;
    DenseMatrix B;
    DenseVector q, s;
    TransformRT T;
    NdArray<float, 3> pivot;
};

Problem MakeProblem(int cells, int modes, unsigned seed) {
    const test::TetGrid grid = test::MakeTetGrid(cells);
    Problem p{TetrahedralMesh(grid.nodes, grid.tets, nullptr, nullptr), {}, {}, {}, {}, {0.3f, 0.6f, 0.2f}};
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    const int rows = 3 * p.mesh.GetNumNodes();
    p.B.Resize(rows, modes);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < modes; ++j) p.B(i, j) = d(rng);
    p.q.Resize(modes);
    for (int j = 0; j < modes; ++j) p.q(j) = d(rng);
    p.s.Resize(rows);
    for (int i = 0; i < rows; ++i) p.s(i) = 0.1f * d(rng);
    p.T.rotation = RotationVectorToQuaternion({0.4f, -0.7f, 0.25f});
    p.T.translation = {0.5f, -0.25f, 1.0f};
    return p;
}

// our world displacement and Jacobian (six rigid columns, then the modes) of the linear model
void Evaluate(const Problem& p, NodeSubset subset, std::vector<float>& u, DenseMatrix& J) {
    const int rows = p.B.Rows(), r = p.B.Cols();
    // Both outputs start at zero, so rows of nodes outside the subset read as zero unless one of
    // the calls below writes them.
    u.assign(size_t(rows), 0.0f);
    J.Resize(rows, r + 6);
    J.Fill(0.0f);
    std::vector<float> positions(size_t(rows), 0.0f);
    const VectorView uView(u.data(), rows);
    linear::impl::DisplacementFromBasis(subset, p.B, p.q, uView);
    AddAffineShiftVector(subset, p.s, uView);
    // B is itself the derivative of the local displacement with respect to q, so it goes in as the
    // local Jacobian; the transform rotates it into the mode columns behind the six rigid ones.
    const ConstJacobianView in(p.B.data(), rows, r, p.B.LeadingDimension());
    rigid_transform::details::TransformDisplacementsAndJacobianImpl(
        p.mesh, subset, p.pivot, p.T, VectorView(positions.data(), rows), uView, &in, &J, true);
}

// the same map in double: exp([w]x) R (X + B q + s - p) + p + t + dt - X at parameters
// (dt, w, q)
Eigen::VectorXd Reference(const Problem& p, const Eigen::VectorXd& params) {
    const int rows = p.B.Rows(), r = p.B.Cols();
    Eigen::MatrixXd B(rows, r);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < r; ++j) B(i, j) = p.B(i, j);
    Eigen::VectorXd s(rows);
    for (int i = 0; i < rows; ++i) s(i) = p.s(i);
    const Eigen::VectorXd local = B * params.tail(r) + s;
    const Eigen::Quaterniond q0(p.T.rotation.w, p.T.rotation.x, p.T.rotation.y, p.T.rotation.z);
    const Eigen::Vector3d w = params.segment<3>(3);
    // An axis needs a nonzero w. The base point and each difference in dt or q have w = 0, so they
    // take the identity branch.
    const Eigen::Matrix3d dR =
        w.norm() > 0 ? Eigen::AngleAxisd(w.norm(), w.normalized()).toRotationMatrix() : Eigen::Matrix3d::Identity();
    // The increment multiplies from the left, so w turns about world axes after the stored
    // rotation; on the right it would describe a different set of rotation columns.
    const Eigen::Matrix3d R = dR * q0.normalized().toRotationMatrix();
    const Eigen::Vector3d pivot(p.pivot[0], p.pivot[1], p.pivot[2]);
    const Eigen::Vector3d t(p.T.translation[0], p.T.translation[1], p.T.translation[2]);
    Eigen::VectorXd out(rows);
    for (int k = 0; k < rows / 3; ++k) {
        const Eigen::Vector3d X(p.mesh.GetCoordinates()[size_t(k)][0], p.mesh.GetCoordinates()[size_t(k)][1],
                                p.mesh.GetCoordinates()[size_t(k)][2]);
        out.segment<3>(3 * k) = R * (X + local.segment<3>(3 * k) - pivot) + pivot + t + params.head<3>() - X;
    }
    return out;
}

TEST(LinearRom, DisplacementAndJacobianMatchTheDoubleMapAndItsCentralDifferences) {
    for (const int modes : {1, 7, 8, 20}) {
        const Problem p = MakeProblem(2, modes, unsigned(modes));
        std::vector<float> u;
        DenseMatrix J;
        Evaluate(p, {}, u, J);
        // The rigid increments dt and w are zero at the base point because the finite placement is
        // already in p.T; only the mode amplitudes start from nonzero values.
        Eigen::VectorXd x0 = Eigen::VectorXd::Zero(6 + modes);
        for (int j = 0; j < modes; ++j) x0(6 + j) = p.q(j);
        const Eigen::VectorXd u0 = Reference(p, x0);
        // float rounding of sums of up to 20 products of values below 1
        for (int i = 0; i < int(u.size()); ++i) ASSERT_NEAR(u[size_t(i)], u0(i), 2e-5) << modes << " row " << i;
        const double h = 1e-4;
        // Parameter j matches Jacobian column j: 0 to 2 move dt, 3 to 5 turn w, and 6 + m changes
        // amplitude m.
        for (int j = 0; j < 6 + modes; ++j) {
            Eigen::VectorXd plus = x0, minus = x0;
            plus(j) += h;
            minus(j) -= h;
            const Eigen::VectorXd column = (Reference(p, plus) - Reference(p, minus)) / (2 * h);
            // the double differences err by h^2 |u'''| ~ 1e-8; the float Jacobian by its rounding
            for (int i = 0; i < J.Rows(); ++i) ASSERT_NEAR(J(i, j), column(i), 1e-5) << modes << " " << i << " " << j;
        }
    }
}

TEST(LinearRom, TheSubsetPathEqualsTheFullPathOnItsNodes) {
    const Problem p = MakeProblem(2, 13, 3);
    std::vector<float> full, part;
    DenseMatrix Jfull, Jpart;
    Evaluate(p, {}, full, Jfull);
    // The nodes are deliberately out of order. The exact comparisons below hold only if a node's
    // arithmetic does not depend on its neighbours in the list.
    const std::vector<int32_t> subset = {5, 2, 17, 0, 26};
    Evaluate(p, subset, part, Jpart);
    std::vector<bool> inSubset(size_t(p.mesh.GetNumNodes()), false);
    for (int32_t a : subset) inSubset[size_t(a)] = true;
    for (int a = 0; a < p.mesh.GetNumNodes(); ++a)
        for (int c = 0; c < 3; ++c) {
            const int i = 3 * a + c;
            EXPECT_EQ(part[size_t(i)], inSubset[size_t(a)] ? full[size_t(i)] : 0.0f) << i;
            for (int j = 0; j < Jfull.Cols(); ++j) EXPECT_EQ(Jpart(i, j), inSubset[size_t(a)] ? Jfull(i, j) : 0.0f);
        }
}

TEST(LinearRom, ZeroAmplitudesGiveTheShiftOnTheEvaluatedNodes) {
    Problem p = MakeProblem(1, 4, 9);
    p.q.Fill(0.0f);
    // With no rotation or translation the map reduces to X + s - p + p - X = s; the tolerance
    // covers the float rounding of adding and removing X and the pivot.
    p.T = TransformRT{};
    std::vector<float> u;
    DenseMatrix J;
    const std::vector<int32_t> subset = {1, 6};
    Evaluate(p, subset, u, J);
    for (int a = 0; a < p.mesh.GetNumNodes(); ++a)
        for (int c = 0; c < 3; ++c) {
            const bool evaluated = a == 1 || a == 6;
            EXPECT_NEAR(u[size_t(3 * a + c)], evaluated ? p.s(3 * a + c) : 0.0f, 1e-6f);
        }
}

TEST(LinearRom, RowsThatAreNoWholeNodeAreStillSummed) {
    // 9 modes, on the masked tail: one node, one node and a lone row, two nodes and two lone rows
    // (the rows run from the last one back), each row written once and summed exactly
    for (const int rows : {3, 4, 8}) {
        SCOPED_TRACE(rows);
        DenseMatrix B;
        B.Resize(rows, 9);
        DenseVector q;
        q.Resize(9);
        // Small integers keep each partial sum exact in float, whatever the summation order: row i
        // must give 45 i - 240, so row 0 is -240 and row 7 is 75.
        for (int j = 0; j < 9; ++j) {
            q(j) = float(j + 1);
            for (int i = 0; i < rows; ++i) B(i, j) = float(i - j);
        }
        // The extra last element is a guard against writing past the rows. The -1 fill also
        // exposes a sum that adds to the old content instead of replacing it.
        std::vector<float> out(size_t(rows) + 1, -1.0f);
        linear::impl::DisplacementFromBasis({}, B, q, VectorView(out.data(), rows));
        for (int i = 0; i < rows; ++i) {
            float expected = 0;
            for (int j = 0; j < 9; ++j) expected += float(i - j) * float(j + 1);
            EXPECT_EQ(out[size_t(i)], expected);
        }
        EXPECT_EQ(out[size_t(rows)], -1.0f);
    }
}

}  // namespace linear_rom_test
