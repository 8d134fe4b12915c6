#include <articulated/tavik_articulated_actor_params.h>
#include <articulated/tavik_articulated_step.h>
#include <rigid/tavik_rigid_step.h>

#include <gtest/gtest.h>

#include <tavik_core/articulated_body/articulated_kinematics.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace tavik {
namespace tavik_articulated_step_test {

using articulated::ConstPoseView;
using articulated::PoseView;
using articulated::compound::CurrentKinematics;
using articulated::compound::KinematicTables;

// The components of a Hard root with a revolute (or prismatic) child about (along) z whose link
// sits 1 m along x from the axis: one pose entry, one DoF.
struct HingeActor {
    CArticulatedBodyShape shape;
    CArticulatedJointPoseInfo poseInfos;
    CArticulatedParents parents;
    CArticulatedRestTransforms rest;
    CRootTransform root;
    CArticulatedReducedPose<TimeStep::Current> pose;
    CArticulatedJointTransforms<TimeStep::Current> joints;
    CArticulatedLinkTransforms<TimeStep::Current> links;
    CArticulatedFullPose fullPose;
    CArticulatedJacobian jacobian;

    explicit HingeActor(ArticulatedJointType type = ArticulatedJointType::Revolute,
                        const NdArray<float, 3>& axis = {0, 0, 1}) {
        ArticulatedActorParams params;
        params.links.resize(2);
        params.joints.resize(2);
        params.links[1].parentLink = 0;
        params.links[1].parentJointFromLink.translation = {1, 0, 0};
        params.joints[0].type = ArticulatedJointType::Hard;
        params.joints[1].type = type;
        params.joints[1].axis = axis;
        Error error;
        shape.shape = GetArticulatedShape(params, error);
        EXPECT_TRUE(error.IsOK());
        poseInfos.value.emplace_back(ArticulatedPoseInfo{0, 0, 0});
        const bool revolute = type == ArticulatedJointType::Revolute;
        poseInfos.value.emplace_back(ArticulatedPoseInfo{0, revolute ? 0 : 1, revolute ? 1 : 0});
        parents.value.emplace_back(-1);
        parents.value.emplace_back(0);
        const NdArray<float, 3> centers[2] = {};
        const int childLinks[2] = {0, 1};
        const int parentLinks[2] = {-1, 0};
        const ArticulatedShapeInfo info = shape.shape->GetArticulatedShapeInfo();
        rest.value = articulated::CreateRestTransforms(centers, childLinks, parentLinks, info.jointFromChildLink,
                                                       info.parentLinkFromJoint);
        root.worldFromLocal = TransformRT{};
        pose.value.Resize(1);
        pose.value(0) = 0.0f;
        joints.value.resize(2);
        links.value.resize(2);
        fullPose.value.Resize(14);
        jacobian.value = articulated::CreateJacobianStorage(12, 1);
    }
    KinematicTables Tables() const { return {shape, poseInfos, parents, rest, root}; }
    CurrentKinematics Outputs() { return {joints, links, fullPose}; }
};

TEST(ArticulatedStep, SolutionScatterMovesTheLinksAndTheirJacobianColumns) {
    HingeActor actor;
    const float solution[1] = {float(M_PI / 2)};
    articulated::compound::EntitySetSolution(ConstPoseView(solution, 1), actor.Tables(), actor.pose, actor.Outputs());
    // link 1 at (0, 1, 0), turned a quarter about z
    const float expected[7] = {0, 1, 0, 0, 0, 0.70711f, 0.70711f};
    for (int k = 0; k < 7; ++k) EXPECT_NEAR(actor.fullPose.value(7 + k), expected[k], 1e-5f) << k;
    float gathered[1] = {0};
    articulated::compound::EntityGetSolution(PoseView(gathered, 1), actor.pose);
    EXPECT_EQ(gathered[0], solution[0]);

    // the point at (0, 1, 0) turning about z moves along -x
    articulated::compound::UpdateJacobianState<TimeStep::Current>(actor.parents, actor.rest, actor.root, actor.shape,
                                                                  actor.joints, actor.links, actor.jacobian);
    const float column[6] = {-1, 0, 0, 0, 0, 1};
    for (int r = 0; r < 6; ++r) {
        EXPECT_NEAR(actor.jacobian.value(6 + r, 0), column[r], 1e-6f) << r;
        EXPECT_EQ(actor.jacobian.value(r, 0), 0.0f) << r;  // the hard root does not move
    }
    // the link's own block: rows 6..11 of the owner's column 0
    entt::registry registry;
    const entt::entity owner = registry.create();
    registry.emplace<CArticulatedJacobian>(owner).value = actor.jacobian.value;
    CArticulatedRigidJacobian link;
    link.J.Resize(6, 1);
    link.J.SetZero();
    link.dofs = {0};
    articulated::rigid::EntityUpdateJacobian(ecs::PartialRegistryRead<const CArticulatedJacobian>(registry),
                                             CArticulatedEntity{owner}, CDofOffset{6, 7}, CActorDofInfo{6, 7}, link);
    for (int r = 0; r < 6; ++r) EXPECT_EQ(link.J(r, 0), actor.jacobian.value(6 + r, 0)) << r;
}

// The hinge actor's moving link as the pipelines find it: its owner, its offsets and a zeroed 6 x 1
// slice of the owner's Jacobian.
entt::entity EmplaceHingeLink(entt::registry& registry, entt::entity owner) {
    const entt::entity link = registry.create();
    registry.emplace<CArticulatedEntity>(link).value = owner;
    registry.emplace<CDofOffset>(link, CDofOffset{6, 7});
    registry.emplace<CActorDofInfo>(link, CActorDofInfo{6, 7});
    CArticulatedRigidJacobian& block = registry.emplace<CArticulatedRigidJacobian>(link);
    block.J.Resize(6, 1);
    block.J.SetZero();
    block.dofs = {0};
    return link;
}

// An evaluation at the transforms of the last one keeps the Jacobian and its revision, so the
// links keep their slices; a move evaluates it anew and the links follow.
TEST(ArticulatedStep, JacobianIsKeptAtTheSameTransformsAndRefreshedAfterAMove) {
    HingeActor actor;
    entt::registry registry;
    const entt::entity owner = registry.create();
    const float quarter[1] = {float(M_PI / 2)};
    articulated::compound::EntitySetSolution(ConstPoseView(quarter, 1), actor.Tables(), actor.pose, actor.Outputs());
    registry.emplace<CArticulatedParents>(owner, actor.parents);
    registry.emplace<CArticulatedRestTransforms>(owner, actor.rest);
    registry.emplace<CRootTransform>(owner).worldFromLocal = actor.root.worldFromLocal;
    registry.emplace<CArticulatedBodyShape>(owner, actor.shape);
    auto& joints = registry.emplace<CArticulatedJointTransforms<TimeStep::Current>>(owner, actor.joints);
    auto& links = registry.emplace<CArticulatedLinkTransforms<TimeStep::Current>>(owner, actor.links);
    registry.emplace<CArticulatedJacobian>(owner).value = articulated::CreateJacobianStorage(12, 1);
    const entt::entity link = EmplaceHingeLink(registry, owner);
    CArticulatedRigidJacobian& block = registry.get<CArticulatedRigidJacobian>(link);
    const entt::entity actors[1] = {owner};
    const entt::entity linkList[1] = {link};
    const auto evaluate = [&] {
        articulated::compound::UpdateJacobiansStatePipeline<TimeStep::Current>(registry, actors);
        articulated::rigid::UpdateLinkJacobians(registry, linkList);
    };
    const CArticulatedJacobian& J = registry.get<CArticulatedJacobian>(owner);
    evaluate();
    const uint64_t first = J.revision;
    EXPECT_NE(first, 0u);
    // at the quarter turn the link's centre (0, 1, 0) moves along -x about z
    EXPECT_NEAR(block.J(0, 0), -1.0f, 1e-6f);
    EXPECT_NEAR(block.J(1, 0), 0.0f, 1e-6f);
    EXPECT_NEAR(block.J(5, 0), 1.0f, 1e-6f);
    // a slice changed behind the copy's back stays: the revision did not move
    block.J(2, 0) = 7.0f;
    evaluate();
    EXPECT_EQ(J.revision, first);
    EXPECT_EQ(block.J(2, 0), 7.0f);
    // back at zero the centre (1, 0, 0) moves along +y: both are evaluated again
    const float zero[1] = {0.0f};
    articulated::compound::EntitySetSolution(ConstPoseView(zero, 1), actor.Tables(), actor.pose, actor.Outputs());
    joints.value = actor.joints.value;
    links.value = actor.links.value;
    evaluate();
    EXPECT_NE(J.revision, first);
    const float column[6] = {0, 1, 0, 0, 0, 1};
    for (int r = 0; r < 6; ++r) {
        EXPECT_NEAR(J.value(6 + r, 0), column[r], 1e-6f) << r;
        EXPECT_NEAR(block.J(r, 0), column[r], 1e-6f) << r;
    }
    // a new root transform alone is a new state too
    const uint64_t second = J.revision;
    registry.get<CRootTransform>(owner).worldFromLocal.translation = {0, 0, 1};
    evaluate();
    EXPECT_NE(J.revision, second);
}

TEST(ArticulatedStep, NewtonUpdatesTakeTheSolutionOrItsIncrement) {
    HingeActor actor;
    // the actor's slice starts at pose entry 2 and DoF 1 of the island vectors
    const float solution[3] = {9, 9, 0.2f};
    const float increment[2] = {9, 0.3f};
    articulated::compound::EntityPostNewSolution(ConstPoseView(solution, 3), CDofOffset{1, 2}, CActorDofInfo{1, 1},
                                                 actor.Tables(), actor.pose, actor.Outputs());
    EXPECT_EQ(actor.pose.value(0), 0.2f);
    CDirichletBC<float> dirichlet;
    articulated::compound::EntityPostNewIncrement(ConstPoseView(solution, 3), ConstPoseView(increment, 2),
                                                  CDofOffset{1, 2}, CActorDofInfo{1, 1}, actor.Tables(), dirichlet,
                                                  actor.pose, actor.Outputs());
    EXPECT_FLOAT_EQ(actor.pose.value(0), 0.5f);
    EXPECT_NEAR(actor.fullPose.value(7), std::cos(0.5f), 1e-6f);
    EXPECT_NEAR(actor.fullPose.value(8), std::sin(0.5f), 1e-6f);
    // a Dirichlet condition keeps its entry whatever the increment
    dirichlet.poseIndices.emplace_back(0);
    dirichlet.poseValues.emplace_back(0.1f);
    articulated::compound::EntityPostNewIncrement(ConstPoseView(solution, 3), ConstPoseView(increment, 2),
                                                  CDofOffset{1, 2}, CActorDofInfo{1, 1}, actor.Tables(), dirichlet,
                                                  actor.pose, actor.Outputs());
    EXPECT_EQ(actor.pose.value(0), 0.1f);
    EXPECT_NEAR(actor.fullPose.value(8), std::sin(0.1f), 1e-6f);
}

TEST(ArticulatedStep, StepIncrementKeepsThePreviousStateAndZeroesTheRates) {
    CArticulatedReducedPose<TimeStep::Current> pose;
    CArticulatedReducedPose<TimeStep::Previous> previousPose;
    pose.value.Resize(2);
    pose.value(0) = 1.5f;
    pose.value(1) = -2.0f;
    previousPose.value.Resize(2);
    CArticulatedJointVels<TimeStep::Current> velocities;
    CArticulatedJointVels<TimeStep::Previous> previousVelocities;
    velocities.value.resize(2);
    previousVelocities.value.resize(2);
    velocities.value[1].value.omega = Simd<float, 4>::Set(0, 0, 3, 0);
    velocities.value[1].value.isVSymDirty = true;
    articulated::compound::IncrementStep(entt::get<TagArticulatedActor>, pose, velocities, previousPose,
                                         previousVelocities);
    EXPECT_EQ(previousPose.value(0), 1.5f);
    EXPECT_EQ(previousPose.value(1), -2.0f);
    EXPECT_EQ(previousVelocities.value[1].value.omega[2], 3.0f);
    EXPECT_TRUE(previousVelocities.value[1].value.isVSymDirty);
    for (const CRigidVel<TimeStep::Current>& v : velocities.value) {
        EXPECT_EQ(v.value.omega[2], 0.0f);
        EXPECT_FALSE(v.value.isVSymDirty);
    }
}

// A joint without a single coordinate (here the hinge actor's hard root, whatever its transforms)
// gets the finite difference of its joint transform.
TEST(ArticulatedStep, StageEndJointVelocitiesAreFiniteDifferences) {
    HingeActor actor;
    CTimeIntegratorState state;
    state.stageStepSize = 0.01f;
    CArticulatedReducedPose<TimeStep::StageStart> stagePose;
    stagePose.value = actor.pose.value;
    CArticulatedJointTransforms<TimeStep::StageStart> start;
    CArticulatedJointTransforms<TimeStep::Current> current;
    start.value = {TransformRT{}, TransformRT{}};
    // 0.01 rad about z and 2 mm along y over the stage
    current.value = {TransformRT{{0, 0, std::sin(0.005f), std::cos(0.005f)}, {0, 0.002f, 0}}, TransformRT{}};
    CArticulatedJointVels<TimeStep::Current> velocities;
    velocities.value.resize(2);
    articulated::compound::ComputeJointVelocitiesAtStageEnd(
        state, actor.shape.shape->GetArticulatedShapeInfo(), actor.poseInfos, stagePose, actor.pose, start,
        current, velocities);
    const RigidBodyVel& v = velocities.value[0].value;
    EXPECT_NEAR(v.vcom[1], 0.2f, 1e-5f);
    // ax(M)/h = sin(0.01)/0.01 about z
    EXPECT_NEAR(v.omega[2], std::sin(0.01f) / 0.01f, 1e-3f);
    EXPECT_NEAR(v.omega[0], 0.0f, 1e-6f);
}

// A single-DoF joint's stage-end velocity is its coordinate's rate e (q - q0), e = 1/h, bit for
// bit as the joint's inertia term forms it, along the axis and nothing across it (the rotation's
// finite difference is sin(q - q0) / h, rounded to its entries rather than to the angle). The hard
// root keeps its finite difference.
TEST(ArticulatedStep, SingleDofJointRatesAtStageEndAreTheCoordinatesRates) {
    for (const ArticulatedJointType type : {ArticulatedJointType::Revolute, ArticulatedJointType::Prismatic}) {
        SCOPED_TRACE(testing::Message() << "joint type " << int(type));
        HingeActor actor(type);
        CTimeIntegratorState state;
        state.stageStepSize = 0.0003125f;
        const float q0 = 0.7f, q = 0.7f + 0.003f;
        CArticulatedReducedPose<TimeStep::StageStart> stagePose;
        stagePose.value.Resize(1);
        stagePose.value(0) = q0;
        CArticulatedJointTransforms<TimeStep::StageStart> start;
        const float begin[1] = {q0};
        articulated::compound::EntitySetSolution(ConstPoseView(begin, 1), actor.Tables(), actor.pose, actor.Outputs());
        start.value = actor.joints.value;
        const float end[1] = {q};
        articulated::compound::EntitySetSolution(ConstPoseView(end, 1), actor.Tables(), actor.pose, actor.Outputs());
        CArticulatedJointVels<TimeStep::Current> differences, velocities;
        differences.value.resize(2);
        velocities.value.resize(2);
        for (size_t j = 0; j < 2; ++j) {
            CRigidState<TimeStep::StageStart> from;
            from.value = start.value[j];
            CRigidState<TimeStep::Current> to;
            to.value = actor.joints.value[j];
            tavik::rigid::ComputeVelocityAtStageEnd(state, from, to, differences.value[j]);
        }
        articulated::compound::ComputeJointVelocitiesAtStageEnd(
            state, actor.shape.shape->GetArticulatedShapeInfo(), actor.poseInfos, stagePose, actor.pose, start,
            actor.joints, velocities);
        const float rate = (1.0f / state.stageStepSize) * (actor.pose.value(0) - q0);
        const bool revolute = type == ArticulatedJointType::Revolute;
        const RigidBodyVel& v = velocities.value[1].value;
        const RigidBodyVel& d = differences.value[1].value;
        const Simd<float, 4>& along = revolute ? v.omega : v.vcom;
        const Simd<float, 4>& across = revolute ? v.vcom : v.omega;
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(along[k], k == 2 ? rate : 0.0f) << k;
            EXPECT_EQ(across[k], 0.0f) << k;
            // the turn's vsym, (1 - cos dq) / h = 1.4e-2 /s off the axis, as the difference has it
            // within its rounding (eps / h = 2e-4 /s)
            EXPECT_NEAR(v.vsym[0][k], d.vsym[0][k], 4e-4f) << k;
            EXPECT_NEAR(v.vsym[1][k], d.vsym[1][k], 4e-4f) << k;
        }
        // against the closed form in double, to float rounding
        const double dq = double(actor.pose.value(0) - q0);
        if (revolute) {
            EXPECT_NEAR(v.vsym[0][0], (1 - std::cos(dq)) / double(state.stageStepSize), 1e-7);
        }
        // and the hard root its finite difference
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(velocities.value[0].value.omega[k], differences.value[0].value.omega[k]) << k;
            EXPECT_EQ(velocities.value[0].value.vcom[k], differences.value[0].value.vcom[k]) << k;
        }
    }
}

// A single-DoF joint about (along) any axis: each lane of its stage-end velocity, vsym included,
// holds the bits of the scalar formulas a_i e dq, (1 - a_i²) c and -c a_i a_k with
// c = 2 sin²(dq / 2) e, and lane 3 a plain zero.
TEST(ArticulatedStep, SingleDofJointRatesAtStageEndTakeEachLaneOfTheScalarFormulas) {
    const NdArray<float, 3> axes[] = {{0.6f, -0.8f, 0}, {0.267f, 0.534f, -0.802f}, {-1, 0, 0}, {0, 0.7071f, 0.7071f}};
    for (const ArticulatedJointType type : {ArticulatedJointType::Revolute, ArticulatedJointType::Prismatic})
        for (const NdArray<float, 3>& axis : axes) {
            SCOPED_TRACE(testing::Message() << "type " << int(type) << ", axis " << axis[0] << " " << axis[1] << " "
                                            << axis[2]);
            HingeActor actor(type, axis);
            CTimeIntegratorState state;
            state.stageStepSize = 0.002f;
            const float q0 = -0.4f, q = -0.4f + 0.037f;
            CArticulatedReducedPose<TimeStep::StageStart> stagePose;
            stagePose.value.Resize(1);
            stagePose.value(0) = q0;
            actor.pose.value(0) = q;
            CArticulatedJointTransforms<TimeStep::StageStart> start;
            start.value = {TransformRT{}, TransformRT{}};
            CArticulatedJointVels<TimeStep::Current> velocities;
            velocities.value.resize(2);
            articulated::compound::ComputeJointVelocitiesAtStageEnd(
                state, actor.shape.shape->GetArticulatedShapeInfo(), actor.poseInfos, stagePose, actor.pose, start,
                actor.joints, velocities);
            const NdArray<float, 3>& a = actor.shape.shape->GetArticulatedShapeInfo().jointAxes[1];
            const float e = 1.0f / state.stageStepSize, dq = q - q0, rate = e * dq;
            const bool revolute = type == ArticulatedJointType::Revolute;
            const float half = revolute ? std::sin(0.5f * dq) : 0.0f;
            const float c = (2.0f * half * half) * e;
            const float along[4] = {a[0] * rate, a[1] * rate, a[2] * rate, 0};
            const float diagonal[4] = {c * (1 - a[0] * a[0]), c * (1 - a[1] * a[1]), c * (1 - a[2] * a[2]), 0};
            const float across[4] = {-c * (a[0] * a[1]), -c * (a[0] * a[2]), -c * (a[1] * a[2]), 0};
            const RigidBodyVel& v = velocities.value[1].value;
            const auto bits = [](float x) { return std::bit_cast<uint32_t>(x); };
            for (int k = 0; k < 4; ++k) {
                EXPECT_EQ(bits((revolute ? v.omega : v.vcom)[k]), bits(along[k])) << k;
                EXPECT_EQ(bits((revolute ? v.vcom : v.omega)[k]), bits(0.0f)) << k;
                EXPECT_EQ(bits(v.vsym[0][k]), bits(diagonal[k])) << k;
                EXPECT_EQ(bits(v.vsym[1][k]), bits(across[k])) << k;
            }
            EXPECT_FALSE(v.isVSymDirty);
        }
}

// A link's block holds its rows of the owner's Jacobian at its listed columns, bit for bit as a
// plain copy entry by entry reads them, whatever runs of consecutive columns the list holds (four at
// a time take another copy) and wherever the link's rows start.
TEST(ArticulatedStep, ALinksJacobianBlockCopiesItsRowsAtItsColumns) {
    const std::vector<int> lists[] = {
        {0},           {0, 1, 2},    {0, 1, 2, 3},  {3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
        {1, 2, 3, 5, 6, 7, 8, 10}, {0, 2, 4, 6}, {7, 8, 9, 10}};
    constexpr int kRows = 18, kCols = 11;
    CArticulatedJacobian jacobian;
    jacobian.value.Resize(kRows, kCols);
    // distinct bits in every entry, a signed zero and a NaN among them
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c) jacobian.value(r, c) = float(r * 100 + c) * 0.37f - 20.0f;
    jacobian.value(7, 3) = -0.0f;
    jacobian.value(8, 4) = std::numeric_limits<float>::quiet_NaN();
    jacobian.revision = articulated::NewJacobianRevision();
    for (const int rowsOffset : {0, 6, 12})
        for (const std::vector<int>& dofs : lists) {
            SCOPED_TRACE(testing::Message() << "rows from " << rowsOffset << ", " << dofs.size() << " columns");
            CArticulatedRigidJacobian link;
            link.dofs = dofs;
            link.J.Resize(6, int(dofs.size()));
            CDofOffset offset;
            offset.dofsOffset = rowsOffset;
            articulated::rigid::CopyLinkJacobian(jacobian, offset, link);
            for (size_t i = 0; i < dofs.size(); ++i)
                for (int r = 0; r < 6; ++r)
                    EXPECT_EQ(std::bit_cast<uint32_t>(link.J(r, int(i))),
                              std::bit_cast<uint32_t>(jacobian.value(rowsOffset + r, dofs[i])))
                        << "row " << r << ", column " << dofs[i];
            EXPECT_EQ(link.revision, jacobian.revision);
            EXPECT_EQ(link.dofsOffset, rowsOffset);
        }
}

TEST(ArticulatedStep, JacobianPipelinesFillTheActorsAndTheirLinks) {
    HingeActor actor;
    const float solution[1] = {float(M_PI / 2)};
    articulated::compound::EntitySetSolution(ConstPoseView(solution, 1), actor.Tables(), actor.pose, actor.Outputs());

    entt::registry registry;
    const entt::entity owner = registry.create();
    registry.emplace<CArticulatedParents>(owner).value = actor.parents.value;
    registry.emplace<CArticulatedRestTransforms>(owner).value = actor.rest.value;
    registry.emplace<CRootTransform>(owner);
    registry.emplace<CArticulatedBodyShape>(owner).shape = actor.shape.shape;
    registry.emplace<CArticulatedJointTransforms<TimeStep::Current>>(owner).value = actor.joints.value;
    registry.emplace<CArticulatedLinkTransforms<TimeStep::Current>>(owner).value = actor.links.value;
    registry.emplace<CArticulatedJacobian>(owner).value = articulated::CreateJacobianStorage(12, 1);
    // an entity without the components is passed over
    const entt::entity bystander = registry.create();
    const entt::entity link = EmplaceHingeLink(registry, owner);

    const entt::entity actors[2] = {bystander, owner};
    articulated::compound::UpdateJacobiansStatePipeline<TimeStep::Current>(registry, actors);
    const entt::entity links[1] = {link};
    articulated::rigid::UpdateLinkJacobians(registry, links);
    const float column[6] = {-1, 0, 0, 0, 0, 1};
    for (int r = 0; r < 6; ++r) {
        EXPECT_NEAR(registry.get<CArticulatedJacobian>(owner).value(6 + r, 0), column[r], 1e-6f) << r;
        EXPECT_NEAR(registry.get<CArticulatedRigidJacobian>(link).J(r, 0), column[r], 1e-6f) << r;
    }
    // an empty list does nothing
    articulated::compound::UpdateJacobiansStatePipeline<TimeStep::StageStart>(registry, {});
}

TEST(ArticulatedStep, VSymIsRebuiltOnlyWhereFlagged) {
    CSceneTime time;
    time._deltaSeconds = 0.01;
    CArticulatedJointVels<TimeStep::Current> velocities;
    velocities.value.resize(3);
    velocities.value[0].value.omega = Simd<float, 4>::Set(0, 0, 3, 0);
    velocities.value[0].value.isVSymDirty = true;
    velocities.value[1].value.isVSymDirty = true;  // omega 0: vsym 0
    velocities.value[1].value.vsym[0] = Simd<float, 4>(5.0f);
    velocities.value[2].value.omega = Simd<float, 4>::Set(0, 0, 3, 0);
    velocities.value[2].value.vsym[0] = Simd<float, 4>(7.0f);  // not flagged: kept
    RigidBodyVel expected = velocities.value[0].value;
    tavik::rigid::RebuildVSym(0.01f, expected);
    const ArticulatedJointType revolute[3] = {ArticulatedJointType::Revolute, ArticulatedJointType::Revolute,
                                              ArticulatedJointType::Revolute};
    articulated::compound::UpdateVSym(entt::get<TagArticulatedActor>, ecs::CtxGlobal<const CSceneTime>(&time),
                                      revolute, nullptr, velocities);
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < 4; ++i) EXPECT_EQ(velocities.value[0].value.vsym[size_t(k)][i], expected.vsym[size_t(k)][i]);
    EXPECT_FALSE(velocities.value[0].value.isVSymDirty);
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < 4; ++i) EXPECT_EQ(velocities.value[1].value.vsym[size_t(k)][i], 0.0f) << k << i;
    EXPECT_EQ(velocities.value[2].value.vsym[0][0], 7.0f);
}

}  // namespace tavik_articulated_step_test
}  // namespace tavik
