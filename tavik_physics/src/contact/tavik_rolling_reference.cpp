#include <contact/tavik_rolling_reference.h>

#include <contact/tavik_smoothed_penalty.h>
#include <rigid/tavik_rigid_components.h>
#include <rigid/tavik_rigid_step.h>
#include <world/tavik_common_components.h>
#include <tavik/contact_params.h>

#include <tavik_core/utils/quaternion_ops.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavik {

namespace rolling_reference {
namespace {

using Vec3 = NdArray<float, 3>;

double Dot(const Vec3& a, const Vec3& b) { return double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2]; }

// 0 at or below 0, 1 at or above 1, eased between
double Ease(double u) {
    u = std::clamp(u, 0.0, 1.0);
    return u * u * (3 - 2 * u);
}

// The rotation vector of unit q.
Vec3 RotationVector(const Quaternion& q) {
    const double s = q.w < 0 ? -1 : 1;
    const double x = s * q.x, y = s * q.y, z = s * q.z;
    const double v = std::sqrt(x * x + y * y + z * z);
    const double k = v > 1e-12 ? 2 * std::atan2(v, s * q.w) / v : 2;
    return {float(k * x), float(k * y), float(k * z)};
}

// The body's turn over the stage, a rotation vector in the collider's frame.
Vec3 StageTurn(const TransformRT& colliderFromBody, const TransformRT& colliderFromBodyStage) {
    return RotationVector(Normalize(Multiply(colliderFromBody.rotation, Conjugate(colliderFromBodyStage.rotation))));
}

// The body's first-order motion (centre's `move`, `turn`) at the point on the collider's surface
// under contact point p (signed distance d along the gradient g), its centre at c.
Vec3 SurfaceMotion(const Vec3& move, const Vec3& turn, const Vec3& p, double d, const Vec3& g, const Vec3& c) {
    const double len = std::sqrt(Dot(g, g));
    const double k = len > 0 ? d / len : 0;
    const Vec3 lever{float(p[0] - k * g[0] - c[0]), float(p[1] - k * g[1] - c[1]), float(p[2] - k * g[2] - c[2])};
    const Vec3 turned = detail::Cross(turn[0], turn[1], turn[2], lever);
    return {move[0] + turned[0], move[1] + turned[1], move[2] + turned[2]};
}

// Slip, in friction fall-off lengths, below which a patch rolls, and above which it slides.
constexpr double kRollingSlip = 20, kSlidingSlip = 50;

struct Contacts {
    std::vector<Vec3> counterpart;
    std::vector<double> lagged, weight;
};

// The force the contacts hold with their lagged depths raised by `raise`.
double LaggedForce(const Contacts& c, size_t n, double t, double h, double raise) {
    double f = 0;
    for (size_t i = 0; i < n; ++i) f += c.weight[i] * SmoothedPenaltyForce(t - (c.lagged[i] + raise), h);
    return f;
}

// The raise of every lagged depth that brings their force down to `target`.
double RaiseTo(const Contacts& c, size_t n, double t, double h, double target) {
    double lo = 0, hi = 1e-3;
    while (LaggedForce(c, n, t, h, hi) > target && hi < 1) hi *= 2;
    for (int k = 0; k < 40; ++k) {
        const double mid = (lo + hi) / 2;
        (LaggedForce(c, n, t, h, mid) > target ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

}  // namespace
}  // namespace rolling_reference

void BlendRollingReferences(const entt::registry& reg, entt::entity body, entt::entity collider,
                            const TransformRT& colliderFromBody, const TransformRT& colliderFromBodyStage,
                            const ContactSamples& samples, ContactDetectionResult& r) {
    using namespace rolling_reference;
    const size_t n = r.sampleIndices.size();
    if (n == 0 || r.referencePositions.size() != n || r.sdfInfo.distances.size() != n ||
        r.sdfInfo.gradients.size() != n || !reg.all_of<TagRigidActor>(body) || reg.all_of<TagStaticActor>(body) ||
        !reg.all_of<TagStaticActor>(collider))
        return;
    const auto* inertia = reg.try_get<CRigidBodyInertia>(body);
    const auto* params = reg.try_get<ContactParams>(collider);
    const auto* state = reg.try_get<CTimeIntegratorState>(body);
    const auto* velocity = reg.try_get<CRigidVel<TimeStep::StageStart>>(body);
    const auto* frame = reg.try_get<CRootTransform>(collider);
    float carried[6];
    if (inertia == nullptr || params == nullptr || state == nullptr || velocity == nullptr || frame == nullptr ||
        !rigid::CarriedDisplacement(*state, *velocity, carried))
        return;
    // the share by the turn the stage's start velocity carries: fixed over the stage's solve
    const double carriedTurn = std::sqrt(double(carried[3]) * carried[3] + double(carried[4]) * carried[4] +
                                         double(carried[5]) * carried[5]);
    const double share = Ease((carriedTurn - kRollingBlendTurn) / (kRollingLeastTurn - kRollingBlendTurn));
    if (!(share > 0)) return;
    const Vec3 com{inertia->centerOfMass[0], inertia->centerOfMass[1], inertia->centerOfMass[2]};
    const Vec3 c = TransformPoint(colliderFromBody, com), c0 = TransformPoint(colliderFromBodyStage, com);
    const Vec3 moved{c[0] - c0[0], c[1] - c0[1], c[2] - c0[2]};
    const Vec3 theta = StageTurn(colliderFromBody, colliderFromBodyStage);
    const double t = params->penaltyThresholdDefault, h = params->penaltySmoothingHalfDistance;
    thread_local Contacts contacts;
    contacts.counterpart.resize(n);
    contacts.lagged.resize(n);
    contacts.weight.resize(n);
    double centred = 0;
    for (size_t i = 0; i < n; ++i) {
        const Vec3& g = r.sdfInfo.gradients[i];
        const Vec3& p = r.positions[i];
        const double d = r.sdfInfo.distances[i];
        // the body's first-order motion at the contact's point on the collider's surface
        const Vec3 u = SurfaceMotion(moved, theta, p, d, g, c);
        for (int j = 0; j < 3; ++j) contacts.counterpart[i][j] = p[j] - u[j];
        const size_t s = size_t(r.sampleIndices[i]);
        contacts.weight[i] = s < samples.weights.size() ? samples.weights[s] : 1.0;
        contacts.lagged[i] = d - Dot(u, g);
        centred += contacts.weight[i] * SmoothedPenaltyForce(t - (d - Dot(moved, g)), h);
    }
    // The first order deepens the patch's trailing part by the turn times its lever, so it holds
    // more than the centre's motion alone gives. A rolling patch keeps that (its contacts stick,
    // and the stiffer stick converges); a sliding one is brought down to it, so it holds mu times
    // the force it bears.
    if (LaggedForce(contacts, n, t, h, 0) > centred) {
        // the slip the stage's start velocity carries, so the patch is taken as rolling or sliding
        // once for the stage's solve
        const Quaternion toCollider = Conjugate(frame->worldFromLocal.rotation);
        const Vec3 carriedMove = Rotate(toCollider, Vec3{carried[0], carried[1], carried[2]});
        const Vec3 carriedTurnAxis = Rotate(toCollider, Vec3{carried[3], carried[4], carried[5]});
        double slip = 0, force = 0;
        for (size_t i = 0; i < n; ++i) {
            const Vec3& g = r.sdfInfo.gradients[i];
            const Vec3& p = r.positions[i];
            const double d = r.sdfInfo.distances[i];
            Vec3 along = SurfaceMotion(carriedMove, carriedTurnAxis, p, d, g, c);
            const double len2 = Dot(g, g), across = len2 > 0 ? Dot(along, g) / len2 : 0;
            for (int j = 0; j < 3; ++j) along[j] = float(along[j] - across * g[j]);
            const double f = contacts.weight[i] * SmoothedPenaltyForce(t - d, h);
            slip += f * std::sqrt(Dot(along, along));
            force += f;
        }
        const double falloff = std::max(1e-12, double(params->frictionFalloffVel) * state->stageStepSize);
        const double lengths = force > 0 ? slip / force / falloff : 0;
        const double raise =
            Ease((lengths - kRollingSlip) / (kSlidingSlip - kRollingSlip)) * RaiseTo(contacts, n, t, h, centred);
        // a reference moved out along the gradient reads a shallower lagged depth
        if (raise > 0)
            for (size_t i = 0; i < n; ++i) {
                const Vec3& g = r.sdfInfo.gradients[i];
                const double len2 = Dot(g, g), k = len2 > 0 ? raise / len2 : 0;
                for (int j = 0; j < 3; ++j) contacts.counterpart[i][j] = float(contacts.counterpart[i][j] + k * g[j]);
            }
    }
    for (size_t i = 0; i < n; ++i) {
        Vec3& pr = r.referencePositions[i];
        for (int j = 0; j < 3; ++j) pr[j] = float(pr[j] + share * (contacts.counterpart[i][j] - pr[j]));
    }
}

void KeepFaceSpinOutOfLag(const entt::registry& reg, entt::entity body, entt::entity collider,
                          const TransformRT& colliderFromBody, const TransformRT& colliderFromBodyStage,
                          const ContactSamples& samples, ContactDetectionResult& r) {
    using namespace rolling_reference;
    const size_t n = r.sampleIndices.size();
    if (n == 0 || !samples.normals || r.referencePositions.size() != n || r.positions.size() != n ||
        r.sdfInfo.gradients.size() != n || !reg.all_of<TagRigidActor>(body) || reg.all_of<TagStaticActor>(body) ||
        !reg.all_of<TagStaticActor>(collider))
        return;
    const auto* inertia = reg.try_get<CRigidBodyInertia>(body);
    if (inertia == nullptr) return;
    const Vec3 theta = StageTurn(colliderFromBody, colliderFromBodyStage);
    if (!(Dot(theta, theta) > 0)) return;
    const Vec3 com{inertia->centerOfMass[0], inertia->centerOfMass[1], inertia->centerOfMass[2]};
    const Vec3 c = TransformPoint(colliderFromBody, com);
    for (size_t i = 0; i < n; ++i) {
        const size_t s = size_t(r.sampleIndices[i]);
        if (s >= samples.normals->size()) continue;
        const Vec3 nu = Rotate(colliderFromBody.rotation, (*samples.normals)[s]);
        const double len2 = Dot(nu, nu);
        const Vec3& g = r.sdfInfo.gradients[i];
        const double g2 = Dot(g, g);
        if (!(len2 > 0) || !(g2 > 0)) continue;
        // the motion of the turn about the face's normal, and its part along the gradient
        const double spin = Dot(theta, nu) / len2;
        const Vec3& p = r.positions[i];
        const Vec3 lever{p[0] - c[0], p[1] - c[1], p[2] - c[2]};
        const Vec3 slide = detail::Cross(float(spin * nu[0]), float(spin * nu[1]), float(spin * nu[2]), lever);
        const double k = Dot(slide, g) / g2;
        Vec3& pr = r.referencePositions[i];
        for (int j = 0; j < 3; ++j) pr[j] = float(pr[j] + k * g[j]);
    }
}

}  // namespace tavik
