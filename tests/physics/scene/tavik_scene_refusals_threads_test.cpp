// Calls an application makes at the wrong moment or on the wrong thread around a scene, its
// context, its debug draw and an asynchronous scene: each is refused (the table's rule is
// `ExpectEachRefused`'s), none ends or hangs the process. A second thread's call is made while the
// first thread is inside the scene: a step callback (or a ForEachActor function) starts the
// thread and joins it, so the call always meets the scene held and the run is the same each time.
#include <tavik/actor.h>
#include <tavik/actor_params.h>
#include <tavik/articulated_actor_params.h>
#include <tavik/async_scene.h>
#include <tavik/constraint.h>
#include <tavik/constraint_params.h>
#include <tavik/context.h>
#include <tavik/debug_draw.h>
#include <tavik/diffsim.h>
#include <tavik/log_channel.h>
#include <tavik/prefab.h>
#include <tavik/prefab_import.h>
#include <tavik/query.h>
#include <tavik/recording_params.h>
#include <tavik/scene.h>

#include <support/misuse_table.h>
#include <support/scratch_dir.h>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace tavik::tavik_scene_refusals_threads_test {
namespace {

using test::AppLog;
using test::Contains;
using test::Misuse;
using test::World;

// What the second thread's calls take, read on the first thread before the step.
struct Prepared {
    // Travels as a handle, so the calls on the second thread can name the box without looking it
    // up in a scene that is held.
    ActorHandle box;
    RigidActorParams secondBox;  // beside the box, with its shape
};

// Must run while no step is in progress: it reads the scene's box, and the second thread's calls
// take the results as plain arguments. A row then meets one refusal, that of the call it names,
// and not one from gathering its input. The last test on gravity and states also uses it by
// itself, for a box to create from a callback.
Prepared Prepare(World& w) {
    // Local, so a failed shape read fails here and doesn't end up in the Error that the row's call
    // fills.
    Error error;
    Prepared prepared{w.box->GetHandle(), {}};
    prepared.secondBox.shape = w.box->GetShape(error);
    prepared.secondBox.worldFromLocal.translation = {0, 1, 0};
    EXPECT_TRUE(error.IsOK()) << error.message;
    return prepared;
}

using Call = std::function<void(World&, Error&, const Prepared&)>;

// `call` on a second thread while the scene steps: its pre-step callback runs the thread to its end.
void DuringStepOnAnotherThread(World& w, Error& error, const Call& call) {
    // Has to precede the registration and the step, since these reads are made on the thread that
    // is free to make them.
    const Prepared prepared = Prepare(w);
    // The join inside the callback does two jobs. The stepping thread can't leave the step before
    // the call has returned, so the call can't arrive late, and the references to `call`, `error`
    // and `prepared` stay valid for the whole life of the thread. It also means that a call which
    // waited for the step to finish would hang here, as the step is waiting for the call.
    const CallbackHandle callback = w.scene->RegisterPreStepCallback(
        "other thread", [&](const StepInfo&) { std::thread([&] { call(w, error, prepared); }).join(); }, 0);
    const double t = w.scene->GetTotalSimulationTime();
    w.scene->Step(0.01);
    // The callback refers to locals of this function, so it must be gone before the function
    // returns; a later step of the same world would otherwise run it on dead references.
    w.scene->CancelCallback(callback);
    // The outer step has to count once and in full. From t = 0 the time must read 0.01: a refused
    // call that aborted the step would leave 0, and a second step let through from the other
    // thread would give 0.02.
    EXPECT_DOUBLE_EQ(w.scene->GetTotalSimulationTime(), t + 0.01);
}

// Turns a call with three arguments into a table row whose function takes two, by supplying the
// step, the thread and the prepared values. Of `error` and `warning` one is null: calls that take
// an Error are expected to report there, the others through a warning.
Misuse Stepping(const char* name, Call call, const char* error, const char* warning) {
    // The lambda holds its own copy of `call`, because the row is run long after this function's
    // parameter is gone.
    return {name, [call](World& w, Error& e) { DuringStepOnAnotherThread(w, e, call); }, error, warning};
}

// The refusal of Scene::<call> on another thread while the scene steps.
const char* SteppingText(const char* call) {
    // A deque keeps its existing elements in place when one is added at the end, so pointers
    // handed out for earlier rows stay valid while later rows are built. A vector would move its
    // strings when it grows.
    static std::deque<std::string> texts;  // kept for the table's life; the rows are built on one thread
    // With "SetGravity" the text begins: Scene::SetGravity of scene "app" called while that scene
    // steps on another thread.
    texts.push_back(std::string("Scene::") + call +
                    " of scene \"app\" called while that scene steps on another thread. The call is refused.");
    return texts.back().c_str();
}

// Builds the table; nothing is called on a scene until the rows are run. The checks inside a row's
// lambda cover the answer of the refused call (null, zero, an untouched buffer), while the texts
// at the end of the row cover the report. A new row needs its text in the error place if the call
// takes an Error, and in the warning place with a null error if it doesn't.
std::vector<Misuse> Misuses(const test::ScratchDir& scratch) {
    // Rows copy this path by value, but the directory belongs to `scratch`, which has to outlive
    // the run of the table.
    const std::string recording = scratch.File("never.h5");
    return {
        // the calls that change the scene
        Stepping("CreateRigidActor",
                 [](World& w, Error& e, const Prepared& p) {
                     // The params are those of a valid box with a real shape, so the null answer
                     // comes from the moment of the call and not from its input.
                     EXPECT_EQ(w.scene->CreateRigidActor(p.secondBox, e), nullptr);
                 },
                 SteppingText("CreateRigidActor"), nullptr),
        Stepping("DestroyActor", [](World& w, Error&, const Prepared& p) { w.scene->DestroyActor(p.box); }, nullptr,
                 SteppingText("DestroyActor")),
        Stepping("CreateRigidPivotPositionConstraint",
                 [](World& w, Error& e, const Prepared& p) {
                     RigidPivotPositionConstraintParams params;
                     params.actor = p.box;
                     EXPECT_EQ(w.scene->CreateRigidPivotPositionConstraint(params, e), nullptr);
                 },
                 SteppingText("CreateRigidPivotPositionConstraint"), nullptr),
        Stepping("SetGravity", [](World& w, Error&, const Prepared&) { w.scene->SetGravity({0, 5, 0}); }, nullptr,
                 SteppingText("SetGravity")),
        Stepping("SetSolverParams",
                 [](World& w, Error& e, const Prepared&) { w.scene->SetSolverParams(SolverParams{}, e); },
                 SteppingText("SetSolverParams"), nullptr),
        Stepping("SetForceSingleIsland",
                 [](World& w, Error&, const Prepared&) { w.scene->SetForceSingleIsland(true); }, nullptr,
                 SteppingText("SetForceSingleIsland")),
        Stepping("EnableLayerContactSymmetric",
                 [](World& w, Error& e, const Prepared&) { w.scene->EnableLayerContactSymmetric("a", "b", false, e); },
                 SteppingText("EnableLayerContactSymmetric"), nullptr),
        Stepping("EnableActorContactSymmetric",
                 [](World& w, Error& e, const Prepared& p) {
                     // The box stands on both sides of the pair because the world starts with one
                     // actor. The expected text is about the stepping thread, not about the pair.
                     w.scene->EnableActorContactSymmetric(p.box, p.box, false,
                                                          IncludeNestedActors::No, e);
                 },
                 SteppingText("EnableActorContactSymmetric"), nullptr),
        Stepping("CaptureState", [](World& w, Error& e, const Prepared&) { EXPECT_EQ(w.scene->CaptureState(e), 0u); },
                 SteppingText("CaptureState"), nullptr),
        Stepping("CaptureStateToBytes",
                 [](World& w, Error& e, const Prepared&) {
                     // Starts empty and must still be empty afterwards: a refused capture may not
                     // leave part of a state behind.
                     DynamicArray<uint8_t> bytes;
                     w.scene->CaptureStateToBytes(bytes, e);
                     EXPECT_EQ(bytes.size(), 0u);
                 },
                 SteppingText("CaptureStateToBytes"), nullptr),
        Stepping("RestoreStateFromBytes",
                 [](World& w, Error& e, const Prepared&) { w.scene->RestoreStateFromBytes({}, e); },
                 SteppingText("RestoreStateFromBytes"), nullptr),
        Stepping("ReleaseAllStates", [](World& w, Error&, const Prepared&) { w.scene->ReleaseAllStates(); }, nullptr,
                 SteppingText("ReleaseAllStates")),
        Stepping("StartRecording",
                 [recording](World& w, Error& e, const Prepared&) {
                     w.scene->StartRecording(recording, RecordingParams{}, e);
                     // The refusal has to come before the file is opened; an empty file left on
                     // disk would fail the row.
                     EXPECT_FALSE(std::filesystem::exists(recording));
                 },
                 SteppingText("StartRecording"), nullptr),
        Stepping("StopRecording", [](World& w, Error&, const Prepared&) { w.scene->StopRecording(); }, nullptr,
                 SteppingText("StopRecording")),
        Stepping("UpdateDebugger", [](World& w, Error&, const Prepared&) { w.scene->UpdateDebugger(); }, nullptr,
                 SteppingText("UpdateDebugger")),
        // the actor's calls that add to the scene, and the fronts outside the scene
        Stepping("Actor::RegisterQuery",
                 [](World& w, Error& e, const Prepared&) {
                     // Zero is the answer that stands for no query, as it is for no state in the
                     // CaptureState row.
                     EXPECT_EQ(w.box->RegisterQuery(QueryType::TotalContactForce, e), 0u);
                 },
                 "Actor::RegisterQuery of scene \"app\" called while that scene steps on another thread.", nullptr),
        Stepping("Actor::SetContactLayer", [](World& w, Error&, const Prepared&) { w.box->SetContactLayer("late"); },
                 nullptr, "Actor::SetContactLayer of scene \"app\" called while that scene steps on another thread."),
        Stepping("AddToScene",
                 [](World& w, Error& e, const Prepared&) {
                     EXPECT_TRUE(prefab::AddToScene(prefab::ScenePrefab{}, w.scene, prefab::PrefabParams{}, e).actors.empty());
                 },
                 "AddToScene of scene \"app\" called while that scene steps on another thread.", nullptr),
        Stepping("diffsim::MakeSceneDifferentiable",
                 [](World& w, Error& e, const Prepared&) { diffsim::MakeSceneDifferentiable(w.scene, e); },
                 "diffsim::MakeSceneDifferentiable of scene \"app\" called while that scene steps on another thread.",
                 nullptr),
        // the reads answer empty
        Stepping("GetGravity",
                 [](World& w, Error&, const Prepared&) { EXPECT_EQ(w.scene->GetGravity()[1], 0.0f); }, nullptr,
                 SteppingText("GetGravity")),
        Stepping("GetNumActors",
                 [](World& w, Error&, const Prepared&) { EXPECT_EQ(w.scene->GetNumActors(), 0); }, nullptr,
                 SteppingText("GetNumActors")),
        Stepping("GetActor", [](World& w, Error&, const Prepared& p) { EXPECT_EQ(w.scene->GetActor(p.box), nullptr); },
                 nullptr, SteppingText("GetActor")),
        Stepping("GetTotalSimulationTime",
                 [](World& w, Error&, const Prepared&) { EXPECT_EQ(w.scene->GetTotalSimulationTime(), 0.0); }, nullptr,
                 SteppingText("GetTotalSimulationTime")),
        Stepping("ForEachActor",
                 [](World& w, Error&, const Prepared&) {
                     // The function must not run at all. An accepted call would visit the world's
                     // one actor and leave 1 here.
                     int calls = 0;
                     w.scene->ForEachActor([&calls](Actor*) { ++calls; });
                     EXPECT_EQ(calls, 0);
                 },
                 nullptr, SteppingText("ForEachActor")),
        Stepping("GetActors",
                 [](World& w, Error& e, const Prepared&) {
                     // One slot for the world's one actor. It starts null, so a refused call that
                     // still wrote the actor's pointer would show.
                     Actor* out[1] = {nullptr};
                     w.scene->GetActors(Span<Actor*>(out, 1), e);
                     EXPECT_EQ(out[0], nullptr);
                 },
                 SteppingText("GetActors"), nullptr),
        // a second step, and the scene's or the context's end
        Stepping("Step", [](World& w, Error&, const Prepared&) { w.scene->Step(0.01); }, nullptr,
                 "Scene::Step of scene \"app\" called while that scene steps on another thread. No step will be "
                 "taken."),
        Stepping("DestroyScene", [](World& w, Error&, const Prepared&) { w.context->DestroyScene(w.scene); }, nullptr,
                 "Cannot destroy scene \"app\" while it steps on another thread."),
        Stepping("DestroyContext", [](World& w, Error&, const Prepared&) { DestroyContext(w.context); }, nullptr,
                 "Cannot destroy the context with its scene \"app\" while it steps on another thread."),
        {"DestroyContext from a pre-step callback",
         [](World& w, Error&) {
             // Written without Stepping because no second thread takes part: the stepping thread
             // itself makes the call from inside its own step. The expected text differs
             // accordingly, naming the step callbacks and not another thread.
             const CallbackHandle callback =
                 w.scene->RegisterPreStepCallback("end", [&w](const StepInfo&) { DestroyContext(w.context); }, 0);
             w.scene->Step(0.01);
             w.scene->CancelCallback(callback);
             // Asked through the context after the step, so both have to have survived the attempt
             // to destroy them.
             EXPECT_TRUE(w.context->IsValidScene(w.scene));
         },
         nullptr,
         "Cannot destroy the context with its scene \"app\" while it steps (from one of its step callbacks)."},
        {"DestroyScene from a ForEachActor function",
         [](World& w, Error&) {
             // The function runs while ForEachActor is still walking the actors; destroying the
             // scene here would take the list away under the loop.
             w.scene->ForEachActor([&w](Actor*) { w.context->DestroyScene(w.scene); });
             EXPECT_TRUE(w.context->IsValidScene(w.scene));
         },
         nullptr, "Cannot destroy scene \"app\" from inside one of its own calls"},
        // another thread inside a call that is no step
        {"Step beside another thread's ForEachActor",
         [](World& w, Error&) {
             // Both readings are taken on the first thread outside ForEachActor, where the scene
             // answers. A reading by the second thread would be refused too and answer 0.
             const double t = w.scene->GetTotalSimulationTime();
             // The first thread is in ForEachActor and waits in the join, so the step has to give
             // up at once. If it waited for the scene to become free, neither thread could go on.
             w.scene->ForEachActor([&w](Actor*) { std::thread([&w] { w.scene->Step(0.01); }).join(); });
             // Compared exactly, without the rounding allowance used after a real step, because no
             // time at all may have been added.
             EXPECT_EQ(w.scene->GetTotalSimulationTime(), t);
         },
         nullptr,
         "Scene::Step of scene \"app\" called while another thread is inside a call of that scene. No step will be "
         "taken."},
        // the debug draw: another thread, an index outside the systems
        Stepping("DebugDraw::Collect",
                 [](World& w, Error&, const Prepared&) {
                     // GetDebugDraw has to answer on the second thread even during the step, since
                     // its result is dereferenced at once; the refusal under test is that of
                     // Collect.
                     DebugDraw& draw = *w.scene->GetDebugDraw();
                     EXPECT_TRUE(draw.Collect().linePositions.empty());
                 },
                 nullptr, "DebugDraw::Collect called on another thread than its scene's"),
        Stepping("DebugDraw::SetSystemEnabled",
                 [](World& w, Error&, const Prepared&) { w.scene->GetDebugDraw()->SetSystemEnabled(0, true); }, nullptr,
                 "DebugDraw::SetSystemEnabled called on another thread than its scene's"),
        Stepping("DebugDraw::SetActorDebugDrawEnabled",
                 [](World& w, Error& e, const Prepared& p) {
                     w.scene->GetDebugDraw()->SetActorDebugDrawEnabled(p.box, false, e); },
                 "DebugDraw::SetActorDebugDrawEnabled of scene \"app\" called while that scene steps on another "
                 "thread. The call is refused.",
                 nullptr),
        {"DebugDraw::GetSystemName outside the systems",
         [](World& w, Error&) {
             const DebugDraw& draw = *w.scene->GetDebugDraw();
             // Indices start at 0, so the number of systems is the first index past the end. With
             // 5 systems the valid ones are 0 to 4 and this asks for 5.
             EXPECT_EQ(draw.GetSystemName(draw.GetNumSystems()), "");
         },
         nullptr, "DebugDraw::GetSystemName: system index"},
        {"DebugDraw::SetSystemEnabled outside the systems",
         [](World& w, Error&) {
             DebugDraw& draw = *w.scene->GetDebugDraw();
             // The other side of the range, below 0. The expected text stops before the upper
             // bound, so the row doesn't depend on how many systems there are.
             draw.SetSystemEnabled(-1, true);
             // System 0 is off to begin with, and reading it shows that -1 was not clamped to the
             // nearest valid index and switched on there.
             EXPECT_FALSE(draw.IsSystemEnabled(0));
         },
         nullptr, "DebugDraw::SetSystemEnabled: system index -1 is outside 0.."},
    };
}

TEST(SceneRefusalsThreadsTest, CallsBesideAnotherThreadsCallAreRefused) {
    // Declared before the table is built and destroyed after it has run, as the recording row
    // looks into this directory.
    const test::ScratchDir scratch("tavik_scene_refusals");
    test::ExpectEachRefused(Misuses(scratch));
}

// What a refusal leaves: the values the refused setters would have changed, and the scene's
// states and debug draw, as they were; a step callback's own calls on the stepping thread run.
TEST(SceneRefusalsThreadsTest, RefusalsChangeNothingAndTheSteppingThreadsCallsRun) {
    World w;
    Error error;
    // Captured before the step, so the second thread has a real state to try to release and
    // restore. With a handle that named nothing, the check at the end would have nothing to find.
    const StateHandle state = w.scene->CaptureState(error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // Lives outside the callback so that the created actor can be checked once the step is over.
    Actor* made = nullptr;
    // Open across both steps of this test, so the count at the end also shows that the stepping
    // thread's own call added no warning.
    AppLog log;
    DuringStepOnAnotherThread(w, error, [state](World& world, Error& e, const Prepared&) {
        world.scene->SetGravity({0, 5, 0});
        world.scene->ReleaseState(state);
        world.scene->RestoreState(state, true, e);
    });
    // Of the three refused calls RestoreState is the one that takes the Error, so this failure is
    // its report.
    EXPECT_FALSE(error.IsOK());
    // Taken between the steps, while the scene is free, although `error` still holds the earlier
    // refusal; Prepare has an Error of its own.
    const RigidActorParams second = Prepare(w).secondBox;
    const CallbackHandle callback = w.scene->RegisterPreStepCallback(
        "same thread", [&](const StepInfo& info) { made = info.scene->CreateRigidActor(second, error); }, 0);
    // Cleared before the step, so that what is checked afterwards is the result of
    // CreateRigidActor and not the refusal left from the other thread.
    error = Error();
    w.scene->Step(0.01);
    w.scene->CancelCallback(callback);
    EXPECT_TRUE(error.IsOK()) << error.message;
    ASSERT_NE(made, nullptr);
    // The world's box and the one made in the callback: 1 + 1 = 2. The refused restore has not
    // altered the count either.
    EXPECT_EQ(w.scene->GetNumActors(), 2);
    // Index 1 is the vertical part. Had the refused SetGravity got through, this would read 5.
    EXPECT_EQ(w.scene->GetGravity()[1], -9.8f);
    // the state is still kept: neither refused call released it
    EXPECT_TRUE(w.scene->IsEqualState(state, state));
    // One warning for SetGravity and one for ReleaseState, which take no Error. RestoreState
    // reported through its Error and must not warn as well.
    EXPECT_EQ(log.Texts(LogChannel::Warning).size(), 2u);
}

// An inverse-kinematics solver destroys its scene with it: not from that scene's step callback.
TEST(SceneRefusalsThreadsTest, AnIKSolverIsNotDestroyedFromItsScenesStepCallback) {
    World w;
    Error error;
    // The solver is tied to the scene it is given here: destroying it later also ends `w.scene`,
    // which is why the attempt inside a step has to be refused.
    experimental::IKSolver* solver = experimental::CreateIKSolver(w.scene, w.context, error);
    ASSERT_NE(solver, nullptr) << error.message;
    // Runs on the stepping thread, so the refusal is about being inside the step and not about the
    // thread. It writes to the outer `error`, which was still clear after the solver was created.
    const CallbackHandle callback = w.scene->RegisterPreStepCallback(
        "end", [&](const StepInfo&) { experimental::DestroyIKSolver(solver, w.context, error); }, 0);
    w.scene->Step(0.01);
    w.scene->CancelCallback(callback);
    // Matches part of the message. The text printed on failure covers a null message, which is
    // what a call that went through unrefused would leave.
    EXPECT_TRUE(Contains(error.message,
                         "Cannot destroy the IKSolver of scene \"app\" while it steps (from one of its step callbacks)."))
        << (error.message ? error.message : "(none)");
    // A second Error, because `error` keeps the refusal; the calls after the step have to be
    // judged by themselves.
    Error after;
    EXPECT_TRUE(experimental::IsValidIKSolver(solver, w.context, after));
    EXPECT_TRUE(w.context->IsValidScene(w.scene));
    // after the step it goes, with its scene
    experimental::DestroyIKSolver(solver, w.context, after);
    EXPECT_TRUE(after.IsOK()) << after.message;
    EXPECT_FALSE(experimental::IsValidIKSolver(solver, w.context, after));
    // From here on `w.scene` points to a scene that is gone, so it may be used for this question
    // and not for a call on the scene.
    EXPECT_FALSE(w.context->IsValidScene(w.scene));
}

// The world's box beside a soft tetrahedron, a two-link arm on a hinge and a pivot constraint on
// the box: an actor of each kind whose calls the tables below make.
struct Bodies {
    // One Error serves the whole construction and is checked once at the end. A fatal GoogleTest
    // assertion can't be used in a constructor, so a failed body is reported but doesn't stop the
    // test.
    Bodies() {
        Error error;
        // Four nodes with x, y and z each, the edges from the first node being 0.1 long. That
        // makes 12 displacement values, the number the SetDisplacements row passes.
        const float corners[4 * 3] = {0, 0, 0, 0.1f, 0, 0, 0, 0.1f, 0, 0, 0, 0.1f};
        const int tetrahedron[4] = {0, 1, 2, 3};
        SoftActorParams tet;
        tet.shape = w.context->CreateTetMeshShape(corners, tetrahedron, error);
        // Puts the tetrahedron two units along x and the arm two units the other way. The first
        // node is at the local origin, so it lies at {2, 0, 0} in the world, the position used by
        // the boundary condition row.
        tet.worldFromLocal.translation = {2, 0, 0};
        soft = w.scene->CreateSoftActor(tet, error);
        ArticulatedActorParams arm;
        arm.worldFromRoot.translation = {-2, 0, 0};
        // Link 0 gets parent -1, meaning none, and a hard joint at the root. Link 1 gets parent 0,
        // sits 0.5 along x and turns about z on a revolute joint. The pose of the arm is therefore
        // a single number, and the pose rows pass spans of length 1.
        for (int i = 0; i < 2; ++i) {
            ArticulatedLinkParams link;
            link.parentLink = i - 1;
            link.parentJointFromLink.translation = {i == 0 ? 0.0f : 0.5f, 0, 0};
            link.shape = test::CubeMesh(*w.context, 0.2f, error);
            ArticulatedJointParams joint;
            joint.type = i == 0 ? ArticulatedJointType::Hard : ArticulatedJointType::Revolute;
            joint.axis = {0, 0, 1};
            arm.links.push_back(link);
            arm.joints.push_back(joint);
        }
        // The local params are also called `arm` and hide the member, hence the explicit `this`.
        this->arm = w.scene->CreateArticulatedActor(arm, error);
        RigidPivotPositionConstraintParams params;
        params.actor = w.box->GetHandle();
        params.stiffness = 100;  // the box still falls
        pivot = w.scene->CreateRigidPivotPositionConstraint(params, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
    }

    // Built before the constructor's body runs, which needs its context and scene. The pointers
    // below refer to things made by that scene; nothing in this struct deletes them.
    World w;
    Actor* soft = nullptr;
    Actor* arm = nullptr;
    Constraint* pivot = nullptr;
};

// One call of the table: what it answers (a getter's values, nothing for a setter) and, for a
// setter, what it changes.
struct BodyCall {
    // Also the start of the expected refusal text, so it has to match, letter for letter, the name
    // the library reports.
    const char* call;  // "Actor::SetDensity"
    bool throughError;  // refused through its Error, else with one warning
    // Makes the call with the Error handed in, which the tests inspect afterwards. For a setter
    // the returned list is empty and isn't looked at.
    std::function<std::vector<float>(Bodies&, Error&)> run;
    std::vector<float> empty;  // a getter's refused answer
    // Whether this is null decides how a row is judged: with a probe, by the value before and
    // after the call; without one, by comparing the answer with `empty`.
    std::function<std::vector<float>(Bodies&)> probe;  // a setter's value; null for getters
};

// Copies the values into a vector of its own, so an answer can still be compared once the step and
// the callback are over.
std::vector<float> Floats(Span<const float> values) { return {values.begin(), values.end()}; }
std::vector<float> Floats(const NdArray<float, 3>& v) { return {v[0], v[1], v[2]}; }

// The rows serve two tests with opposite expectations, which limits the values they may use. A
// setter has to set something other than what the body starts with, or the accepted call would
// look like a refused one. A getter's real answer has to differ from `empty` for the same reason:
// the soft actor must have displacement values and the arm must have degrees of freedom.
std::vector<BodyCall> BodyCalls() {
    // Lets a setter's lambda return the same type as a getter's.
    const auto none = [](auto&&...) { return std::vector<float>(); };
    return {
        // a rigid actor
        {"Actor::SetDensity", true, [none](Bodies& b, Error& e) { b.w.box->SetDensity(500, e); return none(); }, {},
         [](Bodies& b) { Error e; return std::vector<float>{b.w.box->GetDensity(e)}; }},
        {"Actor::SetVelocity", true,
         [none](Bodies& b, Error& e) { b.w.box->SetVelocity({1, 0, 0}, {0, 0, 0}, e); return none(); }, {},
         [](Bodies& b) { Error e; return Floats(b.w.box->GetLinearVelocity(e)); }},
        {"Actor::SetRootTransform", true,
         [none](Bodies& b, Error& e) {
             // Only the translation is probed, so it is the move to y = 3 that has to show.
             b.w.box->SetRootTransform(TransformRT{{0, 0, 0, 1}, {0, 3, 0}}, e);
             return none();
         },
         {}, [](Bodies& b) { return Floats(b.w.box->GetRootTransform().translation); }},
        {"Actor::SetUserData", false,
         [none](Bodies& b, Error&) { b.w.box->SetUserData(&b); return none(); }, {},
         [](Bodies& b) { return std::vector<float>{b.w.box->GetUserData() != nullptr ? 1.0f : 0.0f}; }},
        {"Actor::GetRootTransform", false,
         [](Bodies& b, Error&) { return Floats(b.w.box->GetRootTransform().translation); }, {0, 0, 0}, nullptr},
        {"Actor::GetMass", true, [](Bodies& b, Error& e) { return std::vector<float>{b.w.box->GetMass(e)}; }, {0},
         nullptr},
        {"Actor::GetType", false,
         [](Bodies& b, Error&) { return std::vector<float>{float(b.w.box->GetType())}; }, {0}, nullptr},
        // a soft actor
        {"Actor::SetSoftMaterialParams", true,
         [none](Bodies& b, Error& e) {
             SoftMaterialParams material;
             // Far from the default material's value is not required, just different from it, as
             // the probe reads the density alone.
             material.density = 2000;
             b.soft->SetSoftMaterialParams(material, e);
             return none();
         },
         {}, [](Bodies& b) { Error e; return std::vector<float>{b.soft->GetSoftMaterialParams(e).density}; }},
        {"Actor::SetDisplacements", true,
         [none](Bodies& b, Error& e) {
             // Three values for each of the four nodes, the same small shift for all, so the
             // tetrahedron moves without changing its form.
             const std::vector<float> shifted(12, 0.01f);
             b.soft->SetDisplacements(Span<const float>(shifted), e);
             return none();
         },
         {}, [](Bodies& b) { Error e; return Floats(b.soft->GetDisplacements(e)); }},
        {"Actor::AddBoundaryConditionNodesWorld", true,
         [none](Bodies& b, Error& e) {
             const int32_t node = 0;
             // Where node 0 lies in the world: its corner at the origin plus the actor's
             // translation of 2 along x. The probe counts the fixed degrees of freedom, so it
             // shows that the node was added and not where it is held.
             const float at[3] = {2, 0, 0};
             b.soft->AddBoundaryConditionNodesWorld(Span<const int32_t>(&node, 1), Span<const float>(at, 3), e);
             return none();
         },
         {}, [](Bodies& b) { return std::vector<float>{float(b.soft->GetBoundaryConditionDofs().size())}; }},
        {"Actor::GetDisplacements", true, [](Bodies& b, Error& e) { return Floats(b.soft->GetDisplacements(e)); },
         {}, nullptr},
        // an articulated actor
        {"Actor::SetArticulatedPoseFromJoints", true,
         [none](Bodies& b, Error& e) {
             const float pose = 0.3f;
             b.arm->SetArticulatedPoseFromJoints(Span<const float>(&pose, 1), e);
             return none();
         },
         {},
         [](Bodies& b) {
             // The pose comes back through the span. The probe runs on the stepping thread or
             // after the step, so it gets the real angle.
             float pose = 0;
             Error e;
             b.arm->GetArticulatedPose(Span<float>(&pose, 1), e);
             return std::vector<float>{pose};
         }},
        {"Actor::GetArticulatedPose", true,
         [](Bodies& b, Error& e) {
             // A value the joint doesn't have. A refused call that cleared the buffer would return
             // 0 and not 7, and an accepted one returns the angle, so both differ from `empty`.
             float pose = 7;  // left as it was when refused
             b.arm->GetArticulatedPose(Span<float>(&pose, 1), e);
             return std::vector<float>{pose};
         },
         {7}, nullptr},
        {"Actor::GetNumDofs", false,
         [](Bodies& b, Error&) { return std::vector<float>{float(b.arm->GetNumDofs())}; }, {0}, nullptr},
        // a constraint
        {"Constraint::SetStiffness", true, [none](Bodies& b, Error& e) { b.pivot->SetStiffness(5, e); return none(); },
         {}, [](Bodies& b) { return std::vector<float>{b.pivot->GetStiffness()}; }},
        {"Constraint::SetTargetPosition", true,
         [none](Bodies& b, Error& e) { b.pivot->SetTargetPosition({0, 2, 0}, e); return none(); }, {},
         [](Bodies& b) { return Floats(Span<const float>(b.pivot->Evaluate())); }},
        {"Constraint::GetStiffness", false,
         [](Bodies& b, Error&) { return std::vector<float>{b.pivot->GetStiffness()}; }, {0}, nullptr},
        {"Constraint::Evaluate", false, [](Bodies& b, Error&) { return Floats(Span<const float>(b.pivot->Evaluate())); },
         {}, nullptr},
        // the free functions
        {"experimental::EnableNewtonEulerInertia", true,
         [none](Bodies& b, Error& e) { experimental::EnableNewtonEulerInertia(b.w.box, true, e); return none(); }, {},
         [](Bodies& b) {
             // Its own Error, so that reading the flag can't disturb the Error of the call being
             // judged.
             Error e;
             return std::vector<float>{experimental::IsNewtonEulerInertiaEnabled(b.w.box, e) ? 1.0f : 0.0f};
         }},
    };
}

// `c` from a post-step callback, on the stepping thread or on a second one it starts and joins;
// what it answers, and what the setter's probe read in the callback before the call.
std::vector<float> InPostStep(Bodies& b, const BodyCall& c, bool otherThread, Error& error,
                              std::vector<float>& before) {
    std::vector<float> answer;
    // The callback runs after the step, not before it, because the bodies are moving. With a
    // pre-step callback the falling box would change velocity and position between the probe and
    // the comparison, and a refused setter would seem to have had an effect.
    const CallbackHandle callback = b.w.scene->RegisterPostStepCallback(
        "call", [&](const StepInfo&) {
            // Read first and on the stepping thread, where it is accepted even in the test whose
            // call is refused. After the call it would be too late to see the old value.
            if (c.probe) before = c.probe(b);
            // The join also makes the second thread's writes to `answer` and `error` visible here,
            // so they can be read afterwards without a lock.
            if (otherThread)
                std::thread([&] { answer = c.run(b, error); }).join();
            else
                answer = c.run(b, error);
        },
        0);
    b.w.scene->Step(0.01);
    // The callback holds references to this function's arguments and to `answer`, so it may not
    // outlive the call.
    b.w.scene->CancelCallback(callback);
    return answer;
}

TEST(SceneRefusalsThreadsTest, ActorAndConstraintCallsBesideAnotherThreadsStepAreRefused) {
    for (const BodyCall& c : BodyCalls()) {
        SCOPED_TRACE(c.call);
        // New bodies for each row, so what one call changed or reported can't reach the next.
        Bodies b;
        Error error;
        std::vector<float> before;
        std::vector<std::string> warnings;
        std::vector<float> answer;
        {
            // Opened after the bodies are built and closed right after the step, so that warnings
            // from elsewhere don't enter the count; the texts are copied out before the log goes.
            AppLog log;
            answer = InPostStep(b, c, true, error, before);
            warnings = log.Texts(LogChannel::Warning);
        }
        // For the first row this begins: Actor::SetDensity of scene "app" called while that scene
        // steps on another thread.
        const std::string text =
            std::string(c.call) + " of scene \"app\" called while that scene steps on another thread. The call is refused.";
        if (c.throughError) {
            EXPECT_TRUE(Contains(error.message, text.c_str())) << (error.message ? error.message : "(none)");
            // The failure text is evaluated only when the check fails, that is, when there is a
            // first warning to print.
            EXPECT_TRUE(warnings.empty()) << warnings[0];
        } else {
            EXPECT_TRUE(error.IsOK()) << error.message;
            // Fatal, because the next line reads the first warning. It ends the whole test, so the
            // rows after a failing one aren't run.
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_TRUE(Contains(warnings[0].c_str(), text.c_str())) << warnings[0];
        }
        // The comparison is exact. Nothing moves between the callback's probe and this one, so
        // even a small difference means the refused call had an effect.
        if (c.probe)
            EXPECT_EQ(c.probe(b), before);
        else
            EXPECT_EQ(answer, c.empty);
    }
}

// The same calls from the stepping thread's own callback run: the setters change their value,
// the getters answer.
TEST(SceneRefusalsThreadsTest, ActorAndConstraintCallsOfTheSteppingThreadRun) {
    for (const BodyCall& c : BodyCalls()) {
        SCOPED_TRACE(c.call);
        Bodies b;
        Error error;
        std::vector<float> before;
        AppLog log;
        // Passes false, so the call is made directly in the callback, by the thread that holds the
        // scene.
        const std::vector<float> answer = InPostStep(b, c, false, error, before);
        EXPECT_TRUE(error.IsOK()) << error.message;
        EXPECT_TRUE(log.Texts(LogChannel::Warning).empty());
        if (c.probe)
            EXPECT_NE(c.probe(b), before);
        else
            EXPECT_NE(answer, c.empty);
    }
}

// A context whose asynchronous scene runs the commands and step callbacks of the tests below.
struct AsyncWorld {
    // The scene starts paused, so no step runs until a test requests one.
    AsyncWorld() : context(CreateContext(2)) {
        Error error;
        async = context->CreateAsyncScenePaused("async", error);
        EXPECT_TRUE(error.IsOK()) << error.message;
    }
    // Runs on the test's own thread, where destroying the context is allowed. It relies on the
    // refused attempts having left the context alive.
    ~AsyncWorld() { DestroyContext(context); }
    // Copies are ruled out because both would destroy the same context.
    AsyncWorld(const AsyncWorld&) = delete;
    AsyncWorld& operator=(const AsyncWorld&) = delete;

    Context* context;
    AsyncScene* async = nullptr;
};

// What would wait for the simulation thread on that thread: refused, and the scene runs on.
TEST(SceneRefusalsThreadsTest, AnAsyncSceneOrItsContextIsNotDestroyedOnItsOwnSimulationThread) {
    struct Case {
        const char* name;
        std::function<void(AsyncWorld&)> call;
        const char* warning;
    };
    const Case cases[] = {
        {"DestroyAsyncScene", [](AsyncWorld& w) { w.context->DestroyAsyncScene(w.async); },
         "Cannot destroy the AsyncScene \"async\" on its own simulation thread (from one of its commands or step "
         "callbacks)."},
        {"DestroyContext", [](AsyncWorld& w) { DestroyContext(w.context); },
         "Cannot destroy the context from a Tavik worker thread"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the log and the promise, so it is destroyed after them.
        AsyncWorld w;
        ASSERT_NE(w.async, nullptr);
        AppLog log;
        // from a command
        w.async->QueueCommand([&](Scene*) { c.call(w); });
        // Waits on the test's thread until the command has run. The step is requested after that,
        // which keeps the two refusals apart.
        w.async->WaitForQueuedCommands();
        // from a post-step callback of a requested step
        std::promise<void> called;
        const CallbackHandle callback = w.async->RegisterPostStepCallback(
            "end", [&](const StepInfo&) {
                // The callback runs on the simulation thread. Destroying the scene from here would
                // make that thread wait for its own end.
                c.call(w);
                // Set after the call has returned, so the test can't go on while the attempt is
                // still under way. A promise can be set just once, which fits the single step
                // requested below.
                called.set_value();
            },
            0);
        w.async->RequestStepThenPause();
        called.get_future().wait();
        // The callback refers to `called`, which is gone at the end of this pass of the loop.
        w.async->CancelCallback(callback);
        const std::vector<std::string> warnings = log.Texts(LogChannel::Warning);
        // One refusal from the command and one from the step callback; both must carry the same
        // text.
        ASSERT_EQ(warnings.size(), 2u);
        for (const std::string& warning : warnings) EXPECT_TRUE(Contains(warning.c_str(), c.warning)) << warning;
        EXPECT_TRUE(w.context->IsValidAsyncScene(w.async));
        // the scene still runs commands
        bool ran = false;
        w.async->QueueCommand([&ran](Scene*) { ran = true; });
        // Makes sure the command has finished before `ran` is read and before it goes out of
        // scope.
        w.async->WaitForQueuedCommands();
        EXPECT_TRUE(ran);
    }
}

}  // namespace
}  // namespace tavik::tavik_scene_refusals_threads_test
