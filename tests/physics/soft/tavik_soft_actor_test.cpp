#include <gtest/gtest.h>

#include "physics/soft/soft_fixtures.h"
#include "soft/tavik_soft_components.h"
#include "soft/tavik_soft_hooks.h"
#include "soft/tavik_soft_mass.h"

#include <world/tavik_discretization_components.h>
#include <contact/tavik_contact_components.h>
#include <world/tavik_common_components.h>
#include <tavik/actor.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <cmath>
#include <numeric>

namespace tavik {
namespace soft_actor_test {

using test::SceneFixture;
template <TimeStep S>
using Displacement = soft::DisplacementSlice<S>;

class SoftActorTest : public SceneFixture {
protected:
    Actor* Create(const SoftActorParams& params, Error& error,
                  const experimental::ExperimentalSoftActorParams& experimental = {}) {
        return experimental::CreateSoftActor(scene, params, experimental, error);
    }
    SoftActorParams Params(std::shared_ptr<const Shape> shape) {
        SoftActorParams params;
        params.shape = test::Register(*static_cast<ContextImpl*>(context), std::move(shape));
        return params;
    }
    entt::entity Entity(const Actor* actor) const { return entt::entity(uint32_t(actor->GetHandle().value)); }
    entt::registry& Registry() { return scene->GetRegistry(); }
    // node i's world position: root (rest + displacement)
    NdArray<float, 3> WorldNode(const Actor* actor, int i) {
        const entt::entity e = Entity(actor);
        const auto& x = Registry().get<Displacement<TimeStep::Current>>(e).value;
        const NdArray<float, 3>& X = Registry().get<CSimplicialMesh>(e).mesh->GetCoordinates()[size_t(i)];
        const NdArray<float, 3> local{X[0] + x(3 * i), X[1] + x(3 * i + 1), X[2] + x(3 * i + 2)};
        return TransformPoint(Registry().get<CRootTransform>(e).worldFromLocal, local);
    }
};

// From rest, one backward Euler step of h moves every node by h^2 g: the consistent mass and the
// consistent gravity load agree for a rigid translation, which stress does not resist.
TEST_F(SoftActorTest, OneStepFromRestFallsByHSquaredG) {
    Error error;
    experimental::ExperimentalSoftActorParams noRecentering;
    noRecentering.useRecentering = false;
    Actor* actor = Create(Params(test::ReferenceTetShape()), error, noRecentering);
    ASSERT_TRUE(error.IsOK()) << error.message;
    ASSERT_NE(actor, nullptr);
    EXPECT_EQ(actor->GetType(), ActorType::Soft);
    EXPECT_NEAR(actor->GetMass(error), 166.66667f, 1e-3f);
    scene->Step(0.01);
    const auto& x = Registry().get<Displacement<TimeStep::Current>>(Entity(actor)).value;
    ASSERT_EQ(x.Rows(), 12);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(x(3 * i), 0.0f, 1e-9f) << i;
        EXPECT_NEAR(x(3 * i + 1), -0.00098f, 2e-8f) << i;
        EXPECT_NEAR(x(3 * i + 2), 0.0f, 1e-9f) << i;
    }
    EXPECT_EQ(actor->GetConvergenceStatus(), ConvergenceStatus::Converged);
}

// With recentering (the public creator's default) the same fall ends in the root transform: the
// displacements return to about zero and every node is where the plain fall put it.
TEST_F(SoftActorTest, RecenteringMovesTheFallIntoTheRootTransform) {
    Error error;
    Actor* actor = scene->CreateSoftActor(Params(test::ReferenceTetShape()), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    scene->Step(0.01);
    const entt::entity e = Entity(actor);
    const TransformRT& root = Registry().get<CRootTransform>(e).worldFromLocal;
    EXPECT_NEAR(root.translation[1], -0.00098f, 2e-8f);
    EXPECT_NEAR(root.translation[0], 0.0f, 1e-8f);
    const auto& x = Registry().get<Displacement<TimeStep::Current>>(e).value;
    // X + u is rounded near 1: half an ulp there
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(x(i), 0.0f, 6e-8f) << i;
    const NdArray<float, 3> rest[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int i = 0; i < 4; ++i) {
        const NdArray<float, 3> p = WorldNode(actor, i);
        EXPECT_NEAR(p[0], rest[i][0], 1e-7f);
        EXPECT_NEAR(p[1], rest[i][1] - 0.00098f, 1e-7f);
        EXPECT_NEAR(p[2], rest[i][2], 1e-7f);
    }
    // the recentering jump is the root's velocity over the step
    const CPrevRigidVelocity& velocity = Registry().get<CPrevRigidVelocity>(e);
    EXPECT_NEAR(velocity.linearVelocity[1], -0.098f, 1e-5f);
}

// A mass equal to density x volume in all three forms: lumped masses sum to 3 m, the consistent
// values to 3 m as well (every row sums to its lumped mass), and element matrices to m each axis.
TEST_F(SoftActorTest, MassFormsAgreeWithDensityTimesVolume) {
    Error error;
    SoftActorParams params = Params(test::CubeShape(2));
    params.material.density = 500.0f;
    Actor* actor = Create(params, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const entt::entity e = Entity(actor);
    const auto& lumped = Registry().get<CLumpedMassMatrix>(e);
    const auto& consistent = Registry().get<CMassMatrix>(e).values;
    EXPECT_EQ(isize(lumped), 3 * 27);
    const double lumpedSum = std::accumulate(lumped.begin(), lumped.end(), 0.0);
    const double consistentSum = std::accumulate(consistent.begin(), consistent.end(), 0.0);
    EXPECT_NEAR(lumpedSum, 3 * 500.0, 1e-3);
    EXPECT_NEAR(consistentSum, 3 * 500.0, 1e-3);
    EXPECT_NEAR(actor->GetMass(error), 500.0f, 1e-3f);
    // a corner node of the 2^3 grid belongs to one or two tetrahedra only: its lumped mass is small
    EXPECT_GT(lumped[0], 0.0f);
    EXPECT_LT(lumped[0], 500.0f / 8);
}

}  // namespace soft_actor_test
}  // namespace tavik
