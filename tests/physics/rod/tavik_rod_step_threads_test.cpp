#include <gtest/gtest.h>

#include "physics/rod/rod_fixtures.h"

#include <tavik/polyline_shape.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace tavik {
namespace rod_step_threads_test {

// The displacements, frames and velocities of a 64-element rod clamped at one end and bending
// under gravity, after ten steps in a context of `workers` worker threads, as bits. `onPlane`: a
// plane just below the rod catches its free end; `tube`: on a tube of radius 4 mm that touches
// through its visual mesh.
std::vector<float> HangingRodState(int workers, bool onPlane = false, bool tube = false) {
    test::ContextOwner owner(workers);
    auto* scene = static_cast<SceneImpl*>(owner.context->CreateScene("rod"));
    const int N = 64;
    experimental::RodActorParams params;
    params.shape = test::Register(owner.Impl(), test::PolylineOf(test::StraightNodes(N, 1.0f), false));
    params.material.stiffnessDampingCoefficient = 0.01f;
    Error error;
    if (tube) {
        const std::vector<NdArray<float, 3>> nodes = test::StraightNodes(N, 1.0f);
        params.shape = owner.context->CreateModelShape(
            experimental::GenerateTubularRodModelData(nodes, {}, 0.004f, 6, false, error), error);
        params.useVisualMeshContact = true;
    }
    if (onPlane) {
        RigidActorParams ground;
        ground.isStatic = true;
        ground.shape = owner.context->CreatePlaneShape({0, 1, 0}, -0.01f, error);
        EXPECT_NE(scene->CreateRigidActor(ground, error), nullptr);
    }
    Actor* actor = experimental::CreateRodActor(scene, params, error);
    EXPECT_NE(actor, nullptr) << (error.message != nullptr ? error.message : "");
    if (actor == nullptr) return {};
    const std::vector<int32_t> dofs = {0, 1, 2, 3, 4, 5, 6};
    const std::vector<float> values = {0, 0, 0, 0, 1.0f / N, 0, 0};
    actor->AddBoundaryConditionDofsWorld(Span<const int32_t>(dofs.data(), dofs.size()),
                                         Span<const float>(values.data(), values.size()), error);
    EXPECT_TRUE(error.IsOK()) << error.message;
    for (int step = 0; step < 10; ++step) scene->Step(0.01);
    const entt::registry& r = scene->GetRegistry();
    const entt::entity e = test::EntityOf(actor);
    const RodPose& pose = r.get<CRodPose<TimeStep::Current>>(e).value;
    const auto& v = r.get<rod::VelocitySlice<TimeStep::Current>>(e).value;
    std::vector<float> state(pose.displacements.data(), pose.displacements.data() + pose.displacements.Rows());
    for (const NdArray<float, 3>& a : pose.frameAxes) state.insert(state.end(), a.begin(), a.end());
    state.insert(state.end(), v.data(), v.data() + v.Rows());
    return state;
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return !a.empty() && a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Rod steps repeat bit for bit inline and on four workers; the two agree to rounding.
TEST(RodStepThreads, StepsRepeatBitwiseOnZeroAndFourWorkers) {
    const std::vector<float> inline0 = HangingRodState(0);
    EXPECT_TRUE(SameBits(inline0, HangingRodState(0)));
    const std::vector<float> workers4 = HangingRodState(4);
    EXPECT_TRUE(SameBits(workers4, HangingRodState(4)));
    ASSERT_EQ(inline0.size(), workers4.size());
    float largest = 0, difference = 0;
    for (size_t i = 0; i < 4 * 65; ++i) {
        largest = std::max(largest, std::abs(inline0[i]));
        difference = std::max(difference, std::abs(inline0[i] - workers4[i]));
    }
    EXPECT_GT(largest, 1e-3f);
    EXPECT_LT(difference, 1e-3f * largest);
}

// With one-way contact against a plane the steps repeat bit for bit as well.
TEST(RodStepThreads, ContactStepsRepeatBitwiseOnZeroAndFourWorkers) {
    const std::vector<float> inline0 = HangingRodState(0, true);
    EXPECT_TRUE(SameBits(inline0, HangingRodState(0, true)));
    const std::vector<float> workers4 = HangingRodState(4, true);
    EXPECT_TRUE(SameBits(workers4, HangingRodState(4, true)));
    // the plane holds the end up: it sags less than the free rod's
    ASSERT_EQ(inline0.size(), HangingRodState(0).size());
    EXPECT_GT(inline0[4 * 64 + 1], HangingRodState(0)[4 * 64 + 1] + 1e-4f);
    EXPECT_GT(inline0[4 * 64 + 1], -0.02f);
}

// Contact through the visual tube repeats bit for bit too, and the tube holds the end up higher
// than the centre line does.
TEST(RodStepThreads, VisualMeshContactStepsRepeatBitwiseOnZeroAndFourWorkers) {
    const std::vector<float> inline0 = HangingRodState(0, true, true);
    EXPECT_TRUE(SameBits(inline0, HangingRodState(0, true, true)));
    const std::vector<float> workers4 = HangingRodState(4, true, true);
    EXPECT_TRUE(SameBits(workers4, HangingRodState(4, true, true)));
    ASSERT_EQ(inline0.size(), HangingRodState(0, true).size());
    EXPECT_GT(inline0[4 * 64 + 1], HangingRodState(0, true)[4 * 64 + 1] + 1e-3f);
}

}  // namespace rod_step_threads_test
}  // namespace tavik
