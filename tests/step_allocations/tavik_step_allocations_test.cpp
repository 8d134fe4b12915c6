// A binary of its own: it replaces the global operator new and delete to count every heap
// allocation of the program (the sanitizers' runtimes leave a replacement in place).
#include "../../bench/heap_counter.h"

#include <scene/tavik_context.h>
#include <scene/tavik_scene.h>

#include <support/closed_meshes.h>
#include <support/context_fixtures.h>

#include <gtest/gtest.h>

#include <string>

namespace tavik {
namespace tavik_step_allocations_test {

// Heap allocations over steps 10 to 20 of `count` free boxes, thrown and spinning under gravity,
// each an island of its own or, with `oneIsland`, all in one island solved as one system.
long long WarmStepAllocations(int workers, int count, bool oneIsland) {
    test::ContextOwner owner(workers);
    Scene* scene = owner.context->CreateScene("boxes");
    scene->SetForceSingleIsland(oneIsland);
    const ShapeHandle box = test::Register(owner.Impl(), test::MeshShape(*test::BoxSurface({0.1f, 0.15f, 0.2f})));
    for (int i = 0; i < count; ++i) {
        RigidActorParams params;
        params.name = "box" + std::to_string(i);
        params.shape = box;
        params.density = 1000.0f;
        params.worldFromLocal.translation = {2.0f * float(i % 10), 2.0f * float(i / 10), 0};
        params.linearVelocity = NdArray<float, 3>{0.1f * float(i % 7), 1.0f, -0.05f * float(i % 5)};
        params.angularVelocity = NdArray<float, 3>{0.3f * float(i % 4), -2.0f, 3.0f};
        Error error;
        scene->CreateRigidActor(params, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
    }
    for (int s = 0; s < 10; ++s) scene->Step(0.01);
    return heap_counter::AllocationsDuring([&] {
        for (int s = 10; s < 20; ++s) scene->Step(0.01);
    });
}

// 100 islands of one box each: the warm steps allocate nothing once the first steps have sized
// every buffer, on the calling thread alone and with 8 workers.
TEST(StepAllocationsTest, WarmStepsOfFreeBodiesAllocateNothing) {
    for (const int workers : {0, 8}) {
        SCOPED_TRACE(testing::Message() << workers << " workers");
        EXPECT_EQ(WarmStepAllocations(workers, 100, false), 0);
    }
}

// The same boxes as one island: the per-actor factors, their inverses and the island's blocks keep
// their storage, so what the warm steps still allocate (the island operator's lists, made anew for
// each linear solve) does not grow with the number of bodies: a few lists per Newton iteration,
// where each body used to cost ten allocations a step.
TEST(StepAllocationsTest, WarmStepsOfOneIslandAllocateNothingPerBody) {
    for (const int workers : {0, 8})
        for (const int count : {10, 100}) {
            SCOPED_TRACE(testing::Message() << workers << " workers, " << count << " bodies");
            EXPECT_LE(WarmStepAllocations(workers, count, true), 10 * 30);
        }
}

}  // namespace tavik_step_allocations_test
}  // namespace tavik
