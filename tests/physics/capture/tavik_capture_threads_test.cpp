// Capture and restore of a scene stepped by worker threads: a pile of boxes resting on a plane
// and on each other goes on from a restored capture bit for bit as it would have without one.
#include <capture/tavik_capture.h>
#include <scene/tavik_context.h>
#include <scene/tavik_scene.h>

#include <tavik/actor.h>
#include <tavik/scene.h>

#include <support/closed_meshes.h>
#include <support/context_fixtures.h>

#include <gtest/gtest.h>

#include <vector>

namespace tavik {
namespace capture_threads_test {

using Bytes = std::vector<uint8_t>;

class BoxPileTest : public test::SceneFixture {
protected:
    BoxPileTest() : SceneFixture(3) {}
    Bytes Capture() {
        DynamicArray<uint8_t> out;
        Error error;
        capture::CaptureState(scene->GetRegistry(), out, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return Bytes(out.begin(), out.end());
    }
    void Steps(int n) {
        for (int i = 0; i < n; ++i) scene->Step(0.01);
    }
};

TEST_F(BoxPileTest, ContinuesBitForBitAfterARestore) {
    Error error;
    RigidActorParams ground;
    ground.isStatic = true;
    ground.shape = context->CreatePlaneShape({0, 1, 0}, 0, error);
    scene->CreateRigidActor(ground, error);
    const ShapeHandle box = test::Register(*static_cast<ContextImpl*>(context),
                                           test::MeshShape(*test::BoxSurface({0.5f, 0.5f, 0.5f})));
    // two columns of three, the upper boxes shifted so that they touch two below
    for (int level = 0; level < 3; ++level)
        for (int column = 0; column < 2; ++column) {
            RigidActorParams params;
            params.shape = box;
            params.colliderType = ColliderType::Mesh;
            params.density = 1000.0f;
            const float shift = level % 2 == 0 ? 0.0f : 0.3f;
            params.worldFromLocal.translation = {1.05f * float(column) + shift, 0.5f + 1.01f * float(level), 0};
            scene->CreateRigidActor(params, error);
        }
    ASSERT_TRUE(error.IsOK()) << error.message;
    Steps(10);
    const Bytes start = Capture();
    Steps(10);
    const Bytes uninterrupted = Capture();
    ASSERT_NE(start, uninterrupted);
    Error restore;
    capture::RestoreState(scene->GetRegistry(), Span<const uint8_t>(start.data(), start.size()), restore);
    ASSERT_TRUE(restore.IsOK()) << restore.message;
    Steps(10);
    EXPECT_EQ(Capture(), uninterrupted);
}

}  // namespace capture_threads_test
}  // namespace tavik
