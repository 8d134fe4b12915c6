// The scene's thread rule with a second thread that starts on its own, outside any step: readers
// beside readers (captures and the diffsim getters among them) are never refused and get whole
// answers, a change from inside a read's function is refused, a Step that starts beside a read
// waits for it, a destroy beside a read waits for it, and an asynchronous scene's command on
// another scene is refused or admitted whole beside that scene's Step. Each case repeats its calls so that
// the threads meet in every order; the thread sanitizer finds any access the gate lets through.
#include <tavik/actor.h>
#include <tavik/actor_params.h>
#include <tavik/async_scene.h>
#include <tavik/context.h>
#include <tavik/diffsim.h>
#include <tavik/log_channel.h>
#include <tavik/query.h>
#include <tavik/scene.h>

#include <scene/tavik_scene.h>
#include <scene/tavik_scene_gate_readers.h>
#include <support/misuse_table.h>
#include <support/scratch_dir.h>

#include <gtest/gtest.h>

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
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

// Runs `during` while another thread is inside a read of the world's scene: that read's own
// warning (a handle of another scene) calls the log on its thread, which waits there for `during`
// (at most 10 s, so that a call that waits for the read fails the test instead of hanging it).
// The other warnings logged meanwhile go to `warnings`.
void BesideAnotherThreadsRead(World& w, const std::function<void()>& during, std::vector<std::string>* warnings = nullptr) {
    Scene* other = w.context->CreateScene("other");
    Error error;
    const ActorHandle foreign = other->CreateRigidActor(World::BoxParams(*w.context, 0.2f, error), error)->GetHandle();
    ASSERT_TRUE(error.IsOK()) << error.message;
    std::atomic<bool> inside{false};
    std::promise<void> done;
    std::shared_future<void> finished = done.get_future().share();
    std::mutex mutex;
    SetLogCallback([&](LogChannel channel, const char* text, const char*, int) {
        if (std::string(text).find("different scene") != std::string::npos && !inside.exchange(true)) {
            finished.wait_for(std::chrono::seconds(10));
            return;
        }
        std::lock_guard lock(mutex);
        if (warnings != nullptr && channel == LogChannel::Warning) warnings->push_back(text);
    });
    std::thread reader([&] { EXPECT_EQ(w.scene->GetActor(foreign), nullptr); });
    while (!inside.load()) std::this_thread::yield();
    during();
    done.set_value();
    reader.join();
    SetLogCallback(nullptr);
    w.context->DestroyScene(other);
}

// Captures change nothing a caller sees: they read the scene beside other reads and beside one
// another, and every blob is the one a capture alone makes.
TEST(SceneGateThreads, CapturesAreReadsBesideReadsAndOneAnother) {
    World w;
    const std::vector<Actor*> boxes = AddBoxes(w, 3);
    Error error;
    DynamicArray<uint8_t> alone;
    w.scene->CaptureStateToBytes(alone, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const TransformRT pose = boxes.back()->GetRootTransform();
    const test::ScratchDir dir;
    test::AppLog log;
    std::atomic<int> refused{0};
    std::atomic<bool> stop{false};
    const auto capturer = [&](int rounds) {
        for (int i = 0; i < rounds; ++i) {
            Error e;
            DynamicArray<uint8_t> blob;
            w.scene->CaptureStateToBytes(blob, e);
            if (!e.IsOK() || blob.size() != alone.size() || !std::equal(blob.begin(), blob.end(), alone.begin()))
                ++refused;
            if (i % 16 == 0 && w.scene->CaptureState(e) == 0) ++refused;
            if (i % 64 == 0) w.scene->CaptureStateToFile((dir.Path() / "state.json").string(), e);
            if (!e.IsOK()) ++refused;
        }
    };
    std::thread poseReader([&] {
        while (!stop.load()) {
            const TransformRT read = boxes.back()->GetRootTransform();
            if (read.translation[0] != pose.translation[0]) ++refused;
        }
    });
    std::thread second([&] { capturer(200); });
    capturer(200);
    second.join();
    stop.store(true);
    poseReader.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_TRUE(log.Texts(LogChannel::Warning).empty());
}

// While another thread is inside a read, the captures and the diffsim getters are admitted at once.
TEST(SceneGateThreads, CapturesAndDiffsimGettersAreAdmittedInsideAnotherThreadsRead) {
    World w;
    Error error;
    diffsim::MakeSceneDifferentiable(w.scene, error);
    diffsim::BackPropagationSolverParams set;
    set.maxIter = 7;
    diffsim::SetBackPropagationSolverParams(w.scene, set, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const test::ScratchDir dir;
    BesideAnotherThreadsRead(w, [&] {
        EXPECT_EQ(diffsim::GetBackPropagationSolverParams(w.scene, error).maxIter, 7);
        diffsim::GetBackPropagationSceneStats(w.scene, error);
        DynamicArray<uint8_t> blob;
        w.scene->CaptureStateToBytes(blob, error);
        EXPECT_NE(w.scene->CaptureState(error), 0u);
        w.scene->CaptureStateToFile((dir.Path() / "state.json").string(), error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        EXPECT_FALSE(blob.empty());
    });
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "state.json"));
}

// A soft tetrahedron in the world, whose four nodes ForEachNodeInside visits.
Actor* AddTetrahedron(World& w) {
    const float nodes[] = {0, 1, 0, 1, 1, 0, 0, 2, 0, 0, 1, 1};
    const int tet[] = {0, 1, 2, 3};
    Error error;
    SoftActorParams params;
    params.shape = w.context->CreateTetMeshShape(Span<const float>(nodes, 12), Span<const int>(tet, 4), error);
    Actor* soft = w.scene->CreateSoftActor(params, error);
    if (soft != nullptr) soft->RegisterQueryComputeImmediately(QueryType::NodePositions, error);
    EXPECT_TRUE(error.IsOK()) << error.message;
    return soft;
}

// A change of the scene from inside a ForEachNodeInside function would free what the read walks:
// refused whether another thread reads too, none does, or the read runs in a step callback (the
// thread's own hold), and the scene stays as it was.
TEST(SceneGateThreads, AChangeFromInsideAReadsFunctionIsRefused) {
    constexpr const char* kRefusal =
        "of scene \"app\" called from inside one of that scene's reads (a function it calls back).";
    struct Change {
        const char* name;
        std::function<void(World&, Actor*, Error&)> make;
        const char* call;
    };
    const Change changes[] = {
        {"SetNodePositionsLocal",
         [](World&, Actor* soft, Error& e) {
             const std::vector<float> moved(12, 5.0f);
             soft->SetNodePositionsLocal(Span<const float>(moved.data(), moved.size()), e);
         },
         "Actor::SetNodePositionsLocal"},
        {"DestroyActor", [](World& w, Actor*, Error&) { w.scene->DestroyActor(w.box->GetHandle()); },
         "Scene::DestroyActor"},
        {"Step", [](World& w, Actor*, Error&) { w.scene->Step(0.01); }, "Scene::Step"},
    };
    enum class Where { Alone, BesideAnotherRead, InAStepCallback };
    for (const Change& change : changes)
        for (const Where where : {Where::Alone, Where::BesideAnotherRead, Where::InAStepCallback}) {
            SCOPED_TRACE(std::string(change.name) + " " + std::to_string(int(where)));
            World w;
            Actor* soft = AddTetrahedron(w);
            Error error;
            const std::vector<float> before(soft->GetNodePositions(error).begin(), soft->GetNodePositions(error).end());
            std::vector<std::string> texts;
            Error changed;
            const auto walk = [&] {
                Aabb all;
                all.min = {-10, -10, -10};
                all.max = {10, 10, 10};
                int visited = 0;
                soft->ForEachNodeInside(all, false, [&](int32_t, NdArray<float, 3>) {
                    if (visited++ == 0) change.make(w, soft, changed);
                }, error);
                EXPECT_EQ(visited, 4);
            };
            const double time = w.scene->GetTotalSimulationTime();
            if (where == Where::BesideAnotherRead) {
                BesideAnotherThreadsRead(w, walk, &texts);
            } else {
                test::AppLog log;
                if (where == Where::Alone) walk();
                if (where == Where::InAStepCallback) {
                    const CallbackHandle callback =
                        w.scene->RegisterPreStepCallback("walk", [&](const StepInfo&) { walk(); }, 0);
                    w.scene->Step(0.01);
                    w.scene->CancelCallback(callback);
                }
                texts = log.Texts(LogChannel::Warning);
            }
            if (!changed.IsOK()) texts.push_back(changed.message);
            EXPECT_TRUE(error.IsOK()) << error.message;
            ASSERT_EQ(texts.size(), 1u) << ::testing::PrintToString(texts);
            EXPECT_EQ(texts[0].rfind(std::string(change.call) + " " + kRefusal, 0), 0u) << texts[0];
            EXPECT_EQ(w.scene->GetNumActors(), 2);
            EXPECT_EQ(w.scene->GetTotalSimulationTime(), time + (where == Where::InAStepCallback ? 0.01 : 0.0));
            if (where != Where::InAStepCallback) {
                const Span<const float> after = soft->GetNodePositions(error);
                EXPECT_TRUE(std::equal(after.begin(), after.end(), before.begin(), before.end()));
            }
        }
}

// A thread inside a read never waits for another's (two such waits could wait for each other):
// from inside a read of one scene, a Step of another that a second thread reads is refused at
// once; outside any read the same step waits for that read and is taken.
TEST(SceneGateThreads, AStepFromInsideAReadOfAnotherSceneDoesNotWait) {
    World w;
    World walked;
    Actor* soft = AddTetrahedron(walked);
    const double time = w.scene->GetTotalSimulationTime();
    std::vector<std::string> warnings;
    BesideAnotherThreadsRead(w, [&] {
        Aabb all;
        all.min = {-10, -10, -10};
        all.max = {10, 10, 10};
        int visited = 0;
        Error error;
        soft->ForEachNodeInside(all, false, [&](int32_t, NdArray<float, 3>) {
            if (visited++ == 0) w.scene->Step(0.01);
        }, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        EXPECT_EQ(visited, 4);
        EXPECT_EQ(w.scene->GetTotalSimulationTime(), time);
    }, &warnings);
    ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
    EXPECT_EQ(warnings[0].rfind("Scene::Step of scene \"app\" called while another thread is inside a call of that "
                                "scene. No step will be taken.", 0),
              0u)
        << warnings[0];
    w.scene->Step(0.01);
    EXPECT_EQ(w.scene->GetTotalSimulationTime(), time + 0.01);
}

// Each thread marks its reads in a slot of its own until the slots run out; the threads beyond
// count them in the gate's word. A Step started beside more readers than slots waits for every
// one of them, a getter nested in any of those reads is admitted meanwhile and sees the scene not
// yet stepped, and threads that end give their slots to the threads after them.
TEST(SceneGateThreads, AStepWaitsForTheReadersBeyondTheSlots) {
    constexpr int kReaders = detail::kReaderSlots + 8;
    World w;
    Actor* soft = AddTetrahedron(w);
    test::AppLog log;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const double time = w.scene->GetTotalSimulationTime();
        std::atomic<int> inside{0};
        std::atomic<bool> release{false};
        std::atomic<int> sawStepped{0};
        std::vector<std::thread> readers;
        for (int r = 0; r < kReaders; ++r)
            readers.emplace_back([&] {
                Aabb all;
                all.min = {-10, -10, -10};
                all.max = {10, 10, 10};
                bool first = true;
                Error error;
                soft->ForEachNodeInside(all, false, [&](int32_t, NdArray<float, 3>) {
                    if (!std::exchange(first, false)) return;
                    ++inside;
                    while (!release.load()) std::this_thread::yield();
                    if (w.scene->GetTotalSimulationTime() != time) ++sawStepped;
                }, error);
                EXPECT_TRUE(error.IsOK()) << error.message;
            });
        while (inside.load() != kReaders) std::this_thread::yield();
        std::thread stepper([&] { w.scene->Step(0.01); });
        // the step has taken the gate and waits for the reads
        const SceneImpl& impl = static_cast<const SceneImpl&>(*w.scene);
        while (!impl.IsStepping()) std::this_thread::yield();
        release.store(true);
        for (std::thread& reader : readers) reader.join();
        stepper.join();
        EXPECT_EQ(sawStepped.load(), 0);
        EXPECT_EQ(w.scene->GetTotalSimulationTime(), time + 0.01);
    }
    EXPECT_TRUE(log.Texts(LogChannel::Warning).empty()) << ::testing::PrintToString(log.Texts(LogChannel::Warning));
}

// An IK solver's teardown (its constraints, then its scene) holds the scene from its first check to
// its end: refused through the Error as a whole from inside a read of that scene, it leaves the
// solver and the scene as they were, and goes with its scene afterwards.
TEST(SceneGateThreads, AnIKSolverIsDestroyedWholeOrNotAtAll) {
    World w;
    Scene* other = w.context->CreateScene("other");
    Error error;
    const ActorHandle foreign = other->CreateRigidActor(World::BoxParams(*w.context, 0.2f, error), error)->GetHandle();
    experimental::IKSolver* solver = experimental::CreateIKSolver(w.scene, w.context, error);
    ASSERT_NE(solver, nullptr) << error.message;
    solver->CreatePositionTarget(w.box->GetHandle(), {0, 0, 0}, {0, 1, 0}, 1.0f, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const int32_t constraints = w.scene->GetNumConstraints();
    Error refused;
    std::vector<std::string> warnings;
    SetLogCallback([&](LogChannel channel, const char* text, const char*, int) {
        if (std::string(text).find("different scene") != std::string::npos)
            experimental::DestroyIKSolver(solver, w.context, refused);
        else if (channel == LogChannel::Warning)
            warnings.push_back(text);
    });
    EXPECT_EQ(w.scene->GetActor(foreign), nullptr);
    SetLogCallback(nullptr);
    ASSERT_FALSE(refused.IsOK());
    EXPECT_EQ(std::string(refused.message),
              "Cannot destroy the IKSolver of scene \"app\" from inside one of its own calls (a function it calls "
              "back). Destroy it after that call returns.");
    EXPECT_TRUE(warnings.empty()) << ::testing::PrintToString(warnings);
    Error after;
    EXPECT_TRUE(experimental::IsValidIKSolver(solver, w.context, after));
    EXPECT_TRUE(w.context->IsValidScene(w.scene));
    EXPECT_EQ(w.scene->GetNumConstraints(), constraints);
    experimental::DestroyIKSolver(solver, w.context, after);
    EXPECT_TRUE(after.IsOK()) << after.message;
    EXPECT_FALSE(experimental::IsValidIKSolver(solver, w.context, after));
    EXPECT_FALSE(w.context->IsValidScene(w.scene));
    w.scene = other;
}

// A thread that has read a gate long enough marks its reads without a fence; a change by another
// thread then fences it and still waits for its read under way or is seen by it, and it marks with
// a fence again for a while. The writer waits for the reader's tally to pass that while before each
// change, so that each meets reads marked without a fence: no read sees a change half made.
TEST(SceneGateThreads, ReadsMarkedWithoutAFenceSeeNoChangeHalfMade) {
    SceneGate gate("light");
    int64_t first = 0, second = 0;  // written in the gate alone, read in its reads
    std::atomic<int64_t> reads{0};
    std::atomic<bool> stop{false};
    int64_t torn = 0, admitted = 0;
    std::thread reader([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            Error error;
            const SceneGate::Entry entry = gate.Read("reader", error);
            if (entry) {
                ++admitted;
                if (first != second) ++torn;
            }
            reads.fetch_add(1, std::memory_order_relaxed);
        }
    });
    constexpr int kChanges = 20;
    int changed = 0;
    for (int i = 1; i <= kChanges; ++i) {
        const int64_t from = reads.load();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (reads.load() - from < 2 * int64_t(detail::kFencedReadsBeforeLight) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        Error error;
        const SceneGate::Entry entry = gate.Enter("writer", error);
        if (!entry) continue;
        ++changed;
        first = i;
        for (int spin = 0; spin < 1000; ++spin) _mm_pause();
        second = i;
    }
    stop.store(true);
    reader.join();
    EXPECT_EQ(changed, kChanges);
    EXPECT_EQ(torn, 0);
    EXPECT_GT(admitted, int64_t(kChanges) * 2 * detail::kFencedReadsBeforeLight / 2);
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
