#pragma once
// The sliding-cube check of the contact fixtures: a unit cube resting on a surface of friction
// mu = 0.5 (both sides' default), sent along x at 2 m/s. Coulomb friction takes mu g dt = 0.049 m/s
// a step; the cube stops after v^2 / (2 mu g) = 0.408 m less the regularized fall-off near rest,
// 0.398 m. The regularized friction starts every step stuck (the guess is the last pose), so the
// solve is given the iterations to converge; the cube rocks on its six bottom samples, which moves
// single steps by a few percent, so the loss is checked over the slide.
#include <tavik/actor.h>
#include <tavik/scene.h>

#include <gtest/gtest.h>

#include <cmath>

namespace tavik::test {

// `cube(y, velocity)` makes the resting cube at height y; `run(n)` steps the scene n times by 0.01.
template <typename MakeCube, typename Run>
void ExpectSlidingCubeLosesMuGEveryStepAndStops(Scene& scene, MakeCube cube, Run run) {
    Error error;
    SolverParams params = scene.GetSolverParams();
    params.nonLinearSolver.maxIter = 30;
    scene.SetSolverParams(params, error);
    Actor* sliding = cube(0.49888f, NdArray<float, 3>{2, 0, 0});
    run(30);
    EXPECT_NEAR((2.0f - sliding->GetLinearVelocity(error)[0]) / 30, 0.049f, 0.049f * 0.03f);
    run(30);
    EXPECT_LT(std::abs(sliding->GetLinearVelocity(error)[0]), 0.01f);
    EXPECT_NEAR(sliding->GetRootTransform().translation[0], 0.398f, 0.015f);
    EXPECT_NEAR(sliding->GetRootTransform().translation[1], 0.49888f, 3e-4f);
}

}  // namespace tavik::test
