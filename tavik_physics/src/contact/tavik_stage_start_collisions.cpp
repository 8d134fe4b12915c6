/*
 * Compares the contacts an entity had at the stage start with those it has now, and adds the lost
 * ones to the current records. Both record lists are sorted by (collider, partition), and the code
 * walks them side by side with cursors that only move forward. Records of vanished colliders are
 * inserted first, so that the second walk finds a record for them to fill. For each matching pair
 * of records the correspondence object lists the missing contacts as (sample, index in the
 * stage-start record), and that index then selects the data copied over.
 */
#include <contact/tavik_stage_start_collisions.h>

#include <contact/tavik_collider_components.h>
#include <contact/tavik_point_cloud_contact.h>
#include <contact/tavik_point_cloud_fields.h>
#include <world/tavik_common_components.h>
#include <tavik/contact_params.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <algorithm>

namespace tavik {

namespace stage_start_collisions {
namespace {

// The entity's raw integer value, used to step through the colliders in order. It has to rank
// colliders as the ordering of ActiveCollision does, or the cursor in
// AddMissingStageStartCollisions would run past a match.
uint32_t Key(entt::entity e) { return static_cast<uint32_t>(e); }

// Whether the keys (collider, partition) of `a` come before those of `b`.
bool Before(const ActiveCollision& a, const ActiveCollision& b) { return a < b; }

// Equality on the pair that Before orders by. Partition counts too, since one collider can have
// several records.
bool SameKey(const ActiveCollision& a, const ActiveCollision& b) {
    return a.colliderEntity == b.colliderEntity && a.result.partitionIndex == b.result.partitionIndex;
}

// The stage-start contacts listed in `missing` (sample, position in `from`) appended to `to` at
// `threshold`; `colliderFromLocal` carries the samples into the collider's frame and
// `colliderRotation` is the collider's current frame.
// `cloudPoints`, for a point-cloud collider, holds each missing contact's current offset from its
// stage-start collider point; the collider point, its weight and its Jacobian entries are kept.
void AppendMissing(const TransformRT& colliderFromLocal, const Quaternion& colliderRotation,
                   const ContactSamples& samples, const ContactDetectionResult& from,
                   Span<const std::pair<int, int>> missing, float threshold, bool mapped,
                   const DynamicArray<NdArray<float, 3>>* cloudPoints, ContactDetectionResult& to) {
    // Fields that belong to the record as a whole are set up only when it has no contacts yet;
    // otherwise those written by the search stay in force for the appended contacts as well.
    if (to.sampleIndices.empty()) {
        // a search that found nothing leaves the shared rotation it began with: the record gets
        // one per pair, or one per contact from here
        to.colliderRotations.clear();
        to.referenceColliderRotations.clear();
        // An unmapped collider moves as one body and needs a single rotation for all contacts: the
        // present one for the positions, and the stage-start one as reference. A mapped collider
        // gets its rotations contact by contact in the loop below.
        if (!mapped) {
            to.colliderRotations.emplace_back(RotationColumns(colliderRotation));
            if (!from.colliderRotations.empty()) to.referenceColliderRotations.emplace_back(from.colliderRotations[0]);
        }
        to.ndofs = from.ndofs;
        to.unitGradients = from.unitGradients;
    }
    // Example: the entry (7, 2) means that sample 7 was contact 2 of the stage-start record and is
    // absent now, so its gradient is from.sdfInfo.gradients[2]. The per-contact arrays grow
    // together, which keeps one index valid across them.
    for (size_t m = 0; m < missing.size(); ++m) {
        const auto& [sample, k] = missing[m];
        const size_t at = size_t(k);
        to.sampleIndices.emplace_back(sample);
        // The offsets in cloudPoints follow the order of missing and are indexed by m, whereas
        // stage-start data is indexed by k.
        if (cloudPoints != nullptr)
            to.positions.emplace_back((*cloudPoints)[m]);
        else
            to.positions.emplace_back(mapped ? from.positions[at]
                                             : TransformPoint(colliderFromLocal, samples.positions[size_t(sample)]));
        // With distance equal to threshold, the penalty argument x = threshold - distance is 0,
        // where the smoothed ramp gives no force. The contact comes back without a push of its
        // own, and its force grows from zero if the bodies approach.
        to.sdfInfo.distances.emplace_back(threshold);
        to.sdfInfo.gradients.emplace_back(from.sdfInfo.gradients[at]);
        // The reference values are the stage-start position, distance and gradient, even where the
        // current position above was recomputed.
        to.referencePositions.emplace_back(from.positions[at]);
        to.referenceSdfInfo.distances.emplace_back(from.sdfInfo.distances[at]);
        to.referenceSdfInfo.gradients.emplace_back(from.sdfInfo.gradients[at]);
        if (mapped) {
            to.colliderRotations.emplace_back(from.colliderRotations[at]);
            to.referenceColliderRotations.emplace_back(from.colliderRotations[at]);
        }
        // A point-cloud contact is identified by its sample and collider point together, so the
        // point index must accompany the sample. The weight is copied only where the stage-start
        // record holds one for this contact.
        if (cloudPoints != nullptr) {
            if (at < from.weights.size()) to.weights.emplace_back(from.weights[at]);
            to.colliderPointIndices.emplace_back(from.colliderPointIndices[at]);
        }
        if (mapped || cloudPoints != nullptr) to.colliderJacDofs.emplace_back(from.colliderJacDofs[at]);
    }
}

// The current offsets of the missing samples from their stage-start collider points, in the
// collider's frame; false when the collider lacks its point-cloud data.
bool PointCloudOffsets(const entt::registry& reg, entt::entity collider, const TransformRT& entityPose,
                       const ContactSamples& samples, const ContactDetectionResult& from,
                       Span<const std::pair<int, int>> missing, DynamicArray<int>& sampleScratch,
                       DynamicArray<int>& pointScratch, DynamicArray<NdArray<float, 3>>& out) {
    // All three components are needed to place the collider's points now. Without them the
    // function returns false and the caller leaves the record as it is.
    const auto* discretization = reg.try_get<CColliderPointCloudDiscretization>(collider);
    const auto* params = reg.try_get<CPointCloudColliderParams>(collider);
    const auto* displacement = reg.try_get<CFinalDisplacementRef<TimeStep::Current>>(collider);
    if (discretization == nullptr || params == nullptr || displacement == nullptr) return false;
    sampleScratch.clear();
    pointScratch.clear();
    // Two parallel lists in the order of missing, so that result m belongs to missing[m].
    for (const auto& [sample, k] : missing) {
        sampleScratch.emplace_back(sample);
        pointScratch.emplace_back(from.colliderPointIndices[size_t(k)]);
    }
    out.clear();
    // Only the offsets are requested. The remaining outputs are passed as null, because gradients,
    // weights and Jacobian entries are taken from the stage start.
    ComputePointCloudContactDetectionFields(
        *discretization, displacement->View(), reg.get<CRootTransform>(collider).worldFromLocal,
        Span<const NdArray<float, 3>>(samples.positions.data(), samples.positions.size()), entityPose,
        Span<const int>(sampleScratch.data(), sampleScratch.size()), Span<const int>(pointScratch.data(), pointScratch.size()),
        params->radius, out, nullptr, nullptr, nullptr, nullptr, nullptr);
    // AppendMissing reads one offset per missing contact without a bounds check, so a differing
    // count is reported as failure.
    return out.size() == missing.size();
}

}  // namespace
}  // namespace stage_start_collisions

// Walks the stage-start records one collider at a time and looks each collider up in the current
// list. Example: with stage-start records (3,0), (3,1), (5,0) and a current record (5,0), collider
// 3 receives two new records if either of its own had a contact, and collider 5 is left alone.
template <ContactType CT>
void AddMissingStageStartCollisions(const CActiveCollisions<CT, TimeStep::StageStart>& stageStart,
                                    CActiveCollisions<CT, TimeStep::Current>& current) {
    using stage_start_collisions::Key;
    // The lookup is confined to the records that were there on entry. New ones are appended behind
    // them, out of order until the final sort.
    const size_t before = current.size();
    size_t c = 0;
    for (size_t g = 0; g < stageStart.size();) {
        const entt::entity collider = stageStart[g].colliderEntity;
        size_t end = g;
        bool anyContact = false;
        for (; end < stageStart.size() && stageStart[end].colliderEntity == collider; ++end)
            anyContact = anyContact || !stageStart[end].result.sampleIndices.empty();
        while (c < before && Key(current[c].colliderEntity) < Key(collider)) ++c;
        // A single record of the collider, whatever its partition, counts as present; no further
        // partitions are then inserted for it.
        const bool present = c < before && current[c].colliderEntity == collider;
        if (!present && anyContact)
            for (size_t k = g; k < end; ++k) {
                // The list may reallocate here, so the reference is used only until the next
                // insertion.
                ActiveCollision& added = current.emplace_back();
                added.colliderEntity = collider;
                // Without the partition index, SameKey could not pair the new record with its
                // stage-start counterpart later.
                added.result.partitionIndex = stageStart[k].result.partitionIndex;
                added.result.unitGradients = stageStart[k].result.unitGradients;
            }
        g = end;
    }
    // the inserted records take their places in the (collider, partition) order
    if (current.size() != before) std::sort(current.begin(), current.end());
}

// Both lists must arrive sorted by (collider, partition). A record is skipped, and the others
// still handled, when it has no stage-start counterpart, lacks nothing, or its collider misses a
// component needed to place the contacts.
template <ContactType CT>
void AddStageStartCollisionDetection(const entt::registry& reg, entt::entity entity, const CColliderInfo& info,
                                     const CContactSamples<TimeStep::Current>& samples,
                                     const CActiveCollisions<CT, TimeStep::StageStart>& stageStart,
                                     CActiveCollisions<CT, TimeStep::Current>& current,
                                     CContactCorrespondence<CT>& correspondence) {
    using namespace stage_start_collisions;
    const bool padded = info.type == ColliderType::None || info.type == ColliderType::PointCloud;
    // Has to run before the loop, which only appends to existing records and relies on the sorted
    // order this call restores.
    AddMissingStageStartCollisions(stageStart, current);
    const TransformRT& entityPose = reg.get<CRootTransform>(entity).worldFromLocal;
    DynamicArray<int> sampleScratch, pointScratch;
    DynamicArray<NdArray<float, 3>> cloudPoints;
    size_t s = 0;
    for (ActiveCollision& record : current) {
        while (s < stageStart.size() && Before(stageStart[s], record)) ++s;
        // The cursor stays where it is on a mismatch, as the stage-start record it points at may
        // match a later current record.
        if (s == stageStart.size() || !SameKey(stageStart[s], record)) continue;
        const entt::entity collider = record.colliderEntity;
        const ContactDetectionResult& from = stageStart[s].result;
        ContactDetectionResult& to = record.result;
        // point-cloud contacts are (sample, collider point) pairs
        const bool byPoint = !from.colliderPointIndices.empty() || !to.colliderPointIndices.empty();
        // Example: sample 4 touched collider points 10 and 11 at the stage start and touches only
        // 10 now. By pairs, (4, 11) is missing; by sample alone, 4 would count as still in
        // contact.
        const auto missing =
            byPoint ? correspondence.GetMissingSamplesImpl(
                          Span<const int>(from.sampleIndices.data(), from.sampleIndices.size()),
                          Span<const int>(from.colliderPointIndices.data(), from.colliderPointIndices.size()),
                          Span<const int>(to.sampleIndices.data(), to.sampleIndices.size()),
                          Span<const int>(to.colliderPointIndices.data(), to.colliderPointIndices.size()))
                    : correspondence.GetMissingSamplesImpl(
                          Span<const int>(from.sampleIndices.data(), from.sampleIndices.size()),
                          Span<const int>(to.sampleIndices.data(), to.sampleIndices.size()));
        if (missing.empty()) continue;
        const bool cloud = reg.all_of<TagUsePointCloudContact>(collider);
        // The code below indexes colliderPointIndices by contact, so there must be one point per
        // sample.
        if (cloud && from.colliderPointIndices.size() != from.sampleIndices.size()) continue;
        if (cloud && !PointCloudOffsets(reg, collider, entityPose, samples.samples, from, missing, sampleScratch,
                                        pointScratch, cloudPoints))
            continue;
        const auto* params = reg.try_get<ContactParams>(collider);
        const auto* root = reg.try_get<CRootTransform>(collider);
        if (params == nullptr || root == nullptr) continue;
        // Example: a default of 0.002 with an extra padding of 0.001 puts the contact back at
        // 0.003 when padded, else at 0.002.
        const float threshold = params->penaltyThresholdDefault + (padded ? params->penaltyThresholdExtraPadding : 0.0f);
        // Goes from the entity's local frame to the world and from there into the collider's
        // frame, both with the current poses.
        const TransformRT colliderFromLocal = Compose(Inverse(root->worldFromLocal), entityPose);
        AppendMissing(colliderFromLocal, root->worldFromLocal.rotation, samples.samples, from, missing, threshold,
                      reg.all_of<CSdfMapping<TimeStep::Current>>(collider), cloud ? &cloudPoints : nullptr, to);
    }
}

// The template bodies are in this source file, so other sources can link only against the two
// contact types instantiated here.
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
