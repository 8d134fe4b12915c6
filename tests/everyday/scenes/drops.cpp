// Bodies dropped onto the ground: boxes at any turn and spin, chains and an arm.
#include "drops.h"

#include "everyday_world.h"

#include <tavik/articulated_actor_params.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

namespace tavik::everyday {

namespace {

// The height of a box's lowest corner below its centre at orientation `q`.
double LowestCorner(const V3& size, const Quaternion& q) {
    double reach = 0;
    for (int k = 0; k < 3; ++k) {
        V3 axis{0, 0, 0};
        axis[size_t(k)] = 1;
        reach += 0.5 * double(size[size_t(k)]) * std::abs(double(Rotate(q, axis)[1]));
    }
    return reach;
}

// The angle (deg) between the vertical and the box axis nearest it (0 on a face), and the narrower
// side of the face it rests on.
std::pair<double, double> OffAFace(const Quaternion& q, const V3& size) {
    double nearest = 0;
    int k = 0;
    for (int j = 0; j < 3; ++j) {
        V3 axis{0, 0, 0};
        axis[size_t(j)] = 1;
        const double up = std::abs(double(Rotate(q, axis)[1]));
        if (up > nearest) nearest = up, k = j;
    }
    const double narrower = std::min(size[size_t((k + 1) % 3)], size[size_t((k + 2) % 3)]);
    return {std::acos(std::min(1.0, nearest)) * 180 / kPi, narrower};
}

constexpr float kLink = 0.2f, kSection = 0.04f;

// A chain of `links` links end to end along x from `root`, tilted `tilt` about z; the root's joint
// free, or revolute about z where the chain hangs from `root`.
Actor* Chain(World& w, int links, bool freeRoot, V3 root, double tilt) {
    ArticulatedActorParams params;
    for (int i = 0; i < links; ++i) {
        ArticulatedLinkParams link;
        link.shape = w.BoxShape({kLink, kSection, kSection});
        link.mass = 0.5f;
        link.parentLink = i - 1;
        ArticulatedJointParams joint;
        if (i == 0 && freeRoot) {
            joint.type = ArticulatedJointType::Free;
        } else {
            joint.type = ArticulatedJointType::Revolute;
            joint.axis = {0, 0, 1};
            link.parentJointFromLink.translation = {kLink / 2, 0, 0};
            if (i > 0) joint.parentLinkFromJoint.translation = {kLink / 2, 0, 0};
        }
        params.links.emplace_back(link);
        params.joints.emplace_back(joint);
    }
    params.worldFromRoot.translation = root;
    params.worldFromRoot.rotation = AxisAngle({0, 0, 1}, tilt);
    Error error;
    Actor* actor = w.scene->CreateArticulatedActor(params, error);
    if (actor == nullptr) std::fprintf(stderr, "everyday: an articulated actor was refused: %s\n", error.message);
    return actor;
}

// The fastest of an articulated actor's DoF rates.
double FastestRate(const Actor* actor) {
    std::vector<float> v(size_t(actor->GetNumDofs()));
    Error error;
    actor->GetArticulatedJointVelocities({v.data(), v.size()}, error);
    double fastest = 0;
    for (const float r : v) fastest = std::max(fastest, std::isfinite(r) ? std::abs(double(r)) : INFINITY);
    return fastest;
}

std::vector<TransformRT> Links(const Actor* actor, int links) {
    std::vector<TransformRT> frames(size_t(links), TransformRT{});
    Error error;
    actor->GetLinkTransforms({frames.data(), frames.size()}, error);
    return frames;
}

constexpr int kSteps = 400, kRestFrom = 300;

// Steps an articulated body 4 s, counting the last second's steps: its fastest DoF rate then.
double FastestAtRest(World& w, const Actor* actor) {
    double fastest = 0;
    w.Run(kSteps, kStep, [&](int step) {
        if (step >= kRestFrom) fastest = std::max(fastest, FastestRate(actor));
    }, kRestFrom);
    return fastest;
}

}  // namespace

Outcome DroppedBox(const BoxDrop& drop) {
    World w("dropped box");
    w.Ground();
    const Quaternion q = AxisAngle(drop.axis, drop.angle);
    const V3& s = drop.size;
    const double mass = drop.density * double(s[0]) * double(s[1]) * double(s[2]);
    const double inertia[3] = {mass * (s[1] * s[1] + s[2] * s[2]) / 12, mass * (s[0] * s[0] + s[2] * s[2]) / 12,
                               mass * (s[0] * s[0] + s[1] * s[1]) / 12};
    Actor* box = w.Body(w.BoxShape(s), {0, float(drop.height + LowestCorner(s, q)), 0}, 0, 0.5, q, drop.density);
    if (box == nullptr) return Refused();
    Error error;
    box->SetVelocity({0, 0, 0}, drop.spin, error);
    // its kinetic and potential energy: the penalty's own is never negative, so without it the
    // sum never rises
    const auto energy = [&] {
        const V3 v = box->GetLinearVelocity(error);
        const V3 wb = Rotate(box->GetRootTransform().rotation, box->GetAngularVelocity(error), true);
        double e = 0.5 * mass * double(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) +
                   mass * kGravity * double(box->GetRootTransform().translation[1]);
        for (int k = 0; k < 3; ++k) e += 0.5 * inertia[k] * double(wb[size_t(k)]) * double(wb[size_t(k)]);
        return e;
    };
    const double e0 = energy();
    double gain = 0, fastest = 0;
    w.Run(kSteps, kStep, [&](int step) {
        gain = std::max(gain, energy() - e0);
        if (step >= kRestFrom)
            fastest = std::max({fastest, Length(box->GetLinearVelocity(error)),
                                Length(box->GetAngularVelocity(error)) * 0.5 * Length(s)});
    }, kRestFrom);
    const auto [off, narrower] = OffAFace(box->GetRootTransform().rotation, s);
    Outcome o;
    o.checks = {{"energy gained over the energy (share)", gain / e0, 1e-3},
                // on a face it leans by no more than a resting depth across the face
                {"off a face at rest (deg)", off, std::atan(0.0011 / narrower) * 180 / kPi},
                {"fastest point in the last second (m/s)", fastest, 0.01},
                ConvergedCheck("share of its resting steps not Converged", w.steps, 0.02)};
    o.steps = w.steps;
    return o;
}

Outcome FreeFallFrom(float height, double dt) {
    World w("box free fall");
    Actor* box = w.Body(w.BoxShape({0.1f, 0.1f, 0.1f}), {0, height, 0}, 1.0);
    if (box == nullptr) return Refused();
    w.Run(1, dt);
    const TransformRT start = box->GetRootTransform();
    const int steps = int(std::lround(0.5 / dt));
    w.Run(steps - 1, dt);
    const TransformRT end = box->GetRootTransform();
    return FreeFallOutcome(double(start.translation[1]) - double(end.translation[1]), dt, steps, "turn (deg)",
                           DegreesBetween(start.rotation, end.rotation), w.steps);
}

Outcome DroppedChain(int links, double height) {
    World w("dropped chain");
    w.Ground();
    const Actor* chain = Chain(w, links, true, {0, float(height + kSection / 2), 0}, 0.1);
    if (chain == nullptr) return Refused();
    const double fastest = FastestAtRest(w, chain);
    // each link lies on the floor as deep as a resting box (README: 0.3 to 1.1 mm) and along it
    double off = 0, steepest = 0;
    for (const TransformRT& link : Links(chain, links)) {
        off = std::max(off, std::abs(double(link.translation[1]) - kSection / 2));
        const double rise = std::abs(double(Rotate(link.rotation, {1, 0, 0})[1]));
        steepest = std::max(steepest, std::asin(std::min(1.0, rise)) * 180 / kPi);
    }
    Outcome o;
    o.checks = {{"a link's centre off its resting height (m)", off, 0.0011},
                {"a link's tilt along the floor (deg)", steepest, std::atan(0.0011 / kLink) * 180 / kPi},
                {"fastest DoF rate in the last second (m/s, rad/s)", fastest, 0.01},
                ConvergedCheck("share of its resting steps not Converged", w.steps, 0.02)};
    o.steps = w.steps;
    return o;
}

Outcome ArmOntoFloor(int links) {
    World w("arm onto the floor");
    w.Ground();
    const Actor* arm = Chain(w, links, false, {0, 0.2f, 0}, 0.3);
    if (arm == nullptr) return Refused();
    const double fastest = FastestAtRest(w, arm);
    // the link from the pivot leans down to the floor, the others lie on it: none sinks deeper
    // than a resting box
    double sunk = 0;
    for (const TransformRT& link : Links(arm, links))
        sunk = std::max(sunk, kSection / 2 - double(link.translation[1]));
    Outcome o;
    o.checks = {{"a link's centre below its height on the floor (m)", std::max(0.0, sunk), 0.0011},
                {"fastest joint rate in the last second (rad/s)", fastest, 0.01},
                ConvergedCheck("share of its resting steps not Converged", w.steps, 0.02)};
    o.steps = w.steps;
    return o;
}

}  // namespace tavik::everyday
