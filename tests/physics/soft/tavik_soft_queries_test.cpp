#include <gtest/gtest.h>

#include "physics/soft/soft_fixtures.h"
#include "soft/tavik_soft_recentering.h"

#include <world/tavik_query_components.h>
#include <ecs/tavik_ecs_invoker.h>
#include <soft/tavik_soft_queries.h>
#include <tavik/actor.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <cmath>
#include <vector>

namespace tavik {
namespace soft_queries_test {

class SoftQueriesTest : public test::SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        SoftActorParams params;
        params.shape = test::Register(*static_cast<ContextImpl*>(context), test::CubeShape(1));
        Error error;
        actor = scene->CreateSoftActor(params, error);
        ASSERT_NE(actor, nullptr) << error.message;
        e = entt::entity(uint32_t(actor->GetHandle().value));
    }
    entt::registry& R() { return scene->GetRegistry(); }
    // displacements that carry every node X to R X
    void RotateRigidly(const Quaternion& q) {
        auto& x = R().get<soft::DisplacementSlice<TimeStep::Current>>(e).value;
        const Span<const NdArray<float, 3>> X = R().get<CSimplicialMesh>(e).mesh->GetCoordinates();
        for (size_t i = 0; i < X.size(); ++i) {
            const NdArray<float, 3> p = Rotate(q, X[i]);
            for (int c = 0; c < 3; ++c) x(int(3 * i + c)) = p[c] - X[i][c];
        }
    }
    Actor* actor = nullptr;
    entt::entity e{};
};

// At rest every gradient is the identity and the energy equals the rest energy; under a rigid
// rotation every gradient is the rotation and the (rotation-invariant) energy does not change.
TEST_F(SoftQueriesTest, DeformationGradientsAndEnergyOfRigidMotions) {
    Error error;
    actor->RegisterQueryComputeImmediately(QueryType::ElementsDeformationGradient, error);
    actor->RegisterQueryComputeImmediately(QueryType::ElasticEnergy, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    Span<const float> F = actor->GetElementsDeformationGradient(error);
    ASSERT_EQ(F.size(), 6u * 9u) << error.message;
    for (size_t k = 0; k < F.size(); ++k) EXPECT_EQ(F[k], (k % 9) % 4 == 0 ? 1.0f : 0.0f) << k;
    EXPECT_EQ(actor->GetElasticEnergy(error), 0.0f);

    const Quaternion q = Normalize(Quaternion{0.2f, -0.3f, 0.1f, 0.9f});
    RotateRigidly(q);
    const auto& query = R().get<CQueryElementsDeformationGradient>(e);
    ecs::TryInvokeOnEntity(&soft::UpdateQueryElementsDeformationGradient, R(), e);
    ecs::TryInvokeOnEntity(&soft::UpdateQueryElasticEnergy, R(), e);
    const NdArray<float, 3, 3> rotation = QuaternionToMatrix(q);
    for (const NdArray<float, 9>& g : query.gradients)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(g[3 * i + j], rotation[i][j], 1e-5f);
    // E 1e5 on a unit cube: rounding of F^T F near identity gives energies well below 1e-2
    EXPECT_NEAR(actor->GetElasticEnergy(error), 0.0f, 1e-2f);
}

// The quadrature points move with the displacements: a uniform translation moves every point by it.
TEST_F(SoftQueriesTest, QuadraturePointsFollowTheDisplacements) {
    R().emplace<CQueryQuadraturePointsPosition>(e);
    auto& x = R().get<soft::DisplacementSlice<TimeStep::Current>>(e).value;
    for (int i = 0; i < x.Rows(); ++i) x(i) = (i % 3 == 1) ? 0.25f : 0.0f;
    ASSERT_TRUE(ecs::TryInvokeOnEntity(&soft::UpdateQueryQuadraturePointsPosition, R(), e));
    const auto& points = R().get<CQueryQuadraturePointsPosition>(e).positions;
    const auto& elements = R().get<FemDiscretization<tetrahedral::Pk3DElement<1, 1>>>(e).femElements;
    ASSERT_EQ(points.size(), elements.size());
    for (size_t k = 0; k < points.size(); ++k) {
        const NdArray<float, 3>& rest = elements[k].quadraturePoints[0];
        EXPECT_NEAR(points[k][0], rest[0], 1e-7f);
        EXPECT_NEAR(points[k][1], rest[1] + 0.25f, 1e-6f);
        EXPECT_NEAR(points[k][2], rest[2], 1e-7f);
    }
}

// The energy needs its query, and one update before it is ready.
TEST_F(SoftQueriesTest, EnergyMessages) {
    Error error;
    actor->GetElasticEnergy(error);
    EXPECT_STREQ(error.message, "Elastic energy query not registered.");
    Error wait;
    actor->RegisterQuery(QueryType::ElasticEnergy, wait);
    actor->GetElasticEnergy(wait);
    EXPECT_STREQ(wait.message, "Wait one step before querying the energy.");
    Error ready;
    scene->Step(0.01);
    EXPECT_GE(actor->GetElasticEnergy(ready), 0.0f);
    EXPECT_TRUE(ready.IsOK()) << ready.message;
}

}  // namespace soft_queries_test
}  // namespace tavik
