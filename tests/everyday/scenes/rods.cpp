// Rods in flight.
#include "rods.h"

#include "everyday_world.h"

#include <tavik/experimental_rod_actor_params.h>
#include <tavik/polyline_shape.h>

#include <algorithm>
#include <cmath>

namespace tavik::everyday {

namespace {

constexpr int kElements = 10;

// The rod's node positions in the world: its rest centre line, the displacements (four DoFs a
// node, the twist last) and its frame.
std::vector<V3> RodNodes(const Actor* rod, const std::vector<V3>& rest) {
    Error error;
    std::vector<float> u(size_t(rod->GetNumDofs()));
    rod->GetDofPositions({}, u, error);
    const TransformRT frame = rod->GetRootTransform();
    std::vector<V3> x;
    for (size_t n = 0; n < rest.size() && 4 * n + 2 < u.size(); ++n) {
        const V3 local{rest[n][0] + u[4 * n], rest[n][1] + u[4 * n + 1], rest[n][2] + u[4 * n + 2]};
        const V3 turned = Rotate(frame.rotation, local);
        x.push_back({turned[0] + frame.translation[0], turned[1] + frame.translation[1],
                     turned[2] + frame.translation[2]});
    }
    return x;
}

// A 1 m steel rod of `radius` along x through the origin of its centre line, at `height`.
Actor* SteelRod(World& w, double radius, std::vector<V3>& rest, float height = 10) {
    rest.clear();
    for (int i = 0; i <= kElements; ++i) rest.push_back({float(i) / kElements - 0.5f, 0, 0});
    Error error;
    experimental::RodActorParams params;
    params.shape = experimental::CreatePolylineShape(w.context, rest, {}, false, error);
    params.worldFromLocal.translation = {0, height, 0};
    const double E = 2e11, G = E / 2.6, area = kPi * radius * radius, I = area * radius * radius / 4;
    params.material.linearDensity = float(7800 * area);
    params.material.rotationalInertia = float(7800 * 2 * I);
    params.material.axialStiffness = float(E * area);
    params.material.torsionalStiffness = float(G * 2 * I);
    params.material.flexuralStiffness = {float(E * I), float(E * I)};
    return experimental::CreateRodActor(w.scene, params, error);
}

}  // namespace

Outcome SteelRodFreeFall(double radius, double dt) {
    World w("steel rod fall");
    std::vector<V3> rest;
    Actor* rod = SteelRod(w, radius, rest);
    if (rod == nullptr) return Refused();
    const int steps = int(std::lround(0.5 / dt));
    w.Run(1, dt);
    const std::vector<V3> start = RodNodes(rod, rest);
    w.Run(steps - 1, dt);
    const std::vector<V3> end = RodNodes(rod, rest);
    // a turn of the whole or a bend of an element
    return FreeFallOutcome(MeanAlong(start, 1) - MeanAlong(end, 1), dt, steps, "largest element turn (deg)",
                           LargestElementTurn(start, end), w.steps);
}

Outcome SteelRodSpin(double omega, double dt) {
    World w("steel rod spin");
    w.SetGravity({0, 0, 0});
    std::vector<V3> rest;
    Actor* rod = SteelRod(w, 0.01, rest);
    if (rod == nullptr) return Refused();
    // every node on its circle about the vertical through the rod's middle; no twist
    std::vector<float> v;
    for (const V3& p : rest) v.insert(v.end(), {0, float(omega) * p[0], 0, 0});
    Error error;
    rod->SetNodeVelocitiesLocal(v, error);
    if (!error.IsOK()) return Refused();
    const int steps = int(std::lround(0.5 / dt));
    w.Run(1, dt);
    const std::vector<V3> start = RodNodes(rod, rest);
    w.Run(steps - 1, dt);
    const std::vector<V3> end = RodNodes(rod, rest);
    Outcome o = SpinOutcome(EndToEndTurn(start, end), omega, dt, steps, 0.01, w.steps);
    o.checks.insert(o.checks.begin() + 1,
                    {"bend (deg)", std::abs(LargestElementTurn(start, end) - EndToEndTurn(start, end)), 0.01});
    return o;
}

Outcome SteelRodDrop(double radius, double dt) {
    World w("steel rod drop");
    w.Ground();
    std::vector<V3> rest;
    Actor* rod = SteelRod(w, radius, rest, float(radius) + 0.02f);
    if (rod == nullptr) return Refused();
    w.Run(1, dt);
    const std::vector<V3> start = RodNodes(rod, rest);
    const int steps = int(std::lround(1.0 / dt)), restFrom = int(std::lround(0.6 / dt));
    double turn = 0;
    std::vector<V3> before = start;
    w.Run(steps, dt, [&](int step) {
        const std::vector<V3> now = RodNodes(rod, rest);
        turn = std::max(turn, LargestElementTurn(start, now));
        if (step == steps - 2) before = now;
    }, restFrom);
    const std::vector<V3> end = RodNodes(rod, rest);
    double fastest = 0, drift[2] = {0, 0};
    for (size_t i = 0; i < end.size(); ++i) {
        fastest = std::max(fastest, Length({end[i][0] - before[i][0], end[i][1] - before[i][1],
                                            end[i][2] - before[i][2]}) / dt);
        drift[0] += (end[i][0] - start[i][0]) / double(end.size());
        drift[1] += (end[i][2] - start[i][2]) / double(end.size());
    }
    Outcome o;
    o.checks = {{"largest element turn of a flat landing (deg)", turn, 0.05},
                {"drift across the ground (m)", std::hypot(drift[0], drift[1]), 1e-3},
                {"fastest node at the end (m/s)", fastest, 0.01},
                ConvergedCheck("share of its resting steps not Converged", w.steps, 0.02)};
    o.steps = w.steps;
    return o;
}

Outcome SteelRodOnSlope(double degrees, double dt) {
    const double theta = degrees * kPi / 180, mu = 0.5;
    World w("steel rod on a slope");
    w.SetSlope(theta);
    w.Ground(mu);
    std::vector<V3> rest;
    Actor* rod = SteelRod(w, 0.01, rest, 0.0095f);
    if (rod == nullptr) return Refused();
    // set down for 0.5 s (its landing and the slide's start are not counted), then watched for 1 s
    const int settle = int(std::lround(0.5 / dt)), watch = int(std::lround(1.0 / dt));
    w.Run(settle, dt, {}, settle);
    std::vector<V3> before = RodNodes(rod, rest);
    w.Run(1, dt);
    std::vector<V3> now = RodNodes(rod, rest);
    const std::vector<V3> start = now;
    const double x1 = MeanAlong(now, 0), v1 = (x1 - MeanAlong(before, 0)) / dt;
    w.Run(watch - 1, dt, [&](int) {
        before = now;
        now = RodNodes(rod, rest);
    });
    const double x2 = MeanAlong(now, 0), v2 = (x2 - MeanAlong(before, 0)) / dt, seconds = (watch - 1) * dt;
    Outcome o;
    o.checks = {SlopeCheck(theta, mu, x2 - x1, (v2 - v1) / seconds, seconds),
                {"turn (deg)", EndToEndTurn(start, now), std::atan(0.003 / 0.2) * 180 / kPi},
                ConvergedCheck("share of its watched steps not Converged", w.steps, 0.02)};
    o.steps = w.steps;
    return o;
}

}  // namespace tavik::everyday
