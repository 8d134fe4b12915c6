// The real implicit step of articulated actors against closed forms: backward Euler, h = 0.01,
// gravity 9.8, Newton to a relative 1e-5 alone. JᵀHJ lacks the gravity stiffness, so one Newton
// iteration would give the non-dissipative semi-implicit step; the converged backward Euler step
// shrinks the energy ½ I ω² + ½ m g l θ² by 1/(1 + Ω²h²) per step.
#include "articulated_scenes.h"

#include <articulated/tavik_articulated_pose.h>
#include <rigid/tavik_rigid_components.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tavik {
namespace tavik_articulated_pipelines_test {

constexpr double kH = 0.01, kG = 9.8;
constexpr double kPi = 3.14159265358979323846;

class ArticulatedPendulum : public test::ArticulatedSceneFixture {
protected:
    void SetUp() override {
        ArticulatedSceneFixture::SetUp();
        SetNewton(1e-5f);
    }

    float JointAngle(const Actor* actor, int dof = 0) {
        Error error;
        std::vector<float> q(size_t(actor->GetNumDofs()));
        actor->GetDofPositions({}, Span<float>(q), error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return q[size_t(dof)];
    }
    std::vector<float> JointRates(const Actor* actor) {
        Error error;
        std::vector<float> v(size_t(actor->GetNumDofs()));
        articulated::compound::GetArticulatedJointVelocities(Registry(), Entity(actor), Span<float>(v), error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return v;
    }

    // The mean period from the upward zero crossings of the first joint angle, linearly interpolated.
    double Period(const Actor* actor, int steps) {
        std::vector<double> crossings;
        float before = JointAngle(actor);
        for (int n = 1; n <= steps; ++n) {
            scene->Step(kH);
            const float now = JointAngle(actor);
            if (before < 0 && now >= 0) crossings.push_back((n - 1 + before / (before - now)) * kH);
            before = now;
        }
        EXPECT_GE(crossings.size(), 2u);
        if (crossings.size() < 2) return 0;
        return (crossings.back() - crossings.front()) / double(crossings.size() - 1);
    }
};

// A unit cube of mass 1000 whose centre hangs 1 m below a revolute pivot about z.
TEST_F(ArticulatedPendulum, TheRevolutePendulumKeepsItsPeriodAndLosesEnergyAsBackwardEuler) {
    ArticulatedActorParams params;
    params.name = "pendulum";
    AddLink(params, ArticulatedJointType::Revolute, -1, {0, -1, 0});
    params.jointVelocities.emplace();
    params.jointVelocities->emplace_back(0.1f);
    Actor* pendulum = Create(params);
    ASSERT_NE(pendulum, nullptr);

    const double m = 1000, l = 1, I = 1000.0 / 6 + m * l * l;  // about the pivot: 1166.67
    const double omega2 = m * kG * l / I;                        // 8.4
    const double decay = 1 / (1 + omega2 * kH * kH);
    const auto energy = [&](double theta, double rate) { return 0.5 * I * rate * rate + 0.5 * m * kG * l * theta * theta; };
    const double e0 = energy(0, 0.1);

    scene->Step(kH);
    // θ₁ = h ω₀ / (1 + Ω²h²); the semi-implicit step alone would give h ω₀, 8.4e-4 further
    EXPECT_NEAR(JointAngle(pendulum), kH * 0.1 * decay, 2e-4 * kH * 0.1);
    for (int n = 1; n < 400; ++n) scene->Step(kH);
    const double e400 = energy(JointAngle(pendulum), JointRates(pendulum)[0]);
    // 0.7147 = (1 + Ω²h²)^-400; 1% as asked, well below the 4% a single-step error would give
    EXPECT_NEAR(e400 / e0, std::pow(decay, 400), 0.01 * std::pow(decay, 400));
    EXPECT_NEAR(std::pow(decay, 400), 0.7147, 1e-4);

    const double period = Period(pendulum, 700);
    EXPECT_NEAR(period, 2 * kPi / std::sqrt(omega2), 0.005 * 2.168);
}

}  // namespace tavik_articulated_pipelines_test
}  // namespace tavik
