#include <gtest/gtest.h>

#include "physics/rod/rod_fixtures.h"

#include <tavik/scene.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace tavik {
namespace rod_statics_test {

using test::RodSceneFixture;

class RodStaticsTest : public RodSceneFixture {
protected:
    // `absTol`: the weighted residual norm that counts as converged (loads far below gravity's need
    // a tighter one than the default)
    void UseMethod(IntegrationMethod method, int maxIter, float absTol = 1e-3f) {
        SolverParams solver = scene->GetSolverParams();
        solver.integrationMethod = method;
        solver.nonLinearSolver.maxIter = maxIter;
        solver.nonLinearSolver.absTol = absTol;
        Error error;
        scene->SetSolverParams(solver, error);
        ASSERT_TRUE(error.IsOK());
    }
    void Pin(Actor* actor, const std::vector<int32_t>& dofs, const std::vector<float>& values) {
        Error error;
        actor->AddBoundaryConditionDofsWorld(Span<const int32_t>(dofs.data(), dofs.size()),
                                             Span<const float>(values.data(), values.size()), error);
        ASSERT_TRUE(error.IsOK()) << error.message;
    }
};

// A cantilever of 20 elements clamped by its first two nodes (and the first element's twist), a
// transverse load P on the tip, settled by damped backward Euler steps. The bending at node 1
// reads elements 0 and 1, so the clamp sits mid-element 0: Euler-Bernoulli gives the tip
// deflection P (L + l/2)^3 / (3 EI) with L the length beyond node 1. Bending about either cross
// section axis (the flexural stiffnesses differ) uses its own stiffness.
TEST_F(RodStaticsTest, CantileverTipDeflection) {
    const int N = 20;
    const float length = 1.0f, l = length / N, P = 0.01f;
    struct Case {
        int loadAxis;  // 1: y, 2: z
    };
    for (const Case c : {Case{1}, Case{2}}) {
        SCOPED_TRACE(c.loadAxis);
        TearDown();
        SetUp();
        UseMethod(IntegrationMethod::BackwardEuler, 20, 1e-12f);
        experimental::RodActorParams params = Params(test::PolylineOf(test::StraightNodes(N, length), false));
        params.hasGravity = false;
        params.material.linearDensity = 1;
        params.material.axialStiffness = 1e4f;
        params.material.flexuralStiffness = {1.0f, 2.0f};
        params.material.torsionalStiffness = 0.5f;
        params.material.rotationalInertia = 1e-3f;
        params.material.massDampingCoefficient = 8;
        Error error;
        Actor* actor = Create(params, error);
        ASSERT_NE(actor, nullptr) << error.message;
        Pin(actor, {0, 1, 2, 3, 4, 5, 6}, {0, 0, 0, 0, l, 0, 0});
        const int tip = 4 * N + c.loadAxis;
        const std::vector<int32_t> dofs = {tip};
        const std::vector<float> forces = {-P};
        actor->SetExternalForcesOnDofs(Span<const int32_t>(dofs.data(), 1), Span<const float>(forces.data(), 1), error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        for (int step = 0; step < 400; ++step) scene->Step(0.05);
        // the first cross-section axis of a rod along +x is z (the Bishop frame's choice): bending
        // toward y turns about z, the first director, and toward z about the second
        const auto& axis = Registry().get<CReferenceElementFrameAxes>(test::EntityOf(actor)).axes[0];
        ASSERT_NEAR(std::abs(axis[2]), 1.0f, 1e-6f);
        const float EI = c.loadAxis == 1 ? params.material.flexuralStiffness[0] : params.material.flexuralStiffness[1];
        const double arm = (length - l) + 0.5 * l;
        const double expected = P * arm * arm * arm / (3 * EI);
        const double measured = -Pose(actor).displacements(tip);
        std::printf("cantilever axis %d: tip %.6g, expected %.6g, ratio %.5f\n", c.loadAxis, measured, expected,
                    measured / expected);
        EXPECT_NEAR(measured / expected, 1.0, 0.02);
        // the other directions stay put
        EXPECT_NEAR(Pose(actor).displacements(4 * N + 3 - c.loadAxis), 0.0f, 1e-3f * float(expected));
    }
}

// A hinged rod set swinging in its first bending mode (no gravity, ends pinned), per method:
// backward Euler never gains energy from one step to the next, and the symplectic methods keep
// the energy within 2% over 20 periods (period 2 pi / ((pi / L)^2 sqrt(EI / rho)), about 0.64).
// An open rod's last twist DoF pads the layout: a force on it is refused unless it is zero; a
// closed rod's last twist belongs to its closing element and takes one.
TEST_F(RodStaticsTest, AnOpenRodRefusesATorqueOnItsPaddingDoF) {
    const int N = 4;
    struct Case {
        bool closed;
        float torque;
        const char* message;
    };
    for (const Case c : {Case{false, 0.5f, "Attempting to apply external torque to non-physical padding DoF."},
                         Case{false, 0.0f, ""}, Case{true, 0.5f, ""}}) {
        SCOPED_TRACE(c.closed);
        const std::vector<NdArray<float, 3>> ring = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-0.5f, 0.5f, 0}};
        experimental::RodActorParams params =
            Params(test::PolylineOf(c.closed ? ring : test::StraightNodes(N, 1.0f), c.closed));
        Error error;
        Actor* actor = Create(params, error);
        ASSERT_NE(actor, nullptr) << error.message;
        const int32_t last = actor->GetNumDofs() - 1;
        const std::vector<int32_t> dofs = {1, last};
        const std::vector<float> forces = {2.0f, c.torque};
        actor->SetExternalForcesOnDofs(Span<const int32_t>(dofs.data(), 2), Span<const float>(forces.data(), 2), error);
        EXPECT_EQ(std::string(error.IsOK() ? "" : error.message), c.message);
        std::vector<float> stored(size_t(actor->GetNumDofs()), -1.0f);
        Error get;
        actor->GetExternalForcesOnDofs(Span<float>(stored.data(), stored.size()), get);
        // a refusal keeps nothing of the call
        EXPECT_EQ(stored[1], error.IsOK() ? 2.0f : 0.0f);
        scene->DestroyActor(actor->GetHandle());
    }
}

TEST_F(RodStaticsTest, FreeVibrationEnergyPerMethod) {
    struct Row {
        IntegrationMethod method;
        const char* name;
        double lowest, highest;  // bounds of energy at the end / at the start
        bool monotone;
    };
    const Row rows[] = {{IntegrationMethod::BackwardEuler, "BackwardEuler", 0.0, 0.9, true},
                        {IntegrationMethod::SymplecticDIRK12, "SymplecticDIRK12", 0.98, 1.02, false},
                        {IntegrationMethod::SymplecticDIRK22, "SymplecticDIRK22", 0.98, 1.02, false}};
    const int N = 16;
    const float length = 1.0f;
    const double period = 2 * 3.14159265 / ((3.14159265 / length) * (3.14159265 / length));
    const float h = 0.005f;
    const int steps = int(20 * period / h);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        UseMethod(row.method, 20);
        experimental::RodActorParams params = Params(test::PolylineOf(test::StraightNodes(N, length), false));
        params.hasGravity = false;
        params.material.linearDensity = 1;
        params.material.axialStiffness = 1e3f;
        params.material.flexuralStiffness = {1.0f, 1.0f};
        params.material.torsionalStiffness = 0.5f;
        params.material.rotationalInertia = 1e-3f;
        Error error;
        Actor* actor = Create(params, error);
        ASSERT_NE(actor, nullptr) << error.message;
        Pin(actor, {0, 1, 2, 4 * N, 4 * N + 1, 4 * N + 2}, {0, 0, 0, length, 0, 0});
        const entt::entity e = test::EntityOf(actor);
        auto& v = Registry().get<rod::VelocitySlice<TimeStep::Current>>(e).value;
        for (int i = 1; i < N; ++i) v(4 * i + 1) = 0.05f * std::sin(3.14159265f * float(i) / float(N));
        scene->Step(h);
        const double start = test::RodKineticEnergy(Registry(), e) + test::RodElasticEnergy(Registry(), e);
        ASSERT_GT(start, 0.0);
        double previous = start, highest = start, energy = start;
        for (int step = 0; step < steps; ++step) {
            scene->Step(h);
            energy = test::RodKineticEnergy(Registry(), e) + test::RodElasticEnergy(Registry(), e);
            if (row.monotone) {
                EXPECT_LE(energy, previous + 1e-6 * start) << step;
            }
            previous = energy;
            highest = std::max(highest, energy);
        }
        std::printf("%s: energy after %d steps (20 periods) / start = %.5f, highest %.5f\n", row.name, steps,
                    energy / start, highest / start);
        EXPECT_GE(energy / start, row.lowest);
        EXPECT_LE(energy / start, row.highest);
        EXPECT_LE(highest / start, std::max(row.highest, 1.0));
    }
}

}  // namespace rod_statics_test
}  // namespace tavik
