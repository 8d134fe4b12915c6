// Boxes of rigid bodies whose storages line up go through the pass eight at a time: each box has
// the bits the entity-by-entity pass gives, batch by batch whatever the count, with bodies of
// other shapes among them, over passes that reuse the last prediction or reread a changed shape.
#include <contact/tavik_point_cloud_contact.h>
#include <scene/tavik_scene.h>
#include <step/tavik_step.h>
#include <world/tavik_common_components.h>
#include <world/tavik_simulation.h>

#include <support/context_fixtures.h>

#include <tavik/contact_params.h>
#include <tavik_core/articulated_body/body_state.h>
#include <tavik_core/geometry/geometry_utils.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace tavik {
namespace tavik_step_bounds_lanes_test {

struct Case {
    std::string name;
    int count;
    int sphereAt;  // the body bounded by a sphere instead of a box, or -1
};

Quaternion RandomRotation(std::mt19937& random) {
    std::uniform_real_distribution<float> any(-1, 1);
    const Quaternion q{any(random), any(random), any(random), any(random)};
    const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    return {q.x / n, q.y / n, q.z / n, q.w / n};
}

Obb RandomBox(std::mt19937& random) {
    std::uniform_real_distribution<float> any(-1, 1), size(0.05f, 2);
    Obb box;
    const NdArray<float, 3, 3> m = QuaternionToMatrix(RandomRotation(random));
    for (int r = 0; r < 3; ++r) box.transform.rotation[r] = Simd<float, 4>::Set(m[r][0], m[r][1], m[r][2], 0);
    box.transform.translation = Simd<float, 4>::Set(any(random), any(random), any(random), 1);
    box.halfExtents = Simd<float, 4>::Set(size(random), size(random), size(random), 0);
    return box;
}

// Rigid bodies with every component a body gets when it is made, in the same order: moved and
// turned since the last step, with velocities, some under gravity, padded for contact alike or
// apart, some on their first step.
void AddBodies(entt::registry& reg, const Case& c) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> any(-3, 3);
    for (int i = 0; i < c.count; ++i) {
        const entt::entity e = reg.create();
        reg.emplace<CConservativeStepBounds>(e).needsNextStepRelaxation = i % 5 == 2;
        CRootTransform& root = reg.emplace<CRootTransform>(e);
        root.worldFromLocal = {RandomRotation(random), {any(random), any(random), any(random)}};
        root.worldFromLocalPrev = {RandomRotation(random), {any(random), any(random), any(random)}};
        BoundingVolume shape = RandomBox(random);
        if (i == c.sphereAt) shape = Sphere{{any(random), any(random), any(random)}, 0.7f};
        reg.emplace<CBoundingVolume<TimeStep::Current>>(e).localShape = shape;
        reg.emplace<CBoundingVolume<TimeStep::Previous>>(e).localShape = shape;
        reg.emplace<TagRigidActor>(e);
        reg.emplace<CRigidState<TimeStep::Current>>(e).value = {RandomRotation(random), {any(random), 0, any(random)}};
        RigidBodyVel& v = reg.emplace<CRigidVel<TimeStep::Current>>(e).value;
        v.vcom = Simd<float, 4>::Set(any(random), any(random), any(random), 0);
        v.omega = Simd<float, 4>::Set(any(random), any(random), any(random), 0);
        v.vsym = {Simd<float, 4>::Set(any(random), any(random), any(random), 0),
                  Simd<float, 4>::Set(any(random), any(random), any(random), 0)};
        if (i % 3 != 1) reg.emplace<TagUseGravity>(e);
        ContactParams& params = reg.emplace<ContactParams>(e);
        params.penaltyThresholdDefault = 0.001f * float(1 + i % 7);
        params.penaltyThresholdExtraPadding = 0.0003f * float(i % 4);
        params.distanceErrorBound = 0.0001f * float(i % 3);
    }
}

// The next step's start: the transforms become the previous ones and move on; one body's
// previous shape changes (its last prediction is not reused).
void NextStep(entt::registry& reg, std::mt19937& random, int changed) {
    std::uniform_real_distribution<float> step(-0.05f, 0.05f);
    const auto& storage = reg.storage<CConservativeStepBounds>();
    for (std::size_t i = 0; i < storage.size(); ++i) {
        const entt::entity e = storage.data()[i];
        CRootTransform& root = reg.get<CRootTransform>(e);
        root.worldFromLocalPrev = root.worldFromLocal;
        for (int k = 0; k < 3; ++k) root.worldFromLocal.translation[k] += step(random);
        root.worldFromLocal.rotation = RandomRotation(random);
        if (int(i) == changed)
            if (Obb* box = std::get_if<Obb>(&reg.get<CBoundingVolume<TimeStep::Previous>>(e).localShape))
                box->halfExtents = box->halfExtents + Simd<float, 4>::Set(0.5f, 0, 0.25f, 0);
    }
}

// Every body's box as bits and its first-step flag, in storage order, after each of three passes;
// with `entityByEntity`, an entity of no box holds a point-cloud radius, which keeps the pass off
// the lanes and changes no box.
std::vector<uint32_t> Passes(const Case& c, bool entityByEntity) {
    test::ContextOwner owner(0);
    SceneImpl* scene = static_cast<SceneImpl*>(owner.context->CreateScene("bounds"));
    entt::registry& reg = scene->GetRegistry();
    CSceneTime& time = *reg.ctx().find<CSceneTime>();
    time._deltaSeconds = 0.01;
    time._deltaSecondsPrev = 0.02;
    AddBodies(reg, c);
    if (entityByEntity) reg.emplace<CPointCloudColliderParams>(reg.create()).radius = 0.5f;
    std::mt19937 random(3);
    std::vector<uint32_t> out;
    for (int pass = 0; pass < 3; ++pass) {
        if (pass > 0) NextStep(reg, random, pass == 2 ? c.count / 2 : -1);
        UpdateConservativeStepBounds(reg);
        const auto& storage = reg.storage<CConservativeStepBounds>();
        for (std::size_t pos = 0; pos < storage.size(); ++pos) {
            const CConservativeStepBounds& b = storage.element_at(pos);
            for (const Simd<float, 4>& corner : {b.min, b.max})
                for (int k = 0; k < 4; ++k) {
                    const float value = corner[k];
                    uint32_t bits;
                    std::memcpy(&bits, &value, sizeof(bits));
                    out.push_back(bits);
                }
            out.push_back(b.needsNextStepRelaxation ? 1u : 0u);
        }
    }
    return out;
}

TEST(StepBoundsLanes, BoxesInLanesHaveTheBitsOfTheEntityByEntityPass) {
    const std::vector<Case> cases = {
        {"one", 1, -1},           {"seven", 7, -1},         {"eight", 8, -1},
        {"nine", 9, -1},          {"ten, a sphere", 10, 3}, {"seventeen", 17, -1},
        {"forty, a sphere in the last batch", 40, 37},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint32_t> lanes = Passes(c, false);
        const std::vector<uint32_t> scalar = Passes(c, true);
        ASSERT_EQ(lanes.size(), size_t(3 * 9 * c.count));
        EXPECT_EQ(lanes, scalar);
    }
}

}  // namespace tavik_step_bounds_lanes_test
}  // namespace tavik
