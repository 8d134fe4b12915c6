#pragma once
// The outcome of an entity's last collision detection, per contact type and time step: one record
// per potential collider and contact partition, sorted by (collider, partition).
#include <contact/tavik_contact_components.h>

#include <tavik/state_enums.h>
#include <tavik_core/contact/contact_detection_result.h>
#include <tavik_core/ecs/registry.h>

#include <cstdint>
#include <vector>

namespace tavik {

struct ActiveCollision {
    entt::entity colliderEntity = entt::null;
    ContactDetectionResult result;
    int32_t collidingJacIndex = 0;  // the pair's entry in the colliding actor's CCollJacs<Colliding>
    int32_t colliderJacIndex = 0;   // Sync: the pair's entry in the collider's CCollJacs<Collider>

    // by collider entity (unsigned), then partition
    bool operator<(const ActiveCollision& other) const {
        const auto a = static_cast<uint32_t>(colliderEntity), b = static_cast<uint32_t>(other.colliderEntity);
        return a != b ? a < b : result.partitionIndex < other.result.partitionIndex;
    }
};

// Empties every array of `result` keeping its storage, and marks its gradients unit.
void ClearDetectionResult(ContactDetectionResult& result);

template <ContactType CT, TimeStep TS>
struct CActiveCollisions : std::vector<ActiveCollision> {
    // Drops the records of colliders not in `colliders`, empties the others (keeping their storage,
    // partition and Jacobian indices), adds `numPartitions` records for each new collider and sorts.
    void SetUp(const CPotentialColliders<CT>& colliders, int numPartitions);
};

extern template struct CActiveCollisions<ContactType::Async, TimeStep::Current>;
extern template struct CActiveCollisions<ContactType::Sync, TimeStep::Current>;
extern template struct CActiveCollisions<ContactType::Async, TimeStep::StageStart>;
extern template struct CActiveCollisions<ContactType::Sync, TimeStep::StageStart>;

// Whether the entity's last detection, of either contact type, found a contact.
bool FoundContact(const entt::registry& registry, entt::entity e);

}  // namespace tavik
