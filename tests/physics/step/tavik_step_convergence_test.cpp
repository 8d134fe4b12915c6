// What a new user sees at the default solver settings, through the public interface alone: a box
// on a tilted plane (friction 0.5 on both sides) sticks or slides as Coulomb friction says, a ball
// thrown without spin along a level plane ends up rolling at 5/7 of its speed, and every step's
// status tells whether the solve converged (a chain of stiff spherical joints too, whose residual
// is all joint force, and settled soft, shell and rod bodies, whose residuals are float noise of
// their stiff elements); a solve stopped far from convergence says so and logs one warning per scene.
#include <tavik/actor.h>
#include <tavik/constraint_params.h>
#include <tavik/context.h>
#include <tavik/experimental_rod_actor_params.h>
#include <tavik/experimental_shell_actor_params.h>
#include <tavik/polyline_shape.h>
#include <tavik/scene.h>

#include "support/cube_mesh.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tavik {
namespace step_convergence_test {

using V3 = NdArray<float, 3>;
constexpr double kG = 9.8;
constexpr double kMu = 0.5;
constexpr double kDt = 0.01;

struct World {
    Context* context = CreateContext();
    Scene* scene;
    explicit World(const char* name = "convergence") : scene(context->CreateScene(name)) {}
    World(const World&) = delete;
    World& operator=(const World&) = delete;
    ~World() { DestroyContext(context); }

    // a static plane through the origin with the unit normal n
    void Plane(const V3& n) {
        Error error;
        RigidActorParams ground;
        ground.isStatic = true;
        ground.shape = context->CreatePlaneShape(n, 0, error);
        ASSERT_NE(scene->CreateRigidActor(ground, error), nullptr) << error.message;
    }
    Actor* Body(ShapeHandle shape, const TransformRT& pose, const V3& velocity) {
        Error error;
        RigidActorParams body;
        body.shape = shape;
        body.mass = 1.0f;
        body.worldFromLocal = pose;
        body.linearVelocity = velocity;
        Actor* actor = scene->CreateRigidActor(body, error);
        EXPECT_NE(actor, nullptr) << error.message;
        return actor;
    }
    // a cube of side 2 h centred on its origin, faces wound outwards
    ShapeHandle Box(float h = 0.1f) {
        Error error;
        const ShapeHandle shape = test::CubeMesh(*context, 2 * h, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return shape;
    }
    // a sphere of radius r: an icosahedron subdivided `levels` times, its vertices on the sphere
    ShapeHandle Ball(float r, int levels) {
        const float t = (1 + std::sqrt(5.0f)) / 2;
        std::vector<std::array<float, 3>> x = {{-1, t, 0}, {1, t, 0},  {-1, -t, 0}, {1, -t, 0},
                                               {0, -1, t}, {0, 1, t},  {0, -1, -t}, {0, 1, -t},
                                               {t, 0, -1}, {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
        std::vector<std::array<int, 3>> f = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                             {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                             {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                             {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
        for (int level = 0; level < levels; ++level) {
            std::map<std::pair<int, int>, int> middle;
            const auto mid = [&](int a, int b) {
                const auto key = std::minmax(a, b);
                auto it = middle.find(key);
                if (it != middle.end()) return it->second;
                x.push_back({(x[size_t(a)][0] + x[size_t(b)][0]) / 2, (x[size_t(a)][1] + x[size_t(b)][1]) / 2,
                             (x[size_t(a)][2] + x[size_t(b)][2]) / 2});
                return middle[key] = int(x.size()) - 1;
            };
            std::vector<std::array<int, 3>> next;
            for (const auto& [a, b, c] : f) {
                const int ab = mid(a, b), bc = mid(b, c), ca = mid(c, a);
                next.insert(next.end(), {{a, ab, ca}, {b, bc, ab}, {c, ca, bc}, {ab, bc, ca}});
            }
            f = std::move(next);
        }
        std::vector<float> coordinates;
        for (const auto& p : x) {
            const float n = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
            for (float c : p) coordinates.push_back(r * c / n);
        }
        std::vector<int> triangles;
        for (const auto& tri : f) triangles.insert(triangles.end(), tri.begin(), tri.end());
        Error error;
        const ShapeHandle shape = context->CreateTriMeshShape(coordinates, triangles, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return shape;
    }
    // steps by kDt; counts the steps by status
    void Run(int steps) {
        for (int i = 0; i < steps; ++i) {
            scene->Step(kDt);
            ++statuses[scene->GetSolverStats().convergenceStatus];
        }
    }
    std::map<ConvergenceStatus, int> statuses;
    int iterations = 0;
    void SetMaxIter(int maxIter) {
        Error error;
        SolverParams params = scene->GetSolverParams();
        params.nonLinearSolver.maxIter = maxIter;
        scene->SetSolverParams(params, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
    }
    // steps by dt, counting statuses and Newton iterations
    void RunCounting(int steps, double dt) {
        for (int i = 0; i < steps; ++i) {
            scene->Step(dt);
            ++statuses[scene->GetSolverStats().convergenceStatus];
            iterations += scene->GetSolverStats().maxNewtonIterations;
        }
    }
};

double Dot(const V3& a, const V3& b) { return double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2]; }

// degrees between the box's local up axis and the plane's normal
double TiltDegrees(const Actor& box, const V3& n) {
    const Quaternion q = box.GetRootTransform().rotation;
    const V3 up{2 * (q.x * q.y - q.w * q.z), 1 - 2 * (q.x * q.x + q.z * q.z), 2 * (q.y * q.z + q.w * q.x)};
    return std::acos(std::min(1.0, Dot(up, n))) * 180 / M_PI;
}

// The box on planes tilted about z. Coulomb friction with mu = 0.5 holds it up to 26.6 degrees; the
// regularized friction lets a held box creep at v_f (1 - sqrt(1 - tan(θ)/mu)), below the fall-off
// speed v_f = 0.01 m/s (4.8 mm/s at 20 degrees). Steeper, it slides at g (sin θ - mu cos θ), which
// is checked from 0.3 s on, once the box has settled into its penalty depth, and every step from
// then on reports Converged.
TEST(StepConvergenceTest, ABoxOnATiltedPlaneSticksOrSlidesAsCoulombFrictionSays) {
    for (const double degrees : {20.0, 35.0, 45.0}) {
        SCOPED_TRACE(degrees);
        const double th = degrees * M_PI / 180;
        const V3 n{float(-std::sin(th)), float(std::cos(th)), 0};
        const V3 down{float(-std::cos(th)), float(-std::sin(th)), 0};
        World w;
        w.Plane(n);
        TransformRT pose;
        pose.rotation = {0, 0, float(std::sin(th / 2)), float(std::cos(th / 2))};
        pose.translation = {0.1f * n[0], 0.1f * n[1], 0};
        Actor* box = w.Body(w.Box(), pose, {0, 0, 0});
        ASSERT_NE(box, nullptr);
        Error error;
        w.Run(30);
        w.statuses.clear();
        const double v30 = Dot(box->GetLinearVelocity(error), down);
        double worstTilt = 0;
        for (int i = 0; i < 70; ++i) {
            w.Run(1);
            worstTilt = std::max(worstTilt, TiltDegrees(*box, n));
        }
        const double v = Dot(box->GetLinearVelocity(error), down);
        EXPECT_LT(worstTilt, 1.0);
        if (std::tan(th) < kMu) {
            const double creep = 0.01 * (1 - std::sqrt(1 - std::tan(th) / kMu));
            EXPECT_LT(v, 0.01);
            EXPECT_NEAR(v, creep, 0.1 * creep);
        } else {
            const double expected = kG * (std::sin(th) - kMu * std::cos(th));
            EXPECT_NEAR((v - v30) / (70 * kDt), expected, 0.02 * expected);
        }
        // once settled, every step converges in the default four iterations
        EXPECT_EQ(w.statuses[ConvergenceStatus::Converged], 70);
    }
}

// The same box put at rest on a slope steep enough to slide, and a ball on a gentler one, with the
// exact friction Hessian (contactFriction cleared): a slide that starts from rest moves its
// contacts by little each step, and the fitted Hessian's secant stiffness of the saturated force
// would close only part of each step's gap per iteration (up to 25 iterations a step over the
// box's first 0.2 s). Under the exact one every step converges within the default four, the box
// accelerating at g (sin θ - mu cos θ) and the ball rolling at 5/7 g sin θ from the start.
TEST(StepConvergenceTest, ABoxOrBallSetOffFromRestConvergesEveryStepUnderTheExactFrictionHessian) {
    struct Case {
        double degrees;
        bool ball;
    };
    for (const Case c : {Case{30, false}, Case{40, false}, Case{15, true}}) {
        SCOPED_TRACE(c.degrees);
        const double th = c.degrees * M_PI / 180;
        const V3 n{float(-std::sin(th)), float(std::cos(th)), 0};
        const V3 down{float(-std::cos(th)), float(-std::sin(th)), 0};
        World w;
        Error error;
        SolverParams params = w.scene->GetSolverParams();
        params.experimentalEval.fittedSaturationHessian.contactFriction = false;
        w.scene->SetSolverParams(params, error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        w.Plane(n);
        TransformRT pose;
        pose.rotation = {0, 0, float(std::sin(th / 2)), float(std::cos(th / 2))};
        pose.translation = {0.0995f * n[0], 0.0995f * n[1], 0};
        Actor* body = w.Body(c.ball ? w.Ball(0.1f, 3) : w.Box(), pose, {0, 0, 0});
        ASSERT_NE(body, nullptr);
        w.Run(10);
        const double v10 = Dot(body->GetLinearVelocity(error), down);
        w.Run(20);
        const double v = Dot(body->GetLinearVelocity(error), down);
        EXPECT_EQ(w.statuses[ConvergenceStatus::Converged], 30);
        const double expected = c.ball ? 5.0 / 7 * kG * std::sin(th) : kG * (std::sin(th) - kMu * std::cos(th));
        EXPECT_NEAR((v - v10) / (20 * kDt), expected, 0.03 * expected);
    }
}

// A solid ball (I = 2/5 m r^2) thrown at 2 m/s without spin slips until it rolls: v (1 - mu g t) meets r omega = 5/2 mu g t at t = 2 v / (7 mu g),
// at 5/7 of the speed, r the height of its centre over its contact. (The ball is a subdivided
// icosahedron: its facets and its contact's depth set its centre a little under its radius, and
// then slow the rolling.)
TEST(StepConvergenceTest, ABallThrownWithoutSpinSlipsThenRollsAtFiveSevenths) {
    World w;
    w.Plane({0, 1, 0});
    TransformRT pose;
    pose.translation = {0, 0.1f, 0};
    Actor* ball = w.Body(w.Ball(0.1f, 3), pose, {2, 0, 0});
    ASSERT_NE(ball, nullptr);
    Error error;
    w.Run(3);
    double v = 0;
    int slipping = 0;
    for (; slipping < 30; ++slipping) {
        w.Run(1);
        const double next = ball->GetLinearVelocity(error)[0];
        // it rolls about its contact on the plane: its lever is its centre's height, a little
        // under the radius (its facets and its contact's depth)
        const double rolling = -ball->GetRootTransform().translation[1] * ball->GetAngularVelocity(error)[2];
        v = next;
        if (std::abs(next - rolling) < 0.01 * next) break;
    }
    EXPECT_LT(slipping, 30);
    // its angular momentum about the contact kept: m v0 c = m v c + I v / c, c the centre's height
    const double c = ball->GetRootTransform().translation[1];
    const double share = ball->GetMomentOfInertia(error)[5] / (ball->GetMass(error) * c * c);
    const double expected = 2.0 / (1 + share);
    EXPECT_NEAR(v, expected, 0.03 * expected);
}

// A 1 kg cube of 0.2 m dropped face down from 0.3 m lands at 2.4 m/s. Carried on by that
// velocity, its first iterate would sink v h = 2.4 cm into the plane, past the penalty's smoothing
// zone, and Newton would walk back through the zone, where the force grows as a high power of the
// depth, a fraction of the way per iteration: 8 to 13 iterations, NotConverged at the default
// four. Started where the carried motion's contacts stop it, a level landing converges in the
// default budget at every step and ends where the landing solved with maxIter 50 ends; on a 35
// degree slope the landing step converges too, while the bounce and slide that follow can take
// more, and the steps that end NotConverged are the ones counted and warned of, naming the box and
// its contact. With maxIter 50 the slope's bounce may stall: its contacts leave the slope within
// the step, and with them the friction they carried, which lags at the step's start, so its
// residual jumps where a contact leaves.
TEST(StepConvergenceTest, ABoxLandingOnAPlaneOrASlopeConvergesWithinTheDefaultBudget) {
    for (const double degrees : {0.0, 35.0}) {
        SCOPED_TRACE(degrees);
        const double th = degrees * M_PI / 180;
        const V3 n{float(-std::sin(th)), float(std::cos(th)), 0};
        test::LogCapture log;
        World defaults, reference("reference");
        reference.SetMaxIter(50);
        std::vector<Actor*> boxes;
        for (World* w : {&defaults, &reference}) {
            w->Plane(n);
            TransformRT pose;
            pose.rotation = {0, 0, float(std::sin(th / 2)), float(std::cos(th / 2))};
            pose.translation = {0.4f * n[0], 0.4f * n[1], 0};
            boxes.push_back(w->Body(w->Box(), pose, {0, 0, 0}));
            ASSERT_NE(boxes.back(), nullptr);
        }
        // the free fall, then the landing: the first step whose end is within 1 mm of the plane
        int landing = -1, mostIterations = 0, notConverged = 0;
        for (int i = 0; i < 60; ++i) {
            defaults.Run(1);
            reference.Run(1);
            const SolverStats stats = defaults.scene->GetSolverStats();
            EXPECT_LE(stats.maxNewtonIterations, 4);
            notConverged += stats.convergenceStatus == ConvergenceStatus::NotConverged ? 1 : 0;
            const NdArray<float, 3> x = boxes[0]->GetRootTransform().translation;
            if (landing < 0 && Dot(x, n) < 0.101) {
                landing = i;
                EXPECT_EQ(stats.convergenceStatus, ConvergenceStatus::Converged);
            }
            if (degrees == 0) {
                EXPECT_EQ(stats.convergenceStatus, ConvergenceStatus::Converged) << "step " << i;
                mostIterations = std::max(mostIterations, stats.maxNewtonIterations);
            }
        }
        EXPECT_GT(landing, 20);
        const int stalled = degrees == 0 ? 0 : 1;
        EXPECT_LE(reference.scene->GetSolverStats().stepsNotConverged, stalled);
        EXPECT_LE(reference.statuses[ConvergenceStatus::NotConverged], stalled);
        EXPECT_EQ(defaults.scene->GetSolverStats().stepsNotConverged, notConverged);
        int warnings = 0;
        for (const std::string& text : log.Texts(LogChannel::Warning))
            if (text.find("Scene 'convergence'") != std::string::npos &&
                text.find("far from convergence") != std::string::npos) {
                ++warnings;
                EXPECT_NE(text.find("actor #"), std::string::npos) << text;
                EXPECT_NE(text.find("it is in contact"), std::string::npos) << text;
                EXPECT_NE(text.find("fittedSaturationHessian.contactFriction"), std::string::npos) << text;
            }
        EXPECT_EQ(warnings, notConverged > 0 ? 1 : 0);
        if (degrees == 0) {
            EXPECT_LE(mostIterations, 3);
            // at rest on its penalty depth, where the reference rests
            const float y = boxes[0]->GetRootTransform().translation[1];
            EXPECT_NEAR(y, boxes[1]->GetRootTransform().translation[1], 1e-6f);
            EXPECT_NEAR(y, 0.1f, 1e-3f);
            Error error;
            EXPECT_LT(std::abs(boxes[0]->GetLinearVelocity(error)[1]), 1e-4f);
        }
    }
}

// n cubes of 1 kg and 0.1 m side, their centres 0.2 m apart downwards from 10 m (hanging) or along
// x at 10 m (released from horizontal), each joined to the next by a spherical joint halfway
// between them (stiffness 1e6) and the first pinned at its outer end, the cubes' contact with each
// other off; stepped by kDt with at most maxIter Newton iterations. Returns the cubes.
std::vector<Actor*> Chain(World& w, int n, bool hanging, int maxIter) {
    Error error;
    SolverParams params = w.scene->GetSolverParams();
    params.nonLinearSolver.maxIter = maxIter;
    w.scene->SetSolverParams(params, error);
    w.scene->EnableLayerContactSymmetric("chain", "chain", false, error);
    const ShapeHandle cube = w.Box(0.05f);
    const V3 half = hanging ? V3{0, -0.1f, 0} : V3{0.1f, 0, 0};
    const V3 minusHalf{-half[0], -half[1], -half[2]};
    std::vector<Actor*> links;
    for (int i = 0; i < n; ++i) {
        RigidActorParams link;
        link.layer = "chain";
        link.shape = cube;
        link.mass = 1.0f;
        link.worldFromLocal.translation = {2 * half[0] * float(i), 10 + 2 * half[1] * float(i), 0};
        links.push_back(w.scene->CreateRigidActor(link, error));
    }
    RigidPivotPositionConstraintParams pin;
    pin.actor = links[0]->GetHandle();
    pin.localPosition = minusHalf;
    pin.targetPosition = {minusHalf[0], 10 + minusHalf[1], 0};
    w.scene->CreateRigidPivotPositionConstraint(pin, error);
    for (int i = 0; i + 1 < n; ++i) {
        RigidSphericalJointConstraintParams joint;
        joint.actorA = links[size_t(i)]->GetHandle();
        joint.actorB = links[size_t(i) + 1]->GetHandle();
        joint.localPosA = half;
        joint.localPosB = minusHalf;
        w.scene->CreateRigidSphericalJointConstraint(joint, error);
    }
    EXPECT_TRUE(error.IsOK()) << error.message;
    return links;
}

// A float state can bring a joint's force no closer to its exact value than the stiffness times
// the rounding of the joint's coordinates (1e6 x 1e-6 m at 10 m: about 1 N against 10 N of weight
// per link), so the residual of a chain stalls there: the floor of the convergence test counts
// the joint terms, and each step converges within the iterations it needs (a hanging chain in
// one) instead of running to the limit and reporting NotConverged. A hanging chain's joint i
// carries the n - i cubes below it, so its last cube settles m g n (n + 1) / 2k below its place.
TEST(StepConvergenceTest, AChainOfStiffSphericalJointsConvergesAtTheRoundingOfItsJointForces) {
    struct Case {
        int n;
        bool hanging;
        int maxIter;
        int steps;
        int converged;      // steps that must report Converged (the others Stopped at worst)
        int maxIterations;  // Newton iterations over all steps
    };
    const Case cases[] = {{10, true, 4, 100, 100, 100},
                          {10, false, 10, 100, 90, 400},
                          {100, false, 30, 50, 40, 750},
                          // the default limit over the whole second, the free end whipping round:
                          // with the joint force's curvature each step takes about one iteration
                          {100, false, 4, 100, 95, 120}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << (c.hanging ? " hanging" : " from horizontal") << ", maxIter "
                                        << c.maxIter);
        World w;
        const std::vector<Actor*> links = Chain(w, c.n, c.hanging, c.maxIter);
        ASSERT_EQ(links.size(), size_t(c.n));
        int iterations = 0;
        for (int i = 0; i < c.steps; ++i) {
            w.Run(1);
            iterations += w.scene->GetSolverStats().maxNewtonIterations;
        }
        EXPECT_EQ(w.scene->GetSolverStats().stepsNotConverged, 0);
        EXPECT_GE(w.statuses[ConvergenceStatus::Converged], c.converged);
        EXPECT_LE(iterations, c.maxIterations);
        if (c.hanging) {
            const double sag = kG * c.n * (c.n + 1) / 2 / 1e6;
            EXPECT_NEAR(links.back()->GetRootTransform().translation[1], 10 - 0.2 * (c.n - 1) - sag, 0.02 * sag);
        }
    }
}

// One Newton iteration per step cannot follow a chain falling from horizontal: those steps say so.
TEST(StepConvergenceTest, AChainStoppedAfterOneIterationReportsNotConverged) {
    World w;
    Chain(w, 10, false, 1);
    w.Run(100);
    EXPECT_GT(w.statuses[ConvergenceStatus::NotConverged], 20);
    EXPECT_EQ(w.scene->GetSolverStats().stepsNotConverged, w.statuses[ConvergenceStatus::NotConverged]);
}

// One iteration cannot take a box that lands at 3 m/s to its contact: the step says so, and the
// scene logs one warning that names the setting, however many such steps follow.
TEST(StepConvergenceTest, AStepStoppedFarFromConvergenceReportsItAndWarnsOnce) {
    test::LogCapture log;
    World w;
    Error error;
    SolverParams params = w.scene->GetSolverParams();
    params.nonLinearSolver.maxIter = 1;
    w.scene->SetSolverParams(params, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    w.Plane({0, 1, 0});
    TransformRT pose;
    pose.translation = {0, 0.12f, 0};
    ASSERT_NE(w.Body(w.Box(), pose, {0, -3, 0}), nullptr);
    w.Run(20);
    EXPECT_GT(w.statuses[ConvergenceStatus::NotConverged], 1);
    EXPECT_EQ(w.scene->GetSolverStats().stepsNotConverged, w.statuses[ConvergenceStatus::NotConverged]);
    int warnings = 0;
    for (const std::string& text : log.Texts(LogChannel::Warning))
        if (text.find("far from convergence") != std::string::npos) {
            ++warnings;
            EXPECT_NE(text.find("nonLinearSolver.maxIter"), std::string::npos) << text;
            EXPECT_NE(text.find("'convergence'"), std::string::npos) << text;
            // the box, which has no name, by its entity
            EXPECT_NE(text.find("actor #"), std::string::npos) << text;
        }
    EXPECT_EQ(warnings, 1);
}

// The deformable bodies of the tests below; each returns its actor, loaded by gravity and held.
enum class Deformable { SoftColumn, ShellPlate, Rod, PinnedColumn, PinnedPlate, PinnedRod };

// Holds node `node` of `actor` at the world position p by a node position constraint.
void Pin(World& w, const Actor& actor, int node, const V3& p) {
    Error error;
    DeformableNodePositionConstraintParams pin;
    pin.actor = actor.GetHandle();
    pin.nodeIndex = node;
    pin.position = p;
    EXPECT_NE(w.scene->CreateDeformableNodePositionConstraint(pin, error), nullptr) << error.message;
}

// A column of 0.1 x 1 x 0.1 m in 2 x 20 x 2 cells of six tetrahedra (480), 1000 kg/m^3, its base
// nodes held. LinearElastic with E = 1e7 Pa and nu = 0, it sags rho g H^2 / 2E = 0.49 mm at its
// top; `rubber` makes it neo-Hookean with E = 2e4 Pa instead, squashed by half its height. `pinned`
// stands it 1 m along x with its base nodes held by node position constraints (stiffness 1e6)
// instead: their forces round at about 1e6 x 1e-7 m there.
Actor* SoftColumn(World& w, bool rubber, bool pinned = false) {
    const int nx = 2, ny = 20, nz = 2;
    std::vector<float> nodes;
    for (int k = 0; k <= nz; ++k)
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i)
                nodes.insert(nodes.end(), {0.1f * (float(i) / nx - 0.5f), float(j) / ny, 0.1f * (float(k) / nz - 0.5f)});
    const auto node = [&](int i, int j, int k) { return i + (nx + 1) * (j + (ny + 1) * k); };
    const int paths[6][2] = {{1, 3}, {3, 2}, {2, 6}, {6, 4}, {4, 5}, {5, 1}};
    std::vector<int> tets;
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                const auto corner = [&](int c) { return node(i + (c & 1), j + (c >> 1 & 1), k + (c >> 2 & 1)); };
                for (const auto& p : paths) tets.insert(tets.end(), {corner(0), corner(p[0]), corner(p[1]), corner(7)});
            }
    Error error;
    SoftActorParams params;
    params.shape = w.context->CreateTetMeshShape(nodes, tets, error);
    const float offset = pinned ? 1.0f : 0.0f;
    params.worldFromLocal.translation = {offset, 0, 0};
    params.material.type = rubber ? SoftMaterialType::NeoHookean : SoftMaterialType::LinearElastic;
    params.material.linearElastic.youngsModulus = 1e7f;
    params.material.linearElastic.poissonRatio = 0;
    params.material.neoHookean.youngsModulus = 2e4f;
    params.material.density = 1000;
    Actor* actor = w.scene->CreateSoftActor(params, error);
    EXPECT_NE(actor, nullptr) << error.message;
    if (actor == nullptr) return nullptr;
    std::vector<int32_t> base;
    std::vector<float> positions;
    for (int i = 0; i < int(nodes.size() / 3); ++i)
        if (nodes[size_t(3 * i + 1)] == 0.0f) {
            base.push_back(i);
            positions.insert(positions.end(), {nodes[size_t(3 * i)], 0.0f, nodes[size_t(3 * i + 2)]});
            if (pinned) Pin(w, *actor, i, {offset + nodes[size_t(3 * i)], 0.0f, nodes[size_t(3 * i + 2)]});
        }
    if (!pinned) actor->AddBoundaryConditionNodesWorld(base, positions, error);
    EXPECT_TRUE(error.IsOK()) << error.message;
    return actor;
}

// A 1 m square plate of 8 x 8 cells, 1 cm of a 1e8 Pa solid (nu 0.3, 1000 kg/m^3), its edges held;
// `pinned` stands it 1 m along x with its edges held by node position constraints instead.
Actor* ShellPlate(World& w, bool pinned = false) {
    const int n = 8;
    std::vector<float> nodes;
    std::vector<int> triangles;
    for (int k = 0; k <= n; ++k)
        for (int i = 0; i <= n; ++i) nodes.insert(nodes.end(), {float(i) / n, 0, float(k) / n});
    for (int k = 0; k < n; ++k)
        for (int i = 0; i < n; ++i) {
            const int a = i + (n + 1) * k, b = a + 1, c = a + n + 1, d = c + 1;
            triangles.insert(triangles.end(), {a, c, b, b, c, d});
        }
    Error error;
    experimental::ShellActorParams params;
    params.shape = w.context->CreateTriMeshShape(nodes, triangles, error);
    params.material = experimental::ShellMaterialParamsFrom3dIsotropic(1e8f, 0.3f, 1000, 0.01f, error);
    const float offset = pinned ? 1.0f : 0.0f;
    params.worldFromLocal.translation = {offset, 0, 0};
    Actor* actor = experimental::CreateShellActor(w.scene, params, error);
    EXPECT_NE(actor, nullptr) << error.message;
    if (actor == nullptr) return nullptr;
    std::vector<int32_t> edge;
    std::vector<float> positions;
    for (int k = 0; k <= n; ++k)
        for (int i = 0; i <= n; ++i)
            if (i == 0 || k == 0 || i == n || k == n) {
                const int id = i + (n + 1) * k;
                edge.push_back(id);
                positions.insert(positions.end(), nodes.begin() + 3 * id, nodes.begin() + 3 * id + 3);
                if (pinned) Pin(w, *actor, id, {offset + nodes[size_t(3 * id)], 0, nodes[size_t(3 * id + 2)]});
            }
    if (!pinned) actor->AddBoundaryConditionNodesWorld(edge, positions, error);
    EXPECT_TRUE(error.IsOK()) << error.message;
    return actor;
}

// A 1 m rod of 20 elements along x at 1.2 m, clamped (its first two nodes held), damped by air;
// `pinned` stands it 1 m further along x with the two nodes held by node position constraints.
Actor* ClampedRod(World& w, bool pinned = false) {
    std::vector<NdArray<float, 3>> line;
    for (int i = 0; i <= 20; ++i) line.push_back({float(i) / 20, 0, 0});
    Error error;
    experimental::RodActorParams params;
    params.shape = experimental::CreatePolylineShape(w.context, line, {}, false, error);
    const float offset = pinned ? 1.0f : 0.0f;
    params.worldFromLocal.translation = {offset, 1.2f, 0};
    params.material.flexuralStiffness = {10.0f, 10.0f};
    params.material.massDampingCoefficient = 5.0f;
    Actor* actor = experimental::CreateRodActor(w.scene, params, error);
    EXPECT_NE(actor, nullptr) << error.message;
    if (actor == nullptr) return nullptr;
    if (pinned) {
        Pin(w, *actor, 0, {offset, 1.2f, 0});
        Pin(w, *actor, 1, {offset + 0.05f, 1.2f, 0});
        return actor;
    }
    const int32_t dofs[6] = {0, 1, 2, 4, 5, 6};
    const float held[6] = {0, 1.2f, 0, 0.05f, 1.2f, 0};
    actor->AddBoundaryConditionDofsWorld(dofs, held, error);
    EXPECT_TRUE(error.IsOK()) << error.message;
    return actor;
}

// `nonlinear`: the soft column of rubber (a linear column is solved by one Newton iteration)
Actor* Make(World& w, Deformable kind, bool nonlinear = false) {
    switch (kind) {
        case Deformable::SoftColumn: return SoftColumn(w, nonlinear);
        case Deformable::ShellPlate: return ShellPlate(w);
        case Deformable::Rod: return ClampedRod(w);
        case Deformable::PinnedColumn: return SoftColumn(w, nonlinear, true);
        case Deformable::PinnedPlate: return ShellPlate(w, true);
        case Deformable::PinnedRod: return ClampedRod(w, true);
    }
    return nullptr;
}

const char* Name(Deformable kind) {
    switch (kind) {
        case Deformable::SoftColumn: return "soft column";
        case Deformable::ShellPlate: return "shell plate";
        case Deformable::Rod: return "clamped rod";
        case Deformable::PinnedColumn: return "pinned soft column";
        case Deformable::PinnedPlate: return "pinned shell plate";
        case Deformable::PinnedRod: return "pinned rod";
    }
    return "";
}

std::vector<float> Dofs(const Actor& actor) {
    std::vector<float> x(size_t(actor.GetNumDofs()));
    Error error;
    actor.GetDofPositions({}, x, error);
    EXPECT_TRUE(error.IsOK()) << error.message;
    return x;
}

// Settled under their weight, the soft column, the shell and the rod (held by boundary conditions,
// or 1 m along x by node position constraints, whose forces round at their world positions) end
// every step Converged at the defaults, and stop iterating once there (at most one iteration a
// step); their states stay within 1e-4 of their largest displacement (the shell 1e-3) of the same
// scenes solved with maxIter 50, which counts no NotConverged step, nor do the defaults once
// settled. The column sags as rho g H^2 / 2E says.
TEST(StepConvergenceTest, SettledDeformableBodiesConvergeAtTheRoundingOfTheirElements) {
    for (const Deformable kind :
         {Deformable::SoftColumn, Deformable::ShellPlate, Deformable::Rod, Deformable::PinnedColumn,
          Deformable::PinnedPlate, Deformable::PinnedRod}) {
        SCOPED_TRACE(Name(kind));
        World defaults, reference("reference");
        Actor* actor = Make(defaults, kind);
        reference.SetMaxIter(50);
        Actor* solved = Make(reference, kind);
        ASSERT_NE(actor, nullptr);
        ASSERT_NE(solved, nullptr);
        defaults.RunCounting(100, 0.05);
        reference.RunCounting(100, 0.05);
        // the release of the plate from flat is a real large-deflection step or two
        const int64_t released = defaults.scene->GetSolverStats().stepsNotConverged;
        EXPECT_LE(released, 2);
        defaults.statuses.clear();
        defaults.iterations = 0;
        defaults.RunCounting(50, 0.05);
        EXPECT_EQ(defaults.statuses[ConvergenceStatus::Converged], 50);
        EXPECT_LE(defaults.iterations, 50);
        EXPECT_EQ(defaults.scene->GetSolverStats().stepsNotConverged, released);
        reference.RunCounting(50, 0.05);
        EXPECT_EQ(reference.scene->GetSolverStats().stepsNotConverged, 0);
        const std::vector<float> x = Dofs(*actor), y = Dofs(*solved);
        ASSERT_EQ(x.size(), y.size());
        float largest = 0, moved = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            largest = std::max(largest, std::abs(x[i] - y[i]));
            moved = std::max(moved, std::abs(y[i]));
        }
        EXPECT_GT(moved, 1e-4f);
        // the shell's deflection is held by its weak bending against the float noise of its stiff
        // membrane, so its settled sag is known to 1e-3 of itself
        EXPECT_LT(largest, (kind == Deformable::ShellPlate || kind == Deformable::PinnedPlate ? 1e-3f : 1e-4f) * moved);
        if (kind == Deformable::SoftColumn || kind == Deformable::PinnedColumn) {
            // the top nodes less the base nodes (the frame may follow the body): node i + 3 (j + 21 k)
            // at height j / 20
            const double sag = 1000 * kG / (2 * 1e7);
            double top = 0, base = 0;
            for (size_t i = 1; i < x.size(); i += 3) {
                const size_t j = (i / 3 / 3) % 21;
                if (j == 20) top += x[i] / 9;
                if (j == 0) base += x[i] / 9;
            }
            EXPECT_NEAR(base - top, sag, 0.05 * sag);
        }
    }
}

// A soft cube of 0.2 m (2 x 2 x 2 cells of a 1e6 Pa rubber, friction 0.5 on both sides) put at rest
// on a 35 degree slope: each step's solve starts from its nodes carried on at their velocities, so
// the sliding contacts start sliding, and once it has settled into its slide every step converges
// in the default budget, the cube sliding at g (sin θ - mu cos θ). (Started from where the step
// began, the solve met every step's slide at rest and ended each NotConverged.)
TEST(StepConvergenceTest, ASoftCubeSlidingDownASlopeConvergesEveryStep) {
    const double th = 35 * M_PI / 180;
    const V3 n{float(-std::sin(th)), float(std::cos(th)), 0};
    const V3 down{float(-std::cos(th)), float(-std::sin(th)), 0};
    World w;
    w.Plane(n);
    std::vector<float> nodes;
    for (int k = 0; k <= 2; ++k)
        for (int j = 0; j <= 2; ++j)
            for (int i = 0; i <= 2; ++i)
                nodes.insert(nodes.end(), {0.1f * float(i - 1), 0.1f * float(j - 1), 0.1f * float(k - 1)});
    const auto node = [](int i, int j, int k) { return i + 3 * (j + 3 * k); };
    const int paths[6][2] = {{1, 3}, {3, 2}, {2, 6}, {6, 4}, {4, 5}, {5, 1}};
    std::vector<int> tets;
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) {
                const auto corner = [&](int c) { return node(i + (c & 1), j + (c >> 1 & 1), k + (c >> 2 & 1)); };
                for (const auto& p : paths) tets.insert(tets.end(), {corner(0), corner(p[0]), corner(p[1]), corner(7)});
            }
    Error error;
    SoftActorParams params;
    params.shape = w.context->CreateTetMeshShape(nodes, tets, error);
    params.material.neoHookean.youngsModulus = 1e6f;
    params.material.neoHookean.poissonRatio = 0.3f;
    params.material.density = 1000;
    params.worldFromLocal.rotation = {0, 0, float(std::sin(th / 2)), float(std::cos(th / 2))};
    params.worldFromLocal.translation = {0.1005f * n[0], 0.1005f * n[1], 0};
    Actor* cube = w.scene->CreateSoftActor(params, error);
    ASSERT_NE(cube, nullptr) << error.message;
    cube->RegisterQuery(QueryType::NodePositions, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // the mean of the nodes along the slope, in the world: the body's frame turns p into
    // t + p + 2 w (q x p) + 2 q x (q x p)
    const auto along = [&] {
        const Span<const float> x = cube->GetNodePositions(error);
        const TransformRT pose = cube->GetRootTransform();
        const double q[3] = {pose.rotation.x, pose.rotation.y, pose.rotation.z}, qw = pose.rotation.w;
        const auto cross = [](const double* a, const double* b, double* c) {
            c[0] = a[1] * b[2] - a[2] * b[1], c[1] = a[2] * b[0] - a[0] * b[2], c[2] = a[0] * b[1] - a[1] * b[0];
        };
        double sum = 0;
        for (size_t i = 0; i + 2 < x.size(); i += 3) {
            const double p[3] = {x[i], x[i + 1], x[i + 2]};
            double u[3], v[3];
            cross(q, p, u);
            cross(q, u, v);
            for (int c = 0; c < 3; ++c) sum += (pose.translation[c] + p[c] + 2 * qw * u[c] + 2 * v[c]) * down[c];
        }
        return sum / double(x.size() / 3);
    };
    w.Run(30);
    w.statuses.clear();
    std::vector<double> s;
    for (int i = 0; i < 70; ++i) {
        w.Run(1);
        s.push_back(along());
    }
    EXPECT_EQ(w.statuses[ConvergenceStatus::Converged], 70);
    // the acceleration from the mean path's second differences over the last 60 steps
    const double a = ((s[69] - s[68]) - (s[10] - s[9])) / (59 * kDt * kDt);
    const double expected = kG * (std::sin(th) - kMu * std::cos(th));
    EXPECT_NEAR(a, expected, 0.03 * expected);
}

// One Newton iteration per step cannot follow a body released under its weight: those steps say
// so, the scene warns once, and the count agrees with the statuses. (The pinned rod is left out:
// what one iteration leaves of its light load is within ten times the rounding of its 1e6 pins.)
TEST(StepConvergenceTest, ADeformableBodyStoppedAfterOneIterationReportsNotConverged) {
    for (const Deformable kind : {Deformable::SoftColumn, Deformable::ShellPlate, Deformable::Rod,
                                  Deformable::PinnedColumn, Deformable::PinnedPlate}) {
        SCOPED_TRACE(Name(kind));
        test::LogCapture log;
        World w;
        w.SetMaxIter(1);
        ASSERT_NE(Make(w, kind, true), nullptr);
        w.RunCounting(10, 0.05);
        EXPECT_GT(w.statuses[ConvergenceStatus::NotConverged], 0);
        EXPECT_EQ(w.scene->GetSolverStats().stepsNotConverged, w.statuses[ConvergenceStatus::NotConverged]);
        int warnings = 0;
        for (const std::string& text : log.Texts(LogChannel::Warning))
            if (text.find("far from convergence") != std::string::npos) ++warnings;
        EXPECT_EQ(warnings, 1);
    }
}

}  // namespace step_convergence_test
}  // namespace tavik
