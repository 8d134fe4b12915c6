// Captured state keeps its format across layouts: blobs written the former way (every value through
// its reflected byte form one at a time, the integration histories from heap arrays of their values)
// are the bytes the capture writes now, and restore into a scene of the same make-up.
#include <capture/tavik_capture.h>
#include <ecs/tavik_ecs_registry.h>
#include <scene/tavik_context.h>
#include <scene/tavik_scene.h>
#include <world/tavik_common_components.h>

#include <tavik/actor.h>
#include <tavik/scene.h>
#include <tavik_core/articulated_body/body_state.h>
#include <tavik_core/utils/reflection.h>
#include <tavik_core/utils/state_attributes.h>

#include "physics/soft/soft_fixtures.h"
#include <support/closed_meshes.h>
#include <support/context_fixtures.h>

#include <typlex/city_hash.h>
#include <typlex/stream.h>
#include <typlex/type_info.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tavik {
namespace tavik_capture_format_test {

using Bytes = std::vector<uint8_t>;
using ValueWriter = std::function<bool(const void*, Typlex::StreamWriter&)>;

// The former form of a bundle: its history as a heap array of the values, nothing else.
template <typename Bundle, typename T>
ValueWriter FormerHistory() {
    return [](const void* value, Typlex::StreamWriter& writer) {
        const auto& bundle = *static_cast<const Bundle*>(value);
        const DynamicArray<T> history(bundle.prevSteps.begin(), bundle.prevSteps.end());
        return TyplexTypeTraits<DynamicArray<T>>::GetTypeInfo()->SerializeToBytesInner(&history, writer);
    };
}

template <typename T>
void Put(Bytes& out, const T& value) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

template <typename T>
void PutAt(Bytes& out, size_t at, const T& value) {
    std::memcpy(out.data() + at, &value, sizeof(T));
}

// A blob as the capture wrote it before the byte plans and the histories inside their records.
Bytes FormerBlob(entt::registry& registry) {
    using Displacements = VectorComponent<float, DisplacementVectorMetadata<DisplacementLayer::Default>>;
    using Velocities = VectorComponent<float, VelocityVectorMetadata<DisplacementLayer::Default>>;
    using SkinnedVelocities = VectorComponent<float, VelocityVectorMetadata<DisplacementLayer::Skinned>>;
    std::map<Typlex::TypeId, ValueWriter> former = {
        {CIntegrationRigidStates::GetTypeInfo()->typeId,
         FormerHistory<CIntegrationRigidStates, TransformRTContainer>()},
        {CIntegrationRigidVels::GetTypeInfo()->typeId, FormerHistory<CIntegrationRigidVels, RigidBodyVelContainer>()},
        {CIntegrationDisplacementSlices::GetTypeInfo()->typeId,
         FormerHistory<CIntegrationDisplacementSlices, Displacements>()},
        {TyplexTypeTraits<CIntegrationVelocitySlices<DisplacementLayer::Default>>::GetTypeInfo()->typeId,
         FormerHistory<CIntegrationVelocitySlices<DisplacementLayer::Default>, Velocities>()},
        {TyplexTypeTraits<CIntegrationVelocitySlices<DisplacementLayer::Skinned>>::GetTypeInfo()->typeId,
         FormerHistory<CIntegrationVelocitySlices<DisplacementLayer::Skinned>, SkinnedVelocities>()},
    };
    const auto write = [&](const Typlex::TypeInfo& type, const void* value, Typlex::VecStreamWriter& writer) {
        if (auto it = former.find(type.typeId); it != former.end()) return it->second(value, writer);
        if (type.IsMemCopySafe()) return Typlex::WriteRawBlock(writer, type, value, 1);
        return type.SerializeToBytesInner(value, writer);
    };
    Bytes blob = {'t', 'c', 'a', 'p'};
    blob.resize(24, 0);
    uint16_t numCtx = 0;
    uint16_t numComponents = 0;
    const auto record = [&](const Typlex::TypeInfo& type, uint64_t hash, const std::vector<const void*>& values) {
        Typlex::VecStreamWriter writer;
        for (const void* value : values) EXPECT_TRUE(write(type, value, writer)) << type.nameWithNamespace;
        const auto bytes = writer.GetBytes();
        Put(blob, uint64_t(type.typeId));
        Put(blob, hash);
        Put(blob, uint32_t(bytes.size()));
        Put(blob, uint32_t(hash == 0 ? 0 : values.size()));
        blob.insert(blob.end(), bytes.data(), bytes.data() + bytes.size());
    };
    ecs::EnumerateComponentsWithAttribute(registry, attribute::CaptureStateCtx::GetTypeInfo()->typeId,
                                          [&](const ecs::ComponentTypeInfo& info) {
                                              if (const void* value = info.tryCtx(registry)) {
                                                  record(*info.reflectionInfo, 0, {value});
                                                  ++numCtx;
                                              }
                                          });
    ecs::EnumerateComponentsWithAttribute(
        registry, attribute::CaptureState::GetTypeInfo()->typeId, [&](const ecs::ComponentTypeInfo& info) {
            if (!info.getPackedData || !capture::details::IsCapturedNow(registry, info)) return;
            auto& storage = info.getStorage(registry);
            std::vector<const void*> values;
            for (size_t i = 0; i < storage.size(); ++i) values.push_back(info.getComponent(storage, storage.data()[i]));
            const uint64_t hash = Typlex::CityHash64(reinterpret_cast<const char*>(storage.data()),
                                                     storage.size() * sizeof(entt::entity));
            record(*info.reflectionInfo, hash, values);
            ++numComponents;
        });
    const char end[4] = {'t', 'z', 'e', 'n'};
    blob.insert(blob.end(), end, end + 4);
    PutAt(blob, 4, numCtx);
    PutAt(blob, 6, numComponents);
    PutAt(blob, 16, uint64_t(blob.size() - 24));
    return blob;
}

// The blob without the actors' make-up that a capture adds before the end tag (from format
// version 1 on): the bytes of format version 0, which a former capture wrote.
Bytes WithoutMakeUp(Bytes blob) {
    uint32_t version = 0;
    std::memcpy(&version, blob.data() + 12, sizeof(version));
    EXPECT_EQ(version, 2u);
    const char makeUp[4] = {'t', 'm', 'k', 'u'};
    const auto tag = std::find_end(blob.begin(), blob.end(), std::begin(makeUp), std::end(makeUp));
    uint32_t count = 0;
    std::memcpy(&count, &*(tag + 4), sizeof(count));
    EXPECT_EQ(blob.end() - tag, 16 + 40 * ptrdiff_t(count) + 4);
    blob.erase(tag, blob.end() - 4);
    PutAt(blob, 12, uint32_t{0});
    PutAt(blob, 16, uint64_t(blob.size() - 24));
    return blob;
}

class CaptureFormatTest : public test::SceneFixture {
protected:
    // A soft cube dropped on a static box beside two spinning rigid cubes.
    void Populate(Scene* scene) {
        Error error;
        SoftActorParams soft;
        soft.shape = test::Register(*static_cast<ContextImpl*>(context), test::CubeShape(2));
        soft.worldFromLocal.translation = {0, 0.3f, 0};
        scene->CreateSoftActor(soft, error);
        RigidActorParams box;
        box.shape = test::Register(*static_cast<ContextImpl*>(context),
                                   test::MeshShape(*test::BoxSurface({2.0f, 0.1f, 2.0f})));
        box.isStatic = true;
        box.worldFromLocal.translation = {0, -0.1f, 0};
        scene->CreateRigidActor(box, error);
        for (float x : {1.5f, -1.5f}) {
            RigidActorParams cube;
            cube.shape = test::Register(*static_cast<ContextImpl*>(context),
                                        test::MeshShape(*test::BoxSurface({0.2f, 0.2f, 0.2f})));
            cube.colliderType = ColliderType::Mesh;
            cube.worldFromLocal.translation = {x, 0.4f, 0};
            Actor* actor = scene->CreateRigidActor(cube, error);
            ASSERT_NE(actor, nullptr);
            actor->SetVelocity({x, 0, 0}, {0.5f, 2, -1}, error);
        }
        ASSERT_TRUE(error.IsOK()) << error.message;
    }
    static Bytes Capture(entt::registry& registry) {
        DynamicArray<uint8_t> out;
        Error error;
        capture::CaptureState(registry, out, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return Bytes(out.begin(), out.end());
    }
    static void Steps(Scene* scene, int n) {
        for (int i = 0; i < n; ++i) scene->Step(0.01);
    }
};

// Under each integration method the histories hold as many values as the method keeps.
TEST_F(CaptureFormatTest, FormerBlobsAreTheCapturedBytesAndRestore) {
    const std::pair<IntegrationMethod, size_t> methods[] = {
        {IntegrationMethod::BackwardEuler, 1}, {IntegrationMethod::BDF2, 2}, {IntegrationMethod::BDF3, 3}};
    for (const auto& [method, numSteps] : methods) {
        SCOPED_TRACE(int(method));
        auto* methodScene = static_cast<SceneImpl*>(context->CreateScene(std::to_string(int(method)).c_str()));
        SolverParams settings = methodScene->GetSolverParams();
        settings.integrationMethod = method;
        Error error;
        methodScene->SetSolverParams(settings, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        Populate(methodScene);
        entt::registry& registry = methodScene->GetRegistry();
        Steps(methodScene, 4);
        for (const entt::entity e : registry.view<CIntegrationRigidVels>(entt::exclude<TagStaticActor>))
            ASSERT_EQ(registry.get<CIntegrationRigidVels>(e).prevSteps.size(), numSteps);
        const Bytes former = FormerBlob(registry);
        ASSERT_EQ(WithoutMakeUp(Capture(registry)), former);
        Steps(methodScene, 2);
        ASSERT_NE(WithoutMakeUp(Capture(registry)), former);
        capture::RestoreState(registry, Span<const uint8_t>(former.data(), former.size()), error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        EXPECT_EQ(WithoutMakeUp(Capture(registry)), former);
    }
}

// Through method changes, deeper to shallower and back, a rigid body's pose history holds its poses
// at the ends of the steps before, newest first, as many as the step's method keeps (a multi-step
// method works up to its depth); a restore of a capture taken on the way, with its three-value
// histories, gives the rest of the run bit for bit.
TEST_F(CaptureFormatTest, HistoriesFollowMethodChangesAndRestores) {
    Populate(scene);
    entt::registry& registry = scene->GetRegistry();
    std::vector<entt::entity> bodies;
    for (const entt::entity e : registry.view<CIntegrationRigidStates>(entt::exclude<TagStaticActor>))
        bodies.push_back(e);
    ASSERT_EQ(bodies.size(), 2u);
    // poses[k][b]: body b's pose after step k, the first before any step
    std::vector<std::vector<TransformRT>> poses;
    const auto record = [&] {
        poses.emplace_back();
        for (const entt::entity e : bodies)
            poses.back().push_back(registry.get<CRigidState<TimeStep::Current>>(e).value);
    };
    struct Leg {
        IntegrationMethod method;
        std::vector<size_t> kept;  // the history's length after each step of the leg
    };
    const Leg legs[] = {
        {IntegrationMethod::BDF3, {1, 2, 3, 3}},
        {IntegrationMethod::BackwardEuler, {1, 1}},
        {IntegrationMethod::BDF3, {2, 3}},
        {IntegrationMethod::BDF2, {2}},
    };
    // legs [first, last) with the histories checked after each step
    const auto run = [&](size_t first, size_t last) {
        for (size_t l = first; l < last; ++l) {
            SolverParams settings = scene->GetSolverParams();
            settings.integrationMethod = legs[l].method;
            Error error;
            scene->SetSolverParams(settings, error);
            ASSERT_TRUE(error.IsOK()) << error.message;
            for (const size_t kept : legs[l].kept) {
                Steps(scene, 1);
                record();
                const size_t k = poses.size() - 1;
                for (size_t b = 0; b < bodies.size(); ++b) {
                    const auto& history = registry.get<CIntegrationRigidStates>(bodies[b]).prevSteps;
                    ASSERT_EQ(history.size(), kept) << "step " << k;
                    for (size_t j = 0; j < kept; ++j) EXPECT_EQ(history[j].value, poses[k - 1 - j][b]) << "step " << k;
                }
            }
        }
    };
    record();
    run(0, 1);
    const Bytes afterFirst = Capture(registry);
    const size_t stepsOfFirst = poses.size();
    run(1, std::size(legs));
    const Bytes uninterrupted = Capture(registry);

    Error error;
    capture::RestoreState(registry, Span<const uint8_t>(afterFirst.data(), afterFirst.size()), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    poses.resize(stepsOfFirst);
    run(1, std::size(legs));
    EXPECT_EQ(Capture(registry), uninterrupted);
}

// A history longer than any method keeps (four values where the records have room for three) is
// refused before anything is written.
TEST_F(CaptureFormatTest, AHistoryBeyondTheRoomIsRefusedWithTheSceneUnchanged) {
    Populate(scene);
    entt::registry& registry = scene->GetRegistry();
    Steps(scene, 2);
    const Bytes good = Capture(registry);
    const uint64_t historyId = CIntegrationRigidStates::GetTypeInfo()->typeId;
    size_t at = 24;
    while (at + 24 < good.size() && std::memcmp(good.data() + at, &historyId, 8) != 0) {
        uint32_t dataSize = 0;
        std::memcpy(&dataSize, good.data() + at + 16, 4);
        at += 24 + dataSize;
    }
    ASSERT_LT(at + 24, good.size());
    const size_t first = at + 24;
    uint64_t count = 0;
    std::memcpy(&count, good.data() + first, 8);
    ASSERT_GE(count, 1u);
    ASSERT_LT(count, 4u);
    // copies of the first value of the first body's history make it four long
    const size_t element = sizeof(TransformRTContainer);
    const auto value = good.begin() + long(first + 8);
    Bytes longer(good.begin(), value + long(count * element));
    for (uint64_t k = count; k < 4; ++k) longer.insert(longer.end(), value, value + long(element));
    longer.insert(longer.end(), value + long(count * element), good.end());
    const uint32_t added = uint32_t((4 - count) * element);
    PutAt(longer, first, uint64_t(4));
    uint32_t dataSize = 0;
    std::memcpy(&dataSize, longer.data() + at + 16, 4);
    PutAt(longer, at + 16, dataSize + added);
    PutAt(longer, 16, uint64_t(longer.size() - 24));

    Steps(scene, 1);
    const Bytes later = Capture(registry);
    Error error;
    capture::RestoreState(registry, Span<const uint8_t>(longer.data(), longer.size()), error);
    EXPECT_STREQ(error.message, "Failed to deserialize component data");
    EXPECT_EQ(Capture(registry), later);
}

}  // namespace tavik_capture_format_test
}  // namespace tavik
