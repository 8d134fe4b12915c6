#pragma once
// The kept-solver-objects checks of the island solver state: scenes of free boxes stepped with
// solver objects kept from step to step and with objects built anew, run inline (the serial tests)
// and on workers (the threads tests).
#include <rigid/tavik_rigid_components.h>
#include <scene/tavik_context.h>
#include <world/tavik_island.h>
#include <scene/tavik_scene.h>
#include <step/tavik_rigid_batch.h>
#include <world/tavik_island_solver_state.h>
#include <tavik_core/articulated_body/body_state.h>

#include <support/closed_meshes.h>
#include <support/context_fixtures.h>
#include <support/rigid_state_bits.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tavik::test::island_box_scenes {

// One scene of free boxes, thrown and spinning under gravity, solved to a tolerance tight enough
// for a few Newton iterations and line searches per stage.
class BoxScene {
public:
    BoxScene(int workers, IntegrationMethod method, bool rebuildEveryStep) : _owner(workers) {
        _scene = static_cast<SceneImpl*>(_owner.context->CreateScene("boxes"));
        SolverParams solver = _scene->GetSolverParams();
        solver.integrationMethod = method;
        solver.nonLinearSolver.absTol = 1e-6f;
        solver.nonLinearSolver.maxIter = 3;
        Error error;
        _scene->SetSolverParams(solver, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        solver::SetRebuildIslandSolversEveryStep(_scene->GetRegistry(), rebuildEveryStep);
        // the solver objects under test are the per-island solve's: free boxes would otherwise take the lanes
        rigid_batch::SetPerIslandSolve(_scene->GetRegistry(), true);
        _box = test::Register(_owner.Impl(), test::MeshShape(*test::BoxSurface({0.1f, 0.15f, 0.2f})));
    }

    // A box at x = 5 i, apart from the others also in the first step's relaxed step bounds, thrown
    // and spun by amounts that depend on i.
    void Add(int i) {
        RigidActorParams params;
        params.name = "box" + std::to_string(i);
        params.shape = _box;
        params.density = 1000.0f;
        params.worldFromLocal.translation = {5.0f * float(i), 0, 0};
        params.linearVelocity = NdArray<float, 3>{0.3f * float(i % 3), 1.0f, -0.2f * float(i)};
        params.angularVelocity = NdArray<float, 3>{1.0f + 0.5f * float(i), -2.0f, 0.7f * float(i % 2) + 3.0f};
        Error error;
        _actors.push_back(_scene->CreateRigidActor(params, error));
        EXPECT_TRUE(error.IsOK()) << error.message;
    }
    void RemoveFirst() {
        _scene->DestroyActor(_actors.front()->GetHandle());
        _actors.erase(_actors.begin());
    }
    void ForceSingleIsland(bool force) { _scene->SetForceSingleIsland(force); }
    void Step() { _scene->Step(0.01); }

    // Every box's pose and velocities as bit patterns.
    std::vector<uint32_t> StateBits() {
        std::vector<uint32_t> bits;
        for (const Actor* actor : _actors)
            AppendRigidStateBits(_scene->GetRegistry(),
                                 static_cast<entt::entity>(static_cast<uint32_t>(actor->GetHandle().value)), bits);
        return bits;
    }

    // Whether every stepped island holds solver objects built for its present layout.
    bool KeptObjectsFitIslands() {
        entt::registry& registry = _scene->GetRegistry();
        for (entt::entity island : registry.view<CIslandSolverState, CIslandDofInfo, CIslandPreconditioner>()) {
            const IslandSolverObjects* objects = registry.get<CIslandSolverState>(island).objects.get();
            if (objects == nullptr) continue;
            const CIslandDofInfo& dofs = registry.get<CIslandDofInfo>(island);
            if (objects->dofsSize != dofs.dofsSize || objects->posesSize != dofs.posesSize ||
                objects->recyclingManager != registry.get<CIslandPreconditioner>(island).recyclingManager.get())
                return false;
        }
        return true;
    }
    // Whether some island keeps a solver that iterates with conjugate gradients.
    bool SomeIslandIterates() {
        entt::registry& registry = _scene->GetRegistry();
        for (entt::entity island : registry.view<CIslandSolverState>()) {
            const IslandSolverObjects* objects = registry.get<CIslandSolverState>(island).objects.get();
            if (objects != nullptr && objects->newton.GetParams().lParams.solverType == LinearSolverType::CG)
                return true;
        }
        return false;
    }
    int NumIslands() { return int(_scene->GetRegistry().storage<TagIsland>().size()); }

private:
    test::ContextOwner _owner;
    SceneImpl* _scene = nullptr;
    ShapeHandle _box;
    std::vector<Actor*> _actors;
};

constexpr IntegrationMethod kMethods[] = {
    IntegrationMethod::BackwardEuler, IntegrationMethod::BDF2,   IntegrationMethod::BDF3,
    IntegrationMethod::DIRK22,        IntegrationMethod::DIRK23, IntegrationMethod::DIRK33,
    IntegrationMethod::SymplecticDIRK12, IntegrationMethod::SymplecticDIRK22,
};

// Kept solver objects against objects built anew every step: the same bits after every step.
// Two boxes are two islands that factor their 6 x 6 systems; ten boxes forced into one island
// (60 DOFs) iterate with conjugate gradients on the island operator, kept and refilled in place,
// and an eleventh box joins that island halfway.
inline void ExpectKeptObjectsStepAsRebuiltOnes(int workers) {
    struct Case {
        int boxes;
        bool oneIsland;
    };
    for (const Case c : {Case{2, false}, Case{10, true}})
        for (const IntegrationMethod method : kMethods) {
            SCOPED_TRACE(testing::Message() << c.boxes << " boxes, " << workers << " workers, method "
                                            << int(method));
            BoxScene kept(workers, method, false);
            BoxScene rebuilt(workers, method, true);
            for (BoxScene* scene : {&kept, &rebuilt}) {
                scene->ForceSingleIsland(c.oneIsland);
                for (int i = 0; i < c.boxes; ++i) scene->Add(i);
            }
            for (int s = 0; s < 100; ++s) {
                for (BoxScene* scene : {&kept, &rebuilt}) {
                    if (c.oneIsland && s == 50) scene->Add(c.boxes);
                    scene->Step();
                }
                ASSERT_EQ(kept.StateBits(), rebuilt.StateBits()) << "step " << s;
            }
            EXPECT_EQ(kept.SomeIslandIterates(), c.oneIsland);
        }
}

// Bodies added and removed, islands merged into one and split again: the kept objects follow
// every change of layout and the steps stay those of objects built anew.
inline void ExpectKeptObjectsFollowIslandChanges(int workers) {
    for (const IntegrationMethod method : {IntegrationMethod::BackwardEuler, IntegrationMethod::BDF2}) {
        SCOPED_TRACE(testing::Message() << workers << " workers, method " << int(method));
        BoxScene kept(workers, method, false);
        BoxScene rebuilt(workers, method, true);
        for (int i = 0; i < 4; ++i) {
            kept.Add(i);
            rebuilt.Add(i);
        }
        for (int s = 0; s < 100; ++s) {
            SCOPED_TRACE(testing::Message() << "step " << s);
            for (BoxScene* scene : {&kept, &rebuilt}) {
                if (s == 20) scene->Add(4);
                if (s == 40) scene->ForceSingleIsland(true);
                if (s == 60) scene->ForceSingleIsland(false);
                if (s == 80) scene->RemoveFirst();
                scene->Step();
            }
            ASSERT_TRUE(kept.KeptObjectsFitIslands());
            ASSERT_EQ(kept.StateBits(), rebuilt.StateBits());
            const int expectedIslands = s < 20 ? 4 : (s < 40 ? 5 : (s < 60 ? 1 : (s < 80 ? 5 : 4)));
            ASSERT_EQ(kept.NumIslands(), expectedIslands);
        }
    }
}

}  // namespace tavik::test::island_box_scenes
