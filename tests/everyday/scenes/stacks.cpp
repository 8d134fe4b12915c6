// Boxes that stand on each other: columns, a pyramid, a stack of mixed sizes, dominoes and piles.
#include "stacks.h"

#include "everyday_world.h"

#include <algorithm>
#include <cmath>

namespace tavik::everyday {

namespace {

// A box stands: no lean beyond the penalty's depth (3 mm at the defaults) over its base.
double StandingLeanDegrees(double base) { return std::atan(0.003 / base) * 180 / kPi; }

struct Placed {
    Actor* actor;
    TransformRT start;
};

// The farthest any box has left its start across the ground, and the largest tilt from its start.
void Drift(const std::vector<Placed>& boxes, double& drift, double& tilt) {
    drift = tilt = 0;
    for (const Placed& b : boxes) {
        const TransformRT now = b.actor->GetRootTransform();
        drift = std::max(drift, std::hypot(double(now.translation[0] - b.start.translation[0]),
                                           double(now.translation[2] - b.start.translation[2])));
        tilt = std::max(tilt, DegreesBetween(now.rotation, b.start.rotation));
    }
}

double FastestBox(const std::vector<Placed>& boxes) {
    double fastest = 0;
    Error error;
    for (const Placed& b : boxes) fastest = std::max(fastest, Length(b.actor->GetLinearVelocity(error)));
    return fastest;
}

// Steps the placed boxes `steps` times, counting from their second second on, and checks they
// stood: no drift, no lean past the penalty's depth over the narrowest `base`, resting Converged.
bool AllMade(const std::vector<Placed>& placed) {
    return std::all_of(placed.begin(), placed.end(), [](const Placed& b) { return b.actor != nullptr; });
}

Outcome Stands(World& w, const std::vector<Placed>& placed, int steps, double base, double dt = kStep) {
    if (!AllMade(placed)) return Refused();
    // the resting steps from 1 s on
    w.Run(steps, dt, {}, int(std::lround(1 / dt)));
    Outcome o;
    double drift, tilt;
    Drift(placed, drift, tilt);
    o.checks = {{"drift off its place (m)", drift, 1e-3},
                {"tilt (deg)", tilt, StandingLeanDegrees(base)},
                ConvergedCheck("share of its resting steps not Converged", w.steps, 0.02)};
    o.steps = w.steps;
    return o;
}

Placed Place(Actor* actor) { return {actor, actor != nullptr ? actor->GetRootTransform() : TransformRT{}}; }

}  // namespace

Outcome Column(int boxes, double seconds) {
    World w("column");
    w.Ground();
    const ShapeHandle box = w.BoxShape({0.2f, 0.2f, 0.2f});
    std::vector<Placed> placed;
    for (int i = 0; i < boxes; ++i)
        placed.push_back(Place(w.Body(box, {0, 0.1f + 0.0005f + float(i) * 0.2005f, 0}, 1.0)));
    return Stands(w, placed, int(std::lround(seconds / kStep)), 0.2);
}

Outcome CubeColumn(const Cubes& cubes, double seconds) {
    World w("cube column");
    w.contact.penaltySmoothingHalfDistance = cubes.smoothing;
    w.Ground();
    const float side = cubes.side;
    const ShapeHandle box = w.BoxShape({side, side, side});
    const float gap = 0.0025f * side;
    std::vector<Placed> placed;
    for (int i = 0; i < cubes.count; ++i) {
        const float y = float(i) * (side + gap);
        placed.push_back(Place(w.Body(box, {float(cubes.lean) * y, side / 2 + gap + y, 0}, 0, cubes.mu, {0, 0, 0, 1},
                                      cubes.density)));
    }
    return Stands(w, placed, int(std::lround(seconds / cubes.dt)), side, cubes.dt);
}

Outcome Pyramid() {
    World w("pyramid");
    w.Ground();
    const ShapeHandle box = w.BoxShape({0.2f, 0.2f, 0.2f});
    std::vector<Placed> placed;
    constexpr int kBase = 4;
    for (int row = 0; row < kBase; ++row)
        for (int i = 0; i + row < kBase; ++i) {
            const float x = 0.22f * (float(i) + 0.5f * float(row));
            placed.push_back(Place(w.Body(box, {x, 0.1f + 0.0005f + float(row) * 0.2005f, 0}, 1.0)));
        }
    return Stands(w, placed, 500, 0.2);
}

Outcome MixedStack() {
    World w("mixed stack");
    w.Ground();
    // sizes and masses bottom to top: a light wide box under a heavy small one, and so on
    const float sides[4] = {0.4f, 0.2f, 0.3f, 0.1f};
    const double masses[4] = {5.0, 20.0, 2.0, 8.0};
    std::vector<Placed> placed;
    float y = 0.0005f;
    for (int i = 0; i < 4; ++i) {
        placed.push_back(Place(w.Body(w.BoxShape({sides[i], sides[i], sides[i]}), {0, y + sides[i] / 2, 0}, masses[i])));
        y += sides[i] + 0.0005f;
    }
    return Stands(w, placed, 500, 0.1);
}

Outcome PlankOnBlocks(float offset, bool fixed) {
    World w("plank on blocks");
    w.Ground();
    const ShapeHandle block = w.BoxShape({0.2f, 0.2f, 0.2f});
    for (const float x : {-0.7f, 0.7f})
        if ((fixed ? w.Fixed(block, {x, 0.1f, 0}) : w.Body(block, {x, 0.1f, 0}, 10.0)) == nullptr) return Refused();
    const std::vector<Placed> placed = {Place(w.Body(w.BoxShape({2.0f, 0.05f, 0.4f}), {offset, 0.2255f, 0}, 2.0))};
    Outcome o = Stands(w, placed, 300, 1.4);
    if (o.checks.empty()) return o;
    // the blocks' top, 0.2 m, under the plank's half thickness
    const double sunk = 0.225 - placed[0].actor->GetRootTransform().translation[1];
    o.checks.push_back({"plank sunk into the blocks (m)", sunk, 0.002});
    return o;
}

Outcome CrateOnFixedRails() {
    World w("crate on rails");
    w.Ground();
    const ShapeHandle rail = w.BoxShape({0.08f, 0.1f, 1.0f});
    for (const float x : {-0.145f, 0.145f})
        if (w.Fixed(rail, {x, 0.05f, 0}) == nullptr) return Refused();
    const std::vector<Placed> placed = {Place(w.Body(w.BoxShape({0.6f, 0.6f, 0.6f}), {0, 0.4005f, 0}, 20.0))};
    Outcome o = Stands(w, placed, 300, 0.29);
    if (o.checks.empty()) return o;
    // the rails' top, 0.1 m, under the crate's half side
    const double sunk = 0.4 - placed[0].actor->GetRootTransform().translation[1];
    o.checks.push_back({"crate sunk into the rails (m)", sunk, 0.002});
    return o;
}

Outcome Dominoes(float spacing) {
    World w("dominoes");
    w.Ground();
    constexpr int kCount = 8;
    // 2 x 20 x 10 cm, 0.4 kg, `spacing` apart; the first tipped 10 degrees toward the row
    const ShapeHandle domino = w.BoxShape({0.02f, 0.2f, 0.1f});
    std::vector<Placed> placed;
    for (int i = 0; i < kCount; ++i) {
        const double lean = i == 0 ? 10 * kPi / 180 : 0;
        // turned about its lower front edge
        const float x = spacing * float(i) + 0.01f - float(std::cos(lean) * 0.01 - std::sin(lean) * 0.1);
        const float y = float(std::sin(lean) * 0.01 + std::cos(lean) * 0.1) + 0.0005f;
        placed.push_back(Place(w.Body(domino, {x, y, 0}, 0.4, 0.5, AxisAngle({0, 0, 1}, -lean))));
    }
    if (!AllMade(placed)) return Refused();
    // the time each domino passes 30 degrees
    std::vector<int> fell(kCount, -1);
    constexpr int kSteps = 600, kRestFrom = 300;
    w.Run(kSteps, kStep, [&](int step) {
        for (int i = 0; i < kCount; ++i)
            if (fell[size_t(i)] < 0 && Degrees(placed[size_t(i)].actor->GetRootTransform().rotation) > 30)
                fell[size_t(i)] = step;
    }, kRestFrom);
    Outcome o;
    int outOfOrder = 0, standing = 0;
    for (int i = 0; i < kCount; ++i) {
        if (fell[size_t(i)] < 0) ++standing;
        else if (i > 0 && fell[size_t(i)] < fell[size_t(i) - 1]) ++outOfOrder;
    }
    o.checks = {{"dominoes left standing", double(standing), 0.5},
                {"dominoes fallen out of order", double(outOfOrder), 0.5},
                // at rest the friction's falloff lets it creep below frictionFalloffVel
                {"fastest at the end (m/s)", FastestBox(placed), 0.01},
                ConvergedCheck("share of its resting steps not Converged", w.steps, 0.02)};
    o.steps = w.steps;
    return o;
}

Outcome Pile(int nx, int ny, int nz, double seconds, bool settle, float spacing) {
    World w("pile");
    w.Ground();
    const ShapeHandle box = w.BoxShape({0.1f, 0.1f, 0.1f});
    std::vector<Placed> placed;
    for (int k = 0; k < ny; ++k)
        for (int j = 0; j < nz; ++j)
            for (int i = 0; i < nx; ++i) {
                placed.push_back(Place(
                    w.Body(box, {spacing * float(i), 0.1f + spacing * float(k), spacing * float(j)}, 1.0)));
            }
    if (!AllMade(placed)) return Refused();
    const double top = 0.1 + double(spacing) * (ny - 1);
    double fastest = 0, highest = 0;
    const int steps = int(std::lround(seconds / kStep));
    // free fall from the top lasts sqrt(2 top / g); the pile has settled a second after it
    const int restFrom = int(std::ceil((std::sqrt(2 * top / kGravity) + 1.0) / kStep));
    w.Run(steps, kStep, [&](int) {
        fastest = std::max(fastest, FastestBox(placed));
        for (const Placed& b : placed) highest = std::max(highest, double(b.actor->GetRootTransform().translation[1]));
    }, settle ? restFrom : 0);
    Outcome o;
    // no box is thrown above where the highest started: the pile's energy never rises
    o.checks = {{"highest box above the top's start (m)", std::max(0.0, highest - top), 0.01}};
    if (settle) {
        o.checks.push_back({"fastest at the end (m/s)", FastestBox(placed), 0.1});
        o.checks.push_back(ConvergedCheck("share of its resting steps not Converged", w.steps, 0.02));
    } else {
        // a box thrown out of a deep overlap: the bound contact_params.h gives
        o.checks.push_back({"fastest ever (m/s)", fastest, 24});
    }
    o.steps = w.steps;
    return o;
}

}  // namespace tavik::everyday
