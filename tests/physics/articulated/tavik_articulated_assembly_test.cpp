// The reduced equations of an articulated actor against an Eigen reduction of its links' own
// blocks: without joint terms the reduced residual is Jᵀr and the reduced DResidual JᵀHJ plus the
// links' forces through the change of J (the Newton system's); each joint term then adds only its
// own closed form.
#include "articulated_scenes.h"

#include <actor/tavik_actor_convergence.h>
#include <articulated/tavik_articulated_assembly.h>
#include <rigid/tavik_rigid_components.h>
#include <world/tavik_differentiable_components.h>
#include <world/tavik_island.h>
#include <world/tavik_scene_components.h>
#include <world/tavik_simulation.h>
#include <step/tavik_solve.h>

#include <tavik_core/integration/integration_bundle.h>
#include <tavik_core/integration/integration_utils.h>
#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <Eigen/Dense>
#include <Eigen/Eigenvalues>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
        Eigen::MatrixXd G, GMagnitude;  // Σ_l J_ωlᵀ G_l J_ωl and its sum of magnitudes
        // the float rounding bound of the Newton system's entries: 1e-6 of the summed magnitudes,
        // and 1e-5 of the curvature's, which takes square roots and quotients
        double Tolerance(int i, int j) const { return 1e-6 * HMagnitude(i, j) + 1e-5 * GMagnitude(i, j); }
        // how many times its tolerance the curvature moves the entry it moves most
        double CurvatureOverTolerance() const {
            double most = 0;
            for (int i = 0; i < G.rows(); ++i)
                for (int j = 0; j < G.cols(); ++j) most = std::max(most, std::abs(G(i, j)) / Tolerance(i, j));
            return most;
        }
    };
    // The curvature of force f on lever s turned by a rotation: sym(f sᵀ) − (f·s) I, its negative
    // eigenvalues cut.
    static Eigen::Matrix3d Lever(const Eigen::Vector3d& f, const Eigen::Vector3d& s) {
        const Eigen::Matrix3d G = 0.5 * (f * s.transpose() + s * f.transpose()) - f.dot(s) * Eigen::Matrix3d::Identity();
        const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eigen(G);
        return eigen.eigenvectors() * eigen.eigenvalues().cwiseMax(0).asDiagonal() * eigen.eigenvectors().transpose();
    }
    // Jᵀr and JᵀHJ in double from the links' assembled blocks, with the sums of magnitudes that
    // bound their float rounding; and the curvature of each link's subtree force F_l through the
    // lever from its joint's centre p_l to its centre c_l and through the lever from its parent's
    // centre to p_l, turned by the rotation rows of J.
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
        const size_t L = links.actors.size();
        const entt::entity e = Entity(actor);
        const auto& parents = Registry().get<CArticulatedParents>(e).value;
        const auto& x = Registry().get<CArticulatedLinkTransforms<TimeStep::Current>>(e).value;
        const auto& rest = Registry().get<CArticulatedRestTransforms>(e).value;
        std::vector<Eigen::Vector3d> F(L), c(L), p(L);
        for (size_t l = 0; l < L; ++l) {
            F[l] = r.segment<3>(6 * int(l));
            const NdArray<float, 3> pivot = TransformPoint(x[l], rest[l].boneFromJoint.translation);
            c[l] = {x[l].translation[0], x[l].translation[1], x[l].translation[2]};
            p[l] = {pivot[0], pivot[1], pivot[2]};
        }
        for (size_t l = L; l-- > 0;)
            if (parents[l] >= 0) F[size_t(parents[l])] += F[l];
        Eigen::MatrixXd G = Eigen::MatrixXd::Zero(J.Rows(), J.Rows()), Gm = G;
        for (size_t l = 0; l < L; ++l) {
            const int o = 6 * int(l) + 3;
            G.block<3, 3>(o, o) += Lever(F[l], c[l] - p[l]);
            Gm.block<3, 3>(o, o).array() += 3 * F[l].norm() * (c[l] - p[l]).norm();
            if (parents[l] < 0) continue;
            const int q = 6 * parents[l] + 3;
            G.block<3, 3>(q, q) += Lever(F[l], p[l] - c[size_t(parents[l])]);
            Gm.block<3, 3>(q, q).array() += 3 * F[l].norm() * (p[l] - c[size_t(parents[l])]).norm();
        }
        return {Jd.transpose() * r, Ja.transpose() * r.cwiseAbs(), Jd.transpose() * H * Jd,
                Ja.transpose() * H.cwiseAbs() * Ja, Jd.transpose() * G * Jd, Ja.transpose() * Gm * Ja};
    }
};

TEST_F(ArticulatedAssembly, WithoutJointTermsTheReducedSystemIsTheReducedLinkSystemWithItsCurvature) {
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
    // float sums of a dozen products; a missing link, lever or curvature or a wrong sign changes
    // an entry by the size of one of its terms, the curvature's many times its tolerance
    ASSERT_GT(expected.CurvatureOverTolerance(), 10);
    for (int i = 0; i < D; ++i) {
        EXPECT_NEAR(block.reducedResidual(i), expected.r(i), 1e-6 * expected.rMagnitude(i)) << i;
        for (int j = 0; j < D; ++j)
            EXPECT_NEAR(K(i, j), expected.H(i, j) + expected.G(i, j), expected.Tolerance(i, j)) << i << " " << j;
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

// Damping, inertia and friction on every joint of every kind: assembled without the objective
// (the joints' terms in one pass) the reduced residual and DResidual have the bits of an assembly
// with it (a pass per term), for each gradient target the terms serve, with and without the
// projection; and the terms reach every DoF.
TEST_F(ArticulatedAssembly, JointTermsGiveTheSameBitsInOnePassAsInOnePerTerm) {
    Actor* chain = Chain();
    ASSERT_NE(chain, nullptr);
    scene->Step(0.01);
    Assemble(chain);
    const entt::entity e = Entity(chain);
    const int D = chain->GetNumDofs();
    AssemblyParams bare;
    bare.assemRes = bare.assemDRes = true;
    articulated::compound::EntityAssemble(bare, Registry(), e);
    const Matrix<float, -1, 1> r0 = Block(chain).reducedResidual;
    auto& friction = Registry().get<CArticulatedJointFrictionParams>(e).value;
    auto& inertia = Registry().get<CArticulatedInertiaParams>(e).value;
    for (size_t i = 0; i < friction.size(); ++i) {
        friction[i].viscous = 30.0f + 7.0f * float(i);
        friction[i].coulomb = 2.0f + float(i);
        friction[i].stictionExtra = 0.5f;
        friction[i].stribeckVel = 0.01f;
        inertia[i] = 0.3f + 0.2f * float(i);
    }
    // gradient target 2 lays its residual out as the derived state
    const int L = int(Links(chain).actors.size());
    Registry().emplace_or_replace<CActorDerivedStateInfo>(e, CActorDerivedStateInfo{D + 6 * L});
    struct Case {
        int gradTarget;
        bool psdProjection;
    };
    for (const Case& c : {Case{0, true}, Case{0, false}, Case{1, true}, Case{1, false}, Case{2, true}}) {
        AssemblyParams params;
        params.assemRes = params.assemDRes = true;
        params.gradTarget = c.gradTarget;
        params.psdProjection = c.psdProjection;
        params.assemObj = true;
        articulated::compound::EntityAssemble(params, Registry(), e);
        const Matrix<float, -1, 1> r = Block(chain).reducedResidual;
        const Dense K = std::get<Dense>(Block(chain).reducedDResidual);
        params.assemObj = false;
        articulated::compound::EntityAssemble(params, Registry(), e);
        const CActorSnle& block = Block(chain);
        const Dense& fused = std::get<Dense>(block.reducedDResidual);
        ASSERT_EQ(block.reducedResidual.Rows(), r.Rows()) << c.gradTarget;
        for (int i = 0; i < D; ++i) {
            EXPECT_EQ(block.reducedResidual(i), r(i)) << c.gradTarget << " " << c.psdProjection << " " << i;
            for (int j = 0; j < D; ++j)
                EXPECT_EQ(fused(i, j), K(i, j)) << c.gradTarget << " " << c.psdProjection << " " << i << " " << j;
        }
        if (c.gradTarget == 0)
            for (int i = 0; i < D; ++i) EXPECT_NE(r(i), r0(i)) << i;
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
// DResidual stays JᵀHJ, without the Newton system's curvature (the links' residuals there are no
// forces).
TEST_F(ArticulatedAssembly, TheDerivedStateResidualIsTheFullResidualAfterTheReducedBlock) {
    Actor* chain = Chain();
    ASSERT_NE(chain, nullptr);
    scene->Step(0.01);
    Assemble(chain);
    const entt::entity e = Entity(chain);
    const int D = chain->GetNumDofs(), L = int(Links(chain).actors.size());
    // the links' blocks are those of gradient target 0 (its curvature: for the check of its size)
    const Reduced expected = Reference(chain);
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
    ASSERT_GT(expected.CurvatureOverTolerance(), 10);
    for (int i = 0; i < D; ++i)
        for (int j = 0; j < D; ++j) EXPECT_NEAR(K(i, j), expected.H(i, j), expected.Tolerance(i, j)) << i << " " << j;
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

// Every joint's weights against their definition, in double: the group inertia
// Σ_k m_k JL_kᵀ JL_k + JA_kᵀ Iw_k JA_k (Iw_k the link's inertia turned by its world transform) summed
// link by link over the links below the joint, its principal square root's diagonal e, the scales
// g sqrt(subtree mass) e and their sums S over the linear and the angular groups, 1 / (scale S). A
// branched tree with every joint kind, moved off its rest pose by a step, so that no lever lies
// along an axis. The float evaluation rounds each entry to some 1e-6 (sums of a few terms, a 3 x 3
// eigen decomposition): 1e-4 holds, while a lever or a subtree taken wrongly moves a weight by its
// order.
TEST_F(ArticulatedAssembly, ConvergenceWeightsFollowEachJointsSubtreeInertia) {
    ArticulatedActorParams params;
    AddLink(params, ArticulatedJointType::Free, -1, {0, 0, 0});
    AddLink(params, ArticulatedJointType::Revolute, 0, {1.5f, 0, 0}, true, {0, 0.6f, 0.8f});
    AddLink(params, ArticulatedJointType::Spherical, 0, {0, -1.5f, 0.5f});
    AddLink(params, ArticulatedJointType::Prismatic, 1, {0, 0.5f, 1.5f}, true, {0.6f, 0, 0.8f});
    AddLink(params, ArticulatedJointType::Revolute, 2, {-1.2f, -0.4f, 0}, true, {1, 0, 0});
    params.jointVelocities.emplace();
    for (float v : {0.2f, -0.1f, 0.3f, 0.4f, 0.1f, -0.2f, 0.7f, 0.3f, -0.5f, 0.2f, 0.25f, -0.6f})
        params.jointVelocities->emplace_back(v);
    Actor* tree = Create(params);
    ASSERT_NE(tree, nullptr);
    scene->Step(0.05);
    const entt::entity e = Entity(tree);
    CActorConvergenceWeights& weights = Registry().get<CActorConvergenceWeights>(e);
    // at the step's end, where the Jacobian and the links agree
    weights.isValid = false;
    UpdateActorConvergenceWeights(Registry(), e, Block(tree), weights);
    ASSERT_TRUE(weights.isValid);

    const articulated::JacobianMatrix& J = Registry().get<CArticulatedJacobian>(e).value;
    const ArticulatedShapeInfo info = Registry().get<CArticulatedBodyShape>(e).shape->GetArticulatedShapeInfo();
    const auto& parents = Registry().get<CArticulatedParents>(e).value;
    const CGroupMembers& links = Links(tree);
    const size_t L = links.actors.size();
    ASSERT_EQ(weights.values.Rows(), J.Cols());
    std::vector<double> mass(L);
    std::vector<Eigen::Matrix3d> Iw(L);
    for (size_t k = 0; k < L; ++k) {
        const CRigidBodyInertia& body = Registry().get<CRigidBodyInertia>(links.actors[k]);
        const Quaternion& q = Registry().get<CArticulatedLinkTransforms<TimeStep::Current>>(e).value[k].rotation;
        const Eigen::Matrix3d R = Eigen::Quaterniond(q.w, q.x, q.y, q.z).normalized().toRotationMatrix();
        Eigen::Matrix3d I;
        for (int i = 0; i < 3; ++i)
            for (int l = 0; l < 3; ++l) I(i, l) = body.inertia[i][l];
        mass[k] = body.mass;
        Iw[k] = R * I * R.transpose();
    }
    // below(j, k): link k is j or one of its descendants
    const auto below = [&](size_t j, size_t k) {
        for (int p = int(k); p >= 0; p = parents[size_t(p)])
            if (size_t(p) == j) return true;
        return false;
    };
    const NdArray<float, 3>& gravity = Registry().ctx().find<CSceneGravity>()->gravity;
    const double g = std::max(1.0, std::sqrt(double(gravity[0]) * gravity[0] + double(gravity[1]) * gravity[1] +
                                             double(gravity[2]) * gravity[2]));
    Eigen::VectorXd scale = Eigen::VectorXd::Zero(J.Cols());
    double sums[2] = {0, 0};
    for (size_t j = 0; j < L; ++j) {
        const ArticulatedDofInfo& dofs = info.dofInfos[j];
        double subtree = 0;
        for (size_t k = 0; k < L; ++k) subtree += below(j, k) ? mass[k] : 0;
        for (int angular = 0; angular < 2; ++angular) {
            const int first = dofs.offset + (angular ? dofs.numLinear : 0);
            const int count = angular ? dofs.numAngular : dofs.numLinear;
            if (count == 0) continue;
            Eigen::MatrixXd M = Eigen::MatrixXd::Zero(count, count);
            for (size_t k = 0; k < L; ++k) {
                if (!below(j, k)) continue;
                Eigen::MatrixXd JL(3, count), JA(3, count);
                for (int i = 0; i < 3; ++i)
                    for (int a = 0; a < count; ++a) {
                        JL(i, a) = J(int(6 * k) + i, first + a);
                        JA(i, a) = J(int(6 * k) + 3 + i, first + a);
                    }
                M += mass[k] * JL.transpose() * JL + JA.transpose() * Iw[k] * JA;
            }
            const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(M);
            const Eigen::VectorXd e = eigen.operatorSqrt().diagonal();
            for (int a = 0; a < count; ++a) {
                scale(first + a) = g * std::sqrt(subtree) * e(a);
                sums[angular] += scale(first + a);
            }
        }
    }
    for (size_t j = 0; j < L; ++j) {
        const ArticulatedDofInfo& dofs = info.dofInfos[j];
        for (int d = dofs.offset; d < dofs.offset + dofs.numLinear + dofs.numAngular; ++d) {
            const double expected = 1 / (scale(d) * sums[d < dofs.offset + dofs.numLinear ? 0 : 1]);
            EXPECT_NEAR(weights.values(d), expected, 1e-4 * expected) << "joint " << j << ", DoF " << d;
        }
    }
}

}  // namespace tavik_articulated_assembly_test
}  // namespace tavik
