// The central-difference products of the island residual on a prepared step of a body on a
// spring: zero directions, the scale of the direction, the Hessian product against the assembled
// Hessian (1e-2 relative: the difference's truncation at the default step is far below, a missing
// transport of the rotation rows or a wrong sign far above), and the stability check.
#include "physics/step/differentiable_scenes.h"

#include <step/tavik_residual_derivative.h>
#include <step/tavik_solve.h>
#include <world/tavik_differentiable_components.h>
#include <world/tavik_island.h>

#include <tavik/diffsim.h>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace tavik {
namespace tavik_residual_derivative_test {

using View = SnleProblem<float>::VectorView;
using ConstView = SnleProblem<float>::ConstVectorView;

// Holds one prepared step of a single body: the registry is set to that step, and P carries the
// matching solution, at which each product is taken.
class ResidualDerivative : public test::DifferentiableSceneFixture {
protected:
    void SetUp() override {
        DifferentiableSceneFixture::SetUp();
        Actor* body = Body({0.2f, 1.0f, 0}, {0.1f, 0, 0.2f}, {0.3f, 0.4f, -0.2f});
        ASSERT_NO_FATAL_FAILURE(AttachSpring(body));
        MakeDifferentiable();
        Steps(2);
        Error error;
        // The preparation needs the states on both sides of one step, so they are captured right
        // before and right after it.
        const StateHandle before = scene->CaptureState(error);
        scene->Step(kStep);
        const StateHandle after = scene->CaptureState(error);
        diffsim::PrepareBackPropagate(scene, after, before, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        // Looked up only after the steps, because an island update may change which island an
        // actor belongs to.
        island = Registry().get<CIslandMemberInfo>(Entity(body)).island;
        // The stability check leaves its verdict in this component, where the last test reads it.
        Registry().emplace_or_replace<CIslandBackPropSolverStats>(island);
        const CIslandDofInfo& dofs = Registry().get<CIslandDofInfo>(island);
        // The problem has no functions, since it is never solved here and serves only as storage
        // for the solution.
        P.emplace(dofs.dofsSize, dofs.posesSize, SnleProblemFunctions<float>{});
        View x = P->GetSolution();
        for (int i = 0; i < x.Rows(); ++i) x(i) = 0;
        const auto& actors = Registry().get<CIslandDescendants>(island).actors;
        GetSolutions(x, Registry(), Span<const entt::entity>(actors.data(), actors.size()), 0);
    }
    std::vector<float> Product(int target, const std::vector<float>& v) {
        // Filled with -1 so that an entry the call leaves unwritten shows up; with zeros the test
        // of the zero direction could pass without any work being done.
        std::vector<float> out(v.size(), -1.0f);
        ResidualDirectionalDerivative(Registry(), island, target, *P, ConstView(v.data(), int(v.size())),
                                      View(out.data(), int(out.size())));
        return out;
    }
    static double Norm(const std::vector<float>& v) {
        double s = 0;
        for (float x : v) s += double(x) * x;
        return std::sqrt(s);
    }

    entt::entity island = entt::null;
    std::optional<SnleProblem<float>> P;
    // One entry for each of the body's 6 dofs. The squares sum to 0.64, so its length is 0.8, and
    // the scaled directions have lengths 8 and 0.08.
    const std::vector<float> v = {0.3f, -0.2f, 0.5f, 0.1f, 0.4f, -0.3f};
};

TEST_F(ResidualDerivative, AZeroDirectionGivesZerosWithoutMoving) {
    const std::vector<float> x(P->GetSolution().data(), P->GetSolution().data() + P->GetSolutionSize());
    for (int target : {0, 1, 2}) {
        const std::vector<float> out = Product(target, std::vector<float>(6, 0.0f));
        for (float o : out) EXPECT_EQ(o, 0.0f);
    }
    // Compared exactly: a solution that was shifted for the differences and returned only
    // approximately would fail.
    for (int i = 0; i < P->GetSolutionSize(); ++i) EXPECT_EQ(P->GetSolution()(i), x[size_t(i)]);
}

TEST_F(ResidualDerivative, ScalesWithTheDirection) {
    const std::vector<float> unit = Product(0, v);
    for (const float s : {10.0f, 0.1f}) {
        std::vector<float> scaled = v;
        for (float& e : scaled) e *= s;
        const std::vector<float> out = Product(0, scaled);
        // The tolerance is relative to the length of the whole scaled product, so an entry near
        // zero is not held to a share of itself.
        for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], s * unit[i], 1e-3 * s * Norm(unit)) << i;
    }
}

TEST_F(ResidualDerivative, HessianProductMatchesTheAssembledHessian) {
    Matrix<float, -1, 1> residual;
    Matrix<float, -1, -1> H;
    H.Resize(6, 6);
    // Assembled from the same registry state that filled P, so both sides describe the Hessian at
    // the same point.
    solver::AssembleIsland(Registry(), island, Registry().get<CIslandDescendants>(island), residual, H);
    std::vector<float> Hv(6, 0.0f);
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) Hv[size_t(r)] += H(r, c) * v[size_t(c)];
    const std::vector<float> out = Product(0, v);
    for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(out[i], Hv[i], 1e-2 * Norm(Hv)) << i;
}

TEST_F(ResidualDerivative, TheStabilityCheckPassesASmoothResidual) {
    Error error;
    diffsim::BackPropagationSolverParams params = diffsim::GetBackPropagationSolverParams(scene, error);
    params.fdCheck = true;
    diffsim::SetBackPropagationSolverParams(scene, params, error);
    const std::vector<float> checked = Product(0, v);
    EXPECT_TRUE(Registry().get<CIslandBackPropSolverStats>(island).fdStable);
    // a step far too large for the spring's rotation: twice and half of it disagree
    params.fdEpsilon = 0.3f;
    diffsim::SetBackPropagationSolverParams(scene, params, error);
    // The product itself is not needed; the call is made for the verdict it records, which has to
    // turn from true to false.
    Product(0, v);
    EXPECT_FALSE(Registry().get<CIslandBackPropSolverStats>(island).fdStable);
}

}  // namespace tavik_residual_derivative_test
}  // namespace tavik
