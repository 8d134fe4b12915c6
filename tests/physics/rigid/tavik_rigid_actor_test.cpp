// Rigid actors as an application sees them: creation through the scene, the step, and the
// actor object's operations.
#include <world/tavik_discretization_components.h>
#include <contact/tavik_contact_components.h>
#include <scene/tavik_context.h>
#include <rigid/tavik_rigid_components.h>
#include <rigid/tavik_rigid_face_corners.h>
#include <scene/tavik_scene.h>
#include <shape/tavik_shape.h>
#include <world/tavik_simulation.h>

#include <tavik/actor.h>
#include <tavik/scene.h>

#include <support/closed_meshes.h>
#include <support/context_fixtures.h>
#include <support/log_capture.h>
#include <tavik_core/utils/all_finite.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavik {
namespace rigid_actor_test {

class RigidActorTest : public test::SceneFixture {
protected:
    ContextImpl& Context() { return *static_cast<ContextImpl*>(context); }
    ShapeHandle SphereHandle() { return test::Register(Context(), test::MeshShape(*test::SphereSurface(0.1f, 8, 16))); }
    ShapeHandle CubeHandle() {
        return test::Register(Context(), test::MeshShape(*test::BoxSurface({0.5f, 0.5f, 0.5f})));
    }
    RigidActorParams SphereParams() {
        RigidActorParams params;
        params.name = "ball";
        params.shape = SphereHandle();
        return params;
    }
    Actor* Create(const RigidActorParams& params) {
        Error error;
        Actor* actor = scene->CreateRigidActor(params, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return actor;
    }
    void SetMethod(IntegrationMethod method) {
        SolverParams params = scene->GetSolverParams();
        params.integrationMethod = method;
        Error error;
        scene->SetSolverParams(params, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
    }
    // A 0.2 x 0.3 x 0.4 m box of density 1000 spinning at `rate` about its body axis `axis`, without
    // gravity, solved to a tight Newton tolerance so that the solve is the scheme's solution.
    Actor* SpinningBox(IntegrationMethod method, int axis, float rate) {
        SolverParams solver = scene->GetSolverParams();
        solver.integrationMethod = method;
        solver.nonLinearSolver.absTol = 1e-7f;
        solver.nonLinearSolver.maxIter = 20;
        Error error;
        scene->SetSolverParams(solver, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        RigidActorParams params;
        params.name = "box";
        params.shape = test::Register(Context(), test::MeshShape(*test::BoxSurface({0.1f, 0.15f, 0.2f})));
        params.density = 1000.0f;
        params.hasGravity = false;
        NdArray<float, 3> w{0, 0, 0};
        w[size_t(axis)] = rate;
        params.angularVelocity = w;
        return Create(params);
    }
    static entt::entity EntityOf(const Actor* actor) {
        return static_cast<entt::entity>(static_cast<uint32_t>(actor->GetHandle().value));
    }
    static float Height(const Actor* actor) {
        Error error;
        const float y = actor->GetCenterOfMassTransform(error).translation[1];
        EXPECT_TRUE(error.IsOK());
        return y;
    }
    static float VerticalVelocity(const Actor* actor) {
        Error error;
        return actor->GetLinearVelocity(error)[1];
    }
};

// Free fall under g from rest, integrated in double the way each scheme does it: position and
// velocity take the same weights, and the multi-step methods climb their order with the history.
struct FallState {
    double y = 0, v = 0;
};
std::vector<FallState> ReferenceFall(IntegrationMethod method, int steps, double dt, double g) {
    std::vector<FallState> history{{}};
    for (int n = 1; n <= steps; ++n) {
        const int order = method == IntegrationMethod::BDF3 ? std::min(n, 3)
                          : method == IntegrationMethod::BDF2 ? std::min(n, 2)
                                                              : 1;
        static const std::vector<std::vector<double>> weights = {{1}, {4.0 / 3, -1.0 / 3}, {18.0 / 11, -9.0 / 11, 2.0 / 11}};
        static const double factors[] = {1, 2.0 / 3, 6.0 / 11};
        FallState start;
        for (int j = 0; j < order; ++j) {
            const FallState& older = history[history.size() - 1 - size_t(j)];
            start.y += weights[size_t(order - 1)][size_t(j)] * older.y;
            start.v += weights[size_t(order - 1)][size_t(j)] * older.v;
        }
        const double h = factors[order - 1] * dt;
        FallState next;
        next.v = start.v + h * g;
        next.y = start.y + h * next.v;
        history.push_back(next);
    }
    return history;
}

TEST_F(RigidActorTest, ABallFallsFromRestAsEachSchemeSays) {
    struct Case {
        IntegrationMethod method;
        int steps;
        double y;  // the scheme's closed form after `steps` steps
        double v;
    };
    // backward Euler lags by h v per step; the two-stage methods are exact for constant gravity
    const Case cases[] = {
        {IntegrationMethod::BackwardEuler, 1, -0.00098, -0.098},
        {IntegrationMethod::BackwardEuler, 3, -0.00588, -0.294},
        {IntegrationMethod::DIRK22, 1, -0.00049, -0.098},
        {IntegrationMethod::DIRK23, 1, -0.00049, -0.098},
        {IntegrationMethod::DIRK33, 1, -0.00049, -0.098},
        {IntegrationMethod::SymplecticDIRK12, 1, -0.00049, -0.098},
        {IntegrationMethod::SymplecticDIRK22, 1, -0.00049, -0.098},
        {IntegrationMethod::BDF2, 3, ReferenceFall(IntegrationMethod::BDF2, 3, 0.01, -9.8)[3].y,
         ReferenceFall(IntegrationMethod::BDF2, 3, 0.01, -9.8)[3].v},
        {IntegrationMethod::BDF3, 4, ReferenceFall(IntegrationMethod::BDF3, 4, 0.01, -9.8)[4].y,
         ReferenceFall(IntegrationMethod::BDF3, 4, 0.01, -9.8)[4].v},
    };
    for (const Case& c : cases) {
        SetMethod(c.method);
        Actor* ball = Create(SphereParams());
        ASSERT_NE(ball, nullptr);
        const float y0 = Height(ball);
        for (int s = 0; s < c.steps; ++s) scene->Step(0.01);
        // float positions below 0.01 m carry half-ulps of 5e-10 through a few operations per step;
        // the velocity (t - t0)/h divides such a difference by h = 0.01
        EXPECT_NEAR(Height(ball) - y0, c.y, 1e-8 * c.steps) << int(c.method);
        EXPECT_NEAR(VerticalVelocity(ball), c.v, 2e-6 * c.steps) << int(c.method);
        const TransformRT pose = ball->GetRootTransform();
        EXPECT_EQ(pose.translation[0], 0) << int(c.method);
        EXPECT_EQ(pose.translation[2], 0) << int(c.method);
        EXPECT_EQ(pose.rotation.w, 1) << int(c.method);
        EXPECT_EQ(ball->GetConvergenceStatus(), ConvergenceStatus::Converged) << int(c.method);
        scene->DestroyActor(ball->GetHandle());
    }
}

TEST_F(RigidActorTest, BdfClimbsItsOrderStepByStep) {
    // after each step the position follows the reference that uses order min(step, k)
    for (IntegrationMethod method : {IntegrationMethod::BDF2, IntegrationMethod::BDF3}) {
        SetMethod(method);
        Actor* ball = Create(SphereParams());
        const float y0 = Height(ball);
        const std::vector<FallState> reference = ReferenceFall(method, 4, 0.01, -9.8);
        for (int s = 1; s <= 4; ++s) {
            scene->Step(0.01);
            EXPECT_NEAR(Height(ball) - y0, reference[size_t(s)].y, 1e-8 * s) << int(method) << " step " << s;
        }
        // a discontinuous change restarts the history: the next step is backward Euler again
        Error error;
        ball->SetVelocity({0, 0, 0}, {0, 0, 0}, error);
        const float y1 = Height(ball);
        scene->Step(0.01);
        EXPECT_NEAR(Height(ball) - y1, -0.00098, 1e-8) << int(method);
        scene->DestroyActor(ball->GetHandle());
    }
}

TEST_F(RigidActorTest, ExternalForceHoldingTheWeightKeepsTheBallAtRest) {
    Actor* ball = Create(SphereParams());
    Error error;
    const float mass = ball->GetMass(error);
    const int32_t dofs[] = {1};
    const float forces[] = {9.8f * mass};
    ball->SetExternalForcesOnDofs(dofs, forces, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    float out[6];
    ball->GetExternalForcesOnDofs(out, error);
    EXPECT_EQ(out[1], forces[0]);
    EXPECT_EQ(out[0], 0);
    const float y0 = Height(ball);
    scene->Step(0.01);
    // m g - F rounds to a few ulps of m g
    EXPECT_NEAR(Height(ball), y0, 1e-9);
    ball->ClearExternalForces();
    scene->Step(0.01);
    EXPECT_NEAR(Height(ball) - y0, -0.00098, 1e-8);
}

TEST_F(RigidActorTest, ASpinningBodyKeepsItsAngularVelocity) {
    RigidActorParams params = SphereParams();
    params.hasGravity = false;
    params.angularVelocity = NdArray<float, 3>{0, 0, 2};
    Actor* ball = Create(params);
    for (int s = 0; s < 10; ++s) scene->Step(0.01);
    Error error;
    // about its axis of symmetry the body does not precess; the stage-end velocity keeps the
    // positive symmetric part (1 - cos ωh)/h (I - n n^T), which damps the spin by at most
    // 1 - atan(sin θ / (2 - cos θ))/θ ≈ 4e-4 per step at θ = ωh = 0.02
    const NdArray<float, 3> omega = ball->GetAngularVelocity(error);
    EXPECT_LT(omega[2], 2.0f);
    EXPECT_GT(omega[2], 2 * (1 - 10 * 4e-4f));
    EXPECT_NEAR(omega[0], 0, 1e-6);
    float dofs[6];
    ball->GetDofPositions({}, dofs, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_NEAR(dofs[5], 0.2, 2e-3);
    EXPECT_NEAR(dofs[3], 0, 1e-5);
}

// A body spun about a principal axis n stays a rotation about n, with the stage-start velocity
// matrix V0 = w [n]x + sigma (I - n n^T); every stage then reduces to one angle. The kinetic merit
// 1/2 |(M - I - h V0) J^1/2|^2 over the rotations M by phi about n is least at
// phi = atan2(h w, 1 + h sigma), whatever the second moment J; the stage end reports
// w = sin(phi) / h and sigma = (1 - cos phi) / h.
struct Spin {
    double angle = 0, rate = 0, sigma = 0;
};

Spin operator+(Spin x, Spin y) { return {x.angle + y.angle, x.rate + y.rate, x.sigma + y.sigma}; }
Spin operator-(Spin x, Spin y) { return {x.angle - y.angle, x.rate - y.rate, x.sigma - y.sigma}; }
Spin operator*(double w, Spin x) { return {w * x.angle, w * x.rate, w * x.sigma}; }

// history coefficients, the factor of the time step, and the Runge-Kutta tableau (A, b)
struct Scheme {
    std::vector<double> stepWeights;
    double stepSizeFactor = 1;
    std::vector<std::vector<double>> a;
    std::vector<double> b;
};

Scheme SchemeOf(IntegrationMethod method) {
    const double r2 = std::sqrt(2.0), g2 = 1 - 1 / r2, g3 = (3 + std::sqrt(3.0)) / 6, g = 0.435866535;
    switch (method) {
        case IntegrationMethod::BDF2: return {{4.0 / 3, -1.0 / 3}, 2.0 / 3, {{1}}, {1}};
        case IntegrationMethod::BDF3: return {{18.0 / 11, -9.0 / 11, 2.0 / 11}, 6.0 / 11, {{1}}, {1}};
        case IntegrationMethod::DIRK22: return {{1}, 1, {{g2, 0}, {1 / r2, g2}}, {1 / r2, g2}};
        case IntegrationMethod::DIRK23: return {{1}, 1, {{g3, 0}, {-1 / std::sqrt(3.0), g3}}, {0.5, 0.5}};
        case IntegrationMethod::DIRK33:
            return {{1}, 1, {{g, 0, 0}, {0.282066762, g, 0}, {1.20849669, -0.644363284, g}},
                    {1.20849669, -0.644363284, g}};
        case IntegrationMethod::SymplecticDIRK12: return {{1}, 1, {{0.5}}, {1}};
        case IntegrationMethod::SymplecticDIRK22: return {{1}, 1, {{0.25, 0}, {0.5, 0.25}}, {0.5, 0.5}};
        default: return {{1}, 1, {{1}}, {1}};
    }
}

std::vector<std::vector<double>> LowerInverse(const std::vector<std::vector<double>>& a) {
    const size_t n = a.size();
    std::vector<std::vector<double>> x(n, std::vector<double>(n, 0.0));
    for (size_t j = 0; j < n; ++j)
        for (size_t i = j; i < n; ++i) {
            double r = i == j ? 1.0 : 0.0;
            for (size_t k = j; k < i; ++k) r -= a[i][k] * x[k][j];
            x[i][j] = r / a[i][i];
        }
    return x;
}

// base + sum_j w_j (entries_j - base); rotations about one axis add as angles
Spin Combine(Spin base, const std::vector<Spin>& entries, const std::vector<double>& w) {
    Spin out = base;
    for (size_t j = 0; j < w.size(); ++j) out = out + w[j] * (entries[j] - base);
    return out;
}

// The spin after each step of 0.01 s. The velocity set at creation starts as the turn at its rate,
// with the negative sigma that makes I + h V0 that rotation; multi-step methods climb one order
// per step.
std::vector<Spin> ReferenceSpin(IntegrationMethod method, double rate, int steps) {
    const double dt = static_cast<double>(0.01f);
    std::vector<Spin> history{{0, std::sin(rate * dt) / dt, -(1 - std::cos(rate * dt)) / dt}};
    std::vector<Spin> result;
    for (int n = 1; n <= steps; ++n) {
        Scheme scheme = SchemeOf(method);
        if (scheme.stepWeights.size() > size_t(n))
            scheme = SchemeOf(n == 1 ? IntegrationMethod::BackwardEuler : IntegrationMethod::BDF2);
        Spin start{};
        for (size_t j = 0; j < scheme.stepWeights.size(); ++j) start = start + scheme.stepWeights[j] * history[j];
        const std::vector<std::vector<double>> inverse = LowerInverse(scheme.a);
        const size_t stages = scheme.b.size();
        std::vector<Spin> solved;
        for (size_t s = 0; s < stages; ++s) {
            std::vector<double> w(s, 0.0);  // row s of A times A^-1, over the stages solved
            for (size_t j = 0; j < s; ++j)
                for (size_t k = 0; k < s; ++k) w[j] += scheme.a[s][k] * inverse[k][j];
            const Spin z = Combine(start, solved, w);
            const double h = dt * scheme.stepSizeFactor * scheme.a[s][s];
            const double phi = std::atan2(h * z.rate, 1 + h * z.sigma);
            solved.push_back({z.angle + phi, std::sin(phi) / h, (1 - std::cos(phi)) / h});
        }
        std::vector<double> end(stages, 0.0);  // b A^-1
        for (size_t j = 0; j < stages; ++j)
            for (size_t k = 0; k < stages; ++k) end[j] += scheme.b[k] * inverse[k][j];
        history.insert(history.begin(), Combine(start, solved, end));
        result.push_back(history.front());
    }
    return result;
}

// The rate a body reads back after step n (from 1): where the step ends on its one stage's
// velocity, the rate of that stage's turn, atan2(w h, 1 - h sigma) / h; elsewhere the stages'
// combined w. Multi-step methods climb one order per step, as in ReferenceSpin.
double ReadRate(IntegrationMethod method, int n, const Spin& spin) {
    Scheme scheme = SchemeOf(method);
    if (scheme.stepWeights.size() > size_t(n))
        scheme = SchemeOf(n == 1 ? IntegrationMethod::BackwardEuler : IntegrationMethod::BDF2);
    if (scheme.b.size() != 1 || scheme.b[0] != scheme.a[0][0]) return spin.rate;
    const double h = static_cast<double>(0.01f) * scheme.stepSizeFactor * scheme.a[0][0];
    return std::atan2(spin.rate * h, 1 - h * spin.sigma) / h;
}

const IntegrationMethod kAllMethods[] = {
    IntegrationMethod::BackwardEuler, IntegrationMethod::BDF2,   IntegrationMethod::BDF3,
    IntegrationMethod::DIRK22,        IntegrationMethod::DIRK23, IntegrationMethod::DIRK33,
    IntegrationMethod::SymplecticDIRK12, IntegrationMethod::SymplecticDIRK22};

// The merit form damps a spin by about (w h)^2 of its rate per backward-Euler step. The runs end
// within float noise of the reference (at most 2e-3 in rate and 1e-3 rad in angle seen); leaving
// sigma out of V0 moves the end rates by 0.03 to 0.11, and a solve stopped after one Newton
// iteration by 0.02 to 0.07. After one step the rates agree to 5e-5, where creating sigma with
// the opposite sign would move backward Euler by 2.7e-3.
TEST_F(RigidActorTest, ASpinAboutAPrincipalAxisDecaysAsEachSchemeSays) {
    constexpr int kSteps = 100;
    constexpr float kRate = 3;  // (w h)^2 = 9e-4
    for (const IntegrationMethod method : kAllMethods) {
        const std::vector<Spin> reference = ReferenceSpin(method, kRate, kSteps);
        for (int axis = 0; axis < 3; ++axis) {
            Actor* box = SpinningBox(method, axis, kRate);
            ASSERT_NE(box, nullptr);
            const std::string label = "method " + std::to_string(int(method)) + ", axis " + std::to_string(axis);
            for (int s = 1; s <= kSteps; ++s) {
                scene->Step(0.01);
                if (s != 1 && s != kSteps) continue;
                Error error;
                const NdArray<float, 3> w = box->GetAngularVelocity(error);
                float dofs[6];
                box->GetDofPositions({}, dofs, error);
                ASSERT_TRUE(error.IsOK()) << error.message;
                const Spin& expected = reference[size_t(s - 1)];
                EXPECT_NEAR(w[size_t(axis)], ReadRate(method, s, expected), s == 1 ? 5e-5 : 4e-3) << label << ", step " << s;
                EXPECT_NEAR(dofs[3 + axis], expected.angle, s == 1 ? 1e-6 : 3e-3) << label << ", step " << s;
                for (int k = 0; k < 3; ++k) {
                    if (k == axis) continue;
                    EXPECT_NEAR(w[size_t(k)], 0, 1e-4) << label << ", step " << s;
                    EXPECT_NEAR(dofs[3 + k], 0, 1e-4) << label << ", step " << s;
                }
            }
            scene->DestroyActor(box->GetHandle());
        }
    }
}

// Backward Euler step by step from the rate the step starts with: after a turn by a = w h the
// step turns by atan2(sin a, 2 - cos a), about a (1 - a^2), and reads back that turn over h;
// without sigma in V0 the factor would be about 1 - a^2 / 2.
TEST_F(RigidActorTest, BackwardEulerDampsASpinByTheSquareOfItsStepAngle) {
    constexpr float kRate = 3;
    Actor* box = SpinningBox(IntegrationMethod::BackwardEuler, 2, kRate);
    ASSERT_NE(box, nullptr);
    const double h = static_cast<double>(0.01f);
    Error error;
    scene->Step(0.01);
    double rate = box->GetAngularVelocity(error)[2];
    EXPECT_NEAR(rate, kRate, 5e-5);
    for (int n = 2; n <= 100; ++n) {
        scene->Step(0.01);
        const double next = box->GetAngularVelocity(error)[2];
        const double turn = rate * h;
        const double factor = std::atan2(std::sin(turn), 2 - std::cos(turn)) / turn;
        EXPECT_NEAR(next / rate, factor, 2e-5) << "step " << n;
        if (n == 2) {
            EXPECT_NEAR(factor, 1 - 9e-4, 5e-6);
        }
        rate = next;
    }
}

// The Newton-Euler form balances the change of angular momentum, and about a principal axis there
// is no gyroscopic torque, so every method keeps the rate.
TEST_F(RigidActorTest, NewtonEulerInertiaKeepsASpin) {
    constexpr float kRate = 3;
    for (const IntegrationMethod method : kAllMethods) {
        Actor* box = SpinningBox(method, 2, kRate);
        ASSERT_NE(box, nullptr);
        scene->GetRegistry().emplace<TagUseNewtonEulerInertia>(EntityOf(box));
        for (int s = 0; s < 100; ++s) scene->Step(0.01);
        Error error;
        EXPECT_NEAR(box->GetAngularVelocity(error)[2], kRate, 2e-3) << int(method);
        scene->DestroyActor(box->GetHandle());
    }
}

TEST_F(RigidActorTest, CreationFailuresReportTheirMessagesAndLeaveNothing) {
    const ShapeHandle sphereMesh = SphereHandle();
    const ShapeHandle implicitSphere = test::Register(Context(), test::MakeSphere(1));
    struct Case {
        const char* name;
        std::function<void(RigidActorParams&)> edit;
        const char* message;
    };
    const Case cases[] = {
        {"static with velocity",
         [](RigidActorParams& p) {
             p.isStatic = true;
             p.linearVelocity = NdArray<float, 3>{1, 0, 0};
         },
         "Static actors and articulated links do not allow initial velocity"},
        {"unknown shape", [](RigidActorParams& p) { p.shape = ShapeHandle{}; }, "Invalid ShapeHandle"},
        {"dynamic implicit sphere", [&](RigidActorParams& p) { p.shape = implicitSphere; },
         "Unable to create dynamic rigid actor. The shape must have a surface mesh. An implicit sphere "
         "(CreateSphereShape) makes static actors only: make a ball from a triangle-mesh sphere of the same radius "
         "(CreateTriMeshShape or CreateMeshShape), whose surface gives its contact and its mass."},
        {"zero density", [](RigidActorParams& p) { p.density = 0.0f; },
         "Unable to create dynamic rigid actor. Density must be positive and finite."},
        {"collider type 8", [](RigidActorParams& p) { p.colliderType = static_cast<ColliderType>(8); },
         "Invalid collider type."},
        {"point cloud", [](RigidActorParams& p) { p.colliderType = ColliderType::PointCloud; },
         "ColliderType::PointCloud is not supported for rigid actors"},
        {"infinite velocity", [](RigidActorParams& p) { p.linearVelocity = NdArray<float, 3>{INFINITY, 0, 0}; },
         "Unable to create dynamic rigid actor. Linear velocity must be finite."},
        {"NaN spin", [](RigidActorParams& p) { p.angularVelocity = NdArray<float, 3>{0, NAN, 0}; },
         "Unable to create dynamic rigid actor. Angular velocity must be finite."},
        {"NaN translation", [](RigidActorParams& p) { p.worldFromLocal.translation = {0, NAN, 0}; },
         "RigidActorParams.worldFromLocal values must be finite."},
        {"infinite rotation", [](RigidActorParams& p) { p.worldFromLocal.rotation = {INFINITY, 0, 0, 1}; },
         "RigidActorParams.worldFromLocal values must be finite."},
        {"zero quaternion", [](RigidActorParams& p) { p.worldFromLocal.rotation = {0, 0, 0, 0}; },
         "RigidActorParams.worldFromLocal rotation must be a quaternion of non-zero length."},
        {"static zero quaternion",
         [](RigidActorParams& p) {
             p.isStatic = true;
             p.worldFromLocal.rotation = {0, 0, 0, 0};
         },
         "RigidActorParams.worldFromLocal rotation must be a quaternion of non-zero length."},
        {"mass -1", [](RigidActorParams& p) { p.mass = -1.0f; },
         "Unable to create dynamic rigid actor. Mass must be positive and finite."},
        {"penalty 0", [](RigidActorParams& p) { p.contact.penaltyCoefficient = 0; },
         "Contact penalty coefficient (penaltyCoefficient) must be positive. Given: 0."},
        {"subsampling 1.5", [](RigidActorParams& p) { p.boundarySubsampling = BoundarySubsamplingParams{1.5f}; },
         "Boundary subsampling density must be between 0 and 1."},
        {"subsampling NaN", [](RigidActorParams& p) { p.boundarySubsampling = BoundarySubsamplingParams{NAN}; },
         "Boundary subsampling density must be between 0 and 1."},
        {"subsampling strategy 2",
         [](RigidActorParams& p) {
             p.boundarySubsampling = BoundarySubsamplingParams{0.5f, static_cast<BoundarySubsamplingStrategy>(2)};
         },
         "Invalid boundary subsampling strategy."},
        // refused before any discretization could reach its "Invalid surface element type." check
        {"element type 6", [](RigidActorParams& p) { p.boundaryElementType = static_cast<ActorBoundaryElementType>(6); },
         "Invalid actor boundary element type."},
        {"element type -1", [](RigidActorParams& p) { p.boundaryElementType = static_cast<ActorBoundaryElementType>(-1); },
         "Invalid actor boundary element type."},
    };
    for (const Case& c : cases) {
        RigidActorParams params;
        params.shape = sphereMesh;
        c.edit(params);
        Error error;
        EXPECT_EQ(scene->CreateRigidActor(params, error), nullptr) << c.name;
        EXPECT_EQ(error.message, std::string(c.message)) << c.name;
        EXPECT_EQ(scene->GetNumActors(), 0) << c.name;
    }
    // the implicit sphere makes a valid static actor
    RigidActorParams params;
    params.shape = implicitSphere;
    params.isStatic = true;
    Actor* ground = Create(params);
    ASSERT_NE(ground, nullptr);
    EXPECT_TRUE(ground->IsStatic());
    EXPECT_EQ(ground->GetColliderType(), ColliderType::Sphere);
    EXPECT_EQ(ground->GetNumDofs(), 0);
    Error error;
    EXPECT_EQ(ground->GetMass(error), 0);
    EXPECT_EQ(error.message, std::string("Cannot get mass of static actor"));
}

TEST_F(RigidActorTest, TheUnitCubeGetsItsMassProperties) {
    RigidActorParams params;
    params.shape = CubeHandle();
    params.worldFromLocal.translation = {1, 2, 3};
    Actor* cube = Create(params);
    Error error;
    EXPECT_NEAR(cube->GetMass(error), 1000, 1e-3);
    EXPECT_EQ(cube->GetDensity(error), 1000);
    const NdArray<float, 6> I = cube->GetMomentOfInertia(error);
    const float expected[6] = {1000.0f / 6, 0, 0, 1000.0f / 6, 0, 1000.0f / 6};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(I[size_t(i)], expected[i], 2e-4) << i;
    EXPECT_EQ(cube->GetColliderType(), ColliderType::Sdf);
    EXPECT_EQ(cube->GetNumDofs(), 6);
    cube->SetDensity(2000, error);
    EXPECT_NEAR(cube->GetMass(error), 2000, 2e-3);
    EXPECT_NEAR(cube->GetMomentOfInertia(error)[0], 2000.0f / 6, 4e-4);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // the frame moves with the centre-of-mass frame
    TransformRT com;
    com.translation = {0, 5, 0};
    cube->SetCenterOfMassTransform(com, error);
    EXPECT_NEAR(cube->GetRootTransform().translation[1], 5, 1e-6);
}

// The samples are the surface elements' quadrature points, element by element with their normals,
// then four corner samples and four inner ones on each of the box's six faces, which carry 0.98 of
// the face's area while the quadrature points keep 0.02; together they carry each face's area at
// its centre, the corners most of it: their mean distance from the centre is 1.65 times an even
// pressure's, (sqrt 2 + asinh 1) / 6 of the side of a square. A subsampling density below 1 keeps a
// share of the triangles as active faces, whose samples are listed again as the active samples,
// and adds no corner samples.
TEST_F(RigidActorTest, ContactSamplesFollowTheSurfaceDiscretizationAndItsSubsampling) {
    const std::shared_ptr<TriangularMesh> box = test::BoxSurface({0.5f, 0.5f, 0.5f});
    const int triangles = box->GetNumElements();
    struct Case {
        std::optional<float> density;
        ActorBoundaryElementType type;
        int k;
        int activeFaces;  // -1: no active-face component
    };
    const Case cases[] = {
        {std::nullopt, ActorBoundaryElementType::P1Q3, 3, -1},
        {1.0f, ActorBoundaryElementType::P1Q6, 6, -1},
        {0.5f, ActorBoundaryElementType::P1Q1, 1, (triangles + 1) / 2},
        {0.25f, ActorBoundaryElementType::ExperimentalP1Q7, 7, (triangles + 3) / 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.k);
        RigidActorParams params;
        params.shape = test::Register(Context(), test::MeshShape(*box));
        params.boundaryElementType = c.type;
        if (c.density.has_value()) params.boundarySubsampling = BoundarySubsamplingParams{*c.density};
        Actor* actor = Create(params);
        const entt::registry& reg = scene->GetRegistry();
        const auto e = static_cast<entt::entity>(static_cast<uint32_t>(actor->GetHandle().value));
        const ContactSamples& samples = reg.get<CContactSamples<TimeStep::Current>>(e).samples;
        const bool corners = c.activeFaces < 0;
        // the corner and inner samples, and the cover of the 1 m faces (8 x 8 cells each)
        const int numFaceSamples = corners ? 48 + 6 * 64 : 0;
        ASSERT_EQ(samples.GetNumSamples(), triangles * c.k + numFaceSamples);
        ASSERT_TRUE(samples.normals.has_value());
        ASSERT_EQ(samples.normals->size(), size_t(triangles * c.k + numFaceSamples));
        // the weights of each triangle sum to its area (its share of it beside corner samples), the
        // normals point away from the centre
        const Span<const float> areas = box->GetElementMeasures();
        const float share = corners ? rigid::kFaceRuleShare : 1.0f;
        for (int t = 0; t < triangles; ++t) {
            float sum = 0;
            for (int q = 0; q < c.k; ++q) {
                const size_t s = size_t(t * c.k + q);
                sum += samples.weights[s];
                const NdArray<float, 3>& x = samples.positions[s];
                const NdArray<float, 3>& n = (*samples.normals)[s];
                EXPECT_GT(x[0] * n[0] + x[1] * n[1] + x[2] * n[2], 0.0f);
            }
            EXPECT_NEAR(sum, share * areas[size_t(t)], 1e-6f * areas[size_t(t)]) << t;
        }
        // per face (by its outward normal), all its samples but the cover: weight 1 (its unit area),
        // centroid its centre half a unit out along the normal, mean distance from it 1.65 times an
        // even pressure's; four corner samples inside the face off its edges, four 0.15 of the way
        // out to them. Its cover, apart, carries its area and centroid by itself.
        const double meanDistance = (std::sqrt(2.0) + std::asinh(1.0)) / 6;
        ASSERT_EQ(samples.firstCoverSample, corners ? triangles * c.k + 48 : std::numeric_limits<int32_t>::max());
        for (int face = 0; face < (corners ? 6 : 0); ++face) {
            const NdArray<float, 3>& n = (*samples.normals)[size_t(triangles * c.k + 8 * face)];
            double weight = 0, distance = 0, coverWeight = 0;
            NdArray<double, 3> moment{0, 0, 0}, coverMoment{0, 0, 0};
            int nearEdges = 0, innerCount = 0;
            for (int s = 0; s < samples.GetNumSamples(); ++s) {
                const NdArray<float, 3>& m = (*samples.normals)[size_t(s)];
                if (m[0] * n[0] + m[1] * n[1] + m[2] * n[2] < 0.99f) continue;
                const float w = samples.weights[size_t(s)];
                const NdArray<float, 3>& x = samples.positions[size_t(s)];
                if (s >= samples.firstCoverSample) {
                    coverWeight += w;
                    for (int a = 0; a < 3; ++a) coverMoment[a] += w * x[a];
                    continue;
                }
                weight += w;
                double r2 = 0;
                for (int a = 0; a < 3; ++a) {
                    moment[a] += w * x[a];
                    r2 += (x[a] - 0.5 * n[a]) * (x[a] - 0.5 * n[a]);
                }
                distance += w * std::sqrt(r2);
                if (s < triangles * c.k) continue;
                bool nearEdge = true, inner = true;
                for (int a = 0; a < 3; ++a)
                    if (std::abs(n[a]) < 0.5f) {
                        nearEdge = nearEdge && std::abs(x[a]) < 0.5f && std::abs(x[a]) > 0.45f;
                        inner = inner && std::abs(std::abs(x[a]) - 0.5f * 0.15f) < 1e-6f;
                    }
                nearEdges += nearEdge;
                innerCount += inner;
            }
            EXPECT_EQ(nearEdges, 4);
            EXPECT_EQ(innerCount, 4);
            EXPECT_NEAR(weight, 1.0, 1e-5);
            for (int a = 0; a < 3; ++a) EXPECT_NEAR(moment[a] / weight, 0.5 * n[a], 1e-6) << a;
            EXPECT_NEAR(distance / weight, 1.65 * meanDistance, 0.01 * meanDistance);
            EXPECT_NEAR(coverWeight, 1.0, 1e-5);
            for (int a = 0; a < 3; ++a) EXPECT_NEAR(coverMoment[a] / coverWeight, 0.5 * n[a], 1e-6) << a;
        }
        const CActiveBoundaryFaces* active = reg.try_get<CActiveBoundaryFaces>(e);
        if (c.activeFaces < 0) {
            EXPECT_EQ(active, nullptr);
            EXPECT_TRUE(samples.activeIndices.empty());
            continue;
        }
        ASSERT_NE(active, nullptr);
        ASSERT_EQ(isize(active->_activeFaces), c.activeFaces);
        ASSERT_EQ(isize(samples.activeIndices), c.activeFaces * c.k);
        ASSERT_EQ(samples.activePositions.size(), samples.activeIndices.size());
        for (size_t i = 0; i < samples.activeIndices.size(); ++i) {
            const int s = samples.activeIndices[i];
            EXPECT_TRUE(active->_isActive[size_t(s / c.k)]) << s;
            for (int a = 0; a < 3; ++a) EXPECT_EQ(samples.activePositions[i][a], samples.positions[size_t(s)][a]);
        }
    }
}

// The samples of one shape are made once and shared, but each actor holds its own copy: an actor
// whose samples change alters no other, nor those of the actors made after it; another boundary
// element type gets samples of its own.
TEST_F(RigidActorTest, ActorsOfOneShapeGetEqualSamplesThatEachOwns) {
    const std::shared_ptr<TriangularMesh> box = test::BoxSurface({0.5f, 0.5f, 0.5f});
    const int triangles = box->GetNumElements();
    RigidActorParams params;
    params.shape = test::Register(Context(), test::MeshShape(*box));
    params.boundaryElementType = ActorBoundaryElementType::P1Q3;
    const entt::registry& reg = scene->GetRegistry();
    const auto samplesOf = [&](const Actor* actor) -> const ContactSamples& {
        return reg.get<CContactSamples<TimeStep::Current>>(EntityOf(actor)).samples;
    };
    const Actor* first = Create(params);
    const Actor* second = Create(params);
    RigidActorParams other = params;
    other.shape = test::Register(Context(), test::MeshShape(*box));
    const Actor* alone = Create(other);
    ASSERT_TRUE(first && second && alone);
    const ContactSamples reference = samplesOf(alone);
    // the rule's points, the faces' corner and inner samples and their cover of 8 x 8 cells each
    ASSERT_EQ(reference.GetNumSamples(), triangles * 3 + 48 + 6 * 64);
    const auto expectReference = [&](const ContactSamples& samples) {
        ASSERT_EQ(samples.GetNumSamples(), reference.GetNumSamples());
        for (int s = 0; s < samples.GetNumSamples(); ++s) {
            EXPECT_EQ(samples.weights[size_t(s)], reference.weights[size_t(s)]) << s;
            for (int a = 0; a < 3; ++a) {
                EXPECT_EQ(samples.positions[size_t(s)][a], reference.positions[size_t(s)][a]) << s;
                EXPECT_EQ((*samples.normals)[size_t(s)][a], (*reference.normals)[size_t(s)][a]) << s;
            }
        }
    };
    expectReference(samplesOf(first));
    expectReference(samplesOf(second));
    EXPECT_NE(samplesOf(first).positions.data(), samplesOf(second).positions.data());

    ContactSamples& changed = scene->GetRegistry().get<CContactSamples<TimeStep::Current>>(EntityOf(first)).samples;
    for (float& weight : changed.weights) weight = 7.0f;
    for (NdArray<float, 3>& x : changed.positions) x = {9.0f, 9.0f, 9.0f};
    expectReference(samplesOf(second));
    expectReference(samplesOf(Create(params)));

    RigidActorParams six = params;
    six.boundaryElementType = ActorBoundaryElementType::P1Q6;
    const Actor* finer = Create(six);
    ASSERT_NE(finer, nullptr);
    EXPECT_EQ(samplesOf(finer).GetNumSamples(), triangles * 6 + 48 + 6 * 64);
}

TEST_F(RigidActorTest, OperationsWithAnErrorSetKeepTheFirstMessageAndChangeNothing) {
    Actor* ball = Create(SphereParams());
    const TransformRT before = ball->GetRootTransform();
    int userDataTarget = 0;
    ball->SetUserData(&userDataTarget);
    struct Case {
        const char* name;
        std::function<bool(Actor&, Error&)> call;  // true when the result is the failure value
    };
    const Case cases[] = {
        {"GetContactParams", [](Actor& a, Error& e) { return a.GetContactParams(e).penaltyCoefficient == ContactParams{}.penaltyCoefficient; }},
        {"SetContactParams",
         [](Actor& a, Error& e) {
             ContactParams p;
             p.coulombFrictionCoefficient = 3;
             a.SetContactParams(p, e);
             Error fresh;
             return a.GetContactParams(fresh).coulombFrictionCoefficient == ContactParams{}.coulombFrictionCoefficient;
         }},
        {"SetRootTransform",
         [&](Actor& a, Error& e) {
             TransformRT t;
             t.translation = {4, 4, 4};
             a.SetRootTransform(t, e);
             return a.GetRootTransform() == before;
         }},
        {"GetCenterOfMass", [](Actor& a, Error& e) { return a.GetCenterOfMass(e) == NdArray<float, 3>{}; }},
        {"GetCenterOfMassTransform", [](Actor& a, Error& e) { return a.GetCenterOfMassTransform(e) == TransformRT{}; }},
        {"SetVelocity",
         [](Actor& a, Error& e) {
             a.SetVelocity({1, 1, 1}, {0, 0, 0}, e);
             Error fresh;
             return a.GetLinearVelocity(fresh) == NdArray<float, 3>{};
         }},
        {"GetLinearVelocity", [](Actor& a, Error& e) { return a.GetLinearVelocity(e) == NdArray<float, 3>{}; }},
        {"GetMass", [](Actor& a, Error& e) { return a.GetMass(e) == 0; }},
        {"GetDensity", [](Actor& a, Error& e) { return a.GetDensity(e) == 0; }},
        {"SetDensity",
         [](Actor& a, Error& e) {
             a.SetDensity(5, e);
             Error fresh;
             return a.GetDensity(fresh) == 1000;
         }},
        {"SetInertiaProperties",
         [](Actor& a, Error& e) {
             a.SetInertiaProperties(1, {0, 0, 0}, {1, 0, 0, 1, 0, 1}, e);
             Error fresh;
             return a.GetDensity(fresh) == 1000;
         }},
        {"GetShape", [](Actor& a, Error& e) { return a.GetShape(e).value == 0; }},
        {"GetDofPositions",
         [](Actor& a, Error& e) {
             float out[6] = {7, 7, 7, 7, 7, 7};
             a.GetDofPositions({}, out, e);
             return out[0] == 7 && out[5] == 7;
         }},
        {"SetExternalForcesOnDofs",
         [](Actor& a, Error& e) {
             const int32_t dofs[] = {0};
             const float forces[] = {1};
             a.SetExternalForcesOnDofs(dofs, forces, e);
             float out[6];
             Error fresh;
             a.GetExternalForcesOnDofs(out, fresh);
             return out[0] == 0;
         }},
    };
    for (const Case& c : cases) {
        Error error;
        error.SetFirstError("first", __FILE__, __LINE__);
        EXPECT_TRUE(c.call(*ball, error)) << c.name;
        EXPECT_EQ(error.message, std::string("first")) << c.name;
    }
    // the one exception reads regardless
    Error error;
    error.SetFirstError("first", __FILE__, __LINE__);
    EXPECT_GT(ball->GetMomentOfInertia(error)[0], 0);
    EXPECT_EQ(error.message, std::string("first"));
    EXPECT_EQ(ball->GetUserData(), &userDataTarget);
}

TEST_F(RigidActorTest, ActorOperationsReportTheirChecksInOrder) {
    Actor* ball = Create(SphereParams());
    struct Case {
        const char* name;
        std::function<void(Actor&, Error&)> call;
        const char* message;
    };
    const Case cases[] = {
        {"SetDensity 0", [](Actor& a, Error& e) { a.SetDensity(0, e); }, "Density must be positive and finite."},
        {"SetRootTransform NaN", [](Actor& a, Error& e) { a.SetRootTransform(TransformRT{{0, 0, 0, 1}, {NAN, 0, 0}}, e); },
         "Root transform values must be finite."},
        {"SetRootTransform zero quaternion",
         [](Actor& a, Error& e) { a.SetRootTransform(TransformRT{{0, 0, 0, 0}, {1, 0, 0}}, e); },
         "Root transform rotation must be a quaternion of non-zero length."},
        {"SetCenterOfMassTransform zero quaternion",
         [](Actor& a, Error& e) { a.SetCenterOfMassTransform(TransformRT{{0, 0, 0, 0}, {1, 0, 0}}, e); },
         "Center-of-mass transform rotation must be a quaternion of non-zero length."},
        {"SetVelocity NaN", [](Actor& a, Error& e) { a.SetVelocity({NAN, 0, 0}, {0, 0, INFINITY}, e); },
         "Linear velocity must be finite."},
        {"SetInertiaProperties", [](Actor& a, Error& e) { a.SetInertiaProperties(-1, {NAN, 0, 0}, {}, e); },
         "Mass must be positive and finite."},
        {"sizes", [](Actor& a, Error& e) {
             const int32_t dofs[] = {0, 1};
             const float forces[] = {INFINITY};
             a.SetExternalForcesOnDofs(dofs, forces, e);
         }, "Sizes do not match."},
        {"range", [](Actor& a, Error& e) {
             const int32_t dofs[] = {6};
             const float forces[] = {1};
             a.SetExternalForcesOnDofs(dofs, forces, e);
         }, "External force DoFs out of range."},
        {"unique", [](Actor& a, Error& e) {
             const int32_t dofs[] = {2, 2};
             const float forces[] = {1, 2};
             a.SetExternalForcesOnDofs(dofs, forces, e);
         }, "External force DoF indices must be unique."},
        {"dof index", [](Actor& a, Error& e) {
             const int32_t dofs[] = {-1};
             float out[1];
             a.GetDofPositions(dofs, out, e);
         }, "DoF index out-of-range."},
        {"dof index at the count", [](Actor& a, Error& e) {
             const int32_t dofs[] = {0, 6};
             float out[2];
             a.GetDofPositions(dofs, out, e);
         }, "DoF index out-of-range."},
        {"indices and out differ", [](Actor& a, Error& e) {
             const int32_t dofs[] = {0, 1};
             float out[3];
             a.GetDofPositions(dofs, out, e);
         }, "Invalid sizes"},
        {"all dofs, short out", [](Actor& a, Error& e) {
             float out[5];
             a.GetDofPositions({}, out, e);
         }, "Invalid sizes"},
        {"out size", [](Actor& a, Error& e) {
             float out[5];
             a.GetExternalForcesOnDofs(out, e);
         }, "outForces size must equal number of DOFs."},
    };
    for (const Case& c : cases) {
        Error error;
        c.call(*ball, error);
        EXPECT_EQ(error.message, std::string(c.message)) << c.name;
    }
}

// A refused transform leaves the body where it was; the gravity setter, which takes no Error,
// logs its refusal and keeps the gravity it had.
TEST_F(RigidActorTest, RefusedTransformsAndGravityChangeNothing) {
    Actor* ball = Create(SphereParams());
    const TransformRT before = ball->GetRootTransform();
    const TransformRT refused[] = {TransformRT{{0, 0, 0, 0}, {1, 0, 0}}, TransformRT{{0, 0, 0, 1}, {NAN, 0, 0}},
                                   TransformRT{{0, 0, NAN, 1}, {0, 0, 0}}};
    for (const TransformRT& T : refused) {
        Error error;
        ball->SetRootTransform(T, error);
        EXPECT_FALSE(error.IsOK());
        Error centre;
        ball->SetCenterOfMassTransform(T, centre);
        EXPECT_FALSE(centre.IsOK());
        EXPECT_EQ(ball->GetRootTransform(), before);
    }
    test::LogCapture log;
    // the bound itself, as a user writes it, is taken; 1e6 (every step Diverged, the box frozen) is not
    // and so is a gravity of float components at it (the float of 1e5 / sqrt(3) gives 100000.0007)
    for (const NdArray<float, 3>& g : {NdArray<float, 3>{0, -1e5f, 0}, NdArray<float, 3>{6e4f, -8e4f, 0},
                                       NdArray<float, 3>{57735.027f, -57735.027f, 57735.027f}}) {
        scene->SetGravity(g);
        EXPECT_EQ(scene->GetGravity(), g);
    }
    scene->SetGravity({1, 2, 3});
    struct Refused {
        NdArray<float, 3> g;
        const char* text;
    };
    const Refused gravities[] = {
        {{0, NAN, 0}, "Scene::SetGravity: gravity (0, nan, 0) must be finite"},
        {{INFINITY, 0, 0}, "Scene::SetGravity: gravity (inf, 0, 0) must be finite"},
        {{0, -1e6f, 0},
         "Scene::SetGravity: gravity (0, -1e+06, 0) is 1e+06 m/s^2 strong, above the 100000 m/s^2 a step carries "
         "(kMaxGravity)"},
        // past the rounding of the bound: printed with the digits that put it above the bound
        {{0, -100000.1f, 0},
         "Scene::SetGravity: gravity (0, -100000.1, 0) is 100000.1 m/s^2 strong, above the 100000 m/s^2 a step "
         "carries (kMaxGravity)"},
        {{1e38f, 1e38f, 1e38f},
         "Scene::SetGravity: gravity (1e+38, 1e+38, 1e+38) is 1.73205e+38 m/s^2 strong, above the 100000 m/s^2 a "
         "step carries (kMaxGravity)"}};
    std::vector<std::string> expected;
    for (const Refused& r : gravities) {
        scene->SetGravity(r.g);
        expected.push_back(std::string(r.text) + "; the gravity is left unchanged.\n");
    }
    EXPECT_EQ(scene->GetGravity(), (NdArray<float, 3>{1, 2, 3}));
    EXPECT_EQ(log.Texts(LogChannel::Error), expected);
    scene->Step(0.01);
    Error error;
    EXPECT_TRUE(AllFinite(ball->GetLinearVelocity(error)));
}

TEST_F(RigidActorTest, DofPositionsAreTheCentreOfMassAndTheRotationVector) {
    Actor* ball = Create(SphereParams());
    struct Case {
        Quaternion q;
        float angle;  // about z
    };
    const float s = std::sin(0.5f), c = std::cos(0.5f);
    const Case cases[] = {{{0, 0, 0, 1}, 0}, {{0, 0, 0, -1}, 0}, {{0, 0, s, c}, 1}, {{0, 0, -s, -c}, 1},
                          {{0, 0, 1, 0}, 3.1415927f}};
    for (const Case& k : cases) {
        Error error;
        ball->SetRootTransform(TransformRT{k.q, {1, 2, 3}}, error);
        float dofs[6];
        ball->GetDofPositions({}, dofs, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        const TransformRT com = ball->GetCenterOfMassTransform(error);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(dofs[i], com.translation[size_t(i)]);
        EXPECT_EQ(dofs[3], 0);
        EXPECT_EQ(dofs[4], 0);
        // asin/acos of float arguments: a few ulps of the angle
        EXPECT_NEAR(dofs[5], k.angle, 1e-6) << k.q.z << ", " << k.q.w;
        const int32_t picked[] = {5, 0};
        float two[2];
        ball->GetDofPositions(picked, two, error);
        EXPECT_EQ(two[0], dofs[5]);
        EXPECT_EQ(two[1], dofs[0]);
    }
}

TEST_F(RigidActorTest, ShapeLayerAndContactSettingsRoundTrip) {
    RigidActorParams params = SphereParams();
    params.layer = "balls";
    Actor* ball = Create(params);
    Error error;
    const ShapeHandle handle = ball->GetShape(error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_EQ(Context().GetShapeSharedPtr(handle), scene->GetRegistry().get<CShape>(EntityOf(ball)).shape);
    EXPECT_EQ(ball->GetContactLayer(), "balls");
    ball->SetContactLayer("");
    EXPECT_TRUE(ball->GetContactLayer().empty());
    ContactParams contact;
    contact.coulombFrictionCoefficient = 0.9f;
    ball->SetContactParams(contact, error);
    EXPECT_EQ(ball->GetContactParams(error).coulombFrictionCoefficient, 0.9f);
    contact.maxAlignmentNormals = 1.0001f;
    ball->SetContactParams(contact, error);
    EXPECT_EQ(error.message, std::string("Maximum normal alignment (maxAlignmentNormals) must be in [-1, 1]. Given: 1.0001."));
    Error fresh;
    EXPECT_EQ(ball->GetContactParams(fresh).maxAlignmentNormals, 0);
}

TEST_F(RigidActorTest, ActorsAreEnumeratedNewestFirst) {
    Actor* a = Create(SphereParams());
    Actor* b = Create(SphereParams());
    Actor* c = Create(SphereParams());
    std::vector<Actor*> visited;
    scene->ForEachActor([&](Actor* actor) { visited.push_back(actor); });
    EXPECT_EQ(visited, (std::vector<Actor*>{c, b, a}));
    std::vector<const Actor*> out(3);
    Error error;
    std::as_const(*scene).GetActors(Span<const Actor*>(out.data(), out.size()), error);
    EXPECT_TRUE(error.IsOK());
    EXPECT_EQ(out, (std::vector<const Actor*>{c, b, a}));
    std::vector<Actor*> tooShort(2);
    scene->GetActors(Span<Actor*>(tooShort.data(), tooShort.size()), error);
    EXPECT_EQ(error.message, std::string("Output array must be the correct size"));
    EXPECT_EQ(tooShort[0], nullptr);
}

TEST_F(RigidActorTest, ActorsPastOneStoragePageAreEnumeratedNewestFirst) {
    // more actors than a storage page holds (1024), and a destroyed one whose place the newest takes
    RigidActorParams params = SphereParams();
    params.isStatic = true;
    std::vector<Actor*> created;
    Error error;
    scene->CreateRigidActors(std::vector<RigidActorParams>(1100, params), created, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    ASSERT_EQ(created.size(), 1100u);
    scene->DestroyActor(created[5]->GetHandle());
    std::vector<Actor*> expected(created.rbegin(), created.rend() - 6);
    expected.erase(expected.begin());
    expected.insert(expected.end(), {created.back(), created[4], created[3], created[2], created[1], created[0]});
    std::vector<Actor*> visited;
    scene->ForEachActor([&](Actor* actor) { visited.push_back(actor); });
    EXPECT_EQ(visited, expected);
    std::vector<Actor*> out(expected.size());
    scene->GetActors(Span<Actor*>(out.data(), out.size()), error);
    EXPECT_TRUE(error.IsOK()) << error.message;
    EXPECT_EQ(out, expected);
}

}  // namespace rigid_actor_test
}  // namespace tavik
