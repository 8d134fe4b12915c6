// A 0.1 m box of 1 kg thrown down onto another resting on the ground plane, faster than the
// thin-wall rule allows (it moves more than half a box in a step of 0.01 s), passes into it, as
// contact_params.h says, or is stopped in it and thrown back a little. The boxes deep in each
// other hold far more penalty energy than the throw brought: the solve must not throw them out,
// neither faster than the thrown box came nor with more energy than the throw gave the two boxes.
// (Once they sit one inside the other, their forces balance, and those steps may converge.)
#include <tavik/actor.h>
#include <tavik/context.h>
#include <tavik/scene.h>

#include <support/cube_mesh.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tavik {
namespace pass_through_test {

constexpr float kHalf = 0.05f;
constexpr float kStart = 0.16f;  // the thrown box's centre, m

double Speed(const Actor& actor) {
    Error error;
    const NdArray<float, 3> v = actor.GetLinearVelocity(error);
    return std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
}

// kinetic and potential energy of a 1 kg box of side 2 kHalf, J
double Energy(const Actor& actor) {
    Error error;
    const NdArray<float, 3> w = actor.GetAngularVelocity(error);
    const double inertia = 4.0 * kHalf * kHalf / 6;
    const double spin = double(w[0]) * w[0] + double(w[1]) * w[1] + double(w[2]) * w[2];
    return 0.5 * Speed(actor) * Speed(actor) + 0.5 * inertia * spin + 9.8 * actor.GetRootTransform().translation[1];
}

TEST(PassThroughTest, ABoxThrownIntoAnotherIsNotThrownOut) {
    for (const float speed : {6.0f, 10.0f}) {
        SCOPED_TRACE(speed);
        test::GroundScene ground("pass through");
        ASSERT_TRUE(ground.groundOk);
        Scene* scene = ground.scene;
        Error error;
        RigidActorParams params = ground.Box(2 * kHalf, 1.0f, kHalf + 5e-4f, error);
        const Actor* below = scene->CreateRigidActor(params, error);
        ASSERT_NE(below, nullptr) << error.message;
        params.worldFromLocal.translation = {0.02f, kStart, 0.01f};
        params.linearVelocity = NdArray<float, 3>{0, -speed, 0};
        const Actor* thrown = scene->CreateRigidActor(params, error);
        ASSERT_NE(thrown, nullptr) << error.message;
        const double start = Energy(*thrown) + Energy(*below);
        int inside = 0;
        for (int step = 0; step < 30; ++step) {
            scene->Step(0.01);
            // gravity adds 0.1 m/s a step; the penalty of the boxes deep in each other may give a
            // little more (10.11 m/s for 10.1 in the step that passes in), not multiples of it
            const double bound = 1.5 * (speed + 0.1 * (step + 1));
            EXPECT_LE(std::max(Speed(*thrown), Speed(*below)), bound) << step;
            // the penalty's push in the step that passes in gives back a little (0.75 J of 52)
            EXPECT_LT(Energy(*thrown) + Energy(*below), 1.05 * start) << step;
            const float gap = thrown->GetRootTransform().translation[1] - below->GetRootTransform().translation[1];
            if (gap < 2 * kHalf - 0.01f) ++inside;
        }
        // at 10 m/s it passes in and stays in (at 6 its face samples stop it a box's fifth in)
        if (speed >= 10) EXPECT_GE(inside, 15);
    }
}

}  // namespace pass_through_test
}  // namespace tavik
