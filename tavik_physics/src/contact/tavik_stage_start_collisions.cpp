#include <contact/tavik_stage_start_collisions.h>

#include <contact/tavik_collider_components.h>
#include <contact/tavik_point_cloud_contact.h>
#include <scene/tavik_common_components.h>
#include <tavik/contact_params.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <algorithm>

namespace tavik {

namespace stage_start_collisions {
namespace {

uint32_t Key(entt::entity e) { return static_cast<uint32_t>(e); }

// Whether the keys (collider, partition) of `a` come before those of `b`.
bool Before(const ActiveCollision& a, const ActiveCollision& b) { return a < b; }

bool SameKey(const ActiveCollision& a, const ActiveCollision& b) {
    return a.colliderEntity == b.colliderEntity && a.result.partitionIndex == b.result.partitionIndex;
}

// The stage-start contacts listed in `missing` (sample, position in `from`) appended to `to` at
// `threshold`; `colliderFromLocal` carries the samples into the collider's frame and
// `colliderRotation` is the collider's current frame.
void AppendMissing(const TransformRT& colliderFromLocal, const Quaternion& colliderRotation,
                   const ContactSamples& samples, const ContactDetectionResult& from,
                   Span<const std::pair<int, int>> missing, float threshold, bool mapped, ContactDetectionResult& to) {
    if (to.sampleIndices.empty()) {
        if (!mapped) {
            to.colliderRotations.emplace_back(RotationColumns(colliderRotation));
            if (!from.colliderRotations.empty()) to.referenceColliderRotations.emplace_back(from.colliderRotations[0]);
        }
        to.ndofs = from.ndofs;
        to.unitGradients = from.unitGradients;
    }
    for (const auto& [sample, k] : missing) {
        const size_t at = size_t(k);
        to.sampleIndices.emplace_back(sample);
        to.positions.emplace_back(mapped ? from.positions[at]
                                         : TransformPoint(colliderFromLocal, samples.positions[size_t(sample)]));
        to.sdfInfo.distances.emplace_back(threshold);
        to.sdfInfo.gradients.emplace_back(from.sdfInfo.gradients[at]);
        to.referencePositions.emplace_back(from.positions[at]);
        to.referenceSdfInfo.distances.emplace_back(from.sdfInfo.distances[at]);
        to.referenceSdfInfo.gradients.emplace_back(from.sdfInfo.gradients[at]);
        if (mapped) {
            to.colliderRotations.emplace_back(from.colliderRotations[at]);
            to.referenceColliderRotations.emplace_back(from.colliderRotations[at]);
            to.colliderJacDofs.emplace_back(from.colliderJacDofs[at]);
        }
    }
}

}  // namespace
}  // namespace stage_start_collisions

template <ContactType CT>
void AddMissingStageStartCollisions(const CActiveCollisions<CT, TimeStep::StageStart>& stageStart,
                                    CActiveCollisions<CT, TimeStep::Current>& current) {
    using stage_start_collisions::Key;
    const size_t before = current.size();
    size_t c = 0;
    for (size_t g = 0; g < stageStart.size();) {
        const entt::entity collider = stageStart[g].colliderEntity;
        size_t end = g;
        bool anyContact = false;
        for (; end < stageStart.size() && stageStart[end].colliderEntity == collider; ++end)
            anyContact = anyContact || !stageStart[end].result.sampleIndices.empty();
        while (c < before && Key(current[c].colliderEntity) < Key(collider)) ++c;
        const bool present = c < before && current[c].colliderEntity == collider;
        if (!present && anyContact)
            for (size_t k = g; k < end; ++k) {
                ActiveCollision& added = current.emplace_back();
                added.colliderEntity = collider;
                added.result.partitionIndex = stageStart[k].result.partitionIndex;
                added.result.unitGradients = stageStart[k].result.unitGradients;
            }
        g = end;
    }
    // the inserted records take their places in the (collider, partition) order
    if (current.size() != before) std::sort(current.begin(), current.end());
}

template <ContactType CT>
void AddStageStartCollisionDetection(const entt::registry& reg, entt::entity entity, const CColliderInfo& info,
                                     const CContactSamples<TimeStep::Current>& samples,
                                     const CActiveCollisions<CT, TimeStep::StageStart>& stageStart,
                                     CActiveCollisions<CT, TimeStep::Current>& current,
                                     CContactCorrespondence<CT>& correspondence) {
    using namespace stage_start_collisions;
    const bool padded = info.type == ColliderType::None || info.type == ColliderType::PointCloud;
    AddMissingStageStartCollisions(stageStart, current);
    const TransformRT& entityPose = reg.get<CRootTransform>(entity).worldFromLocal;
    size_t s = 0;
    for (ActiveCollision& record : current) {
        while (s < stageStart.size() && Before(stageStart[s], record)) ++s;
        if (s == stageStart.size() || !SameKey(stageStart[s], record)) continue;
        const entt::entity collider = record.colliderEntity;
        // point-cloud pairs are matched by collider point and detected on their own path
        if (reg.all_of<TagUsePointCloudContact>(collider)) continue;
        const ContactDetectionResult& from = stageStart[s].result;
        ContactDetectionResult& to = record.result;
        const auto missing = correspondence.GetMissingSamplesImpl(
            Span<const int>(from.sampleIndices.data(), from.sampleIndices.size()),
            Span<const int>(to.sampleIndices.data(), to.sampleIndices.size()));
        if (missing.empty()) continue;
        const auto* params = reg.try_get<ContactParams>(collider);
        const auto* root = reg.try_get<CRootTransform>(collider);
        if (params == nullptr || root == nullptr) continue;
        const float threshold = params->penaltyThresholdDefault + (padded ? params->penaltyThresholdExtraPadding : 0.0f);
        const TransformRT colliderFromLocal = Compose(Inverse(root->worldFromLocal), entityPose);
        AppendMissing(colliderFromLocal, root->worldFromLocal.rotation, samples.samples, from, missing, threshold,
                      reg.all_of<CSdfMapping<TimeStep::Current>>(collider), to);
    }
}

template void AddMissingStageStartCollisions<ContactType::Async>(
    const CActiveCollisions<ContactType::Async, TimeStep::StageStart>&,
    CActiveCollisions<ContactType::Async, TimeStep::Current>&);
template void AddMissingStageStartCollisions<ContactType::Sync>(
    const CActiveCollisions<ContactType::Sync, TimeStep::StageStart>&,
    CActiveCollisions<ContactType::Sync, TimeStep::Current>&);
template void AddStageStartCollisionDetection<ContactType::Async>(
    const entt::registry&, entt::entity, const CColliderInfo&, const CContactSamples<TimeStep::Current>&,
    const CActiveCollisions<ContactType::Async, TimeStep::StageStart>&,
    CActiveCollisions<ContactType::Async, TimeStep::Current>&, CContactCorrespondence<ContactType::Async>&);
template void AddStageStartCollisionDetection<ContactType::Sync>(
    const entt::registry&, entt::entity, const CColliderInfo&, const CContactSamples<TimeStep::Current>&,
    const CActiveCollisions<ContactType::Sync, TimeStep::StageStart>&,
    CActiveCollisions<ContactType::Sync, TimeStep::Current>&, CContactCorrespondence<ContactType::Sync>&);

}  // namespace tavik
