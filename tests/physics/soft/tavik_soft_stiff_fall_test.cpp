#include <gtest/gtest.h>

#include "support/backward_euler_turn.h"
#include "support/context_fixtures.h"

#include <tavik/actor.h>
#include <tavik/context.h>
#include <tavik/scene.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <cmath>
#include <vector>

namespace tavik {
namespace soft_stiff_fall_test {

// The (n + 1)^3 nodes of a cube of side `size` around the origin, x fastest.
std::vector<float> CubeNodes(float size, int n) {
    std::vector<float> nodes;
    for (int k = 0; k <= n; ++k)
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i)
                for (const int c : {i, j, k}) nodes.push_back(size * (float(c) / float(n) - 0.5f));
    return nodes;
}

// A cube of side `size` around the origin cut into n^3 cells of six tetrahedra each.
ShapeHandle SoftCube(Context& context, float size, int n, Error& error) {
    const std::vector<float> nodes = CubeNodes(size, n);
    const auto node = [n](int i, int j, int k) { return i + (n + 1) * (j + (n + 1) * k); };
    const int paths[6][2] = {{1, 3}, {3, 2}, {2, 6}, {6, 4}, {4, 5}, {5, 1}};
    std::vector<int> tets;
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const auto corner = [&](int c) { return node(i + (c & 1), j + (c >> 1 & 1), k + (c >> 2 & 1)); };
                for (const auto& p : paths) tets.insert(tets.end(), {corner(0), corner(p[0]), corner(p[1]), corner(7)});
            }
    return context.CreateTetMeshShape(nodes, tets, error);
}

// A neo-Hookean cube of side `size` in 2^3 cells (Poisson ratio 0.3).
SoftActorParams CubeParams(Context& context, const char* name, float size, double E, double density, Error& error) {
    SoftActorParams params;
    params.name = name;
    params.shape = SoftCube(context, size, 2, error);
    params.material.neoHookean.youngsModulus = float(E);
    params.material.neoHookean.poissonRatio = 0.3f;
    params.material.density = float(density);
    return params;
}

// The height of the nodes' mean in the world.
double MeanHeight(const Actor& actor, Error& error) {
    const Span<const float> local = actor.GetNodePositions(error);
    const TransformRT pose = actor.GetRootTransform();
    double sum = 0;
    const size_t count = local.size() / 3;
    for (size_t i = 0; i < count; ++i)
        sum += double(Rotate(pose.rotation, {local[3 * i], local[3 * i + 1], local[3 * i + 2]})[1] + pose.translation[1]);
    return sum / double(count);
}

struct Case {
    float size;     // m
    double E;       // Pa
    double dt;      // s
    bool resolved;  // whether the solver carries this stiffness for the size and step
    double density = 1000;  // kg/m^3
};

class SoftStiffFallTest : public test::SceneFixture, public testing::WithParamInterface<Case> {};

// A free fall has no elastic force, whatever the stiffness: under backward Euler each step adds
// g dt to the speed, so the mean height after k steps has fallen g dt^2 k (k + 1) / 2 (the
// discrete counterpart of g t^2 / 2). A step reported Converged gains that speed to within 3% of
// g dt (the stop test's tolerance is a thousandth of g per actor, up to ten times that near its
// floors); a stiffness the solver cannot carry for the size and step ends its steps NotConverged
// rather than Converged with a body that hangs in the air. Steps of 10 ms and 1 ms over 0.3 s.
TEST_P(SoftStiffFallTest, FallsFreelyOrSaysItDidNot) {
    const Case c = GetParam();
    Error error;
    Actor* cube = scene->CreateSoftActor(CubeParams(*context, "stiff cube", c.size, c.E, c.density, error), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    cube->RegisterQuery(QueryType::NodePositions, error);
    const double g = -double(scene->GetGravity()[1]);
    const int steps = int(std::lround(0.3 / c.dt));
    const double gain = g * c.dt * c.dt;
    // the node query has results from the first step on; the cube starts centred on the origin
    double before = 0, speed = 0;  // speed: fall per step
    const double start = before;
    int converged = 0;
    for (int k = 1; k <= steps; ++k) {
        scene->Step(float(c.dt));
        const double height = MeanHeight(*cube, error);
        const double fall = before - height;
        const ConvergenceStatus status = scene->GetSolverStats().convergenceStatus;
        if (status == ConvergenceStatus::Converged) {
            ++converged;
            EXPECT_NEAR(fall - speed, gain, 0.03 * gain) << "step " << k << " reported Converged";
        } else {
            EXPECT_EQ(status, ConvergenceStatus::NotConverged) << "step " << k;
        }
        speed = fall;
        before = height;
    }
    ASSERT_TRUE(error.IsOK()) << error.message;
    if (!c.resolved) return;
    EXPECT_EQ(converged, steps);
    const double exact = gain * steps * (steps + 1) / 2;
    EXPECT_NEAR(start - before, exact, 0.01 * exact);
}

INSTANTIATE_TEST_SUITE_P(Stiffness, SoftStiffFallTest,
                         testing::Values(Case{0.2f, 1e6, 0.01, true}, Case{0.2f, 1e9, 0.01, true},
                                         Case{0.2f, 1e10, 0.01, false}, Case{0.2f, 3e10, 0.01, false},
                                         Case{0.2f, 1e11, 0.01, false}, Case{0.2f, 3e10, 0.001, true},
                                         Case{0.02f, 3e9, 0.01, false},
                                         // at the modulus bound in 2 mm and 1 cm elements, where the
                                         // entries' first norm is the elastic rounding, far above the
                                         // weight: the net still answers to the absolute tolerance
                                         Case{0.004f, 2.6e13, 0.01, false}, Case{0.02f, 5e13, 0.001, false},
                                         // steel, tungsten and diamond in 10 cm elements at 1 ms
                                         Case{0.2f, 2e11, 0.001, true, 7850}, Case{0.2f, 4e11, 0.001, true, 19300},
                                         Case{0.2f, 1.1e12, 0.001, true, 3500}));

// The stiffest solids are taken: a steel cube of 10 cm elements stepped at 1 ms falls as a free
// body does, g dt^2 k (k + 1) / 2 after k steps (backward Euler), whatever its steps report, and
// keeps its rest shape: every distance between two nodes stays its rest length within 10
// micrometres (5e-5 of the side), and its orientation: no torque acts on it, and the frame that
// follows its nodes turns by 0.0005 degrees (0.035 when the solve left its turn unresolved).
TEST_F(SoftStiffFallTest, SteelFallsAndKeepsItsShape) {
    Error error;
    Actor* cube = scene->CreateSoftActor(CubeParams(*context, "steel cube", 0.2f, 2e11, 7850, error), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    cube->RegisterQuery(QueryType::NodePositions, error);
    const std::vector<float> rest = CubeNodes(0.2f, 2);
    const double dt = 0.001, g = -double(scene->GetGravity()[1]);
    const int steps = 100;
    for (int k = 1; k <= steps; ++k) {
        scene->Step(float(dt));
        EXPECT_NE(scene->GetSolverStats().convergenceStatus, ConvergenceStatus::Diverged) << "step " << k;
    }
    ASSERT_TRUE(error.IsOK()) << error.message;
    const double exact = g * dt * dt * steps * (steps + 1) / 2;
    EXPECT_NEAR(-MeanHeight(*cube, error), exact, 0.01 * exact);
    const Quaternion turn = cube->GetRootTransform().rotation;
    const double sine = std::sqrt(double(turn.x) * turn.x + double(turn.y) * turn.y + double(turn.z) * turn.z);
    EXPECT_LT(2 * std::asin(sine) * 180 / 3.14159265358979, 0.005);
    const Span<const float> now = cube->GetNodePositions(error);
    ASSERT_EQ(now.size(), rest.size());
    const auto distance = [](const float* p, const float* q) {
        return std::sqrt(double(p[0] - q[0]) * (p[0] - q[0]) + double(p[1] - q[1]) * (p[1] - q[1]) +
                         double(p[2] - q[2]) * (p[2] - q[2]));
    };
    for (size_t i = 0; i < rest.size(); i += 3)
        for (size_t j = i + 3; j < rest.size(); j += 3)
            EXPECT_NEAR(distance(&now[i], &now[j]), distance(&rest[i], &rest[j]), 1e-5)
                << "nodes " << i / 3 << " and " << j / 3;
}

struct SpinCase {
    double E;        // Pa
    double density;  // kg/m^3
    double dt;       // s
};

class SoftStiffSpinTest : public test::SceneFixture, public testing::WithParamInterface<SpinCase> {};

// A free cube set turning at 2 rad/s about the vertical through its centre, without gravity: ten
// steps turn it as backward Euler turns a stiff body (test::BackwardEulerTurn) within 0.5%, every
// step Converged; a stiff cube's solve started where it stood kept a fifth of its turn at 10 ms.
TEST_P(SoftStiffSpinTest, TurnsAsBackwardEulerTurnsARigidBody) {
    const SpinCase c = GetParam();
    scene->SetGravity({0, 0, 0});
    Error error;
    Actor* cube = scene->CreateSoftActor(CubeParams(*context, "spinning cube", 0.2f, c.E, c.density, error), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    cube->RegisterQuery(QueryType::NodePositions, error);
    const double omega = 2;
    const std::vector<float> rest = CubeNodes(0.2f, 2);
    std::vector<float> velocities;
    for (size_t i = 0; i < rest.size(); i += 3)
        velocities.insert(velocities.end(), {float(omega * rest[i + 2]), 0.0f, float(-omega * rest[i])});
    cube->SetNodeVelocitiesLocal(velocities, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // the world direction of the edge from node 0 to node 2 (along x at rest), in the x-z plane
    const auto heading = [&] {
        const Span<const float> p = cube->GetNodePositions(error);
        const TransformRT pose = cube->GetRootTransform();
        const NdArray<float, 3> a = Rotate(pose.rotation, {p[0], p[1], p[2]});
        const NdArray<float, 3> b = Rotate(pose.rotation, {p[6], p[7], p[8]});
        return std::atan2(-(double(b[2]) - a[2]), double(b[0]) - a[0]);
    };
    for (int k = 1; k <= 10; ++k) {
        scene->Step(float(c.dt));
        EXPECT_EQ(scene->GetSolverStats().convergenceStatus, ConvergenceStatus::Converged) << "step " << k;
    }
    ASSERT_TRUE(error.IsOK()) << error.message;
    const double expected = test::BackwardEulerTurn(omega, c.dt, 10);
    EXPECT_NEAR(heading(), expected, 0.005 * expected);
}

INSTANTIATE_TEST_SUITE_P(Stiffness, SoftStiffSpinTest,
                         testing::Values(SpinCase{1e6, 1000, 0.01}, SpinCase{3e9, 1200, 0.01},
                                         SpinCase{2e10, 7850, 0.005}, SpinCase{2e11, 7850, 0.001}));

}  // namespace soft_stiff_fall_test
}  // namespace tavik
