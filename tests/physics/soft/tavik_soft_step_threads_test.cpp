#include <gtest/gtest.h>

#include "physics/soft/soft_fixtures.h"
#include "soft/tavik_soft_recentering.h"

#include <scene/tavik_common_components.h>
#include <tavik/actor.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace tavik {
namespace soft_step_threads_test {

// The state of a hung cube after ten steps in a context of `workers` worker threads: displacements,
// velocities and the root transform, as bits.
std::vector<float> HungCubeState(int workers) {
    test::ContextOwner owner(workers);
    auto* scene = static_cast<SceneImpl*>(owner.context->CreateScene("soft"));
    SoftActorParams params;
    params.shape = test::Register(owner.Impl(), test::CubeShape(6));
    params.material.neoHookean.youngsModulus = 1e6f;
    Error error;
    Actor* actor = scene->CreateSoftActor(params, error);
    EXPECT_NE(actor, nullptr) << error.message;
    if (actor == nullptr) return {};
    std::vector<int32_t> pinned;
    std::vector<float> positions;
    for (int i = 0; i < 7 * 7 * 7; ++i) {
        const int x = i % 7, y = (i / 7) % 7, z = i / 49;
        if (y != 6) continue;
        pinned.push_back(i);
        positions.insert(positions.end(), {float(x) / 6, 1.0f, float(z) / 6});
    }
    actor->AddBoundaryConditionNodesWorld(Span<const int32_t>(pinned.data(), pinned.size()),
                                          Span<const float>(positions.data(), positions.size()), error);
    EXPECT_TRUE(error.IsOK()) << error.message;
    for (int step = 0; step < 10; ++step) scene->Step(0.01);
    const entt::registry& r = scene->GetRegistry();
    const entt::entity e = entt::entity(uint32_t(actor->GetHandle().value));
    const auto& x = r.get<soft::DisplacementSlice<TimeStep::Current>>(e).value;
    const auto& v = r.get<soft::VelocitySlice<TimeStep::Current>>(e).value;
    std::vector<float> state(x.data(), x.data() + x.Rows());
    state.insert(state.end(), v.data(), v.data() + v.Rows());
    const TransformRT& root = r.get<CRootTransform>(e).worldFromLocal;
    state.insert(state.end(), {root.rotation.x, root.rotation.y, root.rotation.z, root.rotation.w});
    state.insert(state.end(), root.translation.begin(), root.translation.end());
    return state;
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return !a.empty() && a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Steps repeat bit for bit, inline and on four workers; the element assembler adds in one order
// whatever the task timing, so two and four workers agree as well. (One task adds in element
// order, a different rounding from the parallel order.)
TEST(SoftStepThreads, StepsRepeatBitwiseOnZeroAndFourWorkers) {
    const std::vector<float> inline0 = HungCubeState(0);
    EXPECT_TRUE(SameBits(inline0, HungCubeState(0)));
    const std::vector<float> workers4 = HungCubeState(4);
    EXPECT_TRUE(SameBits(workers4, HungCubeState(4)));
    EXPECT_TRUE(SameBits(workers4, HungCubeState(2)));
    // the two orders agree to rounding, and the body did move
    ASSERT_EQ(inline0.size(), workers4.size());
    float largest = 0, difference = 0;
    for (size_t i = 0; i < inline0.size() / 2; ++i) {
        largest = std::max(largest, std::abs(inline0[i]));
        difference = std::max(difference, std::abs(inline0[i] - workers4[i]));
    }
    EXPECT_GT(largest, 1e-4f);
    EXPECT_LT(difference, 1e-4f * largest);
}

}  // namespace soft_step_threads_test
}  // namespace tavik
