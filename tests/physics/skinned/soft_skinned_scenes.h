#pragma once
// A forearm for the soft skinned tests: a two-link skeleton (an upper arm welded to the world at
// the origin, a forearm behind a revolute elbow about z at x = 0.3) carrying a soft box along the
// forearm, clamped at its elbow end.
#include "physics/soft/soft_fixtures.h"
#include "support/context_fixtures.h"

#include <scene/tavik_context.h>
#include <scene/tavik_scene.h>
#include <shape/tavik_shape.h>
#include <world/tavik_entity_handles.h>

#include <tavik/actor.h>
#include <tavik/soft_skinned_actor_params.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tavik::test {

inline constexpr float kElbowX = 0.3f;

// The box [x0, x0 + length] x [-h, h] x [-h, h] of n^3 cells, clamped at x = x0; with
// `blendedWeights` each node is skinned to the upper arm and the forearm by weights that go from
// (0.6, 0.4) at x0 to (0, 1) at the far end, else it has no skinning of its own.
inline std::shared_ptr<const TetrahedralMeshShape> ForearmShape(int n, float x0, float length, float h,
                                                                bool blendedWeights) {
    const TetGrid grid = MakeTetGrid(n);
    std::vector<NdArray<float, 3>> nodes;
    auto constrained = std::make_shared<ConstrainedNodesData>();
    auto skinning = std::make_shared<SkinningData>();
    skinning->weightsPerNode = 2;
    for (size_t k = 0; k < grid.nodes.size(); ++k) {
        const NdArray<float, 3>& p = grid.nodes[k];
        nodes.push_back({x0 + length * p[0], h * (2 * p[1] - 1), h * (2 * p[2] - 1)});
        if (p[0] == 0) constrained->nodes.push_back(int(k));
        const float forearm = 0.4f + 0.6f * p[0];
        skinning->indices.emplace_back(0);
        skinning->weights.emplace_back(1 - forearm);
        skinning->indices.emplace_back(1);
        skinning->weights.emplace_back(forearm);
    }
    auto mesh = std::make_shared<TetrahedralMesh>(Span<const NdArray<float, 3>>(nodes.data(), nodes.size()),
                                                  Span<const NdArray<int, 4>>(grid.tets.data(), grid.tets.size()),
                                                  nullptr, nullptr);
    return std::make_shared<TetrahedralMeshShape>(
        std::move(mesh), blendedWeights ? std::move(skinning) : nullptr, std::move(constrained), nullptr, nullptr,
        nullptr, nullptr, std::unordered_map<std::string, RomData>{}, std::unordered_map<std::string, SampleMeshInfo>{},
        std::unordered_map<std::string, ContactSamplesBsh>{}, nullptr);
}

// A skin over the soft body's own mesh, skinned to link `bone` and blended onto the body's node of
// the same number by `weight`, as source `source`.
inline std::shared_ptr<const TetrahedralMeshShape> BlendedSkin(const TetrahedralMeshShape& body, const char* source,
                                                        float weight, bool withBlending = true, int bone = 1) {
    const int n = body._mesh->GetNumNodes();
    auto skinning = std::make_shared<SkinningData>();
    skinning->weightsPerNode = 1;
    skinning->indices.resize(size_t(n), bone);
    skinning->weights.resize(size_t(n), 1.0f);
    std::shared_ptr<BlendingDataMap> blending;
    if (withBlending) {
        blending = std::make_shared<BlendingDataMap>();
        BlendingDataTargetMesh& table = blending->targetMeshBySource[source];
        for (int k = 0; k < n; ++k) {
            table.indices.push_back(k);
            table.indices.push_back(k);
            table.weights.push_back(weight);
            table.weights.push_back(weight);
        }
        blending->CopyMapToVectors();
    }
    return std::make_shared<TetrahedralMeshShape>(
        body._mesh, std::move(skinning), nullptr, std::move(blending), nullptr, nullptr, nullptr,
        std::unordered_map<std::string, RomData>{}, std::unordered_map<std::string, SampleMeshInfo>{},
        std::unordered_map<std::string, ContactSamplesBsh>{}, nullptr);
}

// Shapeless links without gravity: a link without a shape has no mass, so the soft part alone loads
// the skeleton and, posed, gives it inertia.
inline ArticulatedActorParams ForearmSkeleton() {
    ArticulatedActorParams params;
    params.name = "arm";
    for (int i = 0; i < 2; ++i) {
        ArticulatedLinkParams link;
        link.name = i == 0 ? "upper" : "forearm";
        link.parentLink = i - 1;
        link.hasGravity = false;
        ArticulatedJointParams joint;
        joint.type = i == 0 ? ArticulatedJointType::Hard : ArticulatedJointType::Revolute;
        joint.axis = {0, 0, 1};
        if (i == 1) joint.parentLinkFromJoint.translation = {kElbowX, 0, 0};
        params.links.emplace_back(link);
        params.joints.emplace_back(joint);
    }
    return params;
}

class SoftSkinnedSceneFixture : public SceneFixture {
protected:
    explicit SoftSkinnedSceneFixture(int numWorkerThreads = 0) : SceneFixture(numWorkerThreads) {}

    entt::registry& Registry() { return scene->GetRegistry(); }
    entt::entity Entity(ActorHandle handle) {
        ErrorAssert error;
        return GetEntity(Registry(), handle, error);
    }
    ShapeHandle Register(std::shared_ptr<const Shape> shape) {
        return test::Register(*static_cast<ContextImpl*>(context), std::move(shape));
    }

    // The skeleton and one soft body of `shape` (unposed stress, no unposed inertia).
    SoftSkinnedActorParams Forearm(std::shared_ptr<const TetrahedralMeshShape> shape, bool attached) {
        SoftSkinnedActorParams params;
        params.skeletonParams = ForearmSkeleton();
        SoftActorParams soft;
        soft.name = "flesh";
        soft.shape = Register(std::move(shape));
        soft.hasGravity = false;
        soft.hasInertia = false;
        soft.hasStress = true;
        soft.material.neoHookean.youngsModulus = 2e6f;
        soft.material.neoHookean.poissonRatio = 0.3f;
        params.softParams.emplace_back(soft);
        if (attached) params.softAttachLinks.emplace_back("forearm");
        return params;
    }

    // The forearm with posed gravity and inertia whose skeleton's skin is `skin`.
    SoftSkinnedActorParams BlendedArm(const std::shared_ptr<const TetrahedralMeshShape>& body,
                                      std::shared_ptr<const TetrahedralMeshShape> skin) {
        SoftSkinnedActorParams params = Forearm(body, true);
        params.hasGravity = true;
        params.hasInertia = true;
        params.skeletonParams.skin.emplace();
        params.skeletonParams.skin->shape = Register(std::move(skin));
        return params;
    }

    Actor* Create(const SoftSkinnedActorParams& params) {
        Error error;
        Actor* actor = scene->CreateSoftSkinnedActor(params, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return actor;
    }
};

}  // namespace tavik::test
