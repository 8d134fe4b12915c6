// Handles given to a scene that did not make them, and states written into actors that are not
// the captured ones: every context numbered its first scene alike, and a scene's handle numbers
// wrapped, so such a handle named one of the scene's own objects.
#include <tavik/actor.h>
#include <tavik/actor_params.h>
#include <tavik/constraint.h>
#include <tavik/constraint_params.h>
#include <tavik/context.h>
#include <tavik/dynamic_array.h>
#include <tavik/log_channel.h>
#include <tavik/scene.h>

#include <support/misuse_table.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace tavik::tavik_handle_refusals_test {
namespace {

using test::Misuse;
using test::World;

// Another context set up as the World's: one scene, a box of `side` metres (static on request).
struct OtherWorld {
    explicit OtherWorld(float side = 0.2f, bool isStatic = false) : context(CreateContext(0)) {
        scene = context->CreateScene("other");
        Error error;
        RigidActorParams params = World::BoxParams(*context, side, error);
        params.isStatic = isStatic;
        box = scene->CreateRigidActor(params, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
    }
    ~OtherWorld() { DestroyContext(context); }
    OtherWorld(const OtherWorld&) = delete;
    OtherWorld& operator=(const OtherWorld&) = delete;

    Context* context;
    Scene* scene;
    Actor* box;
};

// A scene of `world`'s context with a box of `side` metres (static on request).
Scene* SceneWithBox(World& world, float side, bool isStatic = false) {
    Scene* scene = world.context->CreateScene("second");
    Error error;
    RigidActorParams params = World::BoxParams(*world.context, side, error);
    params.isStatic = isStatic;
    scene->CreateRigidActor(params, error);
    EXPECT_TRUE(error.IsOK()) << error.message;
    return scene;
}

// A pivot holding `actor` where it is.
Constraint* Pivot(Scene& scene, Actor* actor) {
    RigidPivotPositionConstraintParams params;
    params.actor = actor->GetHandle();
    Error error;
    Constraint* pivot = scene.CreateRigidPivotPositionConstraint(params, error);
    EXPECT_TRUE(error.IsOK()) << error.message;
    return pivot;
}

constexpr const char* kForeignActor = "was made by another Context; an actor is used only in the Context that made it.";
constexpr const char* kOtherShape = "Unable to restore state because the scene's actors are not the ones captured: ";

std::vector<Misuse> ForeignHandles() {
    return {
        {"GetActor with an actor handle of another context",
         [](World& w, Error&) {
             OtherWorld other;
             // both boxes are the first entity of their context's first scene
             EXPECT_EQ(other.box->GetHandle().value & 0xFFFFFFFF, w.box->GetHandle().value & 0xFFFFFFFF);
             EXPECT_EQ(w.scene->GetActor(other.box->GetHandle()), nullptr);
         },
         nullptr, kForeignActor},
        {"DestroyActor with an actor handle of another context",
         [](World& w, Error&) {
             OtherWorld other;
             w.scene->DestroyActor(other.box->GetHandle());
             EXPECT_EQ(w.scene->GetActor(w.box->GetHandle()), w.box);
             EXPECT_EQ(other.scene->GetNumActors(), 1);
         },
         nullptr, kForeignActor},
        {"a constraint on an actor handle of another context",
         [](World& w, Error& error) {
             OtherWorld other;
             RigidPivotPositionConstraintParams params;
             params.actor = other.box->GetHandle();
             EXPECT_EQ(w.scene->CreateRigidPivotPositionConstraint(params, error), nullptr);
             EXPECT_EQ(w.scene->GetNumConstraints(), 0);
         },
         kForeignActor},
        {"contact switched off between an actor of another context and the box",
         [](World& w, Error& error) {
             OtherWorld other;
             w.scene->EnableActorContactSymmetric(other.box->GetHandle(), w.box->GetHandle(), false,
                                                  IncludeNestedActors::No, error);
         },
         kForeignActor},
        {"DestroyConstraint with a constraint handle of another context",
         [](World& w, Error&) {
             OtherWorld other;
             Constraint* own = Pivot(*w.scene, w.box);
             Constraint* foreign = Pivot(*other.scene, other.box);
             ASSERT_EQ(foreign->GetHandle().value & 0xFFFFFFFF, own->GetHandle().value & 0xFFFFFFFF);
             w.scene->DestroyConstraint(foreign->GetHandle());
             EXPECT_EQ(w.scene->GetNumConstraints(), 1);
             w.scene->DestroyConstraint(own);
         },
         nullptr, "was made by another Context; a constraint is used only in the Context that made it."},
        {"GetConstraint with a constraint handle of another context",
         [](World& w, Error&) {
             OtherWorld other;
             Constraint* own = Pivot(*w.scene, w.box);
             Constraint* foreign = Pivot(*other.scene, other.box);
             EXPECT_EQ(w.scene->GetConstraint(foreign->GetHandle()), nullptr);
             w.scene->DestroyConstraint(own);
         },
         nullptr, "The ConstraintHandle ("},
        {"CancelCallback with a callback handle of another context",
         [](World& w, Error&) {
             OtherWorld other;
             int calls = 0;
             const CallbackHandle own =
                 w.scene->RegisterPreStepCallback("own", [&calls](const StepInfo&) { ++calls; }, 0);
             const CallbackHandle foreign = other.scene->RegisterPreStepCallback("foreign", [](const StepInfo&) {}, 0);
             ASSERT_EQ(foreign.value & 0xFFFFFFFF, own.value & 0xFFFFFFFF);
             w.scene->CancelCallback(foreign);
             w.scene->Step(0.01);
             EXPECT_EQ(calls, 1);
             w.scene->CancelCallback(own);
         },
         nullptr,
         "was made by another Context; a callback is used only in the Context that made it. Nothing is cancelled."},
        {"RestoreState with a state handle of another context",
         [](World& w, Error& error) {
             OtherWorld other;
             Error captured;
             const StateHandle own = w.scene->CaptureState(captured);
             const StateHandle foreign = other.scene->CaptureState(captured);
             ASSERT_TRUE(captured.IsOK()) << captured.message;
             ASSERT_EQ(foreign & 0xFFFFFFFF, own & 0xFFFFFFFF);
             w.scene->Step(0.01);
             const double time = w.scene->GetTotalSimulationTime();
             w.scene->RestoreState(foreign, false, error);
             EXPECT_EQ(w.scene->GetTotalSimulationTime(), time);
         },
         "was made by another Context; a state is used only in the Context that made it."},
        {"RestoreStateFromScene with a state handle of another context",
         [](World& w, Error& error) {
             OtherWorld other;
             Error captured;
             w.scene->CaptureState(captured);
             const StateHandle foreign = other.scene->CaptureState(captured);
             experimental::RestoreStateFromScene(other.scene, w.scene, foreign, error);
         },
         "The StateHandle ("},
        {"RestoreState with a state handle of another scene of the context",
         [](World& w, Error& error) {
             Scene* second = SceneWithBox(w, 0.2f);
             Error captured;
             w.scene->CaptureState(captured);
             const StateHandle foreign = second->CaptureState(captured);
             w.scene->RestoreState(foreign, true, error);
             w.context->DestroyScene(second);
         },
         "Invalid state handle: the StateHandle ("},
    };
}

TEST(TavikHandleRefusals, AHandleOfAnotherContextOrSceneIsRefused) { test::ExpectEachRefused(ForeignHandles()); }

std::vector<Misuse> OtherMakeUps() {
    return {
        {"the state of a 0.2 m box into a 1 m box of another scene",
         [](World& w, Error& error) {
             Scene* big = SceneWithBox(w, 1.0f);
             Error captured;
             const StateHandle state = w.scene->CaptureState(captured);
             ASSERT_TRUE(captured.IsOK()) << captured.message;
             experimental::RestoreStateFromScene(big, w.scene, state, error);
             w.context->DestroyScene(big);
         },
         "has another shape (bounds 1 x 1 x 1 m) than the one captured (bounds 0.2 x 0.2 x 0.2 m)."},
        {"the state of a 1 m box of another context into the 0.2 m box",
         [](World& w, Error& error) {
             OtherWorld big(1.0f);
             DynamicArray<uint8_t> bytes;
             Error captured;
             big.scene->CaptureStateToBytes(bytes, captured);
             ASSERT_TRUE(captured.IsOK()) << captured.message;
             w.scene->RestoreStateFromBytes(Span<const uint8_t>(bytes.data(), bytes.size()), error);
         },
         "The actor (entity 1) has another shape (bounds 0.2 x 0.2 x 0.2 m) than the one captured (bounds 1 x 1 x 1 m)."},
        {"the state of a static box into the dynamic one",
         [](World& w, Error& error) {
             OtherWorld ground(0.2f, true);
             DynamicArray<uint8_t> bytes;
             Error captured;
             ground.scene->CaptureStateToBytes(bytes, captured);
             w.scene->RestoreStateFromBytes(Span<const uint8_t>(bytes.data(), bytes.size()), error);
         },
         // a static actor has no island: the entities differ before the make-up is compared
         "Unable to restore state because"},
    };
}

TEST(TavikHandleRefusals, AStateIsWrittenOnlyIntoTheActorsCaptured) { test::ExpectEachRefused(OtherMakeUps()); }

// The position of the World's box after `steps` steps of 0.01 s from a restore of `bytes` (none:
// straight on).
float HeightAfter(World& world, const DynamicArray<uint8_t>* bytes, int steps) {
    Error error;
    if (bytes != nullptr) world.scene->RestoreStateFromBytes(Span<const uint8_t>(bytes->data(), bytes->size()), error);
    EXPECT_TRUE(error.IsOK()) << error.message;
    for (int i = 0; i < steps; ++i) world.scene->Step(0.01);
    return world.box->GetRootTransform().translation[1];
}

TEST(TavikHandleRefusals, AStateMovesIntoTheSameSceneAndIntoOnesBuiltAlike) {
    World source;
    for (int i = 0; i < 5; ++i) source.scene->Step(0.01);
    Error error;
    DynamicArray<uint8_t> bytes;
    source.scene->CaptureStateToBytes(bytes, error);
    const StateHandle state = source.scene->CaptureState(error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const float expected = HeightAfter(source, nullptr, 3);

    // into the same scene, by handle and by bytes
    source.scene->RestoreState(state, false, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_EQ(HeightAfter(source, nullptr, 3), expected);
    EXPECT_EQ(HeightAfter(source, &bytes, 3), expected);

    // into a scene built alike, in another context and in the same one
    World alike;
    EXPECT_EQ(HeightAfter(alike, &bytes, 3), expected);
    Scene* twin = SceneWithBox(source, 0.2f);
    experimental::RestoreStateFromScene(twin, source.scene, state, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    for (int i = 0; i < 3; ++i) twin->Step(0.01);
    Actor* twinBox = nullptr;
    twin->ForEachActor([&twinBox](Actor* actor) { twinBox = actor; });
    EXPECT_EQ(twinBox->GetRootTransform().translation[1], expected);
}

// A blob of the World's one actor in the form of format `version`: version 2 as captured; 1
// without the make-up's digest; 0 without the make-up, as captures wrote before it; a later one
// as a later library would mark it.
std::vector<uint8_t> InFormat(const DynamicArray<uint8_t>& blob, uint32_t version) {
    std::vector<uint8_t> bytes(blob.begin(), blob.end());
    uint32_t written = 0;
    std::memcpy(&written, bytes.data() + 12, sizeof(written));
    EXPECT_EQ(written, 2u);
    // the make-up of the one actor: "tmku", the count, the digest, 40 bytes; then "tzen"
    const size_t makeUp = bytes.size() - 4 - 16 - 40;
    EXPECT_EQ(std::string(bytes.begin() + ptrdiff_t(makeUp), bytes.begin() + ptrdiff_t(makeUp) + 4), "tmku");
    const auto at = bytes.begin() + ptrdiff_t(makeUp);
    if (version == 1) bytes.erase(at + 8, at + 16);
    if (version == 0) bytes.erase(at, bytes.end() - 4);
    std::memcpy(bytes.data() + 12, &version, sizeof(version));
    const uint64_t dataSize = bytes.size() - 24;
    std::memcpy(bytes.data() + 16, &dataSize, sizeof(dataSize));
    return bytes;
}

// Blobs of every format version this library wrote restore; version 1 and 2 compare the actors'
// make-up (version 0 carries none); a blob of a later version is refused, naming both versions,
// and changes nothing.
TEST(TavikHandleRefusals, BlobsOfEachFormatVersionRestoreAndALaterOneIsRefused) {
    World world;
    for (int i = 0; i < 5; ++i) world.scene->Step(0.01);
    Error error;
    DynamicArray<uint8_t> blob;
    world.scene->CaptureStateToBytes(blob, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    OtherWorld big(1.0f);
    const float expected = HeightAfter(world, nullptr, 3);
    struct Version {
        uint32_t version;
        const char* refusal;       // of the world's own scene, empty when it restores
        const char* bigRefusal;    // of a scene whose box is 1 m
    };
    const Version versions[] = {
        {0, "", ""},
        {1, "", "has another shape (bounds 1 x 1 x 1 m) than the one captured (bounds 0.2 x 0.2 x 0.2 m)."},
        {2, "", "has another shape (bounds 1 x 1 x 1 m) than the one captured (bounds 0.2 x 0.2 x 0.2 m)."},
        {3, "Unable to restore state because the capture data is of format version 3; this library reads versions 0 "
            "to 2.",
         "Unable to restore state because the capture data is of format version 3"},
    };
    for (const Version& v : versions) {
        SCOPED_TRACE(v.version);
        const std::vector<uint8_t> bytes = InFormat(blob, v.version);
        const float before = world.box->GetRootTransform().translation[1];
        Error restore;
        world.scene->RestoreStateFromBytes(Span<const uint8_t>(bytes.data(), bytes.size()), restore);
        EXPECT_EQ(restore.IsOK() ? std::string() : std::string(restore.message), v.refusal);
        if (restore.IsOK())
            EXPECT_EQ(HeightAfter(world, nullptr, 3), expected);
        else
            EXPECT_EQ(world.box->GetRootTransform().translation[1], before);
        Error other;
        big.scene->RestoreStateFromBytes(Span<const uint8_t>(bytes.data(), bytes.size()), other);
        const std::string otherMessage = other.IsOK() ? std::string() : std::string(other.message);
        EXPECT_NE(otherMessage.find(v.bigRefusal), std::string::npos) << otherMessage;
        EXPECT_EQ(other.IsOK(), v.bigRefusal[0] == '\0');
    }
}

// Scenes made and destroyed beside a live one take ids that no scene had, and every handle holds
// its scene's whole id (it held the low 16 bits of it in a state handle, so the 65,537th scene
// gave the first one's handles): two live scenes never give the same handle, and a handle of one
// is refused by the other.
TEST(TavikHandleRefusals, HandlesOfScenesMadeLaterNeverRepeat) {
    World world;
    Error error;
    const StateHandle early = world.scene->CaptureState(error);
    const CallbackHandle earlyCallback = world.scene->RegisterPostStepCallback("early", [](const StepInfo&) {}, 0);
    std::set<uint64_t> ids = {world.scene->GetHandle().value};
    for (int i = 0; i < 300; ++i) {
        Scene* passing = world.context->CreateScene("passing");
        ASSERT_NE(passing, nullptr);
        EXPECT_TRUE(ids.insert(passing->GetHandle().value).second);
        world.context->DestroyScene(passing);
    }
    Scene* late = SceneWithBox(world, 0.2f);
    const StateHandle lateState = late->CaptureState(error);
    const CallbackHandle lateCallback = late->RegisterPostStepCallback("late", [](const StepInfo&) {}, 0);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_NE(lateState, early);
    EXPECT_NE(lateCallback, earlyCallback);
    for (const uint64_t value : {lateState, lateCallback.value}) EXPECT_EQ(value >> 32, late->GetHandle().value);
    Actor* lateBox = nullptr;
    late->ForEachActor([&lateBox](Actor* actor) { lateBox = actor; });
    EXPECT_NE(lateBox->GetHandle(), world.box->GetHandle());

    test::AppLog log;
    Error refused;
    late->RestoreState(early, false, refused);
    EXPECT_TRUE(test::Contains(refused.message, "Invalid state handle: the StateHandle (")) << refused.message;
    late->CancelCallback(earlyCallback);
    EXPECT_EQ(late->GetActor(world.box->GetHandle()), nullptr);
    EXPECT_EQ(log.Texts(LogChannel::Warning).size(), 2u);
    world.scene->RestoreState(early, false, error);
    EXPECT_TRUE(error.IsOK()) << error.message;
}

// An actor made and destroyed over and over takes handles that no actor of the scene had, also
// once its entity's versions are spent.
TEST(TavikHandleRefusals, AnActorMadeAgainAndAgainNeverTakesAnEarlierHandle) {
    World world;
    const ActorHandle first = world.box->GetHandle();
    std::set<uint64_t> handles = {first.value};
    Error error;
    const RigidActorParams params = World::BoxParams(*world.context, 0.2f, error);
    Actor* box = world.box;
    for (int i = 0; i < 4200; ++i) {
        world.scene->DestroyActor(box->GetHandle());
        box = world.scene->CreateRigidActor(params, error);
        ASSERT_NE(box, nullptr) << error.message;
        ASSERT_TRUE(handles.insert(box->GetHandle().value).second) << "repeated at " << i;
    }
    EXPECT_EQ(world.scene->GetActor(first), nullptr);
    EXPECT_EQ(world.scene->GetNumActors(), 1);
}

}  // namespace
}  // namespace tavik::tavik_handle_refusals_test
