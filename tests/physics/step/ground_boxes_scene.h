#pragma once
// Boxes on the ground, one island each, stepped a few together part by part or each island alone
// (a test switch), and the bits of their states, statuses and solver statistics.
#include "rigid_lane_scenes.h"

#include <step/tavik_step.h>

#include <tavik/solver_params.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tavik::test::ground_boxes_scene {

struct Case {
    const char* name;
    IntegrationMethod method;
    double maxElapsedTimeSeconds = 0;  // above 0: the solve makes its first assembly itself
    int maxIter = 4;                   // 1: the landing steps stop unconverged
};

inline constexpr Case kCases[] = {
    {"backward Euler", IntegrationMethod::BackwardEuler},
    {"BDF2", IntegrationMethod::BDF2},
    {"two-stage DIRK", IntegrationMethod::DIRK22},
    {"time-limited solve", IntegrationMethod::BackwardEuler, 1000},
    {"one iteration", IntegrationMethod::BackwardEuler, 0, 1},
};

constexpr int kBoxes = 37;

class GroundBoxes {
public:
    GroundBoxes(const Case& c, bool apart, int workers = 0) : _owner(workers) {
        _scene = static_cast<SceneImpl*>(_owner.context->CreateScene("boxes on the ground"));
        SolverParams solver = _scene->GetSolverParams();
        solver.integrationMethod = c.method;
        solver.nonLinearSolver.maxElapsedTimeSeconds = c.maxElapsedTimeSeconds;
        solver.nonLinearSolver.maxIter = c.maxIter;
        Error error;
        _scene->SetSolverParams(solver, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        SetStepIslandsApart(_scene->GetRegistry(), apart);
        AddGroundPlane(*_owner.context, *_scene);
        const ShapeHandle box = test::Register(_owner.Impl(), test::MeshShape(*test::BoxSurface({0.1f, 0.15f, 0.2f})));
        // 2 m apart: one island each; some start resting, some a little above the ground, some
        // tilted onto an edge, some high enough to fall through the whole run
        for (int i = 0; i < kBoxes; ++i) {
            RigidActorParams params;
            params.shape = box;
            params.density = 1000.0f + 100.0f * float(i % 3);
            const float height = i % 7 == 6 ? 30.0f : 0.15f + 0.02f * float(i % 5);
            params.worldFromLocal.translation = {2.0f * float(i % 6), height, 2.0f * float(i / 6)};
            const float tilt = 0.05f * float(i % 4);
            const float n = std::sqrt(1 + tilt * tilt);
            params.worldFromLocal.rotation = Quaternion{tilt / n, 0, 0, 1 / n};
            params.linearVelocity = NdArray<float, 3>{0.1f * float(i % 3), 0, 0};
            params.angularVelocity = NdArray<float, 3>{0, 0.5f * float(i % 2), 0};
            _actors.push_back(_scene->CreateRigidActor(params, error));
            EXPECT_TRUE(error.IsOK()) << error.message;
        }
    }
    void Step() { _scene->Step(0.01); }

    std::vector<uint32_t> StateBits() const {
        const entt::registry& registry = _scene->GetRegistry();
        std::vector<uint32_t> bits;
        for (const Actor* actor : _actors) {
            const auto e = static_cast<entt::entity>(static_cast<uint32_t>(actor->GetHandle().value));
            AppendRigidStateBits(registry, e, bits);
            bits.push_back(uint32_t(registry.get<CConvergenceStatus>(e).stepStatus));
            const entt::entity island = registry.get<CIslandMemberInfo>(e).island;
            for (const StageSolverStats& stage : registry.get<CIslandSolverStats>(island).stageStats)
                AppendBits(std::array{stage.residualNorm, float(stage.numIterations), float(stage.numLineSearchIterations)},
                           bits);
        }
        return bits;
    }
    int64_t StepsNotConverged() const { return _scene->GetSolverStats().stepsNotConverged; }
    float Height(int i) const { return _actors[size_t(i)]->GetRootTransform().translation[1]; }

private:
    test::ContextOwner _owner;
    SceneImpl* _scene = nullptr;
    std::vector<Actor*> _actors;
};

}  // namespace tavik::test::ground_boxes_scene
