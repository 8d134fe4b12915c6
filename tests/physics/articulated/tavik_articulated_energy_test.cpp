// A chain's energy under the symplectic method as the step shrinks: a Newton stop that excuses
// error within the residual's rounding floor, which grows as 1/h², lets each step leave it the same
// way, and the chain gains or loses energy steadily.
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

}  // namespace tavik_articulated_energy_test
}  // namespace tavik
