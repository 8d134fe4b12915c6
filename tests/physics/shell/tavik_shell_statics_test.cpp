#include <gtest/gtest.h>

#include "physics/shell/shell_fixtures.h"

#include <world/tavik_common_components.h>
#include <tavik/actor.h>

#include <cmath>
#include <string>
#include <vector>

namespace tavik {
namespace shell_statics_test {

// Statics are settled by backward Euler steps much longer than the lowest period, and the result
// is checked to be settled: one more step moves it by less than 1e-4 of itself. On these stiff
// plates the residual of the solution in float is noise about as large as the load, so no residual
// tolerance can be met and a residual-norm line search turns sound Newton steps down (the plate
// then creeps towards statics over many steps). The solves take full Newton steps, with linear
// solves at the tolerances set here (not loosened per iteration), and stop once a step moves the
// solution by less than 1e-4 of itself: past float's reach of about 4e-5 here, and well inside
// the checks. They mostly get there in two to five iterations; where the noise stays above even
// that, ten end the step, as further ones only wander in the noise.
class ShellStaticsTest : public test::ShellSceneFixture {
protected:
    void SetUp() override {
        test::ShellSceneFixture::SetUp();
        SolverParams solver = scene->GetSolverParams();
        solver.nonLinearSolver.maxIter = 10;
        solver.nonLinearSolver.absTol = 1e-5f;
        solver.nonLinearSolver.relStepTol = 1e-4f;
        solver.nonLinearSolver.lineSearchType = LineSearchType::None;
        solver.nonLinearSolver.linearToleranceStrategy = LinearToleranceStrategy::Constant;
        solver.linearSolver.relTol = 1e-7f;
        Error error;
        scene->SetSolverParams(solver, error);
        ASSERT_TRUE(error.IsOK());
    }
    Actor* Plate(const test::PlateGrid& grid, const experimental::ShellMaterialParams& material, bool gravity) {
        experimental::ShellActorParams params = Params(test::TriShape(grid.nodes, grid.triangles));
        params.material = material;
        params.hasGravity = gravity;
        Error error;
        Actor* actor = Create(params, error);
        EXPECT_TRUE(error.IsOK()) << (error.message != nullptr ? error.message : "");
        return actor;
    }
    void Pin(Actor* actor, const test::PlateGrid& grid, const std::vector<int32_t>& nodes) {
        std::vector<float> positions;
        for (int32_t n : nodes) positions.insert(positions.end(), grid.nodes[size_t(n)].begin(), grid.nodes[size_t(n)].end());
        Error error;
        actor->AddBoundaryConditionNodesWorld(Span<const int32_t>(nodes.data(), nodes.size()),
                                              Span<const float>(positions.data(), positions.size()), error);
        ASSERT_TRUE(error.IsOK()) << error.message;
    }
    // h = 0.01, 10 kg per square metre
    static experimental::ShellMaterialParams Material(float E, float nu) {
        Error error;
        experimental::ShellMaterialParams m = experimental::ShellMaterialParamsFrom3dIsotropic(E, nu, 1000, 0.01f, error);
        EXPECT_TRUE(error.IsOK());
        return m;
    }
    // D = E h^3 / (12 (1 - nu^2)) of that material
    static double D(double E, double nu) { return E * 1e-6 / (12 * (1 - nu * nu)); }

    // Centre deflection of a simply supported unit square under its own weight (q = density g),
    // every boundary node pinned, as a fraction of Navier's 0.00406 q a^4 / D.
    double SimplySupportedRatio(int n, bool alternate) {
        const test::PlateGrid grid = test::MakePlateGrid(n, n, 1.0f / float(n), alternate);
        // about h / 100 at the centre, where the membrane stiffening of the pinned edges is negligible
        const double E = 4.35e10, nu = 0.3, q = 10 * 9.8;
        Actor* actor = Plate(grid, Material(float(E), float(nu)), true);
        if (actor == nullptr) return 0;
        std::vector<int32_t> boundary;
        for (int k = 0; k <= n; ++k)
            for (int i = 0; i <= n; ++i)
                if (i == 0 || k == 0 || i == n || k == n) boundary.push_back(grid.Node(i, k));
        Pin(actor, grid, boundary);
        const int centre = 3 * grid.Node(n / 2, n / 2) + 1;
        for (int step = 0; step < 10; ++step) scene->Step(1.0);
        const double before = -Displacements(actor)(centre);
        scene->Step(1.0);
        const double w = -Displacements(actor)(centre);
        EXPECT_NEAR(w, before, 1e-4 * std::abs(w));
        return w / (0.00406 * q / D(E, nu));
    }
};

// A strip of 20 x 4 squares (nu 0, every diagonal one way) clamped by pinning its first two node
// columns, loaded at its free edge: the tip deflection of a cantilever, P (L + l/2)^3 / (3 D W), L
// the length past the second column and l the square's side (the clamp acts mid-element).
TEST_F(ShellStaticsTest, PlateStripCantileverTipDeflection) {
    const float l = 0.05f;
    const test::PlateGrid grid = test::MakePlateGrid(20, 4, l, false);
    Actor* actor = Plate(grid, Material(1e8f, 0.0f), false);
    ASSERT_NE(actor, nullptr);
    std::vector<int32_t> clamp;
    for (int k = 0; k <= 4; ++k) clamp.insert(clamp.end(), {grid.Node(0, k), grid.Node(1, k)});
    Pin(actor, grid, clamp);
    const double P = 0.05;
    std::vector<int32_t> dofs;
    std::vector<float> forces;
    for (int k = 0; k <= 4; ++k) {
        dofs.push_back(3 * grid.Node(20, k) + 1);
        forces.push_back(float(-P * (k == 0 || k == 4 ? 0.125 : 0.25)));
    }
    Error error;
    actor->SetExternalForcesOnDofs(Span<const int32_t>(dofs.data(), dofs.size()),
                                   Span<const float>(forces.data(), forces.size()), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const auto Tip = [&] {
        double tip = 0;
        for (int k = 0; k <= 4; ++k) tip -= Displacements(actor)(3 * grid.Node(20, k) + 1) / 5.0;
        return tip;
    };
    for (int step = 0; step < 15; ++step) scene->Step(10.0);
    const double before = Tip();
    scene->Step(10.0);
    const double tip = Tip();
    EXPECT_NEAR(tip, before, 1e-4 * tip);
    const double L = 19 * l, W = 4 * l;
    const double expected = P * std::pow(L + l / 2, 3) / (3 * D(1e8, 0) * W);
    EXPECT_NEAR(tip, expected, 0.03 * expected);
    RecordProperty("tip_over_beam", std::to_string(tip / expected));
    for (int32_t n : clamp) EXPECT_EQ(Displacements(actor)(3 * n + 1), 0.0f) << n;
}

// A simply supported square under a uniform load: the mid-edge bending of this model on a mesh
// cut one way gives 0.906 (8 x 8) and 0.947 (16 x 16) of Navier's plate, converging from below.
TEST_F(ShellStaticsTest, SimplySupportedSquarePlateCentreDeflection) {
    EXPECT_NEAR(SimplySupportedRatio(8, false), 0.906, 0.01 * 0.906);
}

TEST_F(ShellStaticsTest, SimplySupportedSquarePlateCentreDeflectionFine) {
    EXPECT_NEAR(SimplySupportedRatio(16, false), 0.947, 0.01 * 0.947);
}

// The mid-edge bending energy depends on how the squares are cut: with diagonals alternating in a
// checkerboard the same plate is much too stiff (about 0.61 of Navier), and refining does not
// mend it. The model is not consistent on such meshes; cut them one way.
TEST_F(ShellStaticsTest, AlternatingDiagonalsAreTooStiff) {
    EXPECT_NEAR(SimplySupportedRatio(8, true), 0.61, 0.02);
}

}  // namespace shell_statics_test
}  // namespace tavik
