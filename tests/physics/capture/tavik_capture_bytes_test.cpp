// Captured plain-copyable components keep every byte they hold: a member the reflection does not
// declare would count as padding, be written as zero and restored as zero. Which bytes a type
// holds is found apart from its reflection, from what its constructor writes into memory filled
// two ways; a restore into a fresh scene must give those bytes back for every captured value.
#include <capture/tavik_capture.h>
#include <ecs/tavik_ecs_registry.h>
#include <world/tavik_common_components.h>
#include <scene/tavik_context.h>
#include <scene/tavik_scene.h>

#include <tavik/actor.h>
#include <tavik/scene.h>
#include <tavik_core/utils/state_attributes.h>

#include "physics/soft/soft_fixtures.h"
#include <support/closed_meshes.h>
#include <support/context_fixtures.h>

#include <typlex/raw_padding.h>
#include <typlex/type_info.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tavik {
namespace tavik_capture_bytes_test {

using Bytes = std::vector<uint8_t>;

// The bytes a default-constructed value of `type` sets to something other than zero, whether the
// memory held 0x00 or 0xFF before (padding a zero-initialization clears is no value). Empty when
// the type cannot be constructed in place.
std::vector<bool> HeldBytes(const Typlex::TypeInfo& type) {
    if (type._constructInPlace == nullptr || type._destructInPlace == nullptr) return {};
    const size_t n = size_t(type.sizeInBytes);
    const size_t align = std::max<size_t>(size_t(type.alignment), alignof(std::max_align_t));
    const size_t rounded = (n + align - 1) / align * align;
    unsigned char* zeros = static_cast<unsigned char*>(std::aligned_alloc(align, rounded));
    unsigned char* ones = static_cast<unsigned char*>(std::aligned_alloc(align, rounded));
    std::memset(zeros, 0x00, n);
    std::memset(ones, 0xFF, n);
    type._constructInPlace(zeros);
    type._constructInPlace(ones);
    std::vector<bool> held(n);
    for (size_t i = 0; i < n; ++i) held[i] = zeros[i] == ones[i] && zeros[i] != 0;
    type._destructInPlace(zeros);
    type._destructInPlace(ones);
    std::free(zeros);
    std::free(ones);
    return held;
}

// The bytes the raw form writes as zero for `object`.
std::vector<bool> PaddingOf(const Typlex::TypeInfo& type, const void* object) {
    std::vector<unsigned char> copy(size_t(type.sizeInBytes), 0xFF);
    if (const Typlex::RawPadding* padding = type.GetRawPadding()) padding->Clear(object, copy.data());
    std::vector<bool> gap(copy.size());
    for (size_t i = 0; i < copy.size(); ++i) gap[i] = copy[i] == 0;
    return gap;
}

class CaptureBytesTest : public test::SceneFixture {
protected:
    // A soft cube above a static box, with a rigid cube beside it.
    void Populate(Scene* target) {
        Error error;
        SoftActorParams soft;
        soft.shape = test::Register(*static_cast<ContextImpl*>(context), test::CubeShape(2));
        soft.worldFromLocal.translation = {0, 0.3f, 0};
        target->CreateSoftActor(soft, error);
        RigidActorParams box;
        box.shape = test::Register(*static_cast<ContextImpl*>(context),
                                   test::MeshShape(*test::BoxSurface({2.0f, 0.1f, 2.0f})));
        box.isStatic = true;
        box.worldFromLocal.translation = {0, -0.1f, 0};
        target->CreateRigidActor(box, error);
        RigidActorParams cube;
        cube.shape = test::Register(*static_cast<ContextImpl*>(context),
                                    test::MeshShape(*test::BoxSurface({0.2f, 0.2f, 0.2f})));
        cube.colliderType = ColliderType::Mesh;
        cube.worldFromLocal.translation = {1.5f, 0.4f, 0};
        target->CreateRigidActor(cube, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
    }

    static std::vector<const ecs::ComponentTypeInfo*> PlainCaptured(entt::registry& registry) {
        std::vector<const ecs::ComponentTypeInfo*> out;
        ecs::EnumerateComponentsWithAttribute(registry, attribute::CaptureState::GetTypeInfo()->typeId,
                                              [&](const ecs::ComponentTypeInfo& info) {
                                                  if (info.getComponent && info.reflectionInfo->IsMemCopySafe())
                                                      out.push_back(&info);
                                              });
        return out;
    }
};

// No byte a constructor writes is one the raw form drops.
TEST_F(CaptureBytesTest, NoCapturedTypeDropsAByteItHolds) {
    const std::vector<const ecs::ComponentTypeInfo*> types = PlainCaptured(scene->GetRegistry());
    ASSERT_FALSE(types.empty());
    int checked = 0;
    for (const ecs::ComponentTypeInfo* info : types) {
        const Typlex::TypeInfo& type = *info->reflectionInfo;
        const std::vector<bool> held = HeldBytes(type);
        if (held.empty()) continue;
        void* value = type.New();
        ASSERT_NE(value, nullptr) << info->name;
        const std::vector<bool> gap = PaddingOf(type, value);
        type.Delete(value);
        for (size_t i = 0; i < held.size(); ++i)
            EXPECT_FALSE(held[i] && gap[i]) << info->name << " byte " << i << " holds a value the capture drops";
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

// Every byte a captured plain value of a stepped scene holds (its step bounds moved to corners no
// fresh scene has) comes back in a fresh scene of the same make-up.
TEST_F(CaptureBytesTest, AFreshSceneGetsBackEveryHeldByte) {
    Populate(scene);
    for (int i = 0; i < 3; ++i) scene->Step(0.01);
    entt::registry& source = scene->GetRegistry();
    for (const entt::entity e : source.view<CConservativeStepBounds>()) {
        CConservativeStepBounds& bounds = source.get<CConservativeStepBounds>(e);
        bounds.min = Simd<float, 4>::Set(-7.25f, -6.5f, -5.75f, 1);
        bounds.max = Simd<float, 4>::Set(7.25f, 6.5f, 5.75f, 1);
    }
    DynamicArray<uint8_t> blob;
    Error error;
    capture::CaptureState(source, blob, error);
    ASSERT_TRUE(error.IsOK()) << error.message;

    auto* fresh = static_cast<SceneImpl*>(context->CreateScene("fresh"));
    Populate(fresh);
    entt::registry& target = fresh->GetRegistry();
    capture::RestoreState(target, Span<const uint8_t>(blob.data(), blob.size()), error);
    ASSERT_TRUE(error.IsOK()) << error.message;

    int compared = 0;
    for (const ecs::ComponentTypeInfo* info : PlainCaptured(source)) {
        const Typlex::TypeInfo& type = *info->reflectionInfo;
        if (!capture::details::IsCapturedNow(source, *info)) continue;
        auto& from = info->getStorage(source);
        auto& to = info->getStorage(target);
        for (const entt::entity e : from) {
            ASSERT_TRUE(to.contains(e)) << info->name;
            const auto* a = static_cast<const unsigned char*>(info->getComponent(from, e));
            const auto* b = static_cast<const unsigned char*>(info->getComponent(to, e));
            const std::vector<bool> gap = PaddingOf(type, a);
            for (size_t i = 0; i < gap.size(); ++i) {
                if (!gap[i]) { ASSERT_EQ(a[i], b[i]) << info->name << " byte " << i; }
            }
            ++compared;
        }
    }
    EXPECT_GT(compared, 0);
    const CConservativeStepBounds& restored =
        target.get<CConservativeStepBounds>(*target.view<CConservativeStepBounds>().begin());
    EXPECT_EQ(restored.min[0], -7.25f);
    EXPECT_EQ(restored.max[2], 5.75f);
}

// A change of the step bounds' corners alone is a change of state.
TEST_F(CaptureBytesTest, EqualitySeesTheStepBoundsCorners) {
    Populate(scene);
    scene->Step(0.01);
    entt::registry& registry = scene->GetRegistry();
    Error error;
    DynamicArray<uint8_t> before;
    capture::CaptureState(registry, before, error);
    CConservativeStepBounds& bounds = registry.get<CConservativeStepBounds>(*registry.view<CConservativeStepBounds>().begin());
    bounds.max = Simd<float, 4>::Set(bounds.max[0] + 1, bounds.max[1], bounds.max[2], 1);
    DynamicArray<uint8_t> after;
    capture::CaptureState(registry, after, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_FALSE(capture::IsEqualState(registry, Span<const uint8_t>(before.data(), before.size()),
                                       Span<const uint8_t>(after.data(), after.size())));
}

}  // namespace tavik_capture_bytes_test
}  // namespace tavik
