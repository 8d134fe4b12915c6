// A chain of links without shapes has no mass and no inertia, so nothing carries its initial joint
// velocities: stepped, it stays where it is, finite, and its velocities become zero. A joint
// inertia gives the joint its own momentum: with nothing else acting, the joint then turns at its
// initial velocity, q = q0 + v t, as backward Euler integrates a free inertia exactly.
#include "articulated_scenes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace tavik {
namespace tavik_articulated_massless_test {

class MasslessChain : public test::ArticulatedSceneFixture {
protected:
    // Free-standing chain: hard root, two revolute joints about z, no link shapes.
    ArticulatedActorParams Chain(std::optional<float> jointInertia) {
        ArticulatedActorParams params;
        params.name = "massless";
        AddLink(params, ArticulatedJointType::Hard, -1, {0, 0, 0}, false);
        AddLink(params, ArticulatedJointType::Revolute, 0, {1, 0, 0}, false);
        AddLink(params, ArticulatedJointType::Revolute, 1, {1, 0, 0}, false);
        for (ArticulatedJointParams& joint : params.joints) joint.inertia = jointInertia;
        params.jointVelocities.emplace();
        params.jointVelocities->emplace_back(0.5f);
        params.jointVelocities->emplace_back(-1.5f);
        return params;
    }
    std::vector<float> Pose(const Actor* actor) {
        Error error;
        std::vector<float> out(2);
        actor->GetArticulatedPose(Span<float>(out.data(), out.size()), error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return out;
    }
};

TEST_F(MasslessChain, WithoutInertiaNothingCarriesTheInitialVelocities) {
    Actor* actor = Create(Chain(std::nullopt));
    ASSERT_NE(actor, nullptr);
    for (int i = 0; i < 10; ++i) scene->Step(0.01);
    for (const float q : Pose(actor)) {
        EXPECT_TRUE(std::isfinite(q));
        EXPECT_EQ(q, 0.0f);
    }
    Error error;
    std::vector<float> v(2, 1.0f);
    actor->GetArticulatedJointVelocities(Span<float>(v.data(), v.size()), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    for (const float w : v) EXPECT_EQ(w, 0.0f);
}

TEST_F(MasslessChain, AJointInertiaKeepsTheJointTurning) {
    Actor* actor = Create(Chain(2.0f));
    ASSERT_NE(actor, nullptr);
    SetNewton(1e-6f, 8);
    for (int i = 0; i < 10; ++i) scene->Step(0.01);
    const std::vector<float> q = Pose(actor);
    EXPECT_NEAR(q[0], 0.5f * 0.1f, 1e-4f);
    EXPECT_NEAR(q[1], -1.5f * 0.1f, 1e-4f);
}

}  // namespace tavik_articulated_massless_test
}  // namespace tavik
