// What a new user sees at the default solver settings, through the public interface alone: a box
// on a tilted plane (friction 0.5 on both sides) sticks or slides as Coulomb friction says, a ball
// thrown without spin along a level plane ends up rolling at 5/7 of its speed, and every step's
// status tells whether the solve converged (a chain of stiff spherical joints too, whose residual
// is all joint force); a solve stopped far from convergence says so and logs one warning per scene.
#include <tavik/actor.h>
#include <tavik/constraint_params.h>
#include <tavik/context.h>
#include <tavik/scene.h>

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
    Scene* scene = context->CreateScene("convergence");
    World() = default;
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
        float corners[24];
        for (int c = 0; c < 8; ++c)
            for (int axis = 0; axis < 3; ++axis) corners[3 * c + axis] = (c >> axis & 1) ? h : -h;
        const int triangles[36] = {0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5, 0, 1, 5, 0, 5, 4,
                                   2, 6, 7, 2, 7, 3, 0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6};
        Error error;
        const ShapeHandle shape = context->CreateTriMeshShape(corners, triangles, error);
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

// A solid ball (I = 2/5 m r^2) thrown at 2 m/s without spin slips until it rolls: v (1 - mu g t) meets r omega = 5/2 mu g t at t = 2 v / (7 mu g),
// at 5/7 of the speed. (The ball is a subdivided icosahedron; its facets then slow the rolling.)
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
        const double rolling = -0.1 * ball->GetAngularVelocity(error)[2];
        v = next;
        if (std::abs(next - rolling) < 0.01 * next) break;
    }
    EXPECT_LT(slipping, 30);
    EXPECT_NEAR(v, 2.0 * 5 / 7, 0.03 * 2.0 * 5 / 7);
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
                          // the default limit, while the free end has not yet whipped round
                          {100, false, 4, 25, 15, 80}};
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
        }
    EXPECT_EQ(warnings, 1);
}

}  // namespace step_convergence_test
}  // namespace tavik
