// Soft bodies landing, carrying and falling.
#include "soft.h"

#include "everyday_world.h"

#include <algorithm>
#include <cmath>

#include <tavik/query.h>

namespace tavik::everyday {

namespace {

// The world positions of the nodes after the last step, R p + t of the body's moving frame; the
// query is registered where the cube is made.
std::vector<float> Nodes(const Actor* actor) {
    Error error;
    const Span<const float> p = actor->GetNodePositions(error);
    const TransformRT frame = actor->GetRootTransform();
    std::vector<float> x(p.size());
    for (size_t i = 0; i + 2 < p.size(); i += 3) {
        const V3 turned = Rotate(frame.rotation, {p[i], p[i + 1], p[i + 2]});
        for (size_t k = 0; k < 3; ++k) x[i + k] = turned[k] + frame.translation[k];
    }
    return x;
}

// The mean of the nodes along `axis`.
double Mean(const std::vector<float>& x, int axis) {
    double sum = 0;
    for (size_t i = size_t(axis); i < x.size(); i += 3) sum += x[i];
    return sum / double(x.size() / 3);
}

// How far the body's frame, which follows its nodes' rigid motion, has turned from `start` (deg).
double Turn(const Actor* actor, const Quaternion& start) {
    return DegreesBetween(actor->GetRootTransform().rotation, start);
}

double FastestNode(const std::vector<float>& before, const std::vector<float>& after, double dt) {
    double fastest = 0;
    for (size_t i = 0; i + 2 < before.size(); i += 3)
        fastest = std::max(fastest, Length({after[i] - before[i], after[i + 1] - before[i + 1],
                                            after[i + 2] - before[i + 2]}) / dt);
    return fastest;
}

}  // namespace

Outcome SoftDrop(double youngs, double density, double dt) {
    World w("soft drop");
    w.Ground();
    Actor* cube = w.SoftCube(0.2f, 2, {0, 0.12f, 0}, youngs, 0.3, density);
    if (cube == nullptr) return Refused();
    w.Run(1, dt);
    const std::vector<float> start = Nodes(cube);
    const Quaternion frame = cube->GetRootTransform().rotation;
    const int steps = int(std::lround(1.0 / dt)), restFrom = int(std::lround(0.6 / dt));
    double turn = 0;
    std::vector<float> before = start;
    w.Run(steps, dt, [&](int step) {
        turn = std::max(turn, Turn(cube, frame));
        if (step == steps - 2) before = Nodes(cube);
    }, restFrom);
    const std::vector<float> end = Nodes(cube);
    Outcome o;
    // a flat landing turns it by nothing but what its lattice of tetrahedra, which is not
    // mirror-symmetric, shears under the landing's strain v sqrt(density / E)
    const double strain = std::sqrt(2 * kGravity * 0.02 * density / youngs);
    o.checks = {{"turn of a flat landing (deg)", turn, 0.05 + strain * 180 / kPi},
                {"drift across the ground (m)", std::hypot(Mean(end, 0) - Mean(start, 0), Mean(end, 2) - Mean(start, 2)),
                 1e-3},
                {"fastest node at the end (m/s)", FastestNode(before, end, dt), 0.01},
                ConvergedCheck("share of its resting steps not Converged", w.steps, 0.02)};
    o.steps = w.steps;
    return o;
}

Outcome SoftCarriesBox() {
    World w("soft carries box");
    w.Ground();
    Actor* cube = w.SoftCube(0.2f, 2, {0, 0.1f, 0}, 1e5, 0.3, 1000);
    Actor* box = w.Body(w.BoxShape({0.1f, 0.1f, 0.1f}), {0, 0.2495f, 0}, 1.0);
    if (cube == nullptr || box == nullptr) return Refused();
    w.Run(1, 0.01);
    const Quaternion frame = cube->GetRootTransform().rotation;
    const TransformRT boxStart = box->GetRootTransform();
    w.Run(200, 0.01, {}, 100);
    const TransformRT boxEnd = box->GetRootTransform();
    Outcome o;
    o.checks = {{"box's drift (m)", std::hypot(double(boxEnd.translation[0] - boxStart.translation[0]),
                                               double(boxEnd.translation[2] - boxStart.translation[2])), 1e-3},
                {"box's tilt (deg)", DegreesBetween(boxEnd.rotation, boxStart.rotation), std::atan(0.003 / 0.1) * 180 / kPi},
                {"cube's turn (deg)", Turn(cube, frame), std::atan(0.003 / 0.2) * 180 / kPi},
                ConvergedCheck("share of its resting steps not Converged", w.steps, 0.02)};
    o.steps = w.steps;
    return o;
}

Outcome StiffFreeFall(double youngs, double density, double dt, int cells, double seconds) {
    World w("stiff fall");
    Actor* cube = w.SoftCube(0.2f, cells, {0, 10, 0}, youngs, 0.3, density);
    if (cube == nullptr) return Refused();
    const int steps = int(std::lround(seconds / dt));
    w.Run(1, dt);
    const std::vector<float> start = Nodes(cube);
    const Quaternion frame = cube->GetRootTransform().rotation;
    w.Run(steps - 1, dt);
    const std::vector<float> end = Nodes(cube);
    return FreeFallOutcome(Mean(start, 1) - Mean(end, 1), dt, steps, "turn (deg)", Turn(cube, frame), w.steps);
}

Outcome SoftSpin(double youngs, double density, double dt) {
    World w("soft spin");
    w.SetGravity({0, 0, 0});
    const double omega = 2;
    Actor* cube = w.SoftCube(0.2f, 2, {0, 10, 0}, youngs, 0.3, density);
    if (cube == nullptr) return Refused();
    // every node on its circle about the vertical through the centre: v = omega y x r
    std::vector<float> v;
    for (int c = 0; c <= 2; ++c)
        for (int j = 0; j <= 2; ++j)
            for (int i = 0; i <= 2; ++i)
                v.insert(v.end(), {float(omega * 0.1 * (c - 1)), 0, float(-omega * 0.1 * (i - 1))});
    Error error;
    cube->SetNodeVelocitiesLocal(v, error);
    if (!error.IsOK()) return Refused();
    const int steps = int(std::lround(0.5 / dt));
    w.Run(1, dt);
    const Quaternion frame = cube->GetRootTransform().rotation;
    w.Run(steps - 1, dt);
    // backward Euler takes about (omega dt)^2 of a stiff body's rate a step: its turn is 1% short over
    // the half second at 10 ms
    return SpinOutcome(Turn(cube, frame), omega, dt, steps, 0.05, w.steps);
}

Outcome SoftOnSlope(double degrees, double youngs, double density, double dt) {
    const double theta = degrees * kPi / 180, mu = 0.5;
    World w("soft on a slope");
    w.SetSlope(theta);
    w.Ground(mu);
    Actor* cube = w.SoftCube(0.2f, 2, {0, 0.0995f, 0}, youngs, 0.3, density);
    if (cube == nullptr) return Refused();
    const NodeReader nodes = [cube] {
        const std::vector<float> x = Nodes(cube);
        std::vector<V3> points;
        for (size_t i = 0; i + 2 < x.size(); i += 3) points.push_back({x[i], x[i + 1], x[i + 2]});
        return points;
    };
    return SlopeOutcome(w, nodes, theta, mu, dt);
}

Outcome SoftCubeHingedAtOneEdge(double youngs, double density, double dt) {
    World w("soft cube on a hinge");
    w.SetGravity({0, float(-kGravity), 0});
    const float side = 0.2f, top = 2;
    constexpr int n = 2;
    Actor* cube = w.SoftCube(side, n, {0, top - side / 2, 0}, youngs, 0.3, density);
    if (cube == nullptr) return Refused();
    // the nodes of the edge at x = -side / 2, y = top, node (0, n, k) of the grid
    std::vector<int32_t> hinge;
    std::vector<float> at;
    for (int k = 0; k <= n; ++k) {
        hinge.push_back((n + 1) * (n + (n + 1) * k));
        at.insert(at.end(), {-side / 2, top, side * (float(k) / n - 0.5f)});
    }
    Error error;
    cube->AddPermanentBoundaryConditionNodesWorld(hinge, at, error);
    if (!error.IsOK()) return Refused();
    // the time its centre takes to pass under the hinge, interpolated between steps
    FirstCrossing reached;
    w.Run(int(std::lround(0.6 / dt)), dt, [&](int step) {
        const double along = Mean(Nodes(cube), 0) + side / 2;
        reached.Watch(along, step, dt);
    });
    // a rigid cube about an edge, I = 2/3 m s^2, its centre d = s / sqrt 2 out: w^2 = k (sin phi -
    // sin 45 deg) with k = 3 g / (sqrt 2 s), phi below level; t = integral dphi / w, phi = 45 deg +
    // u^2 taking out the start's root
    const double k = 3 * kGravity / (std::sqrt(2.0) * side), start = kPi / 4, end = std::sqrt(kPi / 4);
    double expected = 0;
    constexpr int kParts = 4000;
    for (int i = 0; i < kParts; ++i) {
        const double u = (i + 0.5) * end / kParts;
        expected += 2 * u / std::sqrt(k * (std::sin(start + u * u) - std::sin(start))) * end / kParts;
    }
    Outcome o;
    o.checks = {{"time from 45 degrees to straight below off the rigid cube's (share)",
                 std::abs(reached.time / expected - 1), 0.03},
                ConvergedCheck("share of its steps not Converged", w.steps, 0.02)};
    o.steps = w.steps;
    return o;
}

namespace {

// The sag of the tip of a 1 x 0.1 x 0.1 m beam of 20 x 2 x 2 cells and density 1000, held at its
// x = 0 face, after 1 s under gravity at 10 ms steps; the counts of its steps in `steps`.
double BeamSag(double youngs, StepCounts& steps) {
    World w("held beam");
    w.SetGravity({0, float(-kGravity), 0});
    constexpr int nx = 20, n = 2;
    const float length = 1, side = 0.1f, y = 0;
    Actor* beam = w.SoftBox({length, side, side}, {nx, n, n}, {length / 2, y, 0}, youngs, 0, 1000);
    if (beam == nullptr) return NAN;
    std::vector<int32_t> held;
    std::vector<float> at;
    for (int c = 0; c <= n; ++c)
        for (int j = 0; j <= n; ++j) {
            held.push_back((nx + 1) * (j + (n + 1) * c));
            at.insert(at.end(), {0, y + side * (float(j) / n - 0.5f), side * (float(c) / n - 0.5f)});
        }
    Error error;
    beam->AddPermanentBoundaryConditionNodesWorld(held, at, error);
    if (!error.IsOK()) return NAN;
    w.Run(100, kStep);
    steps = w.steps;
    const std::vector<float> x = Nodes(beam);
    double tip = 0;
    for (int c = 0; c <= n; ++c)
        for (int j = 0; j <= n; ++j) tip += x[3 * size_t(nx + (nx + 1) * (j + (n + 1) * c)) + 1];
    return y - tip / ((n + 1) * (n + 1));
}

}  // namespace

Outcome HeldBeamSags(double youngs) {
    // the sag goes as 1 / E: a beam of 1e9 Pa, which the steps resolve plainly, scaled by 1e9 / E
    constexpr double kSoft = 1e9;
    StepCounts soft, stiff;
    const double reference = BeamSag(kSoft, soft) * kSoft / youngs, sag = BeamSag(youngs, stiff);
    Outcome o;
    o.checks = {{"sag off the 1e9 Pa beam's times 1e9 / E (share)", std::abs(sag / reference - 1), 0.05},
                ConvergedCheck("share of its steps not Converged", stiff, 0.02)};
    o.steps = stiff;
    return o;
}

}  // namespace tavik::everyday
