#include <world/tavik_common_components.h>
#include <scene/tavik_scene.h>
#include <world/tavik_simulation.h>
#include <step/tavik_step.h>

#include <support/context_fixtures.h>

#include <tavik/contact_params.h>
#include <tavik_core/articulated_body/body_state.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace tavik {
namespace tavik_step_bounds_threads_test {

// Bodies of every kind the bounds read: spheres and boxes, moved and turned since the last step,
// some rigid with velocities, some under gravity, some padded for contact, some on their first
// step. The same seed gives the same bodies in any scene.
void AddBodies(entt::registry& reg, int count) {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> any(-2, 2);
    const auto rotation = [&] {
        Quaternion q{any(random), any(random), any(random), any(random)};
        const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        return Quaternion{q.x / n, q.y / n, q.z / n, q.w / n};
    };
    for (int i = 0; i < count; ++i) {
        const entt::entity e = reg.create();
        reg.emplace<CConservativeStepBounds>(e).needsNextStepRelaxation = i % 7 == 0;
        CRootTransform& root = reg.emplace<CRootTransform>(e);
        root.worldFromLocal = {rotation(), {any(random), any(random), any(random)}};
        root.worldFromLocalPrev = {rotation(), {any(random), any(random), any(random)}};
        BoundingVolume shape = Sphere{{any(random), any(random), any(random)}, 1 + any(random) * any(random)};
        if (i % 2 == 1) {
            Aabb box;
            box.min = {-1, -0.5f, -0.25f};
            box.max = {any(random) * any(random) + 4, 1, 0.75f};
            shape = box;
        }
        reg.emplace<CBoundingVolume<TimeStep::Current>>(e).localShape = shape;
        reg.emplace<CBoundingVolume<TimeStep::Previous>>(e).localShape = shape;
        if (i % 3 != 0) {
            reg.emplace<TagRigidActor>(e);
            reg.emplace<CRigidState<TimeStep::Current>>(e).value = root.worldFromLocal;
            RigidBodyVel& v = reg.emplace<CRigidVel<TimeStep::Current>>(e).value;
            v.vcom = Simd<float, 4>::Set(any(random), any(random), any(random), 0);
            v.omega = Simd<float, 4>::Set(any(random), any(random), any(random), 0);
            v.vsym = {Simd<float, 4>::Set(any(random), any(random), any(random), 0),
                      Simd<float, 4>::Set(any(random), any(random), any(random), 0)};
        }
        if (i % 4 == 0) reg.emplace<TagUseGravity>(e);
        if (i % 5 == 0) reg.emplace<ContactParams>(e).penaltyThresholdDefault = 0.01f * float(i % 11);
    }
}

struct Bounds {
    std::vector<uint32_t> bits;
    std::vector<bool> relaxed;
};

// Every body's box as bits, in storage order, after one pass with `workers` workers bound to the
// calling thread.
Bounds BoundsWith(int workers, int count) {
    test::ContextOwner owner(workers);
    SceneImpl* scene = static_cast<SceneImpl*>(owner.context->CreateScene("bounds"));
    entt::registry& reg = scene->GetRegistry();
    CSceneTime& time = *reg.ctx().find<CSceneTime>();
    time._deltaSeconds = 0.01;
    time._deltaSecondsPrev = 0.02;
    AddBodies(reg, count);
    owner.Impl().BindThisThread();
    UpdateConservativeStepBounds(reg);
    owner.Impl().UnbindThisThread();
    Bounds out;
    const auto& storage = reg.storage<CConservativeStepBounds>();
    for (std::size_t pos = 0; pos < storage.size(); ++pos) {
        const CConservativeStepBounds& b = storage.get(storage.data()[pos]);
        for (const Simd<float, 4>& corner : {b.min, b.max})
            for (int i = 0; i < 4; ++i) {
                const float value = corner[i];
                uint32_t bits;
                std::memcpy(&bits, &value, sizeof(bits));
                out.bits.push_back(bits);
            }
        out.relaxed.push_back(b.needsNextStepRelaxation);
    }
    return out;
}

// The pass splits the bodies into chunks over the workers: each box is the one the calling thread
// alone computes, bit for bit, and every first-step flag is cleared once.
TEST(StepBoundsThreads, ChunksOnWorkersGiveTheBoxesOfOneThread) {
    constexpr int kBodies = 1000;
    const Bounds serial = BoundsWith(0, kBodies);
    const Bounds parallel = BoundsWith(4, kBodies);
    ASSERT_EQ(serial.bits.size(), size_t(8 * kBodies));
    EXPECT_EQ(parallel.bits, serial.bits);
    EXPECT_EQ(parallel.relaxed, serial.relaxed);
    for (const bool relaxed : serial.relaxed) EXPECT_FALSE(relaxed);
}

}  // namespace tavik_step_bounds_threads_test
}  // namespace tavik
