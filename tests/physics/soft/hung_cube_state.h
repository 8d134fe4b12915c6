#pragma once
// A hung cube stepped in a context of a given number of workers, for the tests that steps repeat
// bit for bit inline and on workers.
#include "physics/soft/soft_fixtures.h"
#include "soft/tavik_soft_recentering.h"

#include <world/tavik_common_components.h>
#include <tavik/actor.h>

#include <vector>

namespace tavik::test {

// The state of a hung cube after ten steps in a context of `workers` worker threads: displacements,
// velocities and the root transform, as bits.
inline std::vector<float> HungCubeState(int workers) {
    ContextOwner owner(workers);
    auto* scene = static_cast<SceneImpl*>(owner.context->CreateScene("soft"));
    // solved to its rounding floor: at the default absTol, inline and parallel sums (rounded apart)
    // can end their solves an iteration apart
    SolverParams solver = scene->GetSolverParams();
    solver.nonLinearSolver.absTol = 1e-6f;
    solver.nonLinearSolver.maxIter = 10;
    SoftActorParams params;
    params.shape = Register(owner.Impl(), CubeShape(6));
    params.material.neoHookean.youngsModulus = 1e6f;
    Error error;
    scene->SetSolverParams(solver, error);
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

}  // namespace tavik::test
