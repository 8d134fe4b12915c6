#pragma once
// With explicit normals, a contact found at the stage start and lost by the current detection is
// put back at the contact threshold, so that the stage keeps its stage-start normal: missing
// colliders' records are inserted, then each record's missing contacts are appended.
#include <contact/tavik_active_collisions.h>
#include <contact/tavik_contact_components.h>

#include <tavik_core/contact/contact_correspondence.h>
#include <tavik_core/ecs/registry.h>

namespace tavik {

// The missing-contact search of an actor and contact type, sized for the actor's samples.
template <ContactType CT>
struct CContactCorrespondence : ContactCorrespondence {
    explicit CContactCorrespondence(int numSamples) : ContactCorrespondence(numSamples) {}
};

// Inserts, in sort order, empty records for every collider that had contacts at the stage start
// and has no record now (one per stage-start partition record).
template <ContactType CT>
void AddMissingStageStartCollisions(const CActiveCollisions<CT, TimeStep::StageStart>& stageStart,
                                    CActiveCollisions<CT, TimeStep::Current>& current);

// Appends to each current record the stage-start contacts it lacks: the sample's current position
// in the collider's frame (a mapped collider keeps the stage-start point) at the threshold
// distance, with the stage-start gradient and reference data. Point-cloud colliders' records,
// which this detection does not fill, are left alone.
template <ContactType CT>
void AddStageStartCollisionDetection(const entt::registry& registry, entt::entity entity, const CColliderInfo& info,
                                     const CContactSamples<TimeStep::Current>& samples,
                                     const CActiveCollisions<CT, TimeStep::StageStart>& stageStart,
                                     CActiveCollisions<CT, TimeStep::Current>& current,
                                     CContactCorrespondence<CT>& correspondence);

}  // namespace tavik
