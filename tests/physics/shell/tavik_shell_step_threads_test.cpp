#include <gtest/gtest.h>

#include "physics/shell/shell_fixtures.h"

#include <tavik/actor.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace tavik {
namespace shell_step_threads_test {

// The displacements and velocities of a plate of 16 x 16 squares hung by one edge after ten steps
// in a context of `workers` worker threads, as bits.
std::vector<float> HungPlateState(int workers) {
    test::ContextOwner owner(workers);
    auto* scene = static_cast<SceneImpl*>(owner.context->CreateScene("shell"));
    const test::PlateGrid grid = test::MakePlateGrid(16, 16, 1.0f / 16, false);
    experimental::ShellActorParams params;
    params.shape = test::Register(owner.Impl(), test::TriShape(grid.nodes, grid.triangles));
    Error error;
    params.material = experimental::ShellMaterialParamsFrom3dIsotropic(1e6f, 0.3f, 1000, 0.01f, error);
    params.material.stiffnessDampingCoefficient = 0.01f;
    Actor* actor = experimental::CreateShellActor(scene, params, error);
    EXPECT_NE(actor, nullptr) << (error.message != nullptr ? error.message : "");
    if (actor == nullptr) return {};
    std::vector<int32_t> pinned;
    std::vector<float> positions;
    for (int i = 0; i <= 16; ++i) {
        pinned.push_back(grid.Node(i, 0));
        positions.insert(positions.end(), grid.nodes[size_t(grid.Node(i, 0))].begin(),
                         grid.nodes[size_t(grid.Node(i, 0))].end());
    }
    actor->AddBoundaryConditionNodesWorld(Span<const int32_t>(pinned.data(), pinned.size()),
                                          Span<const float>(positions.data(), positions.size()), error);
    EXPECT_TRUE(error.IsOK()) << error.message;
    for (int step = 0; step < 10; ++step) scene->Step(0.01);
    const entt::registry& r = scene->GetRegistry();
    const entt::entity e = entt::entity(uint32_t(actor->GetHandle().value));
    const auto& x = r.get<shell::DisplacementSlice<TimeStep::Current>>(e).value;
    const auto& v = r.get<shell::VelocitySlice<TimeStep::Current>>(e).value;
    std::vector<float> state(x.data(), x.data() + x.Rows());
    state.insert(state.end(), v.data(), v.data() + v.Rows());
    return state;
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return !a.empty() && a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Shell steps repeat bit for bit inline and on workers, and two and four workers agree; inline and
// parallel sums round differently, so those two agree to rounding only.
TEST(ShellStepThreads, StepsRepeatBitwiseOnZeroAndFourWorkers) {
    const std::vector<float> inline0 = HungPlateState(0);
    EXPECT_TRUE(SameBits(inline0, HungPlateState(0)));
    const std::vector<float> workers4 = HungPlateState(4);
    EXPECT_TRUE(SameBits(workers4, HungPlateState(4)));
    EXPECT_TRUE(SameBits(workers4, HungPlateState(2)));
    ASSERT_EQ(inline0.size(), workers4.size());
    float largest = 0, difference = 0;
    for (size_t i = 0; i < inline0.size() / 2; ++i) {
        largest = std::max(largest, std::abs(inline0[i]));
        difference = std::max(difference, std::abs(inline0[i] - workers4[i]));
    }
    EXPECT_GT(largest, 1e-4f);
    EXPECT_LT(difference, 1e-3f * largest);
}

}  // namespace shell_step_threads_test
}  // namespace tavik
