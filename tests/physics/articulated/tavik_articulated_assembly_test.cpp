// The reduced equations of an articulated actor against an Eigen reduction of its links' own
// blocks: without joint terms the reduced residual is Jᵀr and the reduced DResidual JᵀHJ; each
// joint term then adds only its own closed form.
#include "articulated_scenes.h"

#include <articulated/tavik_articulated_assembly.h>
#include <world/tavik_differentiable_components.h>
#include <world/tavik_island.h>
#include <world/tavik_simulation.h>
#include <step/tavik_solve.h>

#include <tavik_core/integration/integration_bundle.h>
#include <tavik_core/integration/integration_utils.h>
#include <tavik_core/solvers/actor_snle.h>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <variant>
#include <vector>

namespace tavik {
namespace tavik_articulated_assembly_test {

using Dense = Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>;

class ArticulatedAssembly : public test::ArticulatedSceneFixture {
protected:
    // A free root cube with a revolute, a spherical and a prismatic cube below it, moving.
    Actor* Chain() {
        ArticulatedActorParams params;
        AddLink(params, ArticulatedJointType::Free, -1, {0, 0, 0});
        AddLink(params, ArticulatedJointType::Revolute, 0, {1.5f, 0, 0}, true, {0, 0, 1});
        AddLink(params, ArticulatedJointType::Spherical, 1, {0, -1.5f, 0});
        AddLink(params, ArticulatedJointType::Prismatic, 2, {0, 0, 1.5f}, true, {0.6f, 0, 0.8f});
        params.jointVelocities.emplace();
        for (float v : {0.2f, -0.1f, 0.3f, 0.4f, 0.1f, -0.2f, 0.7f, 0.3f, -0.5f, 0.2f, 0.25f})
            params.jointVelocities->emplace_back(v);
        return Create(params);
    }

    // One assembly of the actor's island at its current state, after a step placed it.
    void Assemble(const Actor* actor) {
        const entt::entity island = Registry().get<CIslandMemberInfo>(Entity(actor)).island;
        const CIslandDescendants& descendants = Registry().get<CIslandDescendants>(island);
        Matrix<float, -1, 1> residual;
        Matrix<float, -1, -1> dResidual;
        const int n = Registry().get<CIslandDofInfo>(island).dofsSize;
        residual.Resize(n);
        dResidual.Resize(n, n);
        solver::AssembleIsland(Registry(), island, descendants, residual, dResidual);
    }

    const CActorSnle& Block(const Actor* actor) { return Registry().get<CActorSnle>(Entity(actor)); }

    struct Reduced {
        Eigen::VectorXd r, rMagnitude;  // Jᵀr and |J|ᵀ|r|
        Eigen::MatrixXd H, HMagnitude;  // JᵀHJ and |J|ᵀ|H||J|
    };
    // Jᵀr and JᵀHJ in double from the links' assembled blocks, with the sums of magnitudes that
    // bound their float rounding.
    Reduced Reference(const Actor* actor) {
        const articulated::JacobianMatrix& J = Registry().get<CArticulatedJacobian>(Entity(actor)).value;
        Eigen::MatrixXd Jd(J.Rows(), J.Cols());
        for (int r = 0; r < J.Rows(); ++r)
            for (int c = 0; c < J.Cols(); ++c) Jd(r, c) = J(r, c);
        Eigen::VectorXd r = Eigen::VectorXd::Zero(J.Rows());
        Eigen::MatrixXd H = Eigen::MatrixXd::Zero(J.Rows(), J.Rows());
        const CGroupMembers& links = Links(actor);
        for (size_t l = 0; l < links.actors.size(); ++l) {
            const CActorSnle& body = Registry().get<CActorSnle>(links.actors[l]);
            const Dense& block = std::get<Dense>(body.fullDResidual);
            for (int i = 0; i < 6; ++i) {
                r(6 * int(l) + i) = body.fullResidual(i);
                for (int j = 0; j < 6; ++j) H(6 * int(l) + i, 6 * int(l) + j) = block(i, j);
            }
        }
        const Eigen::MatrixXd Ja = Jd.cwiseAbs();
        return {Jd.transpose() * r, Ja.transpose() * r.cwiseAbs(), Jd.transpose() * H * Jd,
                Ja.transpose() * H.cwiseAbs() * Ja};
    }
};

TEST_F(ArticulatedAssembly, WithoutJointTermsTheReducedSystemIsTheReducedLinkSystem) {
    Actor* chain = Chain();
    ASSERT_NE(chain, nullptr);
    scene->Step(0.01);
    Assemble(chain);
    const Reduced expected = Reference(chain);
    const CActorSnle& block = Block(chain);
    const Dense& K = std::get<Dense>(block.reducedDResidual);
    const int D = chain->GetNumDofs();
    ASSERT_EQ(D, 11);
    ASSERT_EQ(block.reducedResidual.Rows(), D);
    ASSERT_GT(expected.r.norm(), 0);
    // float sums of a dozen products: 1e-6 of the summed magnitudes; a missing link or a wrong
    // sign changes an entry by the size of one of its terms
    for (int i = 0; i < D; ++i) {
        EXPECT_NEAR(block.reducedResidual(i), expected.r(i), 1e-6 * expected.rMagnitude(i)) << i;
        for (int j = 0; j < D; ++j)
            EXPECT_NEAR(K(i, j), expected.H(i, j), 1e-6 * expected.HMagnitude(i, j)) << i << " " << j;
    }
}

// Viscous damping of the revolute joint adds ½ (c/h)(x - x0)²: c/h on its diagonal entry and
// (c/h)(x - x0) to its residual; a force on the prismatic DoF subtracts itself from the residual
// and leaves the DResidual alone.
TEST_F(ArticulatedAssembly, JointDampingAndDofForcesAddTheirClosedForms) {
    Actor* chain = Chain();
    ASSERT_NE(chain, nullptr);
    scene->Step(0.01);
    Assemble(chain);
    const Matrix<float, -1, 1> r0 = Block(chain).reducedResidual;
    const Dense K0 = std::get<Dense>(Block(chain).reducedDResidual);

    const entt::entity e = Entity(chain);
    const float c = 250.0f, force = 40.0f;
    Registry().get<CArticulatedJointFrictionParams>(e).value[1].viscous = c;
    const int revolute = 6, prismatic = 10;
    Error error;
    const int32_t dof = prismatic;
    chain->SetExternalForcesOnDofs(Span<const int32_t>(&dof, 1), Span<const float>(&force, 1), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    Assemble(chain);
    const CActorSnle& block = Block(chain);
    const Dense& K = std::get<Dense>(block.reducedDResidual);
    const float h = Registry().get<CTimeIntegratorState>(e).stageStepSize;
    const int poseOffset = Registry().get<CArticulatedJointPoseInfo>(e).value[1].offset;
    const float x = Registry().get<CArticulatedReducedPose<TimeStep::Current>>(e).value(poseOffset);
    const float x0 = Registry().get<CArticulatedReducedPose<TimeStep::StageStart>>(e).value(poseOffset);
    const int D = chain->GetNumDofs();
    for (int i = 0; i < D; ++i) {
        const float dr = i == revolute ? (c / h) * (x - x0) : i == prismatic ? -force : 0.0f;
        EXPECT_NEAR(block.reducedResidual(i) - r0(i), dr, 1e-3f * (1 + std::abs(dr))) << i;
        for (int j = 0; j < D; ++j) {
            const float dK = i == revolute && j == revolute ? c / h : 0.0f;
            EXPECT_NEAR(K(i, j) - K0(i, j), dK, 1e-3f * (1 + dK)) << i << " " << j;
        }
    }
}

// A static solve (an infinite step, which the scene's step refuses, so set on the actor here):
// every diagonal entry of the reduced DResidual grows by 1e-6 of the largest one, and nothing
// else changes.
TEST_F(ArticulatedAssembly, AnInfiniteStepShiftsTheDiagonalByAShareOfItsLargestEntry) {
    Actor* chain = Chain();
    ASSERT_NE(chain, nullptr);
    scene->Step(0.01);
    Assemble(chain);
    const Matrix<float, -1, 1> r0 = Block(chain).reducedResidual;
    const Dense K0 = std::get<Dense>(Block(chain).reducedDResidual);
    const int D = chain->GetNumDofs();
    float largest = 0;
    for (int i = 0; i < D; ++i) largest = std::max(largest, K0(i, i));
    ASSERT_GT(largest, 0);

    // the island assembly sets every actor's step from the scene's: the actor is assembled alone
    // again over the links' blocks it left
    Registry().get<CTimeIntegratorState>(Entity(chain)).stageStepSize = std::numeric_limits<float>::infinity();
    AssemblyParams params;
    params.assemObj = params.assemRes = params.assemDRes = true;
    articulated::compound::EntityAssemble(params, Registry(), Entity(chain));
    const CActorSnle& block = Block(chain);
    const Dense& K = std::get<Dense>(block.reducedDResidual);
    for (int i = 0; i < D; ++i) {
        EXPECT_EQ(block.reducedResidual(i), r0(i)) << i;
        for (int j = 0; j < D; ++j) {
            if (i == j)
                EXPECT_EQ(K(i, i), K0(i, i) + largest * 1e-6f) << i;
            else
                EXPECT_EQ(K(i, j), K0(i, j)) << i << " " << j;
        }
    }
}

// For the derived state (gradient target 2) the residual is laid out as the derived state is: the
// reduced block, zero without joint terms, then the links' full 6-per-link residual; the reduced
// DResidual stays JᵀHJ.
TEST_F(ArticulatedAssembly, TheDerivedStateResidualIsTheFullResidualAfterTheReducedBlock) {
    Actor* chain = Chain();
    ASSERT_NE(chain, nullptr);
    scene->Step(0.01);
    Assemble(chain);
    const entt::entity e = Entity(chain);
    const int D = chain->GetNumDofs(), L = int(Links(chain).actors.size());
    const Dense K0 = std::get<Dense>(Block(chain).reducedDResidual);
    Registry().emplace_or_replace<CActorDerivedStateInfo>(e, CActorDerivedStateInfo{D + 6 * L});
    AssemblyParams params;
    params.assemObj = params.assemRes = params.assemDRes = true;
    params.gradTarget = 2;
    articulated::compound::EntityAssemble(params, Registry(), e);
    const CActorSnle& block = Block(chain);
    ASSERT_EQ(block.reducedResidual.Rows(), D + 6 * L);
    for (int i = 0; i < D; ++i) EXPECT_EQ(block.reducedResidual(i), 0.0f) << i;
    for (int l = 0; l < L; ++l) {
        const CActorSnle& link = Registry().get<CActorSnle>(Links(chain).actors[size_t(l)]);
        for (int k = 0; k < 6; ++k) EXPECT_EQ(block.reducedResidual(D + 6 * l + k), link.fullResidual(k)) << l << " " << k;
    }
    const Dense& K = std::get<Dense>(block.reducedDResidual);
    for (int i = 0; i < D; ++i)
        for (int j = 0; j < D; ++j) EXPECT_EQ(K(i, j), K0(i, j)) << i << " " << j;
}

// One revolute joint: its group inertia is the inertia about the pivot, m l² + I_c, and with the
// subtree mass m its weight is 1 / (g² m (m l² + I_c)).
TEST_F(ArticulatedAssembly, ConvergenceWeightsOfAPendulumFollowItsPivotInertia) {
    ArticulatedActorParams params;
    AddLink(params, ArticulatedJointType::Revolute, -1, {0, -1, 0});
    Actor* pendulum = Create(params);
    ASSERT_NE(pendulum, nullptr);
    scene->Step(0.01);
    const CActorConvergenceWeights& weights = Registry().get<CActorConvergenceWeights>(Entity(pendulum));
    ASSERT_TRUE(weights.isValid);
    ASSERT_EQ(weights.values.Rows(), 1);
    const double m = 1000, I = 1000.0 / 6 + m, g = 9.8;
    // the link hangs at the angle of one step: its lever stays 1 m to float rounding
    EXPECT_NEAR(weights.values(0), 1 / (g * g * m * I), 1e-5 / (g * g * m * I));
}

}  // namespace tavik_articulated_assembly_test
}  // namespace tavik
