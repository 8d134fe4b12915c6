// Contact-force adjoints of a box resting on the ground whose contact force is queried: without a
// force adjoint both contact gradients stay zero; with one, only the box's change, and the
// back-propagated gradient of g . (contact force after the step) matches central differences of
// re-taken steps (the mean of position steps of 5e-5, 7.5e-5 and 1e-4 m, and velocity steps of
// 1e-2 m/s over the 0.01 s step: the regularized friction turns over within 1e-4 m of slip) to
// 2e-2 of the largest entry, the force being stiff in the penalty layer.
// A box resting on another one touches it through the synchronous pass: both receive opposite
// force parts, and the gradients by both boxes' start poses match the differences.
#include "physics/step/differentiable_scenes.h"

#include <world/tavik_differentiable_components.h>

#include <tavik/actor.h>
#include <tavik/diffsim.h>
#include <tavik/query.h>

#include <gtest/gtest.h>

#include <vector>

namespace tavik {
namespace tavik_contact_force_adjoints_test {

class ContactForceAdjoints : public test::DifferentiableSceneFixture {
protected:
    Actor* RestingBox() {
        test::AddGroundPlane(*context, *scene);
        Actor* box = Body({0, 0.5f, 0});
        Error error;
        box->RegisterQuery(QueryType::TotalContactForce, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        Settle();
        return box;
    }
    std::vector<float> Copy(const GradientVector& v) { return std::vector<float>(v.data(), v.data() + v.Rows()); }
    // Differentiable and settled; the products find their step below the friction's turn-over.
    void Settle() {
        MakeDifferentiable();
        Steps(30);
    }
    // After a back-propagation of g . (contact force of `queried` after the step): each body's
    // start-pose gradient, and with `velocities` its start-velocity one, against the differences.
    void CheckAgainstDifferences(Actor* queried, const std::vector<Actor*>& bodies, bool velocities) {
        // copied: the restores of the differences bring back the captured accumulators
        std::vector<std::vector<float>> states, linear, angular;
        for (Actor* body : bodies) {
            states.push_back(Copy(Registry().get<CDiffStateGrad>(Entity(body)).value));
            linear.emplace_back(3);
            angular.emplace_back(3);
            Error error;
            diffsim::SetVelocityBackward(body, linear.back(), angular.back(), error);
            ASSERT_TRUE(error.IsOK()) << error.message;
        }
        const auto loss = [&] {
            ErrorAssert inner;
            const NdArray<float, 3> f = queried->GetContactForceWorld(inner);
            return double(kG[0]) * f[0] + double(kG[1]) * f[1] + double(kG[2]) * f[2];
        };
        std::vector<double> got, want;
        for (size_t b = 0; b < bodies.size(); ++b) {
            for (int k = 0; k < 6; ++k) {
                got.push_back(states[b][size_t(k)]);
                // one chord scatters by about 1.5 % of the largest entry over steps of 1e-5 to
                // 1.5e-4 m (the stiff penalty layer against float poses): the mean of three
                double chord = 0;
                for (const float step : {5e-5f, 7.5e-5f, 1e-4f})
                    chord += CentralDifference([&](float e) { MoveRigid(bodies[b], k, e); }, loss, step) / 3;
                want.push_back(chord);
            }
            if (!velocities) continue;
            for (int k = 0; k < 6; ++k) {
                got.push_back(k < 3 ? linear[b][size_t(k)] : angular[b][size_t(k - 3)]);
                want.push_back(CentralDifference([&](float e) { NudgeVelocity(bodies[b], k, e); }, loss, 1e-2f));
            }
        }
        ExpectRelativelyNear(got, want, 2e-2, 1e-3);
    }

    static constexpr float kG[3] = {0.2f, 1.0f, -0.3f};
};

TEST_F(ContactForceAdjoints, WithoutAnAdjointBothGradientsStayZero) {
    Actor* box = RestingBox();
    BackPropagateOneStep([] {});
    for (const std::vector<float>& g : {Copy(Registry().get<CDiffContactGrad<0>>(Entity(box))),
                                        Copy(Registry().get<CDiffContactGrad<1>>(Entity(box)))})
        for (float x : g) EXPECT_EQ(x, 0.0f);
}

TEST_F(ContactForceAdjoints, GradientOfTheQueriedForce) {
    Actor* box = RestingBox();
    BackPropagateOneStep([&] {
        Error error;
        diffsim::GetContactForceWorldBackward(box, Span<const float>(kG, 3), error);
        ASSERT_TRUE(error.IsOK()) << error.message;
    }, true);
    const std::vector<float> end = Copy(Registry().get<CDiffContactGrad<0>>(Entity(box)));
    float sum = 0;
    for (float x : end) sum += std::abs(x);
    EXPECT_GT(sum, 0.0f);
    CheckAgainstDifferences(box, {box}, true);
}

// A box on a box on the ground, the upper one's contact force queried: the two boxes touch
// through the synchronous pass, which gives them opposite force parts, and the gradients by both
// boxes' start states match the differences.
TEST_F(ContactForceAdjoints, BoxesInSynchronousContact) {
    test::AddGroundPlane(*context, *scene);
    Actor* lower = Body({0, 0.5f, 0});
    // off the lower box's axis, so that the contact's moments do not vanish
    Actor* upper = Body({0.1f, 1.5f, -0.05f});
    Error error;
    // friction regularized up to 0.1 m/s, a slip of 1e-3 m per step: smooth across the differences'
    // 1e-4 m steps, while it still makes the force depend on the start of the step
    for (Actor* body : {lower, upper}) {
        ContactParams contact = body->GetContactParams(error);
        contact.frictionFalloffVel = 0.1f;
        body->SetContactParams(contact, error);
    }
    upper->RegisterQuery(QueryType::TotalContactForce, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    ASSERT_NO_FATAL_FAILURE(Settle());
    BackPropagateOneStep([&] {
        Error seeded;
        diffsim::GetContactForceWorldBackward(upper, Span<const float>(kG, 3), seeded);
        ASSERT_TRUE(seeded.IsOK()) << seeded.message;
    }, true);
    for (const int target : {0, 1}) {
        SCOPED_TRACE(target);
        const std::vector<float> a = target == 0 ? Copy(Registry().get<CDiffContactGrad<0>>(Entity(upper)))
                                                 : Copy(Registry().get<CDiffContactGrad<1>>(Entity(upper)));
        const std::vector<float> b = target == 0 ? Copy(Registry().get<CDiffContactGrad<0>>(Entity(lower)))
                                                 : Copy(Registry().get<CDiffContactGrad<1>>(Entity(lower)));
        const float scale = std::abs(a[0]) + std::abs(a[1]) + std::abs(a[2]);
        EXPECT_GT(scale, 0.0f);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[size_t(i)], -b[size_t(i)], 1e-5f * scale) << i;
    }
    CheckAgainstDifferences(upper, {upper, lower}, false);
}

}  // namespace tavik_contact_force_adjoints_test
}  // namespace tavik
