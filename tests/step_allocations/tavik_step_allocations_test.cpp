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

// 100 free boxes, thrown and spinning under gravity, each an island of its own: steps 10 to 20
// allocate nothing once the first steps have sized every buffer, on the calling thread alone and
// with 8 workers.
TEST(StepAllocationsTest, WarmStepsOfFreeBodiesAllocateNothing) {
    for (const int workers : {0, 8}) {
        SCOPED_TRACE(testing::Message() << workers << " workers");
        test::ContextOwner owner(workers);
        Scene* scene = owner.context->CreateScene("boxes");
        const ShapeHandle box = test::Register(owner.Impl(), test::MeshShape(*test::BoxSurface({0.1f, 0.15f, 0.2f})));
        for (int i = 0; i < 100; ++i) {
            RigidActorParams params;
            params.name = "box" + std::to_string(i);
            params.shape = box;
            params.density = 1000.0f;
            params.worldFromLocal.translation = {2.0f * float(i % 10), 2.0f * float(i / 10), 0};
            params.linearVelocity = NdArray<float, 3>{0.1f * float(i % 7), 1.0f, -0.05f * float(i % 5)};
            params.angularVelocity = NdArray<float, 3>{0.3f * float(i % 4), -2.0f, 3.0f};
            Error error;
            scene->CreateRigidActor(params, error);
            ASSERT_TRUE(error.IsOK()) << error.message;
        }
        for (int s = 0; s < 10; ++s) scene->Step(0.01);
        const long long allocations = heap_counter::AllocationsDuring([&] {
            for (int s = 10; s < 20; ++s) scene->Step(0.01);
        });
        EXPECT_EQ(allocations, 0);
    }
}

}  // namespace tavik_step_allocations_test
}  // namespace tavik
