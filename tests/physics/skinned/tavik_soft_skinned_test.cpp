// Soft skinned actors through the scene: creation and its refusals, the nested-actor operations,
// the skinned nodes following the posed skeleton, a forearm sagging under its weight with the elbow
// holding that weight's torque, and the chained blocks of the posed terms against a dense
// chain-rule reference built from central differences of the skinned positions.
#include "physics/skinned/soft_skinned_scenes.h"
#include "support/sparse_matrices.h"

#include <articulated/tavik_articulated_components.h>
#include <articulated/tavik_articulated_pose.h>
#include <articulated/tavik_articulated_skin.h>
#include <rom/tavik_rom_jacobian.h>
#include <skinned/tavik_soft_skinned.h>
#include <world/tavik_simulation.h>
#include <world/tavik_skinned_components.h>

#include <tavik/constraint.h>
#include <tavik_core/integration/integration_bundle.h>
#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace tavik {
namespace tavik_soft_skinned_test {

using Vec3 = NdArray<float, 3>;
using Dense = Eigen::MatrixXd;
using Dense0 = Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>;
template <TimeStep S>
using Unposed = CTimeSlice<float, DisplacementVectorMetadata<DisplacementLayer::Default>, S>;

class SoftSkinned : public test::SoftSkinnedSceneFixture {
protected:
    entt::entity SoftEntity(Actor* skeleton) {
        Error error;
        const Span<const ActorHandle> nested = skeleton->GetNestedSoftActors(error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        EXPECT_EQ(nested.size(), 1u);
        return Entity(nested[0]);
    }
    // x0 + s of node k, in the world.
    Vec3 Node(entt::entity e, int k) {
        const Span<const Vec3> x = Registry().get<CSimplicialMesh>(e).mesh->GetCoordinates();
        const auto& s = Registry().get<skinned::SkinnedDisplacement<TimeStep::Current>>(e).value;
        return {x[size_t(k)][0] + s(3 * k), x[size_t(k)][1] + s(3 * k + 1), x[size_t(k)][2] + s(3 * k + 2)};
    }
    void SetElbow(Actor* skeleton, float angle) {
        Error error;
        skeleton->SetArticulatedPoseFromJoints(Span<const float>(&angle, 1), error);
        ASSERT_TRUE(error.IsOK()) << error.message;
    }
};

// Rz(θ) about the elbow.
Vec3 AboutElbow(float theta, const Vec3& p) {
    const float c = std::cos(theta), s = std::sin(theta), x = p[0] - test::kElbowX;
    return {test::kElbowX + c * x - s * p[1], s * x + c * p[1], p[2]};
}

TEST_F(SoftSkinned, CreatesTheSkeletonWithItsNestedSoftActor) {
    const int before = scene->GetNumActors();
    Actor* skeleton = Create(Forearm(test::ForearmShape(1, 0.35f, 0.4f, 0.05f, true), false));
    ASSERT_NE(skeleton, nullptr);
    // two links, the skeleton and the soft body
    EXPECT_EQ(scene->GetNumActors(), before + 4);
    Error error;
    const Span<const ActorHandle> nested = skeleton->GetNestedSoftActors(error);
    ASSERT_EQ(nested.size(), 1u);
    Actor* soft = scene->GetActor(nested[0]);
    ASSERT_NE(soft, nullptr);
    EXPECT_STREQ(soft->GetName(), "arm/flesh");
    EXPECT_TRUE(soft->IsNestedSoftActor());
    EXPECT_FALSE(skeleton->IsNestedSoftActor());
    EXPECT_EQ(soft->GetArticulatedActor(error), skeleton->GetHandle());
    EXPECT_TRUE(error.IsOK()) << error.message;
    const entt::entity e = Entity(nested[0]);
    EXPECT_TRUE((Registry().all_of<TagSoftSkinnedActor, CSkinnedComposition, CNodePositions>(e)));
    // no posed term: no coupled blocks
    EXPECT_FALSE((Registry().any_of<CSoftSkinnedUnposedSnle, CSkinnedInteractionSnle, CSoftSkinnedJacobianDynamic>(e)));
    EXPECT_TRUE(Registry().all_of<TagBlendedActor>(Entity(skeleton->GetHandle())));
}

TEST_F(SoftSkinned, RefusesWithTheirMessagesAndLeavesNothing) {
    using Edit = std::function<void(SoftSkinnedActorParams&)>;
    const struct {
        Edit edit;
        const char* message;
    } cases[] = {
        {[](SoftSkinnedActorParams& p) { p.softParams[0].hasGravity = true; },
         "Must disable gravity for underlying soft skinned actors."},
        {[](SoftSkinnedActorParams& p) { p.softParams[0].hasStress = false; },
         "Each underlying soft skinned actor must have at least one energy term enabled: gravity, inertia or stress on "
         "the SoftSkinnedActorParams (posed), or inertia or stress on its SoftActorParams (unposed)."},
        {[](SoftSkinnedActorParams& p) { p.softParams[0].worldFromLocal.translation = {1e-5f, 0, 0}; },
         "SoftActorParams::worldFromLocal must be identity for nested soft actors of a soft-skinned actor; the soft "
         "actor's shape must be defined directly in the articulated actor's reference frame."},
        {[](SoftSkinnedActorParams& p) { p.softParams[0].name = "forearm"; }, "Duplicate nested actor local name."},
        {[](SoftSkinnedActorParams& p) { p.softParams[0].name = "a/b"; },
         "Nested actor local name must not contain '/', '\\', or embedded NUL characters."},
        {[](SoftSkinnedActorParams& p) {
             p.softAttachLinks.emplace_back("forearm");
             p.softAttachLinks.emplace_back("upper");
         },
         "SoftSkinnedActorParams::softAttachLinks must be empty or 1-to-1 with softParams."},
        {[](SoftSkinnedActorParams& p) { p.softAttachLinks.emplace_back("fore\\arm"); },
         "SoftSkinnedActorParams::softAttachLinks entries must not contain '/', '\\', or embedded NUL characters."},
        {[](SoftSkinnedActorParams& p) { p.softAttachLinks.emplace_back("hand"); },
         "SoftSkinnedActorParams::softAttachLinks entry does not match any skeleton link local name."},
        {[](SoftSkinnedActorParams& p) {
             p.hasInertia = true;
             p.softParams[0].hasInertia = true;
         },
         "Soft skinned actor cannot use both posed and unposed inertia"},
        {[](SoftSkinnedActorParams& p) {
             p.hasStress = true;
         },
         "Soft skinned actor cannot use both posed and unposed stress"},
        {[](SoftSkinnedActorParams& p) { p.skeletonParams.joints[1].type = ArticulatedJointType::Hard; },
         "A soft-skinned actor cannot be bound to a zero-DOF skeleton (all joints are Hard)."},
        // a body that nothing holds would fall off its link
        {[this](SoftSkinnedActorParams& p) {
             p.softParams[0].shape = Register(test::CubeShape(1));
             p.softAttachLinks.emplace_back("forearm");
         },
         "A soft body of a soft-skinned actor must have constrained nodes: nothing else holds it to the skeleton."},
    };
    const SoftSkinnedActorParams base = Forearm(test::ForearmShape(1, 0.35f, 0.4f, 0.05f, true), false);
    for (const auto& c : cases) {
        SoftSkinnedActorParams params = base;
        c.edit(params);
        const int before = scene->GetNumActors();
        Error error;
        EXPECT_EQ(scene->CreateSoftSkinnedActor(params, error), nullptr) << c.message;
        ASSERT_FALSE(error.IsOK()) << c.message;
        EXPECT_STREQ(error.message, c.message);
        EXPECT_EQ(scene->GetNumActors(), before) << c.message;
    }
}

// A pendulum whose skeleton frame is turned a quarter about z (its x axis down) and raised to y 2,
// with a bob link hinged 0.1 along x, its mass 0.45 further, and the forearm box attached to it. The
// box is created in the skeleton's reference frame (its root link's frame), not in the bob's; started
// at 0.4 rad it swings under gravity, and its nodes keep their place in the bob's frame: the
// clamped ones exactly, the others within the box's small sag.
TEST_F(SoftSkinned, AttachedBodyStartsInTheSkeletonFrameAndFollowsItsLinkRigidly) {
    SoftSkinnedActorParams params = Forearm(test::ForearmShape(1, 0.35f, 0.4f, 0.05f, false), false);
    ArticulatedActorParams& pendulum = params.skeletonParams;
    const float h = std::sqrt(0.5f);
    pendulum.worldFromRoot = TransformRT{Quaternion{0, 0, -h, h}, {0, 2, 0}};
    pendulum.links[0].name = "pivot";
    pendulum.links[1].name = "bob";
    pendulum.links[1].hasGravity = true;
    pendulum.links[1].centerOfMass = NdArray<float, 3>{0.45f, 0, 0};
    pendulum.joints[1].parentLinkFromJoint.translation = {0.1f, 0, 0};
    params.softAttachLinks.emplace_back("bob");
    params.hasGravity = true;
    params.hasInertia = true;
    Actor* skeleton = Create(params);
    ASSERT_NE(skeleton, nullptr);
    const entt::entity e = SoftEntity(skeleton);
    const Span<const Vec3> X = Registry().get<CSimplicialMesh>(e).mesh->GetCoordinates();
    for (size_t k = 0; k < X.size(); ++k) {
        const Vec3 want = TransformPoint(pendulum.worldFromRoot, X[k]);
        const Vec3 got = Node(e, int(k));
        for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 1e-5f) << k << ", " << c;
    }
    Error error;
    std::vector<TransformRT> links(2);
    const auto inBob = [&](int k) {
        skeleton->GetLinkTransforms(Span<TransformRT>(links.data(), links.size()), error);
        return TransformPoint(Inverse(links[1]), Node(e, k));
    };
    SetElbow(skeleton, 0.4f);
    SolverParams solver = scene->GetSolverParams();
    solver.nonLinearSolver.maxIter = 30;
    scene->SetSolverParams(solver, error);
    scene->Step(0.01);
    std::vector<Vec3> start;
    for (size_t k = 0; k < X.size(); ++k) start.push_back(inBob(int(k)));
    for (int step = 0; step < 40; ++step) scene->Step(0.01);
    ASSERT_TRUE(error.IsOK()) << error.message;
    float angle = 0;
    skeleton->GetArticulatedPose(Span<float>(&angle, 1), error);
    EXPECT_LT(angle, 0.3f) << "the pendulum swings";
    for (size_t k = 0; k < X.size(); ++k) {
        const Vec3 now = inBob(int(k));
        const float tolerance = X[k][0] == 0.35f ? 1e-4f : 5e-3f;
        for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(now[c], start[k][c], tolerance) << k << ", " << c;
    }
}

TEST_F(SoftSkinned, UnloadedNodesFollowTheLinearBlendOfThePosedSkeleton) {
    scene->SetGravity({0, 0, 0});
    const std::shared_ptr<const TetrahedralMeshShape> shape = test::ForearmShape(2, 0.35f, 0.4f, 0.05f, true);
    SoftSkinnedActorParams params = Forearm(shape, false);
    // at rest inertia loads nothing; it gives the skeleton's block its mass
    params.hasInertia = true;
    Actor* skeleton = Create(params);
    ASSERT_NE(skeleton, nullptr);
    const entt::entity e = SoftEntity(skeleton);
    const float theta = 0.6f;
    SetElbow(skeleton, theta);
    scene->Step(0.01);
    const Span<const Vec3> x = shape->_mesh->GetCoordinates();
    const SkinningData& weights = *shape->GetMeshSkinning();
    float worst = 0;
    for (int k = 0; k < isize(x); ++k) {
        // upper arm at rest, forearm turned about the elbow
        const float w = weights.weights[size_t(2 * k + 1)];
        const Vec3 turned = AboutElbow(theta, x[size_t(k)]);
        const Vec3 got = Node(e, k);
        for (int c = 0; c < 3; ++c)
            worst = std::max(worst, std::abs(got[c] - ((1 - w) * x[size_t(k)][c] + w * turned[c])));
    }
    EXPECT_LT(worst, 1e-5f);
}

// Mass-weighted horizontal distance of the deformed body from the elbow: tetrahedra keep their mass.
float LeverArm(const TetrahedralMesh& mesh, const std::function<Vec3(int)>& node) {
    const Span<const Vec3> x = mesh.GetCoordinates();
    double moment = 0, volume = 0;
    for (int t = 0; t < mesh.GetNumElements(); ++t) {
        const NdArray<int, 4> tet = mesh.GetTetrahedron(t);
        const Eigen::Vector3d a(x[size_t(tet[0])][0], x[size_t(tet[0])][1], x[size_t(tet[0])][2]);
        Eigen::Matrix3d edges;
        double centroid = 0;
        for (int j = 0; j < 4; ++j) centroid += 0.25 * node(tet[j])[0];
        for (int j = 1; j < 4; ++j)
            edges.col(j - 1) = Eigen::Vector3d(x[size_t(tet[j])][0], x[size_t(tet[j])][1], x[size_t(tet[j])][2]) - a;
        const double v = std::abs(edges.determinant()) / 6;
        moment += v * (centroid - test::kElbowX);
        volume += v;
    }
    return float(moment / volume);
}

TEST_F(SoftSkinned, ForearmSagsAndTheElbowHoldsItsWeight) {
    const std::shared_ptr<const TetrahedralMeshShape> shape = test::ForearmShape(2, 0.35f, 0.4f, 0.05f, false);
    SoftSkinnedActorParams params = Forearm(shape, true);
    params.hasGravity = true;
    params.hasInertia = true;
    params.softParams[0].material.neoHookean.youngsModulus = 2e5f;
    Actor* skeleton = Create(params);
    ASSERT_NE(skeleton, nullptr);
    const entt::entity e = SoftEntity(skeleton);
    Error error;
    ArticulatedSingleDofTargetConstraintParams hold;
    hold.actor = skeleton->GetHandle();
    hold.jointIndex = 1;
    hold.stiffness = 2e3f;
    hold.damping = 20;
    ASSERT_NE(scene->CreateArticulatedSingleDofTargetConstraint(hold, error), nullptr) << error.message;
    for (int step = 0; step < 300; ++step) scene->Step(0.01);

    float theta = 0;
    const int32_t dof = 0;
    skeleton->GetDofPositions(Span<const int32_t>(&dof, 1), Span<float>(&theta, 1), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_LT(theta, 0) << "the weight turns the forearm down";
    const float mass = 1000.0f * 0.4f * 0.1f * 0.1f;
    const float g = -scene->GetGravity()[1];
    const float arm = LeverArm(*shape->_mesh, [&](int k) { return Node(e, k); });
    EXPECT_NEAR(hold.stiffness * -theta, mass * g * arm, 0.02f * mass * g * arm);
    EXPECT_EQ(scene->GetSolverStats().stepsNotConverged, 0);
    // the far end hangs below where turning the unloaded body by the elbow's angle would put it
    const Span<const Vec3> x = shape->_mesh->GetCoordinates();
    int tip = 0;
    for (int k = 0; k < isize(x); ++k)
        if (x[size_t(k)][0] > x[size_t(tip)][0] || (x[size_t(k)][0] == x[size_t(tip)][0] && x[size_t(k)][1] > x[size_t(tip)][1]))
            tip = k;
    EXPECT_LT(Node(e, tip)[1], AboutElbow(theta, x[size_t(tip)])[1] - 1e-4f);
}

// The skeleton's reduced block that the solve and its per-actor preconditioner get. Its links have
// no shape, so no mass of their own: the elbow's inertia is all the posed body's, the body's moment
// about the elbow axis over h^2 (a box beside the axis, rigidly attached). With the body's inertia
// unposed nothing gives the elbow any: its block is exactly zero, a singular system. The elbow's
// convergence weight likewise: 1 / (g^2 M I) with the body's mass M and moment I about the elbow
// axis summed over its lumped node masses (at rest without gravity nothing moves in the step), and
// 1, no scale at all, with the inertia unposed.
TEST_F(SoftSkinned, SkeletonBlockHoldsThePosedBodysMomentAboutTheElbow) {
    const float length = 0.3f, half = 0.04f, h = 0.01f;
    for (const bool posed : {true, false}) {
        SCOPED_TRACE(posed ? "posed inertia" : "unposed inertia");
        SoftSkinnedActorParams params = Forearm(test::ForearmShape(2, test::kElbowX, length, half, false), true);
        params.hasInertia = posed;
        params.softParams[0].hasInertia = !posed;
        Actor* skeleton = Create(params);
        ASSERT_NE(skeleton, nullptr);
        scene->Step(h);
        const Dense K =
            test::DenseOf(std::get<3>(Registry().get<CActorSnle>(Entity(skeleton->GetHandle())).reducedDResidual));
        ASSERT_EQ(K.rows(), 1);
        const double mass = 1000.0 * length * (2 * half) * (2 * half);
        const double moment = mass * ((length * length + 4 * half * half) / 12.0 + length * length / 4.0);
        if (posed)
            EXPECT_NEAR(K(0, 0), moment / (double(h) * h), 1e-3 * moment / (double(h) * h));
        else
            EXPECT_EQ(K(0, 0), 0.0);
        const entt::entity e = SoftEntity(skeleton);
        const auto& lumped = Registry().get<CLumpedMassMatrix>(e);
        const Span<const Vec3> x = Registry().get<CSimplicialMesh>(e).mesh->GetCoordinates();
        double M = 0, I = 0;
        for (size_t k = 0; k < x.size(); ++k) {
            const double m = lumped[3 * k], dx = x[k][0] - test::kElbowX, dy = x[k][1];
            M += m;
            I += m * (dx * dx + dy * dy);
        }
        EXPECT_NEAR(M, mass, 1e-4 * mass);
        const auto& weights = Registry().get<CActorConvergenceWeights>(Entity(skeleton->GetHandle())).values;
        ASSERT_EQ(weights.Rows(), 1);
        const double g = 9.8, weight = posed ? 1 / (g * g * M * I) : 1.0;
        EXPECT_NEAR(weights(0), weight, 1e-3 * weight);
        scene->DestroyActor(skeleton->GetHandle());
    }
}

TEST_F(SoftSkinned, RestoredStateRepeatsTheStepsBitForBit) {
    SoftSkinnedActorParams params = Forearm(test::ForearmShape(1, 0.35f, 0.4f, 0.05f, true), false);
    params.hasGravity = true;
    params.hasInertia = true;
    Actor* skeleton = Create(params);
    ASSERT_NE(skeleton, nullptr);
    const entt::entity e = SoftEntity(skeleton);
    for (int step = 0; step < 3; ++step) scene->Step(0.01);
    Error error;
    const StateHandle state = scene->CaptureState(error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const auto run = [&] {
        for (int step = 0; step < 4; ++step) scene->Step(0.01);
        const auto& s = Registry().get<skinned::SkinnedDisplacement<TimeStep::Current>>(e).value;
        const auto& v = Registry().get<skinned::SkinnedVelocity<TimeStep::Current>>(e).value;
        std::vector<float> out(s.data(), s.data() + s.Rows());
        out.insert(out.end(), v.data(), v.data() + v.Rows());
        return out;
    };
    const std::vector<float> first = run();
    scene->RestoreState(state, true, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const std::vector<float> second = run();
    ASSERT_EQ(first.size(), second.size());
    for (size_t i = 0; i < first.size(); ++i) ASSERT_EQ(first[i], second[i]) << i;
}

TEST_F(SoftSkinned, DestroyingTheSkeletonTakesItsSoftPartsAlong) {
    const int before = scene->GetNumActors();
    Actor* skeleton = Create(Forearm(test::ForearmShape(1, 0.35f, 0.4f, 0.05f, true), false));
    ASSERT_NE(skeleton, nullptr);
    scene->Step(0.01);
    scene->DestroyActor(skeleton->GetHandle());
    EXPECT_EQ(scene->GetNumActors(), before);
    EXPECT_TRUE(Registry().storage<TagSoftSkinnedActor>().empty());
    scene->Step(0.01);
}

class SoftSkinnedChain : public SoftSkinned {
protected:
    // s of the current u and joint angle, as the derived-state pipeline computes it.
    Eigen::VectorXd Skinned(entt::entity e, entt::entity bones) {
        articulated::compound::UpdateLinksFromReducedPose(Registry(), bones, Registry().get<CGroupMembers>(bones));
        skinned::UpdateDerivedStatePipeline(Registry(), Span<const entt::entity>(&e, 1));
        const auto& s = Registry().get<skinned::SkinnedDisplacement<TimeStep::Current>>(e).value;
        Eigen::VectorXd out(s.Rows());
        for (int i = 0; i < s.Rows(); ++i) out(i) = s(i);
        return out;
    }
    // [J_s J_q] by fourth-order central differences of s in u and in the joint angle: the float
    // rounding of s over 12 h, some 1e-5 of J_q, which J_q^T g's terms (far larger than their sum
    // where the body's inertia pulls both ways) carry into the products it is checked against.
    Dense FiniteDifferenceJacobian(entt::entity e, entt::entity bones) {
        auto& u = Registry().get<Unposed<TimeStep::Current>>(e).value;
        auto& q = Registry().get<CArticulatedReducedPose<TimeStep::Current>>(bones).value;
        const int n = u.Rows();
        Dense J(n, n + 1);
        const float h = 1e-2f;
        for (int j = 0; j <= n; ++j) {
            float& value = j < n ? u(j) : q(0);
            const float kept = value;
            const auto at = [&](float step) {
                value = kept + step;
                return Skinned(e, bones);
            };
            const Eigen::VectorXd near = at(h) - at(-h), far = at(2 * h) - at(-2 * h);
            value = kept;
            J.col(j) = (8.0 * near - far) / (12.0 * double(h));
        }
        Skinned(e, bones);
        return J;
    }
};

void ExpectNear(const Dense& got, const Dense& expected, double relative, const char* what) {
    ASSERT_EQ(got.rows(), expected.rows()) << what;
    ASSERT_EQ(got.cols(), expected.cols()) << what;
    const double scale = std::max(expected.cwiseAbs().maxCoeff(), 1e-12);
    EXPECT_LT((got - expected).cwiseAbs().maxCoeff(), relative * scale) << what << "\ngot\n"
                                                                         << got << "\nexpected\n"
                                                                         << expected;
}

template <typename V>
Eigen::VectorXd VectorOf(const V& v) {
    Eigen::VectorXd out(v.Rows());
    for (int i = 0; i < v.Rows(); ++i) out(i) = v(i);
    return out;
}

TEST_F(SoftSkinnedChain, ChainedBlocksEqualTheDenseChainRule) {
    SoftSkinnedActorParams params = Forearm(test::ForearmShape(1, 0.35f, 0.4f, 0.05f, true), false);
    params.hasGravity = true;
    params.hasInertia = true;
    params.hasStress = true;
    params.softParams[0].hasStress = false;
    Actor* skeleton = Create(params);
    ASSERT_NE(skeleton, nullptr);
    const entt::entity e = SoftEntity(skeleton);
    const entt::entity bones = Entity(skeleton->GetHandle());
    SetElbow(skeleton, 0.5f);
    // the coupled Newton solve converges from the posed start
    SolverParams solver = scene->GetSolverParams();
    solver.nonLinearSolver.maxIter = 40;
    Error error;
    scene->SetSolverParams(solver, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    scene->Step(0.01);
    EXPECT_EQ(scene->GetSolverStats().stepsNotConverged, 0);
    // a deformed body, so that stress has a Hessian of its own
    auto& u = Registry().get<Unposed<TimeStep::Current>>(e).value;
    for (int i = 0; i < u.Rows(); ++i) u(i) += 0.004f * std::sin(1.7f * float(i));
    skinned::UpdateDerivedStatePipeline(Registry(), Span<const entt::entity>(&e, 1));
    skinned::UpdateJacobiansPipeline(Registry(), Span<const entt::entity>(&e, 1));

    auto& skeletonK = std::get<3>(Registry().get<CActorSnle>(bones).reducedDResidual);
    const Dense kBefore = test::DenseOf(skeletonK);
    AssemblyParams request;
    request.assemObj = request.assemRes = request.assemDRes = true;
    skinned::EntityAssembleBody(request, Registry(), e);

    const CSoftSkinnedUnposedSnle& posed = Registry().get<CSoftSkinnedUnposedSnle>(e);
    const Dense H = test::DenseOf(std::get<0>(posed.fullDResidual));
    const Eigen::VectorXd g = VectorOf(posed.fullResidual);
    const Dense J = FiniteDifferenceJacobian(e, bones);
    const int n = int(J.rows());
    const Dense Js = J.leftCols(n), Jq = J.rightCols(1);

    const CSkinnedInteractionSnle& coupling = Registry().get<CSkinnedInteractionSnle>(e);
    EXPECT_EQ(coupling.objective, posed.objective);
    ExpectNear(VectorOf(coupling.residuals[0].second), Js.transpose() * g, 2e-3, "J_s^T g");
    ExpectNear(VectorOf(coupling.residuals[1].second), Jq.transpose() * g, 2e-3, "J_q^T g");
    ExpectNear(test::DenseOf(std::get<0>(Registry().get<CActorSnle>(e).fullDResidual)), Js.transpose() * H * Js, 2e-3,
               "J_s^T H J_s");
    ExpectNear(test::DenseOf(std::get<3>(coupling.dresiduals[0].matrix)), Js.transpose() * H * Jq, 2e-3,
               "J_s^T H J_q");
    ExpectNear(test::DenseOf(std::get<3>(coupling.dresiduals[1].matrix)), Jq.transpose() * H * Js, 2e-3,
               "J_q^T H J_s");
    ExpectNear(test::DenseOf(skeletonK) - kBefore, Jq.transpose() * H * Jq, 2e-3, "J_q^T H J_q");
    const int softOffset = Registry().get<CDofOffset>(e).dofsOffset;
    const int skeletonOffset = Registry().get<CDofOffset>(bones).dofsOffset;
    EXPECT_EQ(coupling.residuals[0].first, softOffset);
    EXPECT_EQ(coupling.residuals[1].first, skeletonOffset);
    EXPECT_EQ(coupling.dresiduals[0].rOffset, softOffset);
    EXPECT_EQ(coupling.dresiduals[0].cOffset, skeletonOffset);
    EXPECT_EQ(coupling.dresiduals[1].rOffset, skeletonOffset);
    EXPECT_EQ(coupling.dresiduals[1].cOffset, softOffset);
}

// Without posed stress the posed residual goes through the mass matrix when no objective is asked
// for; with one it takes the element pass. Both agree within rounding for gravity and inertia,
// alone and together, on a deformed body (moving, with inertia).
TEST_F(SoftSkinnedChain, PosedMassTermsThroughTheMassMatrixMatchTheElementPass) {
    struct Case {
        bool gravity, inertia;
    };
    for (const Case c : {Case{true, false}, Case{false, true}, Case{true, true}}) {
        SCOPED_TRACE(::testing::Message() << "gravity " << c.gravity << " inertia " << c.inertia);
        SoftSkinnedActorParams params = Forearm(test::ForearmShape(1, 0.35f, 0.4f, 0.05f, true), false);
        params.hasGravity = c.gravity;
        params.hasInertia = c.inertia;
        Actor* skeleton = Create(params);
        ASSERT_NE(skeleton, nullptr);
        const entt::entity e = SoftEntity(skeleton);
        SetElbow(skeleton, 0.3f);
        // a step gives the skinned velocity; without inertia the body has nothing to move it
        if (c.inertia) scene->Step(0.01);
        auto& u = Registry().get<Unposed<TimeStep::Current>>(e).value;
        for (int i = 0; i < u.Rows(); ++i) u(i) += 0.004f * std::sin(1.7f * float(i));
        skinned::UpdateDerivedStatePipeline(Registry(), Span<const entt::entity>(&e, 1));

        const CSoftSkinnedUnposedSnle& posed = Registry().get<CSoftSkinnedUnposedSnle>(e);
        AssemblyParams request;
        request.assemRes = true;
        skinned::EntityAssembleBody(request, Registry(), e);
        const Eigen::VectorXd product = VectorOf(posed.fullResidual);
        request.assemObj = true;
        skinned::EntityAssembleBody(request, Registry(), e);
        const Eigen::VectorXd elements = VectorOf(posed.fullResidual);
        ASSERT_EQ(product.size(), elements.size());
        // the terms' size: the weight of a node, or its inertia when that is larger
        const double scale = std::max(elements.cwiseAbs().maxCoeff(), 1e-12);
        EXPECT_LT((product - elements).cwiseAbs().maxCoeff(), 1e-5 * scale)
            << "largest entry " << scale << ", norm " << elements.norm();
        scene->DestroyActor(skeleton->GetHandle());
    }
}

}  // namespace tavik_soft_skinned_test
}  // namespace tavik

namespace tavik {
namespace tavik_soft_skinned_test {

// The reduced-order branch: a hand-made basis Φ (u = u0 + Φ a), J_s dense, the soft x soft block
// into the actor's dense reduced Hessian; against the chain rule with J_s from central differences
// of s in a.
TEST_F(SoftSkinnedChain, ReducedOrderBlocksEqualTheDenseChainRule) {
    SoftSkinnedActorParams params = Forearm(test::ForearmShape(1, 0.35f, 0.4f, 0.05f, true), false);
    params.hasGravity = true;
    params.hasInertia = true;
    params.hasStress = true;
    params.softParams[0].hasStress = false;
    Actor* skeleton = Create(params);
    ASSERT_NE(skeleton, nullptr);
    const entt::entity e = SoftEntity(skeleton);
    const entt::entity bones = Entity(skeleton->GetHandle());
    SetElbow(skeleton, 0.5f);
    SolverParams solver = scene->GetSolverParams();
    solver.nonLinearSolver.maxIter = 40;
    Error error;
    scene->SetSolverParams(solver, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    scene->Step(0.01);
    auto& u = Registry().get<Unposed<TimeStep::Current>>(e).value;
    const int n = u.Rows(), r = 3;
    auto& phi = Registry().emplace<rom::CRomJacobian>(e).variant.emplace<0>();
    phi.Resize(n, r);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < r; ++j) phi(i, j) = 0.4f * std::cos(0.9f * float(i) - 1.3f * float(j));
    Registry().replace<CSoftSkinnedJacobianDynamic>(e, false, n, r);
    Registry().emplace<TagRomActor>(e);
    Registry().emplace<CRomProjectionStrategy>(e);
    Dense0 zero;
    zero.Resize(r, r);
    std::fill_n(zero.data(), r * r, 0.0f);
    Registry().get<CActorSnle>(e).EnableReduced(OwningMatrixVariant<float>(std::move(zero)));
    const std::vector<float> u0(u.data(), u.data() + n);
    std::vector<float> a = {0.01f, -0.015f, 0.02f};
    const auto setU = [&] {
        for (int i = 0; i < n; ++i) {
            float v = u0[size_t(i)];
            for (int j = 0; j < r; ++j) v += phi(i, j) * a[size_t(j)];
            u(i) = v;
        }
    };
    setU();
    const Span<const entt::entity> self(&e, 1);
    skinned::UpdateDerivedStatePipeline(Registry(), self);
    skinned::UpdateJacobiansPipeline(Registry(), self);
    auto& skeletonK = std::get<3>(Registry().get<CActorSnle>(bones).reducedDResidual);
    const Dense kBefore = test::DenseOf(skeletonK);
    AssemblyParams request;
    request.assemObj = request.assemRes = request.assemDRes = true;
    skinned::EntityAssembleBody(request, Registry(), e);
    const CSoftSkinnedUnposedSnle& posed = Registry().get<CSoftSkinnedUnposedSnle>(e);
    const Dense H = test::DenseOf(std::get<0>(posed.fullDResidual));
    const Eigen::VectorXd g = VectorOf(posed.fullResidual);

    // [J_s J_q] by central differences in a and in the joint angle
    auto& q = Registry().get<CArticulatedReducedPose<TimeStep::Current>>(bones).value;
    Dense J(n, r + 1);
    const float h = 1e-3f;
    for (int j = 0; j <= r; ++j) {
        float& value = j < r ? a[size_t(j)] : q(0);
        const float kept = value;
        value = kept + h;
        setU();
        const Eigen::VectorXd plus = Skinned(e, bones);
        value = kept - h;
        setU();
        const Eigen::VectorXd minus = Skinned(e, bones);
        value = kept;
        J.col(j) = (plus - minus) / (2.0 * double(h));
    }
    const Dense Js = J.leftCols(r), Jq = J.rightCols(1);
    const CSkinnedInteractionSnle& coupling = Registry().get<CSkinnedInteractionSnle>(e);
    ExpectNear(VectorOf(coupling.residuals[0].second), Js.transpose() * g, 2e-3, "J_s^T g");
    ExpectNear(test::DenseOf(std::get<3>(Registry().get<CActorSnle>(e).reducedDResidual)), Js.transpose() * H * Js,
               2e-3, "J_s^T H J_s");
    ExpectNear(test::DenseOf(std::get<3>(coupling.dresiduals[0].matrix)), Js.transpose() * H * Jq, 2e-3,
               "J_s^T H J_q");
    ExpectNear(test::DenseOf(std::get<3>(coupling.dresiduals[1].matrix)), Jq.transpose() * H * Js, 2e-3,
               "J_q^T H J_s");
    ExpectNear(test::DenseOf(skeletonK) - kBefore, Jq.transpose() * H * Jq, 2e-3, "J_q^T H J_q");
}

}  // namespace tavik_soft_skinned_test
}  // namespace tavik
