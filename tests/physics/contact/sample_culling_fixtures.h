#pragma once
// Detection with and without the samples' sphere tree: a scene fixture that creates rigid
// colliders and runs one entity's one-way detection against one collider, the same detection with
// the tree taken away, and the comparison of their contacts.
#include <contact/tavik_active_collisions.h>
#include <contact/tavik_collider_components.h>
#include <contact/tavik_collision_detection.h>
#include <contact/tavik_contact_components.h>
#include <contact/tavik_sdf_collider.h>
#include <world/tavik_common_components.h>
#include <scene/tavik_context.h>
#include <scene/tavik_scene.h>
#include <shape/tavik_shape.h>
#include <tavik/actor.h>
#include <tavik/contact_params.h>
#include <tavik/scene.h>

#include <support/closed_meshes.h>
#include <support/context_fixtures.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavik::test {

// The surface of the box of half sizes h, each face an n x n grid of square pairs of triangles,
// facing out: enough samples that a corner holds only a few of them.
inline std::shared_ptr<TriangularMesh> FineBoxSurface(NdArray<float, 3> h, int n) {
    using V3 = NdArray<float, 3>;
    std::vector<V3> x;
    std::vector<NdArray<int, 3>> triangles;
    for (int a = 0; a < 3; ++a)
        for (const float side : {-1.0f, 1.0f}) {
            const int b = (a + 1) % 3, c = (a + 2) % 3;
            const int first = int(x.size());
            for (int i = 0; i <= n; ++i)
                for (int j = 0; j <= n; ++j) {
                    V3 p{};
                    p[size_t(a)] = side * h[size_t(a)];
                    p[size_t(b)] = h[size_t(b)] * (2.0f * float(i) / float(n) - 1);
                    p[size_t(c)] = h[size_t(c)] * (2.0f * float(j) / float(n) - 1);
                    x.push_back(p);
                }
            const auto at = [&](int i, int j) { return first + i * (n + 1) + j; };
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                    const NdArray<int, 3> t0{at(i, j), at(i + 1, j), at(i + 1, j + 1)};
                    const NdArray<int, 3> t1{at(i, j), at(i + 1, j + 1), at(i, j + 1)};
                    triangles.push_back(side > 0 ? t0 : NdArray<int, 3>{t0[0], t0[2], t0[1]});
                    triangles.push_back(side > 0 ? t1 : NdArray<int, 3>{t1[0], t1[2], t1[1]});
                }
        }
    return std::make_shared<TriangularMesh>(Span<const V3>(x.data(), x.size()),
                                            Span<const NdArray<int, 3>>(triangles.data(), triangles.size()));
}

inline entt::entity ActorEntity(const Actor* actor) { return entt::entity(uint32_t(actor->GetHandle().value)); }

// Two detections agree on every contact: sample indices, collider-frame positions, distances and
// gradients, bit for bit, and on the number of references and rotations.
inline void ExpectSameContacts(const ContactDetectionResult& culled, const ContactDetectionResult& all,
                               const std::string& name) {
    EXPECT_EQ(std::vector<int>(culled.sampleIndices.begin(), culled.sampleIndices.end()),
              std::vector<int>(all.sampleIndices.begin(), all.sampleIndices.end()))
        << name;
    ASSERT_EQ(culled.positions.size(), all.positions.size()) << name;
    ASSERT_EQ(culled.sdfInfo.distances.size(), all.sdfInfo.distances.size()) << name;
    for (size_t j = 0; j < culled.positions.size(); ++j)
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(culled.positions[j][i], all.positions[j][i]) << name << " " << j;
    for (size_t j = 0; j < culled.sdfInfo.distances.size(); ++j) {
        EXPECT_EQ(culled.sdfInfo.distances[j], all.sdfInfo.distances[j]) << name << " " << j;
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(culled.sdfInfo.gradients[j][i], all.sdfInfo.gradients[j][i]) << name << " " << j;
    }
    EXPECT_EQ(culled.referencePositions.size(), all.referencePositions.size()) << name;
    EXPECT_EQ(culled.colliderRotations.size(), all.colliderRotations.size()) << name;
    EXPECT_TRUE(culled.queryIndices.empty()) << name;
}

class SampleCullingFixture : public SceneFixture {
protected:
    ContextImpl& Context() { return *static_cast<ContextImpl*>(context); }
    entt::registry& R() { return scene->GetRegistry(); }
    Actor* Create(std::shared_ptr<const Shape> shape, NdArray<float, 3> at, ColliderType collider, bool isStatic,
                  std::optional<BoundarySubsamplingParams> subsampling = std::nullopt) {
        RigidActorParams params;
        params.shape = Register(Context(), std::move(shape));
        params.colliderType = collider;
        params.isStatic = isStatic;
        params.density = 1000.0f;
        params.worldFromLocal.translation = at;
        params.sdf.resolutionMode = GridSdfResolutionMode::Explicit;
        params.sdf.resolutionDelta = {0.05f, 0.05f, 0.05f};
        params.sdf.boundaryPaddingDist = 0.2f;
        params.boundarySubsampling = subsampling;
        Error error;
        Actor* actor = scene->CreateRigidActor(params, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return actor;
    }
    Actor* Box(NdArray<float, 3> half, NdArray<float, 3> at, ColliderType collider, bool isStatic) {
        return Create(MeshShape(*BoxSurface(half)), at, collider, isStatic);
    }
    // the static colliders every culling comparison meets: a plane, box, grid SDF and mesh slab
    // under y = 0 (the SDF and box slabs 0.5 thick)
    struct Slab {
        const char* name;
        const Actor* actor;
    };
    std::vector<Slab> Slabs() {
        std::vector<Slab> slabs{
            {"plane", Create(std::make_shared<ImplicitRigidShape>(Plane{{0, 1, 0}, 0}), {0, 0, 0}, ColliderType::Plane, true)},
            {"box", Box({2, 0.25f, 2}, {0, -0.25f, 0}, ColliderType::Box, true)},
            {"grid sdf", Box({1.5f, 0.25f, 1.5f}, {0, -0.25f, 0}, ColliderType::Sdf, true)},
            {"mesh", Box({2, 0.25f, 2}, {0, -0.25f, 0}, ColliderType::Mesh, true)},
        };
        WaitForPendingSdfColliders(R());
        return slabs;
    }
    template <TimeStep TS = TimeStep::Current>
    ContactSamples& Samples(entt::entity e) {
        return R().get<CContactSamples<TS>>(e).samples;
    }
    template <TimeStep TS = TimeStep::Current>
    ContactDetectionResult Detect(entt::entity colliding, const Actor* collider) {
        CPotentialColliders<ContactType::Async> potential;
        potential.colliders.emplace_back(ActorEntity(collider));
        CActiveCollisions<ContactType::Async, TS> active;
        DetectCollisionsWithPotentialColliders<ContactType::Async, TS>(R(), colliding, potential, active);
        EXPECT_EQ(active.size(), 1u);
        return active.size() == 1 ? active[0].result : ContactDetectionResult{};
    }
    // the same detection with the searched samples' tree taken away for the call
    template <TimeStep TS = TimeStep::Current>
    ContactDetectionResult DetectUnculled(entt::entity colliding, const Actor* collider) {
        ContactSamples& searched = R().all_of<CContactSamples<TS>>(colliding) ? Samples<TS>(colliding)
                                                                                : Samples(colliding);
        std::optional<ContactSamplesBvh<Sphere>> kept = std::move(searched.bsh);
        searched.bsh.reset();
        ContactDetectionResult r = Detect<TS>(colliding, collider);
        searched.bsh = std::move(kept);
        return r;
    }
    // stage-start poses equal to the current ones, so a stage-start detection sees the same scene
    void StageStartAtCurrent() {
        for (const entt::entity e : R().view<CRootTransform>()) {
            CRootTransform& root = R().get<CRootTransform>(e);
            root.worldFromLocalPrev = root.worldFromLocal;
            root.worldFromLocalStageStart = root.worldFromLocal;
        }
    }
};

}  // namespace tavik::test
