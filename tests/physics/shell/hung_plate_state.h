#pragma once
// A hung plate stepped in a context of a given number of workers, for the tests that steps repeat
// bit for bit inline and on workers.
#include "physics/shell/shell_fixtures.h"

#include <tavik/actor.h>

#include <vector>

namespace tavik::test {

// The displacements and velocities of a plate of 16 x 16 squares hung by one edge after ten steps
// in a context of `workers` worker threads, as bits.
inline std::vector<float> HungPlateState(int workers) {
    ContextOwner owner(workers);
    auto* scene = static_cast<SceneImpl*>(owner.context->CreateScene("shell"));
    const PlateGrid grid = MakePlateGrid(16, 16, 1.0f / 16, false);
    experimental::ShellActorParams params;
    params.shape = Register(owner.Impl(), TriShape(grid.nodes, grid.triangles));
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

}  // namespace tavik::test
