// The Sync pair assembly of an island: the chunk rule, pairs without contact, the stage-start
// derivative against differences of the current-state residual, and the rigid pair's fast path
// against the general path over the rigid Jacobians.
#include <contact/tavik_sync_contact_assembly.h>

#include <contact/tavik_coll_jacs.h>
#include <rigid/tavik_rigid_contact.h>
#include <scene/tavik_context.h>
#include <scene/tavik_scene.h>
#include <world/tavik_island.h>
#include <world/tavik_simulation.h>
#include <tavik/actor.h>
#include <tavik_core/utils/filo_allocator.h>

#include <support/closed_meshes.h>
#include <support/context_fixtures.h>

#include "sync_contact_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace tavik {
namespace tavik_sync_contact_assembly_test {

using test::JacSpec;
using test::NodeDofs;
using DenseView = Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;

TEST(SyncContactAssembly, ChunksHoldAboutTenThousandUnitsAtMostTwelve) {
    struct Case {
        double cost;
        int chunks;
    };
    const Case cases[] = {
        {9999, 1},  // below 10000: one chunk, run inline
        {10000, 1}, {10001, 2}, {45000, 5}, {1e6, 12}, {0.5, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(SyncContactChunkCount(c.cost), c.chunks) << c.cost << " units";
    const ScopedSyncContactChunkLimit onePiece(1);
    EXPECT_EQ(SyncContactChunkCount(1e6), 1);
}

// Records without contact points add nothing and leave the outputs as they were.
TEST(SyncContactAssembly, PairsWithoutContactsAddNothing) {
    test::SyncPairRegistry pair({JacSpec{false, 3, {NodeDofs(0)}, {}}}, {JacSpec{true, 6, {{3, 4, 5, 6, 7, 8}}, {}}}, 4);
    ClearDetectionResult(pair.Record().result);
    Eigen::VectorXf residual = Eigen::VectorXf::Constant(9, 2.0f);
    Eigen::MatrixXf matrix = Eigen::MatrixXf::Constant(9, 9, 3.0f);
    double energy = 5;
    const entt::entity entities[] = {pair.a, pair.b};
    FiloAllocator scratch;
    AssembleAllSyncContactPairs<0>(pair.registry, Span<const entt::entity>(entities), &scratch, &energy,
                                   ContactResidualView(residual.data(), 9, 1), DenseView(matrix.data(), 9, 9), false);
    EXPECT_EQ(energy, 5);
    EXPECT_EQ(residual, Eigen::VectorXf::Constant(9, 2.0f));
    EXPECT_EQ(matrix, Eigen::MatrixXf::Constant(9, 9, 3.0f));
}

// The stage-start derivative (target 1) of a deformable's contacts against a body: moving the
// stage-start DoFs moves every contact's reference position by its Jacobian, so the columns of the
// matrix are central differences of the target-0 residual in them. Friction and damping are the
// only terms that see the reference positions; the differences of float residuals of about 1e2
// over 2e-5 carry about 1e-2 of noise against entries of 1e5: 1e-3 of the largest entry.
TEST(SyncContactAssembly, StageStartBlocksAreDifferencesOfTheResidualInTheReferencePositions) {
    constexpr int kDofs = 18, kContacts = 5;
    JacSpec nodes;
    for (const int node : {0, 0, 1, 3, 1}) nodes.rows.push_back(NodeDofs(node));
    test::SyncPairRegistry pair({nodes}, {JacSpec{true, 6, {{12, 13, 14, 15, 16, 17}}, {}}}, kContacts);
    const entt::entity entities[] = {pair.a, pair.b};
    FiloAllocator scratch;
    const auto residualAt = [&](int dof, float step) {
        ContactDetectionResult& r = pair.Record().result;
        const DynamicArray<NdArray<float, 3>> base = r.referencePositions;
        for (int k = 0; k < kContacts && dof >= 0; ++k) {
            Eigen::MatrixXd G = Eigen::MatrixXd::Zero(3, kDofs);
            for (const ContactJac* jac : pair.jacs) G += test::PointJacobian(*jac, k, kDofs);
            for (int i = 0; i < 3; ++i) r.referencePositions[size_t(k)][size_t(i)] += float(G(i, dof)) * step;
        }
        Eigen::VectorXf residual = Eigen::VectorXf::Zero(kDofs);
        AssembleAllSyncContactPairs<0>(pair.registry, Span<const entt::entity>(entities), &scratch, nullptr,
                                       ContactResidualView(residual.data(), kDofs, 1), DenseView(nullptr, 0, 0), false);
        r.referencePositions = base;
        return residual;
    };
    Eigen::MatrixXf H = Eigen::MatrixXf::Zero(kDofs, kDofs);
    AssembleAllSyncContactPairs<1>(pair.registry, Span<const entt::entity>(entities), &scratch, nullptr,
                                   ContactResidualView(nullptr, 0, 1), DenseView(H.data(), kDofs, kDofs), false);
    const float h = 1e-5f;
    Eigen::MatrixXf differences(kDofs, kDofs);
    for (int d = 0; d < kDofs; ++d) differences.col(d) = (residualAt(d, h) - residualAt(d, -h)) / (2 * h);
    const float largest = differences.cwiseAbs().maxCoeff();
    ASSERT_GT(largest, 0.0f);
    // the deformable's own block, the body's own block and the body's rows against the
    // deformable's columns: each is V^T D V with D itself, not its transpose
    EXPECT_LT((H.topLeftCorner(12, 12) - differences.topLeftCorner(12, 12)).cwiseAbs().maxCoeff(), 1e-3f * largest);
    EXPECT_LT((H.bottomRightCorner(6, 6) - differences.bottomRightCorner(6, 6)).cwiseAbs().maxCoeff(), 1e-3f * largest);
    EXPECT_LT((H.bottomLeftCorner(6, 12) - differences.bottomLeftCorner(6, 12)).cwiseAbs().maxCoeff(), 1e-3f * largest);
}

// Two cubes stacked on a plane: their Sync pair assembled by the rigid fast path (wrenches and
// 6 x 6 blocks from the poses) equals the general path over the rigid bodies' full Jacobians.
class RigidPairTest : public test::SceneFixture {};

TEST_F(RigidPairTest, TheRigidFastPathEqualsTheGeneralPath) {
    Error error;
    RigidActorParams ground;
    ground.isStatic = true;
    ground.shape = context->CreatePlaneShape({0, 1, 0}, 0, error);
    scene->CreateRigidActor(ground, error);
    std::vector<entt::entity> cubes;
    for (int i = 0; i < 2; ++i) {
        RigidActorParams params;
        params.shape = test::Register(*static_cast<ContextImpl*>(context), test::MeshShape(*test::BoxSurface({0.5f, 0.5f, 0.5f})));
        params.colliderType = ColliderType::Mesh;
        params.density = 1000.0f;
        params.worldFromLocal.translation = {0.05f * float(i), 0.49888f + 0.9985f * float(i), 0};
        params.worldFromLocal.rotation = i == 1 ? Quaternion{0, 0.0499792f, 0, 0.99875f} : Quaternion{0, 0, 0, 1};
        Actor* cube = scene->CreateRigidActor(params, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        cubes.push_back(static_cast<entt::entity>(static_cast<uint32_t>(cube->GetHandle().value)));
    }
    for (int i = 0; i < 3; ++i) scene->Step(0.01);
    entt::registry& reg = scene->GetRegistry();
    int sync = 0;
    for (const entt::entity e : cubes) sync += int(reg.get<CActiveCollisions<ContactType::Sync, TimeStep::Current>>(e).size());
    ASSERT_GT(sync, 0);
    int n = 0;
    for (const entt::entity e : cubes) n = std::max(n, reg.get<CDofOffset>(e).dofsOffset + 6);
    const auto assemble = [&](bool bothRigid, Eigen::VectorXf& residual, Eigen::MatrixXf& matrix) {
        for (const entt::entity e : cubes) {
            for (JacData& entry : reg.get<CCollJacs<CollRole::Colliding>>(e)) entry.bothRigid = bothRigid;
            for (JacData& entry : reg.get<CCollJacs<CollRole::Collider>>(e)) entry.bothRigid = bothRigid;
        }
        for (const entt::entity e : cubes) {
            rigid::SetupCollidingJacobians<TimeStep::Current>(reg, e);
            rigid::SetupColliderJacobians<TimeStep::Current>(reg, e);
        }
        residual = Eigen::VectorXf::Zero(n);
        matrix = Eigen::MatrixXf::Zero(n, n);
        FiloAllocator scratch;
        // the general path runs for pairs not both rigid: hide the tag of the colliding side
        std::vector<entt::entity> hidden;
        if (!bothRigid)
            for (const entt::entity e : cubes) {
                reg.remove<TagRigidActor>(e);
                hidden.push_back(e);
            }
        AssembleAllSyncContactPairs<0>(reg, Span<const entt::entity>(cubes.data(), cubes.size()), &scratch, nullptr,
                                       ContactResidualView(residual.data(), n, 1), DenseView(matrix.data(), n, n), false);
        for (const entt::entity e : hidden) reg.emplace<TagRigidActor>(e);
    };
    Eigen::VectorXf fastResidual, generalResidual;
    Eigen::MatrixXf fastMatrix, generalMatrix;
    assemble(true, fastResidual, fastMatrix);
    assemble(false, generalResidual, generalMatrix);
    // float sums of the same terms in other orders and groupings: 1e-4 of the largest entry
    ASSERT_GT(fastResidual.cwiseAbs().maxCoeff(), 0.0f);
    EXPECT_LT((fastResidual - generalResidual).cwiseAbs().maxCoeff(), 1e-4f * fastResidual.cwiseAbs().maxCoeff());
    EXPECT_LT((fastMatrix - generalMatrix).cwiseAbs().maxCoeff(), 1e-4f * fastMatrix.cwiseAbs().maxCoeff());
}

// The Newton solve reassembles the DResidual alone between residual assemblies, while the problem
// keeps pointing at the floor magnitudes of the last residual: such an assembly of a stack's Sync
// pair leaves them in place and as they were.
TEST_F(RigidPairTest, AnAssemblyOfTheDResidualAloneKeepsTheResidualsFloorMagnitudes) {
    Error error;
    test::AddGroundPlane(*context, *scene);
    RigidActorParams params;
    params.shape = test::Register(*static_cast<ContextImpl*>(context), test::MeshShape(*test::BoxSurface({0.5f, 0.5f, 0.5f})));
    params.density = 1000.0f;
    Actor* cube = nullptr;
    for (int i = 0; i < 2; ++i) {
        params.worldFromLocal.translation = {0, 0.4995f + 0.9995f * float(i), 0};
        cube = scene->CreateRigidActor(params, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
    }
    for (int i = 0; i < 3; ++i) scene->Step(0.01);
    entt::registry& reg = scene->GetRegistry();
    const entt::entity island =
        reg.get<CIslandMemberInfo>(static_cast<entt::entity>(static_cast<uint32_t>(cube->GetHandle().value))).island;
    CIslandContactSnle& snle = reg.get<CIslandContactSnle>(island);
    const auto assemble = [&](bool residual, bool dresidual) {
        AssemblyParams request;
        request.assemRes = residual;
        request.assemDRes = dresidual;
        AssembleIslandSyncContact(request, false, reg, reg.get<CIslandDofInfo>(island),
                                  reg.get<CIslandDescendants>(island), snle);
    };
    assemble(true, false);
    ASSERT_EQ(snle.residualMagnitudes.size(), 1u);
    const InteractionSnle::Vector& listed = snle.residualMagnitudes[0].second;
    const std::vector<float> before(listed.data(), listed.data() + listed.Rows());
    ASSERT_GT(*std::max_element(before.begin(), before.end()), 0.0f);
    assemble(false, true);
    ASSERT_EQ(snle.residualMagnitudes.size(), 1u);
    EXPECT_EQ(&snle.residualMagnitudes[0].second, &listed);
    EXPECT_EQ(std::vector<float>(listed.data(), listed.data() + listed.Rows()), before);
}

// At rest a contact's friction is as stiff as its penalty: 2 mu f_D / (frictionFalloffVel dt) across
// the tangent plane, so the floor of a stack's Sync pair holds the upper cube's slide by about that
// times the weight it carries and the coordinates' magnitude, and without friction by none of it.
TEST_F(RigidPairTest, TheFloorOfARestingPairHoldsItsFrictionAcrossTheFace) {
    const auto slideFloor = [](float mu) {
        Context* own = CreateContext(0);
        SceneImpl* stack = static_cast<SceneImpl*>(own->CreateScene("stack"));
        Error error;
        test::AddGroundPlane(*own, *stack);
        RigidActorParams params;
        params.shape = test::Register(*static_cast<ContextImpl*>(own), test::MeshShape(*test::BoxSurface({0.5f, 0.5f, 0.5f})));
        params.density = 1000.0f;
        params.contact.coulombFrictionCoefficient = mu;
        Actor* cube = nullptr;
        for (int i = 0; i < 2; ++i) {
            params.worldFromLocal.translation = {0, 0.4995f + 0.9995f * float(i), 0};
            cube = stack->CreateRigidActor(params, error);
        }
        for (int i = 0; i < 20; ++i) stack->Step(0.01);
        entt::registry& reg = stack->GetRegistry();
        const entt::entity upper = static_cast<entt::entity>(static_cast<uint32_t>(cube->GetHandle().value));
        const entt::entity island = reg.get<CIslandMemberInfo>(upper).island;
        CIslandContactSnle& snle = reg.get<CIslandContactSnle>(island);
        AssemblyParams request;
        request.assemRes = true;
        AssembleIslandSyncContact(request, false, reg, reg.get<CIslandDofInfo>(island), reg.get<CIslandDescendants>(island),
                                  snle);
        float floor = -1;
        if (snle.residualMagnitudes.size() == 1) {
            const int x = reg.get<CDofOffset>(upper).dofsOffset;
            floor = std::min(snle.residualMagnitudes[0].second(x), snle.residualMagnitudes[0].second(x + 2));
        }
        DestroyContext(own);
        return floor;
    };
    // 0.5 x 9810 N x 2 / 1e-4 m over coordinates of 0.5 to 2 m
    const float held = slideFloor(0.5f);
    EXPECT_GT(held, 0.5f * 9.81e7f);
    EXPECT_LT(held, 2.0f * 9.81e7f);
    EXPECT_LT(slideFloor(0), 1e-3f * held);
}

}  // namespace tavik_sync_contact_assembly_test
}  // namespace tavik
