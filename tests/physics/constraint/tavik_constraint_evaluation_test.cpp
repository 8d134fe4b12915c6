/*
 * Calls the evaluation function of one constraint kind at a time on a bare registry, with no
 * simulation scene or constraint object in between. Scene fills in the body frames or node
 * displacements, Info names the actors and their DoFs, and the template argument picks the time
 * step whose state is read. Where both time steps are evaluated, their states hold different
 * numbers, so reading the wrong one changes the result. Expected values are worked out by hand
 * from pure translations, except for rotation tracking. Output pointers are null wherever a test
 * does not need that output.
 */
#include <constraint/tavik_constraint_evaluation.h>

#include <rigid/tavik_rigid_components.h>
#include <world/tavik_common_components.h>

#include <tavik_core/constraints/position_constraints.h>
#include <tavik_core/elements/rod_pose.h>
#include <tavik_core/utils/vector_component.h>

#include <gtest/gtest.h>

#include <cmath>

namespace tavik {
namespace tavik_constraint_evaluation_test {

using Vec3 = NdArray<float, 3>;
using Displacements = DisplacementVectorMetadata<DisplacementLayer::Default>;

Vec3 Value(const ConstraintValue& c) { return {c(0, 0), c(1, 0), c(2, 0)}; }

void ExpectNear(const Vec3& a, const Vec3& b) {
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], 1e-6f) << "component " << i;
}

// Rigid bodies with a current and a stage-start frame (their centres of mass), and deformable
// actors with a root transform and displacements of both time steps.
struct Scene {
    entt::registry registry;

    // Builds a body from its two frames. A null centerOfMass leaves out the inertia component
    // altogether, which is how the tests get a body without mass properties; the pointer is read
    // only during this call.
    entt::entity Rigid(const TransformRT& now, const TransformRT& stageStart, const Vec3* centerOfMass) {
        const entt::entity e = registry.create();
        registry.emplace<CRigidState<TimeStep::Current>>(e).value = now;
        registry.emplace<CRigidState<TimeStep::StageStart>>(e).value = stageStart;
        if (centerOfMass) {
            CRigidBodyInertia& inertia = registry.emplace<CRigidBodyInertia>(e);
            inertia.centerOfMass = Simd<float, 4>::Set((*centerOfMass)[0], (*centerOfMass)[1], (*centerOfMass)[2], 0.0f);
        }
        return e;
    }

    // nine displacement entries, entry k = base + k / 10 (stage start: base − 1)
    entt::entity Deformable(const TransformRT& root, float base, bool rod) {
        const entt::entity e = registry.create();
        CRootTransform& r = registry.emplace<CRootTransform>(e);
        r.worldFromLocal = root;
        // never read: the deformable kinds map by the current root transform in both instances
        r.worldFromLocalStageStart = TransformRT{{}, {100, 100, 100}};
        // Generic because it has to fill both the rod pose's displacements and the time slice's
        // vector. Nine entries make three nodes of three DoFs each.
        auto fill = [&](auto& vector, float b) {
            vector.Resize(9);
            for (int k = 0; k < 9; ++k) vector(k, 0) = b + float(k) / 10;
        };
        // An entity gets either rod poses or time slices, never both, so the evaluation has to
        // find the displacements in whichever component is there.
        if (rod) {
            fill(registry.emplace<CRodPose<TimeStep::Current>>(e).value.displacements, base);
            fill(registry.emplace<CRodPose<TimeStep::StageStart>>(e).value.displacements, base - 1);
        } else {
            fill(registry.emplace<CTimeSlice<float, Displacements, TimeStep::Current>>(e).value, base);
            fill(registry.emplace<CTimeSlice<float, Displacements, TimeStep::StageStart>>(e).value, base - 1);
        }
        return e;
    }
};

// Fills only the two lists and leaves the other fields, the kind included, at their defaults. The
// kind evaluated depends on the function a test calls.
CConstraintInfo Info(std::vector<entt::entity> actors, std::vector<std::vector<int>> dofs) {
    CConstraintInfo info;
    info.actors = std::move(actors);
    info.actorDofs = std::move(dofs);
    return info;
}

// Translation comes first (0 to 2), then rotation (3 to 5).
const std::vector<int> kRigidDofs{0, 1, 2, 3, 4, 5};

TEST(ConstraintEvaluation, SphericalJointReadsTheStateOfItsTimeStep) {
    Scene s;
    const Vec3 com{0.2f, 0, 0};
    // A's stage-start frame is one higher in y than its current frame, while B's two frames agree,
    // so only y can tell the time steps apart.
    const entt::entity a = s.Rigid({{}, {0, 0, 0}}, {{}, {0, 1, 0}}, &com);
    const entt::entity b = s.Rigid({{}, {3, 0, 0}}, {{}, {3, 0, 0}}, nullptr);
    const CConstraintInfo info = Info({a, b}, {kRigidDofs, kRigidDofs});
    // the points are already relative to each centre of mass
    const CConstraintData<ConstraintType::RigidSphericalJoint> data{{1, 0, 0}, {-1, 0, 0}};
    ConstraintValue c;
    ConstraintJacobian<12> J;
    bool active = false;
    EvalConstraint_RigidSphericalJoint<TimeStep::Current>(s.registry, info, data, &c, &J, active);
    EXPECT_TRUE(active);
    // x is (0 + 1) - (3 - 1) = -1. Subtracting A's centre of mass of 0.2 once more would give
    // -1.2.
    ExpectNear(Value(c), {-1, 0, 0});
    EXPECT_EQ(J(0, 0), 1.0f);
    // Column 6 is the first of B's six columns; B's anchor is subtracted, hence the minus sign.
    EXPECT_EQ(J(0, 6), -1.0f);
    EvalConstraint_RigidSphericalJoint<TimeStep::StageStart>(s.registry, info, data, &c, nullptr, active);
    // A's anchor is now at y = 1 and B's still at y = 0, so y becomes 1 and x stays as it was.
    ExpectNear(Value(c), {-1, 1, 0});
    // the flag is set with every output absent
    active = false;
    EvalConstraint_RigidSphericalJoint<TimeStep::Current>(s.registry, info, data, nullptr, nullptr, active);
    EXPECT_TRUE(active);
}

TEST(ConstraintEvaluation, PivotIsMeasuredFromTheCenterOfMass) {
    Scene s;
    const Vec3 com{0.5f, 0, 0};
    const entt::entity body = s.Rigid({{}, {0, 5, 0}}, {{}, {0, 7, 0}}, &com);
    const entt::entity bare = s.Rigid({{}, {0, 5, 0}}, {{}, {0, 5, 0}}, nullptr);
    // The point coincides with the centre of mass of the first body, so its arm there is zero. On
    // the body without inertia the same point keeps its arm of 0.5.
    const CConstraintData<ConstraintType::RigidPivotPosition> data{{0.5f, 0, 0}};
    ConstraintValue c;
    ConstraintJacobian<3> dTarget;
    bool active = false;
    // the pivot at the centre of mass: the body's position less the target
    EvalConstraint_RigidPivotPosition<TimeStep::Current>(s.registry, Info({body}, {kRigidDofs}), data, {0, 1, 0}, &c,
                                                         nullptr, &dTarget, active);
    EXPECT_TRUE(active);
    // y is 5 - 1 = 4, and x is zero because the arm vanishes.
    ExpectNear(Value(c), {0, 4, 0});
    // The target is subtracted from the pivot, so the derivative by the target is minus the
    // identity.
    EXPECT_EQ(dTarget(1, 1), -1.0f);
    // stage start: the stage-start frame with the old target it is given
    EvalConstraint_RigidPivotPosition<TimeStep::StageStart>(s.registry, Info({body}, {kRigidDofs}), data, {0, 2, 0},
                                                            &c, nullptr, nullptr, active);
    // y is 7 - 2 = 5; the current frame would have given 5 - 2 = 3.
    ExpectNear(Value(c), {0, 5, 0});
    // without mass properties the local position is taken from the actor frame's origin
    EvalConstraint_RigidPivotPosition<TimeStep::Current>(s.registry, Info({bare}, {kRigidDofs}), data, {0, 1, 0}, &c,
                                                         nullptr, nullptr, active);
    // With no centre of mass to subtract, the 0.5 appears in x.
    ExpectNear(Value(c), {0.5f, 4, 0});

    // pivot to a target transform: equal frames give zero
    const CConstraintData<ConstraintType::RigidPivotToRigidTarget> toTarget{{1.5f, 0, 0}};
    // The point lies 1.5 - 0.5 = 1 from the centre of mass. Measuring that arm differently on the
    // body and on the target frame would leave a non-zero x.
    EvalConstraint_RigidPivotToRigidTarget<TimeStep::Current>(s.registry, Info({body}, {kRigidDofs}), toTarget,
                                                              TransformRT{{}, {0, 5, 0}}, &c, nullptr, nullptr, active);
    ExpectNear(Value(c), {0, 0, 0});
}

TEST(ConstraintEvaluation, PrismaticJointIsAlwaysActive) {
    Scene s;
    const entt::entity a = s.Rigid({}, {}, nullptr);
    // B is off by 0.1 and 0.2 across the slide and by 0.5 along z.
    const entt::entity b = s.Rigid({{}, {0.1f, 0.2f, 0.5f}}, {}, nullptr);
    CConstraintData<ConstraintType::RigidPrismaticJoint> data;
    // The 0.5 along z stays below this limit, so it adds nothing to the value.
    data.max = 1.0f;
    ConstraintValue c;
    bool active = false;
    EvalConstraint_RigidPrismaticJoint<TimeStep::Current>(s.registry, Info({a, b}, {kRigidDofs, {0, 1, 2}}), data, &c,
                                                          nullptr, active);
    // The flag is set although the slide is within its limit, because the two directions across it
    // are constrained at any position.
    EXPECT_TRUE(active);
    ExpectNear(Value(c), {0.1f, 0.2f, 0});
}

TEST(ConstraintEvaluation, DeformableNodesUseTheirTimeStepsDisplacementAndTheCurrentRoot) {
    // Both ways of storing displacements must give the same numbers.
    for (bool rod : {false, true}) {
        SCOPED_TRACE(rod ? "rod pose" : "displacement time slice");
        Scene s;
        const entt::entity node = s.Deformable({{}, {0, 0, 1}}, 1.0f, rod);
        // DoFs 3 to 5 select the second of the three nodes, so an evaluation that ignored the list
        // would read 1.0 to 1.2 instead of 1.3 to 1.5.
        const CConstraintInfo info = Info({node}, {{3, 4, 5}});
        const CConstraintData<ConstraintType::DeformableNodePosition> data{{10, 20, 30}};
        ConstraintValue c;
        ConstraintJacobian<3> J;
        bool active = false;
        // root(reference + u[3..5]) − target, u[k] = 1 + k/10
        EvalConstraint_DeformableNodePosition<TimeStep::Current>(s.registry, info, data, {1, 1, 1}, &c, &J, nullptr,
                                                                 active);
        EXPECT_TRUE(active);
        // Only z carries the root's offset of 1, which cancels the target's 1 there.
        ExpectNear(Value(c), {10 + 1.3f - 1, 20 + 1.4f - 1, 30 + 1.5f + 1 - 1});
        // The root has no rotation, so the derivative by the node's displacement is the identity.
        EXPECT_EQ(J(0, 0), 1.0f);
        // stage start: displacements one lower, the same (current) root
        EvalConstraint_DeformableNodePosition<TimeStep::StageStart>(s.registry, info, data, {1, 1, 1}, &c, nullptr,
                                                                    nullptr, active);
        // The displacement falls from 1.3 to 0.3 in x while the root's z offset stays 1. Using the
        // stage-start root would put x and y 100 off and z 99 off.
        ExpectNear(Value(c), {10 + 0.3f - 1, 20 + 0.4f - 1, 30 + 0.5f + 1 - 1});
    }
}

TEST(ConstraintEvaluation, NodeToRigidAndNodeToNode) {
    Scene s;
    const Vec3 com{0, 0, 0};
    const entt::entity body = s.Rigid({{}, {2, 0, 0}}, {}, &com);
    // With a base of zero, displacement entry k is simply k / 10.
    const entt::entity soft = s.Deformable({{}, {0, 0, 0}}, 0.0f, false);
    const entt::entity other = s.Deformable({{}, {0, 1, 0}}, 0.0f, false);
    ConstraintValue c;
    ConstraintJacobian<9> J9;
    bool active = false;
    // body(rigidPivot) − root(nodeRestPos + u[0..2]) = (2, 0, 1) − (0, 0.1, 0.2)
    const CConstraintData<ConstraintType::DeformableNodeToRigid> toRigid{{0, 0, 1}, {0, 0, 0}};
    // The rigid body comes first in the actor list and the node second; the order decides the sign
    // of each side and the layout of the Jacobian.
    EvalConstraint_DeformableNodeToRigid<TimeStep::Current>(s.registry, Info({body, soft}, {kRigidDofs, {0, 1, 2}}),
                                                            toRigid, &c, &J9, active);
    EXPECT_TRUE(active);
    ExpectNear(Value(c), {2, -0.1f, 0.8f});
    // The nine columns are the body's six followed by the node's three, so column 6 is the node's
    // x, which enters with a minus sign.
    EXPECT_EQ(J9(0, 6), -1.0f);
    // A's node 2 (u = 0.6, 0.7, 0.8) against B's node 0 (u = 0, 0.1, 0.2) shifted up by one
    const CConstraintData<ConstraintType::DeformableNodeToDeformableNode> toNode{{1, 0, 0}, {0, 0, 0}};
    EvalConstraint_DeformableNodeToDeformableNode<TimeStep::Current>(
        s.registry, Info({soft, other}, {{6, 7, 8}, {0, 1, 2}}), toNode, &c, nullptr, active);
    // x is 1 + 0.6 - 0 = 1.6, y is 0.7 - (0.1 + 1) = -0.4 and z is 0.8 - 0.2 = 0.6.
    ExpectNear(Value(c), {1.6f, 0.7f - 1.1f, 0.8f - 0.2f});
}

TEST(ConstraintEvaluation, RotationTrackingAtItsTargetIsZero) {
    Scene s;
    // Half angles of 0.2 make a turn of 0.4 about z. Both bodies share it, so their relative
    // rotation is the identity; B's offset in x must not matter.
    const Quaternion qa{0, 0, std::sin(0.2f), std::cos(0.2f)};
    const entt::entity a = s.Rigid({qa, {}}, {}, nullptr);
    const entt::entity b = s.Rigid({qa, {1, 0, 0}}, {}, nullptr);
    const CConstraintData<ConstraintType::JointRotationTracking> data{};
    ConstraintValue c;
    ConstraintJacobian<6> J;
    bool active = false;
    // Only the rotational DoFs 3 to 5 of each body take part, which makes the Jacobian 3 x 6.
    EvalConstraint_JointRotationTracking<TimeStep::Current>(s.registry, Info({a, b}, {{3, 4, 5}, {3, 4, 5}}), data,
                                                           Quaternion{}, &c, &J, nullptr, active);
    EXPECT_TRUE(active);
    ExpectNear(Value(c), {0, 0, 0});
    // Turning both bodies alike leaves their relative rotation unchanged, so the two diagonals
    // must cancel exactly.
    for (int j = 0; j < 3; ++j) EXPECT_EQ(J(j, j), -J(j, 3 + j));
}

}  // namespace tavik_constraint_evaluation_test
}  // namespace tavik
