// What a recorded step keeps of an articulated actor, on hand-built entities and on a controlled
// chain in a scene.
#include "articulated_scenes.h"

#include <articulated/tavik_articulated_recording.h>

#include <tavik/pose_controller_params.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tavik {
namespace tavik_articulated_recording_test {

// One record entry decoded for comparison: the dims as stored and the payload as floats. A
// default-made one has both empty, which is how an absent key shows up in the checks.
struct Recorded {
    std::vector<uint64_t> dims;
    std::vector<float> values;
};

// A key that is not in the record gives empty dims and values, so a test that expects data fails
// on a mismatch instead of reading through the end iterator. The payload size counts bytes and
// must be a multiple of sizeof(float): 18 floats are stored as 72 bytes.
Recorded Get(const CRecordingData& record, const std::string& key) {
    const auto found = record.entries.find(key);
    if (found == record.entries.end()) return {};
    std::vector<float> values(found->second.data.size() / sizeof(float));
    // The payload is untyped bytes, so it is copied into floats and not read through a cast
    // pointer.
    std::memcpy(values.data(), found->second.data.data(), found->second.data.size());
    return {found->second.dims, values};
}

// Two joints: the first with vsym diagonal (1, 2, 3) and off-diagonal (4, 5, 6).
entt::entity Actor(entt::registry& registry) {
    const entt::entity e = registry.create();
    auto& pose = registry.emplace<CArticulatedReducedPose<TimeStep::Current>>(e).value;
    pose.Resize(5);
    // Gives 0.5, 1.5, up to 4.5, all exact in binary, so the recorded floats can be compared with
    // plain equality.
    for (int i = 0; i < 5; ++i) pose(i) = 0.5f + float(i);
    auto& joints = registry.emplace<CArticulatedJointVels<TimeStep::Current>>(e).value;
    joints.resize(2);
    for (size_t j = 0; j < 2; ++j) {
        RigidBodyVel& v = joints[j].value;
        // The second joint's values are the first's plus 10, so joints written in the wrong order,
        // or one written twice, change the expected numbers.
        const float s = 10.0f * float(j);
        // The 99 fills the fourth SIMD lane. It belongs to no velocity component and must not
        // reach the record, whose rows are 3 wide.
        v.vcom = Simd<float, 4>::Set(s + 1, s + 2, s + 3, 99);
        v.omega = Simd<float, 4>::Set(s + 4, s + 5, s + 6, 99);
        // Slot 0 holds the diagonal (xx, yy, zz) and slot 1 the off-diagonal (xy, xz, yz). The
        // first joint's 1, 2, 3 and 4, 5, 6 thus unfold to the rows 1 4 5, 4 2 6 and 5 6 3.
        v.vsym[0] = Simd<float, 4>::Set(s + 1, s + 2, s + 3, 99);
        v.vsym[1] = Simd<float, 4>::Set(s + 4, s + 5, s + 6, 99);
    }
    // The pipeline writes its entries into this component, and the tests read them back from it.
    registry.emplace<CRecordingData>(e);
    return e;
}

// Runs the pipeline over a bare entity and a full one, then checks each entry's shape and numbers,
// including the packed six values of vsym written out as nine.
TEST(ArticulatedRecording, PoseAndJointVelocitiesWithTheFullSymmetricMatrix) {
    entt::registry registry;
    const entt::entity e = Actor(registry);
    // an entity without the articulated state is passed over
    const entt::entity other = registry.create();
    registry.emplace<CRecordingData>(other);
    // The bare entity comes first, so skipping it must not end the pass before the real actor is
    // reached.
    const entt::entity actors[] = {other, e};
    articulated::compound::RecordingPipeline(registry, Span<const entt::entity>(actors, 2));

    const CRecordingData& record = registry.get<CRecordingData>(e);
    // The four are pose, vcom, omega and vsym. There is no oldTargetPose, because this entity has
    // no controller target from the previous step.
    EXPECT_EQ(record.entries.size(), 4u);
    EXPECT_TRUE(registry.get<CRecordingData>(other).entries.empty());
    EXPECT_EQ(Get(record, "pose").dims, (std::vector<uint64_t>{5}));
    EXPECT_EQ(Get(record, "pose").values, (std::vector<float>{0.5f, 1.5f, 2.5f, 3.5f, 4.5f}));
    EXPECT_EQ(Get(record, "vcom").dims, (std::vector<uint64_t>{2, 3}));
    EXPECT_EQ(Get(record, "vcom").values, (std::vector<float>{1, 2, 3, 11, 12, 13}));
    EXPECT_EQ(Get(record, "omega").values, (std::vector<float>{4, 5, 6, 14, 15, 16}));
    const Recorded vsym = Get(record, "vsym");
    // One row per joint with the whole 3 x 3 matrix flattened, so 2 x 9 = 18 floats.
    EXPECT_EQ(vsym.dims, (std::vector<uint64_t>{2, 9}));
    ASSERT_EQ(vsym.values.size(), 18u);
    EXPECT_EQ(std::vector<float>(vsym.values.begin(), vsym.values.begin() + 9),
              (std::vector<float>{1, 4, 5, 4, 2, 6, 5, 6, 3}));
    EXPECT_EQ(std::vector<float>(vsym.values.begin() + 9, vsym.values.end()),
              (std::vector<float>{11, 14, 15, 14, 12, 16, 15, 16, 13}));
    for (const auto& [key, entry] : record.entries) {
        EXPECT_FALSE(entry.isAttribute) << key;
        EXPECT_EQ(entry.valueType, 1) << key;
    }
}

// The same actor with a previous-step controller target gains one entry, five instead of four. The
// entry is looked up by its key.
TEST(ArticulatedRecording, TheOldTargetPoseComesLastWhenThereIsOne) {
    entt::registry registry;
    const entt::entity e = Actor(registry);
    auto& target = registry.emplace<CControllerTarget<TimeStep::Previous>>(e)._jointPose;
    target.Resize(5);
    // The first value is -0.0f, which compares equal to the 0 expected below.
    for (int i = 0; i < 5; ++i) target(i) = -float(i);
    const entt::entity actors[] = {e};
    articulated::compound::RecordingPipeline(registry, Span<const entt::entity>(actors, 1));
    const CRecordingData& record = registry.get<CRecordingData>(e);
    EXPECT_EQ(record.entries.size(), 5u);
    EXPECT_EQ(Get(record, "oldTargetPose").values, (std::vector<float>{0, -1, -2, -3, -4}));
}

// Adds nothing to the scene fixture; it gives the test below a suite name of its own.
class ArticulatedTargetRecording : public test::ArticulatedSceneFixture {};

// The target link frames (not the centre-of-mass frames) as n x 4 and n x 3, the target's reduced
// pose, and one gain per controller constraint in list order; actors without a controller are
// passed over.
TEST_F(ArticulatedTargetRecording, TheControllerTargetAndGains) {
    ArticulatedActorParams params;
    // The hard joint adds no DoF, the revolute one adds 1 and the spherical one 3, so a target for
    // this chain has 4 values: 0.4 for the revolute joint, then 0.1, -0.3 and 0.2 for the
    // spherical one.
    AddLink(params, ArticulatedJointType::Hard, -1, {0, 0, 0});
    AddLink(params, ArticulatedJointType::Revolute, 0, {1, 0, 0});
    AddLink(params, ArticulatedJointType::Spherical, 1, {0, -1, 0});
    tavik::Actor* chain = Create(params);
    // The twin without a controller serves twice: as the actor the pipeline must pass over, and
    // later as an independent check of where the links belong at the target pose.
    tavik::Actor* plain = Create(params);
    ASSERT_NE(chain, nullptr);
    PoseControllerParams gains;
    // The fields are stiffness, damping and saturation, in that order. This single entry applies
    // to all three links, as the expected gains at the end show.
    gains.linkPosTracking.emplace_back(PoseTrackingParams{10, 2, 5});
    gains.jointTracking.emplace_back(PoseTrackingParams{100, 1, -1});
    Error error;
    chain->AddPoseController(gains, error);
    const std::vector<float> target = {0.4f, 0.1f, -0.3f, 0.2f};
    chain->SetArticulatedTargetPose(target, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    std::vector<TransformRT> frames(3);
    // Read before recording, from the same controller target, so the recorded frames can be
    // compared with these exactly.
    chain->GetArticulatedTargetLinkTransforms(frames, error);
    ASSERT_TRUE(error.IsOK()) << error.message;

    const entt::entity actors[] = {Entity(plain), Entity(chain)};
    for (const entt::entity e : actors) Registry().emplace<CRecordingData>(e);
    articulated::compound::TargetRecordingPipeline(Registry(), Span<const entt::entity>(actors, 2));
    EXPECT_TRUE(Registry().get<CRecordingData>(actors[0]).entries.empty());
    const CRecordingData& record = Registry().get<CRecordingData>(actors[1]);
    // Link rotations, link translations, the target pose, and one entry each for stiffness,
    // damping and saturation.
    EXPECT_EQ(record.entries.size(), 6u);
    const Recorded rotations = Get(record, "targetLinkRotations"), translations = Get(record, "targetLinkTranslations");
    EXPECT_EQ(rotations.dims, (std::vector<uint64_t>{3, 4}));
    EXPECT_EQ(translations.dims, (std::vector<uint64_t>{3, 3}));
    ASSERT_EQ(rotations.values.size(), 12u);
    ASSERT_EQ(translations.values.size(), 9u);
    for (size_t i = 0; i < 3; ++i) {
        const Quaternion& q = frames[i].rotation;
        // The quaternion is recorded with x, y, z first and w last.
        EXPECT_EQ(std::vector<float>(rotations.values.begin() + std::ptrdiff_t(4 * i),
                                     rotations.values.begin() + std::ptrdiff_t(4 * i + 4)),
                  (std::vector<float>{q.x, q.y, q.z, q.w}));
        for (size_t k = 0; k < 3; ++k) EXPECT_EQ(translations.values[3 * i + k], frames[i].translation[k]);
    }
    // the frames the uncontrolled twin's links take at that pose
    plain->SetArticulatedPoseFromJoints(target, error);
    std::vector<TransformRT> placed(3);
    plain->GetLinkTransforms(placed, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // These positions come from posing another actor, not from the controller's target, so they
    // are compared within 1e-5 and not bit for bit.
    for (size_t i = 0; i < 3; ++i)
        for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(translations.values[3 * i + k], placed[i].translation[k], 1e-5);
    // The record is compared with the pose the controller itself stores, at that pose's own
    // length, and not with the four values handed to the setter.
    const auto& pose = Registry().get<CControllerTarget<TimeStep::Current>>(actors[1])._jointPose;
    EXPECT_EQ(Get(record, "targetPose").values, std::vector<float>(pose.data(), pose.data() + pose.Rows()));
    // link positions (3), link rotations (3), then the two joints that have a constraint
    const std::vector<float> stiffness = {10, 10, 10, 0, 0, 0, 100, 100};
    const std::vector<float> damping = {2, 2, 2, 0, 0, 0, 1, 1};
    const std::vector<float> saturation = {5, 5, 5, -1, -1, -1, -1, -1};
    EXPECT_EQ(Get(record, "poseTrackingStiffness").values, stiffness);
    EXPECT_EQ(Get(record, "poseTrackingDamping").values, damping);
    EXPECT_EQ(Get(record, "poseTrackingSaturation").values, saturation);
    EXPECT_EQ(Get(record, "poseTrackingSaturation").dims, (std::vector<uint64_t>{8}));
}

}  // namespace tavik_articulated_recording_test
}  // namespace tavik
