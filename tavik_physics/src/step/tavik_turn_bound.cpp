#include <step/tavik_turn_bound.h>

#include <articulated/tavik_articulated_components.h>
#include <world/tavik_common_components.h>
#include <world/tavik_entity_handles.h>
#include <rigid/tavik_rigid_step.h>
#include <shape/tavik_shape.h>

#include <tavik_core/articulated_body/body_state.h>
#include <tavik_core/integration/integration_utils.h>
#include <tavik_core/utils/debug_inl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

namespace tavik {

namespace {

// Kept in the registry context: the actors already logged, and the entities the last step marked.
struct TurnBoundState {
    std::vector<entt::entity> logged;
    std::vector<entt::entity> marked;
};

bool Holds(const std::vector<entt::entity>& list, entt::entity e) {
    return std::find(list.begin(), list.end(), e) != list.end();
}

// The actor's largest rate in rad/s: of each joint at the step start, of each revolute joint's
// coordinate over the step, and of each link's turn over the step.
double LargestRate(const entt::registry& registry, entt::entity actor, double dt) {
    double rate = 0;
    const ArticulatedShapeInfo info = registry.get<CArticulatedBodyShape>(actor).shape->GetArticulatedShapeInfo();
    const auto& start = registry.get<CArticulatedJointVels<TimeStep::Previous>>(actor).value;
    for (const CRigidVel<TimeStep::Previous>& v : start) {
        const Simd<float, 4>& w = v.value.omega;
        rate = std::max(rate, std::sqrt(double(w[0]) * w[0] + double(w[1]) * w[1] + double(w[2]) * w[2]));
    }
    const VectorXf& q = registry.get<CArticulatedReducedPose<TimeStep::Current>>(actor).value;
    const VectorXf& q0 = registry.get<CArticulatedReducedPose<TimeStep::Previous>>(actor).value;
    const auto& poseInfos = registry.get<CArticulatedJointPoseInfo>(actor).value;
    for (size_t j = 0; j < info.jointTypes.size() && j < poseInfos.size(); ++j) {
        const int k = poseInfos[j].offset;
        if (info.jointTypes[j] == ArticulatedJointType::Revolute && k >= 0 && k < q.Rows() && k < q0.Rows())
            rate = std::max(rate, std::abs(double(q(k)) - double(q0(k))) / dt);
    }
    for (entt::entity link : registry.get<CGroupMembers>(actor).actors) {
        const auto* now = registry.try_get<CRigidState<TimeStep::Current>>(link);
        const auto* before = registry.try_get<CRigidState<TimeStep::Previous>>(link);
        if (now != nullptr && before != nullptr)
            rate = std::max(rate, TurnBetween(now->value.rotation, before->value.rotation) / dt);
    }
    return rate;
}

void MarkNotConverged(entt::registry& registry, entt::entity e, std::vector<entt::entity>& marked) {
    if (auto* status = registry.try_get<CConvergenceStatus>(e)) {
        status->stageStatus = WorseConvergence(status->stageStatus, ConvergenceStatus::NotConverged);
        status->stepStatus = WorseConvergence(status->stepStatus, ConvergenceStatus::NotConverged);
    }
    marked.push_back(e);
}

// |q1 . q0|, the cosine of half the turn between them
double AbsDot(const Quaternion& q1, const Quaternion& q0) {
    return std::abs(double(q1.x) * q0.x + double(q1.y) * q0.y + double(q1.z) * q0.z + double(q1.w) * q0.w);
}

// Whether a free body's rate, at the step start or over the step, times the stage's h is past
// rigid::kMaxTurnPerStage (a NaN is), without an arc function: the step's, 2 acos |q1 . q0| / dt,
// is past it where the dot product is below cos(pi dt / 4h), kept for the last h.
struct TurnTest {
    double h = 0, dot = 0;
    bool Past(double stage, double dt, const RigidBodyVel& start, const Quaternion& q1, const Quaternion& q0) {
        if (rigid::TurnsPastRightAngle(float(stage), start)) return true;
        if (stage != h) {
            h = stage;
            const double half = std::numbers::pi * dt / (4 * stage);
            dot = half < std::numbers::pi / 2 ? std::cos(half) : -1;
        }
        return !(AbsDot(q1, q0) >= dot);
    }
};

}  // namespace

double TurnBetween(const Quaternion& q1, const Quaternion& q0) {
    return 2.0 * std::acos(std::min(AbsDot(q1, q0), 1.0));
}

std::string ActorLabel(const entt::registry& registry, entt::entity e) {
    const CActorInfo* info = e != entt::null ? registry.try_get<CActorInfo>(e) : nullptr;
    if (info != nullptr && !info->name.empty()) return "'" + info->name + "'";
    if (e == entt::null) return "?";
    // formatted in place: g++ 12 warns of a bound past any object on "#" + std::to_string inlined
    char number[16];
    std::snprintf(number, sizeof(number), "#%u", unsigned(uint32_t(e) & 0xfffff));
    return number;
}

void MarkTurnsPastBound(entt::registry& registry, const char* scene, double dt) {
    TurnBoundState* kept = registry.ctx().find<TurnBoundState>();
    if (kept != nullptr) kept->marked.clear();
    if (!(dt > 0)) return;
    // marks the actor (and its links) of a rate past the bound, and logs its first such step
    const auto mark = [&](entt::entity actor, const CGroupMembers* links, const char* kind, double rate, double h) {
        TurnBoundState& state = kept != nullptr ? *kept : *(kept = &registry.ctx().emplace<TurnBoundState>());
        MarkNotConverged(registry, actor, state.marked);
        if (links != nullptr)
            for (entt::entity link : links->actors) MarkNotConverged(registry, link, state.marked);
        if (Holds(state.logged, actor)) return;
        state.logged.push_back(actor);
        const double carried = rigid::kMaxTurnPerStage / h;
        TAVIK_LOG(LogChannel::Warning,
                  "Scene '%s': %s %s turns at %.4g rad/s, %.3g rad in a stage of %g s, past the "
                  "right angle a stage that the step carries (%.4g rad/s at this stage): a body's inertia sees a "
                  "stage's turn by its rotation alone, so the solve can find another turn and this step's motion "
                  "is wrong. Its steps end NotConverged while it turns that fast; take steps of at most %.3g s. "
                  "Later such steps of this actor are not logged.",
                  scene, kind, ActorLabel(registry, actor).c_str(), rate, rate * h, h, carried, dt * carried / rate);
    };
    // a NaN rate counts as past the bound; a scene that does not step (an IK solve's) has none
    const auto past = [](double rate, double h) {
        return h > 0 && std::isfinite(h) && !(rate * h <= rigid::kMaxTurnPerStage);
    };
    const auto actors = registry.view<TagArticulatedActor, CTimeIntegratorState, CGroupMembers>();
    for (entt::entity actor : actors) {
        const double h = actors.get<CTimeIntegratorState>(actor).stageStepSize;
        const double rate = LargestRate(registry, actor, dt);
        if (past(rate, h)) mark(actor, &actors.get<CGroupMembers>(actor), "articulated actor", rate, h);
    }
    // a free body's rate at the step start (as set, or as the last step left it) and over the step,
    // tested without the arc functions (every body, every step): the rate itself only for a warning
    const auto bodies = registry.view<TagRigidActor, CTimeIntegratorState, CRigidVel<TimeStep::Previous>,
                                      CRigidState<TimeStep::Current>, CRigidState<TimeStep::Previous>>(
        entt::exclude<TagStaticActor, TagArticulatedLinkActor>);
    TurnTest test;
    for (entt::entity body : bodies) {
        const double h = bodies.get<CTimeIntegratorState>(body).stageStepSize;
        if (!(h > 0 && std::isfinite(h))) continue;
        const RigidBodyVel& start = bodies.get<CRigidVel<TimeStep::Previous>>(body).value;
        const Quaternion& now = bodies.get<CRigidState<TimeStep::Current>>(body).value.rotation;
        const Quaternion& before = bodies.get<CRigidState<TimeStep::Previous>>(body).value.rotation;
        if (!test.Past(h, dt, start, now, before)) continue;
        const NdArray<float, 3> w = rigid::RateOfTurn(float(h), start);
        const double atStart = std::sqrt(double(w[0]) * w[0] + double(w[1]) * w[1] + double(w[2]) * w[2]);
        const double over = TurnBetween(now, before) / dt;
        mark(body, nullptr, "rigid actor", std::isnan(atStart) || std::isnan(over) ? NAN : std::max(atStart, over), h);
    }
}

bool TurnedPastBound(const entt::registry& registry, entt::entity e) {
    const TurnBoundState* state = registry.ctx().find<TurnBoundState>();
    return state != nullptr && e != entt::null && Holds(state->marked, e);
}

}  // namespace tavik
