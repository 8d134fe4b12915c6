// The step Jacobian of two rigid bodies in separate islands, one free and one on a spring. Its
// first matrix is the derivative of the state after the step by the state before it with the
// state one step earlier held (the start velocity moving with the start pose), the second the
// derivative by that earlier state. Checked against central differences of re-taken steps (eps =
// 1e-3 in metres and radians, both sides, the velocities moved by eps / dt) to 1e-2 of the
// largest entry, against the closed form 2 I, -I of a free body, and for exact zeros between the
// islands.
#include "physics/step/differentiable_scenes.h"

#include <tavik/actor.h>
#include <tavik/diffsim.h>

#include <gtest/gtest.h>

#include <vector>

namespace tavik {
namespace tavik_step_jacobian_test {

constexpr float kEps = 1e-3f;

class StepJacobian : public test::DifferentiableSceneFixture {
protected:
    // The Lie difference (translation, rotation vector on the left) of two poses.
    static std::vector<double> Difference(const TransformRT& a, const TransformRT& b) {
        std::vector<double> d(6);
        for (int i = 0; i < 3; ++i) d[size_t(i)] = double(a.translation[size_t(i)]) - b.translation[size_t(i)];
        const Quaternion r = Multiply(a.rotation, Conjugate(b.rotation));
        const double s = r.w < 0 ? -2.0 : 2.0;
        d[3] = s * r.x;
        d[4] = s * r.y;
        d[5] = s * r.z;
        return d;
    }
    // Column `k` of the derivative of both bodies' poses after one step from h1 by a start
    // perturbation that moves body `b` by eps along DoF k with `poseScale` and its velocity with
    // `velocityScale` / dt.
    std::vector<double> DifferenceColumn(const std::vector<Actor*>& bodies, size_t b, int k, float poseScale,
                                         float velocityScale, StateHandle h1) {
        std::vector<TransformRT> ends[2];
        for (int side = 0; side < 2; ++side) {
            const float e = side == 0 ? kEps : -kEps;
            ErrorAssert error;
            scene->RestoreState(h1, false, error);
            if (poseScale != 0) MoveRigid(bodies[b], k, poseScale * e);
            NudgeVelocity(bodies[b], k, velocityScale * e / kStep);
            scene->Step(kStep);
            for (Actor* body : bodies) ends[side].push_back(body->GetCenterOfMassTransform(error));
        }
        std::vector<double> column;
        for (size_t i = 0; i < bodies.size(); ++i)
            for (double v : Difference(ends[0][i], ends[1][i])) column.push_back(v / (2.0 * double(kEps)));
        return column;
    }
};

TEST_F(StepJacobian, TwoIslandsAgainstDifferences) {
    Actor* sprung = Body({0, 1, 0}, {0.2f, 0, 0.1f});
    Actor* free = Body({10, 1, 0}, {0, 0.5f, 0});
    ASSERT_NO_FATAL_FAILURE(AttachSpring(sprung));
    MakeDifferentiable();
    Error error;
    // a state captured before the first step holds no island layout yet
    scene->Step(kStep);
    const StateHandle h2 = scene->CaptureState(error);
    scene->Step(kStep);
    const StateHandle h1 = scene->CaptureState(error);
    scene->Step(kStep);
    const StateHandle h0 = scene->CaptureState(error);
    constexpr int n = 12;
    std::vector<float> J(size_t(n * n)), P(size_t(n * n));
    diffsim::GetStepJacobian(scene, h0, h1, h2, J, P, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const auto at = [](const std::vector<float>& M, int r, int c) { return double(M[size_t(c * n + r)]); };

    // the islands do not see each other: exact zeros
    for (int r = 0; r < 6; ++r)
        for (int c = 6; c < 12; ++c) {
            EXPECT_EQ(at(J, r, c), 0.0);
            EXPECT_EQ(at(J, c, r), 0.0);
            EXPECT_EQ(at(P, r, c), 0.0);
            EXPECT_EQ(at(P, c, r), 0.0);
        }
    // the free body: x1 = 2 x0 - x(-1) + dt^2 g, and to first order the same for its rotation
    for (int r = 6; r < 12; ++r)
        for (int c = 6; c < 12; ++c) {
            EXPECT_NEAR(at(J, r, c), r == c ? 2.0 : 0.0, 5e-3) << r << " " << c;
            EXPECT_NEAR(at(P, r, c), r == c ? -1.0 : 0.0, 5e-3) << r << " " << c;
        }

    const std::vector<Actor*> bodies = {sprung, free};
    std::vector<double> got, want, gotP, wantP;
    for (size_t b = 0; b < 2; ++b)
        for (int k = 0; k < 6; ++k) {
            const int c = int(6 * b) + k;
            const std::vector<double> column = DifferenceColumn(bodies, b, k, 1, 1, h1);
            const std::vector<double> earlier = DifferenceColumn(bodies, b, k, 0, -1, h1);
            for (int r = 0; r < n; ++r) {
                got.push_back(at(J, r, c));
                want.push_back(column[size_t(r)]);
                gotP.push_back(at(P, r, c));
                wantP.push_back(earlier[size_t(r)]);
            }
        }
    ExpectRelativelyNear(got, want, 1e-2, 1e-3);
    ExpectRelativelyNear(gotP, wantP, 1e-2, 1e-3);
}

}  // namespace tavik_step_jacobian_test
}  // namespace tavik
