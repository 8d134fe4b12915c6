// Capture and restore of a scene stepped by worker threads: a pile of boxes resting on a plane
// and on each other goes on from a restored capture bit for bit as it would have without one; a
// capture and a restore that run over the workers give and take what they do on one thread.
#include <capture/tavik_capture.h>
#include <ecs/tavik_ecs_registry.h>
#include <scene/tavik_context.h>
#include <scene/tavik_scene.h>
#include <world/tavik_common_components.h>

#include <tavik/actor.h>
#include <tavik/articulated_actor_params.h>
#include <tavik/scene.h>
#include <tavik_core/articulated_body/body_state.h>
#include <tavik_core/utils/task_scheduler.h>

#include "physics/soft/soft_fixtures.h"

#include <support/closed_meshes.h>
#include <support/context_fixtures.h>

#include <typlex/city_hash.h>
#include <typlex/type_info.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace tavik {
namespace capture_threads_test {

using Bytes = std::vector<uint8_t>;

// A scene stepped, captured and restored with three workers.
class ThreadedSceneTest : public test::SceneFixture {
protected:
    ThreadedSceneTest() : SceneFixture(3) {}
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

class BoxPileTest : public ThreadedSceneTest {
protected:
    // Two columns of three boxes under `rule`, the upper ones shifted so that they touch two below:
    // stepped 10 steps, captured, stepped 10 more; restored to the capture, the next 10 steps end
    // on the same bytes, and so do they once more after a restore from later on (the solves before
    // a restore must not steer the steps after it).
    void ContinuesBitForBit(ActorBoundaryElementType rule) {
        Error error;
        RigidActorParams ground;
        ground.isStatic = true;
        ground.shape = context->CreatePlaneShape({0, 1, 0}, 0, error);
        scene->CreateRigidActor(ground, error);
        const ShapeHandle box = test::Register(*static_cast<ContextImpl*>(context),
                                               test::MeshShape(*test::BoxSurface({0.5f, 0.5f, 0.5f})));
        for (int level = 0; level < 3; ++level)
            for (int column = 0; column < 2; ++column) {
                RigidActorParams params;
                params.shape = box;
                params.colliderType = ColliderType::Mesh;
                params.density = 1000.0f;
                params.boundaryElementType = rule;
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
        Steps(7);
        for (int pass = 0; pass < 2; ++pass) {
            Error restore;
            capture::RestoreState(scene->GetRegistry(), Span<const uint8_t>(start.data(), start.size()), restore);
            ASSERT_TRUE(restore.IsOK()) << restore.message;
            Steps(10);
            EXPECT_EQ(Capture(), uninterrupted) << "pass " << pass;
            Steps(3);
        }
    }
};

TEST_F(BoxPileTest, ContinuesBitForBitAfterARestore) { ContinuesBitForBit(ActorBoundaryElementType::P1Q1); }

// Under the default rule too: no step depends on the solves before it, which the capture does not hold.
TEST_F(BoxPileTest, ContinuesBitForBitAfterARestoreUnderTheDefaultRule) {
    ContinuesBitForBit(ActorBoundaryElementType::Default);
}

// More bodies than a page of a storage holds, bodies whose external forces differ in count (blocks
// of other layouts), a soft cube and a pendulum (types that have no byte plan).
class MixedSceneTest : public ThreadedSceneTest {
protected:
    static constexpr int kBodies = 1030;

    void Populate() {
        Error error;
        test::AddGroundPlane(*context, *scene);
        const ShapeHandle box = test::Register(*static_cast<ContextImpl*>(context),
                                               test::MeshShape(*test::BoxSurface({0.2f, 0.2f, 0.2f})));
        for (int i = 0; i < kBodies; ++i) {
            RigidActorParams params;
            params.shape = box;
            params.worldFromLocal.translation = {float(i % 40) * 0.6f, 0.5f + 0.6f * float(i / 40), 0};
            bodies.push_back(scene->CreateRigidActor(params, error));
        }
        SoftActorParams soft;
        soft.shape = test::Register(*static_cast<ContextImpl*>(context), test::CubeShape(2));
        soft.worldFromLocal.translation = {-3, 1, 0};
        scene->CreateSoftActor(soft, error);
        ArticulatedActorParams pendulum;
        for (int link = 0; link < 2; ++link) {
            ArticulatedLinkParams linkParams;
            linkParams.parentLink = link - 1;
            linkParams.parentJointFromLink.translation = {0, -1, 0};
            linkParams.shape = box;
            ArticulatedJointParams joint;
            joint.type = ArticulatedJointType::Revolute;
            joint.axis = {0, 0, 1};
            pendulum.links.emplace_back(linkParams);
            pendulum.joints.emplace_back(joint);
        }
        pendulum.worldFromRoot.translation = {-6, 4, 0};
        scene->CreateArticulatedActor(pendulum, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
    }
    // Forces on one to three degrees of freedom of every seventh body.
    void PushSome() {
        for (int i = 0; i < kBodies; i += 7) {
            const std::vector<int32_t> dofs = {0, 1, 2};
            const std::vector<float> forces = {1.0f, float(i), -2.0f};
            const size_t n = size_t(i % 3 + 1);
            Error error;
            bodies[size_t(i)]->SetExternalForcesOnDofs(Span<const int32_t>(dofs.data(), n),
                                                       Span<const float>(forces.data(), n), error);
            ASSERT_TRUE(error.IsOK()) << error.message;
        }
    }
    static void OneThread(bool on) { TaskScheduler::TryGet()->SetGlobalSingleThreadedMode(on); }
    // The error message of a restore of `blob`, empty when it was taken.
    std::string Restore(const Bytes& blob) {
        Error error;
        capture::RestoreState(scene->GetRegistry(), Span<const uint8_t>(blob.data(), blob.size()), error);
        return error.IsOK() ? std::string() : std::string(error.message);
    }
    // A restore of `changed` over `later` on one thread, and one over the workers: the same message
    // and the same state after. The message on one thread.
    std::string ExpectRestoredAlike(const Bytes& changed, const Bytes& later) {
        EXPECT_EQ(Restore(later), "");
        OneThread(true);
        const std::string oneThread = Restore(changed);
        const Bytes stateOneThread = Capture();
        OneThread(false);
        EXPECT_EQ(Restore(later), "");
        EXPECT_EQ(Restore(changed), oneThread);
        EXPECT_EQ(Capture(), stateOneThread);
        return oneThread;
    }

    std::vector<Actor*> bodies;
};

// Offsets of the component records in a blob: where each header starts.
std::vector<size_t> ComponentRecords(const Bytes& blob) {
    uint16_t numCtx = 0;
    uint16_t numComponents = 0;
    std::memcpy(&numCtx, blob.data() + 4, 2);
    std::memcpy(&numComponents, blob.data() + 6, 2);
    std::vector<size_t> at;
    size_t offset = 24;
    for (int r = 0; r < numCtx + numComponents; ++r) {
        if (r >= numCtx) at.push_back(offset);
        uint32_t dataSize = 0;
        std::memcpy(&dataSize, blob.data() + offset + 16, 4);
        offset += 24 + dataSize;
    }
    return at;
}

TEST_F(MixedSceneTest, OverTheWorkersTheBlobIsTheOneOfOneThread) {
    Populate();
    Steps(3);
    PushSome();
    const Bytes overWorkers = Capture();
    OneThread(true);
    const Bytes onOneThread = Capture();
    OneThread(false);
    EXPECT_EQ(overWorkers, onOneThread);
    Steps(3);
    ASSERT_NE(Capture(), onOneThread);
    EXPECT_EQ(Restore(onOneThread), "");
    EXPECT_EQ(Capture(), onOneThread);
}

// Values of one size but on the last page, where the forces of one body make the record's values
// unequal past its first page: the same blob as on one thread, and it restores over the workers.
TEST_F(MixedSceneTest, OverTheWorkersUnequalValuesOnALaterPageGiveTheBlobOfOneThread) {
    Populate();
    Steps(2);
    const std::vector<int32_t> dofs = {0, 2};
    const std::vector<float> forces = {1.5f, -3.0f};
    Error error;
    bodies.back()->SetExternalForcesOnDofs(Span<const int32_t>(dofs.data(), 2), Span<const float>(forces.data(), 2),
                                           error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const Bytes overWorkers = Capture();
    OneThread(true);
    const Bytes onOneThread = Capture();
    OneThread(false);
    EXPECT_EQ(overWorkers, onOneThread);
    Steps(2);
    EXPECT_EQ(Restore(onOneThread), "");
    EXPECT_EQ(Capture(), onOneThread);
}

// A storage that held the entity list of the first captured storage, then the same entities in
// another order: the list is as long, so only its entities tell it apart. Over the workers as on one
// thread, a restore of the blob from before is refused and changes nothing.
TEST_F(MixedSceneTest, OverTheWorkersAReorderedEntityListIsRefused) {
    Populate();
    Steps(2);
    const Bytes blob = Capture();
    entt::registry& registry = scene->GetRegistry();
    uint64_t firstType = 0;
    std::memcpy(&firstType, blob.data() + ComponentRecords(blob).front(), sizeof(firstType));
    const ecs::ComponentTypeInfo* first = ecs::TryGetComponentTypeInfo(registry, Typlex::TypeId{firstType});
    ASSERT_NE(first, nullptr);
    const auto& firstStorage = first->getStorage(registry);
    const auto& storage = registry.storage<CConvergenceStatus>();
    ASSERT_NE(static_cast<const void*>(&firstStorage), static_cast<const void*>(&storage));
    ASSERT_EQ(firstStorage.size(), storage.size());
    ASSERT_EQ(std::memcmp(firstStorage.data(), storage.data(), storage.size() * sizeof(entt::entity)), 0);
    // out and back in: the last entity takes its place and it goes last
    const entt::entity moved = storage.data()[0];
    registry.erase<CConvergenceStatus>(moved);
    registry.emplace<CConvergenceStatus>(moved);
    const Bytes reordered = Capture();
    ASSERT_NE(reordered, blob);
    for (const bool oneThread : {true, false}) {
        SCOPED_TRACE(oneThread ? "one thread" : "over the workers");
        OneThread(oneThread);
        EXPECT_EQ(Restore(blob), "Unable to restore state because the composition of the scene has changed.");
        EXPECT_EQ(Capture(), reordered);
    }
    OneThread(false);
}

// A capture or restore keeps each storage's list hash while the list stays as it was: every change
// that keeps a storage's size (its entities in another order, another entity in a place, an entity
// made again under a new version, the storage cleared and refilled backwards) still refuses a blob
// taken before the change, and the next capture hashes each record's list afresh, on one thread
// and over the workers alike.
TEST_F(MixedSceneTest, EveryChangeOfAnEntityListIsSeenAfterItsHashWasKept) {
    Populate();
    Steps(2);
    entt::registry& registry = scene->GetRegistry();
    auto& storage = registry.storage<CConvergenceStatus>();
    const auto listAt = [&](size_t i) { return storage.data()[i]; };
    const auto entities = [&] { return std::vector<entt::entity>(storage.data(), storage.data() + storage.size()); };
    entt::entity alone = entt::null;
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"out and in again",
         [&] {
             const entt::entity moved = listAt(0);
             registry.erase<CConvergenceStatus>(moved);
             registry.emplace<CConvergenceStatus>(moved);
         }},
        {"another entity in a place",
         [&] {
             registry.erase<CConvergenceStatus>(listAt(5));
             alone = registry.create();
             registry.emplace<CConvergenceStatus>(alone);
         }},
        {"made again under a new version",
         [&] {
             registry.destroy(alone);
             const entt::entity again = registry.create();
             ASSERT_EQ(entt::to_entity(again), entt::to_entity(alone));
             ASSERT_NE(again, alone);
             registry.emplace<CConvergenceStatus>(again);
             alone = again;
         }},
        {"cleared and refilled backwards",
         [&] {
             const std::vector<entt::entity> before = entities();
             registry.clear<CConvergenceStatus>();
             for (size_t i = before.size(); i-- > 0;) registry.emplace<CConvergenceStatus>(before[i]);
         }},
    };
    for (const bool oneThread : {true, false})
        for (const auto& [name, change] : changes) {
            SCOPED_TRACE(testing::Message() << name << (oneThread ? ", one thread" : ", over the workers"));
            OneThread(oneThread);
            const Bytes blob = Capture();
            ASSERT_EQ(Restore(blob), "");
            const size_t numEntities = storage.size();
            change();
            ASSERT_EQ(storage.size(), numEntities);
            EXPECT_EQ(Restore(blob), "Unable to restore state because the composition of the scene has changed.");
            const Bytes after = Capture();
            for (const size_t record : ComponentRecords(after)) {
                uint64_t type = 0;
                uint64_t hash = 0;
                std::memcpy(&type, after.data() + record, sizeof(type));
                std::memcpy(&hash, after.data() + record + 8, sizeof(hash));
                const ecs::ComponentTypeInfo* info = ecs::TryGetComponentTypeInfo(registry, Typlex::TypeId{type});
                ASSERT_NE(info, nullptr);
                const auto& held = info->getStorage(registry);
                EXPECT_EQ(hash, Typlex::CityHash64(reinterpret_cast<const char*>(held.data()),
                                                   held.size() * sizeof(entt::entity)))
                    << info->reflectionInfo->nameWithNamespace;
            }
            EXPECT_NE(after, blob);
            EXPECT_EQ(Restore(blob), "Unable to restore state because the composition of the scene has changed.");
            EXPECT_EQ(Restore(after), "");
            EXPECT_EQ(Capture(), after);
        }
    OneThread(false);
}

// Blobs with a byte changed, and with faults in two records: the restore over the workers refuses
// each with the message of the restore on one thread, or takes it into the same state.
TEST_F(MixedSceneTest, OverTheWorkersARestoreRefusesWhatOneThreadRefuses) {
    Populate();
    Steps(2);
    PushSome();
    const Bytes blob = Capture();
    Steps(2);
    const Bytes later = Capture();
    const auto restoreBoth = [&](const Bytes& changed) { ExpectRestoredAlike(changed, later); };
    const size_t stride = blob.size() / 120 + 1;
    for (size_t at = 7; at < blob.size(); at += stride)
        for (const uint8_t value : {uint8_t(0xFF), uint8_t(blob[at] ^ 0x40)}) {
            Bytes changed = blob;
            changed[at] = value;
            SCOPED_TRACE(testing::Message() << "byte " << at << " = " << int(value));
            restoreBoth(changed);
        }

    // the first count word of every record made huge, and a later record's entity count changed:
    // the earlier fault is the one reported
    const std::vector<size_t> records = ComponentRecords(blob);
    ASSERT_GE(records.size(), 3u);
    for (size_t r = 0; r + 1 < records.size(); ++r) {
        Bytes changed = blob;
        std::memset(changed.data() + records[r] + 24, 0x7F, 8);
        changed[records.back() + 20] ^= 1;
        SCOPED_TRACE(testing::Message() << "record " << r);
        restoreBoth(changed);
        Bytes reversed = blob;
        reversed[records[r] + 20] ^= 1;
        std::memset(reversed.data() + records.back() + 24, 0x7F, 8);
        restoreBoth(reversed);
        // an entity list of another hash, with a fault in the same record's values or in a later
        // record's values or entity count, and after an earlier record's fault in its values
        for (const size_t fault : {records[r] + 24, records.back() + 24, records.back() + 20}) {
            Bytes otherList = blob;
            otherList[records[r] + 8] ^= 1;
            if (fault == records.back() + 20)
                otherList[fault] ^= 1;
            else
                std::memset(otherList.data() + fault, 0x7F, 8);
            restoreBoth(otherList);
        }
        Bytes listAfter = blob;
        std::memset(listAfter.data() + records[r] + 24, 0x7F, 8);
        listAfter[records.back() + 8] ^= 1;
        restoreBoth(listAfter);
    }
}

// A fault in the last value of a late record whose values have checks of their own, past records
// written straight from the blob: over the workers as on one thread, it is refused and nothing of
// the scene changes.
TEST_F(MixedSceneTest, OverTheWorkersALateFaultLeavesTheRecordsBeforeItUnchanged) {
    Populate();
    Steps(2);
    const Bytes blob = Capture();
    Steps(2);
    const Bytes later = Capture();
    const Typlex::TypeInfo& velocity = *TyplexTypeTraits<CRigidVel<TimeStep::Current>>::GetTypeInfo();
    ASSERT_TRUE(velocity.ChecksRawCopies());
    for (const size_t record : ComponentRecords(blob)) {
        uint64_t type = 0;
        uint32_t numValues = 0;
        std::memcpy(&type, blob.data() + record, sizeof(type));
        std::memcpy(&numValues, blob.data() + record + 20, sizeof(numValues));
        if (type != velocity.typeId) continue;
        Bytes changed = blob;
        changed[record + 24 + (numValues - 1) * velocity.sizeInBytes + offsetof(RigidBodyVel, isVSymDirty)] = 2;
        EXPECT_EQ(ExpectRestoredAlike(changed, later), "Failed to deserialize component data");
        EXPECT_EQ(Capture(), later);
        return;
    }
    FAIL() << "no record of the current velocities";
}

// A record whose entity list hashes to another value and whose size is off as well: over the
// workers, as on one thread, the entity list is what the refusal names.
TEST_F(MixedSceneTest, OverTheWorkersARecordsEntitiesComeBeforeItsSize) {
    Populate();
    Steps(2);
    PushSome();
    const Bytes blob = Capture();
    Steps(2);
    const Bytes later = Capture();
    for (const size_t record : ComponentRecords(blob)) {
        SCOPED_TRACE(record);
        Bytes changed = blob;
        changed[record + 8] ^= 1;
        changed[record + 16] ^= 1;
        EXPECT_EQ(ExpectRestoredAlike(changed, later),
                  "Unable to restore state because the composition of the scene has changed.");
        EXPECT_EQ(Capture(), later);
    }
}

}  // namespace capture_threads_test
}  // namespace tavik
