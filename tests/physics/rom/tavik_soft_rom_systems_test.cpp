/*
 * Checks two steps of the reduced solve: projecting the full-order residual and Hessian onto the
 * modes, and moving a pose block between a flat solution vector and the actor's components. The
 * projection test runs a table of term, strategy and request combinations through
 * AssembleFullToReduced and compares with Eigen. The pose test applies increments with
 * EntitySetIncrement and reads the result back with EntityGetSolution. Pose and increment differ
 * in length for a free frame, because a rotation is stored as four numbers but changed by three.
 */
#include <gtest/gtest.h>
#include <rom/tavik_soft_rom_systems.h>
#include <soft/tavik_soft_components.h>
#include <tavik_core/utils/quaternion_ops.h>

#include "support/sparse_matrices.h"

#include <Eigen/Dense>

#include <cmath>
#include <variant>

namespace tavik_soft_rom_systems_test {

using namespace tavik;
using namespace tavik::rom;
using Dense = Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>;
using experimental::RomProjectionStrategy;

// Four nodes give 12 full-order rows, reduced to 5.
constexpr int kNodes = 4, kDofs = 5;
// Fill value of the reduced outputs before each call; finding it afterwards means that the
// projection left that part alone.
constexpr float kUntouched = 7.0f;

// Which tags the actor carries. Each flag becomes one OptionalTag argument of
// AssembleFullToReduced, and the rows of the table fill them in this order.
struct Terms {
    bool skinned, gravity, inertia, stress, contact;
};

struct ProjectionCase {
    const char* name;
    Terms terms;
    RomProjectionStrategy strategy;
    bool res, dres;
    // what is expected of each part: 0 untouched, 1 projected, 2 (Hessian) 1e-6 I exactly
    int residual, hessian;
};

// The actor-level projection by the terms present, the strategy and the requested parts, against
// J^T r and J^T H J + 1e-6 I from Eigen on the same values.
TEST(RomActorLevelProjection, ProjectsWhatTheTermsAndRequestsAskFor) {
    // Gravity alone must give just the 1e-6 diagonal even though a non-zero H is supplied, so the
    // row shows that H is not projected there. The rows with a single request show that residual
    // and Hessian are switched independently.
    const ProjectionCase cases[] = {
        {"every term", {false, true, true, true, true}, RomProjectionStrategy::ActorLevelProjection, true, true, 1, 1},
        {"gravity alone", {false, true, false, false, false}, RomProjectionStrategy::ActorLevelProjection, true, true, 1, 2},
        {"contact alone", {false, false, false, false, true}, RomProjectionStrategy::ActorLevelProjection, true, true, 1, 1},
        {"no term", {false, false, false, false, false}, RomProjectionStrategy::ActorLevelProjection, true, true, 0, 0},
        {"skinned with contact alone", {true, false, false, false, true}, RomProjectionStrategy::ActorLevelProjection,
         true, true, 0, 0},
        {"element level", {false, true, true, true, true}, RomProjectionStrategy::ElementLevelProjection, true, true, 0, 0},
        {"residual alone", {false, true, true, true, true}, RomProjectionStrategy::ActorLevelProjection, true, false, 1, 0},
        {"Hessian alone", {false, true, true, true, true}, RomProjectionStrategy::ActorLevelProjection, false, true, 0, 1},
    };
    const BlockSparseMatrix<float, 3> H = test::RandomBlockSparse<float, 3>(kNodes, kNodes, {2, 3, 1, 4}, 5);
    const test::EigenDense He = test::DenseOf(H), r = test::RandomDense<float>(3 * kNodes, 1, 9);
    const test::EigenDense Je = test::RandomDense<float>(3 * kNodes, kDofs, 3);
    const test::EigenDense wantResidual = Je.transpose() * r;
    const test::EigenDense wantHessian =
        Je.transpose() * He * Je + 1e-6 * test::EigenDense::Identity(kDofs, kDofs);
    for (const ProjectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Jacobian and solver block are built anew for each row, so no result of one case reaches
        // the next.
        CRomJacobian J;
        std::get<DenseMatrix>(J.variant) = test::FromEigen<DenseMatrix>(Je);
        Dense reduced;
        // The reduced Hessian is given its 5 x 5 size before it moves into the solver block, since
        // the fill and the comparison below work on that storage.
        reduced.Resize(kDofs, kDofs);
        CActorSnle snle(OwningMatrixVariant<float>(BlockSparseMatrix<float, 3>(H)),
                        OwningMatrixVariant<float>(std::move(reduced)), std::nullopt, std::nullopt);
        // the block starts zeroed: the full-order Hessian the soft hooks would have left
        std::get<BlockSparseMatrix<float, 3>>(snle.fullDResidual) = BlockSparseMatrix<float, 3>(H);
        snle.fullResidual = test::FromEigen<VectorXf>(r);
        snle.reducedResidual.Fill(kUntouched);
        std::get<Dense>(snle.reducedDResidual).Fill(kUntouched);
        CRomProjectionStrategy strategy;
        strategy.value = c.strategy;
        AssemblyParams params;
        params.assemRes = c.res;
        params.assemDRes = c.dres;
        const Terms& t = c.terms;
        AssembleFullToReduced(params, {}, ecs::OptionalTag<TagSoftSkinnedActor>(t.skinned),
                              ecs::OptionalTag<TagUseGravity>(t.gravity), ecs::OptionalTag<TagUseInertia>(t.inertia),
                              ecs::OptionalTag<TagUseStress>(t.stress), ecs::OptionalTag<TagUseContact>(t.contact),
                              CSkinnedEnergy{}, strategy, J, snle);
        const Dense& got = std::get<Dense>(snle.reducedDResidual);
        for (int i = 0; i < kDofs; ++i) {
            const float want = c.residual == 1 ? float(wantResidual(i)) : kUntouched;
            // The tolerance grows with the expected value: for an untouched 7 it is 1e-4 * 8 =
            // 8e-4.
            EXPECT_NEAR(snle.reducedResidual(i), want, 1e-4f * (1 + std::fabs(want))) << i;
            for (int j = 0; j < kDofs; ++j) {
                if (c.hessian == 2) {
                    // Compared exactly, since the tolerance used for the other cases is at least
                    // 1e-4 and could not resolve a diagonal of 1e-6. It also proves that the fill
                    // value was overwritten off the diagonal.
                    EXPECT_EQ(got(i, j), i == j ? 1e-6f : 0.0f) << i << ", " << j;
                    continue;
                }
                const float wantH = c.hessian == 1 ? float(wantHessian(i, j)) : kUntouched;
                EXPECT_NEAR(got(i, j), wantH, 1e-4f * (1 + std::fabs(wantH))) << i << ", " << j;
            }
        }
    }
}

// The pose block of a solved frame: translation, quaternion, then the amplitudes; an increment
// turns the frame on the left by its rotation vector and adds the rest; a zero rotation keeps it.
TEST(RomPoseBlock, IncrementsTurnTheFrameOnTheLeft) {
    CRomModeAmplitudes q;
    q.value.Resize(2, 1);
    CRigidState<TimeStep::Current> frame;
    const Quaternion start = Normalize(Quaternion{0.1f, 0.2f, -0.3f, 0.9f});
    // Nine numbers: translation in 0..2, quaternion x, y, z, w in 3..6, amplitudes in 7..8.
    const float pose[9] = {1, 2, 3, start.x, start.y, start.z, start.w, 0.5f, -0.5f};
    // Eight numbers: translation in 0..2, rotation vector in 3..5, amplitudes in 6..7. The turn is
    // 0.4 rad about z.
    const float turn[8] = {0.1f, 0, -0.1f, 0, 0, 0.4f, 0.25f, 1};
    EntitySetIncrement(ConstSolutionVector(pose, 9), ConstSolutionVector(turn, 8), FixRigid(false), q, frame);
    // A quaternion holds the half angle, so 0.4 rad gives sin(0.2) and cos(0.2). The product below
    // puts this turn on the left; the swapped order would turn about the frame's own axis and give
    // a different result for this start.
    const Quaternion delta{0, 0, std::sin(0.2f), std::cos(0.2f)};
    const Quaternion want = Multiply(delta, start);
    EXPECT_NEAR(frame.value.rotation.x, want.x, 1e-6f);
    EXPECT_NEAR(frame.value.rotation.y, want.y, 1e-6f);
    EXPECT_NEAR(frame.value.rotation.z, want.z, 1e-6f);
    EXPECT_NEAR(frame.value.rotation.w, want.w, 1e-6f);
    // Pose plus increment: 1 + 0.1 and 3 - 0.1 for the translation, 0.5 + 0.25 and -0.5 + 1 for
    // the amplitudes.
    EXPECT_FLOAT_EQ(frame.value.translation[0], 1.1f);
    EXPECT_FLOAT_EQ(frame.value.translation[2], 2.9f);
    EXPECT_FLOAT_EQ(q.value(0), 0.75f);
    EXPECT_FLOAT_EQ(q.value(1), 0.5f);
    float back[9] = {};
    EntityGetSolution(SolutionVector(back, 9), FixRigid(false), q, frame);
    EXPECT_FLOAT_EQ(back[2], 2.9f);
    EXPECT_FLOAT_EQ(back[6], frame.value.rotation.w);
    EXPECT_FLOAT_EQ(back[8], 0.5f);
    // A zero rotation vector has no axis, so dividing by its length would give NaN, which the
    // comparisons below reject. The frame was turned by the earlier call, yet the start must
    // return, because the increment applies to the pose passed in and not to the frame's current
    // value.
    const float still[8] = {};
    EntitySetIncrement(ConstSolutionVector(pose, 9), ConstSolutionVector(still, 8), FixRigid(false), q, frame);
    EXPECT_NEAR(frame.value.rotation.x, start.x, 1e-7f);
    EXPECT_NEAR(frame.value.rotation.w, start.w, 1e-7f);
    // a held frame: the amplitudes alone, pose plus increment
    EntitySetIncrement(ConstSolutionVector(pose + 7, 2), ConstSolutionVector(turn + 6, 2), FixRigid(true), q, frame);
    EXPECT_FLOAT_EQ(q.value(0), 0.75f);
    EXPECT_FLOAT_EQ(q.value(1), 0.5f);
}

}  // namespace tavik_soft_rom_systems_test
