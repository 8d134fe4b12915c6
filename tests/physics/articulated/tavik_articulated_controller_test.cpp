// The pose controller of articulated actors in a real scene: its constraints, gains, targets,
// old targets and force query, the actor object's checks around it, and a controlled pendulum
// stepped to rest at the equilibrium of its joint spring and gravity.
#include "articulated_scenes.h"
#include "support/assert_capture.h"
#include "support/log_capture.h"

#include <world/tavik_query_components.h>
#include <articulated/tavik_articulated_controller.h>
#include <articulated/tavik_articulated_controller_targets.h>
#include <constraint/tavik_constraint_target.h>
#include <world/tavik_common_components.h>
#include <world/tavik_differentiable_components.h>

#include <tavik/constraint.h>
#include <tavik/scene.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace tavik {
namespace tavik_articulated_controller_test {

constexpr double kG = 9.8;

class PoseController : public test::ArticulatedSceneFixture {
protected:
    // A Hard root at the origin and `revolutes` revolute joints about z, each link 1 m along x.
    Actor* Chain(int revolutes) {
        ArticulatedActorParams params;
        AddLink(params, ArticulatedJointType::Hard, -1, {0, 0, 0});
        for (int i = 0; i < revolutes; ++i) AddLink(params, ArticulatedJointType::Revolute, i, {1, 0, 0});
        return Create(params);
    }
    // One gain list entry for every slice.
    static PoseControllerParams Gains(float stiffness, float damping) {
        PoseControllerParams params;
        params.jointTracking.emplace_back(PoseTrackingParams{stiffness, damping, -1});
        return params;
    }
    void Add(Actor* actor, const PoseControllerParams& params) {
        Error error;
        actor->AddPoseController(params, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
    }
    entt::entity ConstraintEntity(ConstraintHandle handle) {
        ErrorAssert error;
        return GetEntity(Registry(), handle, error);
    }
};

TEST_F(PoseController, OneHardJointAmongNLinksGivesThreeNMinusOneConstraints) {
    Actor* chain = Chain(2);
    ASSERT_NE(chain, nullptr);
    const int before = scene->GetNumConstraints();
    Add(chain, {});
    Error error;
    const Span<const PoseConstraintInfo> view = chain->GetPoseControllerConstraints(error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const std::vector<PoseConstraintInfo> infos(view.begin(), view.end());
    ASSERT_EQ(infos.size(), 8u);
    EXPECT_EQ(scene->GetNumConstraints(), before + 8);
    const PoseConstraintKind kinds[8] = {PoseConstraintKind::LinkPos, PoseConstraintKind::LinkPos,
                                         PoseConstraintKind::LinkPos, PoseConstraintKind::LinkRot,
                                         PoseConstraintKind::LinkRot, PoseConstraintKind::LinkRot,
                                         PoseConstraintKind::Joint,   PoseConstraintKind::Joint};
    const int indices[8] = {0, 1, 2, 0, 1, 2, 1, 2};
    for (size_t k = 0; k < infos.size(); ++k) {
        EXPECT_EQ(infos[k].kind, kinds[k]) << k;
        EXPECT_EQ(infos[k].index, indices[k]) << k;
        EXPECT_EQ(infos[k].parentIndex, indices[k] - 1) << k;
        const Constraint* c = scene->GetConstraint(infos[k].handle);
        ASSERT_NE(c, nullptr) << k;
        // an empty list: the defaults on every constraint
        EXPECT_EQ(c->GetStiffness(), 0.0f);
        EXPECT_EQ(c->GetSaturation(), -1.0f);
    }
    EXPECT_EQ(scene->GetConstraint(infos[6].handle)->GetType(), ConstraintType::ArticulatedSingleDofTarget);
    EXPECT_TRUE(chain->HasPoseController(error));

    chain->RemovePoseController(error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_EQ(scene->GetNumConstraints(), before);
    EXPECT_FALSE(chain->HasPoseController(error));
    for (const PoseConstraintInfo& info : infos) EXPECT_EQ(scene->GetConstraint(info.handle), nullptr);
    PoseControllerParams out;
    Error removed;
    chain->GetPoseControllerParams(out, removed);
    EXPECT_EQ(std::string(removed.message), "No pose controller. The actor given is an unnamed articulated "
                                            "actor; the call needs an articulated actor with a pose controller "
                                            "(AddPoseController).");
    // a new controller once the old one is gone
    Add(chain, {});
}

// The controller holds its constraints by pointer: the scene refuses to destroy them one by one
// (a warning, nothing removed), and the controller goes on working and is removed whole.
TEST_F(PoseController, TheSceneRefusesToDestroyAControllerConstraint) {
    Actor* chain = Chain(1);
    ASSERT_NE(chain, nullptr);
    const int before = scene->GetNumConstraints();
    Add(chain, Gains(100, 1));
    Error error;
    const Span<const PoseConstraintInfo> view = chain->GetPoseControllerConstraints(error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const std::vector<PoseConstraintInfo> infos(view.begin(), view.end());
    ASSERT_FALSE(infos.empty());
    {
        test::LogCapture log;
        for (const PoseConstraintInfo& info : infos) scene->DestroyConstraint(scene->GetConstraint(info.handle));
        scene->DestroyConstraint(infos[0].handle);
        const std::vector<std::string> warnings = log.Texts(LogChannel::Warning);
        ASSERT_EQ(warnings.size(), infos.size() + 1);
        EXPECT_NE(warnings[0].find("belongs to an articulated actor"), std::string::npos) << warnings[0];
    }
    EXPECT_EQ(scene->GetNumConstraints(), before + int(infos.size()));
    for (const PoseConstraintInfo& info : infos) EXPECT_NE(scene->GetConstraint(info.handle), nullptr);
    chain->SetPoseControllerParams(Gains(200, 2), error);
    scene->Step(0.01);
    ASSERT_TRUE(error.IsOK()) << error.message;
    chain->RemovePoseController(error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_EQ(scene->GetNumConstraints(), before);
}

TEST_F(PoseController, GainsReadBackPerLinkAndAHardJointReportsTheDefaults) {
    Actor* chain = Chain(2);
    ASSERT_NE(chain, nullptr);
    PoseControllerParams params;
    for (int i = 0; i < 3; ++i) {
        params.linkPosTracking.emplace_back(PoseTrackingParams{10.0f + i, 1, -1});
        params.jointTracking.emplace_back(PoseTrackingParams{20.0f + i, 2, 5});
    }
    params.linkRotTracking.emplace_back(PoseTrackingParams{7, 0, 3});
    test::LogCapture log;
    Add(chain, params);
    // the Hard joint's own entry is ignored, and said so once
    const std::vector<std::string> warnings = log.Texts(LogChannel::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("jointTracking[0] sets non-default gains (stiffness=20, damping=2, saturation=5)"),
              std::string::npos)
        << warnings[0];

    PoseControllerParams out;
    out.linkPosTracking.resize(3);
    out.linkRotTracking.resize(3);
    out.jointTracking.resize(3);
    Error error;
    chain->GetPoseControllerParams(out, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(out.linkPosTracking[size_t(i)].stiffness, 10.0f + i);
        EXPECT_EQ(out.linkRotTracking[size_t(i)].saturation, 3.0f);
    }
    EXPECT_EQ(out.jointTracking[0].stiffness, 0.0f);
    EXPECT_EQ(out.jointTracking[0].saturation, -1.0f);
    EXPECT_EQ(out.jointTracking[2].stiffness, 22.0f);
}

// A refused entry anywhere in the lists leaves every constraint as it was.
TEST_F(PoseController, RefusedGainsChangeNoConstraint) {
    Actor* chain = Chain(2);
    ASSERT_NE(chain, nullptr);
    Add(chain, Gains(4, 1));
    PoseControllerParams params;
    params.linkPosTracking.emplace_back(PoseTrackingParams{100, 1, -1});
    for (int i = 0; i < 3; ++i) params.jointTracking.emplace_back(PoseTrackingParams{50, 1, -1});
    params.jointTracking[2].damping = -1;
    Error error;
    chain->SetPoseControllerParams(params, error);
    EXPECT_EQ(std::string(error.message), "Damping must be non-negative and finite.");
    Error read;
    for (const PoseConstraintInfo& info : chain->GetPoseControllerConstraints(read)) {
        const Constraint* c = scene->GetConstraint(info.handle);
        EXPECT_EQ(c->GetStiffness(), info.kind == PoseConstraintKind::Joint ? 4.0f : 0.0f) << int(info.kind);
    }
    params.jointTracking[2].damping = 1;
    chain->SetPoseControllerParams(params, read);
    ASSERT_TRUE(read.IsOK()) << read.message;
    for (const PoseConstraintInfo& info : chain->GetPoseControllerConstraints(read))
        EXPECT_EQ(scene->GetConstraint(info.handle)->GetStiffness(),
                  info.kind == PoseConstraintKind::Joint ? 50.0f : info.kind == PoseConstraintKind::LinkPos ? 100.0f
                                                                                                            : 0.0f);
}

// Link targets set, read back, and solved for the joint slice: the frames of pose (0.3, -0.6).
TEST_F(PoseController, LinkTargetsRoundTripAndGiveThePoseThatReachesThem) {
    Actor* chain = Chain(2);
    ASSERT_NE(chain, nullptr);
    Error error;
    const float pose[2] = {0.3f, -0.6f};
    chain->SetArticulatedPoseFromJoints(pose, error);
    std::vector<TransformRT> frames(3);
    chain->GetLinkTransforms(Span<TransformRT>(frames), error);
    const float zero[2] = {0, 0};
    chain->SetArticulatedPoseFromJoints(zero, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    Add(chain, {});

    chain->SetArticulatedTargetLinkTransforms(Span<const TransformRT>(frames), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    std::vector<TransformRT> back(3);
    chain->GetArticulatedTargetLinkTransforms(Span<TransformRT>(back), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    for (size_t i = 0; i < 3; ++i) {
        for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(back[i].translation[k], frames[i].translation[k], 1e-5f);
        EXPECT_NEAR(back[i].rotation.z, frames[i].rotation.z, 1e-6f);
        EXPECT_NEAR(back[i].rotation.w, frames[i].rotation.w, 1e-6f);
    }
    float target[2] = {};
    chain->GetArticulatedTargetPose(target, error);
    EXPECT_NEAR(target[0], pose[0], 1e-5f);
    EXPECT_NEAR(target[1], pose[1], 1e-5f);
    // the joint constraint of link 2 aims at the second joint's value
    const PoseConstraintInfo& joint = chain->GetPoseControllerConstraints(error)[7];
    ASSERT_EQ(joint.index, 2);
    EXPECT_NEAR((Registry().get<CConstraintTarget<float, TimeStep::Current>>(ConstraintEntity(joint.handle)).value),
                pose[1], 1e-5f);

    // a pose target moves the link targets to its kinematics: link 1 at (cos 0.5, sin 0.5, 0)
    const float turned[2] = {0.5f, 0};
    chain->SetArticulatedTargetPose(turned, error);
    chain->GetArticulatedTargetLinkTransforms(Span<TransformRT>(back), error);
    EXPECT_NEAR(back[1].translation[0], std::cos(0.5f), 1e-5f);
    EXPECT_NEAR(back[1].translation[1], std::sin(0.5f), 1e-5f);
    EXPECT_NEAR(back[2].translation[0], 2 * std::cos(0.5f), 1e-5f);
}

// With a target velocity v, the next pre-step puts the old target at new − dt·v: the joint
// constraint's old value, and the link frames of that pose for the link constraints.
TEST_F(PoseController, ATargetVelocityMovesTheOldTargetBackByOneStep) {
    Actor* chain = Chain(1);
    ASSERT_NE(chain, nullptr);
    Add(chain, {});
    Error error;
    const float target[1] = {0.4f};
    chain->SetArticulatedTargetPose(target, error);
    const float velocity[1] = {2.0f};
    chain->SetArticulatedTargetVelocity(velocity, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const double dt = 0.02;
    Registry().ctx().find<CSceneTime>()->_deltaSeconds = dt;
    const entt::entity e = Entity(chain);
    articulated::compound::SetOldControllerTargets(Registry(), e);

    const float old = 0.4f - float(dt) * 2.0f;
    const auto& previous = Registry().get<CControllerTarget<TimeStep::Previous>>(e);
    EXPECT_NEAR(previous._jointPose(0), old, 1e-6f);
    const Span<const PoseConstraintInfo> infos = chain->GetPoseControllerConstraints(error);
    ASSERT_EQ(infos.size(), 5u);
    const entt::entity joint = ConstraintEntity(infos[4].handle);
    EXPECT_NEAR((Registry().get<CConstraintTarget<float, TimeStep::StageStart>>(joint).value), old, 1e-6f);
    EXPECT_NEAR((Registry().get<CConstraintTarget<float, TimeStep::Current>>(joint).value), 0.4f, 1e-6f);
    // link 1's centre of mass 1 m out at the old angle, turned by it
    const TransformRT& link = Registry().get<CConstraintTarget<TransformRT, TimeStep::StageStart>>(
                                            ConstraintEntity(infos[1].handle)).value;
    EXPECT_NEAR(link.translation[0], std::cos(old), 1e-5f);
    EXPECT_NEAR(link.translation[1], std::sin(old), 1e-5f);
    EXPECT_NEAR(link.rotation.z, std::sin(old / 2), 1e-5f);
    const Quaternion& rotation = Registry().get<CConstraintTarget<Quaternion, TimeStep::StageStart>>(
                                              ConstraintEntity(infos[3].handle)).value;
    EXPECT_NEAR(rotation.z, std::sin(old / 2), 1e-5f);
    EXPECT_FALSE(Registry().get<CControllerTargetVelocity>(e).use);

    // consumed: a second pre-step leaves the old targets alone
    Registry().get<CConstraintTarget<float, TimeStep::StageStart>>(joint).value = 9;
    articulated::compound::SetOldControllerTargets(Registry(), e);
    EXPECT_EQ((Registry().get<CConstraintTarget<float, TimeStep::StageStart>>(joint).value), 9.0f);

    // the pre-step of all controllers takes the scene's step size
    chain->SetArticulatedTargetVelocity(velocity, error);
    Registry().ctx().find<CSceneTime>()->_deltaSeconds = 0.05;
    controller::PreStep(Registry());
    EXPECT_NEAR(Registry().get<CControllerTarget<TimeStep::Previous>>(e)._jointPose(0), 0.4f - 0.05f * 2, 1e-6f);

    // a reset zeroes the velocity: after a step the old target equals the new
    chain->ResetArticulatedTargetPose(target, error);
    scene->Step(dt);
    EXPECT_NEAR(Registry().get<CControllerTarget<TimeStep::Previous>>(e)._jointPose(0), 0.4f, 1e-6f);
}

// After every step the previous target is the target that step used: pose and link frames.
TEST_F(PoseController, ThePreviousTargetFollowsTheTargetAfterEachStep) {
    Actor* chain = Chain(2);
    ASSERT_NE(chain, nullptr);
    Add(chain, {});
    const entt::entity e = Entity(chain);
    for (const float angle : {0.4f, -0.7f, 1.1f}) {
        Error error;
        const float target[2] = {angle, 0.5f * angle};
        chain->SetArticulatedTargetPose(target, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        scene->Step(0.01);
        const auto& current = Registry().get<CControllerTarget<TimeStep::Current>>(e);
        const auto& previous = Registry().get<CControllerTarget<TimeStep::Previous>>(e);
        ASSERT_EQ(previous._jointPose.Rows(), current._jointPose.Rows());
        for (int i = 0; i < current._jointPose.Rows(); ++i) EXPECT_EQ(previous._jointPose(i), current._jointPose(i)) << i;
        ASSERT_EQ(previous._linkTransformsCom.size(), current._linkTransformsCom.size());
        // link 2's centre of mass at the target angles, found apart from the controller
        const TransformRT& link = previous._linkTransformsCom[2];
        EXPECT_NEAR(link.translation[0], std::cos(angle) + std::cos(1.5f * angle), 1e-5f) << angle;
        EXPECT_NEAR(link.translation[1], std::sin(angle) + std::sin(1.5f * angle), 1e-5f) << angle;
    }
}

// The actor's own state moves the targets with it, and the owner record tells who set what.
TEST_F(PoseController, StateSettersKeepTheTargetsAndRecordTheirOwners) {
    Actor* chain = Chain(1);
    ASSERT_NE(chain, nullptr);
    // the owner record exists in differentiable scenes, whose articulated actors wait for their
    // backward pass; the controller adds it when the scene is marked so
    Registry().ctx().emplace<TagDifferentiableScene>();
    Add(chain, {});
    Registry().ctx().erase<TagDifferentiableScene>();
    const entt::entity e = Entity(chain);
    const CTargetOwners& owners = Registry().get<CTargetOwners>(e);
    Error error;
    const float pose[1] = {0.25f};
    chain->SetArticulatedPoseFromJoints(pose, error);
    float target[1] = {};
    chain->GetArticulatedTargetPose(target, error);
    EXPECT_NEAR(target[0], 0.25f, 1e-6f);
    EXPECT_EQ(owners.newPoseOwner, TargetOwner::PoseFromJoints);
    EXPECT_EQ(owners.oldPoseOwner, TargetOwner::PoseFromJoints);
    EXPECT_EQ(owners.velOwner, TargetOwner::ControllerInit);

    const float rates[1] = {1.5f};
    chain->SetArticulatedJointVelocities(rates, error);
    EXPECT_FLOAT_EQ(Registry().get<CControllerTargetVelocity>(e).value(0), 1.5f);
    EXPECT_EQ(owners.velOwner, TargetOwner::JointVelocities);

    chain->SetArticulatedTargetVelocity(rates, error);
    chain->SetArticulatedTargetPose(pose, error);
    EXPECT_EQ(owners.newPoseOwner, TargetOwner::TargetPose);
    EXPECT_EQ(owners.oldPoseOwner, TargetOwner::TargetPose);
    scene->Step(0.01);
    chain->SetArticulatedTargetPose(pose, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_EQ(owners.newPoseStep, 1u);
    EXPECT_EQ(owners.oldPoseStep, 0u);

    // placing the links moves the targets to them: link 1 a quarter turn round
    std::vector<TransformRT> links(2);
    chain->GetLinkTransforms(Span<TransformRT>(links), error);
    links[1] = TransformRT{{0, 0, std::sin(0.4f), std::cos(0.4f)}, {std::cos(0.8f), std::sin(0.8f), 0}};
    chain->SetArticulatedPoseFromLinks(Span<const TransformRT>(links), error);
    chain->GetArticulatedTargetPose(target, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_NEAR(target[0], 0.8f, 1e-5f);
    EXPECT_EQ(owners.newPoseOwner, TargetOwner::PoseFromLinks);
    chain->SetArticulatedPoseFromJoints(pose, error);

    const float infinite[1] = {std::numeric_limits<float>::infinity()};
    Error refused;
    chain->SetArticulatedTargetPose(infinite, refused);
    EXPECT_EQ(std::string(refused.message), "Target pose values must be finite.");
    chain->GetArticulatedTargetPose(target, error);
    EXPECT_NEAR(target[0], 0.25f, 1e-6f);
    chain->ResetArticulatedTargetPose(pose, error);
    EXPECT_EQ(owners.newPoseOwner, TargetOwner::ResetTargetPose);
    EXPECT_EQ(owners.velOwner, TargetOwner::ControllerInit);
}

// A controller whose constraints might not all fit in the scene is refused before the first of
// them, with the limit's message; with room for three a link it is made.
TEST_F(PoseController, AControllerWithoutRoomForItsConstraintsMakesNone) {
    Actor* chain = Chain(2);
    ASSERT_NE(chain, nullptr);
    const int before = scene->GetNumConstraints();
    // eight constraints of three each, room kept for nine (three a link): one entity short
    Registry().set_entity_limit(size_t(scene->EntitiesHeld() + 9 * 3 - 1));
    Error error;
    chain->AddPoseController({}, error);
    ASSERT_FALSE(error.IsOK());
    EXPECT_EQ(std::string(error.message).rfind(kNoRoomMessage, 0), 0u) << error.message;
    EXPECT_EQ(scene->GetNumConstraints(), before);
    EXPECT_FALSE(Registry().all_of<CControllerConstraints>(Entity(chain)));
    Registry().set_entity_limit(size_t(scene->EntitiesHeld() + 9 * 3));
    Add(chain, {});
    EXPECT_EQ(scene->GetNumConstraints(), before + 8);
    scene->Step(0.01);

    // with no room left, a second controller and bad gains are still refused for what they are
    Registry().set_entity_limit(size_t(scene->EntitiesHeld()));
    error = Error();
    chain->AddPoseController({}, error);
    EXPECT_STREQ(error.message, "Controller already exists.");
    error = Error();
    chain->RemovePoseController(error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    Registry().set_entity_limit(size_t(scene->EntitiesHeld()));
    PoseControllerParams wrongCount;
    wrongCount.jointTracking.resize(2);
    chain->AddPoseController(wrongCount, error);
    EXPECT_STREQ(error.message, "Invalid number of tracking params");
    EXPECT_EQ(scene->GetNumConstraints(), before);
}

// A captured owner record whose owner names no item (32) is refused by the restore like other bad
// bytes, and the scene keeps its state; the blob as captured restores.
TEST_F(PoseController, ACapturedOwnerThatNamesNoItemIsRefused) {
    Actor* chain = Chain(1);
    ASSERT_NE(chain, nullptr);
    Registry().ctx().emplace<TagDifferentiableScene>();
    Add(chain, {});
    Registry().ctx().erase<TagDifferentiableScene>();
    // a step count no other captured value holds marks the record in the blob
    constexpr uint64_t kMark = 0x0123456789ABCDEFull;
    Registry().get<CTargetOwners>(Entity(chain)).newPoseStep = kMark;
    Error error;
    DynamicArray<uint8_t> blob, after;
    scene->CaptureStateToBytes(blob, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const uint8_t* mark = reinterpret_cast<const uint8_t*>(&kMark);
    const auto at = std::search(blob.begin(), blob.end(), mark, mark + sizeof(kMark));
    ASSERT_NE(at, blob.end());
    ASSERT_EQ(std::search(at + 1, blob.end(), mark, mark + sizeof(kMark)), blob.end());
    DynamicArray<uint8_t> bad = blob;
    const size_t owner = size_t(at - blob.begin()) - offsetof(CTargetOwners, newPoseStep) +
                         offsetof(CTargetOwners, newPoseOwner);
    const int32_t noItem = 32;
    std::memcpy(bad.data() + owner, &noItem, sizeof(noItem));
    scene->Step(0.01);
    DynamicArray<uint8_t> before;
    scene->CaptureStateToBytes(before, error);
    scene->RestoreStateFromBytes(Span<const uint8_t>(bad.data(), bad.size()), error);
    EXPECT_STREQ(error.message, "Failed to deserialize component data");
    Error again;
    scene->CaptureStateToBytes(after, again);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_TRUE(std::equal(after.begin(), after.end(), before.begin()));
    EXPECT_EQ(Registry().get<CTargetOwners>(Entity(chain)).newPoseStep, kMark);
    scene->RestoreStateFromBytes(Span<const uint8_t>(blob.data(), blob.size()), again);
    EXPECT_TRUE(again.IsOK()) << again.message;
}

TEST_F(PoseController, MessagesOfTheControllerAndItsOperations) {
    Actor* chain = Chain(2);
    ASSERT_NE(chain, nullptr);
    Actor* bare = Chain(1);  // two links
    ASSERT_NE(bare, nullptr);
    Add(chain, {});
    const float pose[2] = {0, 0};
    const float nan[2] = {0, std::nanf("")};
    std::vector<TransformRT> links(3);
    std::vector<TransformRT> broken(3);
    broken[2].translation[1] = std::numeric_limits<float>::infinity();
    PoseControllerParams out;
    const auto tracking = [](int n, PoseTrackingParams p) {
        PoseControllerParams params;
        for (int i = 0; i < n; ++i) params.jointTracking.emplace_back(p);
        return params;
    };
    const std::vector<std::pair<std::function<void(Error&)>, std::string>> cases = {
        {[&](Error& e) { chain->AddPoseController({}, e); }, "Controller already exists."},
        {[&](Error& e) { bare->AddPoseController(tracking(3, {}), e); }, "Invalid number of tracking params"},
        {[&](Error& e) { bare->AddPoseController(tracking(1, {-1, 0, -1}), e); },
         "Tracking stiffness must be non-negative and finite."},
        {[&](Error& e) { bare->AddPoseController(tracking(1, {0, std::nanf(""), -1}), e); },
         "Tracking damping must be non-negative and finite."},
        {[&](Error& e) { bare->AddPoseController(tracking(3, {0, 0, 0}), e); }, "Invalid number of tracking params"},
        {[&](Error& e) { bare->AddPoseController(tracking(1, {0, 0, 0}), e); },
         "Tracking saturation must not be zero. Use any negative value to disable saturation or a positive value to "
         "enable it."},
        {[&](Error& e) { bare->AddPoseController(tracking(1, {0, 0, INFINITY}), e); },
         "Tracking saturation must be finite."},
        {[&](Error& e) { chain->GetPoseControllerParams(out, e); },
         "outParams.linkPosTracking size must equal numLinks"},
        {[&](Error& e) { chain->SetPoseControllerParams(tracking(2, {}), e); },
         "jointTracking size must be empty, 1, or numLinks"},
        {[&](Error& e) { chain->GetPoseControllerForce(e); },
         "You must register QueryType::ArticulatedControllerForce and step the scene at least once before this data "
         "will be available."},
        {[&](Error& e) { bare->SetArticulatedTargetPose(pose, e); }, "No pose controller. The actor given is "
                                                                     "an unnamed articulated actor; the call "
                                                                     "needs an articulated actor with a pose "
                                                                     "controller (AddPoseController)."},
        {[&](Error& e) { bare->RemovePoseController(e); }, "No pose controller. The actor given is an unnamed "
                                                           "articulated actor; the call needs an articulated "
                                                           "actor with a pose controller (AddPoseController)."},
        {[&](Error& e) { bare->GetPoseControllerConstraints(e); }, "CControllerConstraints const component not "
                                                                   "found: the actor given is an unnamed "
                                                                   "articulated actor; the call needs an "
                                                                   "articulated actor with a pose controller "
                                                                   "(AddPoseController)."},
        {[&](Error& e) { chain->SetArticulatedTargetPose(nan, e); }, "Target pose values must be finite."},
        {[&](Error& e) { chain->SetArticulatedTargetPose(Span<const float>(pose, 1), e); },
         "Invalid pose size: 1 values were given, the actor has 2 DoFs."},
        {[&](Error& e) { chain->SetArticulatedTargetLinkTransforms(Span<const TransformRT>(broken), e); },
         "Target link transforms must be finite."},
        {[&](Error& e) { chain->SetArticulatedTargetLinkTransforms(Span<const TransformRT>(links.data(), 2), e); },
         "Invalid number of transforms"},
        {[&](Error& e) { chain->SetArticulatedTargetVelocity(nan, e); }, "Target velocity values must be finite."},
        {[&](Error& e) { chain->SetArticulatedTargetVelocity(Span<const float>(pose, 1), e); }, "Invalid velocity size"},
        {[&](Error& e) { chain->GetArticulatedTargetPose(Span<float>(), e); }, "Invalid pose size: room for 0 "
                                                                               "values was given, the actor "
                                                                               "has 2 DoFs."},
        {[&](Error& e) { chain->GetArticulatedTargetLinkTransforms(Span<TransformRT>(), e); },
         "Invalid number of transforms"},
        {[&](Error& e) { bare->RegisterQuery(QueryType::ArticulatedControllerForce, e); },
         "QueryType::ArticulatedControllerForce is only supported for articulated actors with a pose controller."},
    };
    for (const auto& [call, message] : cases) {
        Error error;
        call(error);
        EXPECT_EQ(std::string(error.IsOK() ? "" : error.message), message);
    }
    Error none;
    EXPECT_FALSE(bare->HasPoseController(none));
    EXPECT_TRUE(none.IsOK());
}

class ControlledPendulum : public PoseController {
protected:
    void SetUp() override {
        PoseController::SetUp();
        SetNewton(1e-6f, 8);
    }
};

// A 1 m pendulum (unit cube, mass 1000, I = 1166.67 about the pivot) with a joint spring k towards
// 0.3 rad comes to rest where k (0.3 − θ) = m g l sin θ, and the controller force query reads that
// spring torque, which holds the gravity torque.
TEST_F(ControlledPendulum, ReachesAndHoldsItsTargetAngle) {
    ArticulatedActorParams params;
    AddLink(params, ArticulatedJointType::Revolute, -1, {0, -1, 0});
    Actor* pendulum = Create(params);
    ASSERT_NE(pendulum, nullptr);
    const double k = 1e5, m = 1000, l = 1, target = 0.3;
    Add(pendulum, Gains(float(k), 3e4f));
    Error error;
    const float goal[1] = {float(target)};
    pendulum->SetArticulatedTargetPose(goal, error);
    const QueryHandle query = pendulum->RegisterQuery(QueryType::ArticulatedControllerForce, error);
    ASSERT_TRUE(error.IsOK()) << error.message;

    double theta = target;
    for (int n = 0; n < 50; ++n) theta -= (k * (target - theta) - m * kG * l * std::sin(theta)) /
                                         (-k - m * kG * l * std::cos(theta));
    ASSERT_NEAR(theta, 0.2733, 1e-3);

    float angle[1] = {};
    float lowest = 1, highest = -1;
    for (int n = 0; n < 400; ++n) {
        scene->Step(0.01);
        pendulum->GetArticulatedPose(angle, error);
        if (n >= 300) lowest = std::min(lowest, angle[0]), highest = std::max(highest, angle[0]);
    }
    ASSERT_TRUE(error.IsOK()) << error.message;
    // without the spring it would hang at 0; the sag below 0.3 is gravity's, to 1e-4 rad
    EXPECT_NEAR(angle[0], theta, 1e-4);
    EXPECT_LT(highest - lowest, 1e-4f);
    const Span<const float> force = pendulum->GetPoseControllerForce(error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    ASSERT_EQ(force.size(), 1u);
    EXPECT_NEAR(force[0], m * kG * l * std::sin(theta), 0.01 * m * kG * l * std::sin(theta));
    pendulum->CancelQuery(query);
    EXPECT_FALSE(Registry().all_of<CQueryArticulatedControllerForce>(Entity(pendulum)));
}

// The link slices hold the same pendulum: a rotation spring gives the torque k (0.3 − θ), a spring on
// the centre of mass k l² sin(0.3 − θ); the force query maps each slice's force through the link's
// Jacobian rows onto the joint.
TEST_F(ControlledPendulum, LinkSlicesHoldItWhereTheirSpringTorqueMeetsGravity) {
    const double k = 1e5, m = 1000, l = 1, target = 0.3;
    struct Case {
        const char* name;
        bool rotation;
        std::function<double(double)> torque;
    };
    const Case cases[] = {
        {"rotation", true, [&](double theta) { return k * (target - theta); }},
        {"position", false, [&](double theta) { return k * l * l * std::sin(target - theta); }},
    };
    for (const Case& c : cases) {
        ArticulatedActorParams params;
        AddLink(params, ArticulatedJointType::Revolute, -1, {0, -1, 0});
        Actor* pendulum = Create(params);
        ASSERT_NE(pendulum, nullptr);
        PoseControllerParams gains;
        (c.rotation ? gains.linkRotTracking : gains.linkPosTracking)
            .emplace_back(PoseTrackingParams{float(k), 3e4f, -1});
        Add(pendulum, gains);
        Error error;
        const float goal[1] = {float(target)};
        pendulum->SetArticulatedTargetPose(goal, error);
        pendulum->RegisterQuery(QueryType::ArticulatedControllerForce, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        // bisection on torque(θ) = m g l sin θ over [0, 0.3]
        double lo = 0, hi = target;
        for (int n = 0; n < 60; ++n) {
            const double mid = 0.5 * (lo + hi);
            (c.torque(mid) > m * kG * l * std::sin(mid) ? lo : hi) = mid;
        }
        const double theta = 0.5 * (lo + hi);
        float angle[1] = {};
        for (int n = 0; n < 400; ++n) scene->Step(0.01);
        pendulum->GetArticulatedPose(angle, error);
        EXPECT_NEAR(angle[0], theta, 2e-4) << c.name;
        const Span<const float> force = pendulum->GetPoseControllerForce(error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        ASSERT_EQ(force.size(), 1u);
        EXPECT_NEAR(force[0], c.torque(angle[0]), 0.01 * c.torque(angle[0])) << c.name;
        scene->DestroyActor(pendulum->GetHandle());
    }
}

// The link-rotation slice adds J_rot^T f per constraint: entry c becomes
// out_c + ((0 + J3c f0) + J4c f1) + J5c f2, each product fused, over the link's rotational
// Jacobian rows (its block's size over six long), constraint after constraint. Bit for bit.
TEST_F(PoseController, TheLinkRotationForceIsEachConstraintsFusedRotationalRowsInOrder) {
    // three revolute links from the root on, so that every link moves
    ArticulatedActorParams chainParams;
    for (int i = 0; i < 3; ++i) AddLink(chainParams, ArticulatedJointType::Revolute, i - 1, {i == 0 ? 0.0f : 1.0f, 0, 0});
    Actor* chain = Create(chainParams);
    ASSERT_NE(chain, nullptr);
    PoseControllerParams gains;
    gains.linkRotTracking.emplace_back(PoseTrackingParams{1e4f, 1e2f, -1});
    Add(chain, gains);
    Error error;
    const float goal[3] = {0.3f, -0.2f, 0.5f};
    chain->SetArticulatedTargetPose(goal, error);
    chain->RegisterQuery(QueryType::ArticulatedControllerForce, error);
    for (int n = 0; n < 3; ++n) scene->Step(0.01);
    ASSERT_TRUE(error.IsOK()) << error.message;
    std::vector<float> force(3, 0.0f), expected(3, 0.0f);
    int rotations = 0;
    for (const PoseConstraintInfo& info : chain->GetPoseControllerConstraints(error)) {
        if (info.kind != PoseConstraintKind::LinkRot) continue;
        const Actor* link =
            scene->GetActor(MakeHandle<ActorHandle>(scene->GetHandle(), Links(chain).actors[size_t(info.index)]));
        const Constraint* constraint = scene->GetConstraint(info.handle);
        ASSERT_NE(link, nullptr);
        LinkRotConstraint().AddForce(link, constraint, Span<float>(force.data(), force.size()), error);
        const Span<const float> f = constraint->GetConstraintForce(error);
        const Span<const float> J = link->GetArticulatedLinkJacobian(error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        ASSERT_EQ(f.size(), 3u);
        const size_t column = J.size() / 6;
        ASSERT_GE(column, expected.size());
        for (size_t c = 0; c < expected.size(); ++c)
            expected[c] += std::fma(J[5 * column + c], f[2],
                                    std::fma(J[4 * column + c], f[1], std::fma(J[3 * column + c], f[0], 0.0f)));
        ++rotations;
    }
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_EQ(rotations, 3);
    for (size_t c = 0; c < force.size(); ++c) EXPECT_EQ(force[c], expected[c]) << c;
    // the springs pull: a force that vanished would pass the sum trivially
    EXPECT_NE(expected[2], 0.0f);
}

// The targets, the pending target velocity and the constraints' targets come back with a captured
// state: capture, restore, continue equals the uninterrupted run bit for bit.
TEST_F(ControlledPendulum, ContinuesBitForBitAfterARestore) {
    ArticulatedActorParams params;
    AddLink(params, ArticulatedJointType::Revolute, -1, {0, -1, 0});
    Actor* pendulum = Create(params);
    ASSERT_NE(pendulum, nullptr);
    PoseControllerParams gains = Gains(1e5f, 3e4f);
    gains.linkPosTracking.emplace_back(PoseTrackingParams{1e4f, 0, -1});
    Add(pendulum, gains);
    Error error;
    const float goal[1] = {0.3f};
    pendulum->SetArticulatedTargetPose(goal, error);
    for (int n = 0; n < 3; ++n) scene->Step(0.01);
    const float velocity[1] = {1.0f};
    const float moved[1] = {0.32f};
    pendulum->SetArticulatedTargetPose(moved, error);
    pendulum->SetArticulatedTargetVelocity(velocity, error);
    DynamicArray<uint8_t> start, uninterrupted, continued;
    scene->CaptureStateToBytes(start, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    for (int n = 0; n < 5; ++n) scene->Step(0.01);
    scene->CaptureStateToBytes(uninterrupted, error);
    // the restore brings the old target and the pending velocity back
    pendulum->SetArticulatedTargetPose(goal, error);
    scene->RestoreStateFromBytes(Span<const uint8_t>(start.data(), start.size()), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    for (int n = 0; n < 5; ++n) scene->Step(0.01);
    scene->CaptureStateToBytes(continued, error);
    ASSERT_EQ(continued.size(), uninterrupted.size());
    EXPECT_TRUE(std::equal(continued.begin(), continued.end(), uninterrupted.begin()));
}

// Releasing the controller-force query counts down only what it counted: a direct force query
// on one constraint survives it, and a controller replaced meanwhile loses nothing.
TEST_F(PoseController, TheForceQueryReleasesOnlyLiveConstraintsItCounted) {
    Actor* chain = Chain(1);
    ASSERT_NE(chain, nullptr);
    Add(chain, {});
    Error error;
    const QueryHandle first = chain->RegisterQuery(QueryType::ArticulatedControllerForce, error);
    const Span<const PoseConstraintInfo> infos = chain->GetPoseControllerConstraints(error);
    Constraint* joint = scene->GetConstraint(infos[4].handle);
    const QueryHandle direct = joint->RegisterQuery(QueryType::ConstraintForce, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const entt::entity jointEntity = ConstraintEntity(infos[4].handle);
    EXPECT_EQ(Registry().get<CQueryConstraintForce>(jointEntity).referenceCount, 2);
    chain->CancelQuery(first);
    EXPECT_EQ(Registry().get<CQueryConstraintForce>(jointEntity).referenceCount, 1);
    for (size_t k = 0; k < 4; ++k) EXPECT_FALSE(Registry().all_of<CQueryConstraintForce>(ConstraintEntity(infos[k].handle)));
    joint->CancelQuery(direct);
    EXPECT_FALSE(Registry().all_of<CQueryConstraintForce>(jointEntity));

    test::AssertCapture asserts;
    const QueryHandle second = chain->RegisterQuery(QueryType::ArticulatedControllerForce, error);
    chain->RemovePoseController(error);
    Add(chain, {});
    chain->CancelQuery(second);
    EXPECT_TRUE(asserts.Messages().empty());
    EXPECT_FALSE(Registry().all_of<CQueryArticulatedControllerForce>(Entity(chain)));
    for (const PoseConstraintInfo& info : chain->GetPoseControllerConstraints(error))
        EXPECT_FALSE(Registry().all_of<CQueryConstraintForce>(ConstraintEntity(info.handle)));
    ASSERT_TRUE(error.IsOK()) << error.message;
}

}  // namespace tavik_articulated_controller_test
}  // namespace tavik
