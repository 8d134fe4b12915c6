#include <actor/tavik_actor_convergence.h>
#include <scene/tavik_scene.h>
#include <world/tavik_simulation.h>

#include <support/test_actor_kind.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tavik {
namespace tavik_actor_convergence_test {

class ActorConvergenceTest : public test::TestActorSceneFixture {
protected:
    entt::entity NewSolvedActor(float mass) {
        test::TestActorParams params;
        params.residual = 0;
        params.mass = mass;
        return NewActor(params);
    }
};

TEST_F(ActorConvergenceTest, RigidWeightsScaleWithMassGravityAndInertia) {
    struct Case {
        float mass;
        NdArray<float, 3> gravity;
        float translational;
    };
    for (const Case& c : {Case{2, {0, -9.8f, 0}, 1 / (19.6f * 19.6f)}, Case{2, {0, -0.5f, 0}, 0.25f},
                          Case{2, {0, 0, 0}, 0.25f}, Case{0, {0, -9.8f, 0}, 1}}) {
        SCOPED_TRACE(c.mass);
        scene->SetGravity(c.gravity);
        const entt::entity actor = NewSolvedActor(c.mass);
        CRigidBodyInertia& inertia = Registry().get<CRigidBodyInertia>(actor);
        inertia.inertia = {Simd<float, 4>::Set(4, 0, 0, 0), Simd<float, 4>::Set(0, 9, 0, 0),
                           Simd<float, 4>::Set(0, 0, 16, 0)};
        CActorConvergenceWeights& weights = Registry().get<CActorConvergenceWeights>(actor);
        UpdateActorConvergenceWeights(Registry(), actor, Registry().get<CActorSnle>(actor), weights);
        ASSERT_TRUE(weights.isValid);
        ASSERT_EQ(weights.values.Rows(), 6);
        for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(weights.values(i), c.translational);
        // identity rotation: D(I) = (2, 3, 4), s = sqrt(m) g
        const float g = std::max(1.0f, std::abs(c.gravity[1]));
        const float s = std::sqrt(c.mass) * g;
        const float roots[] = {2, 3, 4};
        for (int i = 0; i < 3; ++i) {
            const float ds = roots[i] * s;
            EXPECT_NEAR(weights.values(3 + i), ds > 0 ? 1 / (ds * ds) : 1, 1e-5f * (ds > 0 ? 1 / (ds * ds) : 1));
        }
        // valid weights are kept
        weights.values(0) = 42;
        UpdateActorConvergenceWeights(Registry(), actor, Registry().get<CActorSnle>(actor), weights);
        EXPECT_EQ(weights.values(0), 42);
    }
}

}  // namespace tavik_actor_convergence_test
}  // namespace tavik
