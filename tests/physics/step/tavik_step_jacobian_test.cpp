// The step Jacobian of two rigid bodies in separate islands, one free and one on a spring. Its
// first matrix is the derivative of the state after the step by the state before it with the
// state one step earlier held (the start velocity moving with the start pose), the second the
// derivative by that earlier state. Checked against central differences of re-taken steps (eps =
// 1e-3 in metres and radians, both sides, the velocities moved by eps / dt) to 1e-2 of the
// largest entry, against the closed form 2 I, -I of a free body, and for exact zeros between the
// islands; and two free bodies that shared an island in the step before the differentiated one.
#include "physics/step/differentiable_scenes.h"

#include <world/tavik_island.h>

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

    // J and P (column-major n x n) of the step h1 -> h0, h2 the state one step before h1.
    void Jacobians(int n, StateHandle h0, StateHandle h1, StateHandle h2, std::vector<float>& J, std::vector<float>& P) {
        J.assign(size_t(n * n), 0.0f);
        P.assign(size_t(n * n), 0.0f);
        Error error;
        diffsim::GetStepJacobian(scene, h0, h1, h2, J, P, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
    }
    static double At(const std::vector<float>& M, int n, int r, int c) { return double(M[size_t(c * n + r)]); }
    // J and P of the scene of `bodies` (6 DoFs each, in scene order): the free bodies' blocks
    // against the closed form, every column against its differences from h1.
    void Check(const std::vector<Actor*>& bodies, const std::vector<size_t>& freeBodies, const std::vector<float>& J,
               const std::vector<float>& P, StateHandle h1) {
        const int n = int(6 * bodies.size());
        const auto at = [n](const std::vector<float>& M, int r, int c) { return At(M, n, r, c); };
        // a free body: x1 = 2 x0 - x(-1) + dt^2 g, and to first order the same for its rotation
        for (size_t b : freeBodies)
            for (int r = int(6 * b); r < int(6 * b + 6); ++r)
                for (int c = int(6 * b); c < int(6 * b + 6); ++c) {
                    EXPECT_NEAR(at(J, r, c), r == c ? 2.0 : 0.0, 5e-3) << r << " " << c;
                    EXPECT_NEAR(at(P, r, c), r == c ? -1.0 : 0.0, 5e-3) << r << " " << c;
                }
        std::vector<double> got, want, gotP, wantP;
        for (size_t b = 0; b < bodies.size(); ++b)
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
};

TEST_F(StepJacobian, TwoIslandsAgainstDifferences) {
    Actor* sprung = Body({0, 1, 0}, {0.2f, 0, 0.1f});
    Actor* free = Body({10, 1, 0}, {0, 0.5f, 0});
    ASSERT_NO_FATAL_FAILURE(AttachSpring(sprung));
    MakeDifferentiable();
    Error error;
    scene->Step(kStep);
    const StateHandle h2 = scene->CaptureState(error);
    scene->Step(kStep);
    const StateHandle h1 = scene->CaptureState(error);
    scene->Step(kStep);
    const StateHandle h0 = scene->CaptureState(error);
    std::vector<float> J, P;
    ASSERT_NO_FATAL_FAILURE(Jacobians(12, h0, h1, h2, J, P));
    // the islands do not see each other: exact zeros
    for (int r = 0; r < 6; ++r)
        for (int c = 6; c < 12; ++c) {
            EXPECT_EQ(At(J, 12, r, c), 0.0);
            EXPECT_EQ(At(J, 12, c, r), 0.0);
            EXPECT_EQ(At(P, 12, r, c), 0.0);
            EXPECT_EQ(At(P, 12, c, r), 0.0);
        }
    Check({sprung, free}, {1}, J, P, h1);
}

// Two free cubes 10 m apart, h2 captured before the first step: a new actor's first step bounds
// reach far, so the cubes share one island in the step from h2 and sit in two after it. Neither
// cube's Jacobian may depend on that.
TEST_F(StepJacobian, BodiesThatSharedAnIslandOneStepEarlier) {
    Actor* a = Body({0, 1, 0});
    Actor* b = Body({10, 1, 0});
    MakeDifferentiable();
    Error error;
    const auto island = [&](const Actor* body) { return Registry().get<CIslandMemberInfo>(Entity(body)).island; };
    const StateHandle h2 = scene->CaptureState(error);
    scene->Step(kStep);
    ASSERT_EQ(island(a), island(b));
    const StateHandle h1 = scene->CaptureState(error);
    scene->Step(kStep);
    ASSERT_NE(island(a), island(b));
    const StateHandle h0 = scene->CaptureState(error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    std::vector<float> J, P;
    ASSERT_NO_FATAL_FAILURE(Jacobians(12, h0, h1, h2, J, P));
    Check({a, b}, {0, 1}, J, P, h1);
}

}  // namespace tavik_step_jacobian_test
}  // namespace tavik
