#pragma once
// The fixture every everyday scene is built in: a context, one scene, the ground, boxes and balls
// through the public headers, and a step loop that counts how the steps end.
#include "everyday_scenes.h"

#include <tavik/actor.h>
#include <tavik/context.h>
#include <tavik/scene.h>

#include <array>
#include <cmath>
#include <functional>
#include <vector>

namespace tavik::everyday {

using V3 = NdArray<float, 3>;

inline constexpr double kPi = 3.14159265358979323846;
// A new scene's gravity, m/s^2: the answers of the scenes that keep it are read with it.
inline constexpr double kGravity = 9.8;
// The step most scenes take, s.
inline constexpr double kStep = 0.01;

struct World {
    Context* context;
    Scene* scene;
    StepCounts steps;
    // the contact of the ground and the bodies made after, their friction given where they are made
    ContactParams contact;

    explicit World(const char* name, int workers = 0);
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // The static ground y <= 0 (its normal `up`, unit, through the origin), with friction `mu`.
    Actor* Ground(double mu = 0.5, V3 up = {0, 1, 0});
    // A box of sides `size` as twelve triangles, cached by size.
    ShapeHandle BoxShape(V3 size);
    // A triangle-mesh sphere of `radius` (16 rings of 32 segments), cached.
    ShapeHandle BallShape(float radius);
    // A dynamic body of `shape` at `x` rotated by `q`, of `mass` kg (or `density` when mass <= 0).
    Actor* Body(ShapeHandle shape, V3 x, double mass, double mu = 0.5, Quaternion q = {0, 0, 0, 1},
                double density = 1000);
    // A static body of `shape` at `x`.
    Actor* Fixed(ShapeHandle shape, V3 x);
    // A tetrahedral cube of `side` in n^3 cells of six tetrahedra, centred at `x`.
    Actor* SoftCube(float side, int n, V3 x, double youngs, double poisson, double density);
    // The same for a box of `size` in cells[0] x cells[1] x cells[2] cells, its nodes x fastest.
    Actor* SoftBox(V3 size, std::array<int, 3> cells, V3 x, double youngs, double poisson, double density);
    void SetGravity(V3 g);
    // Gravity tilted as on a slope of `radians` down +x, the ground kept flat.
    void SetSlope(double radians);
    void SetMaxIterations(int maxIter);

    // Steps `count` times, counting statuses; `each(step)` after each step; the statuses of the
    // steps from `countFrom` on are counted in `steps`.
    void Run(int count, double dt, const std::function<void(int)>& each = {}, int countFrom = 0);

private:
    std::vector<std::pair<V3, ShapeHandle>> _boxes;
    std::vector<std::pair<float, ShapeHandle>> _balls;
};

// A flat sheet of nx x nz squares, two triangles each, over lx by lz in the x-z plane centred on
// the origin: its node coordinates (three a node, x fastest) and its triangles.
void SheetMesh(int nx, int nz, float lx, float lz, std::vector<float>& coordinates, std::vector<int>& triangles);

// The time a watched value first passes from above zero to zero or below, interpolated between
// the steps of `dt` it is watched after (step 0 the first); infinite before.
struct FirstCrossing {
    double time = INFINITY;
    void Watch(double value, int step, double dt);

private:
    double _before = 1;
};

// Angle of a rotation, in degrees.
double Degrees(const Quaternion& q);
// The angle between two orientations, in degrees.
double DegreesBetween(const Quaternion& a, const Quaternion& b);
// The rotation by `radians` about unit `axis`.
Quaternion AxisAngle(V3 axis, double radians);
double Length(V3 v);
// `v` turned by `q`, or by its inverse.
V3 Rotate(const Quaternion& q, V3 v, bool inverse = false);
// The outcome of a scene whose bodies were refused: an error of no number.
Outcome Refused();
// A free fall of `steps` steps of `dt` from rest, its height `fallen` from the end of the first step
// to the end of the last, turned by `turn` (deg): the fall against backward Euler's, within 1%,
// the turn within 0.01 degrees (no torque acts: its rounding alone), every step Converged.
Outcome FreeFallOutcome(double fallen, double dt, int steps, const char* turnWhat, double turn,
                        const StepCounts& counts);
// A spin at `omega` rad/s over `steps` steps of `dt`, turned by `turn` (deg) from the end of the
// first step to the end of the last: the turn against omega t within `share`, every step Converged.
Outcome SpinOutcome(double turn, double omega, double dt, int steps, double share, const StepCounts& counts);
// The largest angle (deg) a segment between consecutive points turned between two states of a
// line of nodes: a turn of the whole or a bend.
double LargestElementTurn(const std::vector<V3>& a, const std::vector<V3>& b);
// The angle (deg) between the lines from the first node to the last of two states.
double EndToEndTurn(const std::vector<V3>& a, const std::vector<V3>& b);
// The mean of the nodes' coordinate `axis` (1: their height).
double MeanAlong(const std::vector<V3>& x, int axis);
// A body on a slope of `theta` with friction `mu` that moved `travel` down it with `acceleration`
// over `seconds`: below tan = mu it stays, but for the friction falloff's creep
// v_f (1 - sqrt(1 - tan / mu)), within a tenth; above it slides at g (sin - mu cos), within 2%.
Check SlopeCheck(double theta, double mu, double travel, double acceleration, double seconds);
// A deformable body's node positions in the world after the last step.
using NodeReader = std::function<std::vector<V3>()>;
// How far (deg) a body's nodes turned between two of their states.
using NodeTurn = double (*)(const std::vector<V3>&, const std::vector<V3>&);
// Steps a body of `nodes` dropped flat onto the ground for 1 s at `dt`: its largest `turn` (named
// `turnWhat`) within 0.05 degrees, its drift across the ground within 1 mm, its fastest node at the
// end within 0.01 m/s, its resting steps (from 0.6 s) Converged but 2%.
Outcome DropOutcome(World& w, const NodeReader& nodes, double dt, const char* turnWhat, NodeTurn turn);
// Steps a body of `nodes` put on the world's slope of `theta` (friction `mu`) at `dt`: set down for
// 0.5 s (its landing and its slide's start not counted), then watched for 1 s: SlopeCheck, its
// first-to-last node line turned within the tilt a sliding box may take, its watched steps
// Converged but 2%.
Outcome SlopeOutcome(World& w, const NodeReader& nodes, double theta, double mu, double dt);
// The fraction of `counts` that did not end Converged, as a check against `allowed` of them.
Check ConvergedCheck(const char* what, const StepCounts& counts, double allowedShare);

}  // namespace tavik::everyday
