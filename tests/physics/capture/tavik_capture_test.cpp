// Scene-state capture blobs: their layout, restore after further steps (bit for bit with an
// uninterrupted run), refusals that leave the scene as it was, partial restores, callbacks and
// the equality test.
#include <capture/tavik_capture.h>
#include <ecs/tavik_ecs_register_component.h>
#include <ecs/tavik_ecs_registry.h>
#include <world/tavik_common_components.h>
#include <scene/tavik_context.h>
#include <scene/tavik_scene.h>

#include <tavik/actor.h>
#include <tavik/scene.h>
#include <tavik_core/articulated_body/body_state.h>
#include <tavik_core/solvers/differentiable_components.h>
#include <tavik_core/utils/state_attributes.h>

#include <support/closed_meshes.h>
#include <support/context_fixtures.h>

#include <typlex/byte_plan.h>
#include <typlex/city_hash.h>
#include <typlex/stream.h>
#include <typlex/type_info.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik {
namespace capture_test {

using Bytes = std::vector<uint8_t>;

template <typename T>
T At(const Bytes& b, size_t offset) {
    T value;
    std::memcpy(&value, b.data() + offset, sizeof(T));
    return value;
}

uint64_t NameHash(const char* name) { return Typlex::CityHash64(name, std::strlen(name)); }

class CaptureTest : public test::SceneFixture {
protected:
    entt::registry& Registry() { return scene->GetRegistry(); }
    Actor* Cube(NdArray<float, 3> at) {
        RigidActorParams params;
        params.shape = test::Register(*static_cast<ContextImpl*>(context),
                                      test::MeshShape(*test::BoxSurface({0.5f, 0.5f, 0.5f})));
        params.colliderType = ColliderType::Mesh;
        params.worldFromLocal.translation = at;
        Error error;
        Actor* actor = scene->CreateRigidActor(params, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        Error velocity;
        actor->SetVelocity({1, 0, 0}, {0.5f, 2, -1}, velocity);
        EXPECT_TRUE(velocity.IsOK()) << velocity.message;
        return actor;
    }
    Bytes Capture() {
        DynamicArray<uint8_t> out;
        Error error;
        capture::CaptureState(Registry(), out, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return Bytes(out.begin(), out.end());
    }
    std::string Restore(const Bytes& blob) {
        Error error;
        capture::RestoreState(Registry(), Span<const uint8_t>(blob.data(), blob.size()), error);
        return error.IsOK() ? "" : error.message;
    }
    void Steps(int n) {
        for (int i = 0; i < n; ++i) scene->Step(0.01);
    }
};

TEST_F(CaptureTest, ActorlessSceneHoldsTheStepCounterAndTime) {
    Steps(3);
    const Bytes blob = Capture();
    ASSERT_EQ(blob.size(), 124u);
    EXPECT_EQ(std::string(blob.begin(), blob.begin() + 4), "tcap");
    EXPECT_EQ(At<uint16_t>(blob, 4), 2);
    EXPECT_EQ(At<uint16_t>(blob, 6), 0);
    EXPECT_EQ(At<uint32_t>(blob, 8), 0u);
    EXPECT_EQ(At<uint32_t>(blob, 12), 2u);  // the format version
    EXPECT_EQ(At<uint64_t>(blob, 16), 100u);

    EXPECT_EQ(At<uint64_t>(blob, 24), NameHash("tavik::CSceneStepCounter"));
    EXPECT_EQ(At<uint64_t>(blob, 32), 0u);
    EXPECT_EQ(At<uint32_t>(blob, 40), 8u);
    EXPECT_EQ(At<uint32_t>(blob, 44), 0u);
    EXPECT_EQ(At<uint64_t>(blob, 48), 3u);

    EXPECT_EQ(At<uint64_t>(blob, 56), NameHash("tavik::CSceneTime"));
    EXPECT_EQ(At<uint32_t>(blob, 72), 24u);
    const auto& time = *Registry().ctx().find<CSceneTime>();
    EXPECT_EQ(At<double>(blob, 80), time._deltaSeconds);
    EXPECT_EQ(At<double>(blob, 88), time._deltaSecondsPrev);
    EXPECT_EQ(At<double>(blob, 96), time._totalSeconds);
    // the make-up of no actor: its tag, a count and a digest of 0
    EXPECT_EQ(std::string(blob.begin() + 104, blob.begin() + 108), "tmku");
    EXPECT_EQ(At<uint32_t>(blob, 108), 0u);
    EXPECT_EQ(At<uint64_t>(blob, 112), 0u);
    EXPECT_EQ(std::string(blob.begin() + 120, blob.end()), "tzen");

    Steps(2);
    EXPECT_EQ(Restore(blob), "");
    EXPECT_EQ(Registry().ctx().find<CSceneStepCounter>()->value, 3u);
    EXPECT_EQ(Capture(), blob);
}

TEST_F(CaptureTest, CaptureRestoreContinueEqualsAnUninterruptedRun) {
    Cube({0, 10, 0});
    Cube({3, 10, 0});
    Steps(2);
    const Bytes start = Capture();
    Steps(5);
    const Bytes uninterrupted = Capture();
    ASSERT_NE(start, uninterrupted);

    ASSERT_EQ(Restore(start), "");
    EXPECT_EQ(Capture(), start);
    Steps(5);
    EXPECT_EQ(Capture(), uninterrupted);
    EXPECT_TRUE(capture::IsEqualState(Registry(), uninterrupted, Capture()));
    EXPECT_FALSE(capture::IsEqualState(Registry(), uninterrupted, start));
}

// Every record holds its values as the reflection writes them one by one: plain-copyable ones as
// their bytes with the padding zeroed, the others in their byte form.
TEST_F(CaptureTest, RecordsHoldTheReflectedByteFormOfTheirValues) {
    Actor* first = Cube({0, 10, 0});
    Cube({3, 10, 0});
    Steps(2);
    auto& forces = Registry().get<CExternalForces>(entt::entity(uint32_t(first->GetHandle().value)));
    forces.dofs = {1, 4};
    forces.forces = {2.5f, -1.0f};
    const Bytes blob = Capture();
    const uint64_t numCtx = At<uint16_t>(blob, 4);
    const uint64_t numRecords = numCtx + At<uint16_t>(blob, 6);
    size_t at = 24;
    int notPlain = 0;
    for (uint64_t r = 0; r < numRecords; ++r) {
        const uint64_t typeId = At<uint64_t>(blob, at);
        const uint32_t dataSize = At<uint32_t>(blob, at + 16);
        const ecs::ComponentTypeInfo* info = ecs::TryGetComponentTypeInfo(Registry(), Typlex::TypeId{typeId});
        ASSERT_NE(info, nullptr);
        const Typlex::TypeInfo& type = *info->reflectionInfo;
        SCOPED_TRACE(type.nameWithNamespace);
        std::vector<const void*> values;
        if (r < numCtx) {
            values.push_back(info->tryCtx(Registry()));
        } else {
            auto& storage = info->getStorage(Registry());
            void* pages = info->getPackedData(storage);
            for (size_t i = 0; i < storage.size(); ++i)
                values.push_back(static_cast<char*>(static_cast<void**>(pages)[i / 1024]) + (i % 1024) * type.sizeInBytes);
        }
        Typlex::VecStreamWriter expected;
        for (const void* value : values) {
            if (type.IsMemCopySafe())
                ASSERT_TRUE(Typlex::WriteRawBlock(expected, type, value, 1));
            else
                ASSERT_TRUE(type.SerializeToBytesInner(value, expected));
        }
        notPlain += !type.IsMemCopySafe();
        const auto bytes = expected.GetBytes();
        ASSERT_EQ(bytes.size(), dataSize);
        EXPECT_EQ(std::memcmp(bytes.data(), blob.data() + at + 24, dataSize), 0);
        at += 24 + dataSize;
    }
    // the two actors' make-up: its tag, their count, the digest of their entries and 40 bytes for
    // each
    ASSERT_EQ(At<uint32_t>(blob, 12), 2u);
    EXPECT_EQ(std::string(blob.begin() + at, blob.begin() + at + 4), "tmku");
    EXPECT_EQ(At<uint32_t>(blob, at + 4), 2u);
    EXPECT_EQ(At<uint64_t>(blob, at + 8),
              Typlex::CityHash64(reinterpret_cast<const char*>(blob.data() + at + 16), 2 * 40));
    at += 16 + 2 * 40;
    EXPECT_EQ(std::string(blob.begin() + at, blob.end()), "tzen");
    EXPECT_GE(notPlain, 4);  // histories, velocities, convergence weights, external forces
}

// Arrays and vectors that changed size after the capture come back with the captured sizes and
// values; the step-start value and stages beside the history, which are not captured, stay as
// they were (the next step computes them anew).
TEST_F(CaptureTest, ResizedArraysComeBackAsCaptured) {
    const entt::entity cube = entt::entity(uint32_t(Cube({0, 10, 0})->GetHandle().value));
    Steps(2);
    auto& forces = Registry().get<CExternalForces>(cube);
    forces.dofs = {0, 2, 5};
    forces.forces = {1.0f, 2.0f, 3.0f};
    const Bytes blob = Capture();
    const size_t historySize = Registry().get<CIntegrationRigidStates>(cube).prevSteps.size();
    ASSERT_GT(historySize, 0u);

    forces.dofs.clear();
    forces.forces = {9.0f};
    auto& history = Registry().get<CIntegrationRigidStates>(cube);
    history.prevSteps.clear();
    auto& step = Registry().get<CRigidPoseStep>(cube);
    step.stages.emplace_back();
    const size_t numStages = step.stages.size();
    step.stepStart.value.translation = {7, 7, 7};
    Registry().get<CActorConvergenceWeights>(cube).values.Resize(2, 1);
    ASSERT_EQ(Restore(blob), "");
    EXPECT_EQ(Capture(), blob);
    EXPECT_EQ(forces.dofs, (std::vector<int>{0, 2, 5}));
    EXPECT_EQ(forces.forces, (std::vector<float>{1.0f, 2.0f, 3.0f}));
    EXPECT_EQ(history.prevSteps.size(), historySize);
    EXPECT_EQ(step.stages.size(), numStages);
    EXPECT_EQ(step.stepStart.value.translation, (NdArray<float, 3>{7, 7, 7}));
}

// Each record's hash is that of its own storage's entity list, also where most storages hold one
// list: a storage whose entities came back in another order gets a hash of its own, and a blob
// taken before is refused by a restore and by a capture's later restore alike.
TEST_F(CaptureTest, EachRecordHashesTheEntityListOfItsOwnStorage) {
    const entt::entity first = entt::entity(uint32_t(Cube({0, 10, 0})->GetHandle().value));
    Cube({3, 10, 0});
    Cube({6, 10, 0});
    Steps(1);
    const Bytes before = Capture();
    // out and in again: the storage holds the same entities, the first one now last
    Registry().remove<CExternalForces>(first);
    Registry().emplace<CExternalForces>(first);
    const Bytes after = Capture();

    const uint64_t numCtx = At<uint16_t>(after, 4);
    const uint64_t numRecords = numCtx + At<uint16_t>(after, 6);
    size_t at = 24;
    std::vector<uint64_t> hashes;
    for (uint64_t r = 0; r < numRecords; ++r) {
        const uint32_t dataSize = At<uint32_t>(after, at + 16);
        if (r >= numCtx) {
            const auto* info = ecs::TryGetComponentTypeInfo(Registry(), Typlex::TypeId{At<uint64_t>(after, at)});
            ASSERT_NE(info, nullptr);
            SCOPED_TRACE(info->reflectionInfo->nameWithNamespace);
            const auto& storage = info->getStorage(Registry());
            const uint64_t own = Typlex::CityHash64(reinterpret_cast<const char*>(storage.data()),
                                                    storage.size() * sizeof(entt::entity));
            EXPECT_EQ(At<uint64_t>(after, at + 8), own);
            hashes.push_back(own);
        }
        at += 24 + dataSize;
    }
    std::sort(hashes.begin(), hashes.end());
    EXPECT_GE(std::unique(hashes.begin(), hashes.end()) - hashes.begin(), 2);

    EXPECT_EQ(Restore(before), "Unable to restore state because the composition of the scene has changed.");
    EXPECT_EQ(Capture(), after);
    EXPECT_EQ(Restore(after), "");
    EXPECT_EQ(Capture(), after);
}

// Contact carries state from step to step (stage-start contacts, the island's kept solver
// objects): a cube sliding and spinning on a plane goes on from a restored capture as it would
// have gone on without one.
TEST_F(CaptureTest, ACubeOnAPlaneContinuesBitForBitAfterARestore) {
    Error error;
    RigidActorParams ground;
    ground.isStatic = true;
    ground.shape = context->CreatePlaneShape({0, 1, 0}, 0, error);
    scene->CreateRigidActor(ground, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    Cube({0, 0.52f, 0});
    Steps(5);
    const Bytes start = Capture();
    Steps(10);
    const Bytes uninterrupted = Capture();
    ASSERT_NE(start, uninterrupted);
    ASSERT_EQ(Restore(start), "");
    Steps(10);
    EXPECT_EQ(Capture(), uninterrupted);
}

// The names of a blob's records, in order.
std::vector<std::string> RecordNames(const entt::registry& registry, const Bytes& blob) {
    std::vector<std::string> names;
    size_t offset = 24;
    for (int r = 0; r < At<uint16_t>(blob, 4) + At<uint16_t>(blob, 6); ++r) {
        const ecs::ComponentTypeInfo* info =
            ecs::TryGetComponentTypeInfo(registry, Typlex::TypeId{At<uint64_t>(blob, offset)});
        names.push_back(info != nullptr ? info->name : "?");
        offset += 24 + At<uint32_t>(blob, offset + 16);
    }
    // the actors' make-up: its tag, their count, their digest and 40 bytes for each
    EXPECT_EQ(At<uint32_t>(blob, 12), 2u);
    offset += 16 + 40 * At<uint32_t>(blob, offset + 4);
    EXPECT_EQ(offset + 4, blob.size());
    return names;
}

TEST_F(CaptureTest, BoundingVolumesAreCapturedOnlyWithADeformableActor) {
    Cube({0, 0, 0});
    Steps(1);
    const auto bounds = [&] {
        std::vector<std::string> found;
        for (const std::string& name : RecordNames(Registry(), Capture()))
            if (name.find("BoundingVolume") != std::string::npos) found.push_back(name);
        return found;
    };
    EXPECT_TRUE(bounds().empty());
    // a deformable actor anywhere brings the current and previous bounds of every actor
    Registry().emplace<TagDeformableActor>(Registry().create());
    EXPECT_EQ(bounds(), (std::vector<std::string>{"tavik::CBoundingVolume<tavik::TimeStep::Current>",
                                                  "tavik::CBoundingVolume<tavik::TimeStep::Previous>"}));
}

struct Refusal {
    const char* name;
    void (*spoil)(Bytes&);
    const char* message;
};

TEST_F(CaptureTest, RefusedBlobsChangeNothing) {
    Cube({0, 10, 0});
    Steps(2);
    const Bytes good = Capture();
    Steps(3);
    const Bytes now = Capture();
    const std::vector<Refusal> refusals = {
        {"truncated", [](Bytes& b) { b.pop_back(); }, "End of stream"},
        {"first byte", [](Bytes& b) { b[0] = 'x'; }, "Invalid capture data header"},
        {"end tag", [](Bytes& b) { b.back() = 'x'; }, "Capture data is malformed. Expected footer tag at the end."},
        {"record count", [](Bytes& b) { b[6] += 1; }, "Unknown component type"},
        {"data size", [](Bytes& b) { b[16] += 4; }, "Capture data is malformed. Incorrect number of bytes processed."},
        {"unknown type", [](Bytes& b) { b[24] ^= 1; }, "Unknown component type"},
        {"record size", [](Bytes& b) { b[40] += 1; }, "Data size mismatch"},
        {"entity hash", [](Bytes& b) { b[24 + 32 + 24 + 24 + 8] ^= 1; },
         "Unable to restore state because the composition of the scene has changed."},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        Bytes spoiled = good;
        r.spoil(spoiled);
        EXPECT_EQ(Restore(spoiled), r.message);
        EXPECT_EQ(Capture(), now);
    }

}

// An actor made after the capture stays as it is, and the captured ones take their captured
// values; an actor destroyed since refuses the blob, which changes nothing.
TEST_F(CaptureTest, ActorsMadeSinceTheCaptureStayAsTheyAre) {
    Actor* first = Cube({0, 10, 0});
    Steps(2);
    const Bytes good = Capture();
    const NdArray<float, 3> captured = first->GetRootTransform().translation;
    Steps(3);
    Actor* made = Cube({5, 0, 0});
    Steps(1);
    const NdArray<float, 3> madeAt = made->GetRootTransform().translation;
    Error error;
    const NdArray<float, 3> madeVelocity = made->GetLinearVelocity(error);
    ASSERT_NE(first->GetRootTransform().translation, captured);
    EXPECT_EQ(Restore(good), "");
    EXPECT_EQ(first->GetRootTransform().translation, captured);
    EXPECT_EQ(made->GetRootTransform().translation, madeAt);
    EXPECT_EQ(made->GetLinearVelocity(error), madeVelocity);
    EXPECT_TRUE(error.IsOK()) << error.message;
    // the captured cube falls on from where it was, beside the new one
    Steps(2);
    EXPECT_LT(first->GetRootTransform().translation[1], captured[1]);

    Cube({-5, 0, 0});
    const Bytes withThird = Capture();
    scene->DestroyActor(made->GetHandle());
    const Bytes without = Capture();
    EXPECT_EQ(Restore(withThird), "Unable to restore state because the number of entities has changed.");
    EXPECT_EQ(Capture(), without);
}

// Where the header of the record of `type` starts in `blob`; 0 when it holds none.
size_t RecordOf(const Bytes& blob, const Typlex::TypeInfo& type) {
    size_t offset = 24;
    for (int r = 0; r < At<uint16_t>(blob, 4) + At<uint16_t>(blob, 6); ++r) {
        if (At<uint64_t>(blob, offset) == type.typeId) return offset;
        offset += 24 + At<uint32_t>(blob, offset + 16);
    }
    return 0;
}

// Faults late in a blob, past records whose values their size checks and that are written straight
// from the blob: in the values of the last record whose values have checks of their own (a bool, a
// history's count), in the last record's header, in the end tag and the blob's size. Each is
// refused with its message and nothing of the scene changes, the records before it included.
TEST_F(CaptureTest, LateFaultsLeaveTheRecordsBeforeThemUnchanged) {
    Cube({0, 10, 0});
    Cube({3, 10, 0});
    Steps(2);
    const Bytes good = Capture();
    Steps(1);
    const Bytes later = Capture();
    const Typlex::TypeInfo& velocity = *TyplexTypeTraits<CRigidVel<TimeStep::Current>>::GetTypeInfo();
    const Typlex::TypeInfo& history = *CIntegrationRigidStates::GetTypeInfo();
    const size_t velocities = RecordOf(good, velocity);
    const size_t histories = RecordOf(good, history);
    size_t last = 24;
    for (int r = 1; r < At<uint16_t>(good, 4) + At<uint16_t>(good, 6); ++r) last += 24 + At<uint32_t>(good, last + 16);
    ASSERT_NE(velocities, 0u);
    ASSERT_NE(histories, 0u);
    // the records that come first are written by a copy of their bytes, with no check of their own
    ASSERT_TRUE(velocity.ChecksRawCopies());
    size_t straight = 0;
    for (size_t at = 24; at < velocities; at += 24 + At<uint32_t>(good, at + 16)) {
        const auto* info = ecs::TryGetComponentTypeInfo(Registry(), Typlex::TypeId{At<uint64_t>(good, at)});
        ASSERT_NE(info, nullptr);
        straight += Typlex::BytePlan::Of(*info->reflectionInfo).UncheckedObjectBytes() != 0;
    }
    ASSERT_GT(straight, 0u);
    const auto lastFlag = [&](Bytes& b) {
        const size_t values = At<uint32_t>(b, velocities + 20);
        b[velocities + 24 + (values - 1) * velocity.sizeInBytes + offsetof(RigidBodyVel, isVSymDirty)] = 2;
    };
    const auto secondCount = [&](Bytes& b) {
        // the second body's history: its count past the first's values
        const uint64_t first = At<uint64_t>(b, histories + 24);
        const size_t at = histories + 24 + 8 + first * sizeof(TransformRTContainer);
        const uint64_t beyond = 4;
        std::memcpy(b.data() + at, &beyond, sizeof(beyond));
    };
    struct LateFault {
        const char* name;
        std::function<void(Bytes&)> spoil;
        const char* message;
    };
    const std::vector<LateFault> faults = {
        {"a velocity's flag", lastFlag, "Failed to deserialize component data"},
        {"a history beyond its room", secondCount, "Failed to deserialize component data"},
        {"last record's size", [&](Bytes& b) { b[last + 16] += 1; }, "Data size mismatch"},
        {"last record's entities", [&](Bytes& b) { b[last + 8] ^= 1; },
         "Unable to restore state because the composition of the scene has changed."},
        {"last record's entity count", [&](Bytes& b) { b[last + 20] += 1; },
         "Unable to restore state because the number of entities has changed."},
        {"end tag", [](Bytes& b) { b.back() = 'x'; }, "Capture data is malformed. Expected footer tag at the end."},
        {"blob size", [](Bytes& b) { b[16] -= 1; }, "Capture data is malformed. Incorrect number of bytes processed."},
    };
    for (const LateFault& fault : faults) {
        SCOPED_TRACE(fault.name);
        Bytes spoiled = good;
        fault.spoil(spoiled);
        EXPECT_EQ(Restore(spoiled), fault.message);
        EXPECT_EQ(Capture(), later);
    }
    EXPECT_EQ(Restore(good), "");
    EXPECT_EQ(Capture(), good);
}

TEST_F(CaptureTest, RawRecordsWithInvalidValuesAreRefused) {
    Cube({0, 10, 0});
    Steps(1);
    const Bytes good = Capture();
    const Bytes now = Capture();
    // The flag of the conservative step bounds is a bool: any byte other than 0 or 1 is no value.
    const Typlex::TypeInfo& bounds = *CConservativeStepBounds::GetTypeInfo();
    size_t offset = 24;
    size_t flagAt = 0;
    for (int r = 0; r < At<uint16_t>(good, 4) + At<uint16_t>(good, 6); ++r) {
        if (At<uint64_t>(good, offset) == bounds.typeId)
            flagAt = offset + 24 + offsetof(CConservativeStepBounds, needsNextStepRelaxation);
        offset += 24 + At<uint32_t>(good, offset + 16);
    }
    ASSERT_NE(flagAt, 0u);
    Bytes spoiled = good;
    spoiled[flagAt] = 2;
    if (!bounds.ChecksRawCopies()) GTEST_SKIP() << "the reflection takes every byte of this record";
    EXPECT_EQ(Restore(spoiled), "Failed to deserialize component data");
    EXPECT_EQ(Capture(), now);
}

TEST_F(CaptureTest, BytesAroundTheBlobStayOutOfIt) {
    Steps(1);
    DynamicArray<uint8_t> out;
    out.resize(10, uint8_t{9});
    Error error;
    capture::CaptureState(Registry(), out, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    Bytes blob(out.begin() + 10, out.end());
    EXPECT_EQ(blob, Capture());
    Steps(1);
    blob.push_back(0xff);
    EXPECT_EQ(Restore(blob), "");
    EXPECT_EQ(Registry().ctx().find<CSceneStepCounter>()->value, 1u);
}

TEST_F(CaptureTest, PartialRestoreSkipsTheExcludedKind) {
    Cube({0, 10, 0});
    Steps(1);
    const Bytes blob = Capture();
    Steps(2);
    const Bytes later = Capture();
    const Typlex::TypeId components = attribute::CaptureState::GetTypeInfo()->typeId;
    Error error;
    capture::RestorePartialState(Registry(), blob, Span<const Typlex::TypeId>(&components, 1), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_EQ(Registry().ctx().find<CSceneStepCounter>()->value, 1u);
    const Bytes mixed = Capture();
    EXPECT_EQ(Bytes(mixed.begin() + 104, mixed.end()), Bytes(later.begin() + 104, later.end()));
}

TEST_F(CaptureTest, CallbacksRunAfterSuccessfulRestoresOnly) {
    const Bytes blob = Capture();
    std::vector<int> calls;
    capture::details::RegisterPostRestoreCallback(Registry(), [&](entt::registry&) { calls.push_back(1); });
    capture::details::RegisterPostRestoreCallback(Registry(), [&](entt::registry&) { calls.push_back(2); });
    Bytes bad = blob;
    bad[0] = 0;
    EXPECT_NE(Restore(bad), "");
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(Restore(blob), "");
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
}

TEST_F(CaptureTest, EqualityLooksAtValuesNotPadding) {
    Cube({0, 0, 0});
    Steps(1);
    const Bytes a = Capture();
    Bytes longer = a;
    longer.push_back(0);
    EXPECT_FALSE(capture::IsEqualState(Registry(), a, longer));
    EXPECT_TRUE(capture::IsEqualState(Registry(), a, a));

    // The step counter differs in its value bytes.
    Bytes counted = a;
    counted[48] += 1;
    EXPECT_FALSE(capture::IsEqualState(Registry(), a, counted));
}

// a diverged value has no JSON form: compared by its bytes, never thrown across the comparison
TEST_F(CaptureTest, EqualityOfValuesWithoutJsonForm) {
    Actor* cube = Cube({0, 0, 0});
    Steps(1);
    const entt::entity e = entt::entity(uint32_t(cube->GetHandle().value));
    Registry().get<CIntegrationRigidStates>(e).prevSteps[0].value.translation[0] = NAN;
    const Bytes a = Capture();
    Registry().get<CRootTransform>(e).worldFromLocalStageStart.translation[2] += 1;
    const Bytes b = Capture();
    EXPECT_FALSE(capture::IsEqualState(Registry(), a, b));
    EXPECT_TRUE(capture::IsEqualState(Registry(), a, a));
}

TEST_F(CaptureTest, SceneKeepsStatesUnderHandles) {
    Cube({0, 10, 0});
    Steps(1);
    Error error;
    const StateHandle first = scene->CaptureState(error);
    const StateHandle same = scene->CaptureState(error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_EQ(first, (scene->GetHandle().value << 32) | 1u);
    EXPECT_EQ(same, first + 1);
    EXPECT_TRUE(scene->IsEqualState(first, same));
    Steps(2);
    const StateHandle later = scene->CaptureState(error);
    EXPECT_FALSE(scene->IsEqualState(first, later));
    EXPECT_FALSE(scene->IsEqualState(first, 0));

    scene->RestoreState(first, true, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_EQ(Registry().ctx().find<CSceneStepCounter>()->value, 1u);
    Error released;
    scene->RestoreState(first, false, released);
    EXPECT_STREQ(released.message, "Invalid state handle");

    // A state taken after a release reuses the released storage and gets the next number.
    const StateHandle next = scene->CaptureState(error);
    EXPECT_EQ(next & 0xffff, 4u);
    EXPECT_TRUE(scene->IsEqualState(next, same));

    DynamicArray<uint8_t> bytes;
    scene->CaptureStateToBytes(bytes, error);
    Steps(1);
    scene->RestoreStateFromBytes(Span<const uint8_t>(bytes.data(), bytes.size()), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_EQ(Registry().ctx().find<CSceneStepCounter>()->value, 1u);

    scene->ReleaseAllStates();
    EXPECT_FALSE(scene->IsEqualState(same, same));
    scene->ReleaseState(same);
}

// A pair restore ends on the first state, but for the adjoints, which neither state overwrites.
TEST_F(CaptureTest, StatePairRestoreLeavesTheAdjoints) {
    const entt::entity cube = entt::entity(uint32_t(Cube({0, 10, 0})->GetHandle().value));
    CDiffStateGrad& grad = Registry().emplace<CDiffStateGrad>(cube);
    const auto gradient = [&](float value) {
        grad.value.Resize(1, 1);
        grad.value.data()[0] = value;
    };
    gradient(1);
    Steps(1);
    Error error;
    const StateHandle first = scene->CaptureState(error);
    const Bytes firstBytes = Capture();
    Steps(2);
    gradient(2);
    const StateHandle second = scene->CaptureState(error);
    Steps(1);
    gradient(3);
    scene->RestoreStatePair(first, second, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_EQ(grad.value.data()[0], 3);
    gradient(1);
    EXPECT_EQ(Capture(), firstBytes);
    scene->RestoreStatePair(first, 12345, error);
    EXPECT_STREQ(error.message, "Invalid state handle");
}

TEST_F(CaptureTest, StatesMoveBetweenScenesOfTheSameMakeUp) {
    Scene* twin = context->CreateScene("twin");
    Cube({0, 10, 0});
    RigidActorParams params;
    params.shape = test::Register(*static_cast<ContextImpl*>(context),
                                  test::MeshShape(*test::BoxSurface({0.5f, 0.5f, 0.5f})));
    params.colliderType = ColliderType::Mesh;
    Error error;
    Actor* other = twin->CreateRigidActor(params, error);
    other->SetVelocity({1, 0, 0}, {0.5f, 2, -1}, error);
    Steps(3);
    const StateHandle handle = scene->CaptureState(error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    experimental::RestoreStateFromScene(twin, scene, handle, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    DynamicArray<uint8_t> twinBytes;
    twin->CaptureStateToBytes(twinBytes, error);
    EXPECT_EQ(Bytes(twinBytes.begin(), twinBytes.end()), Capture());

    const struct {
        Scene* destination;
        const Scene* source;
        StateHandle handle;
        const char* message;
    } refusals[] = {
        {nullptr, scene, handle, "Invalid scene"},
        {twin, nullptr, handle, "Invalid scene"},
        {scene, twin, handle, "Invalid state handle"},
    };
    for (const auto& r : refusals) {
        Error refused;
        experimental::RestoreStateFromScene(r.destination, r.source, r.handle, refused);
        EXPECT_TRUE(std::string_view(refused.message).starts_with(r.message)) << refused.message;
    }
}

TEST_F(CaptureTest, ScenesWithReducedOrderActorsAreNotCaptured) {
    Registry().emplace<TagRomActor>(Registry().create());
    Error error;
    EXPECT_EQ(scene->CaptureState(error), 0u);
    EXPECT_STREQ(error.message, "State capture is not supported for scenes with ROM actors.");
    DynamicArray<uint8_t> bytes;
    Error toBytes;
    scene->CaptureStateToBytes(bytes, toBytes);
    EXPECT_STREQ(toBytes.message, "State capture is not supported for scenes with ROM actors.");
    EXPECT_EQ(bytes.size(), 0u);
}

}  // namespace capture_test
}  // namespace tavik

namespace tavik {
namespace capture_test {

// Every byte of a blob flipped in turn, restored over a later state: the restore refuses it with
// the scene unchanged, or takes it and the scene captures to a state equal to the flipped blob. A
// flip may only go unseen in the headers' words that no restore reads (the reserved word, the entity
// hash and count of a context record), never in a value.
TEST_F(CaptureTest, EveryFlippedByteIsRefusedOrRestoredAsWritten) {
    Cube({0, 10, 0});
    Cube({3, 10, 0});
    Steps(2);
    const Bytes good = Capture();
    std::vector<bool> inHeader(good.size(), false);
    std::fill_n(inHeader.begin(), 24, true);
    for (size_t at = 24; at + 24 <= good.size() - 4; at += 24 + At<uint32_t>(good, at + 16))
        std::fill_n(inHeader.begin() + at, 24, true);
    int refused = 0;
    for (size_t i = 0; i < good.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(Restore(good), "");
        Steps(1);
        const Bytes later = Capture();
        Bytes flipped = good;
        flipped[i] ^= 0xFF;
        if (!Restore(flipped).empty()) {
            ++refused;
            EXPECT_EQ(Capture(), later);
            continue;
        }
        const Bytes back = Capture();
        EXPECT_TRUE(capture::IsEqualState(Registry(), back, flipped) || (inHeader[i] && back == good));
    }
    // the headers and the value checks refuse some flips, the values take the others
    EXPECT_GT(refused, 0);
    EXPECT_LT(refused, int(good.size()));
}

}  // namespace capture_test
}  // namespace tavik
