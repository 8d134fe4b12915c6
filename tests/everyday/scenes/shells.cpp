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
    std::vector<float> x;
    std::vector<int> triangles;
    SheetMesh(kSquares, kSquares, kSide, kSide, x, triangles);
    rest.clear();
    for (size_t n = 0; 3 * n + 2 < x.size(); ++n) rest.push_back({x[3 * n], 0, x[3 * n + 2]});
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
    return DropOutcome(w, [plate] { return PlateNodes(plate); }, dt, "turn of a flat landing (deg)", EndToEndTurn);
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
    return SlopeOutcome(w, [plate] { return PlateNodes(plate); }, theta, mu, dt);
}

Outcome SteelPlateHingedAtOneEdge(double dt, bool aboveGround) {
    World w("steel plate on a hinge");
    w.SetGravity({0, float(-kGravity), 0});
    if (aboveGround) w.Ground();
    const float height = aboveGround ? 0.6f : 2.0f;
    std::vector<V3> rest;
    Actor* plate = SteelPlate(w, 0.005, rest, height);
    if (plate == nullptr) return Refused();
    Error error;
    plate->RegisterQuery(QueryType::NodePositions, error);
    const float edge = -0.5f * kSide;
    std::vector<int32_t> hinge;
    std::vector<float> at;
    for (size_t n = 0; n < rest.size(); ++n)
        if (rest[n][0] <= edge) {
            hinge.push_back(int32_t(n));
            at.insert(at.end(), {rest[n][0], height, rest[n][2]});
        }
    plate->AddPermanentBoundaryConditionNodesWorld(hinge, at, error);
    if (!error.IsOK()) return Refused();
    // the time the far edge takes to pass under the hinge, interpolated between steps
    FirstCrossing reached;
    w.Run(int(std::lround(0.6 / dt)), dt, [&](int step) {
        const std::vector<V3> x = PlateNodes(plate);
        double far = 0;
        int count = 0;
        for (size_t n = 0; n < x.size() && n < rest.size(); ++n)
            if (rest[n][0] >= -edge) far += x[n][0], ++count;
        const double along = far / std::max(count, 1) - edge;
        reached.Watch(along, step, dt);
    });
    // a rigid plate swung from level about an edge, as a rod of its width: backward Euler's
    // damping of its bending lags the swing as the step grows, 3% leaves it room
    const double expected = std::sqrt(double(kSide) / (3 * kGravity)) * 2.62205755429212;
    Outcome o;
    o.checks = {{"time from level to vertical off the rigid plate's (share)", std::abs(reached.time / expected - 1),
                 0.03},
                ConvergedCheck("share of its steps not Converged", w.steps, 0.02)};
    o.steps = w.steps;
    return o;
}

namespace {

// The tip of a 1 x 0.1 m strip of 20 x 2 squares, `youngs` Pa, 7800 kg/m^3 and `thickness`, held
// along its first two node rows (a clamp) level at the origin's height and let go under gravity
// at `dt`: its lowest point over `seconds` (m below level); how its steps ended in `steps`.
double CantileverDip(double youngs, double thickness, double dt, double seconds, StepCounts& steps) {
    World w("cantilever strip");
    w.SetGravity({0, float(-kGravity), 0});
    constexpr int nx = 20, nz = 2;
    const float length = 1, width = 0.1f;
    std::vector<float> x;
    std::vector<int> triangles;
    SheetMesh(nx, nz, length, width, x, triangles);
    Error error;
    experimental::ShellActorParams params;
    params.shape = w.context->CreateTriMeshShape(x, triangles, error);
    params.worldFromLocal.translation = {length / 2, 0, 0};
    params.material =
        experimental::ShellMaterialParamsFrom3dIsotropic(float(youngs), 0, 7800, float(thickness), error);
    Actor* strip = error.IsOK() ? experimental::CreateShellActor(w.scene, params, error) : nullptr;
    if (strip == nullptr) return NAN;
    strip->RegisterQuery(QueryType::NodePositions, error);
    std::vector<int32_t> held;
    std::vector<float> at;
    for (int k = 0; k <= nz; ++k)
        for (const int i : {0, 1}) {
            const int n = k * (nx + 1) + i;
            held.push_back(n);
            at.insert(at.end(), {x[size_t(3 * n)] + length / 2, 0, x[size_t(3 * n + 2)]});
        }
    strip->AddPermanentBoundaryConditionNodesWorld(held, at, error);
    if (!error.IsOK()) return NAN;
    double dip = 0;
    w.Run(int(std::lround(seconds / dt)), dt, [&](int) {
        const std::vector<V3> nodes = PlateNodes(strip);
        double tip = 0;
        for (int k = 0; k <= nz; ++k) tip += nodes[size_t(k * (nx + 1) + nx)][1];
        dip = std::max(dip, -tip / (nz + 1));
    });
    steps = w.steps;
    return dip;
}

}  // namespace

Outcome SteelCantileverSwings(double dt) {
    // bending alone, the strip moves as E t^2 / rho says: a 5 mm steel strip as one of 2e9 Pa and
    // 5 cm, whose steps resolve it plainly; its first swing (a period 0.26 s) reaches about twice
    // the strip's rest sag
    StepCounts counts, referenceCounts;
    const double seconds = 0.2, steel = CantileverDip(2e11, 0.005, dt, seconds, counts);
    const double reference = CantileverDip(2e9, 0.05, dt, seconds, referenceCounts);
    Outcome o;
    o.checks = {{"lowest tip off a strip of the same E t^2's (share)", std::abs(steel / reference - 1), 0.05}};
    o.steps = counts;
    return o;
}

}  // namespace tavik::everyday
