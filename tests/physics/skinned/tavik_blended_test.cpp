// Blended actors through the scene: a forearm skeleton whose skin is blended onto its soft part
// comes to rest on a plane through the skin's contact; the skin starts blended and keeps its
// blend through the step; the blending lookups refuse with their messages.
#include "physics/skinned/soft_skinned_scenes.h"

#include <articulated/tavik_articulated_skin.h>
#include <tavik_core/contact/contact_partition.h>
#include <world/tavik_discretization_components.h>
#include <skinned/tavik_soft_skinned.h>
#include <world/tavik_skinned_components.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace tavik {
namespace tavik_blended_test {

using Vec3 = NdArray<float, 3>;

class Blended : public test::SoftSkinnedSceneFixture {
protected:
    Vec3 SkinNode(entt::entity e, int k) {
        const Span<const Vec3> x = Registry().get<CSimplicialMesh>(e).mesh->GetCoordinates();
        const auto& s = Registry().get<CSkinnedDisplacement<TimeStep::Current>>(e).value;
        return {x[size_t(k)][0] + s(3 * k), x[size_t(k)][1] + s(3 * k + 1), x[size_t(k)][2] + s(3 * k + 2)};
    }
};

TEST_F(Blended, SkinRestsOnAPlaneAndHoldsTheArmUp) {
    const float floor = -0.2f;
    {
        Error error;
        RigidActorParams ground;
        ground.isStatic = true;
        ground.shape = context->CreatePlaneShape({0, 1, 0}, floor, error);
        ASSERT_NE(scene->CreateRigidActor(ground, error), nullptr) << error.message;
    }
    const std::shared_ptr<const TetrahedralMeshShape> body = test::ForearmShape(2, 0.35f, 0.4f, 0.05f, false);
    Actor* skeleton = Create(BlendedArm(body, test::BlendedSkin(*body, "flesh", 1.0f)));
    ASSERT_NE(skeleton, nullptr);
    const entt::entity e = Entity(skeleton->GetHandle());
    ASSERT_TRUE((Registry().all_of<TagBlendedActor, CBlendingData, CContactPartitions, TagSkinnedContact>(e)));
    // the impact takes more Newton iterations than the default allows
    SolverParams solver = scene->GetSolverParams();
    solver.nonLinearSolver.maxIter = 30;
    Error settings;
    scene->SetSolverParams(solver, settings);
    ASSERT_TRUE(settings.IsOK()) << settings.message;
    for (int step = 0; step < 400; ++step) scene->Step(0.01);
    EXPECT_EQ(scene->GetSolverStats().stepsNotConverged, 0);

    Error error;
    float velocity = 0;
    skeleton->GetArticulatedJointVelocities(Span<float>(&velocity, 1), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_LT(std::abs(velocity), 1e-3f);
    float lowest = 1e9f;
    for (int k = 0; k < body->_mesh->GetNumNodes(); ++k) lowest = std::min(lowest, SkinNode(e, k)[1]);
    // on the plane, within the contact's reach, rather than through it
    EXPECT_GT(lowest, floor - 0.01f);
    EXPECT_LT(lowest, floor + 0.01f);
    // weight 1: the skin is the soft body's skinned surface
    Span<const ActorHandle> nested = skeleton->GetNestedSoftActors(error);
    ASSERT_EQ(nested.size(), 1u);
    const entt::entity soft = Entity(nested[0]);
    const auto& skin = Registry().get<CSkinnedDisplacement<TimeStep::Current>>(e).value;
    const auto& source = Registry().get<skinned::SkinnedDisplacement<TimeStep::Current>>(soft).value;
    ASSERT_EQ(skin.Rows(), source.Rows());
    for (int i = 0; i < skin.Rows(); ++i) EXPECT_FLOAT_EQ(skin(i), source(i)) << i;
}

// A blended scene captured mid-fall and restored steps on exactly as it did from the capture:
// the skin's blended displacement, the skeleton and the soft body come back whole.
TEST_F(Blended, ACapturedBlendedSceneStepsOnAsBefore) {
    const std::shared_ptr<const TetrahedralMeshShape> body = test::ForearmShape(2, 0.35f, 0.4f, 0.05f, false);
    Actor* skeleton = Create(BlendedArm(body, test::BlendedSkin(*body, "flesh", 0.5f)));
    ASSERT_NE(skeleton, nullptr);
    const entt::entity e = Entity(skeleton->GetHandle());
    for (int step = 0; step < 3; ++step) scene->Step(0.01);
    Error error;
    const StateHandle captured = scene->CaptureState(error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const auto run = [&] {
        for (int step = 0; step < 3; ++step) scene->Step(0.01);
        std::vector<float> state;
        const auto& skin = Registry().get<CSkinnedDisplacement<TimeStep::Current>>(e).value;
        for (int i = 0; i < skin.Rows(); ++i) state.push_back(skin(i));
        std::vector<float> velocity(size_t(skeleton->GetNumDofs()));
        skeleton->GetArticulatedJointVelocities(Span<float>(velocity.data(), velocity.size()), error);
        state.insert(state.end(), velocity.begin(), velocity.end());
        for (const ActorHandle soft : skeleton->GetNestedSoftActors(error)) {
            const Span<const float> nodes = scene->GetActor(soft)->GetDisplacements(error);
            state.insert(state.end(), nodes.begin(), nodes.end());
        }
        return state;
    };
    const std::vector<float> first = run();
    ASSERT_TRUE(error.IsOK()) << error.message;
    scene->RestoreState(captured, true, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const std::vector<float> again = run();
    ASSERT_TRUE(error.IsOK()) << error.message;
    ASSERT_EQ(again.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(again[i], first[i]) << i;
    // the fall moved the skin: the comparison is not of rest values
    const auto& skin = Registry().get<CSkinnedDisplacement<TimeStep::Current>>(e).value;
    float moved = 0;
    for (int i = 0; i < skin.Rows(); ++i) moved = std::max(moved, std::abs(skin(i)));
    EXPECT_GT(moved, 1e-4f);
}

// A contact switch on the skeleton of a blended actor with IncludeNestedActors::Yes covers the soft
// actor blended with it and its links, against the other actor in the directions asked for; with
// No only the skeleton's own pair.
TEST_F(Blended, AContactSwitchWithNestedActorsReachesTheBlendedSoftActor) {
    Error error;
    RigidActorParams groundParams;
    groundParams.isStatic = true;
    groundParams.shape = context->CreatePlaneShape({0, 1, 0}, -1, error);
    const ActorHandle ground = scene->CreateRigidActor(groundParams, error)->GetHandle();
    const std::shared_ptr<const TetrahedralMeshShape> body = test::ForearmShape(1, 0.35f, 0.4f, 0.05f, false);
    Actor* skeleton = Create(BlendedArm(body, test::BlendedSkin(*body, "flesh", 1.0f)));
    ASSERT_NE(skeleton, nullptr);
    const Span<const ActorHandle> soft = skeleton->GetNestedSoftActors(error);
    const Span<const ActorHandle> links = skeleton->GetNestedLinkActors(error);
    ASSERT_EQ(soft.size(), 1u);
    ASSERT_FALSE(links.empty());
    ASSERT_TRUE(error.IsOK()) << error.message;
    const ActorHandle self = skeleton->GetHandle();
    for (const IncludeNestedActors include : {IncludeNestedActors::No, IncludeNestedActors::Yes}) {
        const bool nested = include == IncludeNestedActors::Yes;
        SCOPED_TRACE(nested ? "nested actors included" : "the actor alone");
        scene->EnableActorContactAsymmetric(self, ground, false, include, error);
        EXPECT_FALSE(scene->IsActorContactEnabled(self, ground, error));
        EXPECT_EQ(scene->IsActorContactEnabled(soft[0], ground, error), !nested);
        for (const ActorHandle link : links) EXPECT_EQ(scene->IsActorContactEnabled(link, ground, error), !nested);
        // the other direction is another pair
        EXPECT_TRUE(scene->IsActorContactEnabled(ground, soft[0], error));
        EXPECT_TRUE(scene->IsActorContactEnabled(ground, self, error));
        scene->EnableActorContactSymmetric(self, ground, true, include, error);
        EXPECT_TRUE(scene->IsActorContactEnabled(self, ground, error));
        EXPECT_TRUE(scene->IsActorContactEnabled(soft[0], ground, error));
        ASSERT_TRUE(error.IsOK()) << error.message;
    }
}

TEST_F(Blended, SkinOnTheUpperArmGoesHalfwayToTheTurnedForearmWithWeightOneHalf) {
    scene->SetGravity({0, 0, 0});
    const std::shared_ptr<const TetrahedralMeshShape> body = test::ForearmShape(1, 0.35f, 0.4f, 0.05f, false);
    // the skin's own skinning keeps it at rest on the welded upper arm
    Actor* skeleton = Create(BlendedArm(body, test::BlendedSkin(*body, "flesh", 0.5f, true, 0)));
    ASSERT_NE(skeleton, nullptr);
    const entt::entity e = Entity(skeleton->GetHandle());
    Error error;
    const entt::entity soft = Entity(skeleton->GetNestedSoftActors(error)[0]);
    const float angle = 0.3f;
    skeleton->SetArticulatedPoseFromJoints(Span<const float>(&angle, 1), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    scene->Step(0.01);
    const auto& skin = Registry().get<CSkinnedDisplacement<TimeStep::Current>>(e).value;
    const auto& source = Registry().get<skinned::SkinnedDisplacement<TimeStep::Current>>(soft).value;
    ASSERT_EQ(skin.Rows(), source.Rows());
    float largest = 0;
    for (int i = 0; i < skin.Rows(); ++i) {
        EXPECT_NEAR(skin(i), 0.5f * source(i), 1e-6f) << i;
        largest = std::max(largest, std::abs(source(i)));
    }
    EXPECT_GT(largest, 0.05f) << "the source moved";
}

TEST_F(Blended, RefusesSkinsWithoutTheSourcesTables) {
    const std::shared_ptr<const TetrahedralMeshShape> body = test::ForearmShape(1, 0.35f, 0.4f, 0.05f, false);
    const struct {
        std::shared_ptr<const TetrahedralMeshShape> skin;
        const char* message;
    } cases[] = {
        {test::BlendedSkin(*body, "flesh", 1.0f, false), "Blended skin shape carries no blending data."},
        {test::BlendedSkin(*body, "bone", 1.0f), "No blending data for this soft actor"},
    };
    for (const auto& c : cases) {
        const int before = scene->GetNumActors();
        Error error;
        EXPECT_EQ(scene->CreateSoftSkinnedActor(BlendedArm(body, c.skin), error), nullptr);
        EXPECT_STREQ(error.message, c.message);
        EXPECT_EQ(scene->GetNumActors(), before);
    }
}

}  // namespace tavik_blended_test
}  // namespace tavik
