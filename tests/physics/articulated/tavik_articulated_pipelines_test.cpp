// The real implicit step of articulated actors against closed forms: backward Euler, h = 0.01,
// gravity 9.8, Newton to a relative 1e-5 alone. JᵀHJ lacks the gravity stiffness, so one Newton
// iteration would give the non-dissipative semi-implicit step; the converged backward Euler step
// shrinks the energy ½ I ω² + ½ m g l θ² by 1/(1 + Ω²h²) per step.
#include "articulated_scenes.h"

#include <articulated/tavik_articulated_components.h>
#include <articulated/tavik_articulated_pipelines.h>
#include <articulated/tavik_articulated_pose.h>
#include <rigid/tavik_rigid_components.h>
#include <step/tavik_solve.h>
#include <world/tavik_entity_handles.h>
#include <world/tavik_island_solver_state.h>
#include <tavik_core/articulated_body/articulated_kinematics.h>

#include <tavik/constraint_params.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tavik {
namespace tavik_articulated_pipelines_test {

constexpr double kH = 0.01, kG = 9.8;
constexpr double kPi = 3.14159265358979323846;

// Appends the bit patterns of `n` floats.
void AppendBits(const float* values, size_t n, std::vector<uint32_t>& bits) {
    for (size_t i = 0; i < n; ++i) bits.push_back(std::bit_cast<uint32_t>(values[i]));
}

class ArticulatedPendulum : public test::ArticulatedSceneFixture {
protected:
    void SetUp() override {
        ArticulatedSceneFixture::SetUp();
        SetNewton(1e-5f);
    }

    // A tight Newton tolerance with at most `maxIter` iterations under `method`, and the params of a
    // chain of `links` links of `joint` joints hanging off each other at a slant.
    ArticulatedActorParams SlantedChain(ArticulatedJointType joint, int links, int maxIter, IntegrationMethod method) {
        SetNewton(1e-7f, maxIter);
        SolverParams solver = scene->GetSolverParams();
        solver.integrationMethod = method;
        Error error;
        scene->SetSolverParams(solver, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        ArticulatedActorParams params;
        params.name = "chain";
        for (int i = 0; i < links; ++i) AddLink(params, joint, i - 1, {0.8f, -0.6f, 0}, true, {0.6f, 0.8f, 0});
        return params;
    }

    float JointAngle(const Actor* actor, int dof = 0) {
        Error error;
        std::vector<float> q(size_t(actor->GetNumDofs()));
        actor->GetDofPositions({}, Span<float>(q), error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return q[size_t(dof)];
    }
    std::vector<float> JointRates(const Actor* actor) {
        Error error;
        std::vector<float> v(size_t(actor->GetNumDofs()));
        articulated::compound::GetArticulatedJointVelocities(Registry(), Entity(actor), Span<float>(v), error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return v;
    }
    // Appends the bit patterns of the chain's joint positions and rates and of every link's pose.
    void AppendPoseBits(const Actor* chain, std::vector<uint32_t>& bits) {
        const auto append = [&bits](const float* values, size_t n) { AppendBits(values, n, bits); };
        Error error;
        std::vector<float> q(size_t(chain->GetNumDofs()));
        chain->GetDofPositions({}, Span<float>(q), error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        append(q.data(), q.size());
        const std::vector<float> v = JointRates(chain);
        append(v.data(), v.size());
        for (const entt::entity link : Links(chain).actors) {
            const TransformRT& pose = Registry().get<CRigidState<TimeStep::Current>>(link).value;
            const float values[7] = {pose.translation[0], pose.translation[1], pose.translation[2], pose.rotation.x,
                                     pose.rotation.y,     pose.rotation.z,     pose.rotation.w};
            append(values, 7);
        }
    }

    // Twice the mean time between zero crossings of the first joint angle, linearly interpolated.
    double Period(const Actor* actor, int steps) {
        std::vector<double> crossings;
        float before = JointAngle(actor);
        for (int n = 1; n <= steps; ++n) {
            scene->Step(kH);
            const float now = JointAngle(actor);
            if (before != 0 && (before > 0) != (now > 0)) crossings.push_back((n - 1 + before / (before - now)) * kH);
            before = now;
        }
        EXPECT_GE(crossings.size(), 2u);
        if (crossings.size() < 2) return 0;
        return 2 * (crossings.back() - crossings.front()) / double(crossings.size() - 1);
    }
};

// A unit cube of mass 1000 whose centre hangs 1 m below a revolute pivot about z.
TEST_F(ArticulatedPendulum, TheRevolutePendulumKeepsItsPeriodAndLosesEnergyAsBackwardEuler) {
    ArticulatedActorParams params;
    params.name = "pendulum";
    AddLink(params, ArticulatedJointType::Revolute, -1, {0, -1, 0});
    params.jointVelocities.emplace();
    params.jointVelocities->emplace_back(0.1f);
    Actor* pendulum = Create(params);
    ASSERT_NE(pendulum, nullptr);

    const double m = 1000, l = 1, I = 1000.0 / 6 + m * l * l;  // about the pivot: 1166.67
    const double omega2 = m * kG * l / I;                        // 8.4
    const double decay = 1 / (1 + omega2 * kH * kH);
    const auto energy = [&](double theta, double rate) { return 0.5 * I * rate * rate + 0.5 * m * kG * l * theta * theta; };
    const double e0 = energy(0, 0.1);

    scene->Step(kH);
    // θ₁ = h ω₀ / (1 + Ω²h²); the semi-implicit step alone would give h ω₀, 8.4e-4 further
    EXPECT_NEAR(JointAngle(pendulum), kH * 0.1 * decay, 2e-4 * kH * 0.1);
    for (int n = 1; n < 400; ++n) scene->Step(kH);
    const double e400 = energy(JointAngle(pendulum), JointRates(pendulum)[0]);
    // 0.7147 = (1 + Ω²h²)^-400; 1% as asked, well below the 4% a single-step error would give
    EXPECT_NEAR(e400 / e0, std::pow(decay, 400), 0.01 * std::pow(decay, 400));
    EXPECT_NEAR(std::pow(decay, 400), 0.7147, 1e-4);

    const double period = Period(pendulum, 700);
    EXPECT_NEAR(period, 2 * kPi / std::sqrt(omega2), 0.005 * 2.168);
}

// Ten cubes 1 m apart, welded to each other below the revolute root: one rigid pendulum of
// period 2π sqrt(Σ(I_c + m r²) / (M g d)) with r = 1 .. 10 m and d = 5.5 m.
TEST_F(ArticulatedPendulum, TenCubesOnHardJointsSwingAsOneBody) {
    ArticulatedActorParams params;
    AddLink(params, ArticulatedJointType::Revolute, -1, {0, -1, 0});
    for (int i = 1; i < 10; ++i) AddLink(params, ArticulatedJointType::Hard, i - 1, {0, -1, 0});
    params.jointVelocities.emplace();
    params.jointVelocities->emplace_back(0.1f);
    Actor* pendulum = Create(params);
    ASSERT_NE(pendulum, nullptr);
    ASSERT_EQ(pendulum->GetNumDofs(), 1);
    double inertia = 0;
    for (int r = 1; r <= 10; ++r) inertia += 1000.0 / 6 + 1000.0 * r * r;
    const double period = 2 * kPi * std::sqrt(inertia / (10000 * kG * 5.5));
    EXPECT_NEAR(period, 5.322, 5e-4);
    // about one and a half periods
    EXPECT_NEAR(Period(pendulum, 900), period, 0.005 * period);
}

// Without gravity nothing acts on the pair from outside: their centre of mass keeps the velocity
// J v gives it at the start, (0.5, 0, 0) for the free root and (0.5, 1, 0) for the child 1 m
// along x from a revolute axis z turning at 1 rad/s.
TEST_F(ArticulatedPendulum, AFreeRootWithARevoluteChildKeepsItsMomentum) {
    scene->SetGravity({0, 0, 0});
    ArticulatedActorParams params;
    AddLink(params, ArticulatedJointType::Free, -1, {0, 0, 0});
    AddLink(params, ArticulatedJointType::Revolute, 0, {1, 0, 0});
    params.jointVelocities.emplace();
    for (float v : {0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f}) params.jointVelocities->emplace_back(v);
    Actor* pair = Create(params);
    ASSERT_NE(pair, nullptr);
    const auto centre = [&] {
        NdArray<double, 3> c{};
        for (entt::entity link : Links(pair).actors) {
            const TransformRT& com = Registry().get<CRigidState<TimeStep::Current>>(link).value;
            for (size_t i = 0; i < 3; ++i) c[i] += 0.5 * com.translation[i];
        }
        return c;
    };
    const NdArray<double, 3> c0 = centre();
    const double expected[3] = {0.5, 0.5, 0};
    for (int n = 1; n <= 200; ++n) {
        scene->Step(kH);
        if (n % 50 != 0) continue;
        const NdArray<double, 3> c = centre();
        // 1e-3 m over 2 s: the child alone moves 0.5 m off the line in that time
        for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(c[i] - c0[i], expected[i] * n * kH, 1e-3) << n << " " << i;
    }
}

// A parallelogram four-bar of unit cubes (mass 1000, inertia m/6) hanging from pivots A = (0, 0, 0)
// and D = (3, 0, 0): crank A-B and rocker D-C of length 2, coupler B-C of length 3, each cube at
// the far end of its bar, in the tree ground - crank - coupler - rocker with the rocker's end
// closed onto D by a cycle joint. Closed, it keeps one DoF: the coupler translates (θ₂ = -θ₁,
// θ₃ = θ₁) and the whole swings as one pendulum of period 2π sqrt((2 m l² + 2 I) / (2 m g l));
// open, the tree would be a free triple pendulum.
TEST_F(ArticulatedPendulum, AFourBarLoopClosesAndSwingsWithOneDof) {
    SetNewton(1e-5f, 10);
    ArticulatedActorParams params;
    AddLink(params, ArticulatedJointType::Hard, -1, {0, 0, 0});
    AddLink(params, ArticulatedJointType::Revolute, 0, {0, -2, 0});
    AddLink(params, ArticulatedJointType::Revolute, 1, {3, 0, 0});
    AddLink(params, ArticulatedJointType::Revolute, 2, {0, 2, 0});
    ArticulatedCycleJointParams closure;
    closure.parentLink = 0;
    closure.childLink = 3;
    closure.stiffness = 1e9f;
    params.cycles.emplace_back(closure);
    params.jointVelocities.emplace();
    for (float v : {0.1f, -0.1f, 0.1f}) params.jointVelocities->emplace_back(v);
    Actor* loop = Create(params);
    ASSERT_NE(loop, nullptr);
    ASSERT_EQ(loop->GetNumDofs(), 3);
    ASSERT_EQ(Registry().get<CArticulatedCycleJoints>(Entity(loop)).value.size(), 1u);

    const entt::entity rocker = Links(loop).actors[3];
    float gap = 0, skew = 0, widest = 0;
    std::vector<double> crossings;
    float before = JointAngle(loop);
    for (int n = 1; n <= 700; ++n) {
        scene->Step(kH);
        const NdArray<float, 3> d = Registry().get<CRigidState<TimeStep::Current>>(rocker).value.translation;
        gap = std::max(gap, std::hypot(d[0] - 3.0f, d[1], d[2]));
        Error error;
        std::vector<float> q(3);
        loop->GetDofPositions({}, Span<float>(q), error);
        skew = std::max({skew, std::abs(q[0] + q[1]), std::abs(q[0] - q[2])});
        widest = std::max(widest, std::abs(q[0]));
        if (before != 0 && (before > 0) != (q[0] > 0)) crossings.push_back((n - 1 + before / (before - q[0])) * kH);
        before = q[0];
    }
    ASSERT_GE(crossings.size(), 3u);
    const double period = 2 * (crossings.back() - crossings.front()) / double(crossings.size() - 1);
    const double m = 1000, I = m / 6, l = 2;
    const double expected = 2 * kPi * std::sqrt((2 * m * l * l + 2 * I) / (2 * m * kG * l));
    EXPECT_NEAR(expected, 2.897, 1e-3);
    EXPECT_NEAR(period, expected, 0.01 * expected);
    // it swings out to about 0.046 rad; about 1e4 N through the closure against 1e9 N/m
    EXPECT_GT(widest, 0.03f);
    EXPECT_LT(gap, 1e-4f);
    EXPECT_LT(skew, 0.02f * widest);
}

// With the scene's default linear solver, a chain of 60 cubes on revolute joints (a dense reduced
// block of 60 DoFs, past the size at which the automatic choice turns to conjugate gradients, and
// too ill-conditioned for them in float) converges at every step, to the steps of a factored solve.
TEST_F(ArticulatedPendulum, ALongChainConvergesWithTheDefaultLinearSolver) {
    ASSERT_EQ(scene->GetSolverParams().linearSolver.solverType, LinearSolverType::Auto);
    SetNewton(1e-5f, 10);
    ArticulatedActorParams params;
    for (int i = 0; i < 60; ++i) AddLink(params, ArticulatedJointType::Revolute, i - 1, {1, 0, 0});
    params.jointVelocities.emplace();
    for (int i = 0; i < 60; ++i) params.jointVelocities->emplace_back(0.1f);
    const auto run = [&](bool factored) {
        if (factored) {
            SolverParams solver = scene->GetSolverParams();
            solver.linearSolver.solverType = LinearSolverType::LDLT;
            solver.linearSolver.preconditionerType = PreconditionerType::None;
            Error error;
            scene->SetSolverParams(solver, error);
            EXPECT_TRUE(error.IsOK()) << error.message;
        }
        Actor* chain = Create(params);
        EXPECT_NE(chain, nullptr);
        if (chain == nullptr) return std::vector<float>();
        for (int n = 0; n < 20; ++n) {
            scene->Step(kH);
            EXPECT_EQ(scene->GetSolverStats().convergenceStatus, ConvergenceStatus::Converged) << n;
        }
        std::vector<float> q(60);
        Error error;
        chain->GetDofPositions({}, Span<float>(q), error);
        scene->DestroyActor(chain->GetHandle());
        return q;
    };
    const std::vector<float> automatic = run(false);
    const std::vector<float> factored = run(true);
    ASSERT_EQ(automatic.size(), 60u);
    for (size_t i = 0; i < 60; ++i) EXPECT_EQ(automatic[i], factored[i]) << i;
}

// Three cubes 1 m apart on revolute joints, level and at rest, start to fall at a step of about a
// millisecond under the scene's default Newton settings: after t = 32 steps each joint has turned
// by ½ θ̈₀ t² (θ̈₀ = M⁻¹ τ of the level chain, from its mass matrix in double; the angles and rates
// the step brings change θ̈ by under 1% over t). At such a step the rounding of the 1/h² inertia
// terms exceeds the chain's weight; were it taken for convergence before any Newton step, the
// chain would hang level for ever.
TEST_F(ArticulatedPendulum, ALevelChainAtRestFallsAtAMillisecondStep) {
    constexpr int kLinks = 3, kSteps = 32;
    constexpr double h = 1.0 / 1024, t = kSteps * h, m = 1000, Iz = 1000.0 / 6;
    // the level chain: centre k at (k + 1, 0), so joint i moves it by (k + 1 - i) per radian
    double M[kLinks][kLinks] = {}, a[kLinks] = {};
    for (int i = 0; i < kLinks; ++i) {
        for (int j = 0; j < kLinks; ++j)
            for (int k = std::max(i, j); k < kLinks; ++k) M[i][j] += m * (k + 1 - i) * (k + 1 - j) + Iz;
        for (int k = i; k < kLinks; ++k) a[i] -= m * kG * (k + 1 - i);
    }
    for (int p = 0; p < kLinks; ++p)  // Gauss-Jordan on the symmetric positive definite M
        for (int r = 0; r < kLinks; ++r) {
            if (r == p) continue;
            const double f = M[r][p] / M[p][p];
            for (int c = 0; c < kLinks; ++c) M[r][c] -= f * M[p][c];
            a[r] -= f * a[p];
        }
    for (int i = 0; i < kLinks; ++i) a[i] /= M[i][i];

    for (const IntegrationMethod method : {IntegrationMethod::BackwardEuler, IntegrationMethod::BDF2,
                                           IntegrationMethod::DIRK22, IntegrationMethod::SymplecticDIRK22}) {
        SCOPED_TRACE(int(method));
        SolverParams solver;
        solver.integrationMethod = method;
        Error error;
        scene->SetSolverParams(solver, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        ArticulatedActorParams params;
        for (int i = 0; i < kLinks; ++i) AddLink(params, ArticulatedJointType::Revolute, i - 1, {1, 0, 0});
        Actor* chain = Create(params);
        ASSERT_NE(chain, nullptr);
        for (int n = 0; n < kSteps; ++n) scene->Step(h);
        EXPECT_EQ(scene->GetSolverStats().stepsNotConverged, 0);
        // backward Euler from rest turns by a h² n(n + 1) / 2, 3% past ½ a t²
        for (int i = 0; i < kLinks; ++i) {
            const double turned = 0.5 * a[i] * t * t;
            EXPECT_NEAR(JointAngle(chain, i), turned, 0.05 * std::abs(turned)) << i;
        }
        scene->DestroyActor(chain->GetHandle());
    }
}

// The step keeps the kinematics its last solution hook gave instead of computing them anew at
// the stage and step end: after every step they are those a fresh computation from the pose
// gives, to the bit, whether the solve converged or stopped on its budget, with one stage a step
// or several, or a step end that is not a copy of the last stage. A stage that starts at the
// current pose copies them as its stage-start transforms: those of the last stage are a fresh
// computation's from its stage-start pose as well.
TEST_F(ArticulatedPendulum, AfterEachStepTheKinematicsAreThoseOfThePose) {
    struct Case {
        const char* name;
        ArticulatedJointType joint;
        int maxIter;
        float rate;
        IntegrationMethod method = IntegrationMethod::BackwardEuler;
    };
    const Case cases[] = {
        {"revolute, converged", ArticulatedJointType::Revolute, 10, 0.5f},
        {"revolute, one iteration", ArticulatedJointType::Revolute, 1, 4.0f},
        {"spherical, converged", ArticulatedJointType::Spherical, 10, 0.5f},
        {"spherical, two iterations", ArticulatedJointType::Spherical, 2, 4.0f},
        {"prismatic, one iteration", ArticulatedJointType::Prismatic, 1, 2.0f},
        {"revolute, DIRK22, two iterations", ArticulatedJointType::Revolute, 2, 4.0f, IntegrationMethod::DIRK22},
        {"spherical, BDF2, converged", ArticulatedJointType::Spherical, 10, 0.5f, IntegrationMethod::BDF2},
    };
    const auto same = [](const auto& a, const auto& b, size_t bytes) {
        return std::memcmp(&a, &b, bytes) == 0;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArticulatedActorParams params = SlantedChain(c.joint, 5, c.maxIter, c.method);
        const int dofs = c.joint == ArticulatedJointType::Spherical ? 15 : 5;
        params.jointVelocities.emplace();
        for (int k = 0; k < dofs; ++k) params.jointVelocities->emplace_back(k % 2 == 0 ? c.rate : -c.rate);
        Actor* chain = Create(params);
        ASSERT_NE(chain, nullptr);
        ASSERT_EQ(chain->GetNumDofs(), dofs);
        const entt::entity e = Entity(chain);
        entt::registry& reg = Registry();
        for (int n = 0; n < 12; ++n) {
            scene->Step(kH);
            {
                const ArticulatedShapeInfo info = reg.get<CArticulatedBodyShape>(e).shape->GetArticulatedShapeInfo();
                const ArticulatedPose& stagePose = reg.get<CArticulatedReducedPose<TimeStep::StageStart>>(e);
                const auto& stageJoints = reg.get<CArticulatedJointTransforms<TimeStep::StageStart>>(e).value;
                const auto& stageLinks = reg.get<CArticulatedLinkTransforms<TimeStep::StageStart>>(e).value;
                std::vector<TransformRT> joints(stageJoints.size()), links(stageLinks.size());
                VectorXf full = reg.get<CArticulatedFullPose>(e).value;
                articulated::ComputeFullPose(
                    info.jointTypes, info.jointAxes,
                    Span<const ArticulatedPoseInfo>(reg.get<CArticulatedJointPoseInfo>(e).value),
                    Span<const int>(reg.get<CArticulatedParents>(e).value),
                    Span<const ArticulatedRestTransform>(reg.get<CArticulatedRestTransforms>(e).value),
                    reg.get<CRootTransform>(e).worldFromLocal,
                    articulated::ConstVectorView(stagePose.value.data(), stagePose.value.Rows()),
                    Span<TransformRT>(joints), Span<TransformRT>(links),
                    articulated::VectorView(full.data(), full.Rows()));
                // the values' bits, not the padding after the translation
                const auto sameValues = [](const TransformRT& a, const TransformRT& b) {
                    const float x[7] = {a.rotation.x,       a.rotation.y,       a.rotation.z,      a.rotation.w,
                                        a.translation[0], a.translation[1], a.translation[2]};
                    const float y[7] = {b.rotation.x,       b.rotation.y,       b.rotation.z,      b.rotation.w,
                                        b.translation[0], b.translation[1], b.translation[2]};
                    return std::memcmp(x, y, sizeof(x)) == 0;
                };
                for (size_t j = 0; j < joints.size(); ++j)
                    EXPECT_TRUE(sameValues(joints[j], stageJoints[j])) << n << " stage joint " << j;
                for (size_t l = 0; l < links.size(); ++l)
                    EXPECT_TRUE(sameValues(links[l], stageLinks[l])) << n << " stage link " << l;
            }
            const auto joints = reg.get<CArticulatedJointTransforms<TimeStep::Current>>(e).value;
            const auto links = reg.get<CArticulatedLinkTransforms<TimeStep::Current>>(e).value;
            const VectorXf full = reg.get<CArticulatedFullPose>(e).value;
            const ArticulatedPose& pose = reg.get<CArticulatedReducedPose<TimeStep::Current>>(e);
            articulated::SetSolution(reg, e, articulated::ConstPoseView(pose.value.data(), pose.value.Rows()));
            const auto& joints2 = reg.get<CArticulatedJointTransforms<TimeStep::Current>>(e).value;
            const auto& links2 = reg.get<CArticulatedLinkTransforms<TimeStep::Current>>(e).value;
            const VectorXf& full2 = reg.get<CArticulatedFullPose>(e).value;
            ASSERT_EQ(joints.size(), joints2.size());
            ASSERT_EQ(links.size(), links2.size());
            ASSERT_EQ(full.Rows(), full2.Rows());
            for (size_t j = 0; j < joints.size(); ++j)
                EXPECT_TRUE(same(joints[j], joints2[j], sizeof(TransformRT))) << n << " joint " << j;
            for (size_t l = 0; l < links.size(); ++l)
                EXPECT_TRUE(same(links[l], links2[l], sizeof(TransformRT))) << n << " link " << l;
            EXPECT_TRUE(same(*full.data(), *full2.data(), sizeof(float) * size_t(full.Rows()))) << n;
        }
        scene->DestroyActor(chain->GetHandle());
    }
}

// A slanted chain's joint kind, Newton budget and integrator.
struct ChainCase {
    const char* name;
    ArticulatedJointType joint;
    int maxIter;
    IntegrationMethod method;
};

// A solve in which nothing reads the links' blocks of the articulated Jacobian (no contact, no
// constraint) copies them once, at its end, instead of at every assembly: after every step each
// link holds its rows of its owner's Jacobian at its DoFs, to the bit, with the owner's revision.
TEST_F(ArticulatedPendulum, AfterEachStepEveryLinkHoldsItsRowsOfTheJacobian) {
    const ChainCase cases[] = {
        {"revolute, converged", ArticulatedJointType::Revolute, 10, IntegrationMethod::BackwardEuler},
        {"spherical, two iterations", ArticulatedJointType::Spherical, 2, IntegrationMethod::BackwardEuler},
        {"revolute, DIRK22", ArticulatedJointType::Revolute, 10, IntegrationMethod::DIRK22},
        // stages stopped after one iteration: the step end lies apart from the last stage's pose
        {"revolute, DIRK22, one iteration", ArticulatedJointType::Revolute, 1, IntegrationMethod::DIRK22},
        {"spherical, DIRK23, one iteration", ArticulatedJointType::Spherical, 1, IntegrationMethod::DIRK23},
    };
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(c.name);
        ArticulatedActorParams params = SlantedChain(c.joint, 4, c.maxIter, c.method);
        Actor* chain = Create(params);
        ASSERT_NE(chain, nullptr);
        const entt::entity e = Entity(chain);
        entt::registry& reg = Registry();
        for (int n = 0; n < 6; ++n) {
            scene->Step(kH);
            const CArticulatedJacobian& owner = reg.get<CArticulatedJacobian>(e);
            const articulated::JacobianMatrix& J = owner.value;
            for (const entt::entity link : reg.get<CGroupMembers>(e).actors) {
                const CArticulatedRigidJacobian& block = reg.get<CArticulatedRigidJacobian>(link);
                const int d = reg.get<CDofOffset>(link).dofsOffset;
                ASSERT_FALSE(block.dofs.empty());
                EXPECT_EQ(block.revision, owner.revision) << n;
                for (size_t i = 0; i < block.dofs.size(); ++i)
                    for (int r = 0; r < 6; ++r) {
                        const float entry = J.data()[size_t(d + r) * size_t(J.Cols()) + size_t(block.dofs[i])];
                        EXPECT_EQ(block.J(r, int(i)), entry) << n << " row " << r << " dof " << block.dofs[i];
                    }
            }
        }
        scene->DestroyActor(chain->GetHandle());
    }
}

// An island's solver objects are kept from step to step and take each stage's first iterate from
// the actors after the stage's hooks and pose prediction: a swinging chain then steps to the bits
// of the same chain whose island builds its solver objects (and gathers its guess) anew each step.
TEST_F(ArticulatedPendulum, KeptSolverObjectsStepAChainToTheBitsOfRebuiltOnes) {
    const ChainCase cases[] = {
        {"revolute, converged", ArticulatedJointType::Revolute, 10, IntegrationMethod::BackwardEuler},
        {"spherical, two iterations", ArticulatedJointType::Spherical, 2, IntegrationMethod::BackwardEuler},
        {"revolute, DIRK22, one iteration", ArticulatedJointType::Revolute, 1, IntegrationMethod::DIRK22},
    };
    // the joint positions and rates and every link's pose, as bit patterns, after each of 8 steps
    const auto run = [&](const ChainCase& c, bool rebuild) {
        solver::SetRebuildIslandSolversEveryStep(Registry(), rebuild);
        Actor* chain = Create(SlantedChain(c.joint, 4, c.maxIter, c.method));
        std::vector<uint32_t> bits;
        if (chain == nullptr) return bits;
        for (int n = 0; n < 8; ++n) {
            scene->Step(kH);
            AppendPoseBits(chain, bits);
        }
        scene->DestroyActor(chain->GetHandle());
        solver::SetRebuildIslandSolversEveryStep(Registry(), false);
        return bits;
    };
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint32_t> kept = run(c, false);
        const std::vector<uint32_t> rebuilt = run(c, true);
        ASSERT_FALSE(kept.empty());
        ASSERT_EQ(kept.size(), rebuilt.size());
        for (size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(kept[i], rebuilt[i]) << "value " << i;
    }
}

// A binary tree of five cubes on revolute joints (link i hangs off link (i - 1) / 2, odd links to
// one side and even ones to the other), swinging, converges at every step under the scene's
// default solver settings as chains do: with its links apart, turning about one axis or two; and
// with links 2 and 4 overlapping (0.2 m by 0.4 m) once their contact is off. With that contact on,
// the stiff push between two interpenetrating cubes is what keeps such a tree from converging.
TEST_F(ArticulatedPendulum, ABranchedTreeConvergesAtTheDefaultSettings) {
    struct Case {
        const char* name;
        float spread;  // m, each child's centre to the side of its parent's
        bool mixedAxes;  // the even children turn about z, the other links about (0.6, 0.8, 0)
        bool contact;
    };
    const Case cases[] = {
        {"apart, one axis", 1.6f, false, true},
        {"apart, two axes", 1.6f, true, true},
        {"overlapping, one axis, no contact", 0.8f, false, false},
        {"overlapping, two axes, no contact", 0.8f, true, false},
    };
    Error error;
    scene->SetSolverParams(SolverParams{}, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArticulatedActorParams params;
        for (int i = 0; i < 5; ++i) {
            const NdArray<float, 3> axis = c.mixedAxes && i > 0 && i % 2 == 0 ? NdArray<float, 3>{0, 0, 1}
                                                                             : NdArray<float, 3>{0.6f, 0.8f, 0};
            AddLink(params, ArticulatedJointType::Revolute, (i - 1) / 2, {i % 2 == 1 ? c.spread : -c.spread, -0.6f, 0},
                    true, axis);
            if (!c.contact) params.links.back().colliderType = ColliderType::None;
        }
        params.links[0].parentLink = -1;
        params.jointVelocities.emplace();
        for (int i = 0; i < 5; ++i) params.jointVelocities->emplace_back(i % 2 == 0 ? 1.0f : -1.0f);
        Actor* tree = Create(params);
        ASSERT_NE(tree, nullptr);
        const int64_t before = scene->GetSolverStats().stepsNotConverged;
        for (int n = 0; n < 50; ++n) {
            scene->Step(kH);
            EXPECT_EQ(scene->GetSolverStats().convergenceStatus, ConvergenceStatus::Converged) << n;
        }
        EXPECT_EQ(scene->GetSolverStats().stepsNotConverged, before);
        scene->DestroyActor(tree->GetHandle());
    }
}

// A joint limit is a range constraint on the joint coordinate: the pendulum, sent at 2 rad/s
// (free, it would swing out to about 0.69 rad), stops near its upper bound of 0.2 rad and never
// passes it by more than the stiff penalty lets it.
TEST_F(ArticulatedPendulum, AJointLimitStopsTheSwing) {
    ArticulatedActorParams params;
    params.name = "limited";
    AddLink(params, ArticulatedJointType::Revolute, -1, {0, -1, 0});
    // projected on the joint's axis z
    params.joints[0].minLimit = NdArray<float, 3>{0, 0, -0.2f};
    params.joints[0].maxLimit = NdArray<float, 3>{0, 0, 0.2f};
    params.joints[0].limitStiffness = 1e7f;
    params.jointVelocities.emplace();
    params.jointVelocities->emplace_back(2.0f);
    Actor* pendulum = Create(params);
    ASSERT_NE(pendulum, nullptr);
    float highest = 0;
    for (int n = 0; n < 100; ++n) {
        scene->Step(kH);
        highest = std::max(highest, JointAngle(pendulum));
    }
    // kinetic energy ½ I ω² = 2333 J against ½ k δ² of 1e7 N·m/rad: δ near 0.02 rad
    EXPECT_GT(highest, 0.19f);
    EXPECT_LT(highest, 0.23f);
    EXPECT_GT(JointAngle(pendulum), -0.23f);
}

// A lone chain's island (one articulated actor and its links) and how it is built and stepped.
struct LoneChainCase {
    const char* name;
    ArticulatedJointType joint;
    int links;
    IntegrationMethod method;
    bool tree = false;    // a binary tree of links
    bool tendon = false;  // a spatial tendon over every link, pulled by a spring
    bool limit = false;   // the first joint limited: a compound constraint
    bool ground = false;  // a plane the chain reaches: contact
    bool own = true;      // the island takes the lone chain's own passes
    bool driven = false;  // every joint damped, with inertia and Coulomb friction, two DoFs pushed from outside
    // a free body made before the chain, destroyed after its 8th step: the chain's last made
    // components move into its places in their storages, where the chain's passes must find them
    bool churn = false;
};

// An island of one articulated actor and its links steps with the articulated passes on them alone
// (stage hooks, assemblies, Newton moves) to the bits of the same chain stepped with every kind's
// passes, as any island: over 24 steps its joint positions and rates, every link's pose and velocity
// and each stage's Newton iterations and residual norm are equal bit for bit, as they must be (the
// same kernels in the same order: a term left out or added shows in the first step). A chain the
// own passes would not serve (a joint limit's constraint) takes the general ones; one in contact
// takes its own hooks and the general assembly. Driven joints (damping, inertia, Coulomb friction
// and outside forces on DoFs) bring in every joint term of the assembly, on single-DoF and on
// spherical joints.
TEST_F(ArticulatedPendulum, ALoneChainStepsWithItsOwnPassesToTheBitsOfTheGeneralOnes) {
    using Joint = ArticulatedJointType;
    using Method = IntegrationMethod;
    const LoneChainCase cases[] = {
        {"10 revolute, backward Euler", Joint::Revolute, 10, Method::BackwardEuler},
        {"10 revolute, DIRK22", Joint::Revolute, 10, Method::DIRK22},
        {"4 spherical, backward Euler", Joint::Spherical, 4, Method::BackwardEuler},
        {"branched tree of 5", Joint::Revolute, 5, Method::BackwardEuler, true},
        {"100 revolute", Joint::Revolute, 100, Method::BackwardEuler},
        {"10 revolute with a tendon", Joint::Revolute, 10, Method::BackwardEuler, false, true},
        {"a joint limit", Joint::Revolute, 10, Method::BackwardEuler, false, false, true, false, false},
        {"on the ground", Joint::Revolute, 10, Method::BackwardEuler, false, false, false, true},
        {"10 revolute, driven", Joint::Revolute, 10, Method::BackwardEuler, false, false, false, false, true, true},
        {"4 spherical, driven", Joint::Spherical, 4, Method::BackwardEuler, false, false, false, false, true, true},
        {"a body made before it destroyed", Joint::Revolute, 10, Method::BackwardEuler, false, false, false, false,
         true, false, true},
    };
    const auto run = [&](const LoneChainCase& c, bool general, bool& own) {
        solver::SetGeneralChainPasses(Registry(), general);
        ArticulatedActorParams params = SlantedChain(c.joint, c.links, 10, c.method);
        // a binary tree, each pair of children hanging to either side
        for (int i = 1; c.tree && i < c.links; ++i) {
            params.links[size_t(i)].parentLink = (i - 1) / 2;
            params.links[size_t(i)].parentJointFromLink.translation = {i % 2 == 1 ? 0.8f : -0.8f, -0.6f, 0};
        }
        if (c.limit) {
            // 0.05 rad either way about the axis
            params.joints[0].minLimit = NdArray<float, 3>{-0.03f, -0.04f, 0};
            params.joints[0].maxLimit = NdArray<float, 3>{0.03f, 0.04f, 0};
            params.joints[0].limitStiffness = 1e7f;
        }
        for (ArticulatedJointParams& joint : params.joints)
            if (c.driven) {
                joint.friction.viscous = 10.0f;
                joint.friction.coulomb = 5.0f;
                joint.inertia = 0.5f;
            }
        std::vector<uint32_t> bits;
        Error error;
        RigidActorParams ground;
        ground.isStatic = true;
        ground.shape = context->CreatePlaneShape({0, 1, 0}, -6.6f, error);
        Actor* plane = c.ground ? scene->CreateRigidActor(ground, error) : nullptr;
        RigidActorParams free;
        free.shape = Cube();
        free.worldFromLocal.translation = {50, 0, 0};
        free.hasGravity = false;
        Actor* body = c.churn ? scene->CreateRigidActor(free, error) : nullptr;
        Actor* chain = Create(params);
        if (chain == nullptr) return bits;
        if (c.tendon) {
            experimental::SpatialTendonParams tendon;
            for (int i = 0; i < c.links; ++i)
                tendon.routingElements.emplace_back(RoutingElement{RoutingElementType::Waypoint, i, {0, 0.2f, 0}, 0});
            const int index = experimental::AddSpatialTendon(chain, tendon, error);
            experimental::AttachDisplacementControlActuator(
                chain, index, experimental::DisplacementControlActuatorParams{-0.2f, 200.0f, 20.0f, true}, error);
        }
        EXPECT_TRUE(error.IsOK()) << error.message;
        const auto append = [&bits](const float* values, size_t n) { AppendBits(values, n, bits); };
        const int32_t pushed[2] = {0, 2};
        const float forces[2] = {40.0f, -25.0f};  // N m
        for (int n = 0; n < 24; ++n) {
            if (c.driven) chain->SetExternalForcesOnDofs(Span<const int32_t>(pushed, 2), Span<const float>(forces, 2), error);
            scene->Step(kH);
            AppendPoseBits(chain, bits);
            for (const entt::entity link : Links(chain).actors) {
                alignas(16) float linear[4], angular[4];
                const RigidBodyVel& velocity = Registry().get<CRigidVel<TimeStep::Current>>(link).value;
                velocity.vcom.Store(linear);
                velocity.omega.Store(angular);
                append(linear, 3);
                append(angular, 3);
            }
            const entt::entity island = Registry().get<CIslandMemberInfo>(Entity(chain)).island;
            for (const StageSolverStats& stage : Registry().get<CIslandSolverStats>(island).stageStats) {
                bits.push_back(uint32_t(stage.numIterations));
                bits.push_back(uint32_t(stage.numLineSearchIterations));
                append(&stage.residualNorm, 1);
            }
            own = solver::IsLoneChainIsland(Registry(), Registry().get<CIslandDescendants>(island));
            if (n == 7 && body != nullptr) scene->DestroyActor(body->GetHandle());
        }
        EXPECT_TRUE(error.IsOK()) << error.message;
        scene->DestroyActor(chain->GetHandle());
        if (plane != nullptr) scene->DestroyActor(plane->GetHandle());
        solver::SetGeneralChainPasses(Registry(), false);
        return bits;
    };
    for (const LoneChainCase& c : cases) {
        SCOPED_TRACE(c.name);
        bool own = false, ownInGeneral = true;
        const std::vector<uint32_t> fused = run(c, false, own);
        const std::vector<uint32_t> general = run(c, true, ownInGeneral);
        EXPECT_EQ(own, c.own);
        EXPECT_FALSE(ownInGeneral);
        ASSERT_FALSE(fused.empty());
        ASSERT_EQ(fused.size(), general.size());
        for (size_t i = 0; i < fused.size(); ++i) ASSERT_EQ(fused[i], general[i]) << "value " << i;
    }
}

// What changes in a lone chain's scene while its island keeps its lookups from step to step.
enum class SceneChange {
    BodyRemade,       // a body made before the chain destroyed (its storages' last values move) and another made
    ChainRemade,      // the chain destroyed and made again on the same entity indices
    LongerChain,      // the chain destroyed and one of more links made on those indices
    MassReplaced,     // a link's inertia replaced (an update signal)
    MassChanged,      // a link's mass changed in place (no signal)
    DirichletDof,     // a joint held for four steps: the general passes, then its own again
    Joined,           // a body joined to the last link for eight steps: the islands merge, then split
    LinkTagged,       // a link's tag of Newton-Euler inertia added (a construct signal)
    Ground,           // a plane the chain reaches: contact appears
};

struct KeptLookupCase {
    const char* name;
    SceneChange change;
    int generalFrom = 0, generalTo = 0;  // the steps [from, to) that take the general passes
};

// An island's lookups kept from step to step (component pointers, the lone chain found, its
// parts and records, the rigid inputs) step a chain to the bits of lookups made anew at every use,
// whatever happens in the scene at step 8: each way a kept lookup could go stale (values moved in
// their storages, entities made again on the same indices, members added, removed, merged or
// split off, values replaced or changed in place, contact appearing) is one row. The chain's pose,
// rates, link velocities and Newton statistics are compared over 24 steps, and whether its island
// took the lone chain's passes at each step.
TEST_F(ArticulatedPendulum, KeptLookupsStepAChainToTheBitsOfLookupsMadeAtEachUse) {
    const KeptLookupCase cases[] = {
        {"a body destroyed and another made", SceneChange::BodyRemade},
        {"the chain made again", SceneChange::ChainRemade},
        {"a longer chain made in its place", SceneChange::LongerChain},
        {"a link's inertia replaced", SceneChange::MassReplaced},
        {"a link's mass changed in place", SceneChange::MassChanged},
        {"a joint held for four steps", SceneChange::DirichletDof, 8, 12},
        {"a body joined to the chain for eight steps", SceneChange::Joined, 8, 16},
        {"a link's tag added", SceneChange::LinkTagged},
        {"a plane reached", SceneChange::Ground},
    };
    const auto run = [&](const KeptLookupCase& c, bool keep, std::vector<uint32_t>& own) {
        solver::SetKeptIslandLookups(Registry(), keep);
        const ArticulatedActorParams params =
            SlantedChain(ArticulatedJointType::Revolute, 10, 10, IntegrationMethod::BackwardEuler);
        std::vector<uint32_t> bits;
        Error error;
        RigidActorParams free;
        free.shape = Cube();
        free.worldFromLocal.translation = {50, 0, 0};
        free.hasGravity = false;
        Actor* body = scene->CreateRigidActor(free, error);
        RigidActorParams ground;
        ground.isStatic = true;
        ground.shape = context->CreatePlaneShape({0, 1, 0}, -6.6f, error);
        Actor* plane = c.change == SceneChange::Ground ? scene->CreateRigidActor(ground, error) : nullptr;
        Actor* chain = Create(params);
        Actor* partner = nullptr;
        Constraint* joint = nullptr;
        EXPECT_TRUE(error.IsOK()) << error.message;
        for (int n = 0; n < 24; ++n) {
            const auto& links = Links(chain).actors;
            if (n == 8) switch (c.change) {
                    case SceneChange::BodyRemade:
                        scene->DestroyActor(body->GetHandle());
                        body = scene->CreateRigidActor(free, error);
                        break;
                    case SceneChange::ChainRemade:
                    case SceneChange::LongerChain: {
                        scene->DestroyActor(chain->GetHandle());
                        ArticulatedActorParams again = params;
                        if (c.change == SceneChange::LongerChain)
                            AddLink(again, ArticulatedJointType::Revolute, 9, {0.8f, -0.6f, 0}, true, {0.6f, 0.8f, 0});
                        chain = Create(again);
                        break;
                    }
                    case SceneChange::MassReplaced: {
                        CRigidBodyInertia inertia = Registry().get<CRigidBodyInertia>(links[3]);
                        inertia.mass *= 2;
                        Registry().replace<CRigidBodyInertia>(links[3], inertia);
                        break;
                    }
                    case SceneChange::MassChanged:
                        Registry().get<CRigidBodyInertia>(links[3]).mass *= 2;
                        break;
                    case SceneChange::Joined: {
                        const entt::entity last = links.back();
                        RigidActorParams near = free;
                        near.worldFromLocal.translation = Registry().get<CRigidState<TimeStep::Current>>(last).value.translation;
                        near.worldFromLocal.translation[1] += 3;
                        partner = scene->CreateRigidActor(near, error);
                        RigidSphericalJointConstraintParams pin;
                        pin.actorA = partner->GetHandle();
                        pin.actorB = MakeHandle<ActorHandle>(scene->GetHandle(), last);
                        pin.localPosA = {0, -3, 0};
                        joint = scene->CreateRigidSphericalJointConstraint(pin, error);
                        break;
                    }
                    case SceneChange::LinkTagged:
                        Registry().emplace<TagUseNewtonEulerInertia>(links[3]);
                        break;
                    default:
                        break;
                }
            if (c.change == SceneChange::DirichletDof && n >= 8 && n < 12) {
                const int32_t dof = 0;
                const float held = JointAngle(chain);
                chain->AddBoundaryConditionDofsWorld(Span<const int32_t>(&dof, 1), Span<const float>(&held, 1), error);
            }
            if (n == 12) chain->ClearBoundaryConditions();
            if (n == 16 && joint != nullptr) scene->DestroyConstraint(joint);
            scene->Step(kH);
            AppendPoseBits(chain, bits);
            for (const entt::entity link : Links(chain).actors) {
                alignas(16) float linear[4], angular[4];
                const RigidBodyVel& velocity = Registry().get<CRigidVel<TimeStep::Current>>(link).value;
                velocity.vcom.Store(linear);
                velocity.omega.Store(angular);
                AppendBits(linear, 3, bits);
                AppendBits(angular, 3, bits);
            }
            const entt::entity island = Registry().get<CIslandMemberInfo>(Entity(chain)).island;
            for (const StageSolverStats& stage : Registry().get<CIslandSolverStats>(island).stageStats) {
                bits.push_back(uint32_t(stage.numIterations));
                AppendBits(&stage.residualNorm, 1, bits);
            }
            own.push_back(solver::IsLoneChainIsland(Registry(), Registry().get<CIslandDescendants>(island)) ? 1 : 0);
        }
        EXPECT_TRUE(error.IsOK()) << error.message;
        for (Actor* actor : {chain, body, plane, partner})
            if (actor != nullptr) scene->DestroyActor(actor->GetHandle());
        solver::SetKeptIslandLookups(Registry(), true);
        return bits;
    };
    for (const KeptLookupCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> ownKept, ownMade;
        const std::vector<uint32_t> kept = run(c, true, ownKept);
        const std::vector<uint32_t> made = run(c, false, ownMade);
        EXPECT_EQ(ownKept, ownMade);
        for (int n = 0; n < isize(ownKept); ++n)
            EXPECT_EQ(ownKept[size_t(n)], n >= c.generalFrom && n < c.generalTo ? 0u : 1u) << "step " << n;
        ASSERT_FALSE(kept.empty());
        ASSERT_EQ(kept.size(), made.size());
        for (size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(kept[i], made[i]) << "value " << i;
    }
}

// The bits of a rigid velocity: its sixteen floats and its flag.
std::vector<uint32_t> VelocityBits(const RigidBodyVel& v) {
    alignas(16) float f[16];
    v.vcom.Store(f);
    v.omega.Store(f + 4);
    v.vsym[0].Store(f + 8);
    v.vsym[1].Store(f + 12);
    std::vector<uint32_t> bits;
    AppendBits(f, 16, bits);
    bits.push_back(v.isVSymDirty ? 1u : 0u);
    return bits;
}

// The pre-step's pass over links, whether their storages hold them alone in the tags' order or
// not: each link's previous state and velocity become its current ones and its velocity rests; a
// rigid body that is no link, and a link that lacks a component, are left as they are.
TEST(ArticulatedPreStep, LinksKeepTheirStateAndVelocityWhateverTheirStoragesHold) {
    enum Layout { Alone, BesideAFreeBody, TagsReversed, OneLacksAComponent };
    for (const Layout layout : {Alone, BesideAFreeBody, TagsReversed, OneLacksAComponent}) {
        SCOPED_TRACE(int(layout));
        entt::registry registry;
        const int n = 4;
        std::vector<entt::entity> bodies;
        for (int i = 0; i < n + 1; ++i) bodies.push_back(registry.create());
        // the last body is a free one where the layout has it, else it is not made a body
        const int made = layout == BesideAFreeBody ? n + 1 : n;
        std::vector<TransformRT> states;
        std::vector<RigidBodyVel> velocities;
        for (int i = 0; i < made; ++i) {
            const float f = float(i + 1);
            const TransformRT state{{0.0f, 0.6f, 0.0f, 0.8f}, {f, -2 * f, 0.5f * f}};
            RigidBodyVel v;
            v.vcom = Simd<float, 4>::Set(f, 2 * f, 3 * f, 0);
            v.omega = Simd<float, 4>::Set(-f, 0.5f, f, 0);
            v.vsym = {Simd<float, 4>::Set(0.1f * f, 0.2f, 0.3f, 0), Simd<float, 4>::Set(0.4f, 0.5f * f, 0.6f, 0)};
            v.isVSymDirty = i % 2 == 0;
            states.push_back(state);
            velocities.push_back(v);
            const entt::entity e = bodies[size_t(i)];
            registry.emplace<CRigidState<TimeStep::Current>>(e).value = state;
            registry.emplace<CRigidVel<TimeStep::Current>>(e).value = v;
            registry.emplace<CRigidState<TimeStep::Previous>>(e).value = TransformRT{{1, 0, 0, 0}, {9, 9, 9}};
            if (!(layout == OneLacksAComponent && i == 1)) registry.emplace<CRigidVel<TimeStep::Previous>>(e);
        }
        for (int k = 0; k < n; ++k) registry.emplace<TagArticulatedLinkActor>(bodies[size_t(layout == TagsReversed ? n - 1 - k : k)]);
        articulated::PreStepPipeline(registry);
        for (int i = 0; i < made; ++i) {
            SCOPED_TRACE(i);
            const entt::entity e = bodies[size_t(i)];
            const bool moved = i < n && !(layout == OneLacksAComponent && i == 1);
            const TransformRT& previous = registry.get<CRigidState<TimeStep::Previous>>(e).value;
            const TransformRT expectedPrevious = moved ? states[size_t(i)] : TransformRT{{1, 0, 0, 0}, {9, 9, 9}};
            EXPECT_EQ(std::memcmp(&previous.rotation, &expectedPrevious.rotation, sizeof(Quaternion)), 0);
            EXPECT_EQ(std::memcmp(previous.translation.data(), expectedPrevious.translation.data(), 12), 0);
            EXPECT_EQ(VelocityBits(registry.get<CRigidVel<TimeStep::Current>>(e).value),
                      VelocityBits(moved ? RigidBodyVel{} : velocities[size_t(i)]));
            if (const auto* kept = registry.try_get<CRigidVel<TimeStep::Previous>>(e))
                EXPECT_EQ(VelocityBits(kept->value), VelocityBits(moved ? velocities[size_t(i)] : RigidBodyVel{}));
        }
    }
}

}  // namespace tavik_articulated_pipelines_test
}  // namespace tavik
