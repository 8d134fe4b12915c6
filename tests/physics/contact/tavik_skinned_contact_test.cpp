// One-way contact of a skinned entity into its own contact block, on hand-built detection results
// and contact Jacobians: the block against the dense Eigen sum of G^T g and G^T D G, the requests
// that leave the block out of use, and the forces kept for a watched entity.
#include <contact/tavik_skinned_contact.h>

#include <contact/tavik_contact_pair_response.h>
#include <support/sparse_matrices.h>

#include "sync_contact_fixtures.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavik {
namespace tavik_skinned_contact_test {

using test::JacSpec;
using test::NodeDofs;
using Async = CActiveCollisions<ContactType::Async, TimeStep::Current>;

constexpr int kDofs = 12;
constexpr int kContacts = 4;

// A skinned entity in an island of 12 DoFs touching collider `c` with four points 1 mm deep (nodes
// 0, 0, 2, 1 and a shared part on DoFs 6..11), and a second collider without points.
class SkinnedContactTest : public ::testing::Test {
protected:
    void SetUp() override {
        registry.ctx().emplace<CSimulationParams>();
        const entt::entity island = registry.create();
        registry.emplace<CIslandDofInfo>(island).dofsSize = kDofs;
        e = registry.create();
        c = registry.create();
        other = registry.create();
        // without friction, whose derivative is not symmetric: the cross blocks' mirrors are their
        // transposes, so the dense oracle G^T D G holds for a symmetric D
        for (const entt::entity x : {e, c, other}) {
            ContactParams& params = registry.emplace<ContactParams>(x);
            params.normalViscousDampingCoefficient = 0.01f;
            params.coulombFrictionCoefficient = 0;
        }
        registry.emplace<CIslandMemberInfo>(e).island = island;
        registry.emplace<CTimeIntegratorState>(e).stageStepSize = 0.01f;
        registry.emplace<CColliderInfo>(e);
        ContactSamples& samples = registry.emplace<CContactSamples<TimeStep::Current>>(e).samples;
        for (int s = 0; s < kContacts; ++s) samples.weights.emplace_back(0.2f + 0.1f * float(s));
        Async& active = registry.emplace<Async>(e);
        auto& jacs = registry.emplace<CCollJacs<CollRole::Colliding>>(e);
        for (const entt::entity collider : {c, other}) {
            ActiveCollision& record = active.emplace_back();
            record.colliderEntity = collider;
            record.collidingJacIndex = int(jacs.size());
            jacs.emplace_back().contactType = int32_t(ContactType::Async);
        }
        ContactDetectionResult& r = active[0].result;
        for (int k = 0; k < kContacts; ++k) {
            const float x = 0.1f * float(k), d = -0.001f;
            r.sampleIndices.emplace_back(kContacts - 1 - k);
            r.positions.emplace_back(NdArray<float, 3>{x, d, 0});
            r.referencePositions.emplace_back(NdArray<float, 3>{x - 0.001f, d, 0.0005f});
            r.sdfInfo.distances.emplace_back(d);
            r.sdfInfo.gradients.emplace_back(NdArray<float, 3>{0, 1, 0});
            r.referenceSdfInfo.distances.emplace_back(d);
            r.referenceSdfInfo.gradients.emplace_back(NdArray<float, 3>{0, 1, 0});
            r.collidingNormals.emplace_back(NdArray<float, 3>{0, -1, 0});
        }
        JacSpec nodes;
        for (const int node : {0, 0, 2, 1}) nodes.rows.push_back(NodeDofs(node));
        test::FillJac((*jacs[0].jacs)[0], nodes, kContacts, 5);
        test::FillJac((*jacs[0].jacs)[1], JacSpec{true, 6, {{6, 7, 8, 9, 10, 11}}, {}}, kContacts, 6);
    }

    void Assemble(const AssemblyParams& params, bool blockMatrix = true) {
        const bool watched = registry.all_of<TagQueryActiveContacts>(e);
        AssembleAsyncSkinnedContact(params, blockMatrix, entt::get_t<TagSkinnedContact>{},
                                    ecs::OptionalTag<TagQueryActiveContacts>(watched), registry, e,
                                    ecs::CtxGlobal<const CSimulationParams>(registry.ctx().find<CSimulationParams>()),
                                    registry.get<Async>(e), registry.get<CIslandMemberInfo>(e),
                                    registry.get<CTimeIntegratorState>(e), registry.get<CContactSamples<TimeStep::Current>>(e),
                                    registry.get<CColliderInfo>(e), registry.get<CCollJacs<CollRole::Colliding>>(e), snle);
    }

    // The oracle from the response kernel's own output for the record's points.
    test::DenseOracle Oracle(CollisionResponseResult& response) {
        const ContactDetectionResult& r = registry.get<Async>(e)[0].result;
        response.ResizeNoInit(kContacts, true, true, true);
        ComputeCollisionResponseRange<0>({0, kContacts}, r, GetContactPairParams(ContactResponseRead(registry), e, c),
                                         MakeContactEvalConfig(registry, e, false), 0.01f, true, true, true, response);
        const auto& jacs = registry.get<CCollJacs<CollRole::Colliding>>(e);
        const std::vector<const ContactJac*> list = {&(*jacs[0].jacs)[0], &(*jacs[0].jacs)[1]};
        const auto& w = registry.get<CContactSamples<TimeStep::Current>>(e).samples.weights;
        return test::OracleOf(list, response, std::vector<int>(r.sampleIndices.begin(), r.sampleIndices.end()),
                              std::vector<float>(w.begin(), w.end()), kDofs);
    }

    entt::registry registry;
    entt::entity e = entt::null, c = entt::null, other = entt::null;
    CSkinnedContactSnle snle;
};

AssemblyParams Everything(int gradTarget = 0) {
    AssemblyParams p;
    p.assemObj = p.assemRes = p.assemDRes = true;
    p.gradTarget = gradTarget;
    return p;
}

// The residual and the matrix (block-sparse or scalar, over the entity's contact graph) are the
// dense sums; a target-1 request still evaluates the target-0 response.
TEST_F(SkinnedContactTest, TheBlockIsTheDenseSumOverTheEntitysJacobians) {
    CollisionResponseResult response;
    const test::DenseOracle oracle = Oracle(response);
    for (const int gradTarget : {0, 1})
        for (const bool blockMatrix : {true, false}) {
            SCOPED_TRACE(testing::Message() << "target " << gradTarget << (blockMatrix ? ", blocks" : ", scalars"));
            Assemble(Everything(gradTarget), blockMatrix);
            ASSERT_TRUE(snle.useInSolver);
            ASSERT_EQ(snle.residuals.size(), 1u);
            ASSERT_EQ(snle.dresiduals.size(), 1u);
            const Eigen::VectorXd residual =
                Eigen::Map<const Eigen::VectorXf>(snle.residuals[0].second.data(), kDofs).cast<double>();
            const double scale = oracle.residual.cwiseAbs().maxCoeff();
            ASSERT_GT(scale, 0);
            // single-precision sums of a few terms of order 1e3: 1e-5 relative
            EXPECT_LT((residual - oracle.residual).cwiseAbs().maxCoeff(), 1e-5 * scale);
            Eigen::MatrixXd dense = std::visit(
                [](const auto& m) -> Eigen::MatrixXd {
                    using M = std::remove_cvref_t<decltype(m)>;
                    if constexpr (std::is_same_v<M, BlockSparseMatrix<float, 3>> || std::is_same_v<M, SparseMatrix<float>>)
                        return test::DenseOf<double>(m);
                    else
                        return Eigen::MatrixXd();
                },
                snle.dresiduals[0].matrix);
            EXPECT_EQ(snle.dresiduals[0].matrix.index(), blockMatrix ? 0u : 2u);
            ASSERT_EQ(dense.rows(), kDofs);
            const double largest = oracle.matrix.cwiseAbs().maxCoeff();
            EXPECT_LT((dense - oracle.matrix).cwiseAbs().maxCoeff(), 1e-5 * largest);
            double energy = 0;
            const ContactDetectionResult& r = registry.get<Async>(e)[0].result;
            for (int k = 0; k < kContacts; ++k)
                energy += registry.get<CContactSamples<TimeStep::Current>>(e).samples.weights[size_t(r.sampleIndices[size_t(k)])] *
                          response.energy[size_t(k)];
            EXPECT_NEAR(snle.objective, energy, 1e-9 * std::abs(energy));
        }
}

// Without points, or with points whose Jacobian slices are empty under a Hessian request, the
// block leaves the solve and keeps what it held; a residual-only request still uses points whose
// slices are empty (adding nothing).
TEST_F(SkinnedContactTest, NoPointsOrOnlyEmptySlicesLeaveTheBlockOut) {
    Assemble(Everything());
    ASSERT_TRUE(snle.useInSolver);
    const Eigen::VectorXf before = Eigen::Map<const Eigen::VectorXf>(snle.residuals[0].second.data(), kDofs);
    const double objective = snle.objective;

    auto& jacs = registry.get<CCollJacs<CollRole::Colliding>>(e);
    for (ContactJac& jac : *jacs[0].jacs) jac.Resize(jac.sharedDofs, false, jac.numValueCols, jac.numDofs, 0);
    Assemble(Everything());
    EXPECT_FALSE(snle.useInSolver);
    EXPECT_EQ(Eigen::Map<const Eigen::VectorXf>(snle.residuals[0].second.data(), kDofs), before);
    EXPECT_EQ(snle.objective, objective);

    AssemblyParams residualOnly;
    residualOnly.assemRes = true;
    Assemble(residualOnly);
    EXPECT_TRUE(snle.useInSolver);
    EXPECT_EQ(Eigen::Map<const Eigen::VectorXf>(snle.residuals[0].second.data(), kDofs), Eigen::VectorXf::Zero(kDofs));

    snle.useInSolver = true;
    ClearDetectionResult(registry.get<Async>(e)[0].result);
    Assemble(Everything());
    EXPECT_FALSE(snle.useInSolver);
}

// A watched entity's results keep the per-point forces of an assembly with the residual; an
// assembly without it, or an unwatched entity, leaves them as they were.
TEST_F(SkinnedContactTest, ForcesAreKeptForAWatchedEntityWithTheResidual) {
    ContactDetectionResult& r = registry.get<Async>(e)[0].result;
    Assemble(Everything());
    EXPECT_TRUE(r.forcePerUnitArea.empty());
    registry.emplace<TagQueryActiveContacts>(e);
    AssemblyParams matrixOnly;
    matrixOnly.assemDRes = true;
    Assemble(matrixOnly);
    EXPECT_TRUE(r.forcePerUnitArea.empty());
    Assemble(Everything());
    CollisionResponseResult response;
    Oracle(response);
    ASSERT_EQ(r.forcePerUnitArea.size(), size_t(kContacts));
    for (int k = 0; k < kContacts; ++k) EXPECT_EQ(r.forcePerUnitArea[size_t(k)], response.force[size_t(k)]) << k;
}

}  // namespace tavik_skinned_contact_test
}  // namespace tavik
