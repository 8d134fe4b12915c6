#include <step/tavik_rolling_friction.h>

#include <contact/tavik_active_collisions.h>
#include <contact/tavik_collider_components.h>
#include <contact/tavik_contact_components.h>
#include <contact/tavik_rolling_reference.h>
#include <contact/tavik_smoothed_penalty.h>
#include <rigid/tavik_rigid_components.h>
#include <step/tavik_turn_bound.h>
#include <world/tavik_common_components.h>
#include <world/tavik_simulation.h>
#include <tavik/contact_params.h>
#include <tavik/state_enums.h>

#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/log.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace tavik {

namespace rolling_friction {
namespace {

// Kept in the registry context: the actors already logged, and those the last step found rolling
// past their friction, with the steps running it has, by entity.
struct RollingState {
    std::vector<entt::entity> logged;
    std::vector<std::pair<entt::entity, int>> rolling;
};

// The steps running a face coming down (a box tumbling over its edges lands a face in one or
// two) takes; rolling goes on.
constexpr int kStepsRunning = 3;

// cos of half kRollingLeastTurn: the quaternions of a smaller turn have a larger dot product
const double kLeastTurnCosine = std::cos(kRollingLeastTurn / 2);

int StepsRunning(const RollingState* state, entt::entity e) {
    if (state == nullptr) return 0;
    const auto it = std::lower_bound(state->rolling.begin(), state->rolling.end(), e,
                                     [](const std::pair<entt::entity, int>& a, entt::entity b) { return a.first < b; });
    return it != state->rolling.end() && it->first == e ? it->second : 0;
}

struct Forces {
    double now = 0;      // at the contacts' distances
    double lagged = 0;   // at their body points' step-start places, as friction takes them
    double centred = 0;  // at the contacts moved back by the centre's motion alone
};

// The forces of the contacts of `records` with static or rigid colliders; `now` and `start` are the
// centre's places in the world at the step's end and its last stage's start.
template <ContactType CT>
void AddForces(const entt::registry& registry, const CActiveCollisions<CT, TimeStep::Current>& records,
               const ContactSamples& samples, const NdArray<float, 3>& now, const NdArray<float, 3>& start,
               Forces& sums) {
    for (const ActiveCollision& record : records) {
        const entt::entity c = record.colliderEntity;
        const ContactDetectionResult& r = record.result;
        const auto* params = registry.try_get<ContactParams>(c);
        const auto* root = registry.try_get<CRootTransform>(c);
        if (params == nullptr || root == nullptr || !registry.any_of<TagStaticActor, TagRigidActor>(c) ||
            r.referencePositions.size() != r.sampleIndices.size())
            continue;
        const double t = params->penaltyThresholdDefault, h = params->penaltySmoothingHalfDistance;
        // the centre's motion relative to the collider, in its frame
        const NdArray<float, 3> x = TransformPoint(Inverse(root->worldFromLocal), now);
        const NdArray<float, 3> x0 = TransformPoint(Inverse(root->worldFromLocalStageStart), start);
        const NdArray<float, 3> m{x[0] - x0[0], x[1] - x0[1], x[2] - x0[2]};
        for (size_t i = 0; i < r.sampleIndices.size(); ++i) {
            const NdArray<float, 3>& g = r.sdfInfo.gradients[i];
            const NdArray<float, 3>& p = r.positions[i];
            const NdArray<float, 3>& pr = r.referencePositions[i];
            const double d = r.sdfInfo.distances[i];
            const double w = samples.weights[size_t(r.sampleIndices[i])];
            double own = 0, centre = 0;
            for (int k = 0; k < 3; ++k) {
                own += double(p[k] - pr[k]) * g[k];
                centre += double(m[k]) * g[k];
            }
            sums.now += w * SmoothedPenaltyForce(t - d, h);
            sums.lagged += w * SmoothedPenaltyForce(t - (d - own), h);
            sums.centred += w * SmoothedPenaltyForce(t - (d - centre), h);
        }
    }
}

}  // namespace
}  // namespace rolling_friction

void MarkRollsPastFriction(entt::registry& registry, const char* scene) {
    using namespace rolling_friction;
    RollingState* kept = registry.ctx().find<RollingState>();
    std::vector<std::pair<entt::entity, int>> rolling;
    const auto bodies = registry.view<TagRigidActor, TagUseContact, CRootTransform, CRigidBodyInertia,
                                      CContactSamples<TimeStep::Current>>(entt::exclude<TagStaticActor>);
    using AsyncRecords = CActiveCollisions<ContactType::Async, TimeStep::Current>;
    using SyncRecords = CActiveCollisions<ContactType::Sync, TimeStep::Current>;
    const auto check = [&](entt::entity body) {
        if (!bodies.contains(body)) return;
        const CRootTransform& root = bodies.get<CRootTransform>(body);
        // a dot product first: most bodies turn less, and the turn's arc cosine costs more
        const Quaternion& q1 = root.worldFromLocal.rotation;
        const Quaternion& q0 = root.worldFromLocalStageStart.rotation;
        const double dot = std::abs(double(q1.x) * q0.x + double(q1.y) * q0.y + double(q1.z) * q0.z + double(q1.w) * q0.w);
        if (dot > kLeastTurnCosine) return;
        const double turn = TurnBetween(q1, q0);
        if (!(turn >= kRollingLeastTurn)) return;
        const Simd<float, 4>& c = bodies.get<CRigidBodyInertia>(body).centerOfMass;
        const NdArray<float, 3> centre{c[0], c[1], c[2]};
        const NdArray<float, 3> a = TransformPoint(root.worldFromLocal, centre);
        const NdArray<float, 3> b = TransformPoint(root.worldFromLocalStageStart, centre);
        const ContactSamples& samples = bodies.get<CContactSamples<TimeStep::Current>>(body).samples;
        Forces sums;
        if (const auto* records = registry.try_get<AsyncRecords>(body)) AddForces(registry, *records, samples, a, b, sums);
        if (const auto* records = registry.try_get<SyncRecords>(body)) AddForces(registry, *records, samples, a, b, sums);
        // as deep at the step's start where the centre was: neither landing nor lifting off
        const bool level = sums.now > 0 && sums.centred >= 0.5 * sums.now && sums.centred <= 2 * sums.now;
        if (!level || !(sums.lagged < 0.25 * sums.centred)) return;
        const int steps = StepsRunning(kept, body) + 1;
        rolling.emplace_back(body, steps);
        if (steps < kStepsRunning) return;
        if (auto* status = registry.try_get<CConvergenceStatus>(body)) {
            status->stageStatus = WorseConvergence(status->stageStatus, ConvergenceStatus::NotConverged);
            status->stepStatus = WorseConvergence(status->stepStatus, ConvergenceStatus::NotConverged);
        }
        if (std::find(kept->logged.begin(), kept->logged.end(), body) != kept->logged.end()) return;
        kept->logged.push_back(body);
        TAVIK_LOG(LogChannel::Warning,
                  "Scene '%s': rigid actor %s rolls %.3g rad a step, faster than its friction holds: friction's "
                  "normal force lags at each contact's body point, and its contacts' points came in from above "
                  "the contact zone, where they held %.0f%% of the force they hold now, so it slides as if "
                  "without friction and this step's motion is wrong. Its steps end NotConverged while it rolls "
                  "that fast; take smaller steps. Later such steps of this actor are not logged.",
                  scene, ActorLabel(registry, body).c_str(), turn, 100.0 * sums.lagged / sums.now);
    };
    // walked from the contact records, each body once: most bodies of a large scene touch nothing
    registry.view<AsyncRecords>().each([&](entt::entity body, const AsyncRecords& records) {
        if (!records.empty()) check(body);
    });
    registry.view<SyncRecords>().each([&](entt::entity body, const SyncRecords& records) {
        const auto* async = registry.try_get<AsyncRecords>(body);
        if (!records.empty() && (async == nullptr || async->empty())) check(body);
    });
    if (kept == nullptr && rolling.empty()) return;
    if (kept == nullptr) kept = &registry.ctx().emplace<RollingState>();
    std::sort(rolling.begin(), rolling.end());
    kept->rolling = std::move(rolling);
}

bool RolledPastFriction(const entt::registry& registry, entt::entity e) {
    return e != entt::null && rolling_friction::StepsRunning(registry.ctx().find<rolling_friction::RollingState>(), e) >=
                                  rolling_friction::kStepsRunning;
}

}  // namespace tavik
