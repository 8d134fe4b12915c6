// A chain's energy under the symplectic method as the step shrinks: a Newton stop that excuses
// error within the residual's rounding floor, which grows as 1/h², lets each step leave it the same
// way, and the chain gains or loses energy steadily. And a free rotor's rate, which neither method
// may change.
#include "support/closed_meshes.h"
#include "support/context_fixtures.h"

#include <tavik/actor.h>
#include <tavik/articulated_actor_params.h>

#include <tavik/solver_params.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavik {
namespace tavik_articulated_energy_test {

constexpr double kLength = 0.4, kWidth = 0.1, kDensity = 1000, kGravity = 9.81;
constexpr double kMass = kDensity * kLength * kWidth * kWidth;
constexpr double kCentreInertia = kMass * (kLength * kLength + kWidth * kWidth) / 12;  // about z

// The energy of a planar chain of boxes end to end, each on a revolute joint about z at its near
// end, the first at the origin: joint angles q (each relative to its parent), their rates qd.
double ChainEnergy(const std::vector<double>& q, const std::vector<double>& qd) {
    double phi = 0, omega = 0, py = 0, vx = 0, vy = 0, energy = 0;
    for (size_t i = 0; i < q.size(); ++i) {
        phi += q[i];
        omega += qd[i];
        const double c = std::cos(phi), s = std::sin(phi);
        const double cy = py + 0.5 * kLength * s;
        const double cvx = vx - 0.5 * kLength * s * omega, cvy = vy + 0.5 * kLength * c * omega;
        energy += 0.5 * kMass * (cvx * cvx + cvy * cvy) + 0.5 * kCentreInertia * omega * omega + kMass * kGravity * cy;
        py += kLength * s;
        vx -= kLength * s * omega;
        vy += kLength * c * omega;
    }
    return energy;
}

// Three links released level under gravity, stepped for `seconds` at `h` with the symplectic
// method: the largest departure of the energy from its start, the rates from the steps' angles.
double LargestEnergyChange(float h, double seconds) {
    test::ContextOwner owner(0);
    Scene& scene = *owner.context->CreateScene("chain");
    Error error;
    SolverParams solver = scene.GetSolverParams();
    solver.integrationMethod = IntegrationMethod::SymplecticDIRK22;
    scene.SetSolverParams(solver, error);
    scene.SetGravity({0, float(-kGravity), 0});
    const float half[3] = {0.5f * float(kLength), 0.5f * float(kWidth), 0.5f * float(kWidth)};
    const ShapeHandle box = test::Register(owner.Impl(), test::MeshShape(*test::BoxSurface({half[0], half[1], half[2]})));
    ArticulatedActorParams params;
    constexpr int kLinks = 3;
    for (int i = 0; i < kLinks; ++i) {
        ArticulatedLinkParams link;
        link.parentLink = i - 1;
        link.parentJointFromLink.translation = {half[0], 0, 0};
        link.shape = box;
        link.density = float(kDensity);
        ArticulatedJointParams joint;
        joint.type = ArticulatedJointType::Revolute;
        joint.axis = {0, 0, 1};
        if (i > 0) joint.parentLinkFromJoint.translation = {half[0], 0, 0};
        params.links.push_back(link);
        params.joints.push_back(joint);
    }
    Actor* chain = scene.CreateArticulatedActor(params, error);
    EXPECT_TRUE(error.IsOK()) << error.message;
    if (chain == nullptr) return 1e30;
    const std::vector<int32_t> dofs = {0, 1, 2};
    std::vector<float> read(dofs.size());
    const auto Angles = [&] {
        chain->GetDofPositions(Span<const int32_t>(dofs.data(), dofs.size()), Span<float>(read.data(), read.size()),
                               error);
        return std::vector<double>(read.begin(), read.end());
    };
    std::vector<double> previous = Angles();
    const double start = ChainEnergy(previous, std::vector<double>(dofs.size(), 0.0));
    double largest = 0;
    const int steps = int(std::lround(seconds / h));
    for (int s = 0; s < steps; ++s) {
        scene.Step(h);
        const std::vector<double> q = Angles();
        std::vector<double> mid(q.size()), rate(q.size());
        for (size_t i = 0; i < q.size(); ++i) {
            mid[i] = 0.5 * (q[i] + previous[i]);
            rate[i] = (q[i] - previous[i]) / h;
        }
        largest = std::max(largest, std::abs(ChainEnergy(mid, rate) - start));
        previous = q;
    }
    EXPECT_TRUE(error.IsOK()) << error.message;
    EXPECT_EQ(scene.GetSolverStats().stepsNotConverged, 0);
    return largest;
}

// The energy stays within a tenth of m g L (1.57 J; the method's own departure is some 0.7 J at
// 2.5 ms and shrinks with the step) down to 0.625 ms, where the old stop let it wander by 4.6 J.
TEST(ArticulatedEnergy, ASwingingChainKeepsItsEnergyAsTheStepShrinks) {
    for (const float h : {0.0025f, 0.00125f, 0.000625f}) {
        SCOPED_TRACE(testing::Message() << "h = " << h);
        EXPECT_LT(LargestEnergyChange(h, 0.5), 0.1 * kMass * kGravity * kLength);
    }
}

// One revolute joint about z with the joint inertia 0.5 kg m², carrying a link of 4 g (its share
// of the inertia about the joint under 0.05 %), set turning at 10 rad/s without gravity or
// friction: after 0.5 s the rate is 10 rad/s and the angle 5 rad, for either method at any step,
// as both integrate a constant rate exactly. The bound 1e-3 (relative) leaves the link's own terms
// and rounding room; the joint's rate read as sin(q - q0) / h lost (ω h)² / 6 every step: 13 % at
// 10 ms after 1 s, 2 % at 2.5 ms after 0.5 s.
TEST(ArticulatedEnergy, AFreeRotorKeepsItsRate) {
    constexpr float kRate = 10, kSeconds = 0.5f;
    for (const IntegrationMethod method : {IntegrationMethod::BackwardEuler, IntegrationMethod::SymplecticDIRK22})
        for (const float h : {0.01f, 0.005f, 0.0025f}) {
            SCOPED_TRACE(testing::Message() << "method " << int(method) << ", h = " << h);
            test::ContextOwner owner(0);
            Scene& scene = *owner.context->CreateScene("rotor");
            Error error;
            SolverParams solver = scene.GetSolverParams();
            solver.integrationMethod = method;
            scene.SetSolverParams(solver, error);
            scene.SetGravity({0, 0, 0});
            const float half[3] = {0.5f * float(kLength), 0.5f * float(kWidth), 0.5f * float(kWidth)};
            const ShapeHandle box =
                test::Register(owner.Impl(), test::MeshShape(*test::BoxSurface({half[0], half[1], half[2]})));
            ArticulatedActorParams params;
            params.links.resize(1);
            params.links[0].shape = box;
            params.links[0].density = 1;
            params.links[0].parentJointFromLink.translation = {half[0], 0, 0};
            params.joints.resize(1);
            params.joints[0].type = ArticulatedJointType::Revolute;
            params.joints[0].axis = {0, 0, 1};
            params.joints[0].inertia = 0.5f;
            Actor* rotor = scene.CreateArticulatedActor(params, error);
            ASSERT_TRUE(rotor != nullptr && error.IsOK()) << error.message;
            const float set[1] = {kRate};
            rotor->SetArticulatedJointVelocities(Span<const float>(set, 1), error);
            for (int s = 0; s < int(std::lround(kSeconds / h)); ++s) scene.Step(h);
            float rate[1] = {0}, angle[1] = {0};
            const int32_t dof[1] = {0};
            rotor->GetArticulatedJointVelocities(Span<float>(rate, 1), error);
            rotor->GetDofPositions(Span<const int32_t>(dof, 1), Span<float>(angle, 1), error);
            EXPECT_TRUE(error.IsOK()) << error.message;
            EXPECT_NEAR(rate[0], kRate, 1e-3f * kRate);
            EXPECT_NEAR(angle[0], kRate * kSeconds, 1e-3f * kRate * kSeconds);
        }
}

}  // namespace tavik_articulated_energy_test
}  // namespace tavik
