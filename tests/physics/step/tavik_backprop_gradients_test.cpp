// Gradients of one back-propagated backward-Euler step against central differences of the same
// step re-taken from perturbed start states (eps = 1e-3 in metres, radians or their rates, both
// sides; the box on the ground says where and why its steps differ): a free rigid body, a body on a
// spring, one held on the spring's saddle (where the adjoint falls back to MINRES), an articulated
// pendulum (also with a damped actuator on a transmission) and a box resting on the ground. 1e-2 relative to the largest entry: a wrong sign, a missing term or a dropped
// transport is off by far more, while the float step and the tight Newton solve stay well below.
#include "physics/step/differentiable_scenes.h"
#include "support/log_capture.h"

#include <world/tavik_differentiable_components.h>

#include <tavik/actor.h>
#include <tavik/diffsim.h>
#include <tavik/pose_controller_params.h>
#include <tavik/scene.h>
#include <tavik/transmission_params.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace tavik {
namespace tavik_backprop_gradients_test {

constexpr float kEps = 1e-3f;
constexpr double kTol = 1e-2;

class BackPropGradients : public test::DifferentiableSceneFixture {
protected:
    // loss = w . x + s . q of the body's centre-of-mass pose after the step
    static constexpr float kLoss[7] = {0.3f, -1.0f, 0.7f, 0.5f, -0.2f, 0.4f, 0.1f};

    static double RigidLoss(const Actor* body) {
        ErrorAssert error;
        const TransformRT T = body->GetCenterOfMassTransform(error);
        const float q[4] = {T.rotation.x, T.rotation.y, T.rotation.z, T.rotation.w};
        double L = 0;
        for (int i = 0; i < 3; ++i) L += double(kLoss[i]) * T.translation[size_t(i)];
        for (int i = 0; i < 4; ++i) L += double(kLoss[3 + i]) * q[i];
        return L;
    }

    // The body's start-state (Lie) and start-velocity gradients against their differences.
    void CheckRigid(Actor* body, float stateEps = kEps, float velocityEps = kEps) {
        BackPropagateOneStep([&] {
            Error error;
            diffsim::GetCenterOfMassTransformBackward(body, Span<const float>(kLoss, 7), error);
            ASSERT_TRUE(error.IsOK()) << error.message;
        });
        // copied: the restores of the differences below bring back the captured accumulators
        const GradientVector& accumulated = Registry().get<CDiffStateGrad>(Entity(body)).value;
        const std::vector<double> g(accumulated.data(), accumulated.data() + 6);
        float linear[3], angular[3];
        Error error;
        diffsim::SetVelocityBackward(body, linear, angular, error);
        ASSERT_TRUE(error.IsOK()) << error.message;

        std::vector<double> state, stateFd, velocity, velocityFd;
        const auto loss = [&] { return RigidLoss(body); };
        for (int k = 0; k < 6; ++k) {
            state.push_back(g[size_t(k)]);
            stateFd.push_back(CentralDifference([&](float e) { MoveRigid(body, k, e); }, loss, stateEps));
            velocity.push_back(k < 3 ? linear[k] : angular[k - 3]);
            velocityFd.push_back(CentralDifference([&](float e) { NudgeVelocity(body, k, e); }, loss, velocityEps));
        }
        ExpectRelativelyNear(state, stateFd, kTol, 1e-3);
        ExpectRelativelyNear(velocity, velocityFd, kTol, 1e-3);
        const diffsim::BackPropagationSceneStats stats = diffsim::GetBackPropagationSceneStats(scene, error);
        EXPECT_TRUE(stats.converged);
    }

    // Two links on revolute joints about x.
    Actor* TwoLinkPendulum() {
        ArticulatedActorParams params;
        AddLink(params, ArticulatedJointType::Revolute, -1, {1, 0, 0});
        AddLink(params, ArticulatedJointType::Revolute, 0, {1, 0, 0});
        return Create(params);
    }

    // The two-link pendulum with a damped displacement actuator on the transmission `add` gives it.
    void CheckDampedActuator(const std::function<int(Actor*, Error&)>& add) {
        Actor* pendulum = TwoLinkPendulum();
        Error error;
        const int index = add(pendulum, error);
        experimental::DisplacementControlActuatorParams actuator;
        actuator.targetDisplacement = 0.1f;
        actuator.stiffness = 2e3f;
        // c / h = 3e6 against the links' inertia over h^2 of about 1e7: the start-of-step term
        // moves the gradient by about a third
        actuator.damping = 3e4f;
        actuator.allowNegativeForce = true;
        experimental::AttachDisplacementControlActuator(pendulum, index, actuator, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        MakeDifferentiable();
        Steps(3);
        CheckArticulated(pendulum);
    }

    // loss = w . q of the articulated actor's joint coordinates after the step: its start-pose and
    // start-velocity gradients against their differences.
    void CheckArticulated(Actor* actor, float velocityEps = kEps) {
        const int n = actor->GetNumDofs();
        ASSERT_EQ(n, 2);
        const float weights[2] = {0.8f, -0.5f};
        const auto pose = [&] {
            std::vector<float> p(static_cast<size_t>(n));
            ErrorAssert error;
            actor->GetArticulatedPose(Span<float>(p.data(), p.size()), error);
            return p;
        };
        const auto loss = [&] {
            const std::vector<float> p = pose();
            return double(weights[0]) * p[0] + double(weights[1]) * p[1];
        };
        BackPropagateOneStep([&] {
            Error error;
            diffsim::GetArticulatedPoseBackward(actor, Span<const float>(weights, 2), error);
            ASSERT_TRUE(error.IsOK()) << error.message;
        });
        std::vector<float> gPose(static_cast<size_t>(n)), gVel(static_cast<size_t>(n));
        Error error;
        diffsim::SetArticulatedPoseFromJointsBackward(actor, Span<float>(gPose.data(), gPose.size()), error);
        diffsim::SetArticulatedJointVelocitiesBackward(actor, Span<float>(gVel.data(), gVel.size()), error);
        ASSERT_TRUE(error.IsOK()) << error.message;

        std::vector<double> state, stateFd, velocity, velocityFd;
        for (int k = 0; k < n; ++k) {
            const auto movePose = [&](float e) {
                std::vector<float> p = pose();
                p[size_t(k)] += e;
                ErrorAssert inner;
                actor->SetArticulatedPoseFromJoints(Span<const float>(p.data(), p.size()), inner);
            };
            const auto moveVelocity = [&](float e) {
                std::vector<float> v(static_cast<size_t>(n));
                ErrorAssert inner;
                actor->GetArticulatedJointVelocities(Span<float>(v.data(), v.size()), inner);
                v[size_t(k)] += e;
                actor->SetArticulatedJointVelocities(Span<const float>(v.data(), v.size()), inner);
            };
            state.push_back(gPose[size_t(k)]);
            stateFd.push_back(CentralDifference(movePose, loss, kEps));
            velocity.push_back(gVel[size_t(k)]);
            velocityFd.push_back(CentralDifference(moveVelocity, loss, velocityEps));
        }
        ExpectRelativelyNear(state, stateFd, kTol, 1e-3);
        ExpectRelativelyNear(velocity, velocityFd, kTol, 1e-3);
    }
};

TEST_F(BackPropGradients, FreeRigidBody) {
    Actor* body = Body({0, 2, 0}, {0.5f, 0.2f, -0.1f}, {0.3f, -0.8f, 0.5f});
    MakeDifferentiable();
    Steps(2);
    CheckRigid(body);
}

// A new actor's first step bounds reach far: the two bodies share one island in their first step,
// the second body at the island's DoFs 6 to 11, and the back-propagation keeps that layout.
TEST_F(BackPropGradients, BodiesInTheirFirstSharedIsland) {
    Body({0, 2, 0}, {0.5f, 0.2f, -0.1f});
    Actor* body = Body({10, 2, 0}, {-0.2f, 0.4f, 0.1f}, {0.3f, -0.8f, 0.5f});
    MakeDifferentiable();
    CheckRigid(body);
}

TEST_F(BackPropGradients, RigidBodyOnASpring) {
    Actor* body = Body({0.2f, 1.0f, 0}, {0.1f, 0, 0.2f}, {0, 0.4f, 0});
    ASSERT_NO_FATAL_FAILURE(AttachSpring(body));
    MakeDifferentiable();
    Steps(3);
    CheckRigid(body);
}

TEST_F(BackPropGradients, BoxRestingOnTheGround) {
    test::AddGroundPlane(*context, *scene);
    Actor* box = Body({0, 0.5f, 0});
    MakeDifferentiable();
    // settled onto its contact layer
    Steps(30);
    // the regularized friction turns over within about 1e-4 m of slip per step: both differences
    // stay below it, moving the box's end pose by about 1e-4 m (a position step of 1e-4, a
    // velocity step of 1e-2 over the 0.01 s step); larger position steps reach into the 1e-3 m
    // penalty layer's curvature. The products find their own step below it.
    CheckRigid(box, 1e-4f, 1e-2f);
}

// On the spring's saddle the PCG adjoint meets negative curvature and MINRES takes over. A step
// from a start moved off the line through the spring leaves the saddle for another solution, so
// the differences are taken along that line, where the body stays on it: the start pose's and
// start velocity's gradients along it.
TEST_F(BackPropGradients, MinresFallback) {
    Actor* body = BodyOnTheSpringsSaddle();
    MakeDifferentiable();
    test::LogCapture log;
    BackPropagateOneStep([&] {
        Error error;
        diffsim::GetCenterOfMassTransformBackward(body, Span<const float>(kLoss, 7), error);
        ASSERT_TRUE(error.IsOK()) << error.message;
    });
    bool fellBack = false;
    for (const std::string& text : log.Texts(LogChannel::Warning))
        fellBack = fellBack || text.find("Falling back to MINRES.") != std::string::npos;
    EXPECT_TRUE(fellBack);
    Error error;
    EXPECT_TRUE(diffsim::GetBackPropagationSceneStats(scene, error).converged);
    const GradientVector& accumulated = Registry().get<CDiffStateGrad>(Entity(body)).value;
    const double s = std::sqrt(0.5);
    const double alongPose = s * (double(accumulated(0)) + accumulated(1));
    float linear[3], angular[3];
    diffsim::SetVelocityBackward(body, linear, angular, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const double alongVelocity = s * (double(linear[0]) + linear[1]);
    const auto loss = [&] { return RigidLoss(body); };
    const auto along = [&](float e, bool velocity) {
        ErrorAssert inner;
        const float d = float(s) * e;
        if (velocity) {
            NdArray<float, 3> v = body->GetLinearVelocity(inner);
            v[0] += d;
            v[1] += d;
            body->SetVelocity(v, body->GetAngularVelocity(inner), inner);
            return;
        }
        TransformRT T = body->GetCenterOfMassTransform(inner);
        T.translation[0] += d;
        T.translation[1] += d;
        body->SetCenterOfMassTransform(T, inner);
    };
    ExpectRelativelyNear({alongPose, alongVelocity},
                         {CentralDifference([&](float e) { along(e, false); }, loss, kEps),
                          CentralDifference([&](float e) { along(e, true); }, loss, kEps)},
                         kTol, 1e-3);
}

// The velocity gradients carry the differentiated step's size, not the one of the step that led to
// its start state: after steps of 0.01 s, a step of 1 ms read them ten times too large.
TEST_F(BackPropGradients, AStepOfAnotherSizeThanTheOneBefore) {
    Actor* body = Body({0, 2, 0}, {0.5f, 0.2f, -0.1f});
    MakeDifferentiable();
    Steps(2);
    differentiatedStep = 1e-3f;
    // a free body's end position x0 + dt (v0 + dt g): w . x has the gradient dt w by v0
    const float w[7] = {0.3f, -1.0f, 0.7f, 0, 0, 0, 0};
    BackPropagateOneStep([&] {
        Error error;
        diffsim::GetCenterOfMassTransformBackward(body, Span<const float>(w, 7), error);
        ASSERT_TRUE(error.IsOK()) << error.message;
    });
    float linear[3], angular[3];
    Error error;
    diffsim::SetVelocityBackward(body, linear, angular, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(linear[k], differentiatedStep * w[k], 3e-6) << "axis " << k;
}

TEST_F(BackPropGradients, AnArticulatedStepOfAnotherSizeThanTheOneBefore) {
    Actor* pendulum = TwoLinkPendulum();
    MakeDifferentiable();
    Steps(2);
    differentiatedStep = 1e-3f;
    // a rate's difference moves the pose by eps dt: a larger one stays above the float rounding
    CheckArticulated(pendulum, 1e-1f);
}

TEST_F(BackPropGradients, ArticulatedPendulum) {
    Actor* pendulum = TwoLinkPendulum();
    MakeDifferentiable();
    Steps(3);
    CheckArticulated(pendulum);
}

// The pendulum with a damped actuator on a transmission: its force depends on the displacement at
// the start of the step as much as on the one at its end. Linear in both joints, or a tendon from
// the first link to the second, whose gradient at the start of the step comes from the links there.
TEST_F(BackPropGradients, DampedDisplacementActuator) {
    CheckDampedActuator([](Actor* pendulum, Error& error) {
        experimental::LinearTransmissionParams linear;
        for (int j = 0; j < 2; ++j) linear.jointIndices.push_back(j);
        linear.coefficients.push_back(0.7f);
        linear.coefficients.push_back(-0.4f);
        return experimental::AddLinearTransmission(pendulum, linear, error);
    });
}

TEST_F(BackPropGradients, DampedDisplacementActuatorOnATendon) {
    CheckDampedActuator([](Actor* pendulum, Error& error) {
        experimental::SpatialTendonParams routing;
        for (const int link : {0, 1}) {
            RoutingElement waypoint;
            waypoint.index = link;
            waypoint.localPosition = {0, 0.5f, 0.2f};
            routing.routingElements.push_back(waypoint);
        }
        return experimental::AddSpatialTendon(pendulum, routing, error);
    });
}

// The Newton path solves the same adjoint system: its gradients equal the Krylov path's.
TEST_F(BackPropGradients, NewtonAdjointAgreesWithTheKrylovOne) {
    Actor* body = Body({0.2f, 1.0f, 0}, {0.1f, 0, 0.2f}, {0, 0.4f, 0});
    ASSERT_NO_FATAL_FAILURE(AttachSpring(body));
    MakeDifferentiable();
    Steps(3);
    Error error;
    const StateHandle before = scene->CaptureState(error);
    scene->Step(kStep);
    const StateHandle after = scene->CaptureState(error);
    std::vector<double> gradients[2];
    for (const bool newton : {false, true}) {
        diffsim::BackPropagationSolverParams params = diffsim::GetBackPropagationSolverParams(scene, error);
        params.useNewtonSolver = newton;
        // the default tolerance: the Newton path measures the true residual of the differenced
        // products, whose float noise lies far above the fixture's 1e-7
        params.absTol = diffsim::BackPropagationSolverParams{}.absTol;
        diffsim::SetBackPropagationSolverParams(scene, params, error);
        diffsim::ResetBackPropagation(scene, error);
        diffsim::GetCenterOfMassTransformBackward(body, Span<const float>(kLoss, 7), error);
        diffsim::PrepareBackPropagate(scene, after, before, error);
        diffsim::BackPropagate(scene, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        const GradientVector& g = Registry().get<CDiffStateGrad>(Entity(body)).value;
        const GradientVector& d = Registry().get<CDiffDerivedStepGrad>(Entity(body)).value;
        gradients[newton].assign(g.data(), g.data() + 6);
        gradients[newton].insert(gradients[newton].end(), d.data(), d.data() + 6);
        EXPECT_TRUE(diffsim::GetBackPropagationSceneStats(scene, error).converged);
        scene->RestoreState(after, false, error);
    }
    ExpectRelativelyNear(gradients[1], gradients[0], 1e-2, 1e-3);
}

// A pendulum driven by its pose controller to a target set for the step: the gradient by that
// target (the new- and old-target products together) against differences of the target.
TEST_F(BackPropGradients, PoseControllerTarget) {
    ArticulatedActorParams params;
    AddLink(params, ArticulatedJointType::Revolute, -1, {1, 0, 0});
    AddLink(params, ArticulatedJointType::Revolute, 0, {1, 0, 0});
    Actor* pendulum = Create(params);
    MakeDifferentiable();
    PoseControllerParams gains;
    // stiff enough against the links' 1000 kg for the target to move the step measurably
    gains.jointTracking.emplace_back(PoseTrackingParams{1e6f, 0, -1});
    gains.jointTracking.emplace_back(PoseTrackingParams{1e6f, 0, -1});
    Error error;
    pendulum->AddPoseController(gains, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    Steps(2);
    const std::vector<float> target = {0.3f, -0.2f};
    pendulum->SetArticulatedTargetPose(target, error);
    const float weights[2] = {0.8f, -0.5f};
    const auto loss = [&] {
        float p[2];
        ErrorAssert inner;
        pendulum->GetArticulatedPose(Span<float>(p, 2), inner);
        return double(weights[0]) * p[0] + double(weights[1]) * p[1];
    };
    BackPropagateOneStep([&] {
        Error seeded;
        diffsim::GetArticulatedPoseBackward(pendulum, Span<const float>(weights, 2), seeded);
        ASSERT_TRUE(seeded.IsOK()) << seeded.message;
    });
    std::vector<float> g(2);
    diffsim::SetArticulatedTargetPoseBackward(pendulum, Span<float>(g.data(), g.size()), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    std::vector<double> got, want;
    for (int k = 0; k < 2; ++k) {
        const auto moveTarget = [&](float e) {
            std::vector<float> t = target;
            t[size_t(k)] += e;
            ErrorAssert inner;
            pendulum->SetArticulatedTargetPose(t, inner);
        };
        got.push_back(g[size_t(k)]);
        want.push_back(CentralDifference(moveTarget, loss, kEps));
    }
    ExpectRelativelyNear(got, want, kTol, 1e-4);
}


// Contact at the differentiable scene's own settings (the forward Newton's and the adjoint's
// defaults): a loss L = 0.3 x - y + 0.7 z of a 1 kg box's centre after N steps, carried back
// pair by pair, newest first, to the velocity set before the first step, against central
// differences of L re-stepped from the moved velocity (the mean of eps = 1e-2 and 3e-3, which the
// default Newton budget resolves to about 5%). Resting contact sits on the regularized
// friction's turn at zero slip, where the residual's differences at the default step gave a fifth
// of the gradient after 10 steps and 1.4 times it after one; a missing or stale derivative is off
// by far more than the 8% of the largest entry allowed here.
class ContactAtTheDefaults : public test::DifferentiableSceneFixture {
protected:
    static constexpr float kBoxLoss[7] = {0.3f, -1.0f, 0.7f, 0, 0, 0, 0};
    static constexpr double kDefaultsTol = 0.08;
    // The start velocities' difference steps: a nudge of the resting box's velocity keeps its slip
    // under the friction's 1e-2 m/s falloff; a spin's effect on the loss after a few steps of
    // rocking must stand far above the float rounding of the step (the box's height of 0.5 m
    // holds its contact depth to 3e-8 m): below 1e-2 rad/s the spins' differences wander by more
    // than their own size from step to step (at five steps about x, 9.3e-5 at 3e-3 and 3e-4 rad/s,
    // 5.0e-5 at 1e-3, -4.9e-5 at 1e-2 and -5.0e-5 at 3e-2), also with the Newton solve run to
    // zero tolerance, while 1e-2 and 3e-2 agree within 2%.
    static constexpr std::array<float, 2> kVelocitySteps{1e-2f, 3e-3f};
    static constexpr std::array<float, 2> kSpinSteps{3e-2f, 1e-2f};
    static constexpr double kSpinTol = 0.2;

    Actor* Box(NdArray<float, 3> position, NdArray<float, 3> velocity = {0, 0, 0}, ContactParams contact = {},
               const char* name = "") {
        RigidActorParams params;
        params.name = name;
        params.shape = Cube();
        params.mass = 1.0f;
        params.contact = contact;
        params.worldFromLocal.translation = position;
        params.linearVelocity = velocity;
        Error error;
        Actor* box = scene->CreateRigidActor(params, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return box;
    }
    void Differentiable() {
        Error error;
        diffsim::MakeSceneDifferentiable(scene, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
    }
    // s[0] now and s[k] after k more steps
    std::vector<StateHandle> Capture(int steps) {
        Error error;
        std::vector<StateHandle> s{scene->CaptureState(error)};
        for (int k = 0; k < steps; ++k) {
            scene->Step(kStep);
            s.push_back(scene->CaptureState(error));
        }
        EXPECT_TRUE(error.IsOK()) << error.message;
        return s;
    }
    // The seed on the results of step N, then one pair per step back to s[0]; the stats of each.
    std::vector<diffsim::BackPropagationSceneStats> Chain(const std::vector<StateHandle>& s, int N,
                                                          const std::function<void()>& seed) {
        Error error;
        diffsim::ResetBackPropagation(scene, error);
        scene->RestoreState(s[size_t(N)], false, error);
        seed();
        std::vector<diffsim::BackPropagationSceneStats> stats;
        for (int k = N; k >= 1; --k) {
            diffsim::PrepareBackPropagate(scene, s[size_t(k)], s[size_t(k - 1)], error);
            diffsim::BackPropagate(scene, error);
            stats.push_back(diffsim::GetBackPropagationSceneStats(scene, error));
        }
        EXPECT_TRUE(error.IsOK()) << error.message;
        return stats;
    }
    // (L(+eps) - L(-eps)) / 2 eps over N steps from s0 moved by `move`, at the coarse and the fine eps
    std::array<double, 2> Difference(StateHandle s0, int N, const std::function<void(float)>& move,
                                     const std::function<double()>& loss, std::array<float, 2> eps) {
        std::array<double, 2> d{};
        for (size_t level = 0; level < 2; ++level) {
            double L[2];
            for (int side = 0; side < 2; ++side) {
                Error error;
                scene->RestoreState(s0, false, error);
                move(side == 0 ? eps[level] : -eps[level]);
                Steps(N);
                L[side] = loss();
            }
            d[level] = (L[0] - L[1]) / (2.0 * double(eps[level]));
        }
        return d;
    }
    static double BoxLoss(const Actor* box) {
        ErrorAssert error;
        const TransformRT T = box->GetCenterOfMassTransform(error);
        return 0.3 * T.translation[0] - T.translation[1] + 0.7 * T.translation[2];
    }
    // dL/d(v0, w0) of the box after N steps against its differences; all stats converged; with
    // `spins`, the spins' entries also by their own scale.
    void CheckBox(Actor* box, const std::vector<StateHandle>& s, int N, bool spins = false) {
        SCOPED_TRACE("N = " + std::to_string(N));
        for (const diffsim::BackPropagationSceneStats& stats : Chain(s, N, [&] {
                 Error error;
                 diffsim::GetCenterOfMassTransformBackward(box, Span<const float>(kBoxLoss, 7), error);
             })) {
            EXPECT_TRUE(stats.fdStable);
            EXPECT_TRUE(stats.converged);
        }
        float linear[3], angular[3];
        Error error;
        diffsim::SetVelocityBackward(box, linear, angular, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        std::vector<double> got, want, coarse, fine;
        for (int k = 0; k < 6; ++k) {
            got.push_back(k < 3 ? linear[k] : angular[k - 3]);
            const std::array<double, 2> d = Difference(
                s[0], N, [&](float e) { NudgeVelocity(box, k, e); }, [&] { return BoxLoss(box); },
                k < 3 ? kVelocitySteps : kSpinSteps);
            coarse.push_back(d[0]);
            fine.push_back(d[1]);
            want.push_back(0.5 * (d[0] + d[1]));
        }
        {
            SCOPED_TRACE("the differences at their two steps");
            ExpectRelativelyNear(coarse, fine, kDefaultsTol, 1e-5);
        }
        ExpectRelativelyNear(got, want, kDefaultsTol, 1e-5);
        if (!spins) return;
        // the spins' entries by their own scale (a tenth of the largest entry after five steps):
        // the differences wander by about 1e-5, which at ten steps, the rocking died down, is all
        // they hold
        const std::vector<double> spin(got.begin() + 3, got.end()), spinWant(want.begin() + 3, want.end());
        ExpectRelativelyNear(spin, spinWant, kSpinTol, 1e-5);
    }
};

TEST_F(ContactAtTheDefaults, RestingBox) {
    test::AddGroundPlane(*context, *scene);
    Actor* box = Box({0, 0.5f, 0});
    ASSERT_NO_FATAL_FAILURE(Differentiable());
    Steps(30);
    const std::vector<StateHandle> s = Capture(10);
    for (const int N : {1, 10}) CheckBox(box, s, N);
}

// After five steps the gradients by the start spin about the horizontal axes (the box rocking on
// its face) are -5.1e-5 about x and 2.2e-5 about z, a sign that only differences at spins of
// 1e-2 rad/s and more resolve.
TEST_F(ContactAtTheDefaults, RestingBoxRockingAfterFiveSteps) {
    test::AddGroundPlane(*context, *scene);
    Actor* box = Box({0, 0.5f, 0});
    ASSERT_NO_FATAL_FAILURE(Differentiable());
    Steps(30);
    CheckBox(box, Capture(5), 5, true);
}

// On a 40 degree slope, steeper than the friction's 0.5 holds, the box slides down and speeds up.
TEST_F(ContactAtTheDefaults, BoxSlidingOnASlope) {
    const float angle = 40 * float(M_PI) / 180;
    const NdArray<float, 3> normal{-std::sin(angle), std::cos(angle), 0};
    Error error;
    RigidActorParams slope;
    slope.isStatic = true;
    slope.shape = context->CreatePlaneShape(normal, 0, error);
    ASSERT_NE(scene->CreateRigidActor(slope, error), nullptr) << error.message;
    const NdArray<float, 3> down{-std::cos(angle), -std::sin(angle), 0};
    // at about its resting depth, 0.5 mm inside the 1 mm contact threshold
    Actor* box = Box({0.5005f * normal[0], 0.5005f * normal[1], 0}, {0.5f * down[0], 0.5f * down[1], 0});
    TransformRT T = box->GetCenterOfMassTransform(error);
    T.rotation = Quaternion{0, 0, std::sin(0.5f * angle), std::cos(0.5f * angle)};
    box->SetCenterOfMassTransform(T, error);
    ASSERT_NO_FATAL_FAILURE(Differentiable());
    Steps(10);
    const NdArray<float, 3> v = box->GetLinearVelocity(error);
    ASSERT_GT(v[0] * down[0] + v[1] * down[1], 0.6f) << "the box slides down and speeds up";
    const std::vector<StateHandle> s = Capture(5);
    for (const int N : {1, 5}) CheckBox(box, s, N);
}

// A two-link arm jointed to the world at the height of its links' half size, lying along the
// ground: L = w . q of its joint angles after N steps by its start joint velocities.
TEST_F(ContactAtTheDefaults, ArticulatedArmRestingOnTheGround) {
    test::AddGroundPlane(*context, *scene);
    ArticulatedActorParams params;
    AddLink(params, ArticulatedJointType::Revolute, -1, {1, 0, 0});
    AddLink(params, ArticulatedJointType::Revolute, 0, {1, 0, 0});
    params.worldFromRoot.translation = {0, 0.5f, 0};
    Actor* arm = Create(params);
    ASSERT_NO_FATAL_FAILURE(Differentiable());
    Steps(30);
    const std::vector<StateHandle> s = Capture(1);
    const float weights[2] = {0.8f, -0.5f};
    const auto loss = [&] {
        float p[2];
        ErrorAssert error;
        arm->GetArticulatedPose(Span<float>(p, 2), error);
        return double(weights[0]) * p[0] + double(weights[1]) * p[1];
    };
    {
        const int N = 1;
        for (const diffsim::BackPropagationSceneStats& stats : Chain(s, N, [&] {
                 Error error;
                 diffsim::GetArticulatedPoseBackward(arm, Span<const float>(weights, 2), error);
             })) {
            EXPECT_TRUE(stats.fdStable);
            EXPECT_TRUE(stats.converged);
        }
        float g[2];
        Error error;
        diffsim::SetArticulatedJointVelocitiesBackward(arm, Span<float>(g, 2), error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        std::vector<double> got, want;
        for (int k = 0; k < 2; ++k) {
            got.push_back(g[k]);
            const std::array<double, 2> d = Difference(s[0], N, [&](float e) {
                float v[2];
                ErrorAssert inner;
                arm->GetArticulatedJointVelocities(Span<float>(v, 2), inner);
                v[k] += e;
                arm->SetArticulatedJointVelocities(Span<const float>(v, 2), inner);
            }, loss, kVelocitySteps);
            want.push_back(0.5 * (d[0] + d[1]));
        }
        ExpectRelativelyNear(got, want, kDefaultsTol, 1e-5);
    }
}

// Friction regularized over 1e-6 m/s (1e-8 m of slip per step) turns far inside every step the
// differences can take: the back-propagation and the step Jacobian say so, each with one warning
// naming the island, while at the default 1e-2 m/s both resolve the same resting box.
class KinkReport : public ContactAtTheDefaults {
protected:
    void Check(float falloff) {
        test::AddGroundPlane(*context, *scene);
        ContactParams contact;
        contact.frictionFalloffVel = falloff;
        Actor* box = Box({0, 0.5f, 0}, {0, 0, 0}, contact, "sharp box");
        ASSERT_NO_FATAL_FAILURE(Differentiable());
        Steps(30);
        const std::vector<StateHandle> s = Capture(2);
        const bool sharp = falloff < 1e-3f;
        const auto islandWarnings = [](const test::LogCapture& log) {
            std::vector<std::string> found;
            for (const std::string& text : log.Texts(LogChannel::Warning))
                if (text.find("Back-propagation: island") != std::string::npos) found.push_back(text);
            return found;
        };
        {
            test::LogCapture log;
            const std::vector<diffsim::BackPropagationSceneStats> stats = Chain(s, 1, [&] {
                Error seeded;
                diffsim::GetCenterOfMassTransformBackward(box, Span<const float>(kBoxLoss, 7), seeded);
            });
            ASSERT_EQ(stats.size(), 1u);
            EXPECT_EQ(stats[0].fdStable, !sharp);
            EXPECT_EQ(stats[0].converged, !sharp);
            const std::vector<std::string> warnings = islandWarnings(log);
            ASSERT_EQ(warnings.size(), sharp ? 1u : 0u);
            if (sharp) EXPECT_NE(warnings[0].find("'sharp box'"), std::string::npos) << warnings[0];
        }
        test::LogCapture log;
        std::vector<float> J(36), P(36);
        Error error;
        diffsim::GetStepJacobian(scene, s[2], s[1], s[0], J, P, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        const diffsim::BackPropagationSceneStats stats = diffsim::GetBackPropagationSceneStats(scene, error);
        EXPECT_EQ(stats.fdStable, !sharp);
        EXPECT_EQ(stats.converged, !sharp);
        EXPECT_EQ(islandWarnings(log).size(), sharp ? 1u : 0u);
    }
};

TEST_F(KinkReport, AStepStraddlingAKinkIsReported) { Check(1e-6f); }

TEST_F(KinkReport, TheDefaultFrictionIsResolved) { Check(ContactParams{}.frictionFalloffVel); }

}  // namespace tavik_backprop_gradients_test
}  // namespace tavik
