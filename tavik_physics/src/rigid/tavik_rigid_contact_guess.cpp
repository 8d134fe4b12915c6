#include "rigid/tavik_rigid_contact_guess.h"

#include "constraint/tavik_constraint.h"
#include "contact/tavik_active_collisions.h"
#include "contact/tavik_collision_detection.h"
#include "contact/tavik_contact_components.h"
#include "rigid/tavik_rigid_assembly.h"
#include "rigid/tavik_rigid_contact.h"
#include "rigid/tavik_rigid_inertia.h"
#include "rigid/tavik_rigid_step.h"
#include "world/tavik_scene_components.h"

#include <tavik/contact_params.h>

#include <tavik_core/utils/quaternion_ops.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavik::rigid {

namespace carried_contact {
namespace {

using Vec3 = NdArray<float, 3>;

// Bisections of the scale: the remaining interval is 2^-30 of the carried motion.
constexpr int kBisections = 30;

Vec3 CrossProduct(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

float DotProduct(const Vec3& a, const Vec3& b) {
    return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2];
}

// One contact as detected at the carried pose: its distance and point there, and how far the
// carried motion moved the point (collider frame) and along the normal.
struct CarriedContact {
    float distance;
    Vec3 position;
    Vec3 moved;
    float normalMoved;
};

// A contact moves into its collider, landing, when its carried motion along the normal is more
// than this share of the motion.
constexpr float kLandingShare = 0.1f;
// cos 60 degrees
constexpr float kPushCosine = 0.5f;
constexpr float kSlowSlide = 10.0f;

// Whether the carried translation `dt` over a stage of `h` is a slide of under kSlowSlide times the
// friction's falloff speed of the body's static colliders, where friction alone, regularized,
// turns the line back to rest; a faster slide loses only mu g h of its speed a stage to it.
bool SlowSlide(const entt::registry& reg, const CActiveCollisions<ContactType::Async, TimeStep::Current>& active,
               const Vec3& dt, float h) {
    float falloff = 0;
    for (const ActiveCollision& record : active)
        if (const auto* params = reg.try_get<ContactParams>(record.colliderEntity))
            falloff = std::max(falloff, params->frictionFalloffVel);
    return std::sqrt(DotProduct(dt, dt)) < kSlowSlide * falloff * h;
}

// Whether another moving body presses the body along its carried translation `dt` (world frame):
// a contact of its last two-way detection whose normal, out of that body, leans within 60 degrees
// of it.
bool PushedAlong(const entt::registry& reg, entt::entity e, const Vec3& dt) {
    const auto* records = reg.try_get<CActiveCollisions<ContactType::Sync, TimeStep::Current>>(e);
    const float length = std::sqrt(DotProduct(dt, dt));
    if (records == nullptr || !(length > 0)) return false;
    for (const ActiveCollision& record : *records) {
        const ContactDetectionResult& r = record.result;
        const auto* root = reg.try_get<CRootTransform>(record.colliderEntity);
        if (root == nullptr || r.sdfInfo.gradients.size() != r.sampleIndices.size()) continue;
        const Vec3 along = Rotate(Conjugate(root->worldFromLocal.rotation), dt);
        for (const Vec3& g : r.sdfInfo.gradients)
            if (DotProduct(g, along) > kPushCosine * length * std::sqrt(DotProduct(g, g))) return true;
    }
    return false;
}

}  // namespace
}  // namespace carried_contact

void LimitCarriedPoseByContact(entt::registry& reg, entt::entity e) {
    using namespace carried_contact;
    if (!reg.all_of<TagRigidActor, TagUseContact>(e) || reg.all_of<TagArticulatedLinkActor>(e)) return;
    // a body at rest carries nothing: asked first, it spares the other lookups
    const auto* state = reg.try_get<CTimeIntegratorState>(e);
    const auto* stageVelocity = reg.try_get<CRigidVel<TimeStep::StageStart>>(e);
    float d[6];
    if (state == nullptr || stageVelocity == nullptr || !CarriedDisplacement(*state, *stageVelocity, d)) return;
    auto* active = reg.try_get<CActiveCollisions<ContactType::Async, TimeStep::Current>>(e);
    const auto* samples = reg.try_get<CContactSamples<TimeStep::Current>>(e);
    const auto* inertia = reg.try_get<CRigidBodyInertia>(e);
    const auto* dirichlet = reg.try_get<CDirichletBC<float>>(e);
    const auto* stagePose = reg.try_get<CRigidState<TimeStep::StageStart>>(e);
    auto* pose = reg.try_get<CRigidState<TimeStep::Current>>(e);
    auto* root = reg.try_get<CRootTransform>(e);
    auto* rounded = reg.try_get<CRigidRoundedMove>(e);
    const CSimulationParams* simulation = reg.ctx().find<CSimulationParams>();
    if (active == nullptr || samples == nullptr || inertia == nullptr || dirichlet == nullptr || stagePose == nullptr ||
        pose == nullptr || root == nullptr || rounded == nullptr || simulation == nullptr)
        return;
    // a pose condition moves the body off the carried line, and so does a constraint's pull, which
    // the line's energy does not count: a box dragged on a pivot was turned back to rest by its
    // friction each step, 4 iterations from a slide
    if (!dirichlet->poseIndices.empty()) return;
    if (const auto* member = reg.try_get<CConstraintMemberInfo>(e); member != nullptr && !member->constraints.empty())
        return;
    DetectAsyncCollisions(reg, e);
    bool touching = false;
    for (const ActiveCollision& record : *active) touching = touching || !record.result.sampleIndices.empty();
    if (!touching) return;

    const Vec3 dt{d[0], d[1], d[2]}, dr{d[3], d[4], d[5]};
    const TransformRT carried = pose->value;
    // each contact's motion along the carried line, in its collider's frame
    thread_local std::vector<CarriedContact> contacts;
    contacts.clear();
    for (const ActiveCollision& record : *active) {
        const ContactDetectionResult& r = record.result;
        const TransformRT& collider = reg.get<CRootTransform>(record.colliderEntity).worldFromLocalPrev;
        const Quaternion toCollider = Conjugate(collider.rotation);
        const Vec3 centre = Rotate(toCollider, Vec3{carried.translation[0] - collider.translation[0],
                                                    carried.translation[1] - collider.translation[1],
                                                    carried.translation[2] - collider.translation[2]});
        const Vec3 t = Rotate(toCollider, dt), w = Rotate(toCollider, dr);
        for (size_t k = 0; k < r.sampleIndices.size(); ++k) {
            const Vec3& x = r.positions[k];
            const Vec3 lever{x[0] - centre[0], x[1] - centre[1], x[2] - centre[2]};
            const Vec3 turn = CrossProduct(w, lever);
            const Vec3 moved{t[0] + turn[0], t[1] + turn[1], t[2] + turn[2]};
            contacts.push_back({r.sdfInfo.distances[k], x, moved, DotProduct(r.sdfInfo.gradients[k], moved)});
        }
    }
    // another moving body pressing this one along its slide pushes it with a force the line does not
    // count: a box pushed by another just past their friction had its carried slide turned back to
    // rest by its own friction each step, 4 iterations from the slide. A body moving into its
    // contacts (landing), or into another body, keeps the line, from which it converges.
    if (SlowSlide(reg, *active, dt, state->stageStepSize) && PushedAlong(reg, e, dt)) {
        bool landing = false;
        for (const CarriedContact& c : contacts)
            landing = landing || c.normalMoved < -kLandingShare * std::sqrt(DotProduct(c.moved, c.moved));
        if (!landing) return;
    }

    // inertia along the line: m |dt|^2 + dr . I dr (the body frame's inertia, dr taken there)
    const Vec3 local = Rotate(Conjugate(carried.rotation), dr);
    alignas(16) float rows[3][4];
    for (int i = 0; i < 3; ++i) inertia->inertia[i].Store(rows[i]);
    double rotational = 0;
    for (int i = 0; i < 3; ++i)
        rotational += double(local[i]) * ((rows[i][0] * local[0] + rows[i][1] * local[1]) + rows[i][2] * local[2]);
    const float h = state->stageStepSize;
    const double stiffness = (double(inertia->mass) * DotProduct(dt, dt) + rotational) / (double(h) * h);
    const CSceneGravity* gravity = reg.ctx().find<CSceneGravity>();
    double pull = gravity != nullptr && reg.all_of<TagUseGravity>(e)
                      ? double(inertia->mass) * DotProduct(gravity->gravity, dt)
                      : 0.0;
    // and the forces the application applies: a box pushed past its friction slides on, where
    // without them the friction alone turned its carried slide back to rest, every step
    if (const auto* forces = reg.try_get<CExternalForces>(e)) {
        const NdArray<float, 6> load = ExternalLoad(Span<const int>(forces->dofs.data(), forces->dofs.size()),
                                                    Span<const float>(forces->forces.data(), forces->forces.size()));
        for (int i = 0; i < 6; ++i) pull += double(load[size_t(i)]) * d[i];
    }

    const ContactResponseRead read(reg);
    AssemblyParams params;
    params.assemRes = true;
    // the derivative of the step's energy along the line at the stage-start pose plus s d: the
    // contacts' points and distances moved back by (1 - s) of their carried motion
    const auto slope = [&](float s) {
        const float back = 1 - s;
        size_t next = 0;
        for (ActiveCollision& record : *active) {
            ContactDetectionResult& r = record.result;
            for (size_t k = 0; k < r.sampleIndices.size(); ++k, ++next) {
                const CarriedContact& c = contacts[next];
                r.sdfInfo.distances[k] = c.distance - back * c.normalMoved;
                for (int i = 0; i < 3; ++i) r.positions[k][i] = c.position[i] - back * c.moved[i];
            }
        }
        TransformRT x = carried;
        for (int i = 0; i < 3; ++i) x.translation[i] = carried.translation[i] - back * dt[i];
        NdArray<float, 6> residual{};
        AssembleRigidAsyncContact<0>(read, *simulation, e, false, params, *samples, x, h, *active, nullptr, &residual,
                                     nullptr);
        double derivative = (double(s) - 1) * stiffness - pull;
        for (int i = 0; i < 6; ++i) derivative += double(residual[i]) * d[i];
        return derivative;
    };
    // the carried pose is kept unless its contacts push back harder than its momentum carries on
    if (!(slope(1.0f) > 0)) return;
    float low = 0, high = 1;
    for (int i = 0; i < kBisections; ++i) {
        const float mid = 0.5f * (low + high);
        if (slope(mid) > 0)
            high = mid;
        else
            low = mid;
    }
    // the deeper end: from there Newton's steps rise towards the solution without overshooting
    for (float& v : d) v *= high;
    const TransformRT& x0 = stagePose->value;
    const float p[7] = {x0.translation[0], x0.translation[1], x0.translation[2], x0.rotation.x,
                        x0.rotation.y,     x0.rotation.z,     x0.rotation.w};
    MoveTo(p, d, *inertia, *dirichlet, *pose, *root, *rounded);
}

}  // namespace tavik::rigid
