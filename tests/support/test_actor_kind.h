#pragma once
// A test-only actor kind for the scene's creation frame: components only, no physics. Its actors
// carry what islands and the composition check read (kind tag, sizes, offsets, convergence
// status, a potential-collider list) and can be made to fail after their components exist.
#include <world/tavik_common_components.h>
#include <contact/tavik_contact_components.h>
#include <contact/tavik_contact_filter.h>
#include <world/tavik_island.h>
#include <rigid/tavik_rigid_components.h>
#include <scene/tavik_scene.h>
#include <world/tavik_simulation.h>

#include <tavik/actor.h>
#include <tavik_core/solvers/actor_snle.h>

#include <support/context_fixtures.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavik::test {

struct TestActorParams {
    std::string name = "test actor";
    bool isStatic = false;
    int32_t dofsSize = 6;
    int32_t posesSize = 7;
    // Set as the error once the components exist, so the frame has something to undo.
    const char* failure = nullptr;
    // When set, the actor takes part in its island's solve with a constant equation block: every
    // residual entry this value, an identity DResidual, and the rigid state, frame and mass its
    // gather, scatter and convergence weights read.
    std::optional<float> residual{};
    float mass = 0;
    // Runs inside the initializer after the components, before the failure (nested creations).
    std::function<void(entt::registry&, entt::entity, Error&)> extra{};
};

inline SceneImpl::ActorKindCreation TestActorKind(TestActorParams params) {
    SceneImpl::ActorKindCreation kind;
    kind.ownIsland = !params.isStatic;
    kind.initialize = [params](entt::registry& registry, entt::entity e, Error& error) {
        registry.emplace<CActorInfo>(e, CActorInfo{params.name, ActorType::Rigid});
        registry.emplace<TagRigidActor>(e);
        if (params.isStatic) {
            registry.emplace<TagStaticActor>(e);
        } else {
            registry.emplace<CActorDofInfo>(e, CActorDofInfo{params.dofsSize, params.posesSize});
            registry.emplace<CDofOffset>(e);
            registry.emplace<CConvergenceStatus>(e);
            registry.emplace<CConservativePotentialColliders<ContactType::Sync>>(e);
        }
        if (params.residual.has_value()) {
            using Dense = Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>;
            Dense identity;
            identity.Resize(params.dofsSize, params.dofsSize);
            CActorSnle& snle = registry.emplace<CActorSnle>(e, OwningMatrixVariant<float>(std::move(identity)));
            Dense& dRes = std::get<Dense>(snle.fullDResidual);
            for (int i = 0; i < params.dofsSize; ++i) {
                snle.fullResidual(i) = *params.residual;
                dRes(i, i) = 1;
            }
            registry.emplace<CActorConvergenceWeights>(e);
            registry.emplace<CRigidState<TimeStep::Current>>(e);
            registry.emplace<CRootTransform>(e);
            CRigidBodyInertia& inertia = registry.emplace<CRigidBodyInertia>(e);
            inertia.mass = params.mass;
        }
        if (params.extra) params.extra(registry, e, error);
        if (params.failure != nullptr) error.SetFirstError(params.failure, __FILE__, __LINE__);
    };
    return kind;
}

// A scene with helpers to create test actors and read their islands.
class TestActorSceneFixture : public SceneFixture {
protected:
    explicit TestActorSceneFixture(int numWorkerThreads = 0) : SceneFixture(numWorkerThreads) {}

    entt::registry& Registry() { return scene->GetRegistry(); }

    // A new test actor; the creation must succeed.
    entt::entity NewActor(TestActorParams params = {}) {
        Error error;
        Actor* actor = scene->CreateActorImpl(TestActorKind(std::move(params)), error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        EXPECT_NE(actor, nullptr);
        return actor != nullptr ? EntityOf(actor) : entt::entity{entt::null};
    }
    static entt::entity EntityOf(const Actor* actor) {
        return static_cast<entt::entity>(static_cast<uint32_t>(actor->GetHandle().value));
    }
    ActorHandle HandleOf(entt::entity e) const {
        return ActorHandle{{(scene->GetHandle().value << 32) | entt::to_integral(e)}};
    }
    // `a` may touch each of `others` in the coming step (two-way contact), and nothing else.
    void SetColliders(entt::entity a, std::vector<entt::entity> others) {
        DynamicArray<entt::entity>& list =
            Registry().get_or_emplace<CConservativePotentialColliders<ContactType::Sync>>(a).colliders;
        list.resize(0);
        for (entt::entity other : others) list.emplace_back(other);
    }
    // Gives `a` and `b` the same step box at the origin, `a` the use of contact and `b` a sphere
    // collider, so that the step's broad phase lists `b` as a two-way collider of `a`.
    void OverlapInTheStep(entt::entity a, entt::entity b) {
        for (entt::entity e : {a, b}) {
            Registry().emplace_or_replace<CBoundingVolume<TimeStep::Current>>(e).localShape = Sphere{{0, 0, 0}, 1};
            Registry().emplace_or_replace<CBoundingVolume<TimeStep::Previous>>(e).localShape = Sphere{{0, 0, 0}, 1};
            Registry().emplace_or_replace<CConservativeStepBounds>(e);
            Registry().emplace_or_replace<CContactLayer>(e);
        }
        Registry().emplace_or_replace<TagUseContact>(a);
        Registry().emplace_or_replace<CColliderInfo>(b).type = ColliderType::Sphere;
    }
    // The island of `e`, null when it has none.
    entt::entity IslandOf(entt::entity e) {
        const CIslandMemberInfo* info = Registry().try_get<CIslandMemberInfo>(e);
        return info != nullptr ? info->island : entt::entity{entt::null};
    }
    size_t NumIslands() {
        const auto* islands = std::as_const(Registry()).storage<TagIsland>();
        return islands != nullptr ? islands->size() : 0;
    }
    // The top-level actors of `island`.
    std::vector<entt::entity> MembersOf(entt::entity island) { return Registry().get<CIslandMembers>(island).actors; }
    // Number of live entities besides the reserved entity 0.
    size_t NumLiveEntities() {
        size_t count = 0;
        for (uint32_t i = 1; i < Registry().entity_list_size(); ++i)
            count += Registry().valid(
                entt::entity_traits::construct(i, Registry().current(entt::entity_traits::construct(i, 0))));
        return count;
    }
};

}  // namespace tavik::test
