// The Newton system of a soft skinned arm against central differences of its posed residual: a
// soft box on three revolute links about z hanging from the world, posed gravity and inertia with
// the body's own stress, taken mid-swing.
#include "physics/skinned/soft_skinned_scenes.h"
#include "support/sparse_matrices.h"

#include <articulated/tavik_articulated_components.h>
#include <articulated/tavik_articulated_pose.h>
#include <articulated/tavik_articulated_skin.h>
#include <skinned/tavik_soft_skinned.h>
#include <world/tavik_simulation.h>
#include <world/tavik_skinned_components.h>

#include <tavik/model_data.h>
#include <tavik_core/solvers/actor_snle.h>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tavik {
namespace tavik_soft_skinned_curvature_test {

using Dense = Eigen::MatrixXd;
template <TimeStep S>
using Unposed = CTimeSlice<float, DisplacementVectorMetadata<DisplacementLayer::Default>, S>;

constexpr int kLinks = 3;
constexpr float kLinkLength = 0.2f;
constexpr int kCells[3] = {6, 2, 2};
constexpr float kSize[3] = {kLinks * kLinkLength, 0.08f, 0.06f};

int Node(int i, int j, int k) { return (k * (kCells[1] + 1) + j) * (kCells[0] + 1) + i; }

// the box along x, its root face constrained, each node skinned to the link it lies over and
// blended into the next one over the link's far half
ModelData ArmModel() {
    ModelData model;
    MeshData& mesh = model.mesh.emplace();
    mesh.nodesPerElement = 4;
    SkinningData& skinning = mesh.skinning.emplace();
    skinning.weightsPerNode = 2;
    DynamicArray<int32_t>& constrained = model.constrainedNodes.emplace();
    for (int k = 0; k <= kCells[2]; ++k)
        for (int j = 0; j <= kCells[1]; ++j)
            for (int i = 0; i <= kCells[0]; ++i) {
                const float x = kSize[0] * float(i) / float(kCells[0]);
                mesh.coordinates.push_back(x);
                mesh.coordinates.push_back(kSize[1] * (float(j) / float(kCells[1]) - 0.5f));
                mesh.coordinates.push_back(kSize[2] * (float(k) / float(kCells[2]) - 0.5f));
                if (i == 0) constrained.push_back(Node(i, j, k));
                const int link = std::min(kLinks - 1, int(x / kLinkLength));
                const float along = x / kLinkLength - float(link);
                const float next = link + 1 < kLinks ? std::max(0.0f, 2 * along - 1) * 0.5f : 0.0f;
                skinning.indices.push_back(link);
                skinning.weights.push_back(1 - next);
                skinning.indices.push_back(std::min(link + 1, kLinks - 1));
                skinning.weights.push_back(next);
            }
    static constexpr int kTets[6][4] = {{0, 1, 3, 7}, {0, 3, 2, 7}, {0, 2, 6, 7}, {0, 6, 4, 7}, {0, 4, 5, 7}, {0, 5, 1, 7}};
    for (int k = 0; k < kCells[2]; ++k)
        for (int j = 0; j < kCells[1]; ++j)
            for (int i = 0; i < kCells[0]; ++i)
                for (const auto& tet : kTets)
                    for (const int c : tet)
                        mesh.connectivity.push_back(Node(i + (c & 1), j + (c >> 1 & 1), k + (c >> 2 & 1)));
    return model;
}

ArticulatedActorParams Skeleton() {
    ArticulatedActorParams params;
    params.name = "arm";
    for (int i = 0; i < kLinks; ++i) {
        ArticulatedLinkParams link;
        link.name = ("link" + std::to_string(i)).c_str();
        link.parentLink = i - 1;
        link.hasGravity = false;
        ArticulatedJointParams joint;
        joint.type = ArticulatedJointType::Revolute;
        joint.axis = {0, 0, 1};
        if (i > 0) joint.parentLinkFromJoint.translation = {kLinkLength, 0, 0};
        params.links.emplace_back(link);
        params.joints.emplace_back(joint);
    }
    return params;
}

template <typename V>
Eigen::VectorXd VectorOf(const V& v) {
    Eigen::VectorXd out(v.Rows());
    for (int i = 0; i < v.Rows(); ++i) out(i) = v(i);
    return out;
}

class SkinnedCurvature : public test::SoftSkinnedSceneFixture {
protected:
    // the arm, started level and stepped `steps` times by 0.01 s
    void Swing(int steps) {
        Error error;
        SoftSkinnedActorParams params;
        params.skeletonParams = Skeleton();
        SoftActorParams soft;
        soft.name = "flesh";
        soft.shape = context->CreateModelShape(ArmModel(), error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        soft.hasGravity = false;
        soft.hasInertia = false;
        soft.material.neoHookean.youngsModulus = 1e6f;
        soft.material.neoHookean.poissonRatio = 0.3f;
        params.softParams.emplace_back(soft);
        params.hasGravity = true;
        params.hasInertia = true;
        Actor* skeleton = Create(params);
        ASSERT_NE(skeleton, nullptr);
        bones = Entity(skeleton->GetHandle());
        const Span<const ActorHandle> nested = skeleton->GetNestedSoftActors(error);
        ASSERT_EQ(nested.size(), 1u);
        e = Entity(nested[0]);
        SolverParams solver = scene->GetSolverParams();
        solver.nonLinearSolver.maxIter = 40;
        scene->SetSolverParams(solver, error);
        for (int s = 0; s < steps; ++s) scene->Step(0.01);
    }
    // the links, the skinning and both Jacobians at the current u and q
    void Refresh() {
        articulated::compound::UpdateLinksFromReducedPose(Registry(), bones, Registry().get<CGroupMembers>(bones));
        const Span<const entt::entity> self(&e, 1);
        skinned::UpdateDerivedStatePipeline(Registry(), self);
        skinned::UpdateJacobiansPipeline(Registry(), self);
    }
    // the posed residual chained to (u, q)
    Eigen::VectorXd Residual() {
        Refresh();
        AssemblyParams request;
        request.assemRes = true;
        skinned::EntityAssembleBody(request, Registry(), e);
        const CSkinnedInteractionSnle& coupling = Registry().get<CSkinnedInteractionSnle>(e);
        const Eigen::VectorXd soft = VectorOf(coupling.residuals[0].second);
        const Eigen::VectorXd skeleton = VectorOf(coupling.residuals[1].second);
        Eigen::VectorXd out(soft.size() + skeleton.size());
        out << soft, skeleton;
        return out;
    }
    // central differences of the residual by q (the last n_q columns) and by u
    Dense Derivative(bool byU) {
        auto& u = Registry().get<Unposed<TimeStep::Current>>(e).value;
        auto& q = Registry().get<CArticulatedReducedPose<TimeStep::Current>>(bones).value;
        const int n = u.Rows(), nq = q.Rows();
        const int columns = byU ? n : nq;
        Dense D;
        for (int j = 0; j < columns; ++j) {
            float& value = byU ? u(j) : q(j);
            const float kept = value, h = byU ? 1e-4f : 1e-3f;
            value = kept + h;
            const Eigen::VectorXd plus = Residual();
            value = kept - h;
            const Eigen::VectorXd minus = Residual();
            value = kept;
            if (D.size() == 0) D.resize(plus.size(), columns);
            D.col(j) = (plus - minus) / (2.0 * double(h));
        }
        Refresh();
        return D;
    }
    entt::entity e{}, bones{};
};

double MaxAbs(const Dense& m) { return m.size() == 0 ? 0.0 : m.cwiseAbs().maxCoeff(); }

// The skeleton's columns at mid-swing: skeleton x skeleton (J_q^T H J_q added to the skeleton's
// block) and both coupling blocks, against central differences of the posed residual by q and by u.
// They leave out the skinning map's second derivative by the nodes' forces g (sum_n g_n . d2x_n,
// and J_s turned by the links), some 0.16% of each block's largest entry here, which the tolerance
// (0.3%) keeps out: a missing link, a wrong sign or a missing product is off by the whole block.
TEST_F(SkinnedCurvature, SkeletonColumnsMatchTheDifferencedPosedResidualMidSwing) {
    Swing(12);
    const Dense byQ = Derivative(false);
    const Dense byU = Derivative(true);
    const int nq = Registry().get<CArticulatedReducedPose<TimeStep::Current>>(bones).value.Rows();
    const int n = int(byQ.rows()) - nq;
    ASSERT_EQ(nq, kLinks);

    auto& K = std::get<3>(Registry().get<CActorSnle>(bones).reducedDResidual);
    const Dense kBefore = test::DenseOf(K);
    AssemblyParams request;
    request.assemRes = request.assemDRes = true;
    skinned::EntityAssembleBody(request, Registry(), e);
    const CSkinnedInteractionSnle& coupling = Registry().get<CSkinnedInteractionSnle>(e);
    struct Block {
        const char* name;
        Dense assembled, differenced;
    };
    const Block blocks[] = {
        {"skeleton x skeleton", test::DenseOf(K) - kBefore, byQ.bottomRows(nq)},
        {"soft x skeleton", test::DenseOf(std::get<3>(coupling.dresiduals[0].matrix)), byQ.topRows(n)},
        {"skeleton x soft", test::DenseOf(std::get<3>(coupling.dresiduals[1].matrix)), byU.bottomRows(nq)},
    };
    for (const Block& b : blocks) {
        SCOPED_TRACE(b.name);
        ASSERT_EQ(b.assembled.rows(), b.differenced.rows());
        ASSERT_EQ(b.assembled.cols(), b.differenced.cols());
        const double scale = MaxAbs(b.differenced);
        EXPECT_GT(scale, 0.0);
        EXPECT_LT(MaxAbs(b.assembled - b.differenced), 3e-3 * scale) << b.assembled << "\n\n" << b.differenced;
    }
}

}  // namespace tavik_soft_skinned_curvature_test
}  // namespace tavik
