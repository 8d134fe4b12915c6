// The scene's thread rule with a second thread that starts on its own, outside any step: readers
// beside readers are never refused and get whole answers, a Step that starts beside a read waits
// for it, a destroy beside a read waits for it, and an asynchronous scene's command on another
// scene is refused or admitted whole beside that scene's Step. Each case repeats its calls so that
// the threads meet in every order; the thread sanitizer finds any access the gate lets through.
#include <tavik/actor.h>
#include <tavik/actor_params.h>
#include <tavik/async_scene.h>
#include <tavik/context.h>
#include <tavik/log_channel.h>
#include <tavik/scene.h>

#include <support/misuse_table.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tavik::tavik_scene_gate_threads_test {
namespace {

using test::World;

constexpr const char* kThreadRefusal = "of scene \"app\" called while that scene steps on another thread";

// `count` more boxes in a row above the world's one.
std::vector<Actor*> AddBoxes(World& w, int count) {
    std::vector<Actor*> boxes{w.box};
    Error error;
    RigidActorParams params = World::BoxParams(*w.context, 0.2f, error);
    for (int i = 0; i < count; ++i) {
        params.worldFromLocal.translation = {0.5f * float(i + 1), 0, 0};
        boxes.push_back(w.scene->CreateRigidActor(params, error));
    }
    EXPECT_TRUE(error.IsOK()) << error.message;
    return boxes;
}

// One GetActors: true when accepted, which then fills every entry with the scene's actors.
bool ReadWhole(Scene& scene, const std::set<const Actor*>& expected) {
    std::vector<Actor*> out(expected.size(), nullptr);
    Error error;
    scene.GetActors(Span<Actor*>(out.data(), out.size()), error);
    if (!error.IsOK()) {
        EXPECT_NE(std::string(error.message).find(kThreadRefusal), std::string::npos) << error.message;
        for (Actor* actor : out) EXPECT_EQ(actor, nullptr);
        return false;
    }
    EXPECT_EQ(std::set<const Actor*>(out.begin(), out.end()), expected);
    return true;
}

TEST(SceneGateThreads, ReadersBesideReadersAreNeverRefused) {
    World w;
    const std::vector<Actor*> boxes = AddBoxes(w, 7);
    const std::set<const Actor*> expected(boxes.begin(), boxes.end());
    test::AppLog log;
    std::atomic<int> refused{0};
    const auto reader = [&] {
        for (int i = 0; i < 400; ++i) {
            if (!ReadWhole(*w.scene, expected)) ++refused;
            Error error;
            const TransformRT pose = boxes[size_t(i) % boxes.size()]->GetCenterOfMassTransform(error);
            if (!error.IsOK()) ++refused;
            EXPECT_TRUE(std::isfinite(pose.translation[0]));
            if (w.scene->GetNumActors() != int32_t(boxes.size())) ++refused;
        }
    };
    std::thread first(reader);
    std::thread second(reader);
    reader();
    first.join();
    second.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_TRUE(log.Texts(LogChannel::Warning).empty());
}

TEST(SceneGateThreads, AStepThatStartsBesideAReadWaitsForIt) {
    World w;
    const std::vector<Actor*> boxes = AddBoxes(w, 3);
    const std::set<const Actor*> expected(boxes.begin(), boxes.end());
    std::atomic<bool> started{false};
    std::atomic<bool> stop{false};
    std::atomic<int> accepted{0};
    std::thread reader([&] {
        while (!stop.load()) {
            if (ReadWhole(*w.scene, expected)) ++accepted;
            started.store(true);
        }
    });
    while (!started.load()) std::this_thread::yield();
    constexpr int kSteps = 40;
    for (int i = 0; i < kSteps; ++i) w.scene->Step(0.01);
    stop.store(true);
    reader.join();
    // no step was refused for a read, and the reads between the steps were taken
    EXPECT_NEAR(w.scene->GetTotalSimulationTime(), kSteps * 0.01, 1e-9);
    EXPECT_GT(accepted.load(), 0);
}

TEST(SceneGateThreads, ADestroyBesideAReadWaitsForIt) {
    World w;
    Scene* other = w.context->CreateScene("other");
    Error error;
    const ActorHandle foreign = other->CreateRigidActor(World::BoxParams(*w.context, 0.2f, error), error)->GetHandle();
    ASSERT_TRUE(error.IsOK()) << error.message;
    // the read's own warning (a handle of another scene) calls the log on the reading thread,
    // inside the read: there the destroy starts, and the read goes on a while
    std::atomic<bool> inside{false};
    std::atomic<bool> destroyed{false};
    std::atomic<bool> destroyedDuringRead{false};
    SetLogCallback([&](LogChannel, const char* text, const char*, int) {
        if (std::string(text).find("different scene") == std::string::npos || inside.exchange(true)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (destroyed.load()) destroyedDuringRead.store(true);
    });
    Scene* scene = w.scene;
    std::thread reader([&] { EXPECT_EQ(scene->GetActor(foreign), nullptr); });
    while (!inside.load()) std::this_thread::yield();
    w.context->DestroyScene(scene);
    destroyed.store(true);
    reader.join();
    SetLogCallback(nullptr);
    EXPECT_FALSE(destroyedDuringRead.load());
    EXPECT_FALSE(w.context->IsValidScene(scene));
    // the world's own scene is gone; the context ends with the world
    w.scene = other;
}

TEST(SceneGateThreads, AnAsyncCommandOnAnotherSceneIsRefusedOrWholeBesideItsStep) {
    Context* context = CreateContext(2);
    Error error;
    AsyncScene* async = context->CreateAsyncScene("async", error);
    Scene* scene = context->CreateScene("app");
    const RigidActorParams params = World::BoxParams(*context, 0.2f, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    ASSERT_NE(async, nullptr);
    std::mutex mutex;
    int accepted = 0;
    std::vector<std::string> refusals;
    constexpr int kCommands = 30;
    for (int i = 0; i < kCommands; ++i) {
        async->QueueCommand([&, params](Scene*) {
            Error created;
            Actor* actor = scene->CreateRigidActor(params, created);
            std::lock_guard lock(mutex);
            if (actor != nullptr) ++accepted;
            if (!created.IsOK()) refusals.push_back(created.message);
        });
    }
    // the commands run on the simulation thread between its turns, beside these steps
    for (int i = 0; i < 30; ++i) scene->Step(0.01);
    async->WaitForQueuedCommands();
    EXPECT_EQ(accepted + int(refusals.size()), kCommands);
    for (const std::string& refusal : refusals)
        EXPECT_NE(refusal.find("of scene \"app\" called while"), std::string::npos) << refusal;
    EXPECT_EQ(scene->GetNumActors(), accepted);
    DestroyContext(context);
}

}  // namespace
}  // namespace tavik::tavik_scene_gate_threads_test
