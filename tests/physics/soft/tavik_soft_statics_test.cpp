#include <gtest/gtest.h>

#include "physics/soft/soft_fixtures.h"
#include "soft/tavik_soft_mass.h"
#include "soft/tavik_soft_recentering.h"

#include <world/tavik_common_components.h>
#include <tavik/actor.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <cmath>
#include <algorithm>
#include <vector>

namespace tavik {
namespace soft_statics_test {

class SoftStaticsTest : public test::SceneFixture {
protected:
    Actor* Cube(int n, float E, float nu, bool gravity) {
        SoftActorParams params;
        params.shape = test::Register(*static_cast<ContextImpl*>(context), test::CubeShape(n));
        params.material.neoHookean.youngsModulus = E;
        params.material.neoHookean.poissonRatio = nu;
        params.hasGravity = gravity;
        Error error;
        Actor* actor = scene->CreateSoftActor(params, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return actor;
    }
    entt::entity Entity(const Actor* actor) const { return entt::entity(uint32_t(actor->GetHandle().value)); }
    entt::registry& Registry() { return scene->GetRegistry(); }
    std::vector<NdArray<float, 3>> WorldNodes(const Actor* actor) {
        const entt::entity e = Entity(actor);
        const auto& x = Registry().get<soft::DisplacementSlice<TimeStep::Current>>(e).value;
        const Span<const NdArray<float, 3>> X = Registry().get<CSimplicialMesh>(e).mesh->GetCoordinates();
        const TransformRT& root = Registry().get<CRootTransform>(e).worldFromLocal;
        std::vector<NdArray<float, 3>> p;
        for (size_t i = 0; i < X.size(); ++i)
            p.push_back(TransformPoint(root, {X[i][0] + x(int(3 * i)), X[i][1] + x(int(3 * i + 1)),
                                              X[i][2] + x(int(3 * i + 2))}));
        return p;
    }
    // 1/2 v^T M v with the stored element matrices (local frame; the root's velocity is zero here)
    double KineticEnergy(const Actor* actor) {
        const entt::entity e = Entity(actor);
        const auto& v = Registry().get<soft::VelocitySlice<TimeStep::Current>>(e).value;
        const auto& M = Registry().get<CSoftPerElementMassMatrix>(e).values;
        const CLocal2GlobalMap& map = Registry().get<CLocal2GlobalMap>(e);
        double energy = 0;
        for (int el = 0; el < map.GetNumElements(); ++el)
            for (int i = 0; i < 12; ++i)
                for (int j = 0; j < 12; ++j)
                    energy += 0.5 * double(v(map.GetGlobalIndex(el, i))) * M[size_t(el)][i][j] *
                              double(v(map.GetGlobalIndex(el, j)));
        return energy;
    }
};

// A unit cube (nu 0, E 1e7) hung by its pinned top face sags at its bottom by rho g L^2 / (2E), the
// bar under its own weight: with nu = 0 the exact field depends on y alone, which the grid's
// linear elements represent, so 2% covers the solve's tolerance and the material's nonlinearity.
TEST_F(SoftStaticsTest, HungCubeSagsByItsOwnWeight) {
    Actor* actor = Cube(4, 1e7f, 0.0f, true);
    ASSERT_NE(actor, nullptr);
    const std::vector<NdArray<float, 3>> rest = WorldNodes(actor);
    std::vector<int32_t> top;
    std::vector<float> positions;
    for (size_t i = 0; i < rest.size(); ++i)
        if (rest[i][1] == 1.0f) {
            top.push_back(int32_t(i));
            positions.insert(positions.end(), rest[i].begin(), rest[i].end());
        }
    ASSERT_EQ(top.size(), 25u);
    Error error;
    actor->AddBoundaryConditionNodesWorld(Span<const int32_t>(top.data(), top.size()),
                                          Span<const float>(positions.data(), positions.size()), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    for (int step = 0; step < 40; ++step) scene->Step(0.1);
    const std::vector<NdArray<float, 3>> now = WorldNodes(actor);
    double sag = 0;
    int bottom = 0;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i][1] == 0.0f) {
            sag += double(rest[i][1] - now[i][1]);
            ++bottom;
        }
        if (rest[i][1] == 1.0f) {
            EXPECT_NEAR(now[i][1], 1.0f, 1e-6f) << i;
        }
    }
    const double expected = 1000.0 * 9.8 / (2.0 * 1e7);
    EXPECT_NEAR(sag / bottom, expected, 0.02 * expected);
}

// A freely vibrating cube (no gravity, nothing pinned, released from a stretch) never gains energy
// from one backward Euler step to the next: the method only dissipates.
TEST_F(SoftStaticsTest, FreeVibrationNeverGainsEnergyUnderBackwardEuler) {
    Actor* actor = Cube(2, 1e5f, 0.3f, false);
    ASSERT_NE(actor, nullptr);
    Error error;
    ASSERT_NE(actor->RegisterQuery(QueryType::ElasticEnergy, error), 0u);
    const std::vector<NdArray<float, 3>> rest = WorldNodes(actor);
    std::vector<float> stretched;
    for (const NdArray<float, 3>& p : rest) stretched.insert(stretched.end(), {1.05f * p[0], p[1], p[2]});
    actor->SetNodePositionsLocal(Span<const float>(stretched.data(), stretched.size()), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    scene->Step(0.005);
    double previous = KineticEnergy(actor) + actor->GetElasticEnergy(error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const double start = previous;
    EXPECT_GT(start, 0.0);
    for (int step = 0; step < 200; ++step) {
        scene->Step(0.005);
        const double energy = KineticEnergy(actor) + actor->GetElasticEnergy(error);
        // the energies are summed in float: a rise below 1e-5 of the start is rounding
        EXPECT_LE(energy, previous + 1e-5 * start) << step;
        previous = energy;
    }
    EXPECT_LT(previous, start);
}

// The energy drift of the released cube over 20 periods of its stretch mode (period about 2 L / c,
// c = sqrt(E / rho) = 10 m/s: 0.2 s), per method; backward Euler dissipates, the symplectic methods
// keep the energy within 2%.
TEST_F(SoftStaticsTest, SymplecticMethodsKeepTheEnergyOfAFreeVibration) {
    struct Row {
        IntegrationMethod method;
        double lowest, highest;  // bounds of energy at the end / at the start
    };
    const Row rows[] = {{IntegrationMethod::BackwardEuler, 0.0, 0.5},
                        {IntegrationMethod::SymplecticDIRK12, 0.98, 1.02},
                        {IntegrationMethod::SymplecticDIRK22, 0.98, 1.02}};
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.method));
        TearDown();
        SetUp();
        SolverParams solver = scene->GetSolverParams();
        solver.integrationMethod = row.method;
        solver.nonLinearSolver.maxIter = 20;
        Error error;
        scene->SetSolverParams(solver, error);
        Actor* actor = Cube(2, 1e5f, 0.3f, false);
        ASSERT_NE(actor, nullptr);
        actor->RegisterQuery(QueryType::ElasticEnergy, error);
        std::vector<float> stretched;
        for (const NdArray<float, 3>& p : WorldNodes(actor)) stretched.insert(stretched.end(), {1.02f * p[0], p[1], p[2]});
        actor->SetNodePositionsLocal(Span<const float>(stretched.data(), stretched.size()), error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        scene->Step(0.005);
        const double start = KineticEnergy(actor) + actor->GetElasticEnergy(error);
        double highest = start, energy = start;
        for (int step = 0; step < 800; ++step) {
            scene->Step(0.005);
            energy = KineticEnergy(actor) + actor->GetElasticEnergy(error);
            highest = std::max(highest, energy);
        }
        ASSERT_TRUE(error.IsOK()) << error.message;
        EXPECT_GE(energy / start, row.lowest);
        EXPECT_LE(energy / start, row.highest);
        // never above the start by more than the end is allowed to be
        EXPECT_LE(highest / start, std::max(row.highest, 1.0));
    }
}

TEST_F(SoftStaticsTest, NonFiniteOrZeroRotationPosesAreRefusedAtCreation) {
    const TransformRT refused[] = {TransformRT{{0, 0, 0, 1}, {0, NAN, 0}}, TransformRT{{0, 0, 0, 0}, {0, 0, 0}}};
    const char* messages[] = {"SoftActorParams.worldFromLocal values must be finite.",
                              "SoftActorParams.worldFromLocal rotation must be a quaternion of non-zero length."};
    for (size_t i = 0; i < 2; ++i) {
        SoftActorParams params;
        params.shape = test::Register(*static_cast<ContextImpl*>(context), test::CubeShape(1));
        params.worldFromLocal = refused[i];
        Error error;
        EXPECT_EQ(scene->CreateSoftActor(params, error), nullptr);
        EXPECT_STREQ(error.message, messages[i]);
        EXPECT_EQ(scene->GetNumActors(), 0);
    }
}

// A 0.1 x 1 x 0.1 m column of n x m x n cells, six tetrahedra each around the cell's diagonal.
void ColumnMesh(int n, int m, std::vector<NdArray<float, 3>>& nodes, std::vector<NdArray<int, 4>>& tets) {
    const auto id = [n, m](int i, int j, int k) { return i + (n + 1) * (j + (m + 1) * k); };
    for (int k = 0; k <= n; ++k)
        for (int j = 0; j <= m; ++j)
            for (int i = 0; i <= n; ++i) nodes.push_back({0.1f * float(i) / float(n), float(j) / float(m), 0.1f * float(k) / float(n)});
    static constexpr int kPaths[6][2] = {{1, 3}, {1, 5}, {2, 3}, {2, 6}, {4, 5}, {4, 6}};
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < m; ++j)
            for (int i = 0; i < n; ++i) {
                const auto corner = [&](int c) { return id(i + (c & 1), j + ((c >> 1) & 1), k + ((c >> 2) & 1)); };
                for (const auto& path : kPaths) tets.push_back({corner(0), corner(path[0]), corner(path[1]), corner(7)});
            }
}

// A linear column (0.1 x 1 x 0.1 m, rho 1000, E 1e6, nu 0) on its pinned base shortens by
// rho g H^2 / (2E) under its own weight, the closed form of the bar (5% covers the uneven nodal
// loads of the grid's cells, which also shear it sideways by about a millimetre). A linear
// strain is not invariant under a turn of the frame it is measured in, so the actor's frame
// follows such a body's translation only: with recentering on, every node ends where it ends with
// the frame fixed (a turning frame fed back into the material and tripled the sway).
TEST_F(SoftStaticsTest, ALinearColumnUnderItsWeightEndsTheSameWithOrWithoutRecentering) {
    std::vector<std::vector<NdArray<float, 3>>> ends;
    for (const bool recentering : {false, true}) {
        SCOPED_TRACE(recentering ? "recentering" : "fixed frame");
        TearDown();
        SetUp();
        std::vector<NdArray<float, 3>> nodes;
        std::vector<NdArray<int, 4>> tets;
        ColumnMesh(2, 20, nodes, tets);
        SoftActorParams params;
        params.shape = test::Register(*static_cast<ContextImpl*>(context), test::TetShape(nodes, tets));
        params.material.type = SoftMaterialType::LinearElastic;
        params.material.linearElastic.youngsModulus = 1e6f;
        params.material.linearElastic.poissonRatio = 0.0f;
        params.material.density = 1000.0f;
        experimental::ExperimentalSoftActorParams experimentalParams;
        experimentalParams.useRecentering = recentering;
        Error error;
        Actor* actor = experimental::CreateSoftActor(scene, params, experimentalParams, error);
        ASSERT_NE(actor, nullptr) << error.message;
        const std::vector<NdArray<float, 3>> rest = WorldNodes(actor);
        std::vector<int32_t> base;
        std::vector<float> positions;
        for (size_t i = 0; i < rest.size(); ++i)
            if (rest[i][1] == 0.0f) {
                base.push_back(int32_t(i));
                positions.insert(positions.end(), rest[i].begin(), rest[i].end());
            }
        actor->AddBoundaryConditionNodesWorld(Span<const int32_t>(base.data(), base.size()),
                                              Span<const float>(positions.data(), positions.size()), error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        for (int step = 0; step < 300; ++step) scene->Step(1.0 / 60);
        ends.push_back(WorldNodes(actor));
        const std::vector<NdArray<float, 3>>& now = ends.back();
        double drop = 0;
        int top = 0;
        for (size_t i = 0; i < rest.size(); ++i)
            if (rest[i][1] == 1.0f) {
                drop += double(rest[i][1] - now[i][1]);
                ++top;
            }
        const double expected = 1000.0 * 9.8 / (2.0 * 1e6);
        EXPECT_NEAR(drop / top, expected, 0.05 * expected);
    }
    ASSERT_EQ(ends.size(), 2u);
    float apart = 0;
    for (size_t i = 0; i < ends[0].size(); ++i)
        for (size_t k = 0; k < 3; ++k) apart = std::max(apart, std::fabs(ends[0][i][k] - ends[1][i][k]));
    // half a millimetre: each run's Newton stop, well below the two millimetres a turning frame added
    EXPECT_LT(apart, 5e-4f);
}

}  // namespace soft_statics_test
}  // namespace tavik
