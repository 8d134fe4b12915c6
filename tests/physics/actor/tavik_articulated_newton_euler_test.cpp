// The Newton-Euler terms of articulated bodies against closed forms: the free cube and box, the
// hung pendulum and the planar double pendulum, whose mass matrix, Coriolis term and gravity force
// are textbook expressions; then the refusals and the object's life in its context.
#include "physics/articulated/articulated_scenes.h"

#include <world/tavik_common_components.h>
#include <scene/tavik_context.h>
#include <world/tavik_island.h>
#include <world/tavik_scene_ids.h>
#include <world/tavik_simulation.h>
#include <shape/tavik_shape.h>
#include <step/tavik_solve.h>
#include <step/tavik_step.h>

#include <tavik/actor.h>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tavik {
namespace tavik_articulated_newton_euler_test {

using experimental::NewtonEulerTerms;

struct Terms {
    std::vector<float> M, c, J, f;
};

class NewtonEuler : public test::ArticulatedSceneFixture {
protected:
    ShapeHandle Box(NdArray<float, 3> half) {
        return test::Register(*static_cast<ContextImpl*>(context), test::MeshShape(*test::BoxSurface(half)));
    }

    NewtonEulerTerms* Make(Actor* actor) {
        Error error;
        NewtonEulerTerms* terms = experimental::CreateNewtonEulerTerms(actor, context, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        EXPECT_NE(terms, nullptr);
        return terms;
    }

    Terms Run(NewtonEulerTerms* terms, int n, int links, const std::vector<float>& q, const std::vector<float>& v,
              float dt = 0.01f) {
        Terms out{std::vector<float>(size_t(n * n)), std::vector<float>(size_t(n)),
                  std::vector<float>(size_t(6 * links * n)), std::vector<float>(size_t(n))};
        Error error;
        terms->Compute(dt, q, v, out.M, out.c, out.J, out.f, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return out;
    }

    // A chain of unit cubes on revolute joints about z: link i's centre 1 m along x from its
    // joint, joint i + 1 2 m along x from joint i (m = 1000, I_zz = 1000/6).
    Actor* DoublePendulum() {
        ArticulatedActorParams params;
        for (int i = 0; i < 2; ++i) {
            AddLink(params, ArticulatedJointType::Revolute, i - 1, {1, 0, 0});
            if (i > 0) params.joints.back().parentLinkFromJoint.translation = {1, 0, 0};
        }
        return Create(params);
    }
};

TEST_F(NewtonEuler, FreeCubeAtRest) {
    ArticulatedActorParams params;
    AddLink(params, ArticulatedJointType::Free, -1, {0, 0, 0});
    Actor* cube = Create(params);
    NewtonEulerTerms* terms = Make(cube);
    const Terms t = Run(terms, 6, 1, std::vector<float>(6, 0.0f), std::vector<float>(6, 0.0f));
    const float diagonal[6] = {1000, 1000, 1000, 1000.0f / 6, 1000.0f / 6, 1000.0f / 6};
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) {
            if (r == c)
                EXPECT_NEAR(t.M[size_t(6 * r + c)], diagonal[r], 0.005f * diagonal[r]) << r;
            else
                EXPECT_NEAR(t.M[size_t(6 * r + c)], 0.0f, 1e-3f) << r << ", " << c;
            EXPECT_NEAR(t.J[size_t(6 * r + c)], r == c ? 1.0f : 0.0f, 1e-6f) << r << ", " << c;
        }
    const float force[6] = {0, -9800, 0, 0, 0, 0};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(t.c[size_t(i)], 0.0f) << i;
        EXPECT_NEAR(t.f[size_t(i)], force[i], 0.05f) << i;
    }
}

TEST_F(NewtonEuler, TurningBoxHasOnlyTheGyroscopicTerm) {
    ArticulatedActorParams params;
    AddLink(params, ArticulatedJointType::Free, -1, {0, 0, 0});
    params.links[0].shape = Box({0.5f, 0.25f, 0.125f});
    params.links[0].density = 1000.0f;
    NewtonEulerTerms* terms = Make(Create(params));
    // m = 125; I = m/12 (0.3125, 1.0625, 1.25); w x I w = (0, 0, (I_yy - I_xx) w_x w_y)
    const Terms t = Run(terms, 6, 1, std::vector<float>(6, 0.0f), {0, 0, 0, 1, 2, 0});
    const float expected[6] = {0, 0, 0, 0, 0, 15.625f};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(t.c[size_t(i)], expected[i], 2e-3f) << i;
    // the linear velocity of the centre of mass carries no force of its own
    const Terms sliding = Run(terms, 6, 1, std::vector<float>(6, 0.0f), {3, -1, 2, 1, 2, 0});
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(sliding.c[size_t(i)], expected[i], 2e-3f) << i;
    // turned by 90 degrees about z the box's axes swap: (I_xx - I_yy) w_x w_y
    const float quarter = float(M_PI / 2);
    const Terms turned = Run(terms, 6, 1, {0, 0, 0, 0, 0, quarter}, {0, 0, 0, 1, 2, 0});
    EXPECT_NEAR(turned.c[5], -15.625f, 2e-3f);
    EXPECT_NEAR(turned.M[size_t(6 * 3 + 3)], 125.0f * 1.0625f / 12, 0.005f * 11.07f);
}

TEST_F(NewtonEuler, HungPendulumIgnoresJointDamping) {
    ArticulatedActorParams params;
    AddLink(params, ArticulatedJointType::Revolute, -1, {0, -1, 0});
    params.joints[0].friction.viscous = 1e4f;
    NewtonEulerTerms* terms = Make(Create(params));
    for (const float rate : {0.0f, 3.0f}) {
        const Terms t = Run(terms, 1, 1, {float(M_PI / 2)}, {rate});
        EXPECT_NEAR(t.M[0], 1000.0f + 1000.0f / 6, 0.005f * 1166.67f);
        EXPECT_NEAR(t.f[0], -9800.0f, 0.5f);
        // the centripetal acceleration is normal to the swing: no generalized force
        EXPECT_NEAR(t.c[0], 0.0f, 0.5f) << rate;
    }
}

TEST_F(NewtonEuler, JointInertiaAddsToTheMassMatrix) {
    ArticulatedActorParams params;
    AddLink(params, ArticulatedJointType::Revolute, -1, {0, -1, 0});
    params.joints[0].inertia = 50.0f;
    NewtonEulerTerms* terms = Make(Create(params));
    const Terms t = Run(terms, 1, 1, {0.3f}, {1.0f});
    EXPECT_NEAR(t.M[0], 1166.67f + 50.0f, 0.5f);
}

TEST_F(NewtonEuler, DoublePendulumAgainstTheClosedForm) {
    NewtonEulerTerms* terms = Make(DoublePendulum());
    const double m = 1000, I = 1000.0 / 6, a = 1, l = 2, g = 9.8;
    struct Case {
        double q1, q2, v1, v2;
    };
    for (const Case& k :
         {Case{0, 0, 0, 0}, Case{0.3, 0.9, 1.5, -2.0}, Case{-1.2, 2.4, -0.7, 3.1}, Case{2.0, -0.5, 2.5, 0.4}}) {
        const Terms t = Run(terms, 2, 2, {float(k.q1), float(k.q2)}, {float(k.v1), float(k.v2)});
        const double c2 = std::cos(k.q2), s2 = std::sin(k.q2);
        const double M11 = 2 * I + m * (a * a + l * l + a * a + 2 * l * a * c2);
        const double M12 = I + m * (a * a + l * a * c2), M22 = I + m * a * a;
        const double h = -m * l * a * s2;
        const double C1 = h * (2 * k.v1 * k.v2 + k.v2 * k.v2), C2 = -h * k.v1 * k.v1;
        const double F1 = -g * m * (a * std::cos(k.q1) + l * std::cos(k.q1) + a * std::cos(k.q1 + k.q2));
        const double F2 = -g * m * a * std::cos(k.q1 + k.q2);
        const double scaleM = M11,
                     scaleC = m * l * a * (std::abs(k.v1) + std::abs(k.v2)) * (std::abs(k.v1) + std::abs(k.v2));
        EXPECT_NEAR(t.M[0], M11, 1e-4 * scaleM) << k.q1 << ", " << k.q2;
        EXPECT_NEAR(t.M[1], M12, 1e-4 * scaleM);
        EXPECT_NEAR(t.M[2], M12, 1e-4 * scaleM);
        EXPECT_NEAR(t.M[3], M22, 1e-4 * scaleM);
        EXPECT_NEAR(t.c[0], C1, 1e-4 * scaleC + 1e-2) << k.q1 << ", " << k.q2;
        EXPECT_NEAR(t.c[1], C2, 1e-4 * scaleC + 1e-2);
        EXPECT_NEAR(t.f[0], F1, 1e-5 * 4 * m * g);
        EXPECT_NEAR(t.f[1], F2, 1e-5 * 4 * m * g);
    }
}

// c = dM/dt q' - 1/2 d(q'^T M q')/dq for any Lagrangian system: central differences of the
// computed mass matrix (double) check the Coriolis term of a free root with two hinges under it.
TEST_F(NewtonEuler, CoriolisIsTheVelocityProductOfTheMassMatrix) {
    ArticulatedActorParams params;
    AddLink(params, ArticulatedJointType::Prismatic, -1, {0, 0, 0}, true, {1, 0, 0});
    AddLink(params, ArticulatedJointType::Revolute, 0, {1, 0, 0}, true, {0, 0, 1});
    AddLink(params, ArticulatedJointType::Revolute, 1, {0, 1, 0}, true, {1, 0, 0});
    params.joints[2].parentLinkFromJoint.translation = {1, 0, 0};
    NewtonEulerTerms* terms = Make(Create(params));
    const int n = 3;
    const std::vector<float> q = {0.2f, 0.7f, -0.4f}, v = {0.5f, -1.3f, 2.1f};
    const Terms t = Run(terms, n, 3, q, v);
    const double eps = 1e-2;
    std::vector<double> expected(size_t(n), 0.0);
    // dM/dt q' = sum_k dM/dq_k v_k q', less the energy gradient 1/2 q'^T dM/dq_i q'
    for (int k = 0; k < n; ++k) {
        std::vector<float> plus = q, minus = q;
        plus[size_t(k)] += float(eps);
        minus[size_t(k)] -= float(eps);
        const Terms tp = Run(terms, n, 3, plus, v), tm = Run(terms, n, 3, minus, v);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                const double dM = (double(tp.M[size_t(i * n + j)]) - tm.M[size_t(i * n + j)]) / (2 * eps);
                expected[size_t(i)] += dM * v[size_t(k)] * v[size_t(j)];
                expected[size_t(k)] -= 0.5 * v[size_t(i)] * dM * v[size_t(j)];
            }
    }
    double scale = 0;
    for (double e : expected) scale = std::max(scale, std::abs(e));
    ASSERT_GT(scale, 100.0);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(t.c[size_t(i)], expected[size_t(i)], 2e-3 * scale) << i;
}

// A body turning about a fixed point obeys I_O alpha + w x I_O w = torque, I_O the inertia about
// the pivot: a cube hung 1 m below a spherical joint, turned and spinning.
TEST_F(NewtonEuler, SphericalPendulumIsARigidBodyAboutItsPivot) {
    ArticulatedActorParams params;
    AddLink(params, ArticulatedJointType::Spherical, -1, {0, -1, 0});
    NewtonEulerTerms* terms = Make(Create(params));
    const Eigen::Vector3d rv(0.3, -0.2, 0.5), w(1.0, -2.0, 0.5);
    const Terms t =
        Run(terms, 3, 1, {float(rv[0]), float(rv[1]), float(rv[2])}, {float(w[0]), float(w[1]), float(w[2])});
    const Eigen::Matrix3d R = Eigen::AngleAxisd(rv.norm(), rv.normalized()).toRotationMatrix();
    const Eigen::Vector3d r = R * Eigen::Vector3d(0, -1, 0);
    const double m = 1000;
    const Eigen::Matrix3d IO =
        (m / 6) * Eigen::Matrix3d::Identity() + m * (r.squaredNorm() * Eigen::Matrix3d::Identity() - r * r.transpose());
    const Eigen::Vector3d c = w.cross(IO * w);
    const Eigen::Vector3d f = r.cross(Eigen::Vector3d(0, -9.8 * m, 0));
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(t.M[size_t(3 * i + j)], IO(i, j), 1e-4 * IO.norm()) << i << ", " << j;
        EXPECT_NEAR(t.c[size_t(i)], c[i], 1e-4 * IO.norm() * w.squaredNorm()) << i;
        EXPECT_NEAR(t.f[size_t(i)], f[i], 1e-5 * m * 9.8) << i;
    }
}

// A free root with its centre off the joint, a hinge and a ball joint below it: c = sum over links
// of J^T (m a, I alpha) for unit cubes (isotropic, no gyroscopic term), the links' accelerations
// at zero joint acceleration taken in double by central differences of J v along q(t) = exp(t v) q.
TEST_F(NewtonEuler, FreeRootTreeAgainstDifferencedLinkVelocities) {
    const Eigen::VectorXd q0 = (Eigen::VectorXd(10) << 0.1, 0.2, -0.3, 0.2, -0.1, 0.3, 0.5, 0.1, 0.4, -0.2).finished();
    const Eigen::VectorXd v0 = (Eigen::VectorXd(10) << 0.4, -0.3, 0.2, 1.1, -0.7, 0.5, 1.9, -1.2, 0.8, 1.4).finished();
    for (const int L : {1, 2, 3}) {
        SCOPED_TRACE(L);
        ArticulatedActorParams params;
        AddLink(params, ArticulatedJointType::Free, -1, {0.5f, 0, 0});
        if (L > 1) AddLink(params, ArticulatedJointType::Revolute, 0, {1, 0, 0}, true, {0, 0.6f, 0.8f});
        if (L > 2) {
            AddLink(params, ArticulatedJointType::Spherical, 1, {0, -1, 0});
            params.joints[2].parentLinkFromJoint.translation = {0.5f, 0, 0};
        }
        NewtonEulerTerms* terms = Make(Create(params));
        const int n = L == 1 ? 6 : L == 2 ? 7 : 10;
        const Eigen::VectorXd q = q0.head(n), v = v0.head(n);
        const auto toFloat = [](const Eigen::VectorXd& x) { return std::vector<float>(x.data(), x.data() + x.size()); };
        // q advanced by t v: linear and hinge entries added, rotation vectors composed on the left
        const auto advance = [&](double t) {
            Eigen::VectorXd out = q + t * v;
            for (const int o : {3, 7}) {
                if (o + 3 > n) continue;
                const Eigen::Vector3d r = q.segment<3>(o), w = t * v.segment<3>(o);
                const Eigen::Matrix3d R = Eigen::AngleAxisd(w.norm(), w.normalized()).toRotationMatrix() *
                                          Eigen::AngleAxisd(r.norm(), r.normalized()).toRotationMatrix();
                const Eigen::AngleAxisd turned(R);
                out.segment<3>(o) = turned.angle() * turned.axis();
            }
            return out;
        };
        const auto jacobian = [&](const Eigen::VectorXd& at) {
            const Terms t = Run(terms, n, L, toFloat(at), toFloat(v));
            Eigen::MatrixXd J(6 * L, n);
            for (int r = 0; r < 6 * L; ++r)
                for (int c = 0; c < n; ++c) J(r, c) = t.J[size_t(r * n + c)];
            return J;
        };
        const auto rate = [&](double eps) {
            return Eigen::VectorXd(((jacobian(advance(eps)) - jacobian(advance(-eps))) * v) / (2 * eps));
        };
        const Eigen::VectorXd a = (4 * rate(0.01) - rate(0.02)) / 3;
        const Terms t = Run(terms, n, L, toFloat(q), toFloat(v));
        const Eigen::MatrixXd J = jacobian(q);
        const double m = 1000, I = m / 6;
        Eigen::VectorXd expected = Eigen::VectorXd::Zero(n);
        for (int l = 0; l < L; ++l) {
            Eigen::VectorXd F(6);
            F << m * a.segment<3>(6 * l), I * a.segment<3>(6 * l + 3);
            expected += J.middleRows(6 * l, 6).transpose() * F;
        }
        const double scale = expected.cwiseAbs().maxCoeff();
        ASSERT_GT(scale, 100.0);
        for (int i = 0; i < n; ++i) EXPECT_NEAR(t.c[size_t(i)], expected[i], 2e-3 * scale) << i;
    }
}

// The mass matrix is the step's own Newton system at the stage-start pose times dt²: the terms are
// built from the links and joints directly, the reference here by the step's generic assembly of
// the application's body, switched to Newton-Euler inertia and placed at the same state. A tree of
// every joint kind with boxes of unequal sides, turned, and joint inertia on each kind.
TEST_F(NewtonEuler, MassMatrixIsTheStepsNewtonSystemTimesDtSquared) {
    ArticulatedActorParams params;
    AddLink(params, ArticulatedJointType::Free, -1, {0.5f, 0, 0});
    AddLink(params, ArticulatedJointType::Revolute, 0, {1, 0, 0}, true, {0, 0.6f, 0.8f});
    AddLink(params, ArticulatedJointType::Spherical, 1, {0, -1, 0});
    AddLink(params, ArticulatedJointType::Prismatic, 1, {0, 0, 0.5f}, true, {0.8f, 0, 0.6f});
    params.joints[2].parentLinkFromJoint.translation = {0.5f, 0, 0};
    params.joints[3].parentLinkFromJoint.translation = {0, 0.3f, 0};
    params.links[0].shape = Box({0.5f, 0.25f, 0.125f});
    params.links[2].shape = Box({0.1f, 0.4f, 0.2f});
    params.links[3].shape = Box({0.3f, 0.1f, 0.15f});
    const float inertia[4] = {7, 3, 2, 5};
    for (int j = 0; j < 4; ++j) params.joints[size_t(j)].inertia = inertia[j];
    Actor* body = Create(params);
    NewtonEulerTerms* terms = Make(body);
    const int n = 11;
    const std::vector<float> q = {0.3f, -0.2f, 0.1f, 0.4f, -0.3f, 0.2f, 0.7f, -0.5f, 0.3f, 0.6f, 0.25f};
    const std::vector<float> v = {0.5f, 0.1f, -0.4f, 1.2f, -0.6f, 0.3f, 1.5f, -0.8f, 0.9f, 0.4f, -0.7f};
    const float dt = 0.01f;
    const Terms t = Run(terms, n, 4, q, v, dt);

    Error error;
    SolverParams solver = scene->GetSolverParams();
    solver.integrationMethod = IntegrationMethod::BackwardEuler;
    scene->SetSolverParams(solver, error);
    experimental::EnableNewtonEulerInertia(body, true, error);
    body->SetArticulatedPoseFromJoints(q, error);
    body->SetArticulatedJointVelocities(v, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    entt::registry& registry = Registry();
    CSceneTime& time = *registry.ctx().find<CSceneTime>();
    time._deltaSeconds = dt;
    time._deltaSecondsPrev = dt;
    PreStepEcs(registry);
    const entt::entity island = registry.get<CIslandMemberInfo>(Entity(body)).island;
    Matrix<float, -1, 1> noResidual;
    Matrix<float, -1, -1> hessian;
    hessian.Resize(n, n);
    solver::AssembleIsland(registry, island, registry.get<CIslandDescendants>(island), noResidual, hessian);
    double scale = 0;
    for (int r = 0; r < n; ++r) scale = std::max(scale, double(dt) * dt * std::abs(hessian(r, r)));
    ASSERT_GT(scale, 100.0);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            EXPECT_NEAR(t.M[size_t(r * n + c)], double(dt) * dt * hessian(r, c), 2e-5 * scale) << r << ", " << c;
}

TEST_F(NewtonEuler, RefusedInputWritesNothing) {
    NewtonEulerTerms* terms = Make(DoublePendulum());
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        size_t q, v, M, c, J, f;
        float dt, value;
        const char* message;
    };
    const Case cases[] = {
        {1, 2, 4, 2, 24, 2, 0.01f, 0, "Incorrect size of joint position vector"},
        {2, 3, 4, 2, 24, 2, 0.01f, 0, "Incorrect size of joint velocity vector"},
        {2, 2, 4, 2, 23, 2, 0.01f, 0, "Incorrect size of the Jacobian matrix"},
        {2, 2, 4, 1, 24, 2, 0.01f, 0, "Incorrect size of the Centrifugal and Coriolis term"},
        {2, 2, 4, 2, 24, 3, 0.01f, 0, "Incorrect size of the external force term"},
        {2, 2, 2, 2, 24, 2, 0.01f, 0, "Incorrect size of the mass matrix"},
        {2, 2, 4, 2, 24, 2, 0.0f, 0, "The time step must be positive and finite"},
        {2, 2, 4, 2, 24, 2, -0.01f, 0, "The time step must be positive and finite"},
        {2, 2, 4, 2, 24, 2, nan, 0, "The time step must be positive and finite"},
        {2, 2, 4, 2, 24, 2, inf, 0, "The time step must be positive and finite"},
        {2, 2, 4, 2, 24, 2, 1e-7f, 0,
         "The time step (1e-07 s) must be within 1e-06 s to 1e+06 s, as a step of the scene."},
        {2, 2, 4, 2, 24, 2, 2e6f, 0,
         "The time step (2e+06 s) must be within 1e-06 s to 1e+06 s, as a step of the scene."},
        // past the float rounding of an end, printed with the digits that put it outside the range
        {2, 2, 4, 2, 24, 2, 0.999999e-6f, 0,
         "The time step (9.99999e-07 s) must be within 1e-06 s to 1e+06 s, as a step of the scene."},
        {2, 2, 4, 2, 24, 2, 1000000.5f, 0,
         "The time step (1000000.5 s) must be within 1e-06 s to 1e+06 s, as a step of the scene."},
        {2, 2, 4, 2, 24, 2, 0.01f, nan, "Articulated pose values must be finite."},
        {2, 2, 4, 2, 24, 2, 0.01f, inf, "Articulated pose values must be finite."},
    };
    for (const Case& k : cases) {
        std::vector<float> q(k.q, 0.1f), v(k.v, 0.2f), M(k.M, 7.0f), c(k.c, 7.0f), J(k.J, 7.0f), f(k.f, 7.0f);
        if (k.value != 0) q[0] = k.value;
        Error error;
        terms->Compute(k.dt, q, v, M, c, J, f, error);
        EXPECT_STREQ(error.message, k.message);
        for (const std::vector<float>* out : {&M, &c, &J, &f})
            for (float x : *out) EXPECT_EQ(x, 7.0f) << k.message;
    }
    // a first error stands: nothing is computed
    Error first;
    first.SetFirstError("earlier", __FILE__, __LINE__);
    std::vector<float> q(2, 0.0f), v(2, 0.0f), M(4, 7.0f), c(2, 7.0f), f(2, 7.0f);
    terms->Compute(0.01f, q, v, M, c, {}, f, first);
    EXPECT_STREQ(first.message, "earlier");
    EXPECT_EQ(M[0], 7.0f);
    // the Jacobian may be skipped, and the ends of the step range are taken
    // (and the float below each end, within its rounding, as Scene::Step takes them)
    for (const float dt : {0.01f, float(kMinTimeStepSeconds), float(kMaxTimeStepSeconds), 1e-6f,
                           std::nextafter(1e-6f, 0.0f), std::nextafter(1e6f, 2e6f)}) {
        Error ok;
        M[0] = 7.0f;
        terms->Compute(dt, q, v, M, c, {}, f, ok);
        EXPECT_TRUE(ok.IsOK()) << ok.message;
        EXPECT_NE(M[0], 7.0f);
    }
}

TEST_F(NewtonEuler, GravityScalesTheForceAndLeavesTheRestAlone) {
    Actor* chain = DoublePendulum();
    NewtonEulerTerms* normal = Make(chain);
    scene->SetGravity({0, -19.6f, 0});
    NewtonEulerTerms* doubled = Make(chain);
    scene->SetGravity({0, 0, 0});
    NewtonEulerTerms* none = Make(chain);
    const std::vector<float> q = {0.4f, -0.8f}, v = {1.0f, 0.5f};
    const Terms a = Run(normal, 2, 2, q, v), b = Run(doubled, 2, 2, q, v), z = Run(none, 2, 2, q, v);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_NEAR(b.f[i], 2 * a.f[i], 1e-5f * std::abs(a.f[i]) + 1e-3f);
        EXPECT_EQ(z.f[i], 0.0f);
        EXPECT_EQ(a.c[i], z.c[i]);
    }
    EXPECT_EQ(a.M, z.M);
}

TEST_F(NewtonEuler, TheApplicationsSceneIsNotTouched) {
    Actor* chain = DoublePendulum();
    const int scenes = 1;
    NewtonEulerTerms* terms = Make(chain);
    entt::registry& registry = Registry();
    const auto& pose = registry.get<CArticulatedReducedPose<TimeStep::Current>>(Entity(chain)).value;
    Run(terms, 2, 2, {1.0f, 2.0f}, {3.0f, 4.0f});
    EXPECT_EQ(pose(0), 0.0f);
    EXPECT_EQ(pose(1), 0.0f);
    EXPECT_EQ(scene->GetNumActors(), 3);
    static_cast<void>(scenes);
    // the copy lives in a scene of its own, which goes with the object
    Error error;
    EXPECT_TRUE(experimental::IsValidNewtonEulerTerms(terms, context, error));
    experimental::DestroyNewtonEulerTerms(terms, context, error);
    EXPECT_FALSE(experimental::IsValidNewtonEulerTerms(terms, context, error));
    EXPECT_TRUE(error.IsOK()) << error.message;
    // a second object is left for the context's teardown
    Make(chain);
}

// a controller that makes one object per tick: the copies' private scenes spend none of the
// process's scene ids and give their own back
TEST_F(NewtonEuler, ObjectsSpendNoSceneIds) {
    Actor* chain = DoublePendulum();
    Scene* before = context->CreateScene("before");
    const uint64_t last = before->GetHandle().value;
    context->DestroyScene(before);
    const size_t held = scene_ids::NumPrivateHeld();
    for (int tick = 0; tick < 100; ++tick) {
        Error error;
        NewtonEulerTerms* terms = experimental::CreateNewtonEulerTerms(chain, context, error);
        ASSERT_NE(terms, nullptr) << error.message;
        experimental::DestroyNewtonEulerTerms(terms, context, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
    }
    EXPECT_EQ(scene_ids::NumPrivateHeld(), held);
    Scene* after = context->CreateScene("after");
    EXPECT_EQ(after->GetHandle().value, last + 1);
    context->DestroyScene(after);
}

// with every private id held by live copies, a new object is refused through its Error
TEST_F(NewtonEuler, RefusedWhileEveryPrivateIdIsHeld) {
    Actor* chain = DoublePendulum();
    std::vector<uint64_t> taken;
    for (uint64_t id = scene_ids::IssuePrivate(); id != 0; id = scene_ids::IssuePrivate()) taken.push_back(id);
    EXPECT_EQ(scene_ids::NumPrivateHeld(), size_t(scene_ids::kNumPrivateSceneIds));
    Error error;
    EXPECT_EQ(experimental::CreateNewtonEulerTerms(chain, context, error), nullptr);
    EXPECT_EQ(std::string(error.message).rfind("Cannot create the private scene \"singleton_scene\": all 1048576 ids", 0),
              0u)
        << error.message;
    for (uint64_t id : taken) scene_ids::ReleasePrivate(id);
    Make(chain);
}

TEST_F(NewtonEuler, CreationRefusals) {
    Actor* chain = DoublePendulum();
    RigidActorParams rigid;
    rigid.shape = Box({0.5f, 0.5f, 0.5f});
    Error made;
    Actor* body = scene->CreateRigidActor(rigid, made);
    ASSERT_TRUE(made.IsOK()) << made.message;
    struct Case {
        Actor* actor;
        Context* context;
        const char* message;
    };
    for (const Case& k :
         {Case{chain, nullptr, "Invalid context"}, Case{nullptr, context, "Actor is null or not an articulated body"},
          Case{body, context, "Actor is null or not an articulated body"}}) {
        Error error;
        EXPECT_EQ(experimental::CreateNewtonEulerTerms(k.actor, k.context, error), nullptr);
        EXPECT_STREQ(error.message, k.message);
    }
    Error error;
    EXPECT_FALSE(experimental::IsValidNewtonEulerTerms(nullptr, context, error));
    experimental::DestroyNewtonEulerTerms(nullptr, context, error);
    EXPECT_TRUE(error.IsOK());
    EXPECT_FALSE(experimental::IsValidNewtonEulerTerms(nullptr, nullptr, error));
    EXPECT_STREQ(error.message, "Invalid context");
}

TEST_F(NewtonEuler, InertiaSwitchTagsEveryLink) {
    Actor* chain = DoublePendulum();
    Error error;
    experimental::EnableNewtonEulerInertia(chain, true, error);
    EXPECT_TRUE(experimental::IsNewtonEulerInertiaEnabled(chain, error));
    for (entt::entity link : Links(chain).actors) EXPECT_TRUE(Registry().all_of<TagUseNewtonEulerInertia>(link));
    experimental::EnableNewtonEulerInertia(chain, false, error);
    EXPECT_FALSE(experimental::IsNewtonEulerInertiaEnabled(chain, error));
    for (entt::entity link : Links(chain).actors) EXPECT_FALSE(Registry().all_of<TagUseNewtonEulerInertia>(link));
    EXPECT_TRUE(error.IsOK()) << error.message;
}

}  // namespace tavik_articulated_newton_euler_test
}  // namespace tavik
