// Edge cases of one entity's detection against its potential colliders and of the registration of
// contact-Jacobian records: a collider out of padded reach leaves an empty result with no
// rotation, a mesh is searched with every sample, the stage-start poses by actor kind, a contact
// whose sample is not found at the stage start keeps its current data; an asynchronous pair has no
// collider-side record, two partitions give two records, and a steady pair keeps its slices.
#include <contact/tavik_active_collisions.h>
#include <contact/tavik_coll_jacs.h>
#include <contact/tavik_collider_components.h>
#include <contact/tavik_collision_detection.h>
#include <contact/tavik_contact_components.h>
#include <contact/tavik_contact_jacobians.h>
#include <contact/tavik_sdf_collider.h>
#include <world/tavik_common_components.h>
#include <scene/tavik_context.h>
#include <scene/tavik_scene.h>
#include <world/tavik_simulation.h>
#include <shape/tavik_shape.h>
#include <tavik/actor.h>
#include <tavik/scene.h>
#include <tavik/contact_params.h>
#include <tavik_core/utils/quaternion_ops.h>

#include "physics/soft/soft_fixtures.h"
#include <support/closed_meshes.h>
#include <support/context_fixtures.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavik {
namespace detection_cases_test {

using V3 = NdArray<float, 3>;

entt::entity EntityOf(const Actor* actor) { return entt::entity(uint32_t(actor->GetHandle().value)); }

class DetectionCasesTest : public test::SceneFixture {
protected:
    ContextImpl& Context() { return *static_cast<ContextImpl*>(context); }
    entt::registry& R() { return scene->GetRegistry(); }
    Actor* Box(V3 half, V3 at, ColliderType collider, bool isStatic = false) {
        RigidActorParams params;
        params.shape = test::Register(Context(), test::MeshShape(*test::BoxSurface(half)));
        params.colliderType = collider;
        params.isStatic = isStatic;
        params.density = 1000.0f;
        params.worldFromLocal.translation = at;
        params.sdf.resolutionMode = GridSdfResolutionMode::Explicit;
        params.sdf.resolutionDelta = {0.1f, 0.1f, 0.1f};
        params.sdf.boundaryPaddingDist = 0.2f;
        Error error;
        Actor* actor = scene->CreateRigidActor(params, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return actor;
    }
    template <ContactType CT, TimeStep TS = TimeStep::Current>
    CActiveCollisions<CT, TS> Detect(const Actor* colliding, const Actor* collider) {
        CPotentialColliders<CT> potential;
        potential.colliders.emplace_back(EntityOf(collider));
        CActiveCollisions<CT, TS> active;
        DetectCollisionsWithPotentialColliders<CT, TS>(R(), EntityOf(colliding), potential, active);
        return active;
    }
    // the box's samples at or below world height `top` (the box lies within the slab's x and z),
    // but its cover samples, which search only where the others find nothing
    int SamplesBelow(const Actor* box, float top) {
        const ContactSamples& samples = R().get<CContactSamples<TimeStep::Current>>(EntityOf(box)).samples;
        int count = 0;
        for (int s = 0; s < std::min(samples.GetNumSamples(), samples.firstCoverSample); ++s)
            count += TransformPoint(box->GetRootTransform(), samples.positions[size_t(s)])[1] <= top ? 1 : 0;
        return count;
    }
};

TEST_F(DetectionCasesTest, AColliderOutOfPaddedReachLeavesAnEmptyResultWithoutARotation) {
    const Actor* a = Box({0.5f, 0.5f, 0.5f}, {0, 0, 0}, ColliderType::Mesh);
    const Actor* b = Box({0.5f, 0.5f, 0.5f}, {3, 0, 0}, ColliderType::Box);
    const auto active = Detect<ContactType::Sync>(a, b);
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0].colliderEntity, EntityOf(b));
    EXPECT_TRUE(active[0].result.sampleIndices.empty());
    EXPECT_TRUE(active[0].result.colliderRotations.empty());
}

// A box sunk 0.1 into a static mesh slab: every sample at or below the slab's top plus the contact
// distance is a contact (the search is given all samples, none culled).
TEST_F(DetectionCasesTest, AMeshIsSearchedWithEverySample) {
    const Actor* slab = Box({2, 0.25f, 2}, {0, -0.25f, 0}, ColliderType::Mesh, true);
    const Actor* box = Box({0.5f, 0.5f, 0.5f}, {0, 0.4f, 0}, ColliderType::Mesh);
    const auto active = Detect<ContactType::Async>(box, slab);
    ASSERT_EQ(active.size(), 1u);
    const float reach = R().get<ContactParams>(EntityOf(slab)).penaltyThresholdDefault;
    const int expected = SamplesBelow(box, reach);
    EXPECT_GT(expected, 0);
    EXPECT_EQ(int(active[0].result.sampleIndices.size()), expected);
    EXPECT_EQ(active[0].result.colliderRotations.size(), 1u);
}

TEST_F(DetectionCasesTest, StageStartPosesGoByTheActorsKind) {
    const Actor* ground = Box({2, 0.25f, 2}, {0, -0.25f, 0}, ColliderType::Box, true);
    const Actor* rigid = Box({0.5f, 0.5f, 0.5f}, {0, 1, 0}, ColliderType::Box);
    const entt::entity other = R().create();
    for (const entt::entity e : {EntityOf(ground), EntityOf(rigid), other}) {
        CRootTransform& root = R().get_or_emplace<CRootTransform>(e);
        root.worldFromLocal.translation = {1, 0, 0};
        root.worldFromLocalPrev.translation = {2, 0, 0};
        root.worldFromLocalStageStart.translation = {3, 0, 0};
    }
    EXPECT_EQ(GetRootTransform<TimeStep::StageStart>(R(), EntityOf(ground)).translation[0], 2.0f);
    EXPECT_EQ(GetRootTransform<TimeStep::StageStart>(R(), EntityOf(rigid)).translation[0], 3.0f);
    EXPECT_EQ(GetRootTransform<TimeStep::StageStart>(R(), other).translation[0], 1.0f);
    for (const entt::entity e : {EntityOf(ground), EntityOf(rigid), other})
        EXPECT_EQ(GetRootTransform<TimeStep::Current>(R(), e).translation[0], 1.0f);
}

// With explicit normals the stage-start samples are searched again; a deforming collider finds
// only points inside its deformed mesh, so samples carried far away at the stage start are not
// found, and each contact keeps its current position, gradient and rotation, with an infinite
// reference distance.
TEST_F(DetectionCasesTest, AContactNotFoundAtTheStageStartKeepsItsCurrentData) {
    SolverParams solver = scene->GetSolverParams();
    solver.experimentalEval.explicitNormals = true;
    Error error;
    scene->SetSolverParams(solver, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    SoftActorParams softParams;
    softParams.shape = test::Register(Context(), test::CubeShape(2));
    experimental::ExperimentalSoftActorParams experimentalParams;
    experimentalParams.colliderType = ColliderType::Sdf;
    Actor* soft = experimental::CreateSoftActor(scene, softParams, experimentalParams, error);
    ASSERT_NE(soft, nullptr) << error.message;
    const Actor* box = Box({0.2f, 0.2f, 0.2f}, {0.5f, 1.15f, 0.5f}, ColliderType::Mesh);
    WaitForPendingSdfColliders(R());
    R().get<CRootTransform>(EntityOf(box)).worldFromLocalStageStart.translation = {0, 100, 0};
    const auto active = Detect<ContactType::Sync>(box, soft);
    ASSERT_EQ(active.size(), 1u);
    const ContactDetectionResult& r = active[0].result;
    const size_t n = r.sampleIndices.size();
    ASSERT_GT(n, 0u);
    ASSERT_EQ(r.referencePositions.size(), n);
    ASSERT_EQ(r.referenceSdfInfo.distances.size(), n);
    ASSERT_EQ(r.referenceColliderRotations.size(), n);
    ASSERT_EQ(r.colliderRotations.size(), n);
    for (size_t k = 0; k < n; ++k) {
        EXPECT_EQ(r.referenceSdfInfo.distances[k], std::numeric_limits<float>::infinity());
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(r.referencePositions[k][c], r.positions[k][c]);
            EXPECT_EQ(r.referenceSdfInfo.gradients[k][c], r.sdfInfo.gradients[k][c]);
            for (int row = 0; row < 3; ++row)
                EXPECT_EQ(r.referenceColliderRotations[k][size_t(row)][c], r.colliderRotations[k][size_t(row)][c]);
        }
    }
}

class JacobianRecordsTest : public testing::Test {
protected:
    void SetUp() override {
        colliding = registry.create();
        collider = registry.create();
        registry.emplace<CCollJacs<CollRole::Colliding>>(colliding);
        registry.emplace<CCollJacs<CollRole::Collider>>(collider);
    }
    CCollJacs<CollRole::Colliding>& CollidingJacs() { return registry.get<CCollJacs<CollRole::Colliding>>(colliding); }
    CCollJacs<CollRole::Collider>& ColliderJacs() { return registry.get<CCollJacs<CollRole::Collider>>(collider); }
    std::vector<ActiveCollision> Records(int partitions) {
        std::vector<ActiveCollision> records(static_cast<size_t>(partitions));
        for (int p = 0; p < partitions; ++p) {
            records[size_t(p)].colliderEntity = collider;
            records[size_t(p)].result.partitionIndex = p;
        }
        return records;
    }
    void Register(ContactType type, std::vector<ActiveCollision>& records) {
        RegisterContactJacobianPairs(registry, colliding, CollidingJacs(), int(CollidingJacs().size()), type,
                                     records.data(), records.data() + records.size());
    }

    entt::registry registry;
    entt::entity colliding{}, collider{};
};

TEST_F(JacobianRecordsTest, AnAsynchronousPairHasNoColliderRecord) {
    std::vector<ActiveCollision> records = Records(1);
    Register(ContactType::Async, records);
    ASSERT_EQ(CollidingJacs().size(), 1u);
    EXPECT_EQ(CollidingJacs()[0].contactType, int32_t(ContactType::Async));
    EXPECT_EQ(CollidingJacs()[0].result, &records[0].result);
    EXPECT_EQ(CollidingJacs()[0].otherEntity, collider);
    EXPECT_TRUE(ColliderJacs().empty());
}

TEST_F(JacobianRecordsTest, TwoPartitionsGiveTwoRecordsOnEachSide) {
    std::vector<ActiveCollision> records = Records(2);
    Register(ContactType::Sync, records);
    ASSERT_EQ(CollidingJacs().size(), 2u);
    ASSERT_EQ(ColliderJacs().size(), 2u);
    for (int p = 0; p < 2; ++p) {
        EXPECT_EQ(records[size_t(p)].collidingJacIndex, p);
        EXPECT_EQ(records[size_t(p)].colliderJacIndex, p);
        EXPECT_EQ(CollidingJacs()[size_t(p)].partitionIndex, p);
        EXPECT_EQ(ColliderJacs()[size_t(p)].partitionIndex, p);
        EXPECT_EQ(ColliderJacs()[size_t(p)].otherEntity, colliding);
        EXPECT_EQ(ColliderJacs()[size_t(p)].result, &records[size_t(p)].result);
    }
}

TEST_F(JacobianRecordsTest, ASteadyPairKeepsItsSlices) {
    std::vector<ActiveCollision> records = Records(1);
    Register(ContactType::Sync, records);
    const std::array<ContactJac, 2>* colliding0 = CollidingJacs()[0].jacs.get();
    const std::array<ContactJac, 2>* collider0 = ColliderJacs()[0].jacs.get();
    // the next pass claims the same records again
    std::vector<ActiveCollision> next = Records(1);
    Register(ContactType::Sync, next);
    ASSERT_EQ(CollidingJacs().size(), 1u);
    ASSERT_EQ(ColliderJacs().size(), 1u);
    EXPECT_EQ(CollidingJacs()[0].jacs.get(), colliding0);
    EXPECT_EQ(ColliderJacs()[0].jacs.get(), collider0);
    EXPECT_EQ(CollidingJacs()[0].result, &next[0].result);
    EXPECT_EQ(next[0].collidingJacIndex, 0);
    EXPECT_EQ(next[0].colliderJacIndex, 0);
}

}  // namespace detection_cases_test
}  // namespace tavik
