/*
 * Checks how a linear reduced-order actor turns mode amplitudes, a shift and a rigid frame into
 * node displacements and a Jacobian. Actor owns the components that the resolve functions read and
 * write; WithJacobian fills displacement and Jacobian together, while Displacement fills the
 * displacement alone. The tests compare the two paths, restrict the work to a node list, and
 * follow which basis is active. Both paths write into the same displacement member, so a result
 * must be copied before the next call if it is still needed.
 */
#include <gtest/gtest.h>
#include <rom/tavik_soft_rom_linear_displacement.h>
#include <tavik_core/rom/polynomial_crom.h>
#include <tavik_core/utils/rotation_vector.h>

#include "support/tet_grid_elasticity.h"

#include <memory>
#include <random>
#include <variant>
#include <vector>

namespace tavik_soft_rom_linear_displacement_test {

using namespace tavik;
using namespace tavik::rom;

// a linear actor over the cube of 2^3 cells: the order-1 polynomial basis (12 modes), random
// amplitudes and shift, a rigid frame about a pivot
struct Actor {
    CRomLinearBasis basis;
    CRomModeAmplitudes amplitudes;
    CRomShiftVector shift;
    CurrentDisplacementSlice displacement;
    CRomJacobian jacobian;
    CTetrahedralMesh mesh;
    CRigidState<TimeStep::Current> rigid;
    CMeshPivot pivot;
    CAuxiliaryPositionsForRomRigidTransform positions;

    // The fixed seed makes the actors repeatable: amplitudes are drawn first, then the shift, so
    // changing the number of modes also changes the shift values. Output sizes are set here,
    // before a resolve call writes to them.
    explicit Actor(bool rigidColumns) {
        const test::TetGrid grid = test::MakeTetGrid(2);
        mesh.mesh = std::make_shared<TetrahedralMesh>(grid.nodes, grid.tets, nullptr, nullptr);
        basis._referenceBasis = polynomial_crom::CreateBasisMatrix(1, mesh.mesh->GetCoordinates());
        const int rows = basis._referenceBasis.Rows(), r = basis._referenceBasis.Cols();
        std::mt19937 rng(4);
        std::uniform_real_distribution<float> d(-0.3f, 0.3f);
        amplitudes.value.Resize(r);
        for (int j = 0; j < r; ++j) amplitudes.value(j) = d(rng);
        shift.value.Resize(rows);
        for (int i = 0; i < rows; ++i) shift.value(i) = 0.1f * d(rng);
        displacement.value.Resize(rows);
        positions.value.Resize(rows);
        // Six extra columns hold the rigid part in front of the modes: 18 columns with it, 12
        // without.
        std::get<DenseMatrix>(jacobian.variant).Resize(rows, r + (rigidColumns ? 6 : 0));
        rigid.value.rotation = RotationVectorToQuaternion({0.2f, 0.9f, -0.4f});
        rigid.value.translation = {1, 2, 3};
        pivot.pivot = {0.5f, 0.4f, 0.6f};
    }

    // The flag must agree with the constructor's rigidColumns: a fixed frame goes with a Jacobian
    // without the six rigid columns. A null node list means that the whole mesh is resolved.
    void WithJacobian(bool fixRigid, const CActiveUniqueNodes* nodes) {
        linear::ResolveDisplacementAndJacobian<false>({}, ecs::OptionalTag<TagRomActorFixRigidTransformInSolve>(fixRigid),
                                                      basis, amplitudes, shift, displacement, jacobian, mesh, rigid,
                                                      pivot, positions, nodes);
    }
    void Displacement() {
        linear::ResolveDisplacement<true>({}, basis, amplitudes, shift, displacement, mesh, rigid, pivot, positions, nullptr);
    }
};

TEST(RomLinearDisplacement, TheStagePathAndTheNewtonPathAgreeOnEveryNode) {
    for (const bool fixRigid : {false, true}) {
        // The frame is either solved for, with 6 + 12 columns, or fixed, with 12; the negation
        // keeps the Jacobian size in step with the flag passed below.
        Actor actor(!fixRigid);
        actor.WithJacobian(fixRigid, nullptr);
        const VectorXf withJacobian = actor.displacement.value;
        // Overwrites the first result, so values left over from the other path cannot pass as the
        // second one. The comparison is exact, which holds only while both paths do the same float
        // arithmetic.
        actor.displacement.value.Fill(-1.0f);
        actor.Displacement();
        for (int i = 0; i < withJacobian.Rows(); ++i) EXPECT_EQ(actor.displacement.value(i), withJacobian(i)) << i;
        // the mode columns follow the rigid ones: R times the basis
        const DenseMatrix& J = std::get<DenseMatrix>(actor.jacobian.variant);
        const int first = fixRigid ? 0 : 6;
        const NdArray<float, 3, 3> R = RotationVectorToMatrix(QuaternionToRotationVector(actor.rigid.value.rotation));
        const DenseMatrix& B = actor.basis.ActiveBasis();
        for (int k = 0; k < J.Rows() / 3; ++k)
            for (int c = 0; c < 3; ++c)
                for (int j = 0; j < B.Cols(); ++j) {
                    // Component c of a rotated mode is row c of R times the node's three basis
                    // entries. For node 2 and c = 1 this is row 7 of J, built from rows 6, 7 and 8
                    // of B.
                    const float expected = R[c][0] * B(3 * k, j) + R[c][1] * B(3 * k + 1, j) + R[c][2] * B(3 * k + 2, j);
                    ASSERT_NEAR(J(3 * k + c, first + j), expected, 1e-6f) << k << " " << c << " " << j;
                }
    }
}

TEST(RomLinearDisplacement, OutsideTheActiveNodesDisplacementAndJacobianReadZero) {
    Actor actor(true);
    CActiveUniqueNodes nodes;
    // The list is unsorted on purpose of coverage: results must land at the node's own rows, not
    // at its position in the list.
    for (int a : {3, 11, 0}) nodes._nodes.emplace_back(a);
    // Both outputs start at 4, so the zeros expected at inactive nodes have to be written by the
    // call itself.
    actor.displacement.value.Fill(4.0f);
    std::get<DenseMatrix>(actor.jacobian.variant).Fill(4.0f);
    actor.WithJacobian(false, &nodes);
    // These are copies, because the full resolve below writes into the same two members. Jfull can
    // stay a reference, as nothing is resolved after it.
    const VectorXf part = actor.displacement.value;
    const DenseMatrix Jpart = std::get<DenseMatrix>(actor.jacobian.variant);
    actor.WithJacobian(false, nullptr);
    const DenseMatrix& Jfull = std::get<DenseMatrix>(actor.jacobian.variant);
    for (int a = 0; a < actor.mesh.mesh->GetNumNodes(); ++a) {
        const bool active = a == 3 || a == 11 || a == 0;
        for (int c = 0; c < 3; ++c) {
            const int i = 3 * a + c;
            EXPECT_EQ(part(i), active ? actor.displacement.value(i) : 0.0f) << i;
            for (int j = 0; j < Jfull.Cols(); ++j) EXPECT_EQ(Jpart(i, j), active ? Jfull(i, j) : 0.0f);
        }
    }
}

TEST(RomLinearDisplacement, TheActiveBasisIsTheReferenceUntilTheAlternativeIsCommitted) {
    Actor actor(true);
    EXPECT_EQ(&actor.basis.ActiveBasis(), &actor.basis._referenceBasis);
    // An order-0 basis stands in the second slot. Marking it as staging must leave readers on the
    // reference; the switch comes with _activeIsAlternative alone. Comparing addresses shows which
    // matrix is returned, without a copy.
    actor.basis._alternativeBasis = polynomial_crom::CreateBasisMatrix(0, actor.mesh.mesh->GetCoordinates());
    actor.basis._stagingIsAlternative = true;
    EXPECT_EQ(&actor.basis.ActiveBasis(), &actor.basis._referenceBasis);
    actor.basis._activeIsAlternative = true;
    EXPECT_EQ(&actor.basis.ActiveBasis(), &actor.basis._alternativeBasis);
}

}  // namespace tavik_soft_rom_linear_displacement_test
