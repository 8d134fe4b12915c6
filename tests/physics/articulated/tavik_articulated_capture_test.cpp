// Captured scene state of articulated actors: only the reduced pose, the joint velocities and their
// histories are captured; a restore rebuilds what they determine (joint and link transforms, full
// pose, Jacobian), so that the scene goes on as it would have without the capture.
#include "articulated_scenes.h"

#include <capture/tavik_capture.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tavik {
namespace tavik_articulated_capture_test {

using Bytes = std::vector<uint8_t>;

class ArticulatedCapture : public test::ArticulatedSceneFixture {
protected:
    Bytes Capture() {
        DynamicArray<uint8_t> out;
        Error error;
        capture::CaptureState(Registry(), out, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return Bytes(out.begin(), out.end());
    }
    void Restore(const Bytes& blob) {
        Error error;
        capture::RestoreState(Registry(), Span<const uint8_t>(blob.data(), blob.size()), error);
        EXPECT_TRUE(error.IsOK()) << error.message;
    }
    void Steps(int n) {
        for (int i = 0; i < n; ++i) scene->Step(0.01);
    }
    // Every value forward kinematics derives for `actor`, as bytes.
    Bytes Derived(const Actor* actor) {
        const entt::entity e = Entity(actor);
        Bytes out;
        const auto append = [&out](const void* p, size_t n) {
            const auto* b = static_cast<const uint8_t*>(p);
            out.insert(out.end(), b, b + n);
        };
        const auto& joints = Registry().get<CArticulatedJointTransforms<TimeStep::Current>>(e).value;
        const auto& links = Registry().get<CArticulatedLinkTransforms<TimeStep::Current>>(e).value;
        const auto& full = Registry().get<CArticulatedFullPose>(e).value;
        const auto& J = Registry().get<CArticulatedJacobian>(e).value;
        append(joints.data(), joints.size() * sizeof(TransformRT));
        append(links.data(), links.size() * sizeof(TransformRT));
        append(full.data(), size_t(full.Rows()) * sizeof(float));
        for (int r = 0; r < J.Rows(); ++r)
            for (int c = 0; c < J.Cols(); ++c) {
                const float v = J(r, c);
                append(&v, sizeof v);
            }
        for (entt::entity link : Links(actor).actors) {
            const auto& block = Registry().get<CArticulatedRigidJacobian>(link).J;
            append(block.data(), size_t(block.Rows()) * size_t(block.Cols()) * sizeof(float));
        }
        return out;
    }
};

// A double pendulum of cubes swinging onto a free cube on the plane: restored from a capture taken
// mid-swing, it reaches the same state bit for bit as the run that was not interrupted, and the
// restore alone gives back the kinematics of the captured moment.
TEST_F(ArticulatedCapture, CaptureRestoreContinueEqualsAnUninterruptedRun) {
    Error error;
    RigidActorParams ground;
    ground.isStatic = true;
    ground.shape = context->CreatePlaneShape({0, 1, 0}, 0, error);
    scene->CreateRigidActor(ground, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    RigidActorParams box;
    box.shape = Cube();
    box.colliderType = ColliderType::Mesh;
    box.worldFromLocal.translation = {1.2f, 0.5f, 0};
    scene->CreateRigidActor(box, error);
    ASSERT_TRUE(error.IsOK()) << error.message;

    ArticulatedActorParams params;
    AddLink(params, ArticulatedJointType::Revolute, -1, {0, -1, 0});
    AddLink(params, ArticulatedJointType::Revolute, 0, {0, -1.2f, 0});
    for (ArticulatedLinkParams& link : params.links) link.colliderType = ColliderType::Mesh;
    params.worldFromRoot.translation = {0, 3.2f, 0};
    params.jointVelocities.emplace();
    for (float v : {1.0f, 0.5f}) params.jointVelocities->emplace_back(v);
    Actor* pendulum = Create(params);
    ASSERT_NE(pendulum, nullptr);

    Steps(20);
    const Bytes start = Capture();
    const Bytes kinematics = Derived(pendulum);
    Steps(40);
    const Bytes uninterrupted = Capture();
    ASSERT_NE(start, uninterrupted);
    ASSERT_NE(Derived(pendulum), kinematics);

    Restore(start);
    EXPECT_EQ(Derived(pendulum), kinematics);
    EXPECT_EQ(Capture(), start);
    Steps(40);
    EXPECT_EQ(Capture(), uninterrupted);
}

}  // namespace tavik_articulated_capture_test
}  // namespace tavik
