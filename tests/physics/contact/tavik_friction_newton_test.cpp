// Coulomb friction inside the Newton solve. The stored force derivative of a landing soft cube's
// contacts is checked against central differences of a double closed form of the contact force;
// the solves of the landing cube and of a rigid box that slides or sticks are run with the exact
// friction derivative (the fitted secant form off) and checked against Coulomb's law.
#include <contact/tavik_active_collisions.h>
#include <contact/tavik_contact_pair_params.h>
#include <contact/tavik_contact_pair_response.h>
#include <world/tavik_common_components.h>
#include <scene/tavik_context.h>
#include <scene/tavik_scene.h>
#include <tavik/actor.h>
#include <soft/tavik_soft_recentering.h>
#include <tavik_core/contact/contact_response.h>
#include <tavik_core/utils/quaternion_ops.h>

#include "physics/soft/soft_fixtures.h"
#include "support/closed_meshes.h"
#include "support/context_fixtures.h"
#include "support/sliding_cube.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace tavik {
namespace friction_newton_test {

using V3 = NdArray<float, 3>;

class FrictionNewtonTest : public test::SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        test::AddGroundPlane(*context, *scene);
    }
    // maxIter 30, the contact friction derivative exact or fitted
    void UseSolver(bool exactFriction) {
        SolverParams solver = scene->GetSolverParams();
        solver.nonLinearSolver.maxIter = 30;
        solver.experimentalEval.fittedSaturationHessian.contactFriction = !exactFriction;
        Error error;
        scene->SetSolverParams(solver, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
    }
    Actor* SoftCube() {
        SoftActorParams params;
        params.shape = test::Register(*static_cast<ContextImpl*>(context), test::CubeShape(3));
        params.worldFromLocal.translation = {0, 0.2f, 0};
        Error error;
        Actor* cube = scene->CreateSoftActor(params, error);
        EXPECT_NE(cube, nullptr) << error.message;
        return cube;
    }
    // a unit box of density 1000 with a mesh collider, resting at its penalty depth
    Actor* RigidBox(const V3& velocity) {
        RigidActorParams params;
        params.shape =
            test::Register(*static_cast<ContextImpl*>(context), test::MeshShape(*test::BoxSurface({0.5f, 0.5f, 0.5f})));
        params.colliderType = ColliderType::Mesh;
        params.density = 1000.0f;
        params.worldFromLocal.translation = {0, 0.49888f, 0};
        params.linearVelocity = velocity;
        Error error;
        Actor* box = scene->CreateRigidActor(params, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return box;
    }
    // steps of 0.01; the most Newton iterations of any of them, and whether all converged
    void Run(int steps) {
        for (int i = 0; i < steps; ++i) {
            scene->Step(0.01);
            const SolverStats stats = scene->GetSolverStats();
            worstIterations = std::max(worstIterations, stats.maxNewtonIterations);
            allConverged = allConverged && stats.convergenceStatus == ConvergenceStatus::Converged;
            worstResidual = std::max(worstResidual, stats.residualNorm);
        }
    }
    entt::entity Entity(const Actor* actor) const { return entt::entity(uint32_t(actor->GetHandle().value)); }

    int worstIterations = 0;
    bool allConverged = true;
    double worstResidual = 0;
};

// The target-0 force of one plane contact at p in double: the penalty along the plane's normal n
// and the lagged Coulomb friction of the C1 potential, with the lagged depth and the colliding
// normal (hence the fade) held, as the friction model holds them over a step.
struct PlaneContactForce {
    ContactParams P;
    double t = 0, eps = 0;
    V3 n, c, pr, p0;
    double d0 = 0, w = 1;

    static void Smooth(double x, double h, double& g, double& g1) {
        if (h > 0 && std::fabs(x - h) <= h) {
            const double s = (x - h) / h;
            g = h * (-s * s * s * s / 16 + 3 * s * s / 8 + s / 2 + 3.0 / 16);
            g1 = -s * s * s / 4 + 3 * s / 4 + 0.5;
        } else {
            g = std::max(x - h, 0.0);
            g1 = x >= h ? 1 : 0;
        }
    }
    double Dot(const V3& a, const double b[3]) const { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
    // the lagged normal force f_D
    double LaggedForce() const {
        const double back[3] = {double(p0[0]) - pr[0], double(p0[1]) - pr[1], double(p0[2]) - pr[2]};
        double g, g1;
        Smooth(t - (d0 - Dot(n, back)), P.penaltySmoothingHalfDistance, g, g1);
        const double cn[3] = {c[0], c[1], c[2]};
        const double fade = (P.maxAlignmentNormals - Dot(n, cn)) / (P.maxAlignmentNormals + 1);
        return P.penaltyCoefficient * g * g1 * fade;
    }
    // the tangential displacement u and its length
    double Tangential(const double p[3], double u[3]) const {
        const double D[3] = {p[0] - pr[0], p[1] - pr[1], p[2] - pr[2]};
        const double delta = Dot(n, D);
        for (int i = 0; i < 3; ++i) u[i] = D[i] - delta * n[i];
        return std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    }
    void Force(const double p[3], double F[3]) const {
        const double dp[3] = {p[0] - p0[0], p[1] - p0[1], p[2] - p0[2]};
        double g, g1;
        Smooth(t - (d0 + Dot(n, dp)), P.penaltySmoothingHalfDistance, g, g1);
        const double fn = P.penaltyCoefficient * g * g1;
        double u[3];
        const double r = Tangential(p, u);
        const double phiR = r >= eps ? 1 / r : (2 - r / eps) / eps;
        const double fD = LaggedForce();
        for (int i = 0; i < 3; ++i) F[i] = w * (fn * n[i] - fD * P.coulombFrictionCoefficient * phiR * u[i]);
    }
    // the sliding-direction stiffness mu f_D (phi'/r - phi''), with its direction
    double Gamma(const double p[3], double uHat[3]) const {
        double u[3];
        const double r = Tangential(p, u);
        for (int i = 0; i < 3; ++i) uHat[i] = r > 0 ? u[i] / r : 0;
        const double phiR = r >= eps ? 1 / r : (2 - r / eps) / eps;
        const double phi2 = r >= eps ? 0 : 2 * (1 - r / eps) / eps;
        return w * P.coulombFrictionCoefficient * LaggedForce() * (phiR - phi2);
    }
};

// A soft cube 0.02 s into its landing with friction 0.5 (where the default solve needs all 30
// iterations and still misses the tolerance): at every contact, the exact derivative is the
// force's own derivative, and the fitted one lacks exactly the sliding-direction term, which at
// sliding contacts is as large as the whole derivative. A wrong sign or a lost term of either
// moves an entry by its own size; the bound is 1e-5 of the largest entry.
TEST_F(FrictionNewtonTest, TheLandingCubesContactDerivativesAgainstTheForce) {
    UseSolver(false);
    Actor* cube = SoftCube();
    for (int s = 0; s < 22; ++s) scene->Step(0.01);
    entt::registry& R = scene->GetRegistry();
    const entt::entity e = Entity(cube);
    const auto& active = R.get<CActiveCollisions<ContactType::Async, TimeStep::Current>>(e);
    int sliding = 0, checked = 0;
    double largestShare = 0;
    for (const ActiveCollision& record : active) {
        const ContactDetectionResult& q = record.result;
        const int n = isize(q.sampleIndices);
        const ContactParams P = GetContactPairParams(ContactResponseRead(R), e, record.colliderEntity);
        const ContactEvalConfig exact = MakeContactEvalConfig(R, e, false);
        const ContactEvalConfig fitted = MakeContactEvalConfig(R, e, true);
        CollisionResponseResult ex, fi;
        ex.ResizeNoInit(n, false, true, true);
        fi.ResizeNoInit(n, false, true, true);
        ComputeCollisionResponseRange<0>({0, n}, q, P, exact, 0.01f, false, true, true, ex);
        ComputeCollisionResponseRange<0>({0, n}, q, P, fitted, 0.01f, false, true, true, fi);
        for (int i = 0; i < n; ++i) {
            PlaneContactForce f;
            f.P = P;
            f.t = P.penaltyThresholdDefault + (exact.usePenaltyExtraPadding ? P.penaltyThresholdExtraPadding : 0.0f);
            f.eps = double(P.frictionFalloffVel) * 0.01;
            f.n = q.sdfInfo.gradients[size_t(i)];
            f.c = q.collidingNormals[size_t(i)];
            f.pr = q.referencePositions[size_t(i)];
            f.p0 = q.positions[size_t(i)];
            f.d0 = q.sdfInfo.distances[size_t(i)];
            f.w = q.weights.empty() ? 1.0 : double(q.weights[size_t(i)]);
            const double p[3] = {f.p0[0], f.p0[1], f.p0[2]};
            double F[3], J[3][3], scale = 0;
            f.Force(p, F);
            const double step = 1e-8;
            for (int k = 0; k < 3; ++k) {
                double a[3] = {p[0], p[1], p[2]}, b[3] = {p[0], p[1], p[2]}, Fa[3], Fb[3];
                a[k] += step;
                b[k] -= step;
                f.Force(a, Fa);
                f.Force(b, Fb);
                for (int j = 0; j < 3; ++j) {
                    J[j][k] = (Fa[j] - Fb[j]) / (2 * step);
                    scale = std::max(scale, std::fabs(J[j][k]));
                }
            }
            double uHat[3];
            const double gamma = f.Gamma(p, uHat);
            if (!(f.LaggedForce() > 0)) continue;
            ++checked;
            double u[3];
            if (f.Tangential(p, u) >= f.eps) ++sliding;
            largestShare = std::max(largestShare, gamma / scale);
            const std::string name = "contact " + std::to_string(i);
            for (int j = 0; j < 3; ++j) {
                EXPECT_NEAR(ex.force[size_t(i)][j], F[j], 1e-5 * std::max(1.0, std::fabs(F[j]))) << name;
                for (int k = 0; k < 3; ++k) {
                    EXPECT_NEAR(ex.dforce[size_t(i)][j][k], J[j][k], 1e-5 * scale) << name << " exact " << j << k;
                    EXPECT_NEAR(fi.dforce[size_t(i)][j][k], J[j][k] - gamma * uHat[j] * uHat[k], 1e-5 * scale)
                        << name << " fitted " << j << k;
                }
            }
        }
    }
    // the state is one of sliding contacts, where the missing term matters
    EXPECT_GE(checked, 20);
    EXPECT_GE(sliding, checked / 2);
    EXPECT_GT(largestShare, 0.5);
}

// The landing cube (weight 9810 N) with the exact friction derivative: every step ends within 12
// iterations at a residual of at most 2 N, the float floor of its penalty forces (the fitted
// default takes all 30 allowed through the landing and stops at up to 71 N), and the cube comes
// to rest as without friction.
TEST_F(FrictionNewtonTest, ALandingSoftCubeConvergesWithTheExactFrictionDerivative) {
    UseSolver(true);
    Actor* cube = SoftCube();
    Run(60);
    EXPECT_LE(worstIterations, 12);
    EXPECT_LE(worstResidual, 2.0);
    Run(220);
    const entt::registry& R = scene->GetRegistry();
    const auto& x = R.get<soft::DisplacementSlice<TimeStep::Current>>(Entity(cube)).value;
    const Span<const NdArray<float, 3>> X = R.get<CSimplicialMesh>(Entity(cube)).mesh->GetCoordinates();
    const TransformRT& root = R.get<CRootTransform>(Entity(cube)).worldFromLocal;
    double y = 0;
    for (size_t i = 0; i < X.size(); ++i) {
        const int k = int(3 * i);
        y += TransformPoint(root, {X[i][0] + x(k), X[i][1] + x(k + 1), X[i][2] + x(k + 2)})[1];
    }
    y /= double(X.size());
    EXPECT_GE(y, 0.47);
    EXPECT_LE(y, 0.51);
    EXPECT_EQ(cube->GetConvergenceStatus(), ConvergenceStatus::Converged);
}

// A box sliding at 2 m/s loses mu g dt a step and stops, with the exact friction derivative and
// at most 10 iterations a step (the fitted default takes up to 21 as the box comes to rest).
TEST_F(FrictionNewtonTest, ASlidingBoxLosesMuGWithTheExactFrictionDerivative) {
    UseSolver(true);
    test::ExpectSlidingCubeLosesMuGEveryStepAndStops(
        *scene, [&](float, const V3& velocity) { return RigidBox(velocity); }, [&](int steps) { Run(steps); });
    EXPECT_TRUE(allConverged);
    EXPECT_LE(worstIterations, 10);
}

// Gravity tilted by atan(0.3) and atan(0.7) against friction 0.5, with either derivative. Below mu the
// regularized friction holds the box at the creep speed where mu (2q - q^2) = 0.3 with q = v / v_f
// (the C1 potential's force below its fall-off velocity v_f = 0.01 m/s): 0.00368 m/s. Above mu it
// slides at g (sin - mu cos).
TEST_F(FrictionNewtonTest, ATiltedBoxSticksBelowMuAndSlidesAboveIt) {
    struct Case {
        float slope;
        bool exact;
    };
    for (const Case c : {Case{0.3f, true}, Case{0.3f, false}, Case{0.7f, true}, Case{0.7f, false}}) {
        SCOPED_TRACE("slope " + std::to_string(c.slope) + (c.exact ? " exact" : " fitted"));
        TearDown();
        SetUp();
        UseSolver(c.exact);
        const double g = 9.81, L = std::sqrt(1.0 + double(c.slope) * c.slope);
        const double sine = c.slope / L, cosine = 1 / L;
        scene->SetGravity({float(g * sine), float(-g * cosine), 0});
        Actor* box = RigidBox({0, 0, 0});
        Run(30);
        Error error;
        const float v0 = box->GetLinearVelocity(error)[0];
        const float x0 = box->GetRootTransform().translation[0];
        Run(30);
        const float v1 = box->GetLinearVelocity(error)[0];
        const float x1 = box->GetRootTransform().translation[0];
        if (c.slope < 0.5f) {
            const double q = 1 - std::sqrt(1 - 0.3 / 0.5);
            EXPECT_NEAR((x1 - x0) / 0.3, 0.01 * q, 0.01 * q * 0.05);
        } else {
            EXPECT_NEAR((v1 - v0) / 0.3, g * (sine - 0.5 * cosine), g * (sine - 0.5 * cosine) * 0.03);
        }
        // the fitted default stops short of the tolerance here (residuals of 24 N after 4 or 20
        // iterations); the exact derivative converges within 5
        if (c.exact) {
            EXPECT_TRUE(allConverged);
            EXPECT_LE(worstIterations, 8);
        }
        worstIterations = 0;
        worstResidual = 0;
        allConverged = true;
    }
}

}  // namespace friction_newton_test
}  // namespace tavik
