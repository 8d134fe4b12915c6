// The rigid actor's step: velocity formulas against closed forms (Eigen, double), the velocity-form
// refresh making I + h·V a rotation, the weighted velocity combinations, and the hooks of one step.
#include <rigid/tavik_rigid_step.h>

#include <tavik_core/integration/integration_utils.h>

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <cstring>
#include <vector>

namespace tavik_rigid_step_test {

using namespace tavik;
using Mat3d = Eigen::Matrix3d;
using Vec3d = Eigen::Vector3d;

// Drops the fourth lane and widens to double, which is exact, so values that a float can hold may
// be compared with EXPECT_EQ.
Vec3d Lanes(Simd<float, 4> v) {
    alignas(16) float lanes[4];
    v.Store(lanes);
    return {lanes[0], lanes[1], lanes[2]};
}

// The diagonal comes from vsym[0] and the xy, xz and yz entries from vsym[1]; the latter are
// mirrored so the matrix can be compared whole.
Mat3d Symmetric(const RigidBodyVel& v) {
    const Vec3d d = Lanes(v.vsym[0]);
    const Vec3d o = Lanes(v.vsym[1]);
    Mat3d s;
    s << d.x(), o.x(), o.y(), o.x(), d.y(), o.z(), o.y(), o.z(), d.z();
    return s;
}

// Turns the cross product with w into a matrix product, so it can be added to the symmetric part;
// w = (0, 0, 1) takes the x axis to the y axis.
Mat3d Cross(const Vec3d& w) {
    Mat3d m;
    m << 0, -w.z(), w.y(), w.z(), 0, -w.x(), -w.y(), w.x(), 0;
    return m;
}

Simd<float, 4> Lanes4(const Vec3d& v) {
    return Simd<float, 4>::Set(float(v.x()), float(v.y()), float(v.z()), 0.0f);
}

// Components are read by name because Eigen's constructor takes w first, while the rotation here
// stores it last.
TransformRT Pose(const Eigen::Quaterniond& q, const Vec3d& t) {
    return {{float(q.x()), float(q.y()), float(q.z()), float(q.w())}, {float(t.x()), float(t.y()), float(t.z())}};
}

TEST(RigidStep, StageEndVelocityOfARotationAboutAnAxis) {
    const double h = 0.02;
    const double theta = 0.3;
    const Vec3d n = Vec3d(1, -2, 0.5).normalized();
    const Eigen::Quaterniond q0 = Eigen::Quaterniond(0.2, 0.4, -0.1, 0.9).normalized();
    // The turn multiplies from the left, so n is a world axis and q0 drops out of the expected
    // velocity.
    const Eigen::Quaterniond q = Eigen::Quaterniond(Eigen::AngleAxisd(theta, n)) * q0;
    CRigidState<TimeStep::StageStart> start;
    start.value = Pose(q0, Vec3d(1, 2, 3));
    CRigidState<TimeStep::Current> current;
    current.value = Pose(q, Vec3d(1.01, 1.98, 3.0));
    CTimeIntegratorState state;
    state.stageStepSize = float(h);
    CRigidVel<TimeStep::Current> velocity;
    // Set beforehand so that the last check shows the call cleared it.
    velocity.value.isVSymDirty = true;
    rigid::ComputeVelocityAtStageEnd(state, start, current, velocity);

    // The pose moved by (0.01, -0.02, 0) in 0.02 s.
    EXPECT_LT((Lanes(velocity.value.vcom) - Vec3d(0.5, -1.0, 0.0)).norm(), 1e-4);
    EXPECT_LT((Lanes(velocity.value.omega) - std::sin(theta) / h * n).norm(), 1e-3);
    const Mat3d sym = (1 - std::cos(theta)) / h * (Mat3d::Identity() - n * n.transpose());
    EXPECT_LT((Symmetric(velocity.value) - sym).norm(), 1e-3);
    EXPECT_FALSE(velocity.value.isVSymDirty);
}

TEST(RigidStep, VelocityFormRefreshMakesTheStepARotation) {
    struct Case {
        Vec3d omega;
        double h;
    };
    // The first and last cases have no turn that a float can resolve; the fourth has |omega| h of
    // about 0.4, well inside the limit of 1.
    const std::vector<Case> cases = {
        {{0, 0, 0}, 0.01}, {{1, 2, -3}, 0.01}, {{0, 5, 0.1}, 0.02}, {{0.3, -40, 2}, 0.01}, {{3e-7, 0, -2e-7}, 0.1},
    };
    for (const Case& c : cases) {
        RigidBodyVel v;
        v.omega = Lanes4(c.omega);
        v.vcom = Lanes4(Vec3d(7, 8, 9));
        v.isVSymDirty = true;
        rigid::RebuildVSym(float(c.h), v);
        EXPECT_FALSE(v.isVSymDirty);
        EXPECT_EQ(Lanes(v.vcom), Vec3d(7, 8, 9));
        // I + h V is a rotation when |omega| h is the sine of its angle and the symmetric part
        // supplies the cosine: (cos - 1) / h times (I - n n^T). For omega = (0.3, -40, 2) the sine
        // is 0.4005, the cosine 0.9163 and the factor about -8.37.
        const Mat3d step = Mat3d::Identity() + c.h * (Cross(Lanes(v.omega)) + Symmetric(v));
        EXPECT_LT((step.transpose() * step - Mat3d::Identity()).norm(), 1e-5) << c.omega.transpose();
        // Here 1 - (|omega| h)^2 rounds to 1 in float, so the correction has to be exactly zero,
        // with no division by a vanishing omega leaking in.
        if (c.omega.norm() < 1e-6) {
            EXPECT_EQ(Symmetric(v), Mat3d::Zero());
        }
    }
    // |omega|·h >= 1: e = -1/h
    RigidBodyVel fast;
    // 200 * 0.01 = 2 cannot be a sine, so no rotation fits; the factor stays at its quarter-turn
    // value, (0 - 1) / 0.01 = -100. n has unit length, as the projection below needs.
    const Vec3d n = Vec3d(0, 0.6, 0.8);
    fast.omega = Lanes4(200.0 * n);
    rigid::RebuildVSym(0.01f, fast);
    EXPECT_LT((Symmetric(fast) + 100.0 * (Mat3d::Identity() - n * n.transpose())).norm(), 1e-3);
}

TEST(RigidStep, UpdateVSymOnlyForAFlagOfOne) {
    CSceneTime time;
    time._deltaSeconds = 0.01;
    for (unsigned char flag : {0, 1, 2}) {
        CRigidVel<TimeStep::Current> velocity;
        velocity.value.omega = Lanes4(Vec3d(1, 2, 3));
        std::memcpy(&velocity.value.isVSymDirty, &flag, 1);
        rigid::UpdateVSym({}, ecs::CtxGlobal<const CSceneTime>(&time), velocity);
        // A refresh with |omega|^2 = 14 and h = 0.01 gives a factor of -0.07 and a norm near
        // 0.099, so a nonzero norm tells that it ran.
        EXPECT_EQ(Symmetric(velocity.value).norm() > 0, flag == 1) << int(flag);
    }
}

// zero weights give the step start; one weight of exactly 1 copies stage 0 with its flag; any other
// weight combines linearly and leaves the flag clear
TEST(RigidStep, StageStartVelocityFromTheHistory) {
    CRigidVelStep step;
    step.stepStart.value.vcom = Lanes4(Vec3d(1, 0, 0));
    step.stepStart.value.omega = Lanes4(Vec3d(0, 1, 0));
    RigidBodyVelContainer stage;
    stage.value.vcom = Lanes4(Vec3d(3, 0, 0));
    stage.value.omega = Lanes4(Vec3d(0, 2, 0));
    stage.value.isVSymDirty = true;
    // The history holds one stage, so a case has at most one weight.
    step.stages.emplace_back(stage);

    struct Case {
        std::vector<float> weights;
        Vec3d vcom;
        bool dirty;
    };
    // The last case moves from the step start towards the stage: 1 + 0.999 * (3 - 1) = 2.998. It
    // lies close to 1 to show that only the exact weight takes the copy and its flag.
    const std::vector<Case> cases = {
        {{}, {1, 0, 0}, false},
        {{1.0f}, {3, 0, 0}, true},
        {{0.999f}, {1 + 0.999 * 2, 0, 0}, false},
    };
    for (const Case& c : cases) {
        CTimeIntegratorState state;
        // Weights go in row 0, one column per stage; the empty case makes a 1 by 0 matrix.
        state.stageStartWeights.Resize(1, int(c.weights.size()));
        for (size_t j = 0; j < c.weights.size(); ++j) state.stageStartWeights(0, int(j)) = c.weights[j];
        CRigidVel<TimeStep::StageStart> out;
        rigid::ComputeVelocityAtStageStart(state, step, out);
        EXPECT_LT((Lanes(out.value.vcom) - c.vcom).norm(), 1e-6);
        EXPECT_EQ(out.value.isVSymDirty, c.dirty);
    }
}

// One backward-Euler step through the hooks: the previous state moves back, the stage starts from
// it, the solved pose gives the finite-difference velocity, and a diverged stage falls back to the
// previous pose at rest.
TEST(RigidStep, OneBackwardEulerStepThroughTheHooks) {
    const TimeIntegratorParams params = CreateTimeIntegratorParams(IntegrationMethod::BackwardEuler);
    CTimeIntegratorState state;
    state.Set(params, 0, 0.1f);

    // The centre of mass lies at (0, 0.5, 0) in the actor frame, off the origin so that the root
    // transform depends on the rotation.
    CRigidBodyInertia inertia(Simd<float, 4>::Set(0.0f, 0.5f, 0.0f, 0.0f), 1.0f, {}, 1.0f);
    const Eigen::Quaterniond q0 = Eigen::Quaterniond(Eigen::AngleAxisd(0.2, Vec3d::UnitX()));
    const Eigen::Quaterniond q1 = Eigen::Quaterniond(Eigen::AngleAxisd(0.1, Vec3d::UnitZ())) * q0;

    // Components are made anew in each pass, so the diverged run inherits nothing from the
    // converged one.
    for (ConvergenceStatus status : {ConvergenceStatus::Converged, ConvergenceStatus::Diverged}) {
        CRigidState<TimeStep::Current> pose;
        pose.value = Pose(q0, Vec3d(0, 1, 0));
        CRigidVel<TimeStep::Current> velocity;
        // Differs from both expected results, (2, 0, 0) and zero, so a velocity left over from
        // before the step would show.
        velocity.value.vcom = Lanes4(Vec3d(4, 4, 4));
        CRigidState<TimeStep::Previous> previousPose;
        CRigidVel<TimeStep::Previous> previousVelocity;
        CRigidState<TimeStep::StageStart> stagePose;
        CRigidVel<TimeStep::StageStart> stageVelocity;
        CIntegrationRigidStates poseHistory;
        CIntegrationRigidVels velocityHistory;
        CRigidPoseStep poses;
        CRigidVelStep velocities;
        CRootTransform root;

        // The hooks run in the order of a step, each reading what the one before wrote: the
        // previous state feeds the histories, and these feed the stage start.
        rigid::EntityIncrementStep({}, {}, pose, velocity, previousPose, previousVelocity);
        EXPECT_EQ(Lanes(velocity.value.vcom), Vec3d::Zero());
        EXPECT_EQ(Lanes(previousVelocity.value.vcom), Vec3d(4, 4, 4));
        rigid::EntityPreFirstStage({}, {}, state, previousPose, previousVelocity, poseHistory, velocityHistory, poses,
                                   velocities);
        // The first stage has no earlier stages to combine, so it must start at the previous state
        // exactly.
        rigid::EntityPreStage({}, {}, inertia, state, poses, velocities, stagePose, stageVelocity, root);
        EXPECT_EQ(stagePose.value, previousPose.value);
        EXPECT_EQ(Lanes(stageVelocity.value.vcom), Vec3d(4, 4, 4));

        // The layout is translation first, then the quaternion as x, y, z, w: entry 1 is the
        // height 1 and entry 6 is w.
        std::vector<float> gathered(7);
        rigid::EntityGetSolution(rigid::PoseView(gathered.data(), 7), pose);
        EXPECT_EQ(gathered[1], 1.0f);
        EXPECT_EQ(gathered[6], float(q0.w()));

        pose.value = Pose(q1, Vec3d(0.2, 1, 0));  // the solved stage
        CConvergenceStatus convergence;
        // This status alone separates the two passes: it decides whether the pose just written is
        // kept or thrown away.
        convergence.stageStatus = status;
        CRigidRoundedMove rounded;
        rigid::EntityPostStage({}, {}, convergence, state, inertia, previousPose, stagePose, root, pose, velocity, poses,
                               velocities, rounded);
        rigid::EntityPostLastStage({}, {}, inertia, state, poses, velocities, pose, velocity, root);

        const bool diverged = status == ConvergenceStatus::Diverged;
        const TransformRT expected = diverged ? previousPose.value : Pose(q1, Vec3d(0.2, 1, 0));
        EXPECT_EQ(pose.value, expected);
        // The history has to hold the fallback as well, or it would still carry the rejected pose
        // after the step.
        EXPECT_EQ(poses.stages[0].value, expected);
        // When converged, (0.2 - 0) / 0.1 = 2 along x; the fallback is at rest although the body
        // came in with (4, 4, 4).
        const Vec3d vcom = diverged ? Vec3d::Zero() : Vec3d(2, 0, 0);
        EXPECT_LT((Lanes(velocity.value.vcom) - vcom).norm(), 1e-5);
        EXPECT_LT((Lanes(velocities.stages[0].value.vcom) - vcom).norm(), 1e-5);
        // the actor frame sits at t - R(q)·c
        const Eigen::Quaterniond q = diverged ? q0 : q1;
        // The pose's translation is the centre of mass, not the actor's origin. When diverged, q0
        // takes (0, 0.5, 0) to (0, 0.490, 0.099), so the origin is at (0, 0.510, -0.099).
        const Vec3d frame = Vec3d(expected.translation[0], expected.translation[1], expected.translation[2]) -
                            q * Vec3d(0, 0.5, 0);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(root.worldFromLocal.translation[i], frame[i], 1e-6);
    }
}

}  // namespace tavik_rigid_step_test
