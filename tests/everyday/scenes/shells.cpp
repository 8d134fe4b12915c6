// Shells in flight.
#include "shells.h"

#include "everyday_world.h"

#include <tavik/experimental_shell_actor_params.h>
#include <tavik/query.h>

#include <algorithm>
#include <cmath>

namespace tavik::everyday {

namespace {

constexpr int kSquares = 4;
constexpr float kSide = 0.5f;

// A steel plate in the x-z plane centred on the origin of its frame, at `height`; its rest nodes.
Actor* SteelPlate(World& w, double thickness, std::vector<V3>& rest, float height = 10) {
    rest.clear();
    std::vector<float> x;
    for (int k = 0; k <= kSquares; ++k)
        for (int i = 0; i <= kSquares; ++i) {
            rest.push_back({kSide * (float(i) / kSquares - 0.5f), 0, kSide * (float(k) / kSquares - 0.5f)});
            x.insert(x.end(), {rest.back()[0], 0.0f, rest.back()[2]});
        }
    std::vector<int> triangles;
    for (int k = 0; k < kSquares; ++k)
        for (int i = 0; i < kSquares; ++i) {
            const int a = k * (kSquares + 1) + i, b = a + 1, d = a + kSquares + 1, c = d + 1;
            triangles.insert(triangles.end(), {a, d, b, b, d, c});
        }
    Error error;
    experimental::ShellActorParams params;
    params.shape = w.context->CreateTriMeshShape(x, triangles, error);
    params.worldFromLocal.translation = {0, height, 0};
    params.material = experimental::ShellMaterialParamsFrom3dIsotropic(2e11f, 0.3f, 7800, float(thickness), error);
    if (!error.IsOK()) return nullptr;
    return experimental::CreateShellActor(w.scene, params, error);
}

// The plate's node positions in the world.
std::vector<V3> PlateNodes(const Actor* plate) {
    Error error;
    const Span<const float> p = plate->GetNodePositions(error);
    const TransformRT frame = plate->GetRootTransform();
    std::vector<V3> x;
    for (size_t i = 0; i + 2 < p.size(); i += 3) {
        const V3 turned = Rotate(frame.rotation, {p[i], p[i + 1], p[i + 2]});
        x.push_back({turned[0] + frame.translation[0], turned[1] + frame.translation[1],
                     turned[2] + frame.translation[2]});
    }
    return x;
}

}  // namespace

Outcome SteelPlateFreeFall(double thickness, double dt) {
    World w("steel plate fall");
    std::vector<V3> rest;
    Actor* plate = SteelPlate(w, thickness, rest);
    if (plate == nullptr) return Refused();
    Error error;
    plate->RegisterQuery(QueryType::NodePositions, error);
    const int steps = int(std::lround(0.5 / dt));
    w.Run(1, dt);
    const std::vector<V3> start = PlateNodes(plate);
    w.Run(steps - 1, dt);
    const std::vector<V3> end = PlateNodes(plate);
    return FreeFallOutcome(MeanAlong(start, 1) - MeanAlong(end, 1), dt, steps, "diagonal turn (deg)",
                           EndToEndTurn(start, end), w.steps);
}

Outcome SteelPlateSpin(double dt) {
    World w("steel plate spin");
    w.SetGravity({0, 0, 0});
    std::vector<V3> rest;
    Actor* plate = SteelPlate(w, 0.005, rest);
    if (plate == nullptr) return Refused();
    Error error;
    plate->RegisterQuery(QueryType::NodePositions, error);
    const double omega = 2;
    // every node on its circle about the plate's normal through its centre: v = omega y x r
    std::vector<float> v;
    for (const V3& p : rest) v.insert(v.end(), {float(omega * p[2]), 0, float(-omega * p[0])});
    plate->SetNodeVelocitiesLocal(v, error);
    if (!error.IsOK()) return Refused();
    const int steps = int(std::lround(0.5 / dt));
    w.Run(1, dt);
    const std::vector<V3> start = PlateNodes(plate);
    w.Run(steps - 1, dt);
    // backward Euler turns a stiff body about 1% short of it over the half second at 10 ms: it loses
    // about (omega dt)^2 of the rate a step
    return SpinOutcome(EndToEndTurn(start, PlateNodes(plate)), omega, dt, steps, 0.01, w.steps);
}

Outcome SteelPlateDrop(double thickness, double dt) {
    World w("steel plate drop");
    w.Ground();
    std::vector<V3> rest;
    Actor* plate = SteelPlate(w, thickness, rest, 0.02f);
    if (plate == nullptr) return Refused();
    Error error;
    plate->RegisterQuery(QueryType::NodePositions, error);
    w.Run(1, dt);
    const std::vector<V3> start = PlateNodes(plate);
    const int steps = int(std::lround(1.0 / dt)), restFrom = int(std::lround(0.6 / dt));
    double turn = 0;
    std::vector<V3> before = start;
    w.Run(steps, dt, [&](int step) {
        const std::vector<V3> now = PlateNodes(plate);
        turn = std::max(turn, EndToEndTurn(start, now));
        if (step == steps - 2) before = now;
    }, restFrom);
    const std::vector<V3> end = PlateNodes(plate);
    double fastest = 0, drift[2] = {0, 0};
    for (size_t i = 0; i < end.size(); ++i) {
        fastest = std::max(fastest, Length({end[i][0] - before[i][0], end[i][1] - before[i][1],
                                            end[i][2] - before[i][2]}) / dt);
        drift[0] += (end[i][0] - start[i][0]) / double(end.size());
        drift[1] += (end[i][2] - start[i][2]) / double(end.size());
    }
    Outcome o;
    // a flat landing on flat ground turns it by nothing, bends it by its weight's sag alone
    o.checks = {{"turn of a flat landing (deg)", turn, 0.05},
                {"drift across the ground (m)", std::hypot(drift[0], drift[1]), 1e-3},
                {"fastest node at the end (m/s)", fastest, 0.01},
                ConvergedCheck("share of its resting steps not Converged", w.steps, 0.02)};
    o.steps = w.steps;
    return o;
}

Outcome SteelPlateOnSlope(double degrees, double dt) {
    const double theta = degrees * kPi / 180, mu = 0.5;
    World w("steel plate on a slope");
    w.SetSlope(theta);
    w.Ground(mu);
    std::vector<V3> rest;
    Actor* plate = SteelPlate(w, 0.005, rest, 0.0045f);
    if (plate == nullptr) return Refused();
    Error error;
    plate->RegisterQuery(QueryType::NodePositions, error);
    // set down for 0.5 s (its landing and the slide's start are not counted), then watched for 1 s
    const int settle = int(std::lround(0.5 / dt)), watch = int(std::lround(1.0 / dt));
    w.Run(settle, dt, {}, settle);
    std::vector<V3> before = PlateNodes(plate);
    w.Run(1, dt);
    std::vector<V3> now = PlateNodes(plate);
    const std::vector<V3> start = now;
    const double x1 = MeanAlong(now, 0), v1 = (x1 - MeanAlong(before, 0)) / dt;
    w.Run(watch - 1, dt, [&](int) {
        before = now;
        now = PlateNodes(plate);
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
