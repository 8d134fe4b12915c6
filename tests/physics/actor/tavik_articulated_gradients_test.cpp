// The gradient conversions of the differentiable actor operations against finite differences of
// a loss L = a . (R b) in double, whose Lie gradient is (R b) x a.
#include "physics/articulated/articulated_scenes.h"

#include <tavik/actor.h>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tavik {
namespace tavik_articulated_gradients_test {

// Reference gradients are worked out in double with Eigen and the float conversions are held to
// them. The quaternion gradient comes from differences of the loss over raw components, the Lie
// gradient from the closed form, and the rotation-vector gradient from differences through Exp.
// The rigid tests convert one pose, with three linear entries ahead of the rotation; the
// articulated ones convert an actor's whole pose vector in place. Round trips and refused sizes
// complete both groups.
const Eigen::Vector3d kA(0.3, -1.2, 0.7), kB(1.1, 0.4, -0.6);

// The length of r is the angle and its direction the axis. A zero vector has no direction, so it
// is answered with the identity directly.
Eigen::Matrix3d Exp(const Eigen::Vector3d& r) {
    return r.norm() > 0 ? Eigen::AngleAxisd(r.norm(), r.normalized()).toRotationMatrix() : Eigen::Matrix3d::Identity();
}

// L of the raw quaternion (x, y, z, w), by the unit-quaternion rotation formula.
double LossOfQuaternion(const Eigen::Vector4d& q) {
    // q is deliberately not normalised: the differences below move one component at a time and so
    // step off the unit sphere. How the loss extends there affects only the part of the gradient
    // along q, which turns no frame.
    const Eigen::Vector3d v = q.head<3>();
    const double w = q[3];
    return kA.dot(kB + 2 * w * v.cross(kB) + 2 * v.cross(v.cross(kB)));
}

double LossOfRotationVector(const Eigen::Vector3d& r) { return kA.dot(Exp(r) * kB); }

// A small turn w applied in the world changes R b by w x (R b), and a . (w x (R b)) equals w . ((R
// b) x a), hence this order of the cross product.
Eigen::Vector3d LieGradient(const Eigen::Matrix3d& R) { return (R * kB).cross(kA); }

Eigen::Vector3d RotationVectorGradient(const Eigen::Vector3d& r) {
    Eigen::Vector3d g;
    for (int k = 0; k < 3; ++k) {
        const double h = 1e-6;
        Eigen::Vector3d p = r, m = r;
        // p and m differ from r only in component k, in opposite directions, so the quotient
        // divides by 2h and its truncation error is of order h squared.
        p[k] += h, m[k] -= h;
        g[k] = (LossOfRotationVector(p) - LossOfRotationVector(m)) / (2 * h);
    }
    return g;
}

TransformRT Turned(const Eigen::Vector3d& r) {
    const Eigen::Quaterniond q(Exp(r));
    TransformRT T;
    // The components are stored as x, y, z, w, the order the quaternion gradients use as well.
    T.rotation = {float(q.x()), float(q.y()), float(q.z()), float(q.w())};
    // A translation other than zero shows that the linear gradient adds no moment to the
    // rotational part: the expected Lie gradient does not depend on it.
    T.translation = {1, 2, 3};
    return T;
}

TEST(RigidGradients, QuaternionAndLieAtTheIdentity) {
    const float quaternion[7] = {1, 2, 3, 1, 0, 0, 0};
    float lie[6] = {};
    Error error;
    diffsim::ConvertRigidGradientQuaternionToLie(TransformRT{}, quaternion, lie, error);
    // A small turn w about x changes the identity quaternion's x by w/2, so a gradient of 1 on x
    // becomes 0.5 in Lie form, and the way back doubles it.
    const float expected[6] = {1, 2, 3, 0.5f, 0, 0};
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(lie[i], expected[i]) << i;
    float back[7] = {};
    diffsim::ConvertRigidGradientLieToQuaternion(TransformRT{}, lie, back, error);
    for (int i = 0; i < 7; ++i) EXPECT_FLOAT_EQ(back[i], quaternion[i]) << i;
    // a scalar-part gradient alone does not turn the identity
    const float scalar[7] = {0, 0, 0, 0, 0, 0, 5};
    diffsim::ConvertRigidGradientQuaternionToLie(TransformRT{}, scalar, lie, error);
    for (int i = 3; i < 6; ++i) EXPECT_EQ(lie[i], 0.0f);
    EXPECT_TRUE(error.IsOK()) << error.message;
}

TEST(RigidGradients, TurnedFramesAgainstFiniteDifferences) {
    for (const Eigen::Vector3d& r : {Eigen::Vector3d(0.4, -0.3, 0.9), Eigen::Vector3d(-2.0, 1.0, 0.5)}) {
        const TransformRT T = Turned(r);
        // Taken back from the float transform, so the differences are formed at the very
        // quaternion the conversion is given.
        const Eigen::Vector4d q(T.rotation.x, T.rotation.y, T.rotation.z, T.rotation.w);
        // The last four entries start at zero and are filled by the loop below.
        float quaternion[7] = {0.5f, -1, 2};
        for (int k = 0; k < 4; ++k) {
            Eigen::Vector4d p = q, m = q;
            p[k] += 1e-6, m[k] -= 1e-6;
            quaternion[3 + k] = float((LossOfQuaternion(p) - LossOfQuaternion(m)) / 2e-6);
        }
        float lie[6];
        Error error;
        diffsim::ConvertRigidGradientQuaternionToLie(T, quaternion, lie, error);
        const Eigen::Vector3d g = LieGradient(Exp(r));
        for (int i = 0; i < 3; ++i) {
            EXPECT_FLOAT_EQ(lie[i], quaternion[i]);
            EXPECT_NEAR(lie[3 + i], g[i], 1e-4) << i;
        }
        // Lie -> quaternion -> Lie returns the Lie gradient
        float back[7], again[6];
        // Only the Lie form is compared after the round trip, since the part of a quaternion
        // gradient along q is lost on the way to Lie and cannot return.
        diffsim::ConvertRigidGradientLieToQuaternion(T, lie, back, error);
        diffsim::ConvertRigidGradientQuaternionToLie(T, back, again, error);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(again[i], lie[i], 1e-5) << i;
        // the rotation-vector form differentiates L(exp(theta) b) at theta = r
        float rv[6] = {1, 2, 3, float(g[0]), float(g[1]), float(g[2])};
        diffsim::ConvertRigidGradientLieToRotationVector(T, rv, error);
        const Eigen::Vector3d d = RotationVectorGradient(r);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(rv[3 + i], d[i], 1e-4) << i;
        EXPECT_TRUE(error.IsOK()) << error.message;
    }
}

TEST(RigidGradients, SizeRefusalsWriteNothing) {
    const float seven[7] = {}, six[6] = {};
    // The inputs are zeros and the outputs nines, so a conversion that ran in spite of a wrong
    // size would leave zeros behind.
    float out6[6] = {9, 9, 9, 9, 9, 9}, out7[7] = {9, 9, 9, 9, 9, 9, 9}, out5[5] = {9, 9, 9, 9, 9};
    struct Case {
        std::string name;
        std::function<void(Error&)> call;
        const char* message;
    };
    // A quaternion gradient has 7 entries and a Lie gradient 6; each two-buffer case has just one
    // size wrong, so its message can only be about that one.
    const Case cases[] = {
        {"quaternion in", [&](Error& e) { diffsim::ConvertRigidGradientQuaternionToLie({}, six, out6, e); },
         "Invalid input gradient size"},
        {"quaternion out", [&](Error& e) { diffsim::ConvertRigidGradientQuaternionToLie({}, seven, out7, e); },
         "Invalid output gradient size"},
        {"lie in", [&](Error& e) { diffsim::ConvertRigidGradientLieToQuaternion({}, seven, out7, e); },
         "Invalid input gradient size"},
        {"lie out", [&](Error& e) { diffsim::ConvertRigidGradientLieToQuaternion({}, six, out6, e); },
         "Invalid output gradient size"},
        {"rotation vector", [&](Error& e) { diffsim::ConvertRigidGradientLieToRotationVector({}, out5, e); },
         "Invalid gradient size"},
    };
    for (const Case& k : cases) {
        Error error;
        k.call(error);
        EXPECT_STREQ(error.message, k.message) << k.name;
    }
    // The cases share these buffers, so one look after the loop covers every call.
    for (float x : out6) EXPECT_EQ(x, 9.0f);
    for (float x : out7) EXPECT_EQ(x, 9.0f);
    for (float x : out5) EXPECT_EQ(x, 9.0f);
}

class ArticulatedGradients : public test::ArticulatedSceneFixture {};

TEST_F(ArticulatedGradients, SphericalQuarterTurnBothWays) {
    ArticulatedActorParams params;
    AddLink(params, ArticulatedJointType::Spherical, -1, {0, -1, 0});
    Actor* ball = Create(params);
    // The pose of a ball joint is a rotation vector, here a quarter turn about z.
    const float pose[3] = {0, 0, float(M_PI / 2)};
    float gradient[3] = {1, 0, 0};
    Error error;
    diffsim::ConvertArticulatedGradientLieToRotationVector(ball, pose, gradient, error);
    // At angle t = pi/2 both sin(t)/t and (1 - cos(t))/t are 2/pi = 0.6366. The transposed
    // derivative of exp takes (1, 0, 0) to 0.6366 x - 0.6366 (z cross x), that is (0.6366,
    // -0.6366, 0).
    EXPECT_NEAR(gradient[0], 0.6366f, 1e-4f);
    EXPECT_NEAR(gradient[1], -0.6366f, 1e-4f);
    EXPECT_NEAR(gradient[2], 0.0f, 1e-6f);
    diffsim::ConvertArticulatedGradientRotationVectorToLie(ball, pose, gradient, error);
    EXPECT_NEAR(gradient[0], 1.0f, 1e-5f);
    EXPECT_NEAR(gradient[1], 0.0f, 1e-5f);
    EXPECT_NEAR(gradient[2], 0.0f, 1e-6f);
    EXPECT_TRUE(error.IsOK()) << error.message;
}

// A free root, a hinge and a ball joint: the two rotation triples follow L(exp(theta) b) at their
// own rotation vectors, the linear and hinge entries stay, and the way back undoes the way there.
TEST_F(ArticulatedGradients, RotationTriplesAgainstFiniteDifferences) {
    ArticulatedActorParams params;
    AddLink(params, ArticulatedJointType::Free, -1, {0, 0, 0});
    AddLink(params, ArticulatedJointType::Revolute, 0, {1, 0, 0});
    AddLink(params, ArticulatedJointType::Spherical, 1, {0, -1, 0});
    Actor* tree = Create(params);
    // Six for the free root, one for the hinge and three for the ball joint; the rotation triples
    // therefore start at 3 and 7, and the hinge is entry 6.
    ASSERT_EQ(tree->GetNumDofs(), 10);
    const Eigen::Vector3d r1(0.4, -0.3, 0.9), r2(-2.0, 1.0, 0.5);
    const std::vector<float> pose = {
        5, 6, 7, float(r1[0]), float(r1[1]), float(r1[2]), 0.3f, float(r2[0]), float(r2[1]), float(r2[2])};
    const Eigen::Vector3d g1 = LieGradient(Exp(r1)), g2 = LieGradient(Exp(r2));
    std::vector<float> gradient = {
        1, 2, 3, float(g1[0]), float(g1[1]), float(g1[2]), 4, float(g2[0]), float(g2[1]), float(g2[2])};
    // Kept because the conversion overwrites its input, and both the untouched entries and the
    // round trip are compared with it.
    const std::vector<float> lie = gradient;
    Error error;
    diffsim::ConvertArticulatedGradientLieToRotationVector(tree, pose, gradient, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const Eigen::Vector3d d1 = RotationVectorGradient(r1), d2 = RotationVectorGradient(r2);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(gradient[size_t(i)], lie[size_t(i)]);
        EXPECT_NEAR(gradient[size_t(3 + i)], d1[i], 1e-4) << i;
        EXPECT_NEAR(gradient[size_t(7 + i)], d2[i], 1e-4) << i;
    }
    EXPECT_EQ(gradient[6], 4.0f);
    diffsim::ConvertArticulatedGradientRotationVectorToLie(tree, pose, gradient, error);
    // The allowance grows with the entry, since float rounding does: 1e-5 near zero, 5e-5 for the
    // hinge's 4.
    for (size_t i = 0; i < lie.size(); ++i) EXPECT_NEAR(gradient[i], lie[i], 1e-5f * (1 + std::abs(lie[i]))) << i;
    // a zero rotation leaves everything
    std::vector<float> still = lie;
    const std::vector<float> zero(10, 0.0f);
    diffsim::ConvertArticulatedGradientLieToRotationVector(tree, zero, still, error);
    // Exact equality: at angle zero the conversion is the identity, and a quotient such as
    // sin(t)/t taken at t = 0 would leave a NaN here.
    EXPECT_EQ(still, lie);
}

TEST_F(ArticulatedGradients, Refusals) {
    ArticulatedActorParams params;
    AddLink(params, ArticulatedJointType::Free, -1, {0, 0, 0});
    Actor* body = Create(params);
    RigidActorParams rigid;
    rigid.shape = Cube();
    Error made;
    Actor* cube = scene->CreateRigidActor(rigid, made);
    ASSERT_TRUE(made.IsOK()) << made.message;
    const std::vector<float> six(6, 0.1f), five(5, 0.1f);
    struct Case {
        const Actor* actor;
        std::vector<float> pose;
        size_t gradient;
        const char* message;
    };
    // The last case has both sizes wrong and expects the pose message, which fixes the order of
    // the checks.
    for (const Case& k : {Case{nullptr, six, 6, "Actor must not be null"},
                          Case{cube, six, 6, "Actor must be articulated"}, Case{body, five, 6, "Invalid pose size"},
                          Case{body, six, 5, "Invalid gradient size"}, Case{body, five, 5, "Invalid pose size"}}) {
        for (const bool toLie : {false, true}) {
            // The gradient is both input and output, so threes that survive show that a refusal
            // comes before any write.
            std::vector<float> gradient(k.gradient, 3.0f);
            Error error;
            if (toLie)
                diffsim::ConvertArticulatedGradientRotationVectorToLie(k.actor, k.pose, gradient, error);
            else
                diffsim::ConvertArticulatedGradientLieToRotationVector(k.actor, k.pose, gradient, error);
            EXPECT_STREQ(error.message, k.message);
            for (float x : gradient) EXPECT_EQ(x, 3.0f);
        }
    }
}

}  // namespace tavik_articulated_gradients_test
}  // namespace tavik
