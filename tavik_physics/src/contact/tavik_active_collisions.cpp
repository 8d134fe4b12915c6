/*
 * Keeps an entity's collision records in step with its list of potential colliders and reuses
 * their arrays from pass to pass. SetUp runs before a detection fills the records; FoundContact
 * reads the current ones afterwards. Erasing, appending and sorting move records, so a pointer to
 * a record's result taken before SetUp, such as JacData::result, must be bound again.
 */
#include <contact/tavik_active_collisions.h>

#include <algorithm>

namespace tavik {

// Leaves partitionIndex alone, since SetUp writes it only when it appends a record.
void ClearDetectionResult(ContactDetectionResult& r) {
    r.sampleIndices.clear();
    r.positions.clear();
    r.referencePositions.clear();
    r.sdfInfo.distances.clear();
    r.sdfInfo.gradients.clear();
    r.referenceSdfInfo.distances.clear();
    r.referenceSdfInfo.gradients.clear();
    r.collidingNormals.clear();
    r.colliderRotations.clear();
    r.referenceColliderRotations.clear();
    r.colliderJacDofs.clear();
    r.queryPositions.clear();
    r.queryIndices.clear();
    r.extraPositions.clear();
    r.weights.clear();
    r.colliderPointIndices.clear();
    r.forcePerUnitArea.clear();
    r.forceAdjoints.clear();
    r.unitGradients = true;
}

bool FoundContact(const entt::registry& registry, entt::entity e) {
    const auto any = [](const auto* records) {
        // An entity without this component counts as having no contact.
        if (records == nullptr) return false;
        for (const ActiveCollision& record : *records)
            if (!record.result.sampleIndices.empty()) return true;
        return false;
    };
    return any(registry.try_get<CActiveCollisions<ContactType::Async, TimeStep::Current>>(e)) ||
           any(registry.try_get<CActiveCollisions<ContactType::Sync, TimeStep::Current>>(e));
}

template <ContactType CT, TimeStep TS>
void CActiveCollisions<CT, TS>::SetUp(const CPotentialColliders<CT>& colliders, int numPartitions) {
    const auto listed = [&colliders](entt::entity e) {
        return std::find(colliders.colliders.begin(), colliders.colliders.end(), e) != colliders.colliders.end();
    };
    this->erase(std::remove_if(this->begin(), this->end(),
                               [&](const ActiveCollision& record) { return !listed(record.colliderEntity); }),
                this->end());
    for (ActiveCollision& record : *this) ClearDetectionResult(record.result);
    for (const entt::entity c : colliders.colliders) {
        // Also true for a collider listed twice, whose first occurrence has just added its
        // records.
        const bool known = std::any_of(this->begin(), this->end(),
                                       [c](const ActiveCollision& record) { return record.colliderEntity == c; });
        if (known) continue;
        for (int p = 0; p < numPartitions; ++p) {
            ActiveCollision& record = this->emplace_back();
            record.colliderEntity = c;
            record.result.partitionIndex = p;
        }
    }
    // Detection steps through the list in blocks of numPartitions, partition 0 first: colliders 7
    // and 3 with two partitions give (3,0), (3,1), (7,0), (7,1).
    std::sort(this->begin(), this->end());
}

// SetUp's body is visible only here, so another combination needs its own line to link.
template struct CActiveCollisions<ContactType::Async, TimeStep::Current>;
template struct CActiveCollisions<ContactType::Sync, TimeStep::Current>;
template struct CActiveCollisions<ContactType::Async, TimeStep::StageStart>;
template struct CActiveCollisions<ContactType::Sync, TimeStep::StageStart>;

}  // namespace tavik
