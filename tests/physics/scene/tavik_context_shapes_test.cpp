/*
 * Exercises how a context's shape table hands out ids and gives them up: by explicit release, by
 * the last handle copy going away, and by teardown of the context. Most tests register spheres
 * directly on the ContextImpl, then read the shape count and the lookup to see what the table
 * still holds. A registered handle pairs an id with a shared token, and the id leaves the table
 * once the last copy sharing that token is gone. The later tests turn to the unusual cases: a
 * handle outliving its context, a drop during scene teardown, and a token of another type.
 */
#include <scene/tavik_context.h>
#include <shape/tavik_shape.h>

#include <tavik/scene.h>

#include <support/assert_capture.h>
#include <support/context_fixtures.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tavik {
namespace tavik_context_shapes_test {

using test::ContextOwner;
using test::MakeSphere;
using test::Register;

// Copies the id alone and sets no token, so the result can name a table entry without keeping it
// alive or releasing it when it dies.
ShapeHandle BareHandle(uint64_t id) {
    ShapeHandle handle;
    handle.value = id;
    return handle;
}

TEST(ShapeRegistry, RegisteringOneShapeTwiceGivesTwoIds) {
    ContextOwner owner(0);
    const auto sphere = MakeSphere();
    // Both handles stay in scope to the end; a dropped one would take its id out of the count.
    const ShapeHandle a = Register(owner.Impl(), sphere);
    const ShapeHandle b = Register(owner.Impl(), sphere);
    EXPECT_NE(a.value, b.value);
    EXPECT_EQ(owner.context->GetNumShapes(), 2);
    EXPECT_EQ(owner.Impl().GetShapeSharedPtr(a), sphere);
    EXPECT_EQ(owner.Impl().GetShapeSharedPtr(b), sphere);
}

TEST(ShapeRegistry, RegistrationWithAnErrorSetDoesNothing) {
    ContextOwner owner(0);
    Error error;
    // Set before the call, so RegisterShape must return early and leave this first error in place.
    error.SetFirstError("earlier", "here", 1);
    const ShapeHandle handle = owner.Impl().RegisterShape(MakeSphere(), error);
    EXPECT_EQ(handle.value, 0u);
    EXPECT_EQ(handle.autoReleaseToken, nullptr);
    EXPECT_EQ(owner.context->GetNumShapes(), 0);
    EXPECT_STREQ(error.message, "earlier");
}

TEST(ShapeRegistry, ReleasingUnknownIdsChangesNothing) {
    ContextOwner owner(0);
    const ShapeHandle kept = Register(owner.Impl(), MakeSphere());
    owner.context->ReleaseShape(BareHandle(0));
    // With a single registration made, an id 100 further on has not been handed out.
    owner.context->ReleaseShape(BareHandle(kept.value + 100));
    EXPECT_EQ(owner.context->GetNumShapes(), 1);
    owner.context->ReleaseShape(kept);
    owner.context->ReleaseShape(kept);  // released before
    EXPECT_EQ(owner.context->GetNumShapes(), 0);
}

TEST(ShapeRegistry, DroppingEveryCopyReleasesTheId) {
    ContextOwner owner(0);
    const ShapeHandle other = Register(owner.Impl(), MakeSphere());
    // A weak pointer lets the test see the shape die without keeping it alive.
    std::weak_ptr<const Shape> watched;
    uint64_t id = 0;
    {
        auto shape = MakeSphere(2);
        watched = shape;
        // Moved in, so that the local pointer holds no reference that would keep the shape from
        // expiring.
        ShapeHandle handle = Register(owner.Impl(), std::move(shape));
        id = handle.value;
        ShapeHandle copy = handle;
        // Two entries, this shape and the other one: copying a handle adds no entry.
        EXPECT_EQ(owner.context->GetNumShapes(), 2);
    }
    EXPECT_EQ(owner.context->GetNumShapes(), 1);
    EXPECT_EQ(owner.Impl().GetShapeSharedPtr(BareHandle(id)), nullptr);
    EXPECT_TRUE(watched.expired());  // the table held the only reference
    EXPECT_NE(owner.Impl().GetShapeSharedPtr(other), nullptr);
}

TEST(ShapeRegistry, ReleaseThroughOneCopyDisarmsTheOthers) {
    ContextOwner owner(0);
    ShapeHandle handle = Register(owner.Impl(), MakeSphere());
    ShapeHandle copy = handle;
    owner.context->ReleaseShape(handle);
    EXPECT_EQ(owner.context->GetNumShapes(), 0);
    // a later shape must not be released by the disarmed copies
    const ShapeHandle later = Register(owner.Impl(), MakeSphere());
    // Overwriting both copies drops the last references to the first shape's token while the
    // context still lives.
    handle = ShapeHandle{};
    copy = ShapeHandle{};
    EXPECT_EQ(owner.context->GetNumShapes(), 1);
    EXPECT_NE(owner.Impl().GetShapeSharedPtr(later), nullptr);
}

TEST(ShapeRegistry, ABareHandleLooksUpButNeverReleases) {
    ContextOwner owner(0);
    const ShapeHandle handle = Register(owner.Impl(), MakeSphere());
    {
        const ShapeHandle bare = BareHandle(handle.value);
        EXPECT_NE(owner.Impl().GetShapeSharedPtr(bare), nullptr);
    }
    EXPECT_EQ(owner.context->GetNumShapes(), 1);
}

TEST(ShapeRegistry, AHolderKeepsTheShapeAfterItsIdIsReleased) {
    ContextOwner owner(0);
    const ShapeHandle handle = Register(owner.Impl(), MakeSphere(3));
    // Taken before the release, because afterwards the lookup by this handle gives null.
    const std::shared_ptr<const Shape> held = owner.Impl().GetShapeSharedPtr(handle);
    owner.context->ReleaseShape(handle);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(owner.Impl().GetShapeSharedPtr(handle), nullptr);
    Error error;
    EXPECT_EQ(std::get<Sphere>(held->GetBoundingVolume(error)).radius, 3);
}

TEST(ShapeRegistry, AHandleOutlivingItsContextReleasesNothing) {
    test::AssertCapture capture;
    // Created by hand instead of through ContextOwner, as the context has to go while the handle
    // is still in scope.
    Context* context = CreateContext(0);
    std::shared_ptr<const Shape> sphere = MakeSphere();
    const std::weak_ptr<const Shape> watched = sphere;
    ShapeHandle handle = Register(*static_cast<ContextImpl*>(context), std::move(sphere));
    DestroyContext(context);
    // the shape goes with the context's table, not with the last handle
    EXPECT_TRUE(watched.expired());
    ASSERT_NE(handle.autoReleaseToken, nullptr);
    handle = ShapeHandle{};  // the back-reference is cut: a release would reach the freed context
    EXPECT_TRUE(capture.Reports().empty());
}

// The last copy of a handle, dropped while the context tears a scene down, releases its id
// without the context lock being held: another thread can take the lock meanwhile.
TEST(ShapeRegistry, AHandleIsNeverDroppedUnderTheContextLock) {
    for (bool destroyContext : {false, true}) {
        SCOPED_TRACE(destroyContext ? "DestroyContext" : "DestroyScene");
        Context* context = CreateContext(0);
        auto& impl = *static_cast<ContextImpl*>(context);
        Scene* scene = context->CreateScene("holder");
        // Starts at -1, meaning the probe never ran; its destructor then writes 1 if the lock was
        // free or 0 if the wait timed out. The final check for 1 therefore also fails when the
        // callbacks were not destroyed.
        auto lockWasFree = std::make_shared<std::atomic<int>>(-1);
        struct LockProbe {
            Context* context = nullptr;
            std::shared_ptr<std::atomic<int>> lockWasFree;
            ~LockProbe() {
                if (!context) return;
                // detached, so that a held lock fails the test instead of hanging it
                auto done = std::make_shared<std::promise<void>>();
                std::future<void> ready = done->get_future();
                // The thread owns the promise through a shared pointer, so a late set_value after
                // a timeout still has a live object to write to.
                std::thread([c = context, done] {
                    c->GetNumShapes();
                    done->set_value();
                }).detach();
                *lockWasFree = ready.wait_for(std::chrono::seconds(5)) == std::future_status::ready ? 1 : 0;
            }
        };
        {
            // the probe dies with the scene's callbacks, as does the last copy of the handle
            auto probe = std::make_shared<LockProbe>();
            probe->context = context;
            probe->lockWasFree = lockWasFree;
            // The callback captures a copy, which becomes the last one when this block ends; the
            // count of 1 below shows that it still holds the id.
            ShapeHandle handle = Register(impl, MakeSphere());
            scene->RegisterPostStepCallback("hold", [probe, handle](const StepInfo&) {}, 0);
        }
        EXPECT_EQ(context->GetNumShapes(), 1);
        if (destroyContext) {
            DestroyContext(context);
        } else {
            context->DestroyScene(scene);
            EXPECT_EQ(context->GetNumShapes(), 0);
            DestroyContext(context);
        }
        EXPECT_EQ(lockWasFree->load(), 1);
    }
}

// A token the context did not make: releasing through it is reported and the id still leaves
// the table.
TEST(ShapeRegistry, AForeignTokenIsAFailedCheck) {
    struct ForeignToken : ShapeHandle::AutoCleanup {};
    ContextOwner owner(0);
    test::AssertCapture capture;
    const ShapeHandle registered = Register(owner.Impl(), MakeSphere());
    // Carries a valid id, so the lookup succeeds and the token's type is the one thing wrong with
    // it.
    ShapeHandle handle = BareHandle(registered.value);
    auto token = std::make_shared<ForeignToken>();
    handle.autoReleaseToken = token;
    owner.context->ReleaseShape(handle);
    EXPECT_EQ(owner.context->GetNumShapes(), 0);
    ASSERT_EQ(capture.Messages(), std::vector<std::string>{"Invalid cast"});
}

}  // namespace tavik_context_shapes_test
}  // namespace tavik
