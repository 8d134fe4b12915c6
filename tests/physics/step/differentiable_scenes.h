#pragma once
// Differentiable scenes for the back-propagation and step-Jacobian tests: rigid bodies, a spring
// (also one that holds its body on its saddle), a pendulum and a box on the ground, stepped under
// tight Newton settings so that a central difference of a re-stepped scene resolves the gradient,
// and the loss seeded and carried back through one captured step.
#include "physics/articulated/articulated_scenes.h"

#include <world/tavik_differentiable_components.h>

#include <tavik/actor.h>
#include <tavik/constraint_params.h>
#include <tavik/diffsim.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace tavik::test {

class DifferentiableSceneFixture : public ArticulatedSceneFixture {
protected:
    static constexpr float kStep = 0.01f;
    // the step BackPropagateOneStep takes and differentiates
    float differentiatedStep = kStep;

    // Newton run to a residual far below what the differences resolve.
    void TightNewton() {
        SolverParams solver = scene->GetSolverParams();
        solver.nonLinearSolver.relTol = 1e-9f;
        solver.nonLinearSolver.absTol = 1e-7f;
        solver.nonLinearSolver.maxIter = 50;
        Error error;
        scene->SetSolverParams(solver, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
    }
    Actor* Body(NdArray<float, 3> position, NdArray<float, 3> linear = {0, 0, 0}, NdArray<float, 3> angular = {0, 0, 0}) {
        RigidActorParams params;
        params.shape = Cube();
        params.worldFromLocal.translation = position;
        params.linearVelocity = linear;
        params.angularVelocity = angular;
        Error error;
        Actor* actor = scene->CreateRigidActor(params, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return actor;
    }
    // The spring the sprung-body scenes share: from an edge's midpoint, off the body's centre, to
    // a world point, so that it turns the body as it pulls.
    void AttachSpring(Actor* body) {
        RigidPivotPositionConstraintParams spring;
        spring.actor = body->GetHandle();
        spring.localPosition = {0.5f, 0.5f, 0};
        spring.targetPosition = {0.6f, 2.0f, 0.1f};
        spring.stiffness = 2000;
        Error error;
        ASSERT_NE(scene->CreateRigidPivotPositionConstraint(spring, error), nullptr) << error.message;
    }
    // A body held by a stiff spring from the edge point that faces away from the spring's target,
    // without gravity (which would turn it off the line): the step ends on the spring's saddle,
    // where its rotational curvature, -k |r| |t - x|, outweighs the body's inertia over dt^2, so the
    // step's Hessian is indefinite while its PSD-projected assembly, the adjoint's preconditioner,
    // is not.
    Actor* BodyOnTheSpringsSaddle() {
        scene->SetGravity({0, 0, 0});
        Actor* body = Body({0, 0, 0});
        RigidPivotPositionConstraintParams spring;
        spring.actor = body->GetHandle();
        spring.localPosition = {0.5f, 0.5f, 0};
        spring.targetPosition = {-2.0f, -2.0f, 0};
        spring.stiffness = 5e6f;
        Error error;
        EXPECT_NE(scene->CreateRigidPivotPositionConstraint(spring, error), nullptr) << error.message;
        return body;
    }
    void MakeDifferentiable() {
        Error error;
        diffsim::MakeSceneDifferentiable(scene, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        TightNewton();
        diffsim::BackPropagationSolverParams params = diffsim::GetBackPropagationSolverParams(scene, error);
        // the adjoint to well below the 1% the checks allow
        params.absTol = 1e-7f;
        params.maxIter = 50;
        diffsim::SetBackPropagationSolverParams(scene, params, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
    }
    void Steps(int n) {
        for (int i = 0; i < n; ++i) scene->Step(kStep);
    }

    // Captures before, steps, captures after, seeds the loss, prepares and back-propagates; a
    // loss on contact forces is seeded after the preparation, whose detection makes the records
    // that hold their adjoints.
    void BackPropagateOneStep(const std::function<void()>& seed, bool seedAfterPreparation = false) {
        Error error;
        const StateHandle before = scene->CaptureState(error);
        scene->Step(differentiatedStep);
        const StateHandle after = scene->CaptureState(error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        if (!seedAfterPreparation) seed();
        diffsim::PrepareBackPropagate(scene, after, before, error);
        if (seedAfterPreparation) seed();
        diffsim::BackPropagate(scene, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        _before = before;
    }
    // The central difference (L(+eps) - L(-eps)) / 2 eps of the loss after one step from the
    // start state `perturb` moves by +-eps.
    double CentralDifference(const std::function<void(float)>& perturb, const std::function<double()>& loss,
                             float eps) {
        double value[2];
        for (int side = 0; side < 2; ++side) {
            Error error;
            scene->RestoreState(_before, false, error);
            EXPECT_TRUE(error.IsOK()) << error.message;
            perturb(side == 0 ? eps : -eps);
            scene->Step(differentiatedStep);
            value[side] = loss();
        }
        Error error;
        scene->RestoreState(_before, false, error);
        return (value[0] - value[1]) / (2.0 * double(eps));
    }

    // Moves a rigid body's start pose by eps along Lie DoF k (translation, then a rotation on the
    // left about world axis k - 3).
    static void MoveRigid(Actor* body, int k, float eps) {
        ErrorAssert error;
        TransformRT T = body->GetCenterOfMassTransform(error);
        if (k < 3) {
            T.translation[size_t(k)] += eps;
        } else {
            NdArray<float, 3> axis{0, 0, 0};
            axis[size_t(k - 3)] = 1;
            const float s = std::sin(0.5f * eps), c = std::cos(0.5f * eps);
            T.rotation = Multiply(Quaternion{s * axis[0], s * axis[1], s * axis[2], c}, T.rotation);
        }
        body->SetCenterOfMassTransform(T, error);
    }
    // Moves a rigid body's start velocity by eps along entry k (linear, then angular).
    static void NudgeVelocity(Actor* body, int k, float eps) {
        ErrorAssert error;
        NdArray<float, 3> v = body->GetLinearVelocity(error), w = body->GetAngularVelocity(error);
        (k < 3 ? v : w)[size_t(k % 3)] += eps;
        body->SetVelocity(v, w, error);
    }

    // |a - b| <= tol max(|a|, |b|, floor)
    static void ExpectRelativelyNear(const std::vector<double>& got, const std::vector<double>& want, double tol,
                                     double floor) {
        ASSERT_EQ(got.size(), want.size());
        double scale = floor;
        for (size_t i = 0; i < got.size(); ++i) scale = std::max({scale, std::abs(want[i]), std::abs(got[i])});
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], want[i], tol * scale) << "entry " << i;
    }

    StateHandle _before = 0;
};

}  // namespace tavik::test
