/*
 * Builds small simulation worlds, steps them and turns what they did into checks against
 * closed-form answers. A World holds one context and its scene; its shapes are cached, and its
 * contact settings reach only the bodies made after they are set. Run steps the scene and tallies
 * how the counted steps ended, adding to the same totals from call to call. The outcome helpers
 * either drive a World themselves or take measurements already made, and return an Outcome whose
 * Ratio reduces its checks to one number, above 1 when a tolerance is exceeded. The quaternion
 * helpers expect unit quaternions and work in double inside, so that small turns are not lost.
 */
#include "everyday_world.h"

#include <tavik/query.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tavik::everyday {

// The scene is created from the context, so the context must be initialised first; the order in
// which the class declares the two members decides that.
World::World(const char* name, int workers) : context(CreateContext(workers)), scene(context->CreateScene(name)) {}

World::~World() { DestroyContext(context); }

// A static plane through the origin with normal up. The friction is set on the body's copy of
// contact, so mu here does not change what later bodies get.
Actor* World::Ground(double mu, V3 up) {
    Error error;
    RigidActorParams ground;
    ground.isStatic = true;
    ground.contact = contact;
    ground.contact.coulombFrictionCoefficient = float(mu);
    ground.shape = context->CreatePlaneShape(up, 0, error);
    return scene->CreateRigidActor(ground, error);
}

// Shapes are shared between bodies of the same size, found by exact float comparison: a size that
// differs in its last bit gets a mesh of its own.
ShapeHandle World::BoxShape(V3 size) {
    for (const auto& [s, shape] : _boxes)
        if (s[0] == size[0] && s[1] == size[1] && s[2] == size[2]) return shape;
    float corners[24];
    // The bits of c choose the corner's side along x, y and z: corner 5, binary 101, is at +x, -y,
    // +z. The triangles below rely on this numbering.
    for (int c = 0; c < 8; ++c)
        for (int axis = 0; axis < 3; ++axis) corners[3 * c + axis] = (c >> axis & 1 ? 0.5f : -0.5f) * size[size_t(axis)];
    // Two triangles a face, in the order -x, +x, -y, +y, -z, +z, each wound counter-clockwise seen
    // from outside so that its normal points outwards.
    static constexpr int kTriangles[36] = {0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5, 0, 1, 5, 0, 5, 4,
                                           2, 6, 7, 2, 7, 3, 0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6};
    Error error;
    const ShapeHandle shape = context->CreateTriMeshShape(corners, kTriangles, error);
    _boxes.emplace_back(size, shape);
    return shape;
}

// A sphere of flat facets with its poles on z: 15 rings of 32 vertices and two poles, 482 vertices
// and 960 triangles. A ball rolling along x therefore runs on its equator, whose edges dip about
// 0.5 mm inside a 0.1 m radius.
ShapeHandle World::BallShape(float radius) {
    for (const auto& [r, shape] : _balls)
        if (r == radius) return shape;
    constexpr int kRings = 16, kSegments = 32;
    std::vector<float> x = {0, 0, radius};
    for (int i = 1; i < kRings; ++i)
        for (int j = 0; j < kSegments; ++j) {
            const double theta = kPi * i / kRings, phi = 2 * kPi * j / kSegments;
            x.insert(x.end(), {float(radius * std::sin(theta) * std::cos(phi)),
                               float(radius * std::sin(theta) * std::sin(phi)), float(radius * std::cos(theta))});
        }
    x.insert(x.end(), {0, 0, -radius});
    const int south = int(x.size() / 3) - 1;
    // Vertex 0 is the north pole, so ring 1 starts at index 1. The remainder wraps j = 32 back to
    // 0, which closes each ring without duplicate vertices.
    const auto at = [](int i, int j) { return 1 + (i - 1) * kSegments + (j % kSegments); };
    std::vector<int> t;
    for (int j = 0; j < kSegments; ++j) t.insert(t.end(), {0, at(1, j), at(1, j + 1)});
    // Joins each ring to the next with two triangles a quad; the poles are closed by the fans
    // before and after. All are wound to face outwards.
    for (int i = 1; i + 1 < kRings; ++i)
        for (int j = 0; j < kSegments; ++j)
            t.insert(t.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    for (int j = 0; j < kSegments; ++j) t.insert(t.end(), {at(kRings - 1, j), south, at(kRings - 1, j + 1)});
    Error error;
    const ShapeHandle shape = context->CreateTriMeshShape(x, t, error);
    _balls.emplace_back(radius, shape);
    return shape;
}

Actor* World::Body(ShapeHandle shape, V3 x, double mass, double mu, Quaternion q, double density) {
    RigidActorParams params;
    params.shape = shape;
    // Mass wins when it is positive; 0 or less means the body is weighed by its density instead.
    if (mass > 0) params.mass = float(mass);
    else params.density = float(density);
    params.contact = contact;
    params.contact.coulombFrictionCoefficient = float(mu);
    params.worldFromLocal.translation = x;
    params.worldFromLocal.rotation = q;
    Error error;
    Actor* actor = scene->CreateRigidActor(params, error);
    if (actor == nullptr) std::fprintf(stderr, "everyday: a body was refused: %s\n", error.message);
    return actor;
}

// Unlike Ground and Body it takes no mu, so the friction is the one held in contact.
Actor* World::Fixed(ShapeHandle shape, V3 x) {
    RigidActorParams params;
    params.shape = shape;
    params.isStatic = true;
    params.contact = contact;
    params.worldFromLocal.translation = x;
    Error error;
    Actor* actor = scene->CreateRigidActor(params, error);
    if (actor == nullptr) std::fprintf(stderr, "everyday: a static body was refused: %s\n", error.message);
    return actor;
}

Actor* World::SoftCube(float side, int n, V3 x, double youngs, double poisson, double density) {
    return SoftBox({side, side, side}, {n, n, n}, x, youngs, poisson, density);
}

// A grid of nodes centred on the origin, each cell cut into six tetrahedra: cells {2, 2, 2} give
// 27 nodes and 48 tetrahedra. Each count in cells must be at least 1, as the node positions divide
// by it.
Actor* World::SoftBox(V3 size, std::array<int, 3> cells, V3 x, double youngs, double poisson, double density) {
    const int nx = cells[0], ny = cells[1], nz = cells[2];
    std::vector<float> nodes;
    for (int c = 0; c <= nz; ++c)
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i)
                nodes.insert(nodes.end(), {size[0] * (float(i) / float(nx) - 0.5f), size[1] * (float(j) / float(ny) - 0.5f),
                                           size[2] * (float(c) / float(nz) - 0.5f)});
    // Must match the order in which the nodes were pushed, x fastest and z slowest: in a 2 x 2 x 2
    // grid node(1, 1, 1) is 13, the centre.
    const auto node = [nx, ny](int i, int j, int c) { return i + (nx + 1) * (j + (ny + 1) * c); };
    // The pairs go round the cell's diagonal from corner 0 to corner 7, so the six tetrahedra fill
    // the cell with the same orientation and equal volume. Cutting each cell along the same
    // diagonal makes the triangles on shared faces match.
    static constexpr int kPaths[6][2] = {{1, 3}, {3, 2}, {2, 6}, {6, 4}, {4, 5}, {5, 1}};
    std::vector<int> tets;
    for (int c = 0; c < nz; ++c)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                const auto corner = [&](int q) { return node(i + (q & 1), j + (q >> 1 & 1), c + (q >> 2 & 1)); };
                for (const auto& p : kPaths) tets.insert(tets.end(), {corner(0), corner(p[0]), corner(p[1]), corner(7)});
            }
    Error error;
    SoftActorParams params;
    params.shape = context->CreateTetMeshShape(nodes, tets, error);
    params.worldFromLocal.translation = x;
    params.material.type = SoftMaterialType::NeoHookean;
    params.material.neoHookean.youngsModulus = float(youngs);
    params.material.neoHookean.poissonRatio = float(poisson);
    params.material.density = float(density);
    Actor* actor = scene->CreateSoftActor(params, error);
    if (actor != nullptr) actor->RegisterQuery(QueryType::NodePositions, error);
    if (actor == nullptr) std::fprintf(stderr, "everyday: a soft body was refused: %s\n", error.message);
    return actor;
}

void World::SetGravity(V3 g) { scene->SetGravity(g); }

// Tilts gravity instead of the ground, which stays flat with downhill along +x. At 25 degrees that
// is 0.423 g along x and 0.906 g downwards.
void World::SetSlope(double radians) {
    SetGravity({float(kGravity * std::sin(radians)), float(-kGravity * std::cos(radians)), 0});
}

void World::SetMaxIterations(int maxIter) {
    SolverParams params = scene->GetSolverParams();
    params.nonLinearSolver.maxIter = maxIter;
    Error error;
    scene->SetSolverParams(params, error);
}

// The callback runs after each step with an index that starts at 0 in every call. Steps before
// countFrom are run but not tallied: 400 steps counted from 300 add 100, and countFrom equal to
// count adds none.
void World::Run(int count, double dt, const std::function<void(int)>& each, int countFrom) {
    for (int step = 0; step < count; ++step) {
        scene->Step(dt);
        if (step >= countFrom) {
            switch (scene->GetSolverStats().convergenceStatus) {
                case ConvergenceStatus::Converged: ++steps.converged; break;
                case ConvergenceStatus::Stopped: ++steps.stopped; break;
                case ConvergenceStatus::NotConverged: ++steps.notConverged; break;
                default: ++steps.other; break;
            }
        }
        if (each) each(step);
    }
}

void FirstCrossing::Watch(double value, int step, double dt) {
    // Interpolates linearly between two steps and keeps the first crossing only. Falling from 0.03
    // to -0.01 in step 5 at dt 0.01 gives 0.01 * (5 + 0.75) = 0.0575 s. The step must be the one
    // that ended at value, with no step skipped.
    if (_before > 0 && value <= 0 && !std::isfinite(time)) time = dt * (step + _before / (_before - value));
    _before = value;
}

void SheetMesh(int nx, int nz, float lx, float lz, std::vector<float>& coordinates, std::vector<int>& triangles) {
    coordinates.clear();
    triangles.clear();
    for (int k = 0; k <= nz; ++k)
        for (int i = 0; i <= nx; ++i)
            coordinates.insert(coordinates.end(), {lx * (float(i) / float(nx) - 0.5f), 0.0f, lz * (float(k) / float(nz) - 0.5f)});
    for (int k = 0; k < nz; ++k)
        for (int i = 0; i < nx; ++i) {
            const int a = k * (nx + 1) + i, b = a + 1, d = a + nx + 1, c = d + 1;
            // Both triangles of a cell are wound so that their normals point to +y.
            triangles.insert(triangles.end(), {a, d, b, b, d, c});
        }
}

// From the vector part, in double: a float w of cos(angle / 2) is 1 for any angle below 0.04 deg.
double Degrees(const Quaternion& q) {
    const double v = std::sqrt(double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z);
    // q and -q are the same turn, so the sign of w is dropped and the result lies in 0 to 180: a
    // turn of 350 degrees reads as 10.
    return 2 * std::atan2(v, std::abs(double(q.w))) * 180 / kPi;
}

double DegreesBetween(const Quaternion& a, const Quaternion& b) {
    // the vector part of conj(a) b
    const double x = double(a.w) * b.x - double(a.x) * b.w - (double(a.y) * b.z - double(a.z) * b.y);
    const double y = double(a.w) * b.y - double(a.y) * b.w - (double(a.z) * b.x - double(a.x) * b.z);
    const double z = double(a.w) * b.z - double(a.z) * b.w - (double(a.x) * b.y - double(a.y) * b.x);
    const double w = double(a.w) * b.w + double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
    return 2 * std::atan2(std::sqrt(x * x + y * y + z * z), std::abs(w)) * 180 / kPi;
}

// The axis must have unit length, or the result is not a unit quaternion.
Quaternion AxisAngle(V3 axis, double radians) {
    const float s = float(std::sin(radians / 2));
    return {axis[0] * s, axis[1] * s, axis[2] * s, float(std::cos(radians / 2))};
}

double Length(V3 v) { return std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]); }

V3 Rotate(const Quaternion& q, V3 v, bool inverse) {
    // The inverse of a unit quaternion has its vector part negated. A quarter turn about z takes x
    // to y, and with inverse set takes y back to x.
    const double s = inverse ? -1 : 1;
    const double qx = s * q.x, qy = s * q.y, qz = s * q.z, qw = q.w;
    // v + w t + u x t, t = 2 u x v
    const double tx = 2 * (qy * v[2] - qz * v[1]), ty = 2 * (qz * v[0] - qx * v[2]), tz = 2 * (qx * v[1] - qy * v[0]);
    return {float(v[0] + qw * tx + (qy * tz - qz * ty)), float(v[1] + qw * ty + (qz * tx - qx * tz)),
            float(v[2] + qw * tz + (qx * ty - qy * tx))};
}

Outcome FreeFallOutcome(double fallen, double dt, int steps, const char* turnWhat, double turn,
                        const StepCounts& counts) {
    // backward Euler's fall from the end of step 1 to the end of the last: g dt^2 (n (n + 1) - 2) / 2
    const double expected = 0.5 * kGravity * dt * dt * (double(steps) * (steps + 1) - 2);
    Outcome o;
    o.checks = {{"fall off 0.5 g t^2 (share)", std::abs(fallen / expected - 1), 0.01},
                {turnWhat, turn, 0.01},
                ConvergedCheck("share of its steps not Converged", counts, 0.0)};
    o.steps = counts;
    return o;
}

Outcome SpinOutcome(double turn, double omega, double dt, int steps, double share, const StepCounts& counts) {
    // The turn is measured from the end of step 1, so it spans one step fewer than were run.
    const double expected = omega * dt * (steps - 1) * 180 / kPi;
    Outcome o;
    o.checks = {{"turn off omega t (share)", std::abs(turn / expected - 1), share},
                ConvergedCheck("share of its steps not Converged", counts, 0.0)};
    o.steps = counts;
    return o;
}

// Compares each segment between neighbouring points with the same segment in the other list.
// Segment lengths cancel in atan2, and a twist about the segment itself does not show. Surplus
// points in the longer list are ignored.
double LargestElementTurn(const std::vector<V3>& a, const std::vector<V3>& b) {
    double largest = 0;
    for (size_t e = 0; e + 1 < a.size() && e + 1 < b.size(); ++e) {
        const double p[3] = {a[e + 1][0] - a[e][0], a[e + 1][1] - a[e][1], a[e + 1][2] - a[e][2]};
        const double q[3] = {b[e + 1][0] - b[e][0], b[e + 1][1] - b[e][1], b[e + 1][2] - b[e][2]};
        const double cross[3] = {p[1] * q[2] - p[2] * q[1], p[2] * q[0] - p[0] * q[2], p[0] * q[1] - p[1] * q[0]};
        const double sine = std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]);
        largest = std::max(largest, std::atan2(sine, p[0] * q[0] + p[1] * q[1] + p[2] * q[2]) * 180 / kPi);
    }
    return largest;
}

// Only the line from the first point to the last counts, so bending between them is not seen.
double EndToEndTurn(const std::vector<V3>& a, const std::vector<V3>& b) {
    if (a.empty() || b.empty()) return 0;
    return LargestElementTurn({a.front(), a.back()}, {b.front(), b.back()});
}

double MeanAlong(const std::vector<V3>& x, int axis) {
    double sum = 0;
    for (const V3& p : x) sum += p[size_t(axis)];
    return x.empty() ? 0.0 : sum / double(x.size());
}

Check SlopeCheck(double theta, double mu, double travel, double acceleration, double seconds) {
    const double share = std::tan(theta) / mu;
    // Below 1 friction can hold the body. At 20 degrees and mu 0.5 the share is 0.728 and the
    // creep 4.78 mm/s; only travel beyond that is an error, so moving less passes.
    if (share < 1) {
        // held by friction it creeps at the falloff's v_f (1 - sqrt(1 - tan / mu))
        const double creep = 0.01 * (1 - std::sqrt(1 - share));
        return {"travel beyond the falloff's creep (m)", std::max(0.0, travel - creep * seconds),
                0.1 * creep * seconds};
    }
    const double expected = kGravity * (std::sin(theta) - mu * std::cos(theta));
    return {"acceleration off g (sin - mu cos) (share)", std::abs(acceleration / expected - 1), 0.02};
}

Outcome DropOutcome(World& w, const NodeReader& nodes, double dt, const char* turnWhat, NodeTurn turn) {
    w.Run(1, dt);
    const std::vector<V3> start = nodes();
    const int steps = int(std::lround(1.0 / dt)), restFrom = int(std::lround(0.6 / dt));
    double largest = 0;
    std::vector<V3> before = start;
    w.Run(steps, dt, [&](int step) {
        const std::vector<V3> now = nodes();
        largest = std::max(largest, turn(start, now));
        // Keeps the nodes of the last step but one, so that end minus before over dt is each
        // node's speed in the final step.
        if (step == steps - 2) before = now;
    }, restFrom);
    const std::vector<V3> end = nodes();
    double fastest = 0;
    for (size_t i = 0; i < end.size() && i < before.size(); ++i)
        fastest = std::max(fastest, Length({end[i][0] - before[i][0], end[i][1] - before[i][1],
                                            end[i][2] - before[i][2]}) / dt);
    const double drift = std::hypot(MeanAlong(end, 0) - MeanAlong(start, 0), MeanAlong(end, 2) - MeanAlong(start, 2));
    Outcome o;
    // a flat landing on flat ground turns it by nothing, bends it by its weight's sag alone
    o.checks = {{turnWhat, largest, 0.05},
                {"drift across the ground (m)", drift, 1e-3},
                {"fastest node at the end (m/s)", fastest, 0.01},
                ConvergedCheck("share of its resting steps not Converged", w.steps, 0.02)};
    o.steps = w.steps;
    return o;
}

Outcome SlopeOutcome(World& w, const NodeReader& nodes, double theta, double mu, double dt) {
    const int settle = int(std::lround(0.5 / dt)), watch = int(std::lround(1.0 / dt));
    // Passing settle as countFrom leaves the settling steps out of the tally.
    w.Run(settle, dt, {}, settle);
    std::vector<V3> before = nodes();
    w.Run(1, dt);
    std::vector<V3> now = nodes();
    const std::vector<V3> start = now;
    // A speed needs two readings one step apart. The callback below keeps such a pair up to date,
    // so v2 is formed the same way and lies exactly watch - 1 steps after v1.
    const double x1 = MeanAlong(now, 0), v1 = (x1 - MeanAlong(before, 0)) / dt;
    w.Run(watch - 1, dt, [&](int) {
        before = now;
        now = nodes();
    });
    const double x2 = MeanAlong(now, 0), v2 = (x2 - MeanAlong(before, 0)) / dt, seconds = (watch - 1) * dt;
    Outcome o;
    o.checks = {SlopeCheck(theta, mu, x2 - x1, (v2 - v1) / seconds, seconds),
                {"turn (deg)", EndToEndTurn(start, now), std::atan(0.003 / 0.2) * 180 / kPi},
                ConvergedCheck("share of its watched steps not Converged", w.steps, 0.02)};
    o.steps = w.steps;
    return o;
}

Check ConvergedCheck(const char* what, const StepCounts& counts, double allowedShare) {
    // Stopped steps count against the share too. With no steps tallied the floor of 1 gives a
    // share of 1 rather than a division by zero, so an empty count fails.
    const int total = std::max(counts.Total(), 1);
    return {what, double(total - counts.converged) / total, allowedShare};
}

// The NaN makes Ratio infinite, so a scene that could not be built never passes.
Outcome Refused() { return {{{"a body refused", NAN, 1}}, {}}; }

double Outcome::Ratio() const {
    double worst = 0;
    for (const Check& c : checks) {
        // Tested on its own because std::max(worst, NaN) returns worst, which would hide the
        // failed measurement.
        if (std::isnan(c.error)) return INFINITY;
        // With a tolerance of 0, an error of 0 passes and anything above it is infinite.
        worst = std::max(worst, c.tolerance > 0 ? c.error / c.tolerance : c.error > 0 ? INFINITY : 0.0);
    }
    return worst;
}

std::string Outcome::Describe() const {
    std::string text;
    char line[256];
    for (const Check& c : checks) {
        // Longer text is cut to fit line, its terminating zero included.
        std::snprintf(line, sizeof(line), "%s%s %.4g (tolerance %.4g)", text.empty() ? "" : "; ", c.what.c_str(), c.error,
                      c.tolerance);
        text += line;
    }
    std::snprintf(line, sizeof(line), "; steps C/S/N/other %d/%d/%d/%d", steps.converged, steps.stopped,
                  steps.notConverged, steps.other);
    return text + line;
}

}  // namespace tavik::everyday
