// The reduced DResidual of the Newton system against central differences of the reduced residual:
// JᵀHJ alone leaves out the links' forces through the change of J with the pose, which a chain
// that swings fast or hangs on long levers carries.
#include "articulated_scenes.h"

#include <articulated/tavik_articulated_components.h>
#include <world/tavik_integration.h>
#include <world/tavik_island.h>
#include <world/tavik_simulation.h>
#include <step/tavik_solve.h>

#include <tavik_core/linear_algebra/matrix_operations.h>
#include <tavik_core/solvers/actor_snle.h>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace tavik {
namespace tavik_articulated_load_curvature_test {

using Dense = Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>;

struct ChainCase {
    const char* name;
    std::vector<NdArray<float, 3>> offsets;  // each link's centre from its joint, on its parent's centre
    std::vector<float> velocities;          // rad/s, each joint
    double step;                            // s
    std::vector<int> parents = {};          // each link's parent; none given: a chain
    std::vector<NdArray<float, 3>> joints = {};  // each joint from its parent's centre; none given: on it
};

// A binary tree of five links hanging below the root, its children's joints on the corners of
// their parent's cube.
const ChainCase kHangingBinary{"HangingBinary",
                               {{0, -2, 0}, {0.5f, -1, 0}, {-0.5f, -1, 0}, {0.3f, -1, 0}, {-0.3f, -1, 0}},
                               {},
                               0,
                               {-1, 0, 0, 1, 1},
                               {{0, 0, 0}, {0.5f, -0.5f, 0}, {-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {-0.5f, -0.5f, 0}}};

class ArticulatedLoadCurvature : public test::ArticulatedSceneFixture, public testing::WithParamInterface<ChainCase> {
protected:
    // The island's problem at the actor's current state as the stage start of a step, solved by
    // Newton steps of its own DResidual (where the links' forces are those of the motion).
    void Solve(const Actor* actor) {
        Prepare(actor);
        for (int k = 0; k < 8; ++k) {
            Eigen::MatrixXd K, JHJ;
            const Eigen::VectorXd r = Residual();
            Matrices(actor, K, JHJ);
            const Eigen::VectorXd delta = -K.ldlt().solve(r.head(K.rows()));
            Move(std::vector<double>(delta.data(), delta.data() + delta.size()), 1);
        }
    }

    // The island's problem at the actor's current state as the stage start of a step, at its first
    // iterate.
    void Prepare(const Actor* actor) {
        island = Registry().get<CIslandMemberInfo>(Entity(actor)).island;
        const CIslandDescendants& descendants = Registry().get<CIslandDescendants>(island);
        solver::CreateIslandSnleProblem(problem, Registry(), island, descendants, true);
        const TimeIntegratorParams& method = solver::CreateIslandTimeIntegrationParams(
            Registry(), descendants, Registry().ctx().find<CSimulationParams>()->integrationMethod);
        solver::SetTimeIntegratorState(Registry(), Span<const entt::entity>(descendants.actors.data(), descendants.actors.size()), method, 0);
        solver::PreFirstStageLocalPipeline(Registry(), descendants);
        solver::PreStageLocalPipeline(Registry(), descendants, *problem);
    }

    void Move(const std::vector<double>& delta, double scale) {
        auto increment = problem->GetIncrement();
        for (int i = 0; i < increment.Rows(); ++i)
            increment(i) = i < int(delta.size()) ? float(delta[size_t(i)] * scale) : 0.0f;
        problem->OnPostNewIncrement();
    }

    Eigen::VectorXd Residual() {
        AssemblyParams request;
        request.assemRes = true;
        problem->UpdateObjResDRes(request);
        const auto r = problem->GetResidual();
        Eigen::VectorXd out(r.Rows());
        for (int i = 0; i < r.Rows(); ++i) out(i) = r(i);
        return out;
    }

    // The reduced DResidual and JᵀHJ of the links' blocks (in double), at the current state.
    void Matrices(const Actor* actor, Eigen::MatrixXd& K, Eigen::MatrixXd& JHJ) {
        Residual();
        AssemblyParams request;
        request.assemDRes = true;
        problem->UpdateObjResDRes(request);
        const Matrix<float, -1, -1> dense = ToMatrix(problem->GetDResidual());
        K.resize(dense.Rows(), dense.Cols());
        for (int i = 0; i < dense.Rows(); ++i)
            for (int j = 0; j < dense.Cols(); ++j) K(i, j) = dense(i, j);
        const articulated::JacobianMatrix& J = Registry().get<CArticulatedJacobian>(Entity(actor)).value;
        Eigen::MatrixXd Jd(J.Rows(), J.Cols()), H = Eigen::MatrixXd::Zero(J.Rows(), J.Rows());
        for (int r = 0; r < J.Rows(); ++r)
            for (int c = 0; c < J.Cols(); ++c) Jd(r, c) = J(r, c);
        const CGroupMembers& links = Links(actor);
        for (size_t l = 0; l < links.actors.size(); ++l) {
            const Dense& block = std::get<Dense>(Registry().get<CActorSnle>(links.actors[l]).fullDResidual);
            for (int i = 0; i < 6; ++i)
                for (int j = 0; j < 6; ++j) H(6 * int(l) + i, 6 * int(l) + j) = block(i, j);
        }
        JHJ = Jd.transpose() * H * Jd;
    }

    // Central differences of the residual over each DoF, step e, from the current state.
    Eigen::MatrixXd Differences(int n, float e) {
        const auto solution = std::as_const(*problem).GetSolution();
        Vector s0;
        s0.Resize(solution.Rows());
        for (int i = 0; i < solution.Rows(); ++i) s0(i) = solution(i);
        Eigen::MatrixXd D(n, n);
        std::vector<double> unit(size_t(n), 0.0);
        for (int i = 0; i < n; ++i) {
            unit[size_t(i)] = 1;
            Move(unit, e / 2);
            const Eigen::VectorXd plus = Residual();
            problem->SetSolution(s0.AsConstView(), true);
            Move(unit, -e / 2);
            const Eigen::VectorXd minus = Residual();
            problem->SetSolution(s0.AsConstView(), true);
            D.col(i) = (plus - minus).head(n) / double(e);
            unit[size_t(i)] = 0;
        }
        return D;
    }

    // The revolute links of `c` about z.
    ArticulatedActorParams Tree(const ChainCase& c) {
        ArticulatedActorParams params;
        for (size_t l = 0; l < c.offsets.size(); ++l) {
            AddLink(params, ArticulatedJointType::Revolute, c.parents.empty() ? int(l) - 1 : c.parents[l], c.offsets[l]);
            if (!c.joints.empty()) params.joints.back().parentLinkFromJoint.translation = c.joints[l];
        }
        return params;
    }

    using Vector = Matrix<float, -1, 1>;
    entt::entity island = entt::null;
    std::optional<SnleProblem<float>> problem;
};

// The same problem for a tree at rest.
class ArticulatedTreeAtRest : public ArticulatedLoadCurvature {};

// Revolute joints about z, so that every rotation turns about one axis and the curvature is the
// whole change of J, and every joint in tension (a chain spinning about its root, or hanging), so
// that none of it is cut: the reduced DResidual is the residual's derivative to the differences'
// error. The curvature is 2e-2 to 4e-2 of JᵀHJ here, and the differences over 1e-3 rad (float
// residuals) match it to 2e-4 to 5e-4 of its size; 1e-2 of it holds, while a missing curvature
// (JᵀHJ alone) is off by all of it and a wrong sign by twice.
TEST_P(ArticulatedLoadCurvature, TheReducedDResidualIsTheResidualsDerivative) {
    const ChainCase& c = GetParam();
    ArticulatedActorParams params = Tree(c);
    params.jointVelocities.emplace();
    for (float v : c.velocities) params.jointVelocities->emplace_back(v);
    Actor* chain = Create(params);
    ASSERT_NE(chain, nullptr);
    scene->Step(c.step);
    const int n = chain->GetNumDofs();
    Solve(chain);
    Eigen::MatrixXd K, JHJ;
    Matrices(chain, K, JHJ);
    const Eigen::MatrixXd D = Differences(n, 1e-3f);
    const Eigen::MatrixXd S = 0.5 * (D + D.transpose());
    const double curvature = (S - JHJ).cwiseAbs().maxCoeff();
    ASSERT_GT(curvature, 1e-3 * JHJ.cwiseAbs().maxCoeff());
    EXPECT_LT((K - S).cwiseAbs().maxCoeff(), 1e-2 * curvature) << "K\n" << K << "\nS\n" << S << "\nJHJ\n" << JHJ;
}

INSTANTIATE_TEST_SUITE_P(
    Chains, ArticulatedLoadCurvature,
    testing::Values(ChainCase{"Spinning", {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}}, {12, 0, 0, 0}, 0.02},
                    ChainCase{"Whipping", {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}}, {4, 6, 8, 10}, 0.02},
                    ChainCase{"HangingOnLongLevers", {{0, -2, 0}, {0.3f, -2, 0}, {-0.3f, -2, 0}}, {0.5f, -0.5f, 0.5f},
                              0.1}),
    [](const testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.name); });

// Branched trees, no two links touching: a branch point carries both subtrees' forces through its
// lever, and its children's through theirs (their joints lie off its centre).
INSTANTIATE_TEST_SUITE_P(
    Trees, ArticulatedLoadCurvature,
    testing::Values(ChainCase{"SpinningY",
                              {{1, 0, 0}, {0.5f, 0.3f, 0}, {0.5f, -0.3f, 0}, {0.5f, 0.3f, 0}, {0.5f, -0.3f, 0}},
                              {12, 0, 0, 0, 0},
                              0.02,
                              {-1, 0, 0, 1, 2},
                              {{0, 0, 0}, {0.5f, 0.3f, 0}, {0.5f, -0.3f, 0}, {0.5f, 0.3f, 0}, {0.5f, -0.3f, 0}}},
                    ChainCase{"HangingBinary", kHangingBinary.offsets, {0.5f, -0.5f, 0.5f, -0.5f, 0.5f}, 0.1,
                              kHangingBinary.parents, kHangingBinary.joints}),
    [](const testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.name); });

// At rest under gravity the reduced residual of the first iterate is the gradient of the links'
// weight alone: entry j = m g Σ over j's subtree of (c_l - p_j)·x for joints about z, c_l the
// centres and p_j the joint, from the offsets in double. A branch point's entry sums both
// subtrees (the root's: 3 m g from its first branch, -m g from its second), so one branch that does
// not reach it is off by a metre's lever or more.
TEST_F(ArticulatedTreeAtRest, TheResidualIsTheWeightsStaticTorques) {
    const ChainCase& c = kHangingBinary;
    const NdArray<float, 3> gravity = scene->GetGravity();
    scene->SetGravity({0, 0, 0});
    Actor* tree = Create(Tree(c));
    ASSERT_NE(tree, nullptr);
    // a weightless step gives the tree its island and leaves it at rest
    scene->Step(0.01);
    scene->SetGravity(gravity);
    Prepare(tree);
    const Eigen::VectorXd r = Residual();
    const size_t L = c.offsets.size();
    ASSERT_EQ(tree->GetNumDofs(), int(L));
    std::vector<Eigen::Vector3d> joint(L), centre(L);
    for (size_t l = 0; l < L; ++l) {
        const Eigen::Vector3d on = c.parents[l] < 0 ? Eigen::Vector3d::Zero() : centre[size_t(c.parents[l])];
        joint[l] = on + Eigen::Vector3d(c.joints[l][0], c.joints[l][1], c.joints[l][2]);
        centre[l] = joint[l] + Eigen::Vector3d(c.offsets[l][0], c.offsets[l][1], c.offsets[l][2]);
    }
    constexpr double m = 1000, g = 9.8;
    for (size_t j = 0; j < L; ++j) {
        double torque = 0;
        for (size_t l = 0; l < L; ++l) {
            bool below = false;  // l in j's subtree
            for (int k = int(l); k >= 0 && !below; k = c.parents[size_t(k)]) below = k == int(j);
            if (below) torque += m * g * (centre[l] - joint[j]).x();
        }
        // float sums of forces near 1e4 N over levers of a few metres
        EXPECT_NEAR(r(int(j)), torque, 1e-5 * m * g * 5) << j;
    }
}

}  // namespace tavik_articulated_load_curvature_test
}  // namespace tavik
