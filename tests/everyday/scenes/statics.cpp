// Elastic bodies at rest under their weight, against the closed forms of statics.
#include "statics.h"

#include "everyday_world.h"

#include <tavik/experimental_rod_actor_params.h>
#include <tavik/experimental_shell_actor_params.h>
#include <tavik/polyline_shape.h>
#include <tavik/query.h>

#include <cmath>

namespace tavik::everyday {

namespace {

// Settles a scene: 2 s of steps, the last second's counted.
void Settle(World& w) {
    w.Run(100, kStep, {}, 100);
    w.Run(100, kStep);
}

// A rod on `rest` (its centre line 1 m up) of the given section, its two end nodes pinned.
Actor* PinnedRod(World& w, const std::vector<V3>& rest, double linearDensity, double axial, double bending,
                 double twistInertia) {
    Error error;
    experimental::RodActorParams params;
    params.shape = experimental::CreatePolylineShape(w.context, rest, {}, false, error);
    params.worldFromLocal.translation = {0, 1, 0};
    params.material.linearDensity = float(linearDensity);
    params.material.rotationalInertia = float(twistInertia);
    params.material.axialStiffness = float(axial);
    params.material.torsionalStiffness = float(bending / 1.3);
    params.material.flexuralStiffness = {float(bending), float(bending)};
    Actor* rod = experimental::CreateRodActor(w.scene, params, error);
    if (rod == nullptr) return nullptr;
    const int32_t last = int32_t(rest.size()) - 1;
    const std::vector<int32_t> dofs = {0, 1, 2, 4 * last, 4 * last + 1, 4 * last + 2};
    const std::vector<float> at = {rest.front()[0], 1 + rest.front()[1], rest.front()[2],
                                   rest.back()[0],  1 + rest.back()[1],  rest.back()[2]};
    rod->AddPermanentBoundaryConditionDofsWorld(dofs, at, error);
    return error.IsOK() ? rod : nullptr;
}

// The height of a rod's middle node (its frame does not turn: both ends are held).
double MiddleHeight(const Actor* rod, const std::vector<V3>& rest) {
    Error error;
    std::vector<float> u(size_t(rod->GetNumDofs()));
    rod->GetDofPositions({}, u, error);
    const size_t middle = rest.size() / 2;
    return rod->GetRootTransform().translation[1] + rest[middle][1] + u[4 * middle + 1];
}

// The middle sag of a beam pinned at both ends that may not draw in, E I w'''' - N w'' = q with
// N = EA / (2 L) int w'^2: the sine series of w for a tension N, N bisected to its stretch.
double PinnedBeamSag(double EI, double EA, double q, double L) {
    const auto series = [&](double N, double& stretch) {
        double middle = 0;
        stretch = 0;
        for (int k = 1; k < 400; k += 2) {
            const double lambda = k * kPi / L;
            const double b = 4 * q / (k * kPi) / (EI * std::pow(lambda, 4) + N * lambda * lambda);
            middle += b * std::sin(lambda * L / 2);
            stretch += b * b * lambda * lambda * L / 2;
        }
        return middle;
    };
    double lo = 0, hi = 1e9, stretch = 0;
    for (int i = 0; i < 200; ++i) {
        const double N = 0.5 * (lo + hi);
        series(N, stretch);
        (EA / (2 * L) * stretch > N ? lo : hi) = N;
    }
    return series(0.5 * (lo + hi), stretch);
}

}  // namespace

Outcome RodPinnedAtBothEnds() {
    World w("rod pinned at both ends");
    w.SetGravity({0, float(-kGravity), 0});
    std::vector<V3> rest;
    for (int i = 0; i <= 10; ++i) rest.push_back({float(i) / 10 - 0.5f, 0, 0});
    const double r = 0.01, E = 2e11, area = kPi * r * r, I = area * r * r / 4, density = 7800 * area;
    Actor* rod = PinnedRod(w, rest, density, E * area, E * I, 7800 * 2 * I);
    if (rod == nullptr) return Refused();
    Settle(w);
    const double sag = 1 - MiddleHeight(rod, rest), expected = 5 * density * kGravity / (384 * E * I);
    Outcome o;
    o.checks = {{"sag off 5 q L^4 / (384 E I) (share)", std::abs(sag / expected - 1), 0.02},
                ConvergedCheck("share of its resting steps not Converged", w.steps, 0.02)};
    o.steps = w.steps;
    return o;
}

Outcome RopeHanging(double span) {
    World w("rope");
    w.SetGravity({0, float(-kGravity), 0});
    // laid on a parabola of 1.2 times the span between its pins, which it may keep as its rest
    // shape: it barely bends
    const double drop = span * std::sqrt(3.0 / 8 * 0.2);
    std::vector<V3> rest;
    for (int i = 0; i <= 20; ++i) {
        const double x = span * (i / 20.0 - 0.5);
        rest.push_back({float(x), float(-drop * (1 - 4 * x * x / (span * span))), 0});
    }
    double length = 0;
    for (size_t i = 1; i < rest.size(); ++i)
        length += std::hypot(double(rest[i][0] - rest[i - 1][0]), double(rest[i][1] - rest[i - 1][1]));
    const double radius = 0.005, density = 1000 * kPi * radius * radius;
    Actor* rope = PinnedRod(w, rest, density, 1e5, 1e-6, 1e-9);
    if (rope == nullptr) return Refused();
    w.Run(800, kStep);
    // the catenary of that length: length = 2 a sinh(span / 2a), bisected in a
    double lo = 1e-3, hi = 1e3;
    for (int i = 0; i < 200; ++i) {
        const double a = std::sqrt(lo * hi);
        (2 * a * std::sinh(span / (2 * a)) > length ? lo : hi) = a;
    }
    const double a = std::sqrt(lo * hi), expected = a * (std::cosh(span / (2 * a)) - 1);
    const double sag = 1 - MiddleHeight(rope, rest);
    Outcome o;
    o.checks = {{"sag off the catenary's (share)", std::abs(sag / expected - 1), 0.01}};
    o.steps = w.steps;
    return o;
}

Outcome PlatePinnedAtTwoEdges(double thickness) {
    World w("strip");
    w.SetGravity({0, float(-kGravity), 0});
    constexpr int nx = 20, nz = 8;
    const double L = 0.5, W = 0.2, E = 2e11;
    std::vector<float> x;
    std::vector<int> triangles;
    SheetMesh(nx, nz, float(L), float(W), x, triangles);
    Error error;
    experimental::ShellActorParams params;
    params.shape = w.context->CreateTriMeshShape(x, triangles, error);
    params.worldFromLocal.translation = {0, 1, 0};
    params.material = experimental::ShellMaterialParamsFrom3dIsotropic(float(E), 0, 7800, float(thickness), error);
    Actor* strip = error.IsOK() ? experimental::CreateShellActor(w.scene, params, error) : nullptr;
    if (strip == nullptr) return Refused();
    strip->RegisterQuery(QueryType::NodePositions, error);
    std::vector<int32_t> pinned;
    std::vector<float> at;
    for (int k = 0; k <= nz; ++k)
        for (const int i : {0, nx}) {
            const int n = k * (nx + 1) + i;
            pinned.push_back(n);
            at.insert(at.end(), {x[size_t(3 * n)], 1, x[size_t(3 * n + 2)]});
        }
    strip->AddPermanentBoundaryConditionNodesWorld(pinned, at, error);
    if (!error.IsOK()) return Refused();
    Settle(w);
    // its middle line, across the strip
    const Span<const float> p = strip->GetNodePositions(error);
    const TransformRT frame = strip->GetRootTransform();
    double height = 0;
    for (int k = 0; k <= nz; ++k) {
        const size_t n = size_t(k * (nx + 1) + nx / 2);
        height += Rotate(frame.rotation, {p[3 * n], p[3 * n + 1], p[3 * n + 2]})[1] + frame.translation[1];
    }
    const double sag = 1 - height / (nz + 1);
    const double t = thickness, expected = PinnedBeamSag(E * W * t * t * t / 12, E * W * t, 7800 * W * t * kGravity, L);
    Outcome o;
    o.checks = {{"sag off the pinned beam's (share)", std::abs(sag / expected - 1), 0.02},
                ConvergedCheck("share of its resting steps not Converged", w.steps, 0.02)};
    o.steps = w.steps;
    return o;
}

Outcome SoftCubeUnderItsWeight() {
    World w("soft cube at rest");
    w.SetGravity({0, float(-kGravity), 0});
    w.Ground(0);
    const float side = 0.2f;
    const int n = 4;
    Actor* cube = w.SoftCube(side, n, {0, side / 2 - 0.0005f, 0}, 1e6, 0.3, 1000);
    if (cube == nullptr) return Refused();
    Settle(w);
    // the mean heights of its top and bottom layers of nodes (node i + (n + 1) (j + (n + 1) c), j up)
    Error error;
    const Span<const float> p = cube->GetNodePositions(error);
    const TransformRT frame = cube->GetRootTransform();
    double top = 0, bottom = 0;
    int count = 0;
    for (size_t node = 0; 3 * node + 2 < p.size(); ++node) {
        const int j = int(node / size_t(n + 1)) % (n + 1);
        if (j != 0 && j != n) continue;
        const double y = Rotate(frame.rotation, {p[3 * node], p[3 * node + 1], p[3 * node + 2]})[1] + frame.translation[1];
        (j == n ? top : bottom) += y;
        count += j == n;
    }
    const double shortening = side - (top - bottom) / count, expected = 1000 * kGravity * side * side / (2 * 1e6);
    Outcome o;
    o.checks = {{"shortening off rho g L^2 / (2 E) (share)", std::abs(shortening / expected - 1), 0.03},
                ConvergedCheck("share of its resting steps not Converged", w.steps, 0.02)};
    o.steps = w.steps;
    return o;
}

}  // namespace tavik::everyday
