// Rods in flight.
#include "rods.h"

#include "everyday_world.h"

#include <tavik/experimental_rod_actor_params.h>
#include <tavik/polyline_shape.h>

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
    return DropOutcome(w, [rod, &rest] { return RodNodes(rod, rest); }, dt,
                       "largest element turn of a flat landing (deg)", LargestElementTurn);
}

Outcome SteelRodOnSlope(double degrees, double dt) {
    const double theta = degrees * kPi / 180, mu = 0.5;
    World w("steel rod on a slope");
    w.SetSlope(theta);
    w.Ground(mu);
    std::vector<V3> rest;
    Actor* rod = SteelRod(w, 0.01, rest, 0.0095f);
    if (rod == nullptr) return Refused();
    return SlopeOutcome(w, [rod, &rest] { return RodNodes(rod, rest); }, theta, mu, dt);
}

Outcome SteelRodPinnedAtOneEnd(double dt) {
    World w("steel rod on a pin");
    w.SetGravity({0, float(-kGravity), 0});
    std::vector<V3> rest;
    Actor* rod = SteelRod(w, 0.01, rest, 2);
    if (rod == nullptr) return Refused();
    Error error;
    const std::vector<int32_t> dofs = {0, 1, 2};
    const std::vector<float> pin = {rest.front()[0], 2 + rest.front()[1], rest.front()[2]};
    rod->AddPermanentBoundaryConditionDofsWorld(dofs, pin, error);
    if (!error.IsOK()) return Refused();
    // the time the free end takes to pass under the pin, interpolated between steps
    FirstCrossing reached;
    const int steps = int(std::lround(0.7 / dt));
    w.Run(steps, dt, [&](int step) {
        const std::vector<V3> x = RodNodes(rod, rest);
        const double along = x.back()[0] - x.front()[0];
        reached.Watch(along, step, dt);
    });
    // a rigid rod of length L swung from level: (1/2)(m L^2 / 3) w^2 = m g (L / 2) sin(phi); backward
    // Euler damps the rod's bending as it swings, a lag that grows with the step (0.7% at 10 ms,
    // 0.3% at 2 ms): 3% leaves it room, a rod hanging back does not
    const double expected = std::sqrt(1.0 / (3 * kGravity)) * 2.62205755429212;
    Outcome o;
    o.checks = {{"time from level to vertical off the rigid rod's (share)", std::abs(reached.time / expected - 1),
                 0.03},
                ConvergedCheck("share of its steps not Converged", w.steps, 0.02)};
    o.steps = w.steps;
    return o;
}

}  // namespace tavik::everyday
