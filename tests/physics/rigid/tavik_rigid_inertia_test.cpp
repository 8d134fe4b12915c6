// Rigid inertia and external-force kernels against closed forms and against finite differences
// of a double-precision evaluation of the same objectives (Eigen), with rotation increments
// applied on the left in world axes.
#include "rigid/tavik_rigid_inertia.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <Eigen/Geometry>

#include <cmath>
#include <random>
#include <vector>

namespace tavik_rigid_inertia_test {

using tavik::NdArray;
using tavik::Quaternion;
using tavik::RigidBodyVel;
using tavik::RigidGradTarget;
using tavik::RigidTensor;
using tavik::Simd;
using tavik::TransformRT;
using Mat3d = Eigen::Matrix3d;
using Vec3d = Eigen::Vector3d;
using Vec6d = Eigen::Matrix<double, 6, 1>;
using Mat6d = Eigen::Matrix<double, 6, 6>;

struct PoseD {
    Eigen::Quaterniond q;
    Vec3d t;
};

// The body and its stage in double: mass, second moment (or inertia) in actor axes, step size,
// current and stage-start poses, stage-start velocity (vcom, omega, symmetric part).
struct Body {
    double mass = 1.0;
    Mat3d inertia = Mat3d::Identity();
    double h = 0.1;
    PoseD pose;
    PoseD start;
    Vec3d vcom0 = Vec3d::Zero();
    Vec3d omega0 = Vec3d::Zero();
    Mat3d sym0 = Mat3d::Zero();
};

Mat3d Cross(const Vec3d& w) {
    Mat3d m;
    m << 0, -w.z(), w.y(), w.z(), 0, -w.x(), -w.y(), w.x(), 0;
    return m;
}

Vec3d Axial(const Mat3d& p) {
    return 0.5 * Vec3d(p(2, 1) - p(1, 2), p(0, 2) - p(2, 0), p(1, 0) - p(0, 1));
}

Mat3d V0(const Body& b) { return Cross(b.omega0) + b.sym0; }

// the merit objective with J_w = R0·J·R0^T
double MeritObjective(const Body& b) {
    const Mat3d r = b.pose.q.toRotationMatrix();
    const Mat3d r0 = b.start.q.toRotationMatrix();
    const Mat3d m = r * r0.transpose();
    const Mat3d a = (m - Mat3d::Identity()) / b.h;
    const Mat3d jw = r0 * b.inertia * r0.transpose();
    const Mat3d v0 = V0(b);
    const Vec3d dv = (b.pose.t - b.start.t) / b.h - b.vcom0;
    auto inner = [](const Mat3d& x, const Mat3d& y) { return (x * y.transpose()).trace(); };
    return 0.5 * b.mass * dv.squaredNorm() + 0.5 * inner(a * jw, a) - inner(a * jw, v0) - 0.5 * inner(v0 * jw, v0);
}

// which pose a finite difference moves
enum class Moved { Current, StageStart };

Body Perturbed(Body b, Moved which, int k, double eps) {
    PoseD& p = which == Moved::Current ? b.pose : b.start;
    if (k < 3) {
        p.t[k] += eps;
    } else {
        Vec3d axis = Vec3d::Zero();
        axis[k - 3] = 1.0;
        p.q = Eigen::Quaterniond(Eigen::AngleAxisd(eps, axis)) * p.q;
    }
    return b;
}

// central differences of f over the six coordinates of one pose
template <typename F>
Vec6d Gradient(const Body& b, Moved which, F f, double eps = 1e-6) {
    Vec6d g;
    for (int k = 0; k < 6; ++k) g[k] = (f(Perturbed(b, which, k, eps)) - f(Perturbed(b, which, k, -eps))) / (2 * eps);
    return g;
}

// column j: the derivative of g (a 6-vector function of the body) along coordinate j of a pose
template <typename G>
Mat6d Jacobian(const Body& b, Moved which, G g, double eps = 1e-4) {
    Mat6d d;
    for (int j = 0; j < 6; ++j) d.col(j) = (g(Perturbed(b, which, j, eps)) - g(Perturbed(b, which, j, -eps))) / (2 * eps);
    return d;
}

Vec6d MeritGradient(const Body& b) { return Gradient(b, Moved::Current, MeritObjective); }

Quaternion ToQuaternion(const Eigen::Quaterniond& q) {
    return {static_cast<float>(q.x()), static_cast<float>(q.y()), static_cast<float>(q.z()), static_cast<float>(q.w())};
}

TransformRT ToTransform(const PoseD& p) {
    return {ToQuaternion(p.q), {static_cast<float>(p.t.x()), static_cast<float>(p.t.y()), static_cast<float>(p.t.z())}};
}

RigidTensor ToTensor(const Mat3d& m) {
    RigidTensor t;
    for (int j = 0; j < 3; ++j)
        t[j] = Simd<float, 4>::Set(static_cast<float>(m(0, j)), static_cast<float>(m(1, j)), static_cast<float>(m(2, j)), 0.0f);
    return t;
}

RigidBodyVel ToVel(const Body& b) {
    RigidBodyVel v;
    v.vcom = Simd<float, 4>::Set(static_cast<float>(b.vcom0.x()), static_cast<float>(b.vcom0.y()),
                                 static_cast<float>(b.vcom0.z()), 0.0f);
    v.omega = Simd<float, 4>::Set(static_cast<float>(b.omega0.x()), static_cast<float>(b.omega0.y()),
                                  static_cast<float>(b.omega0.z()), 0.0f);
    const Mat3d& s = b.sym0;
    v.vsym[0] = Simd<float, 4>::Set(static_cast<float>(s(0, 0)), static_cast<float>(s(1, 1)), static_cast<float>(s(2, 2)), 0.0f);
    v.vsym[1] = Simd<float, 4>::Set(static_cast<float>(s(0, 1)), static_cast<float>(s(0, 2)), static_cast<float>(s(1, 2)), 0.0f);
    return v;
}

// the kernel's outputs widened, from zeroed outputs
struct Outputs {
    double objective = 0;
    Vec6d residual = Vec6d::Zero();
    Mat6d hessian = Mat6d::Zero();
};

template <typename Kernel>
Outputs Run(Kernel kernel) {
    double objective = 0;
    NdArray<float, 6> residual{};
    NdArray<float, 6, 6> hessian{};
    kernel(&objective, &residual, &hessian);
    Outputs out;
    out.objective = objective;
    for (int i = 0; i < 6; ++i) {
        out.residual[i] = residual[i];
        for (int j = 0; j < 6; ++j) out.hessian(i, j) = hessian[i][j];
    }
    return out;
}

template <RigidGradTarget Target>
Outputs RunMerit(const Body& b, bool tensor) {
    return Run([&](double* o, NdArray<float, 6>* r, NdArray<float, 6, 6>* hs) {
        const RigidBodyVel vel = ToVel(b);
        const float m = static_cast<float>(b.mass);
        const float h = static_cast<float>(b.h);
        if (tensor)
            tavik::AddRigidBodyInertiaFromMerit<Target>(m, ToTensor(b.inertia), h, ToTransform(b.pose),
                                                        ToTransform(b.start), vel, o, r, hs);
        else
            tavik::AddRigidBodyInertiaFromMerit<Target>(m, static_cast<float>(b.inertia(0, 0)), h,
                                                        ToTransform(b.pose), ToTransform(b.start), vel, o, r, hs);
    });
}

Outputs RunNewtonEuler(const Body& b, bool tensor) {
    return Run([&](double* o, NdArray<float, 6>* r, NdArray<float, 6, 6>* hs) {
        const RigidBodyVel vel = ToVel(b);
        const float m = static_cast<float>(b.mass);
        const float h = static_cast<float>(b.h);
        if (tensor)
            tavik::AddRigidBodyInertiaNewtonEuler(m, ToTensor(b.inertia), h, ToTransform(b.pose), ToTransform(b.start),
                                                  vel, o, r, hs);
        else
            tavik::AddRigidBodyInertiaNewtonEuler(m, static_cast<float>(b.inertia(0, 0)), h, ToTransform(b.pose),
                                                  ToTransform(b.start), vel, o, r, hs);
    });
}

// max |a - b| relative to the larger of the two magnitudes (at least 1)
template <typename A, typename B>
double RelError(const A& a, const B& b) {
    const double scale = std::max({1.0, a.cwiseAbs().maxCoeff(), b.cwiseAbs().maxCoeff()});
    return (a - b).cwiseAbs().maxCoeff() / scale;
}

Mat3d RandomSpd(std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Mat3d a;
    for (int i = 0; i < 9; ++i) a.data()[i] = u(rng);
    return a * a.transpose() + Mat3d::Identity();
}

// random bodies moving by small amounts over one stage, with non-zero stage-start velocity
// (zeroed when `still` is set)
Body RandomBody(std::mt19937& rng, bool isotropic, bool still) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Body b;
    b.mass = 1.5 + u(rng);
    b.h = 0.05;
    b.inertia = isotropic ? Mat3d::Identity() * (0.7 + 0.3 * u(rng)) : RandomSpd(rng);
    b.start.q = Eigen::Quaterniond(u(rng), u(rng), u(rng), u(rng)).normalized();
    b.start.t = Vec3d(u(rng), u(rng), u(rng));
    const Vec3d turn = 0.04 * Vec3d(u(rng), u(rng), u(rng));
    b.pose.q = Eigen::Quaterniond(Eigen::AngleAxisd(turn.norm(), turn.normalized())) * b.start.q;
    b.pose.t = b.start.t + 0.02 * Vec3d(u(rng), u(rng), u(rng));
    if (!still) {
        b.vcom0 = 0.3 * Vec3d(u(rng), u(rng), u(rng));
        b.omega0 = 0.5 * Vec3d(u(rng), u(rng), u(rng));
        const Vec3d d(u(rng), u(rng), u(rng));
        const Vec3d o(u(rng), u(rng), u(rng));
        b.sym0 << d.x(), o.x(), o.y(), o.x(), d.y(), o.z(), o.y(), o.z(), d.z();
        b.sym0 *= 0.05;
    }
    return b;
}

TEST(RigidInertiaKernels, NewtonEulerScalarTranslationClosedForm) {
    Body b;
    b.mass = 2.0;
    b.h = 0.1;
    b.inertia = Mat3d::Identity() * 0.3;
    b.start.q = b.pose.q = Eigen::Quaterniond::Identity();
    b.start.t = Vec3d::Zero();
    b.pose.t = Vec3d(0.1, 0, 0);
    const Outputs out = RunNewtonEuler(b, false);
    EXPECT_NEAR(out.objective, 1.0, 1e-6);
    Vec6d residual;
    residual << 20, 0, 0, 0, 0, 0;
    EXPECT_LT(RelError(out.residual, residual), 1e-6);
    Vec6d diagonal;
    diagonal << 200, 200, 200, 30, 30, 30;
    EXPECT_LT(RelError(out.hessian, Mat6d(diagonal.asDiagonal())), 1e-6);

    // the merit form gives the same linear terms and twice the rotational Hessian
    const Outputs merit = RunMerit<RigidGradTarget::CurrentPose>(b, false);
    EXPECT_NEAR(merit.objective, 1.0, 1e-6);
    EXPECT_LT(RelError(merit.residual, residual), 1e-6);
    diagonal << 200, 200, 200, 60, 60, 60;
    EXPECT_LT(RelError(merit.hessian, Mat6d(diagonal.asDiagonal())), 1e-6);
}

// The rotational residual of the Newton-Euler form in double: the change of the world angular
// momentum over the stage, over h.
Vec3d NewtonEulerAngular(const Body& b) {
    const Mat3d r = b.pose.q.toRotationMatrix();
    const Mat3d r0 = b.start.q.toRotationMatrix();
    const Vec3d w = Axial(r * r0.transpose()) / b.h;
    return (r * b.inertia * r.transpose() * w - r0 * b.inertia * r0.transpose() * b.omega0) / b.h;
}

// The Hessian's scaling along the stage's turn: the square root of cos θ along its axis, 1 across.
Mat3d AlongTurnRoot(const Body& b) {
    const Eigen::AngleAxisd turn(b.pose.q.toRotationMatrix() * b.start.q.toRotationMatrix().transpose());
    return Mat3d::Identity() + (std::sqrt(std::cos(turn.angle())) - 1) * turn.axis() * turn.axis().transpose();
}

// The rotational residual is the change of the world angular momentum over the stage, so a free
// body keeps it; the merit part is the current tensor's.
TEST(RigidInertiaKernels, NewtonEulerTensorResidualIsTheMomentumChange) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 8; ++trial) {
        const Body b = RandomBody(rng, false, false);
        const Mat3d r = b.pose.q.toRotationMatrix();
        const Mat3d m = r * b.start.q.toRotationMatrix().transpose();
        const Vec3d w = Axial(m) / b.h;
        const Vec3d dv = (b.pose.t - b.start.t) / b.h - b.vcom0;
        const Vec3d dw = w - b.omega0;
        const Mat3d iw = r * b.inertia * r.transpose();
        const Mat3d r0 = b.start.q.toRotationMatrix();
        const Mat3d iw0 = r0 * b.inertia * r0.transpose();
        Vec6d residual;
        residual << b.mass / b.h * dv, (iw * w - iw0 * b.omega0) / b.h;
        Mat6d hessian = Mat6d::Zero();
        hessian.topLeftCorner<3, 3>() = Mat3d::Identity() * b.mass / (b.h * b.h);
        const Mat3d root = AlongTurnRoot(b);
        hessian.bottomRightCorner<3, 3>() = root * iw * root / (b.h * b.h);
        const double objective = 0.5 * b.mass * dv.squaredNorm() + 0.5 * dw.dot(iw * dw);

        const Outputs out = RunNewtonEuler(b, true);
        EXPECT_NEAR(out.objective, objective, 1e-4 * std::max(1.0, std::abs(objective))) << trial;
        EXPECT_LT(RelError(out.residual, residual), 1e-4) << trial;
        EXPECT_LT(RelError(out.hessian, hessian), 1e-5) << trial;
    }
}

// Along a turn about a principal axis the angular velocity ax(M) / h grows as sin θ / h, and the
// Hessian follows it (I cos θ / h^2), so Newton's step along a spin is the residual's own: a
// constant I / h^2 overshot each iterate by 1 - cos θ of its error, and a box spinning at
// 0.57 rad a stage took 6 iterations. Across the axis it keeps the tensor's own entries.
TEST(RigidInertiaKernels, NewtonEulerHessianAlongAPrincipalSpinIsTheResidualsDerivative) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (const double turn : {0.05, 0.3, 1.0, 1.4}) {
        for (int axis = 0; axis < 3; ++axis) {
            Body b;
            b.mass = 1;
            b.h = 0.01;
            b.inertia = Vec3d(0.0208, 0.0167, 0.0108).asDiagonal();
            b.start.q = Eigen::Quaterniond(u(rng), u(rng), u(rng), u(rng)).normalized();
            b.start.t = b.pose.t = Vec3d::Zero();
            const Vec3d spin = b.start.q.toRotationMatrix().col(axis);
            b.pose.q = Eigen::Quaterniond(Eigen::AngleAxisd(turn, spin)) * b.start.q;
            b.omega0 = 0.9 * std::sin(turn) / b.h * spin;
            const Outputs out = RunNewtonEuler(b, true);
            const Mat3d block = out.hessian.bottomRightCorner<3, 3>();
            // the residual's derivative along the spin, by central differences in double
            Body ahead = b, behind = b;
            ahead.pose.q = Eigen::Quaterniond(Eigen::AngleAxisd(1e-5, spin)) * b.pose.q;
            behind.pose.q = Eigen::Quaterniond(Eigen::AngleAxisd(-1e-5, spin)) * b.pose.q;
            const double along = spin.dot(NewtonEulerAngular(ahead) - NewtonEulerAngular(behind)) / 2e-5;
            const double closedForm = b.inertia(axis, axis) * std::cos(turn) / (b.h * b.h);
            EXPECT_NEAR(along, closedForm, 1e-5 * closedForm) << turn << " " << axis;
            EXPECT_NEAR(spin.dot(block * spin), closedForm, 1e-4 * closedForm) << turn << " " << axis;
            const Mat3d across = Mat3d::Identity() - spin * spin.transpose();
            const Mat3d iw = b.pose.q.toRotationMatrix() * b.inertia * b.pose.q.toRotationMatrix().transpose();
            EXPECT_LT((across * (block - iw / (b.h * b.h)) * across).norm(), 1e-5 * block.norm()) << turn << " " << axis;
            EXPECT_LT((across * block * spin).norm(), 1e-4 * block.norm()) << turn << " " << axis;
        }
    }
}

// The merit residual is the gradient of the merit objective and its Hessian the symmetric part of
// the residual's derivative, for isotropic and full second moments, at rest and moving.
TEST(RigidInertiaKernels, MeritResidualAndHessianMatchFiniteDifferences) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 16; ++trial) {
        const bool tensor = trial % 2 == 1;
        const Body b = RandomBody(rng, !tensor, trial % 4 < 2);
        const Outputs out = RunMerit<RigidGradTarget::CurrentPose>(b, tensor);
        EXPECT_NEAR(out.objective, MeritObjective(b), 2e-4 * std::max(1.0, std::abs(MeritObjective(b)))) << trial;
        EXPECT_LT(RelError(out.residual, MeritGradient(b)), 2e-4) << trial;
        const Mat6d d = Jacobian(b, Moved::Current, MeritGradient);
        EXPECT_LT(RelError(out.hessian, Mat6d(0.5 * (d + d.transpose()))), 2e-3) << trial;
    }
}

TEST(RigidInertiaKernels, MeritAtStageStartPoseWithVelocity) {
    std::mt19937 rng(3);
    Body b = RandomBody(rng, false, false);
    b.pose = b.start;
    b.vcom0 = Vec3d::Zero();
    const Mat3d r0 = b.start.q.toRotationMatrix();
    const Mat3d jw = r0 * b.inertia * r0.transpose();
    const Mat3d v0 = V0(b);
    const Outputs out = RunMerit<RigidGradTarget::CurrentPose>(b, true);
    const double objective = -0.5 * (v0 * jw * v0.transpose()).trace();
    EXPECT_LT(objective, 0.0);
    EXPECT_NEAR(out.objective, objective, 1e-5 * std::abs(objective));
    EXPECT_LT(RelError(Vec3d(out.residual.tail<3>()), Vec3d(-2.0 / b.h * Axial(v0 * jw))), 1e-5);
}

// The two backward targets: at rest they are the derivatives with respect to the stage-start pose
// (the rotational block of the residual of the current-pose target along stage-start rotations);
// at any velocity their rotational parts add up to the closed forms.
TEST(RigidInertiaKernels, MeritBackwardTargets) {
    std::mt19937 rng(5);
    for (int trial = 0; trial < 12; ++trial) {
        const bool tensor = trial % 2 == 1;
        const bool still = trial < 6;
        const Body b = RandomBody(rng, !tensor, still);
        const Outputs pose = RunMerit<RigidGradTarget::StageStartPose>(b, tensor);
        const Outputs vel = RunMerit<RigidGradTarget::StageStartVelocity>(b, tensor);
        EXPECT_NEAR(pose.objective, MeritObjective(b), 2e-4 * std::max(1.0, std::abs(MeritObjective(b)))) << trial;

        const Vec3d dv = (b.pose.t - b.start.t) / b.h - b.vcom0;
        for (const Outputs* out : {&pose, &vel}) {
            EXPECT_LT(RelError(Vec3d(out->residual.head<3>()), Vec3d(-b.mass / b.h * dv)), 1e-4) << trial;
            EXPECT_LT(RelError(Mat3d(out->hessian.topLeftCorner<3, 3>()),
                               Mat3d(-b.mass / (b.h * b.h) * Mat3d::Identity())), 1e-6)
                << trial;
        }

        const Mat3d r0 = b.start.q.toRotationMatrix();
        const Mat3d m = b.pose.q.toRotationMatrix() * r0.transpose();
        const Mat3d a = (m - Mat3d::Identity()) / b.h;
        const Mat3d jw = r0 * b.inertia * r0.transpose();
        const Mat3d jm = jw * m.transpose();
        const Mat3d g = jm.trace() * Mat3d::Identity() - jm;
        EXPECT_LT(RelError(Vec3d(pose.residual.tail<3>() + vel.residual.tail<3>()), Vec3d(-4.0 / b.h * Axial(a * jw))), 2e-4)
            << trial;
        EXPECT_LT(RelError(Mat3d(pose.hessian.bottomRightCorner<3, 3>() + vel.hessian.bottomRightCorner<3, 3>()),
                           Mat3d(-2.0 / (b.h * b.h) * g)),
                  1e-4)
            << trial;

        if (still) {
            EXPECT_LT(RelError(pose.residual, vel.residual), 1e-5) << trial;
            EXPECT_LT(RelError(pose.hessian, vel.hessian), 1e-5) << trial;
            const Vec6d g0 = Gradient(b, Moved::StageStart, MeritObjective);
            EXPECT_LT(RelError(Vec3d(pose.residual.tail<3>()), Vec3d(g0.tail<3>())), 2e-4) << trial;
            const Mat6d d = Jacobian(b, Moved::StageStart, MeritGradient);
            EXPECT_LT(RelError(Mat3d(pose.hessian.bottomRightCorner<3, 3>()), Mat3d(d.bottomRightCorner<3, 3>())), 2e-3)
                << trial;
        }
    }
}

TEST(RigidInertiaKernels, NullOutputsAndPartialOutputs) {
    std::mt19937 rng(9);
    const Body b = RandomBody(rng, false, false);
    const TransformRT pose = ToTransform(b.pose);
    const TransformRT start = ToTransform(b.start);
    const RigidBodyVel vel = ToVel(b);
    tavik::AddRigidBodyInertiaFromMerit<RigidGradTarget::CurrentPose>(1.0f, ToTensor(b.inertia), 0.05f, pose, start,
                                                                      vel, nullptr, nullptr, nullptr);
    // each output alone gets the same value as with all three
    const Outputs all = RunMerit<RigidGradTarget::CurrentPose>(b, true);
    NdArray<float, 6, 6> hessian{};
    tavik::AddRigidBodyInertiaFromMerit<RigidGradTarget::CurrentPose>(
        static_cast<float>(b.mass), ToTensor(b.inertia), static_cast<float>(b.h), pose, start, vel, nullptr, nullptr,
        &hessian);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) EXPECT_EQ(hessian[i][j], static_cast<float>(all.hessian(i, j)));
}

TEST(RigidInertiaKernels, ExternalForces) {
    struct Case {
        std::vector<int> indices;
        std::vector<float> values;
        Vec6d load;
    };
    Vec6d last;
    last << 2, 0, 0, 0, 0, 0;
    Vec6d mixed;
    mixed << 0, -1, 0, 0, 0.5, 0;
    const std::vector<Case> cases = {
        {{0, 0}, {1, 2}, last},
        {{6, -1, 1, 4}, {9, 9, -1, 0.5f}, mixed},
        {{}, {}, Vec6d::Zero()},
    };
    std::mt19937 rng(13);
    for (const Case& c : cases) {
        const Body b = RandomBody(rng, true, true);
        // the objective's gradient at the stage-start rotation is minus the load
        Body still = b;
        still.pose.q = b.start.q;
        auto objective = [&](const Body& body) {
            double o = 0;
            tavik::AddRigidBodyExternalForces(ToTransform(body.pose), ToTransform(body.start),
                                              tavik::Span<const int>(c.indices.data(), c.indices.size()),
                                              tavik::Span<const float>(c.values.data(), c.values.size()), &o, nullptr);
            return o;
        };
        NdArray<float, 6> residual{};
        tavik::AddRigidBodyExternalForces(ToTransform(b.pose), ToTransform(b.start),
                                          tavik::Span<const int>(c.indices.data(), c.indices.size()),
                                          tavik::Span<const float>(c.values.data(), c.values.size()), nullptr, &residual);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(residual[i], static_cast<float>(-c.load[i]));
        const Mat3d m = b.pose.q.toRotationMatrix() * b.start.q.toRotationMatrix().transpose();
        const double work = c.load.head<3>().dot(b.pose.t) + c.load.tail<3>().dot(Axial(m));
        EXPECT_NEAR(objective(b), -work, 1e-5);
        EXPECT_LT(RelError(Gradient(still, Moved::Current, objective, 1e-3), Vec6d(-c.load)), 1e-3);
    }
}

}  // namespace tavik_rigid_inertia_test
