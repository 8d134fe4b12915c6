#include <gtest/gtest.h>

#include "support/context_fixtures.h"

#include <tavik/actor.h>
#include <tavik/context.h>
#include <tavik/scene.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <cmath>
#include <vector>

namespace tavik {
namespace soft_stiff_fall_test {

// A cube of side `size` around the origin cut into n^3 cells of six tetrahedra each.
ShapeHandle SoftCube(Context& context, float size, int n, Error& error) {
    std::vector<float> nodes;
    for (int k = 0; k <= n; ++k)
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i)
                for (const int c : {i, j, k}) nodes.push_back(size * (float(c) / float(n) - 0.5f));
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
    SoftActorParams params;
    params.name = "stiff cube";
    params.shape = SoftCube(*context, c.size, 2, error);
    params.material.neoHookean.youngsModulus = float(c.E);
    params.material.neoHookean.poissonRatio = 0.3f;
    params.material.density = 1000;
    Actor* cube = scene->CreateSoftActor(params, error);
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
                                         Case{0.2f, 1e11, 0.01, false}, Case{0.2f, 3e10, 0.001, false},
                                         Case{0.02f, 3e9, 0.01, false}));

}  // namespace soft_stiff_fall_test
}  // namespace tavik
