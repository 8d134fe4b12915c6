/*
 * Checks the life of a context from creation to teardown: how many workers it gets, how it refuses
 * unsupported processors and contexts of another class, how it numbers, finds and destroys its
 * scenes, and how the static logging functions reach process-wide switches. The logging tests
 * change state shared by the whole process, so they put channels and callbacks back before they
 * end. The last group creates, uses and destroys contexts, scenes and shape handles on several
 * threads at once, collecting results in atomics or locked lists and judging them after the
 * threads have been joined.
 */
#include <scene/tavik_context.h>
#include <scene/tavik_scene.h>
#include <shape/tavik_shape.h>

#include <support/assert_capture.h>
#include <support/context_fixtures.h>
#include <support/log_capture.h>

#include <tavik/scene.h>
#include <tavik_core/utils/task_scheduler.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavik {
namespace tavik_context_test {

using test::ContextOwner;
using test::MakeSphere;
using test::Register;

// From three physical cores up the expected count is the cores minus two: 8 cores give 6 and 256
// give 254, whatever the logical count. Below that it is one worker as long as there are two
// logical processors, so {1, 2} gives 1 but {1, 1} gives 0. Counts of zero give zero and not a
// negative number.
TEST(Context, DefaultWorkerCountFollowsThePhysicalCores) {
    // physical cores, logical processors, workers: one processor alone gets no worker to take
    // turns with the calling thread
    const std::array<int, 3> cases[] = {{1, 1, 0}, {1, 2, 1}, {2, 2, 1}, {2, 4, 1}, {3, 3, 1},
                                        {4, 4, 2}, {8, 16, 6}, {12, 12, 10}, {256, 256, 254}, {0, 0, 0}};
    for (auto [cores, logical, workers] : cases)
        EXPECT_EQ(ContextImpl::DefaultNumWorkerThreads(cores, logical), workers) << cores << ' ' << logical;
}

TEST(Context, WorkerCountIsClampedToTheLogicalProcessors) {
    const int logical = TaskScheduler::GetNumSupportedLogicalProcessors();
    // The expected value for 2 goes through min because a machine with a single logical processor
    // can give only 1. The request for 1000 ends at the logical count on ordinary machines.
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {2, std::min(2, logical)}, {1000, logical}};
    for (auto [requested, expected] : cases) {
        ContextOwner owner(requested);
        EXPECT_EQ(owner.context->GetNumThreads(), expected) << requested;
        // Zero workers is the same as being single threaded, even though the mode was not switched
        // on.
        EXPECT_EQ(owner.context->IsSingleThreaded(), expected == 0) << requested;
    }
}

TEST(Context, NegativeCountTakesTheDefault) {
    ContextOwner owner(-1);
    const int physical = TaskScheduler::GetNumSupportedPhysicalProcessors();
    const int logical = TaskScheduler::GetNumSupportedLogicalProcessors();
    // The default is clamped like an explicit count, so the expectation applies both steps to the
    // processor counts of the machine running the test.
    const int expected = std::min(ContextImpl::DefaultNumWorkerThreads(physical, logical), logical);
    EXPECT_EQ(owner.context->GetNumThreads(), expected);
}

// The mode changes what the context reports and does not lose the worker count: 2 requested
// workers read as 0 while it is on, and come back when it is switched off without a new context.
TEST(Context, SingleThreadedModeHidesTheWorkers) {
    ContextOwner owner(2);
    owner.context->SetIsSingleThreaded(true);
    EXPECT_EQ(owner.context->GetNumThreads(), 0);
    EXPECT_TRUE(owner.context->IsSingleThreaded());
    owner.context->SetIsSingleThreaded(false);
    EXPECT_EQ(owner.context->GetNumThreads(), std::min(2, TaskScheduler::GetNumSupportedLogicalProcessors()));
    EXPECT_FALSE(owner.context->IsSingleThreaded());
}

TEST(Context, WorkerCountCannotChangeAfterInitialization) {
    ContextOwner owner(1);
    test::LogCapture log;
    // The context is already initialized at this point, so the call has to warn and leave the
    // count at 1.
    owner.Impl().SetNumWorkerThreads(4);
    EXPECT_EQ(log.Texts(LogChannel::Warning),
              std::vector<std::string>{
                  "tavik::Context::SetNumWorkerThreads can only be called before tavik::Context::Initialize.\n"});
    EXPECT_EQ(owner.context->GetNumThreads(), 1);

    // With the channel off the same refused call leaves no trace, so the capture still holds the
    // single line from before. The channel is switched back on right after the call, as the switch
    // outlives this test.
    EnableLogChannel(LogChannel::Warning, false);
    owner.Impl().SetNumWorkerThreads(4);
    EnableLogChannel(LogChannel::Warning, true);
    EXPECT_EQ(log.Lines().size(), 1u);
}

TEST(Context, CreationOnAProcessorWithoutAvx2AndFmaFailsClearly) {
    testing::internal::CaptureStderr();
    // The processor's support comes in as an argument, so both outcomes can be tested on one
    // machine. The refusal goes to stderr and gives null, not a half-built context.
    Context* context = detail::CreateContextIfSupported(1, false);
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(message,
              "Tavik requires a processor with AVX2 and FMA support; this processor lacks them. No context was "
              "created.\n");

    // The same call with support granted must give a working context with the requested worker,
    // which the test then owns and has to destroy.
    Context* supported = detail::CreateContextIfSupported(1, true);
    ASSERT_NE(supported, nullptr);
    EXPECT_EQ(supported->GetNumThreads(), 1);
    DestroyContext(supported);
}

// A context of another class: DestroyContext reports it and leaves it alone instead of tearing
// it down as the wrong class.
class ForeignContext final : public Context {
public:
    // The overrides do nothing and return null, zero, false or an empty value. IsSingleThreaded
    // returns true, which agrees with the thread count of zero.
    void BindThisThread() override {}
    void UnbindThisThread() override {}
    void SetIsSingleThreaded(bool) override {}
    bool IsSingleThreaded() const override { return true; }
    int GetNumThreads() const override { return 0; }
    ShapeHandle LoadShapeFromFile(std::string_view, Error&) override { return {}; }
    ShapeHandle LoadShapeFromFile(std::string_view, NdArray<float, 3> const&, TransformRT const&, Error&) override {
        return {};
    }
    ShapeHandle LoadShapeFromBytes(Span<const char>, MeshFileType, Error&) override { return {}; }
    ShapeHandle LoadShapeFromBytes(Span<const char>, MeshFileType, NdArray<float, 3> const&, TransformRT const&,
                                   Error&) override {
        return {};
    }
    ShapeHandle CreateMeshShape(MeshData const&, Error&) override { return {}; }
    ShapeHandle CreateMeshShape(MeshDataView const&, Error&) override { return {}; }
    ShapeHandle CreateModelShape(ModelData const&, Error&) override { return {}; }
    ShapeHandle CreateModelShape(ModelDataView const&, Error&) override { return {}; }
    ShapeHandle CreateTetMeshShape(Span<const float>, Span<const int>, Error&) override { return {}; }
    ShapeHandle CreateTriMeshShape(Span<const float>, Span<const int>, Error&) override { return {}; }
    ShapeHandle CreateSphereShape(NdArray<float, 3> const&, float, Error&) override { return {}; }
    ShapeHandle CreatePlaneShape(NdArray<float, 3> const&, float, Error&) override { return {}; }
    MeshDataView GetShapeMesh(ShapeHandle const&, Error&) const override { return {}; }
    MeshDataView GetShapeSurfaceMesh(ShapeHandle const&, Error&) const override { return {}; }
    MeshDataView GetShapeVisualMesh(ShapeHandle const&, Error&) const override { return {}; }
    Aabb GetShapeAabb(ShapeHandle const&, Error&) const override { return {}; }
    ArticulatedShapeInfo GetArticulatedShapeInfo(ShapeHandle const&, Error&) const override { return {}; }
    void ReleaseShape(ShapeHandle) override {}
    int GetNumShapes() const override { return 0; }
    void EnableFileCache(bool) override {}
    bool IsFileCacheEnabled() const override { return false; }
    void ClearFileCache() override {}
    void ClearFileFromCache(std::string_view) override {}
    Scene* CreateScene(std::string_view) override { return nullptr; }
    void DestroyScene(Scene*) override {}
    Scene* GetScene(SceneHandle) override { return nullptr; }
    const Scene* GetScene(SceneHandle) const override { return nullptr; }
    bool IsValidScene(const Scene*) const override { return false; }
    AsyncScene* CreateAsyncScene(std::string_view, Error&) override { return nullptr; }
    AsyncScene* CreateAsyncScenePaused(std::string_view, Error&) override { return nullptr; }
    void DestroyAsyncScene(AsyncScene*) override {}
    bool IsValidAsyncScene(const AsyncScene*) const override { return false; }
    DebugServer* GetDebugServer() override { return nullptr; }
    const DebugServer* GetDebugServer() const override { return nullptr; }
};

TEST(Context, DestroyingNullIsQuietAndAContextOfAnotherClassIsAFailedCheck) {
    test::AssertCapture capture;
    test::LogCapture log;
    // Null is accepted without a failed check and without a log line; both captures are read
    // before the foreign context is tried, so the two cases can't be confused.
    DestroyContext(nullptr);
    EXPECT_TRUE(capture.Reports().empty());
    EXPECT_TRUE(log.Lines().empty());
    // Lives on the stack: DestroyContext must not delete it, and it is destroyed normally at the
    // end of the test.
    ForeignContext foreign;
    DestroyContext(&foreign);
    const auto reports = capture.Reports();
    ASSERT_EQ(reports.size(), 1u);
    // This is the text of the checked expression itself, so rewording the cast check means
    // changing this line too.
    EXPECT_EQ(reports[0].expression, "dynamic_cast<DstPtrT>(ptr) == static_cast<DstPtrT>(ptr)");
    EXPECT_EQ(reports[0].message, "Invalid cast");
}

// Shapes count from 2 in each context; scene ids count over the process, so that no two contexts'
// scenes share one.
TEST(Context, ShapesCountFromTwoAndScenesOverTheProcess) {
    ContextOwner owner(0);
    ContextOwner other(0);
    Scene* first = owner.context->CreateScene("first");
    // Registered between two scene creations to show that the counters are separate: it gets 2,
    // the first shape id of its context, and uses up no scene id.
    const ShapeHandle shape = Register(owner.Impl(), MakeSphere());
    Scene* foreign = other.context->CreateScene("foreign");
    Scene* second = owner.context->CreateScene("second");
    EXPECT_EQ(shape.value, 2u);
    // If the first scene gets n, the other context's scene gets n + 1 and the second scene here n
    // + 2. That holds as long as nothing else in the process creates scenes in between.
    EXPECT_EQ(foreign->GetHandle().value, first->GetHandle().value + 1);
    EXPECT_EQ(second->GetHandle().value, first->GetHandle().value + 2);
    EXPECT_STREQ(first->GetName(), "first");
    EXPECT_EQ(first->GetContext(), owner.context);
}

TEST(Context, SceneLookupAndValidity) {
    ContextOwner owner(0);
    ContextOwner other(0);
    Scene* a = owner.context->CreateScene("a");
    Scene* b = owner.context->CreateScene("b");
    Scene* foreign = other.context->CreateScene("foreign");

    // A default handle names no scene and must give null.
    EXPECT_EQ(owner.context->GetScene(SceneHandle{}), nullptr);
    EXPECT_EQ(owner.context->GetScene(a->GetHandle()), a);
    // The cast selects the const overload, which has to find the same scene.
    EXPECT_EQ(static_cast<const Context*>(owner.context)->GetScene(b->GetHandle()), b);
    EXPECT_FALSE(owner.context->IsValidScene(nullptr));
    // The foreign scene is alive and valid in its own context; validity is judged per context.
    EXPECT_FALSE(owner.context->IsValidScene(foreign));
    EXPECT_TRUE(owner.context->IsValidScene(a));

    owner.context->DestroyScene(foreign);  // another context's scene: ignored
    owner.context->DestroyScene(nullptr);
    EXPECT_TRUE(other.context->IsValidScene(foreign));

    // Read while the scene is alive, since its handle is needed after the scene has been
    // destroyed.
    const SceneHandle handleOfA = a->GetHandle();
    owner.context->DestroyScene(a);
    // From here on the pointer refers to a destroyed scene and serves as a value to look up. The
    // context has to answer without reading through it.
    EXPECT_FALSE(owner.context->IsValidScene(a));
    EXPECT_EQ(owner.context->GetScene(handleOfA), nullptr);
    owner.context->DestroyScene(a);  // already destroyed: ignored
    EXPECT_TRUE(owner.context->IsValidScene(b));
}

TEST(Context, TeardownDestroysTheRemainingScenesInCreationOrder) {
    // Shared, because the probes append to it while the context is being torn down.
    auto order = std::make_shared<std::vector<std::string>>();
    Context* context = CreateContext(0);
    Scene* scenes[4];
    for (int i = 0; i < 4; ++i) {
        scenes[i] = context->CreateScene("s" + std::to_string(i));
        test::AttachDestructionProbe(scenes[i], order);
    }
    // Removing a scene from the middle shows that the others keep their order: s1 goes first by
    // request, then s0, s2 and s3 follow with the context.
    context->DestroyScene(scenes[1]);
    EXPECT_EQ(*order, std::vector<std::string>{"s1"});
    DestroyContext(context);
    EXPECT_EQ(*order, (std::vector<std::string>{"s1", "s0", "s2", "s3"}));
}

TEST(ContextLogging, StaticsForwardToTheProcessSwitches) {
    // These are the switches a process starts with, so the test depends on others putting back
    // what they change.
    EXPECT_FALSE(Context::IsLogChannelEnabled(LogChannel::Verbose));
    EXPECT_TRUE(Context::IsLogChannelEnabled(LogChannel::Info));
    EXPECT_TRUE(Context::IsLogChannelEnabled(LogChannel::Warning));
    EXPECT_TRUE(Context::IsLogChannelEnabled(LogChannel::Error));
    // Values outside 0 to 3 count as disabled instead of reading past the four known channels.
    EXPECT_FALSE(Context::IsLogChannelEnabled(static_cast<LogChannel>(4)));
    EXPECT_FALSE(Context::IsLogChannelEnabled(static_cast<LogChannel>(-1)));

    // Set through the static function and read through the free one, which shows that both work on
    // the same switch.
    Context::EnableLogChannelInternal(LogChannel::Verbose, true);
    EXPECT_TRUE(IsLogChannelEnabled(LogChannel::Verbose));
    Context::EnableLogChannelInternal(LogChannel::Verbose, false);
    EXPECT_FALSE(IsLogChannelEnabled(LogChannel::Verbose));
}

TEST(ContextLogging, AnInvalidChannelIsReportedOnWarningOnly) {
    test::LogCapture log;
    Context::EnableLogChannelInternal(static_cast<LogChannel>(7), false);
    EXPECT_EQ(log.Texts(LogChannel::Warning),
              std::vector<std::string>{"Requested LogChannel (7) is invalid and will be ignored.\n"});
    // The ignored request changed none of the four channels: 0, Verbose, is still off and 1 to 3
    // are still on.
    for (int c = 0; c < 4; ++c) EXPECT_EQ(IsLogChannelEnabled(static_cast<LogChannel>(c)), c != 0);

    // The complaint about an invalid channel is itself a warning, so it disappears when Warning is
    // off and the count stays at one.
    Context::EnableLogChannelInternal(LogChannel::Warning, false);
    Context::EnableLogChannelInternal(static_cast<LogChannel>(7), false);
    Context::EnableLogChannelInternal(LogChannel::Warning, true);
    EXPECT_EQ(log.Lines().size(), 1u);
}

TEST(ContextLogging, AnEmptyLogCallbackRestoresTheDefaultPrinter) {
    std::vector<std::string> seen;
    // The callback refers to the local list and must be replaced before the list goes out of
    // scope, which the reset to null below does.
    Context::SetLogCallbackInternal([&](LogChannel, const char* text, const char*, int) { seen.push_back(text); });
    Context::GetLogCallback()(LogChannel::Info, "mine", "f.cpp", 1);
    EXPECT_EQ(seen, std::vector<std::string>{"mine"});

    Context::SetLogCallbackInternal(nullptr);
    const LogCallback restored = Context::GetLogCallback();
    // Resetting does not leave an empty function behind: callers can invoke what they get back
    // without testing it.
    ASSERT_TRUE(restored);
    testing::internal::CaptureStdout();
    restored(LogChannel::Warning, "text\n", "dir/file.cpp", 12);
    // The printer adds the file, the line and the channel in front and no line break of its own;
    // the one seen here comes from the text.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "dir/file.cpp(12): [Tavik] [WARNING] text\n");
    EXPECT_EQ(seen.size(), 1u);
}

TEST(ContextLogging, TheDefaultAssertionReportIsSilentWithErrorOff) {
    // An empty callback selects the built-in report, so the test starts from it whatever was
    // installed before.
    Context::SetAssertionFailureCallbackInternal(nullptr);
    const AssertionFailureCallback report = Context::GetAssertionFailureCallback();
    ASSERT_TRUE(report);
    Context::EnableLogChannelInternal(LogChannel::Error, false);
    testing::internal::CaptureStdout();
    // Silence affects only the output: the report still returns true. The channel goes back on
    // before the results are checked.
    const bool stop = report("x > 0", "message", "file.cpp", 3);
    const std::string silent = testing::internal::GetCapturedStdout();
    Context::EnableLogChannelInternal(LogChannel::Error, true);
    EXPECT_TRUE(stop);
    EXPECT_EQ(silent, "");

    testing::internal::CaptureStdout();
    report("x > 0", "message", "file.cpp", 3);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("TAVIK ASSERTION FAILURE"), std::string::npos);

    bool called = false;
    Context::SetAssertionFailureCallbackInternal([&](const char*, const char*, const char*, int) {
        called = true;
        return false;
    });
    // The value returned by an installed callback is passed on unchanged, so false replaces the
    // true of the default report.
    EXPECT_FALSE(Context::GetAssertionFailureCallback()("e", "m", "f", 1));
    EXPECT_TRUE(called);
    // The lambda refers to a local variable, so it must be uninstalled before the test returns.
    Context::SetAssertionFailureCallbackInternal(nullptr);
}

TEST(ContextThreads, ContextsAndScenesComeAndGoOnSeveralThreadsAtOnce) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 15;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            for (int round = 0; round < kRounds; ++round) {
                // The remainder spreads the threads over 0, 1 and 2 requested workers, with two
                // threads on each count.
                Context* context = CreateContext(t % 3);
                auto& impl = *static_cast<ContextImpl*>(context);
                Scene* a = context->CreateScene("a");
                ShapeHandle shape = Register(impl, MakeSphere());
                Scene* b = context->CreateScene("b");
                // Declared before the context is destroyed, within the same round, so it outlives
                // the callback that writes to it.
                int calls = 0;
                b->RegisterPreStepCallback("count", [&calls](const StepInfo&) { ++calls; }, 0);
                b->Step(0.01);
                // Stepping the other scene must not run the callback registered on b, so the
                // number of calls stays at 1.
                a->Step(0);
                // Scene ids of one context are only compared for order, since the other threads
                // draw from the same counter in between. The shape id can be compared exactly,
                // because each context starts again at 2.
                if (shape.value != 2 || b->GetHandle().value <= a->GetHandle().value || calls != 1)
                    ++failures;
                // even rounds drop the handle before the context goes, odd ones after
                if (round % 2 == 0) shape = ShapeHandle{};
                // Only the first scene is destroyed by hand; the second is left for
                // DestroyContext, so both ways run in parallel with other threads.
                context->DestroyScene(a);
                DestroyContext(context);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(ContextThreads, ScenesAndHandlesOfOneContextFromSeveralThreads) {
    ContextOwner owner(2);
    constexpr int kThreads = 6;
    constexpr int kRounds = 40;
    std::vector<std::thread> threads;
    std::mutex idsMutex;
    std::vector<uint64_t> ids;
    std::vector<uint64_t> shapeIds;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            // Each thread gathers its ids locally and takes the mutex once at the end, so the
            // list's lock does not put the calls under test into a sequence.
            std::vector<uint64_t> local;
            std::vector<uint64_t> localShapes;
            for (int round = 0; round < kRounds; ++round) {
                Scene* scene = owner.context->CreateScene("worker");
                // Declared inside the loop, so the last copy goes at the end of every round. That
                // is why no shape is left in the table at the end.
                ShapeHandle shape = Register(owner.Impl(), MakeSphere());
                local.push_back(scene->GetHandle().value);
                localShapes.push_back(shape.value);
                // A failed lookup adds a 0, which is not a valid scene id, so the failure can be
                // seen after the threads have finished.
                if (owner.context->GetScene(scene->GetHandle()) != scene) local.push_back(0);
                owner.context->DestroyScene(scene);
            }
            std::lock_guard lock(idsMutex);
            ids.insert(ids.end(), local.begin(), local.end());
            shapeIds.insert(shapeIds.end(), localShapes.begin(), localShapes.end());
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::vector<uint64_t>* list : {&ids, &shapeIds}) {
        std::sort(list->begin(), list->end());
        EXPECT_EQ(std::adjacent_find(list->begin(), list->end()), list->end());  // unique, and no 0 marker
        // Six threads with 40 rounds make 240 entries. One failed lookup would make it 241, which
        // the search for equal neighbours would miss.
        EXPECT_EQ(list->size(), size_t{kThreads * kRounds});
    }
    EXPECT_NE(ids.front(), 0u);
    // After sorting, the front is the smallest id: numbering starts at 2 even when several threads
    // race for the first one.
    EXPECT_EQ(shapeIds.front(), 2u);
    EXPECT_EQ(owner.context->GetNumShapes(), 0);
}

// Handles released on several threads while the context is destroyed on another: each either
// releases from the living context or finds the back-reference cut.
TEST(ContextThreads, HandlesDroppedDuringTeardown) {
    test::AssertCapture capture;
    for (int round = 0; round < 20; ++round) {
        Context* context = CreateContext(1);
        auto& impl = *static_cast<ContextImpl*>(context);
        std::vector<ShapeHandle> handles;
        std::vector<std::weak_ptr<const Shape>> watched;
        for (int i = 0; i < 64; ++i) {
            std::shared_ptr<const Shape> sphere = MakeSphere();
            watched.push_back(sphere);
            // The shape is moved into the table and only a weak pointer is kept, so an unexpired
            // entry at the end means that something still holds the shape.
            handles.push_back(Register(impl, std::move(sphere)));
        }
        std::atomic<bool> go{false};
        std::vector<std::thread> droppers;
        for (int t = 0; t < 4; ++t) {
            // Each thread takes copies of 16 neighbouring handles; thread 1, for instance, gets 16
            // to 31. The four ranges cover all 64 without overlap.
            std::vector<ShapeHandle> mine(handles.begin() + t * 16, handles.begin() + (t + 1) * 16);
            droppers.emplace_back([mine = std::move(mine), &go]() mutable {
                while (!go) std::this_thread::yield();
                mine.clear();
            });
        }
        // Drops the originals before the start signal, so that the copies in the threads are the
        // last ones and clearing them really triggers releases.
        handles.clear();
        // The threads spin on this flag, so their drops start close to the DestroyContext call and
        // have a chance to overlap with it.
        go = true;
        DestroyContext(context);
        // Joined before counting, since a thread may still be in the middle of a release when
        // DestroyContext returns.
        for (std::thread& thread : droppers) thread.join();
        // each shape went with its release or with the table, none kept alive by a late release
        const auto expired = std::count_if(watched.begin(), watched.end(), [](auto& w) { return w.expired(); });
        ASSERT_EQ(expired, 64) << "round " << round;
    }
    EXPECT_TRUE(capture.Reports().empty());
}

}  // namespace tavik_context_test
}  // namespace tavik
